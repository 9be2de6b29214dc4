#pragma once
// The preferences panel's data: preference rows, their kinds and the kind
// table, the panel record with its per-row slots, and the restore-defaults
// pass that runs behind the panel's confirmation box.
#include <cstdint>

#include "controls/colorpicker.h"
#include "controls/combo.h"
#include "controls/group.h"
#include "controls/textbox.h"
#include "ui/context.h"
#include "ui/window_mgr.h"

struct UiContext;
struct KeyLogEntry;
struct PreferencesPanel;

enum PrefKind : int32_t {
    PREF_TOGGLE = 0,
    PREF_CHOICE = 1,
    PREF_INT_SLIDER = 2,
    PREF_FLOAT_SLIDER = 3,
    PREF_NUMBER = 4,
    PREF_COLOR = 5,
    PREF_ACTION = 6,
    PREF_CURVE = 7,
    PREF_TEXT = 8,
    PREF_KEY = 9,
    PREF_TOGGLE_COUNT = 10,
};
constexpr int32_t PREF_KIND_COUNT = 11;

// One row; the panel writes only through value, enable and the text buffer.
// value points at int32, float32, float32[4], int32[2], a CurveTable or a
// char buffer of capacity bytes, by kind.
struct PrefRow {
    const char* section;
    const char* group;
    const char* label;
    const char* help;
    int32_t kind;
    void* value;
    float min, max;
    float defaults[4];
    const char* const* options;
    int32_t optionCount;
    int32_t decimals;
    int32_t* enable;
    int32_t capacity;
    const char* defaultText;
};

struct PrefColumns {
    float enableWidth, labelWidth, valueX, valueWidth, rowWidth, rowHeight, labelX;
};

// Per-row state kept between frames.
struct PrefSlot {
    TextBoxState textState;  // number and text fields
    ComboBoxState comboState;
    ColorButtonState colorState;
    int32_t curveState;
    char numberText[32];
    int32_t capturing;
    PreferencesPanel* panel;
};

struct PrefKindOps {
    int32_t (*draw)(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
    uint32_t hasValue;
    uint32_t isFloat;
    uint64_t valueWords;
    float (*rowHeight)(UiContext* ctx, const PrefColumns* columns);
    // flag 0: 1 when the value is at its default; flag 1: restores it, 0.
    int32_t (*atDefault)(const PrefRow* row, int32_t restore);
};

// Index = kind.
extern const PrefKindOps PREF_KIND_OPS[PREF_KIND_COUNT];

struct PreferencesPanel {
    ListBoxState pageList;  // selected = the current page
    ScrollState pageScroll;
    void (*onChange)(void* userData, int32_t row);
    void* userData;
    App* hostApp;
    const char* themePath;
    PrefSlot* slots;
    const char** pageNames;
    int32_t capacity;
    int32_t hoverRow;
    int32_t changed;
    MessageBox confirmBox;
    const PrefRow* resetRows;
    int32_t resetCount;
    uint32_t enableIconOn, enableIconOff;
    const char* enableTooltip;
    int32_t hideDescription;
    int32_t flatHeadings;
    float headerHeight;
    float headerRect[4];
    int32_t (*keyFilter)(void* userData, const KeyLogEntry* entry, PreferencesPanel* panel);
    void (*keyName)(void* userData, int32_t binding, char* buffer, int32_t size);
    const char *pressKeyText, *noneText, *restoreLabel, *confirmTitle, *confirmText, *cancelLabel,
        *descriptionHeading;
};

// A row the panel can draw and restore: kind 0..10, a value and a label, and
// for a text row a buffer of at least one byte.
bool prefRowValid(const PrefRow* row);
// Logs the first invalid row of the process; later ones are skipped quietly.
void prefRowReportInvalid(int32_t index);

// Kinds 7 and 8: the identity curve, and the default text cut to the buffer.
int32_t prefCurveDefault(const PrefRow* row, int32_t restore);
int32_t prefTextDefault(const PrefRow* row, int32_t restore);
// The curve row's height: min(value width, curve_editor_size).
float prefCurveHeight(UiContext* ctx, const PrefColumns* columns);

// Grows the slot and page-name arrays to count entries (new slots zeroed);
// never shrinks them. 1 on success, 0 with an ERROR.
int32_t preferencesEnsure(PreferencesPanel* panel, int32_t count);

// Runs the confirmation box's frame; after OK restores every recorded row
// that is not at its default and calls onChange for it. 1 when a row changed.
int32_t preferencesResetConfirmed(PreferencesPanel* panel);

// Kind handlers (the draw field of the kind table): 1 when the user changed
// the value this frame.
int32_t prefKindToggle(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindChoice(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindSlider(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindNumber(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindColor(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindButton(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindCurve(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindText(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindKey(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns, float top);
int32_t prefKindToggleCount(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* columns,
                            float top);

// Draws the rows of one page (all rows when page is null) at the layout
// cursor; *changed is set when a value or an enable flag changed.
void preferencesDrawPage(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count,
                         const char* page, int32_t* changed);
// One frame of the preferences window: bit 0 a value changed (save), bit 1
// Escape asked to close (save and close).
int32_t preferencesView(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count);
// Every row into the current layout without the window furniture; 1 when a
// value changed this frame.
int32_t preferencesPanel(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count);

// Closes the confirmation box's window and frees the panel's arrays.
void preferencesWindowFree(PreferencesPanel* panel);
