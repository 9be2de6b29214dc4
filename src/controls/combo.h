#pragma once
// The combo box: a box showing the chosen item of a list of strings that
// opens a scrollable drop-down list (in the OS popup window when there is
// one, else after the window's main pass). Pointer, touch, keys and typing
// the start of an item choose. The caller owns the state and the item
// strings, which must stay valid until the frame ends. Main thread only.
#include <cstdint>

#include "controls/popup_list.h"
#include "ui/context.h"

constexpr int32_t COMBO_ITEMS_MAX = 128;
constexpr int32_t COMBO_TYPEAHEAD_MAX = 15;
constexpr int64_t COMBO_TYPEAHEAD_NS = 1000000000;  // a pause that starts a new prefix
constexpr int32_t COMBO_ARROW_GLYPH = 0xE136;

// Caller-owned, zeroed before first use; its address is the box's id.
struct ComboBoxState {
    int32_t open;
    int32_t selected;     // in [0, count - 1]; -1 without items
    int32_t highlighted;  // in the open list
    int32_t count;        // this frame's items, at most COMBO_ITEMS_MAX
    const char* items[COMBO_ITEMS_MAX];  // a null item is stored as ""
    PopupFrame frame;
    int32_t pressed;  // list row pressed and not released, -1 none
    char typeahead[COMBO_TYPEAHEAD_MAX + 1];
    int32_t typeaheadLength;
    int64_t typeaheadNs;
    int32_t warned;  // the truncation warning was logged
    int32_t inPopupWindow;
};

// 1 when the choice changed this frame (also when Enter or Space confirm
// the item that was already chosen).
int32_t comboboxCore(UiContext* ctx, ComboBoxState* state, const char* const* items, int32_t count, int32_t enabled,
                     float width);
int32_t comboboxDefault(UiContext* ctx, ComboBoxState* state, const char* const* items, int32_t count);
int32_t comboboxSized(UiContext* ctx, ComboBoxState* state, const char* const* items, int32_t count, float width);
int32_t comboboxEx(UiContext* ctx, ComboBoxState* state, const char* const* items, int32_t count, int32_t enabled,
                   float width);

// Places the open list below (or above) the box x, y, w, h in the window.
void comboboxPlace(UiContext* ctx, ComboBoxState* state, float x, float y, float w, float h);
// Places it in the OS popup window; 1 when that window shows.
int32_t comboboxPlaceWindow(UiContext* ctx, ComboBoxState* state, PopupWindow* popup, float x, float y, float w,
                            float h);
void comboboxScrollToHighlight(UiContext* ctx, ComboBoxState* state);
// Appends this frame's typed text to the prefix; 1 when a prefix is pending.
int32_t comboboxTypeahead(UiContext* ctx, ComboBoxState* state);
// The item matching the prefix searched from start, or -1.
int32_t comboboxFindTyped(const ComboBoxState* state, int32_t start);
void comboboxDrawDeferred(UiContext* ctx, void* data);
void comboboxDrawPopup(UiContext* popupCtx, void* data);
void comboboxDrawIn(UiContext* ctx, ComboBoxState* state, const PopupFrame* frame);
