/*
 * Ties each preference kind to its handlers, grows the panel's per-row storage and puts rows back
 * to their defaults. The restore pass takes a row's kind from the table and uses its atDefault
 * function if it has one; otherwise it compares and writes the value word by word. A row must pass
 * prefRowValid before its kind may index the table. The arrays belong to the panel:
 * preferencesEnsure grows them and preferencesWindowFree releases them.
 */
#include "controls/preferences.h"

#include <cstdlib>
#include <cstring>

#include "controls/curve.h"
#include "core/log.h"
#include "ui/context.h"
#include "ui/theme.h"

// The kind is the index, so entries must stay in the order of PrefKind. A null rowHeight means the
// common row height, and a null atDefault means the word comparison.
const PrefKindOps PREF_KIND_OPS[PREF_KIND_COUNT] = {
    {prefKindToggle, 1, 0, 1, nullptr, nullptr},                    // toggle
    {prefKindChoice, 1, 0, 1, nullptr, nullptr},                    // choice
    {prefKindSlider, 1, 0, 1, nullptr, nullptr},                    // int slider
    {prefKindSlider, 1, 1, 1, nullptr, nullptr},                    // float slider
    {prefKindNumber, 1, 0, 1, nullptr, nullptr},                    // number
    {prefKindColor, 1, 1, 4, nullptr, nullptr},                     // colour
    {prefKindButton, 0, 0, 0, nullptr, nullptr},                    // action button
    {prefKindCurve, 1, 0, 0, prefCurveHeight, prefCurveDefault},    // curve
    {prefKindText, 1, 0, 0, nullptr, prefTextDefault},              // text
    {prefKindKey, 1, 0, 1, nullptr, nullptr},                       // key binding
    {prefKindToggleCount, 1, 0, 2, nullptr, nullptr},               // toggle with count
};

// An action row needs a value too, because its handler writes 1 through it on a click.
bool prefRowValid(const PrefRow* row) {
    if (!row || row->kind < 0 || row->kind >= PREF_KIND_COUNT || !row->value || !row->label) return false;
    return row->kind != PREF_TEXT || row->capacity >= 1;
}

void prefRowReportInvalid(int32_t index) {
    static int32_t reported = 0;
    if (reported) return;
    reported = 1;
    LOGF(LOG_ERROR, "preferencesPanel: item %d has no label, value or valid kind", index);
}

int32_t prefCurveDefault(const PrefRow* row, int32_t restore) {
    auto* curve = (CurveTable*)row->value;
    if (!restore) return curveIsIdentity(curve) ? 1 : 0;
    curveReset(curve);
    return 0;
}

int32_t prefTextDefault(const PrefRow* row, int32_t restore) {
    // Without a default text the row counts as being at its default, so the restore pass leaves
    // its text alone.
    if (!row->defaultText || row->capacity < 1) return 1;
    auto* buffer = (char*)row->value;
    size_t keep = strlen(row->defaultText);
    // One byte is kept for the terminator: a capacity of 8 holds the first 7 bytes of a longer
    // default.
    if (keep > (size_t)row->capacity - 1) keep = (size_t)row->capacity - 1;
    if (!restore) {
        // Byte-equal to the default as the buffer can hold it.
        return memcmp(buffer, row->defaultText, keep) == 0 && buffer[keep] == 0 ? 1 : 0;
    }
    memcpy(buffer, row->defaultText, keep);
    buffer[keep] = 0;
    return 0;
}

float prefCurveHeight(UiContext* ctx, const PrefColumns* columns) {
    ThemeGlobals* g = contextGlobals(ctx);
    float side = g ? g->curve_editor_size : 0;
    return columns->valueWidth < side ? columns->valueWidth : side;
}

int32_t preferencesEnsure(PreferencesPanel* panel, int32_t count) {
    if (!panel || count < 0) return 0;
    if (count <= panel->capacity) return 1;
    auto* slots = (PrefSlot*)realloc(panel->slots, (size_t)count * sizeof(PrefSlot));
    if (!slots) {
        LOGF(LOG_ERROR, "preferencesPanel: %d slots refused", count);
        return 0;
    }
    // Only the new tail is cleared; existing slots keep their state.
    memset(slots + panel->capacity, 0, (size_t)(count - panel->capacity) * sizeof(PrefSlot));
    // Stored before the second allocation, since realloc may have released the old block and a
    // failure below must not leave the panel pointing at it.
    panel->slots = slots;
    auto* names = (const char**)realloc(panel->pageNames, (size_t)count * sizeof(const char*));
    if (!names) {
        // The slots stay grown; the capacity counts only what both arrays hold.
        LOGF(LOG_ERROR, "preferencesPanel: %d page names refused", count);
        return 0;
    }
    memset(names + panel->capacity, 0, (size_t)(count - panel->capacity) * sizeof(const char*));
    panel->pageNames = names;
    panel->capacity = count;
    return 1;
}

namespace {

// Compares the first words of the value with the defaults: floats as they
// are, int32 against the default truncated toward zero.
bool wordsAtDefault(const PrefRow* row, const PrefKindOps& ops, uint64_t words) {
    for (uint64_t i = 0; i < words; i++) {
        if (ops.isFloat) {
            if (((const float*)row->value)[i] != row->defaults[i]) return false;
        } else if (((const int32_t*)row->value)[i] != (int32_t)row->defaults[i]) {
            return false;
        }
    }
    return true;
}

void wordsRestore(const PrefRow* row, const PrefKindOps& ops, uint64_t words) {
    for (uint64_t i = 0; i < words; i++) {
        if (ops.isFloat) ((float*)row->value)[i] = row->defaults[i];
        else ((int32_t*)row->value)[i] = (int32_t)row->defaults[i];
    }
}

}  // namespace

// Call once per frame while the box may be open. resetRows is the caller's table as recorded when
// the box opened, so it must still exist when OK arrives.
int32_t preferencesResetConfirmed(PreferencesPanel* panel) {
    if (!panel) return 0;
    // Read before the box's frame runs, so the redraw request does not depend on what that call
    // leaves in the box.
    UiContext* parent = panel->confirmBox.parent;
    if (messageBoxFrame(&panel->confirmBox) != MESSAGE_OK) return 0;
    if (parent) contextRequestRedraw(parent);
    int32_t any = 0;
    for (int32_t i = 0; i < panel->resetCount && panel->resetRows; i++) {
        const PrefRow* row = &panel->resetRows[i];
        if (!prefRowValid(row) || row->kind == PREF_ACTION) continue;
        const PrefKindOps& ops = PREF_KIND_OPS[row->kind];
        if (ops.atDefault) {
            // Rows already at their default are skipped, so onChange is called only for rows that
            // are written.
            if (ops.atDefault(row, 0)) continue;
            ops.atDefault(row, 1);
        } else {
            uint64_t words = ops.valueWords > 1 ? ops.valueWords : 1;
            if (wordsAtDefault(row, ops, words)) continue;
            wordsRestore(row, ops, words);
        }
        any = 1;
        if (panel->onChange) panel->onChange(panel->userData, i);
    }
    return any;
}

// Clearing the pointers and the capacity lets preferencesEnsure allocate afresh afterwards.
void preferencesWindowFree(PreferencesPanel* panel) {
    if (!panel) return;
    messageBoxClose(&panel->confirmBox);
    free(panel->slots);
    free(panel->pageNames);
    panel->slots = nullptr;
    panel->pageNames = nullptr;
    panel->capacity = 0;
}
