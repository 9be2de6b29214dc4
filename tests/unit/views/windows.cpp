// The remove confirmation's opening: refused for the built-in game and for
// games outside the library; a window that cannot be made leaves the
// record empty with one warning. Its body's backdrop and margins.
#include "views/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "kit_probe.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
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

namespace {

// The confirmation's body stands inside its window: its own backdrop (or the
// theme's panel colour) under everything, and the texts away from the
// window's left and top edges.
TEST(RemoveWindow, TheBodyHasABackdropAndItsTextsKeepOffTheEdges) {
    viewtest::World world;
    launcherAppInit(&g_launcher);
    ASSERT_TRUE(world.catalog({{3, "Luolapeli"}}));
    const float skinColour[4] = {12 / 255.0f, 34 / 255.0f, 56 / 255.0f, 1};
    const std::string withSkin = std::string(kittest::COLOUR_THEME) +
                                 "[[skin.rv_backdrop]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\npaint = \"solid\"\n"
                                 "color = \"#0C2238FF\"\n";
    for (bool skinned : {true, false}) {
        uitest::Harness h(460, 250);
        kittest::ThemeFile theme(skinned ? withSkin.c_str() : kittest::COLOUR_THEME);
        ASSERT_EQ(themeReload(h.ctx, theme.path.c_str()), 1);
        h.frame([&](UiContext* ctx) {
            float panel[4];
            contextPaletteColor(ctx, "panel.bg", panel);
            kittest::Probe p(ctx);
            removeConfirm(ctx);
            kittest::Box back = p.shapeBox(skinned ? skinColour : panel);
            EXPECT_FLOAT_EQ(back.x0, 0) << skinned;
            EXPECT_FLOAT_EQ(back.y0, 0) << skinned;
            EXPECT_FLOAT_EQ(back.x1, 460) << skinned;
            EXPECT_FLOAT_EQ(back.y1, 250) << skinned;
            kittest::Box text = p.quadBox();
            ASSERT_GT(text.count, 0);
            float px = ctx->globals->padding[0], py = ctx->globals->padding[1];
            EXPECT_GE(text.x0, 2 * px - 1) << skinned << ": the text touches the left edge";
            EXPECT_GE(text.y0, 2 * py) << skinned << ": the text touches the top edge";
            EXPECT_LE(text.x1, 460 - px) << skinned;
        });
        fontSetFreeFor(h.ctx);
    }
    launcherAppFree(&g_launcher);
}

}  // namespace
