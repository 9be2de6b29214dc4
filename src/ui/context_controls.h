#pragma once
// What the controls keep per UI context beside the core's own records: the
// frame-end and free hooks of the records they hang on the context, and the
// text box's one undo snapshot. Main thread only.
#include <cstdint>

#include "ui/context.h"

constexpr int UNDO_SNAPSHOT_MAX = 255;

// The text of the focused text box as it took the focus.
struct UndoSnapshot {
    ControlId owner;
    int32_t length;
    char text[UNDO_SNAPSHOT_MAX + 1];
};

// The context's snapshot, made zeroed on first use; null when that fails.
UndoSnapshot* contextUndoSnapshot(UiContext* ctx);
// Frees the undo snapshot and the colour popup record now (contextFree
// also does).
void contextControlsFree(UiContext* ctx);

// The context menu's and the drop-down's frame-end checks and free steps;
// each installs its pair and keeps what the other registered.
void contextControlsSetMenuHooks(void (*endFrame)(UiContext* ctx), void (*freeRecord)(void* record));
void contextControlsSetDropdownHooks(void (*endFrame)(UiContext* ctx), void (*freeRecord)(void* record));
// The colour popup's frame-end check (run right after the menu's) and the
// free step of its record.
void contextControlsSetColorHooks(void (*endFrame)(UiContext* ctx), void (*freeRecord)(void* record));
