#pragma once
// The launcher's user texts by number, Finnish with an English text beside
// each, and the status toast that shows the status line over the page.
#include <cstdint>

struct UiContext;

constexpr int32_t UI_TEXT_COUNT = 479;

// The Finnish text of an id, else its English text; "" outside 0..478.
const char* uiText(int32_t id);
// The two columns, for checks.
const char* uiTextFinnish(int32_t id);
const char* uiTextEnglish(int32_t id);

// The status line as a short-lived toast above the bottom of the page area
// (x, y, w, h); asks for frames while it is shown or fading.
void statusToastDraw(UiContext* ctx, float x, float y, float w, float h);
