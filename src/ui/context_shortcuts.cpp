// Shortcut dispatch of a UI context: the bound command of a key press goes
// to the application's callback unless a focused text field keeps the key.
#include "ui/context_shortcuts.h"

namespace {

// Keys a focused text field keeps for itself.
bool textFieldKeeps(uint32_t key, uint32_t modifiers) {
    bool control = modifiers & PLATFORM_MOD_CONTROL;
    bool altSuper = modifiers & (PLATFORM_MOD_ALT | PLATFORM_MOD_SUPER);
    // Without Ctrl, Alt or Super a key may be typing or editing, so the field keeps all of them
    // except F1 to F12.
    if (!control && !altSuper) return !(key >= KEY_F1 && key <= KEY_F12);
    // Tested before the final return, so Ctrl decides even when Alt is held too: Ctrl+Alt+A stays
    // with the field, while Alt+Left and Ctrl+S go on to the bindings.
    if (control) {
        switch (key) {
            case KEY_BACKSPACE:
            case KEY_LEFT:
            case KEY_RIGHT:
            case KEY_UP:
            case KEY_DOWN:
            case KEY_HOME:
            case KEY_END:
            case KEY_DELETE:
            case 'a':
            case 'c':
            case 'v':
            case 'x':
            case 'y':
            case 'z': return true;
            default: return false;
        }
    }
    return false;
}

}  // namespace

int32_t contextShortcutsReplace(UiContext* ctx, const ShortcutBinding* table, int32_t count) {
    if (!ctx) return 0;
    return shortcutTableReplace(&ctx->shortcuts, &ctx->shortcutCount, table, count);
}

// A null callback switches dispatch off; shortcutDispatch then reports no match.
void contextShortcutsCallback(UiContext* ctx, ShortcutCallback callback, void* userData) {
    if (!ctx) return;
    ctx->shortcutCallback = callback;
    ctx->shortcutUser = userData;
}

int32_t shortcutDispatch(UiContext* ctx, const KeyLogEntry* entry) {
    if (!ctx || !entry || !ctx->shortcutCallback || ctx->captureId) return 0;
    // Bits outside the mask are dropped so that they cannot spoil the comparison with a binding's
    // modifiers.
    uint32_t key = entry->keyCode, mods = entry->modifiers & PLATFORM_MOD_MASK;
    if (ctx->focusId && textFieldKeeps(key, mods)) return 0;
    const ShortcutBinding* b = shortcutFind(ctx->shortcuts, ctx->shortcutCount, key, mods);
    if (!b) return 0;
    // Returns 1 although nothing runs: the key belongs to a binding and should not be handled as
    // an unbound one.
    if (entry->repeat && !(b->flags & SHORTCUT_REPEATS)) return 1;
    if (ctx->dispatches >= CONTEXT_DISPATCH_MAX) {
        ctx->keyLogDropped++;
        return 1;
    }
    // Counted before the call, so a dispatch made from inside the callback is already held to the
    // same limit.
    ctx->dispatches++;
    ctx->shortcutCallback(ctx, b->command, entry, ctx->shortcutUser);
    return 1;
}
