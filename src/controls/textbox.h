#pragma once
// The single-line text box: edits a caller-owned NUL-terminated UTF-8 buffer
// of a given capacity (terminator included) with its state in a caller-owned
// TextBoxState, once per frame like every control. Plain, numeric and masked
// password kinds; caret and selection as byte offsets on character
// boundaries; mouse, touch and keyboard editing; clipboard; a one-level undo
// to the text the box had when it took the focus; a context menu;
// composition text; an optional icon button at the right end.
// Main thread only.
#include <cstdint>

#include "ui/context.h"

enum TextBoxKind : int32_t {
    TEXTBOX_TEXT = 0,
    TEXTBOX_NUMERIC = 1,
    TEXTBOX_TEXT_2 = 2,  // edited as text; reported to the platform as input kind 3
    TEXTBOX_TEXT_3 = 3,  // edited as text; reported as input kind 4
    TEXTBOX_PASSWORD = 4,
};

// Caller-owned, zeroed before first use; its address is the box's id.
struct TextBoxState {
    int32_t caret;
    int32_t selAnchor;  // -1: no selection
    int32_t selEnd;
    float scrollX;
    int32_t kind;  // TextBoxKind
    float value, minValue, maxValue, step;  // numeric kind
    int32_t decimals;
    int32_t changed, submitted, cancelled;  // set by the box, cleared by the caller
    int64_t lastEditNs;
    int32_t dragging;
    int64_t lastClickNs;
    int32_t lastClickOffset;
    int32_t compStart, compLength;
    int32_t reveal;
    int32_t icon;  // code point of the icon button, 0 none
    const char* iconTooltip;
    int32_t iconClicked;
    int32_t wordDrag, wordStart, wordEnd;
};

constexpr int TEXTBOX_PASTE_MAX = 4095;
constexpr int TEXTBOX_SCRATCH = 4096;
constexpr int TEXTBOX_MASK_MAX = 255;
constexpr int TEXTBOX_SURROUNDING_MAX = 8191;
constexpr int64_t TEXTBOX_DOUBLE_CLICK_NS = 300000000;
constexpr int32_t TEXTBOX_DOUBLE_CLICK_BYTES = 7;
constexpr uint32_t TEXTBOX_ICON_ID_XOR = 0x54424143u;

enum TextBoxMenuCommand : int32_t {
    TEXTBOX_MENU_CUT = 1,
    TEXTBOX_MENU_COPY = 2,
    TEXTBOX_MENU_PASTE = 3,
    TEXTBOX_MENU_SELECT_ALL = 4,
    TEXTBOX_MENU_UNDO = 5,
};

// 1 when the box held the keyboard focus at the start of the call.
int32_t textboxEdit(UiContext* ctx, TextBoxState* state, char* buffer, int32_t size, float width);
// textboxEdit with a placeholder drawn while the buffer is empty.
int32_t textInput(UiContext* ctx, TextBoxState* state, char* buffer, int32_t size, const char* placeholder,
                  float width);
// The character boundary nearest to x (logical units from the text start).
int32_t textboxOffsetAt(UiContext* ctx, const char* text, int32_t masked, float x);
int32_t textboxWordStart(const char* text, int32_t offset);
int32_t textboxWordEnd(const char* text, int32_t length, int32_t offset);
// Width of the first n bytes of text by the box's own measuring rule.
float textboxTextWidth(UiContext* ctx, const char* text, int32_t n, int32_t masked);
