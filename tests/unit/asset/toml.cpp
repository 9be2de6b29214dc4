// The TOML reader, its lookups, the writers and the atomic file commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "asset/toml.h"
#include "test_util.h"
#include "toml_support.h"

namespace {

// Parses one text as soon as it is built and keeps the document, the return value and whatever the
// reader logged, so a test can check all three. The destructor frees the document, so entries
// found through doc are valid only while the Parsed lives.
struct Parsed {
    TomlDoc doc = {};
    int result = 0;
    std::string log;
    Parsed(const std::string& text, const char* path = "t.toml") {
        // The capture must start before the parse: the warnings go to stderr, and the checks on
        // log need them. It ends with the constructor, so what a test prints afterwards is not
        // swallowed.
        StderrCapture capture;
        // The size is passed along with the pointer, so a text with zero bytes inside reaches the
        // reader whole. The path serves as the name in the messages; no such file has to exist.
        result = tomlParseText(&doc, text.data(), text.size(), path);
        log = capture.take();
    }
    ~Parsed() { tomlFree(&doc); }
    std::string dump() const { return tomlDump(doc); }
};

// Counts the places where part starts in text. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

std::string skipped(int line) {
    return "toml: t.toml:" + std::to_string(line) + ": unsupported or malformed line skipped";
}

// An array, not a pointer, so sizeof sees past the zero bytes inside. sizeof also counts the zero
// that ends the literal, which is why the table below takes sizeof - 1 bytes.
const char kWithNul[] = "a = \"x\0y\"\nb = 1\0\nc = 2\n";

// Each text against the entries it must give (tomlDump form) and the lines
// it must report as skipped.
TEST(TomlParse, TableOfDocuments) {
    // These two sit on both sides of the longest key name that is kept, 63 bytes. In the cases
    // below a bare key of 64 gets its line skipped, while a quoted key of 64 is stored cut to 63.
    std::string key63(63, 'k');
    std::string key64(64, 'k');
    // One dump line reads [table]occurrence key:type=value. In "[m]2 k:1=4" the table is m, its
    // occurrence is 2, the key is k and the type number is 1. Occurrence -1 stands for the root
    // and for plain [table] headers, and [[m]] counts from 0. The type numbers seen here are 0 for
    // strings, 1 for integers, 2 for floats, 3 for booleans and 4 for arrays.
    struct Case {
        std::string text;
        std::string entries;
        std::vector<int> skippedLines;
    } cases[] = {
        {"a = 1 # note\n", "[]-1 a:1=1\n", {}},
        {"a = 1 word\nb = 2\n", "[]-1 b:1=2\n", {1}},
        {"n = 1_000\nh = 0x1F\ne = 1e3\no = 010\nf = -2.5\nx = +7\n",
         "[]-1 n:1=1000\n[]-1 h:1=0x1F\n[]-1 e:2=1e3\n[]-1 o:1=010\n[]-1 f:2=-2.5\n[]-1 x:1=+7\n", {}},
        {"t = true\nf = false\nT = True\n", "[]-1 t:3=true\n[]-1 f:3=false\n", {3}},
        {"i = inf\nn = -nan\n", "[]-1 i:2=inf\n[]-1 n:2=-nan\n", {}},
        {"d = 1979-05-27\nt = 07:32:00\nw = word\n", "", {1, 2, 3}},
        {"s = \"tab\\tq\\\"b\\\\n\\nr\\r\"\n", "[]-1 s:0=tab\tq\"b\\n\nr\r\n", {}},
        {"u = \"\\u00e4\\u20AC\\U0001F600\\u0041\"\n", "[]-1 u:0=\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80" "A\n", {}},
        {"l = 'C:\\path\\n \"q\"'\n", "[]-1 l:0=C:\\path\\n \"q\"\n", {}},
        {"raw = \"pel\xc3\xa4 \xe6\x97\xa5\"\n", "[]-1 raw:0=pel\xc3\xa4 \xe6\x97\xa5\n", {}},
        // Escapes that are not TOML's, short ones, ones UTF-8 cannot carry.
        {"a = \"\\x41\"\nb = \"\\u12\"\nc = \"\\uD800\"\nd = \"\\U00110000\"\nf = \"ok\"\n",
         "[]-1 f:0=ok\n", {1, 2, 3, 4}},
        {"a = \"open\nb = 'open\nc = \"\"\n", "[]-1 c:0=\n", {1, 2}},
        {key63 + " = 1\n" + key64 + " = 2\n", "[]-1 " + key63 + ":1=1\n", {2}},
        {"\"a b\" = 1\n'c.d' = 2\na.b-c_d = 3\n\"" + key64 + "\" = 4\n",
         "[]-1 a b:1=1\n[]-1 c.d:1=2\n[]-1 a.b-c_d:1=3\n[]-1 " + key63 + ":1=4\n", {}},
        {"a = \nb 1\n= 2\nc = = 3\n", "", {1, 2, 3, 4}},
        // Arrays: spanning lines, comments between items, the trailing comma
        // the writer leaves, empty ones; nested ones and inline tables refused.
        {"a = [\n\t\"x\", # one\n\t'y',\n\t3,\n]\nb = []\nc = [ ]\nd = [1, 2]\n",
         "[]-1 a:4={x|y|3}\n[]-1 b:4={}\n[]-1 c:4={}\n[]-1 d:4={1|2}\n", {}},
        {"a = [[1]]\nb = [{x = 1}]\nc = [,]\nd = [1,,2]\ne = [1 2]\nf = {x = 1}\ng = [1\n", "",
         {1, 2, 3, 4, 5, 6, 7}},
        {"a = [\n1,\n2,\n] junk\nb = 1\n", "[]-1 b:1=1\n", {1}},
        // Headers.
        {"[t]\nk = 1\n[ \"q t\" ] # c\nk = 2\n[[m]]\nk = 3\n[[m]]\n[[m]]extra\nk = 4\n[m]\nk = 5\n",
         "[t]-1 k:1=1\n[q t]-1 k:1=2\n[m]0 k:1=3\n[m]2 k:1=4\n[m]-1 k:1=5\n", {}},
        // Keys under a header that cannot be read belong to no table: they
        // are skipped too (an array spanning lines as one), up to the next
        // good header.
        {"[t\nk = 1\n[[t]\nk = 2\n[]\nk = 3\n", "", {1, 2, 3, 4, 5, 6}},
        {"a = 1\n[dog.\"tater.man\"]\ntype.name = \"pug\"\n", "[]-1 a:1=1\n", {2, 3}},
        {"[dog]\nname = \"rex\"\n[dog.\"tater.man\"]\ntype.name = \"pug\"\nl = [\n 1,\n 2,\n]\n[cat]\nk = 1\n",
         "[dog]-1 name:0=rex\n[cat]-1 k:1=1\n", {3, 4, 5}},
        {"a = 1\r\nb = \"x\"\r\n[t]\r\nc = [\r\n 1,\r\n]\r\n", "[]-1 a:1=1\n[]-1 b:0=x\n[t]-1 c:4={1}\n", {}},
        {"", "", {}},
        {"# only a comment\n\n   \n", "", {}},
        {std::string(kWithNul, sizeof kWithNul - 1), "[]-1 c:1=2\n", {1, 2}},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        SCOPED_TRACE(c.text);
        // Skipped lines do not make the parse fail: the result is 0 even for texts where not one
        // line could be stored.
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.dump(), c.entries);
        // The count and the search below work as a pair. The search alone would miss a warning too
        // many, and the count alone would miss a wrong line number.
        EXPECT_EQ(countOf(p.log, "unsupported or malformed line skipped"), (int)c.skippedLines.size()) << p.log;
        for (int line : c.skippedLines) EXPECT_NE(p.log.find(skipped(line)), std::string::npos) << p.log;
    }
}

// Values are zero-terminated texts for every caller, so \u0000 cannot be
// kept: its line is refused with a warning that says why, and only that one.
TEST(TomlParse, ZeroEscapeIsRefusedWithItsOwnWarning) {
    Parsed p("a = \"x\\u0000y\"\nb = [\"ok\", \"\\U00000000\"]\nc = \"\\u0001\"\n");
    EXPECT_EQ(p.dump(), "[]-1 c:0=\x01\n");
    for (int line : {1, 2})
        EXPECT_NE(p.log.find("toml: t.toml:" + std::to_string(line) +
                             ": \\u0000 in a string is not supported (values end at a zero byte); line skipped"),
                  std::string::npos)
            << p.log;
    // Two warnings for two refused lines, so neither line is reported twice.
    EXPECT_EQ(countOf(p.log, "[WARN]"), 2) << p.log;
    // The general message must not appear next to the specific one.
    EXPECT_EQ(countOf(p.log, "malformed"), 0) << p.log;
}

// The second text puts a comment and a blank line before the brace, so the check for JSON has to
// look past them and not just at the first byte.
TEST(TomlParse, JsonIsRefusedWhole) {
    for (const char* text : {"{\"a\": 1}", "  # note\n\n {\"a\": 1}\n"}) {
        Parsed p(text, "state.toml");
        // This is the case where the whole text is refused, and it gives -1, unlike single bad
        // lines, which are skipped with a result of 0.
        EXPECT_EQ(p.result, -1);
        EXPECT_EQ(p.doc.count, 0);
        EXPECT_NE(p.log.find("[WARN]"), std::string::npos);
        EXPECT_NE(p.log.find("toml: state.toml is JSON, not TOML; ignored"), std::string::npos) << p.log;
    }
}

TEST(TomlParse, SkippedLinesAreCountedAcrossArrays) {
    Parsed p("a = [\n 1,\n 2,\n]\n\nbad line\nb = 2\n");
    EXPECT_EQ(p.dump(), "[]-1 a:4={1|2}\n[]-1 b:1=2\n");
    EXPECT_NE(p.log.find(skipped(6)), std::string::npos) << p.log;
}

// The getters return 0 and fill the output when the entry exists and its type can be converted,
// and -1 otherwise. Tables are addressed by name and occurrence; the empty name with -1 is the
// root.
TEST(TomlLookup, TypedGettersAndOccurrences) {
    Parsed p(
        "i = 010\nh = 0x1F\nf = 1.5\ne = 1e3\nb = true\ns = \"text\"\nbig = 99999999999\n"
        "[[mod]]\nname = \"a\"\n[[mod]]\nname = \"b\"\n[[mod]]\n[mod]\nname = \"plain\"\n");
    int i = 0;
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "i", &i), 0);
    // A leading zero makes the number octal when it is converted, so 010 is 8. The document keeps
    // the text as it was written, as the table of documents shows for the key o.
    EXPECT_EQ(i, 8);
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "h", &i), 0);
    EXPECT_EQ(i, 31);
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "f", &i), 0);
    // A float asked for as an integer loses its fraction: 1.5 gives 1.
    EXPECT_EQ(i, 1);
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "big", &i), 0);
    // 99999999999 does not fit in an int and is held at the largest value; the call still reports
    // success.
    EXPECT_EQ(i, 2147483647);
    // Neither a boolean nor a string is turned into a number, and both give the same -1 as a key
    // that does not exist.
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "b", &i), -1);
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "s", &i), -1);
    EXPECT_EQ(tomlGetInt(&p.doc, "", -1, "missing", &i), -1);
    float f = 0;
    EXPECT_EQ(tomlGetFloat(&p.doc, "", -1, "e", &f), 0);
    EXPECT_FLOAT_EQ(f, 1000.0f);
    // Integers convert to float as well, hexadecimal included: 0x1F is 31.
    EXPECT_EQ(tomlGetFloat(&p.doc, "", -1, "h", &f), 0);
    EXPECT_FLOAT_EQ(f, 31.0f);
    EXPECT_EQ(tomlGetFloat(&p.doc, "", -1, "s", &f), -1);
    // Starts at 7, which no boolean gives, so the 1 checked below must have been written by the
    // getter.
    int b = 7;
    EXPECT_EQ(tomlGetBool(&p.doc, "", -1, "b", &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(tomlGetBool(&p.doc, "", -1, "i", &b), -1);
    // Room for two characters and the ending zero. "text" is cut to "te", and the call still
    // returns 0, so a caller cannot tell from the result that text was lost.
    char buffer[3];
    EXPECT_EQ(tomlGetString(&p.doc, "", -1, "s", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "te");
    EXPECT_EQ(tomlGetString(&p.doc, "", -1, "i", buffer, sizeof buffer), -1);

    // The third [[mod]] has no keys and still counts, while the plain [mod] does not.
    EXPECT_EQ(tomlTableCount(&p.doc, "mod"), 3);
    EXPECT_EQ(tomlTableCount(&p.doc, "none"), 0);
    char name[16];
    EXPECT_EQ(tomlGetString(&p.doc, "mod", 1, "name", name, sizeof name), 0);
    EXPECT_STREQ(name, "b");
    // Occurrence -1 picks the plain [mod] table, which is kept apart from the [[mod]] ones of the
    // same name.
    EXPECT_EQ(tomlGetString(&p.doc, "mod", -1, "name", name, sizeof name), 0);
    EXPECT_STREQ(name, "plain");
    // Occurrence 2 exists but is empty, so the lookup finds nothing there and does not fall back
    // to another occurrence.
    EXPECT_EQ(tomlFind(&p.doc, "mod", 2, "name"), nullptr);
    EXPECT_EQ(tomlFind(&p.doc, "", -1, "name"), nullptr);
}

TEST(TomlLoad, FilesMissingFoldersAndEmpty) {
    TempDir dir;
    TomlDoc doc = {};
    EXPECT_EQ(tomlLoadFile(&doc, dir.file("missing.toml").c_str()), -1);
    // The folder exists but cannot be read as a file. It must give -1 like the missing file, not
    // an empty document with 0 like the empty file below.
    EXPECT_EQ(tomlLoadFile(&doc, dir.path.c_str()), -1);
    ASSERT_TRUE(writeFile(dir.file("empty.toml"), ""));
    EXPECT_EQ(tomlLoadFile(&doc, dir.file("empty.toml").c_str()), 0);
    EXPECT_EQ(doc.count, 0);
    // Larger than the first read buffer.
    std::string big;
    // Keys k0 to k1999 each hold their own number, so looking up k1999 further down proves that
    // the end of the file arrived intact.
    for (int i = 0; i < 2000; i++) big += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    ASSERT_TRUE(writeFile(dir.file("big.toml"), big));
    EXPECT_EQ(tomlLoadFile(&doc, dir.file("big.toml").c_str()), 0);
    EXPECT_EQ(doc.count, 2000);
    int v = 0;
    EXPECT_EQ(tomlGetInt(&doc, "", -1, "k1999", &v), 0);
    EXPECT_EQ(v, 1999);
    // Besides releasing the memory, the call leaves the document empty: a null list and a count of
    // 0.
    tomlFree(&doc);
    EXPECT_EQ(doc.entries, nullptr);
    EXPECT_EQ(doc.count, 0);
}

// Collects what a writer prints as a string. The parameter is a plain function pointer, so the
// lambdas passed in cannot capture anything and have to hold their own data.
std::string writeToText(void (*write)(FILE*)) {
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    write(file);
    // open_memstream guarantees data and size only after a flush or a close, so the close has to
    // come before the string is built. The buffer then belongs to this function, which frees it.
    fclose(file);
    std::string text(data, size);
    free(data);
    return text;
}

TEST(TomlWrite, ExactForms) {
    // The calls run in the order of the expected text below. Numeric arrays stay on one line,
    // string arrays put each item on its own line with a comma after the last one too, and floats
    // get four decimals.
    std::string text = writeToText([](FILE* f) {
        const char* items[] = {"a", "b\"c"};
        const int ints[] = {1, -2, 3};
        const float floats[] = {0.5f, 2.0f};
        tomlWriteInt(f, "i", -42);
        tomlWriteBool(f, "b", 1);
        tomlWriteFloat(f, "f", 0.5);
        tomlWriteKeyString(f, "s", "x");
        tomlWriteStringArray(f, "l", items, 2);
        // A count of 0 writes [] whatever the pointer holds.
        tomlWriteStringArray(f, "e", items, 0);
        tomlWriteIntArray(f, "ia", ints, 3);
        tomlWriteFloatArray(f, "fa", floats, 2);
        tomlWriteIntArray(f, "ie", ints, 0);
        // Each header is written with a blank line before it.
        tomlWriteTable(f, "t");
        tomlWriteTableArray(f, "m");
        // A space, like the non-ASCII letter in the next call, is not allowed in a bare key, so
        // both names come out in quotes.
        tomlWriteInt(f, "two words", 1);
        tomlWriteTable(f, "p\xc3\xa4");
    });
    EXPECT_EQ(text,
              "i = -42\nb = true\nf = 0.5000\ns = \"x\"\n"
              "l = [\n\t\"a\",\n\t\"b\\\"c\",\n]\n"
              "e = []\n"
              "ia = [1, -2, 3]\nfa = [0.5000, 2.0000]\nie = []\n"
              "\n[t]\n\n[[m]]\n\"two words\" = 1\n\n[\"p\xc3\xa4\"]\n");
}

TEST(TomlWrite, StringEscapes) {
    std::string text = writeToText([](FILE* f) { tomlWriteString(f, "\t\n\r\"\\\x01\x1f\x7f \xc3\xa4/"); });
    EXPECT_EQ(text, "\"\\t\\n\\r\\\"\\\\\\u0001\\u001f\\u007f \xc3\xa4/\"");
    // A null text is written as an empty string, so the line still holds a value.
    EXPECT_EQ(writeToText([](FILE* f) { tomlWriteString(f, nullptr); }), "\"\"");
}

// What the writers write, the reader reads back: every value type, names
// that must be quoted, escapes and non-ASCII text.
TEST(TomlWrite, ReadsBackEqual) {
    TempDir dir;
    std::string target = dir.file("round.toml");
    std::string key63(63, 'q');
    std::string control;
    // Every control byte from 1 to 31. Zero is left out because it would end the C string.
    for (int c = 1; c < 32; c++) control += (char)c;
    control += "\x7f\"\\";
    // Several of these look like TOML syntax, such as a comment or a header, and must come back as
    // plain text. The last is not valid UTF-8 and must still return byte for byte.
    std::vector<std::string> strings = {"", "plain", control, "p\xc3\xa4iv\xc3\xa4 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae",
                                        "# not a comment", "[not a header]", "a = b", "'single'", "\xff\xfe"};
    char tmp[TOML_TMP_PATH_MAX];
    // Opens the temporary file and puts its path in tmp; the target itself is not touched until
    // tomlFileEnd, which needs the same tmp to finish the job.
    FILE* file = tomlFileBegin(target.c_str(), tmp, sizeof tmp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(tmp), target + ".tmp");
    for (size_t i = 0; i < strings.size(); i++) tomlWriteKeyString(file, ("s" + std::to_string(i)).c_str(), strings[i].c_str());
    std::vector<const char*> items;
    // These pointers borrow from strings, so strings must not change before the arrays are
    // written.
    for (const std::string& s : strings) items.push_back(s.c_str());
    tomlWriteStringArray(file, "list", items.data(), (int)items.size());
    tomlWriteStringArray(file, "one", items.data() + 1, 1);
    // With a count of 0 the item pointer may be null.
    tomlWriteStringArray(file, "none", nullptr, 0);
    // Written as a subtraction because 2147483648 does not fit in an int, so the smallest value
    // has no literal of its own.
    tomlWriteInt(file, "min", -2147483647 - 1);
    tomlWriteInt(file, "max", 2147483647);
    // Four decimals are written, so this returns as 3.1416, the value checked below.
    tomlWriteFloat(file, "pi", 3.14159);
    tomlWriteFloat(file, "neg", -1e6);
    tomlWriteBool(file, "yes", 1);
    tomlWriteBool(file, "no", 0);
    const int ints[] = {5, -6};
    tomlWriteIntArray(file, "ints", ints, 2);
    tomlWriteKeyString(file, key63.c_str(), "long key");
    tomlWriteKeyString(file, "with space", "q");
    tomlWriteKeyString(file, "", "empty key");
    tomlWriteKeyString(file, "\xc3\xa4\"=", "odd key");
    // A key belongs to the last header above it, so all root keys have to be written before this
    // line.
    tomlWriteTableArray(file, "doc");
    tomlWriteKeyString(file, "path", "/home/u/a \"b\".txt");
    tomlWriteTableArray(file, "doc");
    tomlWriteTable(file, "a table.with dots");
    tomlWriteInt(file, "k", 1);
    // Commits the temporary over the target. Afterwards the temporary path must be gone, which the
    // next line checks.
    EXPECT_EQ(tomlFileEnd(file, tmp, target.c_str()), 0);
    EXPECT_FALSE(pathExists(tmp));

    // Starts just before the load, so the empty log checked below speaks for the reader alone.
    StderrCapture capture;
    TomlDoc doc = {};
    ASSERT_EQ(tomlLoadFile(&doc, target.c_str()), 0);
    EXPECT_EQ(capture.take(), "");  // not one line skipped
    for (size_t i = 0; i < strings.size(); i++) {
        const TomlEntry* e = tomlFind(&doc, "", -1, ("s" + std::to_string(i)).c_str());
        // An assertion that stops the test, since e is dereferenced right after it.
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->type, TOML_STRING);
        EXPECT_EQ(std::string(e->value), strings[i]) << i;
    }
    const TomlEntry* list = tomlFind(&doc, "", -1, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, TOML_ARRAY);
    // The counts have to agree before the loop below indexes the items by the size of strings.
    ASSERT_EQ(list->itemCount, (int)strings.size());
    for (size_t i = 0; i < strings.size(); i++) EXPECT_EQ(std::string(list->items[i]), strings[i]) << i;
    ASSERT_NE(tomlFind(&doc, "", -1, "one"), nullptr);
    EXPECT_EQ(tomlFind(&doc, "", -1, "one")->itemCount, 1);
    ASSERT_NE(tomlFind(&doc, "", -1, "none"), nullptr);
    EXPECT_EQ(tomlFind(&doc, "", -1, "none")->type, TOML_ARRAY);
    EXPECT_EQ(tomlFind(&doc, "", -1, "none")->itemCount, 0);
    int v = 0;
    EXPECT_EQ(tomlGetInt(&doc, "", -1, "min", &v), 0);
    EXPECT_EQ(v, -2147483647 - 1);
    EXPECT_EQ(tomlGetInt(&doc, "", -1, "max", &v), 0);
    EXPECT_EQ(v, 2147483647);
    float f = 0;
    EXPECT_EQ(tomlGetFloat(&doc, "", -1, "pi", &f), 0);
    EXPECT_FLOAT_EQ(f, 3.1416f);
    EXPECT_EQ(tomlFind(&doc, "", -1, "pi")->type, TOML_FLOAT);
    EXPECT_EQ(tomlGetFloat(&doc, "", -1, "neg", &f), 0);
    EXPECT_FLOAT_EQ(f, -1e6f);
    EXPECT_EQ(tomlGetBool(&doc, "", -1, "yes", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(tomlGetBool(&doc, "", -1, "no", &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_NE(tomlFind(&doc, "", -1, "ints"), nullptr);
    EXPECT_EQ(tomlFind(&doc, "", -1, "ints")->itemCount, 2);
    char buffer[64];
    EXPECT_EQ(tomlGetString(&doc, "", -1, key63.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "long key");
    EXPECT_EQ(tomlGetString(&doc, "", -1, "with space", buffer, sizeof buffer), 0);
    EXPECT_EQ(tomlGetString(&doc, "", -1, "", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "empty key");
    EXPECT_EQ(tomlGetString(&doc, "", -1, "\xc3\xa4\"=", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "odd key");
    // The second [[doc]] was written without keys and is still counted when read back.
    EXPECT_EQ(tomlTableCount(&doc, "doc"), 2);
    EXPECT_EQ(tomlGetString(&doc, "doc", 0, "path", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/home/u/a \"b\".txt");
    EXPECT_EQ(tomlGetInt(&doc, "a table.with dots", -1, "k", &v), 0);
    tomlFree(&doc);
}

TEST(TomlFile, OpenFailuresAreReported) {
    TempDir dir;
    char tmp[TOML_TMP_PATH_MAX];
    StderrCapture capture;
    // The parent folders do not exist, so the temporary file cannot be created either.
    std::string missing = dir.file("no/such/file.toml");
    EXPECT_EQ(tomlFileBegin(missing.c_str(), tmp, sizeof tmp), nullptr);
    // The temporary path is a folder: it cannot be opened even by root.
    std::string target = dir.file("t.toml");
    ASSERT_TRUE(writeFile(target, "old = 1\n"));
    ASSERT_EQ(mkdir((target + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(tomlFileBegin(target.c_str(), tmp, sizeof tmp), nullptr);
    // A temporary path that does not fit is refused, never cut.
    char small[8];
    EXPECT_EQ(tomlFileBegin(target.c_str(), small, sizeof small), nullptr);
    std::string log = capture.take();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    // The message names the temporary path, since that is the file that could not be opened.
    EXPECT_NE(log.find("toml: cannot write " + missing + ".tmp"), std::string::npos) << log;
    EXPECT_NE(log.find("toml: cannot write " + target + ".tmp"), std::string::npos) << log;
    // None of the failed attempts has touched the existing target.
    EXPECT_EQ(readFile(target), "old = 1\n");
    // A null file gives -1, so a caller may pass on the result of a failed tomlFileBegin.
    EXPECT_EQ(tomlFileEnd(nullptr, tmp, target.c_str()), -1);
}

TEST(TomlFile, CommitFailureRemovesTheTemporary) {
    TempDir dir;
    std::string target = dir.file("folder");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // A file cannot be renamed over a folder, so opening and writing succeed and only the last
    // step fails. The file inside shows afterwards that the folder was left alone.
    ASSERT_TRUE(writeFile(target + "/inside", "keep"));
    char tmp[TOML_TMP_PATH_MAX];
    StderrCapture capture;
    FILE* file = tomlFileBegin(target.c_str(), tmp, sizeof tmp);
    ASSERT_NE(file, nullptr);
    tomlWriteInt(file, "a", 1);
    EXPECT_EQ(tomlFileEnd(file, tmp, target.c_str()), -1);
    std::string log = capture.take();
    EXPECT_NE(log.find("toml: failed to commit " + target), std::string::npos) << log;
    EXPECT_FALSE(pathExists(tmp));
    EXPECT_EQ(readFile(target + "/inside"), "keep");
}

// Writes that fail part way (the disk is full, a size limit) at every length:
// the old file stays and no temporary is left.
TEST(TomlFile, WriteFailureAtEveryLengthKeepsTheOldFile) {
    TempDir dir;
    std::string target = dir.file("t.toml");
    const std::string old = "old = \"kept\"\n";
    std::string full;
    // Raises the limit by one byte each pass, until the whole text fits and the commit succeeds.
    for (long limit = 0;; limit++) {
        // Keeps the loop finite if the write never succeeds. The text is 450 bytes, ten lines of
        // 22 and ten of 23, so the bound leaves ample room.
        ASSERT_LT(limit, 4096);
        ASSERT_TRUE(writeFile(target, old));
        std::string err;
        int status = tomlRunWithFileSizeLimit(
            limit,
            [&]() {
                char tmp[TOML_TMP_PATH_MAX];
                FILE* file = tomlFileBegin(target.c_str(), tmp, sizeof tmp);
                // 91 marks a failed open. It differs from the 1 of a failed commit, so the check
                // on status below would stop the test here rather than take it for a write
                // failure.
                if (!file) return 91;
                for (int i = 0; i < 20; i++)
                    tomlWriteKeyString(file, ("key" + std::to_string(i)).c_str(), "a value line");
                return tomlFileEnd(file, tmp, target.c_str()) == 0 ? 0 : 1;
            },
            &err);
        // The first limit that is large enough ends the loop; the new content is kept for the
        // checks after it.
        if (status == 0) {
            full = readFile(target);
            break;
        }
        ASSERT_EQ(status, 1) << limit;
        EXPECT_EQ(readFile(target), old) << limit;
        EXPECT_FALSE(pathExists(target + ".tmp")) << limit;
        EXPECT_NE(err.find("toml: failed to write " + target), std::string::npos) << limit << err;
    }
    EXPECT_GT(full.size(), 200u);
    // 21 characters are the first line without its newline.
    EXPECT_EQ(full.substr(0, 21), "key0 = \"a value line\"");
}

// Every allocation of a parse made to fail in turn: no crash, no leak, and
// whatever is stored is whole.
TEST(TomlParse, AllocationFailuresStoreOnlyWholeEntries) {
    std::string text = "a = \"one\"\nb = [\"x\", \"y\", \"z\"]\n[[m]]\nc = 3\n[[m]]\nd = 4.5\n";
    // These keys follow the second [[m]], so they belong to it and dump as "[m]1 k0:1=0" and so
    // on.
    for (int i = 0; i < 12; i++) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    std::string whole;
    {
        Parsed p(text);
        whole = p.dump();
    }
    bool finished = false;
    // Each pass makes a later allocation fail. Once n is past the last one, the parse gives the
    // full dump with an empty log, and the loop ends.
    for (int n = 1; n < 200 && !finished; n++) {
        tomlTestFailAlloc(n);
        Parsed p(text);
        // Disarmed right after the parse, so that the dump below cannot hit the failure.
        tomlTestFailAlloc(0);
        std::string got = p.dump();
        finished = got == whole && p.log.empty();
        // Each stored line is one of the whole parse's lines.
        size_t start = 0;
        while (start < got.size()) {
            size_t end = got.find('\n', start);
            // The newline is part of the line, so a value cut short, such as "on" for "one", does
            // not match as a prefix of the whole one.
            std::string line = got.substr(start, end - start + 1);
            // Without room in the table list a [[m]] key gets occurrence -1.
            if (line.compare(0, 3, "[m]") != 0) {
                EXPECT_NE(whole.find(line), std::string::npos) << n << ": " << line;
            }
            start = end + 1;
        }
    }
    EXPECT_TRUE(finished);
}

}  // namespace
