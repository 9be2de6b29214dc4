// The process-wide registry of panel kinds, their visible flags and the
// effective behaviour flags after the global mask and per-name overrides.
#include <cstdio>
#include <cstring>

#include "extras/dock.h"
#include "ui/context.h"

namespace {

// The descriptor is kept as a pointer, not copied, so it must outlive the registry. visible is
// stored as the caller gave it, and panelShown treats a nonzero value as shown.
struct PanelSlot {
    const PanelDesc* descriptor;
    uint32_t visible;
};

// Slots 0 to count - 1 are filled in registration order, and no function here removes one, so an
// index stays valid once given. overrides is filled the same way up to overrideCount.
struct PanelRegistry {
    PanelSlot slots[PANEL_SLOTS];
    int count;
    PanelFlagsMaskState mask;
    PanelFlagOverride overrides[PANEL_OVERRIDES_MAX];
    int overrideCount;
};

PanelRegistry g_registry;

// Matches by address, not by name, so two descriptors with equal names are separate panels here.
// Gives -1 for null or an unregistered descriptor.
int slotOf(const PanelDesc* descriptor) {
    if (!descriptor) return -1;
    for (int i = 0; i < g_registry.count; i++)
        if (g_registry.slots[i].descriptor == descriptor) return i;
    return -1;
}

}  // namespace

// Nothing to do: g_registry has static storage, so it starts zeroed, which already means no
// panels, no overrides and no mask.
void panelsInit() {}

// Returns the count after adding, so the first panel yields 1 and sits in slot 0; null yields 0. A
// new panel starts visible. With the table full nothing is stored and PANEL_SLOTS comes back.
int panelRegister(const PanelDesc* descriptor) {
    if (!descriptor) return 0;
    if (g_registry.count >= PANEL_SLOTS) return PANEL_SLOTS;
    g_registry.slots[g_registry.count].descriptor = descriptor;
    g_registry.slots[g_registry.count].visible = 1;
    return ++g_registry.count;
}

// Unnamed panels are skipped, and of several with the same name the earliest registered wins.
const PanelDesc* panelFind(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < g_registry.count; i++) {
        const PanelDesc* d = g_registry.slots[i].descriptor;
        if (d->name && !strcmp(d->name, name)) return d;
    }
    return nullptr;
}

// The index passed on is the slot number. The count is read again on each pass, so a panel
// registered by the visitor is visited too.
void panelForEach(void (*visitor)(const PanelDesc*, int, uint32_t, void*), void* user) {
    if (!visitor) return;
    for (int i = 0; i < g_registry.count; i++)
        visitor(g_registry.slots[i].descriptor, i, g_registry.slots[i].visible, user);
}

uint32_t panelIsVisible(const PanelDesc* descriptor) {
    int slot = slotOf(descriptor);
    return slot < 0 ? 0 : g_registry.slots[slot].visible;
}

void panelSetVisible(const PanelDesc* descriptor, uint32_t visible) {
    int slot = slotOf(descriptor);
    if (slot >= 0) g_registry.slots[slot].visible = visible;
}

bool panelShown(const PanelDesc* descriptor) { return panelIsVisible(descriptor) != 0; }

// A mask of 0 means no restriction; otherwise bit n admits class n. With sizeClassMask 5, classes
// 0 and 2 pass and class 1 fails, as 5 & 2 is 0. The range check comes first and keeps the shifts
// small.
bool panelAvailableFor(const PanelDesc* descriptor, uint32_t sizeClass, uint32_t inputKind) {
    if (!descriptor || sizeClass > 2 || inputKind > 1) return false;
    bool size = descriptor->sizeClassMask == 0 || (descriptor->sizeClassMask & (1u << sizeClass));
    bool input = descriptor->inputMask == 0 || (descriptor->inputMask & (1u << inputKind));
    return size && input;
}

// Without a context, or when the measured class is negative, size class 2 is assumed. A measured
// class above 2 is passed on and makes panelAvailableFor answer false.
bool panelAvailable(UiContext* ctx, const PanelDesc* descriptor) {
    uint32_t sizeClass = 2;
    uint32_t input = 0;
    if (ctx) {
        int32_t measured = contextSizeClass(ctx);
        sizeClass = measured < 0 ? 2 : (uint32_t)measured;
        input = contextIsTouch(ctx) ? 1 : 0;
    }
    return panelAvailableFor(descriptor, sizeClass, input);
}

bool panelsAnyVisible(int32_t count, const PanelDesc* const* descriptors) {
    if (count <= 0 || !descriptors) return false;
    for (int32_t i = 0; i < count; i++)
        if (descriptors[i] && panelIsVisible(descriptors[i])) return true;
    return false;
}

// The descriptor's flags come first, then the override for its name, then the global mask. With
// flags 6, override mask 3 and value 1, the result is (1 & 3) | (6 & ~3) = 5; a global mask of 4
// then leaves 4. Coming last, the mask can take away bits that an override turned on.
uint32_t panelFlags(const PanelDesc* descriptor) {
    if (!descriptor) return 0;
    uint32_t flags = descriptor->flags;
    if (descriptor->name) {
        for (int i = 0; i < g_registry.overrideCount; i++) {
            const PanelFlagOverride& o = g_registry.overrides[i];
            if (strcmp(o.name, descriptor->name)) continue;
            uint32_t mask = (uint32_t)o.mask;
            flags = ((uint32_t)o.value & mask) | (flags & ~mask);
            break;
        }
    }
    if (g_registry.mask.set) flags &= g_registry.mask.mask;
    return flags;
}

// The separate set mark tells a mask of 0, which clears the flags of every panel, from no mask at
// all.
void panelFlagsMaskSet(uint32_t mask) {
    g_registry.mask.mask = mask;
    g_registry.mask.set = 1;
}

// The search runs before the capacity check, so a known name can still be changed when the table
// is full; a new name is then dropped. The name is copied, so the caller's string may go away.
void panelFlagsOverride(const char* name, int32_t mask, int32_t value) {
    if (!name) return;
    char key[DOCK_TITLE_SIZE];
    snprintf(key, sizeof key, "%s", name);
    for (int i = 0; i < g_registry.overrideCount; i++) {
        PanelFlagOverride& o = g_registry.overrides[i];
        if (strcmp(o.name, key)) continue;
        o.mask = mask;
        o.value = value;
        return;
    }
    if (g_registry.overrideCount >= PANEL_OVERRIDES_MAX) return;
    PanelFlagOverride& o = g_registry.overrides[g_registry.overrideCount++];
    memcpy(o.name, key, sizeof key);
    o.mask = mask;
    o.value = value;
}

// Registered panels and their visible state are untouched; only the mask and the overrides go.
void panelFlagsReset() {
    g_registry.mask = {};
    memset(g_registry.overrides, 0, sizeof g_registry.overrides);
    g_registry.overrideCount = 0;
}

// Gives out the live state, so a write through the pointer counts from the next panelFlags call,
// provided set is nonzero.
PanelFlagsMaskState* panelFlagsMask() { return &g_registry.mask; }

// Names are case-sensitive and unknown ones add nothing: "SCROLL|foo, DRAGGABLE" yields the scroll
// and drag bits.
uint32_t panelFlagsParse(const char* text) {
    if (!text || !text[0]) return 0;
    char buffer[PANEL_FLAG_TEXT_MAX];
    // Works on a copy because the loop writes terminators into the text. Input beyond the buffer
    // is cut off.
    snprintf(buffer, sizeof buffer, "%s", text);
    static const struct {
        const char* name;
        uint32_t bits;
    } NAMES[] = {{"CLOSEABLE", PANEL_CLOSEABLE}, {"DRAGGABLE", PANEL_DRAGGABLE}, {"RESIZABLE", PANEL_RESIZABLE},
                 {"SCROLL", PANEL_SCROLL},       {"ALL", PANEL_ALL}};
    uint32_t flags = 0;
    char* p = buffer;
    while (*p) {
        while (*p == '|' || *p == ',' || *p == ' ') p++;
        if (!*p) break;
        char* token = p;
        while (*p && *p != '|' && *p != ',' && *p != ' ') p++;
        // Ends the token and steps past its separator. At the end of the text p stays on the
        // terminator, which stops the outer loop.
        if (*p) *p++ = 0;
        while (*token == '\t') token++;
        for (const auto& n : NAMES)
            if (!strcmp(token, n.name)) flags |= n.bits;
    }
    return flags;
}
