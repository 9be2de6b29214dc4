// The picture size read from the DOSBox log's tail.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/boottrace.h"
#include "play/log.h"
#include "test_util.h"

// Each text is passed with its own length, so zero bytes inside it do not end the search. 720x480
// is the largest size accepted here. When the last mention is bad the result is false, even though
// an earlier 640x400 was good.
TEST(PlayLog, ScaledSizeFromTheLastMention) {
    struct Case {
        std::string text;
        bool ok;
        int w, h;
    } cases[] = {
        {"RENDER: 640x400 scaled to 640x400 with aspect\n", true, 640, 400},
        {"scaled to 320x200\nscaled to 720x480", true, 720, 480},
        {"scaled to 640x400\nscaled to 800x600\n", false, 0, 0},  // the last one counts, and it is too large
        {std::string("\0\0scaled to 1x1\0", 16), true, 1, 1},
        {"scaled to 0x200", false, 0, 0},
        {"scaled to x400", false, 0, 0},
        {"scaled to 640x", false, 0, 0},
        {"scaled to 640 x 400", false, 0, 0},
        {"scaled to 99999999999x1", false, 0, 0},
        {"scaled to ", false, 0, 0},
        {"no size here", false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(playLogScaledSize(c.text.data(), c.text.size(), &w, &h), c.ok) << c.text;
        // On failure only the return value is checked, so callers cannot count on w and h.
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
        }
    }
    // The text is not read past its length.
    const char cut[] = "scaled to 640x4009";
    int w = 0, h = 0;
    // Leaves out the terminator and the final 9, so the parser gets "scaled to 640x400". Reading
    // one byte more would give a height of 4009.
    ASSERT_TRUE(playLogScaledSize(cut, sizeof cut - 2, &w, &h));
    EXPECT_EQ(h, 400);
}

// Nanoseconds, moved by hand so that the test needs no sleep.
static std::atomic<uint64_t> gNow{5000000000ull};
static uint64_t fakeClock() { return gNow.load(); }

TEST(PlayLog, PollReadsTheTailAtMostEvery200Ms) {
    TempDir tmp;
    std::string log = tmp.file("dosbox.log");
    // Only the last 1,024 bytes are looked at: the early size is out of reach.
    writeFile(log, "scaled to 320x200\n" + std::string(2000, '-') + "\nscaled to 640x400\n");
    // Static storage starts zeroed, so no log is open and no crop is valid before the first poll.
    static PlaySession session;
    snprintf(session.dosboxLogPath, sizeof session.dosboxLogPath, "%s", log.c_str());
    clockSetOverride(fakeClock);
    StderrCapture err;
    playLogPoll(&session);
    EXPECT_EQ(session.cropValid, 1);
    EXPECT_EQ(session.cropWidth, 640);
    EXPECT_EQ(session.cropHeight, 400);
    // The handle stays open: append to the same file.
    FILE* f = fopen(log.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("scaled to 320x240\n", f);
    fclose(f);
    gNow.fetch_add(150000000ull);
    playLogPoll(&session);
    EXPECT_EQ(session.cropWidth, 640) << "too soon";
    // Now 210 ms after the first poll. The poll refused at 150 ms must not restart the wait, or
    // only 60 ms would have passed and the new size would stay unread.
    gNow.fetch_add(60000000ull);
    playLogPoll(&session);
    EXPECT_EQ(session.cropWidth, 320);
    EXPECT_EQ(session.cropHeight, 240);
    std::string out = err.take();
    clockSetOverride(nullptr);
    // The place is half of what the picture leaves free: (720 - 640) / 2 = 40 and (480 - 400) / 2
    // = 40, then 200 and 120 for 320x240.
    EXPECT_NE(out.find("play: picture 640x400 at 40,40 in the 720x480 screen"), std::string::npos) << out;
    EXPECT_NE(out.find("play: picture 320x240 at 200,120 in the 720x480 screen"), std::string::npos) << out;
    // The poll leaves its handle in the session, so the test closes it.
    if (session.dosboxLog) fclose(session.dosboxLog);
    session.dosboxLog = nullptr;
}
