#pragma once
// The launcher's user texts by number, Finnish with an English text beside
// each.
#include <cstdint>

constexpr int32_t UI_TEXT_COUNT = 501;

// The Finnish text of an id, else its English text; "" outside 0..494.
const char* uiText(int32_t id);
// The two columns, for checks.
const char* uiTextFinnish(int32_t id);
const char* uiTextEnglish(int32_t id);
