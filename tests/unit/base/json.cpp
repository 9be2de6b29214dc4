// JSON reader and writer: round trips, the reader's error lines and bounds,
// member helpers, number and string writing, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "base/json.h"
#include "json_catalog.h"

namespace {

// Owns the arena that its parsed values live in. Every JsonValue from parse dies with the Doc, so
// a test that compares two trees has to keep both Docs alive.
struct Doc {
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    ~Doc() { arenaFree(arena); }
    // Gives null on failure with the reason in error, and clears error on success. The size is
    // passed, so the text's own length decides where reading ends.
    JsonValue* parse(const std::string& text) { return jsonParse(arena, text.data(), text.size(), error); }
};

// Copies the writer's text and frees the original. A null result becomes "<failed>", which is not
// valid JSON, so it cannot pass for real output in a comparison.
std::string written(const JsonValue* value) {
    char* text = jsonText(value);
    if (!text) return "<failed>";
    std::string s = text;
    free(text);
    return s;
}

// Compares two trees by type, count and content. Members must be in the same order, and duplicate
// keys are compared one by one.
bool sameTree(const JsonValue* a, const JsonValue* b) {
    if (a->type != b->type || a->count != b->count) return false;
    switch (a->type) {
    case JSON_BOOL:
    case JSON_NUMBER:
        // NaN does not equal itself, so two NaNs are matched explicitly. Zero and minus zero count
        // as equal here.
        return a->number == b->number || (std::isnan(a->number) && std::isnan(b->number));
    case JSON_STRING: return strcmp(a->text, b->text) == 0;
    case JSON_ARRAY:
    case JSON_OBJECT:
        for (uint32_t i = 0; i < a->count; i++) {
            if (a->type == JSON_OBJECT && strcmp(a->keys[i], b->keys[i]) != 0) return false;
            if (!sameTree(a->values[i], b->values[i])) return false;
        }
        return true;
    // Null has no content, so equal types are enough.
    default: return true;
    }
}

// Wraps inner in the given number of arrays: nested(2, "7") is "[[7]]".
std::string nested(int levels, const char* inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonRoundTrip, WriterOutputReadsBackEqual) {
    struct Case {
        std::string in;
        std::string out;  // the compact form the writer gives
    };
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-17", "-17"},
        {"2.5", "2.5"},
        {"1e300", "1.0000000000000001e+300"},
        {"-0.001", "-0.001"},
        {"\"\"", "\"\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ 1 , [ ] , { } , \"x\" , null ]", "[1,[],{},\"x\",null]"},
        {"{ \"a\" : 1 , \"b\" : [ true , false ] , \"c\" : { \"d\" : null } }",
         "{\"a\":1,\"b\":[true,false],\"c\":{\"d\":null}}"},
        {"{\"k\":1,\"k\":2,\"k\":\"three\"}", "{\"k\":1,\"k\":2,\"k\":\"three\"}"},
        {"\"tab\\there \\\"q\\\" back\\\\slash\"", "\"tab\\u0009here \\\"q\\\" back\\\\slash\""},
        {"\"line\\nfeed\\r\\n\"", "\"line\\u000afeed\\u000d\\u000a\""},
        {"\"\\/ slash\"", "\"/ slash\""},
        {"\"Hyvää päivää, 世界\"", "\"Hyvää päivää, 世界\""},
        {"\"\\u00e4\\u4e16\\ud83d\\ude00\"", "\"ä世\xF0\x9F\x98\x80\""},
        {"{\"ääkköset\":\"ÅÄÖ\"}", "{\"ääkköset\":\"ÅÄÖ\"}"},
        {"\"del\x7f and \x01\"", "\"del\x7f and \\u0001\""},
        {"[\r\n\t1]", "[1]"},
        {nested(33, ""), nested(33, "")},
        {nested(32, "7"), nested(32, "7")},
        {"{\"a\":{\"b\":{\"c\":[[{\"d\":[\"e\"]}]]}}}", "{\"a\":{\"b\":{\"c\":[[{\"d\":[\"e\"]}]]}}}"},
    };
    for (const Case& c : cases) {
        Doc first;
        JsonValue* a = first.parse(c.in);
        ASSERT_NE(a, nullptr) << c.in << ": " << first.error;
        EXPECT_STREQ(first.error, "");
        // The written text is parsed again and written a second time. The trees must match, and so
        // must the two texts, so writing is stable after one round.
        std::string out = written(a);
        EXPECT_EQ(out, c.out) << c.in;
        // A second Doc with its own arena, so the first tree stays intact for the comparison.
        Doc second;
        JsonValue* b = second.parse(out);
        ASSERT_NE(b, nullptr) << out << ": " << second.error;
        EXPECT_TRUE(sameTree(a, b)) << c.in;
        EXPECT_EQ(written(b), out);
    }
}

TEST(JsonRoundTrip, CatalogueDocumentSurvivesRewrite) {
    std::string text = jsonCatalogDocument(64, 7);
    Doc first;
    JsonValue* a = first.parse(text);
    ASSERT_NE(a, nullptr) << first.error;
    JsonValue* data = jsonMember(a, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->count, 64u);
    EXPECT_EQ(jsonMemberInt(data->values[3], "id"), 1003);
    std::string out = written(a);
    // The compact form holds no raw newline, so a document always fits on one line.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    Doc second;
    JsonValue* b = second.parse(out);
    ASSERT_NE(b, nullptr) << second.error;
    EXPECT_TRUE(sameTree(a, b));
}

TEST(JsonReader, ErrorsNameTheFirstFaultAndItsOffset) {
    struct Case {
        std::string in;
        const char* error;
    };
    const Case cases[] = {
        {"", "unexpected end at byte 0"},
        {" \t\r\n", "unexpected end at byte 4"},
        {"[", "unexpected end at byte 1"},
        {"[1,", "unexpected end at byte 3"},
        {"[1,]", "unexpected character at byte 3"},
        {"{\"a\":1,}", "object key expected at byte 7"},
        {"{\"a\" 1}", "colon expected at byte 5"},
        {"{1:2}", "object key expected at byte 1"},
        {"[1 2]", "comma or closing bracket expected at byte 3"},
        {"[1,2", "comma or closing bracket expected at byte 4"},
        {"{\"a\":1 \"b\":2}", "comma or closing brace expected at byte 7"},
        {"{\"a\":1", "comma or closing brace expected at byte 6"},
        {"1 2", "text after the value at byte 2"},
        {"truex", "text after the value at byte 4"},
        {"1-2", "text after the value at byte 1"},
        {"tru", "unexpected character at byte 0"},
        {"nul", "unexpected character at byte 0"},
        {"@", "unexpected character at byte 0"},
        {"+1", "unexpected character at byte 0"},
        {"[.5]", "unexpected character at byte 1"},
        {"-", "bad number at byte 0"},
        {"[-e1]", "bad number at byte 1"},
        {"\"abc", "unterminated string at byte 1"},
        {"[\"ab\\\"]", "unterminated string at byte 2"},
        {"\"\\", "unterminated string at byte 1"},
        {"\"a\\u12g4\"", "bad unicode escape at byte 4"},
        {"\"a\\u12\"", "bad unicode escape at byte 4"},
        {"\"\\ud83d\\u12\"", "bad unicode escape at byte 9"},
        {nested(33, "1"), "nesting too deep at byte 33"},
        {nested(34, ""), "nesting too deep at byte 33"},
        {"{\"a\":" + nested(32, "1") + "}", "nesting too deep at byte 37"},
        {"\"" + std::string(16385, 'a') + "\"", "string over 16384 bytes at byte 1"},
        {"[\"" + std::string(20000, 'a'), "unterminated string at byte 2"},
    };
    for (const Case& c : cases) {
        Doc doc;
        // Leaves old text in the buffer, so the match below proves that the failure wrote its own
        // message.
        strcpy(doc.error, "stale");
        // The failure text is cut to 60 characters because some inputs are thousands of bytes
        // long.
        EXPECT_EQ(doc.parse(c.in), nullptr) << c.in.substr(0, 60);
        EXPECT_STREQ(doc.error, c.error) << c.in.substr(0, 60);
        EXPECT_EQ(strchr(doc.error, '\n'), nullptr);
    }
}

TEST(JsonReader, LengthBoundsTheTextAndArenaStaysUsableAfterAFailure) {
    Doc doc;
    const char text[] = "[1,2]garbage";
    // A length of 5 ends right after the bracket, so "garbage" must not be noticed.
    JsonValue* v = jsonParse(doc.arena, text, 5, doc.error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->count, 2u);
    // One byte less cuts off the closing bracket. It is still there in memory, but the reader must
    // not look at it.
    EXPECT_EQ(jsonParse(doc.arena, text, 4, doc.error), nullptr);
    EXPECT_STREQ(doc.error, "comma or closing bracket expected at byte 4");
    // The reset ends the life of the earlier values, so v is not used again until the next parse
    // has replaced it.
    arenaReset(doc.arena);
    v = doc.parse("{\"ok\":true}");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(doc.error, "");
    EXPECT_EQ(jsonMember(v, "ok")->number, 1.0);
}

TEST(JsonReader, EmptyContainersHaveNoArrays) {
    Doc doc;
    JsonValue* v = doc.parse("[[],{}, [ ] ,{ }]");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, 4u);
    // Keys are for objects only; an array has none even when it is not empty.
    EXPECT_EQ(v->keys, nullptr);
    for (uint32_t i = 0; i < 4; i++) {
        // Arrays and objects alternate in the text, so odd positions hold the objects.
        EXPECT_EQ(v->values[i]->type, i % 2 ? JSON_OBJECT : JSON_ARRAY);
        EXPECT_EQ(v->values[i]->count, 0u);
        EXPECT_EQ(v->values[i]->values, nullptr);
        EXPECT_EQ(v->values[i]->keys, nullptr);
    }
}

TEST(JsonReader, StringEscapes) {
    struct Case {
        const char* in;
        const char* text;
    };
    const Case cases[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\udc00\"", "\xEF\xBF\xBD"},
        {"\"\\ud83dA\"", "\xEF\xBF\xBD" "A"},
        {"\"\\ud83d\\u0041\"", "\xEF\xBF\xBD" "A"},
        {"\"\\ud83d\\ud83d\\ude00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"\\u0024\\u00A2\\u20ac\"", "$\xC2\xA2\xE2\x82\xAC"},
        {"\"a\\bb\\fc\"", "a b c"},
        {"\"\\q\\'\\/\"", "q'/"},
        {"\"ab\\u0000cd\"", "ab"},
        {"\"raw\x01\xff\"", "raw\x01\xff"},
    };
    for (const Case& c : cases) {
        Doc doc;
        JsonValue* v = doc.parse(c.in);
        ASSERT_NE(v, nullptr) << c.in << ": " << doc.error;
        ASSERT_EQ(v->type, JSON_STRING);
        EXPECT_STREQ(v->text, c.text) << c.in;
    }
}

TEST(JsonReader, LongestStringParses) {
    Doc doc;
    // 16380 letters and two escapes of two bytes each make 16384 raw bytes, exactly the limit.
    // Decoded, each escape is one byte, hence the 16382 below.
    std::string body(16380, 'x');
    body += "\\n\\\"";  // escapes count in their raw form
    ASSERT_EQ(body.size(), 16384u);
    JsonValue* v = doc.parse("[\"" + body + "\"]");
    ASSERT_NE(v, nullptr) << doc.error;
    EXPECT_EQ(strlen(v->values[0]->text), 16382u);
}

// Parses bytes from a heap copy of exactly their size, so a read past the
// end shows under the address sanitizer.
struct ExactDoc : Doc {
    JsonValue* parseExact(const std::string& text) {
        // malloc(0) may return null, so an empty text still gets one byte.
        char* copy = (char*)malloc(text.size() ? text.size() : 1);
        memcpy(copy, text.data(), text.size());
        JsonValue* v = jsonParse(arena, copy, text.size(), error);
        // Freed before the tree is looked at, so a value still pointing into the input would show
        // up as well.
        free(copy);
        return v;
    }
};

TEST(JsonReader, StringsScanAcrossSixteenByteSteps) {
    // An escape, or the closing quote, at every offset of short and
    // step-sized strings, with the string last in the buffer.
    const struct {
        const char* raw;
        const char* decoded;
    } escapes[] = {{"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\\u00e4", "\xC3\xA4"}};
    // Lengths up to 40 cross two sixteen-byte steps and end part way into a third.
    for (int length = 0; length <= 40; length++) {
        for (const auto& e : escapes) {
            for (int at = 0; at <= length; at++) {
                // The escape sits after at letters x and before the remaining letters y, so a
                // piece copied twice, lost or shifted changes the result.
                std::string raw = std::string(at, 'x') + e.raw + std::string(length - at, 'y');
                std::string want = std::string(at, 'x') + e.decoded + std::string(length - at, 'y');
                ExactDoc doc;
                JsonValue* v = doc.parseExact("\"" + raw + "\"");
                ASSERT_NE(v, nullptr) << raw << ": " << doc.error;
                EXPECT_EQ(std::string(v->text), want) << raw;
            }
        }
        // The same text serves as key and as value, since both have to be scanned and ended
        // correctly.
        std::string plain(length, 'z');
        ExactDoc doc;
        JsonValue* v = doc.parseExact("{\"" + plain + "\":\"" + plain + "\"}");
        ASSERT_NE(v, nullptr) << length << ": " << doc.error;
        EXPECT_EQ(std::string(v->keys[0]), plain);
        EXPECT_EQ(std::string(v->values[0]->text), plain);

        // No closing quote: a trailing backslash, an escaped last quote, or none.
        for (const char* tail : {"\\", "\\\"", "", "\\\\\\\""}) {
            ExactDoc open;
            EXPECT_EQ(open.parseExact("\"" + plain + tail), nullptr) << length << tail;
            // The offset is that of the string's start, whatever its length or tail.
            EXPECT_STREQ(open.error, "unterminated string at byte 1") << length << tail;
        }
    }
}

TEST(JsonReader, LargeAndSmallStringsInterleaved) {
    // Strings past the size that gets memory of its own, between small nodes,
    // each read back whole and in order.
    std::string text = "[";
    std::vector<std::string> want;
    for (int i = 0; i < 40; i++) {
        // Every fourth string is long, from 4090 bytes up to 14890 for i = 36, which is below the
        // limit of 16384. The others have i bytes, between 1 and 39.
        size_t size = (i % 4 == 0) ? 4090 + (size_t)i * 300 : (size_t)i;
        want.push_back(std::string(size, (char)('a' + i % 26)));
        // Each string is followed by its index as a number, so 40 rounds give 80 elements: strings
        // at even positions, numbers at odd ones.
        text += (i ? ",\"" : "\"") + want.back() + "\"," + std::to_string(i);
    }
    text += "]";
    ExactDoc doc;
    JsonValue* v = doc.parseExact(text);
    ASSERT_NE(v, nullptr) << doc.error;
    ASSERT_EQ(v->count, 80u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(std::string(v->values[2 * i]->text), want[i]) << i;
        EXPECT_EQ(v->values[2 * i + 1]->number, (double)i);
    }
}

TEST(JsonReader, IntegersMatchTheFullConversion) {
    // Plain integers short enough to read directly and the runs just past
    // that, each equal bit for bit to the C library's reading.
    const char* cases[] = {"0", "-0", "7", "-7", "01", "-012", "999999999999999", "-999999999999999",
                           "123456789012345", "1234567890123456", "9007199254740993", "-9007199254740993",
                           "18446744073709551617", "12345678901234567890123", "15.", "15.5", "15e1", "15E-1",
                           "-15e+2", "100000000000000e5"};
    for (const char* c : cases) {
        // As the last thing in the buffer, the number must end without reading further; inside an
        // array, it must end at the bracket.
        for (bool last : {true, false}) {
            ExactDoc doc;
            std::string text = last ? std::string(c) : "[" + std::string(c) + "]";
            JsonValue* v = doc.parseExact(text);
            ASSERT_NE(v, nullptr) << text << ": " << doc.error;
            const JsonValue* n = last ? v : v->values[0];
            ASSERT_EQ(n->type, JSON_NUMBER) << text;
            double want = strtod(c, nullptr);
            // Compares bits rather than values, because 0 == -0 would hide a lost sign.
            EXPECT_EQ(memcmp(&n->number, &want, sizeof want), 0) << text << " read " << n->number;
        }
    }
    // A lone minus is a bad number. In "1-" and "[12x]" the digits are taken as a complete number
    // and the error falls on what follows.
    const struct {
        const char* in;
        const char* error;
    } faults[] = {{"-", "bad number at byte 0"}, {"[-]", "bad number at byte 1"}, {"1-", "text after the value at byte 1"},
                  {"[12x]", "comma or closing bracket expected at byte 3"}};
    for (const auto& f : faults) {
        ExactDoc doc;
        EXPECT_EQ(doc.parseExact(f.in), nullptr) << f.in;
        EXPECT_STREQ(doc.error, f.error) << f.in;
    }
}

TEST(JsonReader, NumbersAndLiterals) {
    Doc doc;
    // The reader accepts more than strict JSON here: 01 and 1. are both read as 1. Numbers too
    // large become infinity and those too small become 0.
    JsonValue* v = doc.parse("[01, 1., -0, 1E2, 2e-3, 1e999, -1e999, 1e-999, true, false, null]");
    ASSERT_NE(v, nullptr) << doc.error;
    ASSERT_EQ(v->count, 11u);
    const double want[] = {1, 1, 0, 100, 0.002, INFINITY, -INFINITY, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(v->values[i]->type, JSON_NUMBER);
        EXPECT_EQ(v->values[i]->number, want[i]) << i;
    }
    // The loop above cannot see the sign, since -0 compares equal to 0.
    EXPECT_TRUE(std::signbit(v->values[2]->number));
    EXPECT_EQ(v->values[8]->type, JSON_BOOL);
    EXPECT_EQ(v->values[8]->number, 1.0);
    EXPECT_EQ(v->values[9]->number, 0.0);
    EXPECT_EQ(v->values[10]->type, JSON_NULL);

    // A run stops at 63 characters; the rest is left for the next step.
    Doc longRun;
    EXPECT_EQ(longRun.parse(std::string(70, '1')), nullptr);
    EXPECT_STREQ(longRun.error, "text after the value at byte 63");
}

TEST(JsonReader, BudgetStopsDocumentsThatWouldTakeTooMuchArena) {
    // Each element costs a node and a pointer (56 bytes) for 2 bytes of text,
    // far above the 8 bytes per text byte a document is allowed.
    std::string text = "[";
    // The text is 10001 bytes, which allows about 80000 bytes of arena, while 5000 elements need
    // 280000.
    for (int i = 0; i < 5000; i++) text += i ? ",0" : "0";
    text += "]";
    Doc doc;
    EXPECT_EQ(doc.parse(text), nullptr);
    // Checks only the start of the message, so the exact byte where the budget runs out is left
    // open.
    EXPECT_EQ(std::string(doc.error).rfind("document too large at byte ", 0), 0u) << doc.error;

    // The same elements padded with blanks fit.
    std::string padded = "[";
    // Eight bytes of text for each element allow 64 bytes of arena, above the 56 it costs.
    for (int i = 0; i < 5000; i++) padded += i ? ",0      " : "0";
    padded += "]";
    Doc roomy;
    JsonValue* v = roomy.parse(padded);
    ASSERT_NE(v, nullptr) << roomy.error;
    EXPECT_EQ(v->count, 5000u);
}

TEST(JsonReader, MemberHelpers) {
    Doc doc;
    JsonValue* v = doc.parse(
        "{\"a\":3.9,\"b\":-3.9,\"c\":1e12,\"d\":-1e12,\"e\":true,\"f\":\"7\",\"g\":-2147483648,"
        "\"h\":2147483647,\"i\":2147483647.5,\"j\":-2147483648.5,\"a\":99,"
        "\"t1\":\"abc123\",\"t2\":\"abc-123\",\"t3\":\"0123456789abcdef0123456789ABCDEF01234567\","
        "\"t4\":\"0123456789abcdef0123456789ABCDEF0123456\",\"t5\":\"\",\"t6\":12}");
    ASSERT_NE(v, nullptr) << doc.error;
    struct IntCase {
        const char* key;
        int32_t want;
    };
    // Fractions are dropped toward zero, so -3.9 gives -3, and values out of range are held at the
    // int32 limits. A boolean, a string, even "7", and a missing key all give 0, so a caller
    // cannot tell them from a real 0.
    const IntCase ints[] = {{"a", 3},          {"b", -3},         {"c", INT32_MAX}, {"d", INT32_MIN},
                            {"e", 0},          {"f", 0},          {"g", INT32_MIN}, {"h", INT32_MAX},
                            {"i", INT32_MAX},  {"j", INT32_MIN},  {"none", 0}};
    for (const IntCase& c : ints) EXPECT_EQ(jsonMemberInt(v, c.key), c.want) << c.key;
    // The text form has no NaN, so the object is built by hand. Its arrays are locals and must
    // live as long as holder is used.
    JsonValue nan = {};
    nan.type = JSON_NUMBER;
    nan.number = NAN;
    JsonValue* nanValues[1] = {&nan};
    const char* nanKeys[1] = {"n"};
    JsonValue holder = {};
    holder.type = JSON_OBJECT;
    holder.count = 1;
    holder.values = nanValues;
    holder.keys = nanKeys;
    EXPECT_EQ(jsonMemberInt(&holder, "n"), 0);

    EXPECT_EQ(jsonMember(v, "a")->number, 3.9);  // the first of duplicates
    EXPECT_EQ(jsonMember(v, "A"), nullptr);
    EXPECT_EQ(jsonMember(nullptr, "a"), nullptr);
    // A lookup in something that is not an object gives null, so lookups can be chained without a
    // check at each step.
    EXPECT_EQ(jsonMember(jsonMember(v, "f"), "a"), nullptr);
    EXPECT_STREQ(jsonMemberText(v, "f"), "7");
    // The text helper gives an empty string, not null, for a wrong type, a missing key or a null
    // object.
    EXPECT_STREQ(jsonMemberText(v, "a"), "");
    EXPECT_STREQ(jsonMemberText(v, "none"), "");
    EXPECT_STREQ(jsonMemberText(nullptr, "f"), "");

    struct TokenCase {
        const char* key;
        const char* want;
    };
    // Letters and digits pass; the hyphen in t2 makes the result empty. t4 has 39 characters and
    // is kept, while t3 has 40 and gives an empty token rather than a cut one.
    const TokenCase tokens[] = {{"t1", "abc123"}, {"t2", ""}, {"t3", ""},   {"t4", "0123456789abcdef0123456789ABCDEF0123456"},
                                {"t5", ""},       {"t6", ""}, {"none", ""}};
    for (const TokenCase& c : tokens) {
        char out[JSON_TOKEN_MAX];
        // Fills the buffer with letters, so a missing ending zero would make the comparison below
        // fail.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(jsonMemberToken(v, c.key, out), strlen(c.want)) << c.key;
        EXPECT_STREQ(out, c.want) << c.key;
    }
}

TEST(JsonWriter, NumbersStringsAndOddTypes) {
    struct Case {
        double v;
        const char* text;
    };
    // Minus zero loses its sign. Infinity has no JSON form and is written as 1e999, which the
    // reader turns back into infinity, while NaN becomes null and does not return as a number.
    const Case numbers[] = {{3.0, "3"},        {2.5, "2.5"},      {-0.0, "0"},          {1e16, "10000000000000000"},
                            {1e17, "1e+17"},   {-42, "-42"},      {8999999999999999.0, "8999999999999999"},
                            {0.1, "0.10000000000000001"},         {INFINITY, "1e999"},  {-INFINITY, "-1e999"},
                            {NAN, "null"}};
    for (const Case& c : numbers) {
        JsonValue n = {};
        n.type = JSON_NUMBER;
        n.number = c.v;
        EXPECT_EQ(written(&n), c.text) << c.v;
    }
    JsonValue odd = {};
    // A type outside the known ones is written as null, so the output stays valid JSON.
    odd.type = (JsonType)9;
    EXPECT_EQ(written(&odd), "null");
    JsonValue b = {};
    b.type = JSON_BOOL;
    // Any value other than 0 counts as true.
    b.number = 0.5;
    EXPECT_EQ(written(&b), "true");

    // A zeroed buffer is ready for use; the first append gets its memory, and the caller frees
    // data.
    JsonBuffer buffer = {};
    jsonWriteString(&buffer, "\t\"\\/\x7f\x1f" "ä");
    EXPECT_STREQ(buffer.data, "\"\\u0009\\\"\\\\/\x7f\\u001f" "ä\"");
    EXPECT_EQ(buffer.length, strlen(buffer.data));
    free(buffer.data);
}

TEST(JsonWriter, BufferGrowsFrom64KiBByDoubling) {
    JsonBuffer buffer = {};
    // Even an empty append allocates, so data is a valid empty string from then on.
    jsonBufferAppend(&buffer, "");
    EXPECT_EQ(buffer.capacity, 65536u);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_STREQ(buffer.data, "");
    std::string big(65535, 'q');
    jsonBufferAppend(&buffer, big.c_str());
    EXPECT_EQ(buffer.capacity, 65536u);  // the text and its NUL just fit
    jsonBufferAppend(&buffer, "r");
    EXPECT_EQ(buffer.capacity, 131072u);
    std::string huge(300000, 's');
    // 65536 characters are in use, so 365536 plus the zero are needed. One doubling to 262144 is
    // too small, so the capacity goes on to 524288 in the same call.
    jsonBufferAppend(&buffer, huge.c_str());
    EXPECT_EQ(buffer.capacity, 524288u);
    EXPECT_EQ(buffer.length, 365536u);
    EXPECT_EQ(buffer.data[buffer.length], 0);
    // The single letter that caused the first growth is still where it was put, so growing keeps
    // the old content.
    EXPECT_EQ(buffer.data[65535], 'r');
    free(buffer.data);
}

// Fails the Nth allocation counted from the moment it is armed.
int g_failAt = 0;
// Counts the calls to the hook since arm last set it to zero.
int g_allocs = 0;
// Counts the call first, so arm(1) fails the very next allocation. The comparison is by equality,
// so exactly one fails and later ones go through.
bool failNth() { return ++g_allocs == g_failAt; }

// Removes the hook after each test, even one that an assertion ended early, so no later test meets
// a failing allocation.
struct AllocFaults : ::testing::Test {
    void arm(int n) {
        g_allocs = 0;
        g_failAt = n;
        jsonSetAllocHook(failNth);
    }
    void TearDown() override { jsonSetAllocHook(nullptr); }
};

TEST_F(AllocFaults, ParserFailsCleanlyAtEveryAllocation) {
    // Over 64 elements in one array, so the scratch stack grows too.
    std::string text = "{\"list\":[";
    for (int i = 0; i < 150; i++) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += "],\"deep\":[[[{\"x\":null}]]]}";
    bool succeeded = false;
    // Moves the failure one allocation further each time. The first parse that succeeds had fewer
    // than n allocations, so every point of failure has been tried.
    for (int n = 1; n < 2000 && !succeeded; n++) {
        // A new arena for each round, built before arming, so a failed parse leaves nothing behind
        // for the next.
        Doc doc;
        arm(n);
        JsonValue* v = doc.parse(text);
        if (v) {
            succeeded = true;
            // The 150 strings alone take a node and a text each, which makes 300.
            EXPECT_GT(n, 300);  // every node, string and list had its turn to fail
            EXPECT_EQ(jsonMember(v, "list")->count, 150u);
        } else {
            EXPECT_EQ(std::string(doc.error).rfind("out of memory at byte ", 0), 0u) << n << ": " << doc.error;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(AllocFaults, WriterFailureSticksAndJsonTextGivesNothing) {
    Doc doc;
    // Parsed before arming, so the single failure below hits the writer.
    JsonValue* v = doc.parse("{\"a\":[1,2,3],\"b\":\"text\"}");
    ASSERT_NE(v, nullptr);
    arm(1);
    EXPECT_EQ(jsonText(v), nullptr);

    JsonBuffer buffer = {};
    jsonBufferAppend(&buffer, "kept");
    // 70000 characters do not fit in the first 65536 bytes, so this append has to ask for memory.
    std::string big(70000, 'x');
    arm(1);
    jsonBufferAppend(&buffer, big.c_str());  // needs to grow: fails
    EXPECT_EQ(buffer.failed, 1u);
    // From here on allocations would succeed, so it is the failed flag alone that makes the next
    // three calls do nothing.
    jsonSetAllocHook(nullptr);
    jsonBufferAppend(&buffer, "more");
    jsonWriteString(&buffer, "s");
    jsonWrite(&buffer, v);
    // The text from before the failure is still there and still ends in a zero, and the caller
    // still has to free it.
    EXPECT_EQ(buffer.length, 4u);
    EXPECT_STREQ(buffer.data, "kept");
    free(buffer.data);
}

}  // namespace
