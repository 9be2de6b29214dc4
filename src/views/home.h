#pragma once
// The home page: search, featured carousel and rows of game cards. Main
// thread only.
#include <cstdint>

#include "views/app.h"

struct UiContext;

constexpr float HOME_CARD_GAP = 18.0f;
constexpr float HOME_CARD_MIN = 120.0f;
constexpr int32_t HOME_WIDE_COLUMNS = 6;
constexpr int32_t HOME_COLUMNS = 8;

void homePage(UiContext* ctx, const float rect[4]);
void homeRowDraw(float x, float y, float width, UiContext* ctx, HomeRow* row, int32_t rowNumber, bool visible);
// Columns and card width of a row strip of that width.
int32_t homeRowColumns(const HomeRow* row, float width, float* cardWidth);
// The carousel's timed advance, in the service pump's pass while the home
// page is shown; true when the slide moved.
bool homeCarouselTick(UiContext* ctx, LauncherApp* launcher);
// The carousel's timed move over slides with a period in ns: 1 when the
// slide moved.
int homeCarouselStep(HomeState* home, int32_t slides, uint64_t now, uint64_t period);
// Opens a game's page: the library page with the game selected and pinned.
void homeGameOpen(UiContext* ctx, LauncherApp* launcher, int32_t index);
// Puts the keyboard focus into the home search field.
void homeSearchFocus(UiContext* ctx, LauncherApp* launcher);

