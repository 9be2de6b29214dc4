// The remove confirmation's opening: refused for the built-in game and for
// games outside the library; a window that cannot be made leaves the
// record empty with one warning.
#include "views/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "views/app.h"
#include "views_world.h"

namespace {

TEST(RemoveWindow, OpensOnlyForLibraryGamesAndCopesWithoutAWindow) {
    viewtest::World world;
    launcherAppInit(&g_launcher);
    ASSERT_TRUE(world.catalog({{3, "Peli"}, {4, "Muu"}}));
    world.own(3, "/pelit/3");
    LibraryEntry builtIn = {};
    builtIn.id = LIBRARY_BUILTIN_ID;
    builtIn.builtIn = 1;
    ASSERT_NE(libraryEntryPut(&g_library, &builtIn), nullptr);

    for (int32_t id : {4, LIBRARY_BUILTIN_ID}) {
        StderrCapture capture;
        removeOpen(id);
        EXPECT_EQ(capture.take().find("remove:"), std::string::npos) << id;
        EXPECT_EQ(g_launcher.remove.ctx, nullptr);
        EXPECT_EQ(g_launcher.remove.gameId, 0);
    }
    // No host application here: the window cannot be made.
    StderrCapture capture;
    removeOpen(3);
    EXPECT_NE(capture.take().find("remove: the confirmation window could not be opened"), std::string::npos);
    EXPECT_EQ(g_launcher.remove.ctx, nullptr);
    EXPECT_EQ(g_launcher.remove.gameId, 0);
    removeWindowClose();  // harmless while closed
    launcherAppFree(&g_launcher);
}

}  // namespace
