// Per-context records of the controls and the hooks that end and free them.
#include "ui/context_controls.h"

#include <cstdlib>
#include <cstring>

namespace {

ContextControlHooks g_parts = {};
// The colour popup rides on the menu's frame-end slot: the core has one
// slot per record it knows, and the popup closes right after the menu.
void (*g_colorEndFrame)(UiContext* ctx) = nullptr;
void (*g_colorFree)(void* record) = nullptr;

void menuThenColorEndFrame(UiContext* ctx) {
    if (g_parts.contextMenuEndFrame) g_parts.contextMenuEndFrame(ctx);
    if (g_colorEndFrame) g_colorEndFrame(ctx);
}

void install() {
    ContextControlHooks hooks = g_parts;
    if (g_colorEndFrame) hooks.contextMenuEndFrame = menuThenColorEndFrame;
    contextSetControlHooks(&hooks);
}

}  // namespace

UndoSnapshot* contextUndoSnapshot(UiContext* ctx) {
    if (!ctx) return nullptr;
    if (!ctx->undoSnapshot) ctx->undoSnapshot = calloc(1, sizeof(UndoSnapshot));
    return (UndoSnapshot*)ctx->undoSnapshot;
}

void contextControlsFree(UiContext* ctx) {
    if (!ctx) return;
    if (ctx->undoSnapshot) explicit_bzero(ctx->undoSnapshot, sizeof(UndoSnapshot));
    free(ctx->undoSnapshot);
    ctx->undoSnapshot = nullptr;
    if (ctx->colorPopup) {
        if (g_colorFree) g_colorFree(ctx->colorPopup);
        else free(ctx->colorPopup);
        ctx->colorPopup = nullptr;
    }
}

void contextControlsSetColorHooks(void (*endFrame)(UiContext*), void (*freeRecord)(void*)) {
    if (g_colorEndFrame == endFrame && g_colorFree == freeRecord && endFrame) return;
    g_colorEndFrame = endFrame;
    g_colorFree = freeRecord;
    install();
}

void contextControlsSetMenuHooks(void (*endFrame)(UiContext*), void (*freeRecord)(void*)) {
    if (g_parts.contextMenuEndFrame == endFrame && g_parts.contextMenuFree == freeRecord && endFrame) return;
    g_parts.contextMenuEndFrame = endFrame;
    g_parts.contextMenuFree = freeRecord;
    install();
}

void contextControlsSetDropdownHooks(void (*endFrame)(UiContext*), void (*freeRecord)(void*)) {
    g_parts.dropdownEndFrame = endFrame;
    g_parts.dropdownFree = freeRecord;
    install();
}
