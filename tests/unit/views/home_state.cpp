// The home page state read at start-up: the play history's two item forms
// and the values that read as 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "test_util.h"
#include "views/app.h"

namespace {

TEST(HomePlays, ItemForms) {
    const struct {
        const char* text;
        bool ok;
        int32_t id;
        int64_t total, last;
        int32_t count;
    } cases[] = {
        {"12:3600:1700000000:4", true, 12, 3600, 1700000000, 4},
        {"12:4:1700000000", true, 12, 0, 1700000000, 4},      // the older id:count:last form
        {"12:-5:1700000000:4", true, 12, 0, 1700000000, 4},   // a negative total reads as 0
        {"12:10:1700000000:0", true, 12, 10, 1700000000, 0},  // a count outside 1.. reads as 0
        {"12:10:1700000000:2147483648", true, 12, 10, 1700000000, 0},
        {"2147483647:1:2:3", true, 2147483647, 1, 2, 3},
        {"0:1:2:3", false, 0, 0, 0, 0},  // ids start at 1
        {"2147483648:1:2:3", false, 0, 0, 0, 0},
        {"12:1", false, 0, 0, 0, 0},
        {"12:1:2:3:4", false, 0, 0, 0, 0},
        {"12:x:2:3", false, 0, 0, 0, 0},
        {"12::2:3", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        PlayHistoryEntry play = {};
        EXPECT_EQ(playHistoryItemParse(c.text, &play), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(play.gameId, c.id) << c.text;
        EXPECT_EQ(play.totalSeconds, c.total) << c.text;
        EXPECT_EQ(play.lastStart, c.last) << c.text;
        EXPECT_EQ(play.starts, c.count) << c.text;
    }
}

TEST(HomeState, ReadFromTheStateStoreSkippingBadItems) {
    TempDir dir;
    StateStore* store = stateOpenAt(0, dir.file("state.toml").c_str());
    ASSERT_NE(store, nullptr);
    StateDoc* root = stateRootDocument(store);
    const char* items[] = {"5:60:1700000000:2", "junk", "7:1:1690000000"};
    stateSetList(root, "home.plays", items, 3);
    stateSetBool(root, "home.carousel_paused", 1);
    HomeState home = {};  // a record starts zeroed, as the launcher's own does
    homeStateLoad(&home, root);
    EXPECT_EQ(home.carouselPaused, 1);
    ASSERT_EQ(home.playCount, 2);
    EXPECT_EQ(home.plays[0].gameId, 5);
    EXPECT_EQ(home.plays[1].gameId, 7);
    stateClose(store);
    // Without a store the state starts empty.
    homeStateLoad(&home, nullptr);
    EXPECT_EQ(home.playCount, 0);
    EXPECT_EQ(home.carouselPaused, 0);
}

}  // namespace
