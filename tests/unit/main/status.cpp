// The status line: printf formatting, the 255-byte cut, the clock stamp and
// the "launcher: " log line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "core/boottrace.h"
#include "base/status.h"
#include "test_util.h"

namespace {

// The tests set a status through the variadic call or a va_list, then read back the shared status
// line and the captured stderr. The fixture makes the clock return g_now, so a test sets it before
// the call whose stamp it checks. Its value carries over between tests, as nothing resets it.
uint64_t g_now = 0;
uint64_t fakeClock() { return g_now; }

// A caller that hands its own arguments on, as the pumps' wrappers do.
void forward(const char* format, ...) __attribute__((format(printf, 1, 2)));
void forward(const char* format, ...) {
    va_list args;
    va_start(args, format);
    statusSetV(format, args);
    va_end(args);
}

struct StatusTest : ::testing::Test {
    void SetUp() override { clockSetOverride(fakeClock); }
    // The override outlives a single test object, so it is dropped here and fakeClock does not
    // stay installed for later tests.
    void TearDown() override { clockSetOverride(nullptr); }
};

TEST_F(StatusTest, FormatsStampsAndLogs) {
    // Above 2^32, so a stamp squeezed into 32 bits would read 705032704 and fail.
    g_now = 5000000000ull;
    StderrCapture capture;
    statusSet("Kirjastoon lisääminen epäonnistui: %s (%d)", "Pelit", 3);
    std::string log = capture.take();

    const StatusLine* line = statusLine();
    EXPECT_STREQ(line->text, "Kirjastoon lisääminen epäonnistui: Pelit (3)");
    EXPECT_EQ(line->time, 5000000000ll);
    EXPECT_NE(log.find("[INFO]"), std::string::npos) << log;
    EXPECT_NE(log.find("  launcher: Kirjastoon lisääminen epäonnistui: Pelit (3)\n"), std::string::npos) << log;
}

TEST_F(StatusTest, LoggedOnceAsStatusSet) {
    struct Case {
        const char* name;
        void (*set)();
    } cases[] = {
        {"direct", [] { statusSet("Poistettu: %s", "Peli"); }},
        {"through a list", [] { forward("Poistettu: %s", "Peli"); }},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, since the search for a second "launcher: " must not meet
        // the other case's line.
        StderrCapture capture;
        c.set();
        std::string log = capture.take();
        EXPECT_STREQ(statusLine()->text, "Poistettu: Peli") << c.name;
        size_t first = log.find("launcher: ");
        // Must stop the test when nothing is found: npos + 1 wraps to 0, and the next search would
        // start over from the beginning.
        ASSERT_NE(first, std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(log.find("launcher: ", first + 1), std::string::npos) << c.name << ": " << log;
        // The logged function name has to be statusSet even when the text came in through
        // statusSetV.
        EXPECT_NE(log.find(" statusSet  launcher: Poistettu: Peli\n"), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(StatusTest, SecondTextReplacesTextAndTime) {
    g_now = 1000;
    statusSet("Ensimmäinen pitkä teksti joka jää pois");
    g_now = 2500000000ull;
    // Shorter than the text before it, so a missing terminator would leave the old tail showing.
    statusSet("Toinen");
    EXPECT_STREQ(statusLine()->text, "Toinen");
    EXPECT_EQ(statusLine()->time, 2500000000ll);

    // The views empty the text once it has been shown; a new text comes back.
    statusLine()->text[0] = 0;
    g_now = 9000000000ull;
    statusSet("%s", "Kolmas");
    EXPECT_STREQ(statusLine()->text, "Kolmas");
    EXPECT_EQ(statusLine()->time, 9000000000ll);
}

TEST_F(StatusTest, LongTextIsCutAt255BytesInLineAndLog) {
    std::string longText(300, 'x');
    // A repeating alphabet instead of one letter, so that wrong or shifted bytes show up as well
    // as a wrong length.
    for (size_t i = 0; i < longText.size(); i++) longText[i] = (char)('a' + i % 26);
    StderrCapture capture;
    statusSet("%s", longText.c_str());
    std::string log = capture.take();

    ASSERT_EQ(strlen(statusLine()->text), 255u);
    EXPECT_EQ(std::string(statusLine()->text), longText.substr(0, 255));
    EXPECT_NE(log.find("launcher: " + longText.substr(0, 255) + "\n"), std::string::npos) << log;
    // One byte more than the cut must be absent, which shows the log does not carry the full text
    // either.
    EXPECT_EQ(log.find(longText.substr(0, 256)), std::string::npos);
}

TEST_F(StatusTest, TextOfExactly255BytesIsKeptWhole) {
    std::string text(253, 'a');
    text += "ä";  // two bytes, ending at byte 255
    statusSet("%s", text.c_str());
    EXPECT_EQ(std::string(statusLine()->text), text);
}

}  // namespace
