#pragma once
// Titled panels, the tab bar, selectable list rows with indent and right
// text, clipped regions, the in-window modal dialog (a sliding sheet on
// compact windows), the history list and the inspector's header rows.
// Main thread, inside a frame.
#include <cstdint>

#include "controls/behavior.h"
#include "controls/scrollbar.h"

constexpr int PANEL_STACK_MAX = 16;
constexpr float HISTORY_ROW_HEIGHT = 24.0f;
constexpr int64_t MODAL_SHEET_SLIDE_NS = 220000000;
constexpr int32_t INSPECTOR_ICON_COLLAPSED = 57658;
constexpr int32_t INSPECTOR_ICON_EXPANDED = 57654;

// Caller-filled, in this order.
struct ListRowDesc {
    const char* label;
    const char* rightText;  // null or "" for none (a shortcut, say)
    float width;            // the container's width when not positive
    float rightWidth;       // measured when not positive
    int32_t indent;         // levels
    int32_t selected;
    int32_t disabled;
    int32_t dim;
};

enum ModalDialogFlags : int32_t {
    MODAL_WANTED_SIZE = 1,  // take the wanted size instead of measuring the body
    MODAL_NO_DIM = 2,
    MODAL_NO_SHEET = 4,
};

typedef void (*ModalBodyFn)(UiContext* ctx, void* user);
typedef const char* (*HistoryTextFn)(int32_t index, void* user);

int32_t listRow(UiContext* ctx, const ListRowDesc* desc);
void panelBegin(UiContext* ctx, const char* title, float width, float height);
void panelEnd(UiContext* ctx);
// 1 when a click stored another index in selected.
int32_t tabBar(UiContext* ctx, int32_t* selected, const char* const* labels, int32_t count);
void regionBegin(UiContext* ctx, float x, float y, float w, float h);
void regionEnd(UiContext* ctx);
// The dialog's rectangle; the body runs once per call (and once more in a
// measure pass unless MODAL_WANTED_SIZE).
ControlRect modalDialog(UiContext* ctx, const char* title, ModalBodyFn body, void* user, int32_t flags, float x,
                        float y, float w, float h, float wantedW, float wantedH);
// Index of the clicked row, or -1.
int32_t historyList(UiContext* ctx, ScrollBarState* bar, int32_t count, int32_t current, HistoryTextFn text,
                    void* user, float x, float y, float w, float h);
// 1 while expanded.
int32_t collapsingHeader(UiContext* ctx, const char* label, int32_t* collapsed, float panelX, float panelY,
                         float panelWidth);
void inspectorSection(UiContext* ctx, const char* label, float panelX, float panelY, float panelWidth);

int32_t panelDepth();
