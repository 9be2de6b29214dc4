// The texts of a game that waits for the Windows support: how they are
// made from the runtime's state, how often, and the download amounts that
// never go backwards when a finished part leaves the total.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "test_util.h"
#include "wine/runtime.h"

namespace {

constexpr uint64_t kSecond = 1000000000ull;

struct WaitFixture : ::testing::Test {
    TempDir dir;
    WineRuntime rt{};
    WineWait wait{};
    RuntimeSource sources[WINE_SOURCE_ROWS] = {};
    PackFile pack[1] = {{"soundfont/x.sf2", 3, "", "", "00"}};
    char out[WINE_WAIT_TEXT_SIZE];
    uint64_t now = 1000 * kSecond;

    void SetUp() override {
        sources[0] = {"wow64.zip", "/a", 2500000, "00"};
        sources[1] = {"full.zip", "/b", 7000000, "00"};
        sources[2] = {"mono.msi", "/c", 1000000, "00"};
        sources[3] = {"sound.sf2", "/d", 500001, "00"};
        wineRuntimeSetTables(sources, pack, 1);
        wineRuntimeInit(&rt, dir.path.c_str(), nullptr);
        mkdir(rt.folder, 0700);
        wineWaitBegin(&wait, 42, 7);
    }
    void TearDown() override {
        wineRuntimeShutdown(&rt);
        wineRuntimeSetTables(nullptr, nullptr, 0);
    }
    int step(bool inCatalog = true, bool playing = false) {
        return wineWaitStep(&wait, &rt, inCatalog, playing, "Peli", now, out, sizeof out);
    }
    void stamp(int part) {
        char s[65];
        wineRuntimeStamp(part, s);
        writeFile(std::string(rt.folder) + "/" + wineRuntimePartName(part) + ".done", s);
    }
    void holdSource(int row) {
        rt.data[row] = (uint8_t*)malloc(1);
        rt.dataSize[row] = sources[row].size;
    }
};

TEST_F(WaitFixture, DownloadTextKeepsItsLargestTotalAndNeverShrinks) {
    rt.state = WINE_DOWNLOADING;
    rt.source = 0;
    rt.received = 1200000;
    rt.changeNs = now;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Ladataan Windows-tukea: 1 / 5 Mt");  // 4,000,001 bytes round up

    // Part 0 is done and Mono arrives: the total shrinks, the done amount not.
    stamp(WINE_PART_WOW64);
    rt.source = 2;
    rt.received = 100000;
    now += 2 * kSecond;
    rt.changeNs = now;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Ladataan Windows-tukea: 2 / 5 Mt");

    // The full build asked for: the total grows, the done amount keeps up.
    rt.fullWanted = 1;
    now += 2 * kSecond;
    rt.changeNs = now;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Ladataan Windows-tukea: 2 / 9 Mt");

    // Held sources count whole; no bytes for more than 10 s is said.
    holdSource(2);
    rt.source = 3;
    rt.received = 0;
    now += 11 * kSecond;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Ladataan Windows-tukea: 2 / 9 Mt – lataus ei etene");
}

TEST_F(WaitFixture, TextsAreMadeOnceASecondAndShownAgainAfterThreeSeconds) {
    rt.state = WINE_DOWNLOADING;
    rt.changeNs = now;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    std::string first = out;
    now += kSecond / 2;
    EXPECT_EQ(step(), WINE_WAIT_NOTHING);
    now += kSecond;  // made again, the same text, shown 1.5 s ago
    rt.changeNs = now;
    EXPECT_EQ(step(), WINE_WAIT_NOTHING);
    now += 2 * kSecond;  // 3.5 s since it was shown
    rt.changeNs = now;
    EXPECT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_EQ(first, out);

    // A change of kind makes its text at once.
    rt.state = WINE_UNPACKING;
    now += kSecond / 10;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Puretaan Windows-tukea: 0 %");
    rt.state = WINE_MAKING_BASE;
    now += kSecond / 10;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Valmistellaan Windows-tukea (0 s)");
    now += 5 * kSecond;
    ASSERT_EQ(step(), WINE_WAIT_SHOW);
    EXPECT_STREQ(out, "Valmistellaan Windows-tukea (5 s)");
}

TEST_F(WaitFixture, TheWaitEndsOnReadyFailureOrAGameThatLeftTheCatalogue) {
    struct Case {
        uint32_t state;
        bool inCatalog, playing;
        int action;
        const char* text;
    } cases[] = {
        {WINE_READY, true, false, WINE_WAIT_START, ""},
        {WINE_READY, true, true, WINE_WAIT_ENDED, "Windows-tuki on valmis: Peli"},
        {WINE_FAILED, true, false, WINE_WAIT_ENDED,
         "Windows-tuen lataus epäonnistui. Paina Pelaa yrittääksesi uudelleen."},
        {WINE_DOWNLOADING, false, false, WINE_WAIT_ENDED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        wineWaitBegin(&wait, 42, 7);
        rt.state = c.state;
        EXPECT_EQ(step(c.inCatalog, c.playing), c.action);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(wait.gameId, 0);
        EXPECT_EQ(step(c.inCatalog, c.playing), WINE_WAIT_NOTHING);
    }
}

}  // namespace
