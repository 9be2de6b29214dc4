#pragma once
// A UI context's keyboard shortcuts: its copy of a binding table
// (app/input_tables.h), the callback that receives the bound commands, and
// the dispatch of a key press. Main thread only.
#include <cstdint>

#include "app/input_tables.h"
#include "ui/context.h"

// Replaces the context's bindings with a copy of table; 0 when the copy
// cannot be made (the previous bindings stay) or ctx is null.
int32_t contextShortcutsReplace(UiContext* ctx, const ShortcutBinding* table, int32_t count);
void contextShortcutsCallback(UiContext* ctx, ShortcutCallback callback, void* userData);
// Called for a key press: 1 when a binding matched (dispatched, refused as a
// repeat or dropped past the frame's limit), 0 when none did.
int32_t shortcutDispatch(UiContext* ctx, const KeyLogEntry* entry);
