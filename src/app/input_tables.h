#pragma once
// Input tables: a window's keyboard shortcut bindings (their dispatch on a
// UI context is in ui/context_shortcuts.h), and the id selections of
// multi-select lists (sorted ids with an anchor and a lead, driven by clicks
// and keys over the visible rows).
#include <cstdint>

#include "core/platform.h"

// 16 bytes, in this order.
struct ShortcutBinding {
    uint32_t key;        // framework key code
    uint32_t modifiers;  // exactly these PLATFORM_MOD_* bits
    uint32_t command;
    uint32_t flags;      // bit 0: also fires on auto-repeated presses
};
static_assert(sizeof(ShortcutBinding) == 16, "binding layout");

constexpr uint32_t SHORTCUT_REPEATS = 1;

int32_t shortcutTableReplace(ShortcutBinding** table, int32_t* count, const ShortcutBinding* source, int32_t n);
const ShortcutBinding* shortcutFind(const ShortcutBinding* table, int32_t count, uint32_t key, uint32_t modifiers);
// Test seam: the Nth allocation of this module from now fails; 0 turns it off.
void inputTablesSetAllocFailAt(int32_t n);

// ---- id selections ----
struct IdSelection {
    uint32_t* ids;  // ascending, unique; null when empty
    int32_t count;
    uint32_t anchor, lead;
    int32_t hasAnchor, hasLead;
};

// Click and key flags: the modifier bits that extend a selection.
constexpr uint32_t SELECT_SHIFT = PLATFORM_MOD_SHIFT;
constexpr uint32_t SELECT_CONTROL = PLATFORM_MOD_CONTROL;

int32_t idSelectionContains(const IdSelection* s, uint32_t id);
int32_t idSelectionCount(const IdSelection* s);
void idSelectionFree(IdSelection* s);
int32_t idSelectionClear(IdSelection* s);
int32_t idSelectionSet(IdSelection* s, uint32_t id);
int32_t idSelectionToggle(IdSelection* s, uint32_t id);
int32_t idSelectionClick(IdSelection* s, const uint32_t* visible, int32_t count, uint32_t id, uint32_t flags);
int32_t idSelectionKey(IdSelection* s, const uint32_t* visible, int32_t count, uint32_t key, uint32_t flags,
                       int32_t page);
int32_t idSelectionPrune(IdSelection* s, const uint32_t* existing, int32_t count);
int32_t idSelectionCommit(IdSelection* s, uint32_t* newIds, int32_t n, uint32_t anchor, int32_t hasAnchor,
                          uint32_t lead, int32_t hasLead);
int32_t idIndexOf(const uint32_t* ids, int32_t count, uint32_t id);
int idCompare(const void* a, const void* b);
