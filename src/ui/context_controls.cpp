// Per-context records of the controls and the hooks that end and free them.
#include "ui/context_controls.h"

#include <cstdlib>

namespace {

ContextControlHooks g_parts = {};

void install() { contextSetControlHooks(&g_parts); }

}  // namespace

UndoSnapshot* contextUndoSnapshot(UiContext* ctx) {
    if (!ctx) return nullptr;
    if (!ctx->undoSnapshot) ctx->undoSnapshot = calloc(1, sizeof(UndoSnapshot));
    return (UndoSnapshot*)ctx->undoSnapshot;
}

void contextControlsFree(UiContext* ctx) {
    if (!ctx) return;
    free(ctx->undoSnapshot);
    ctx->undoSnapshot = nullptr;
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
