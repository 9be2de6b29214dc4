// The problem report and player count bodies: JSON escapes, budgets that
// never split an escape, and unknown bounds as null.
#include "views/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "version.h"

namespace {

TEST(Reports, EscapeTable) {
    struct Case {
        const char* text;
        size_t size;
        const char* out;
    } cases[] = {
        {"a\"b\tc\\d", 64, "a\\\"b\\u0009c\\\\d"},
        {"\n", 64, "\\u000a"},
        {"äö", 64, "äö"},  // bytes above 127 are copied
        {nullptr, 64, ""},
        // 10 bytes: 2 of text and 7 free leave room for no more.
        {"abcdef", 10, "ab"},
        // The tab's six bytes would pass the budget: cut before it, whole.
        {"ab\tc", 14, "ab"},
        {"ab\tc", 16, "ab\\u0009"},
    };
    for (const Case& c : cases) {
        char out[128];
        reportEscape(c.text, out, c.size);
        EXPECT_STREQ(out, c.out) << (c.text ? c.text : "(null)") << " " << c.size;
        EXPECT_LT(strlen(out) + 7, c.size);
    }
}

TEST(Reports, BodyCarriesTheEscapedTextsTheBuildAndTheSystem) {
    char body[REPORT_BODY_SIZE];
    ASSERT_TRUE(reportBody(12, "1.0", "GAME\".EXE\t", "not-available", body, sizeof body));
    EXPECT_EQ(std::string(body), std::string("{\"game_id\":12,\"version\":\"1.0\",\"file\":\"GAME\\\".EXE\\u0009\","
                                             "\"code\":\"not-available\",\"launcher\":\"") +
                                     RUVVA_VERSION_FULL + "\",\"system\":\"linux\"}");
    // A long version is cut within its budget and the body still fits.
    std::string version(500, '"');
    ASSERT_TRUE(reportBody(1, version.c_str(), std::string(900, 'f').c_str(), "x", body, sizeof body));
    std::string text(body);
    size_t start = text.find("\"version\":\"") + 11;
    size_t end = text.find("\",\"file\"");
    std::string cut = text.substr(start, end - start);
    EXPECT_LE(cut.size() + 7, REPORT_VERSION_BUFFER);
    EXPECT_EQ(cut.size() % 2, 0u);  // whole \" pairs only
}

TEST(Reports, PlayerCountBodyTable) {
    struct Case {
        int min, max;
        const char* body;
    } cases[] = {{0, 4, "{\"min\":null,\"max\":4}"},
                 {2, -1, "{\"min\":2,\"max\":null}"},
                 {1, 64, "{\"min\":1,\"max\":64}"}};
    for (const Case& c : cases) {
        char body[PLAYER_COUNT_BODY_SIZE];
        ASSERT_TRUE(playerCountBody(c.min, c.max, body, sizeof body));
        EXPECT_STREQ(body, c.body);
    }
}

}  // namespace
