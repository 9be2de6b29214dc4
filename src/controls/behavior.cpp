// Control behaviour core. The press lives in the context's active id; the
// touch feedback memory in its touch highlight fields.
#include "controls/behavior.h"

#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Works out hover, press and click for one control per call, from an id and a rectangle, and keeps
// nothing of its own between frames. controlBehavior first deals with the measure pass and
// disabled controls, then the keyboard, then the pointer, and last builds the state bits a skin
// draws from. The press is carried from frame to frame in ctx->activeId, so a control must be
// called with the same id each frame. The two interact wrappers just fix the press mode.
constexpr uint32_t KEY_SPACE = 32;

}  // namespace

int32_t controlBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                        int32_t pressMode, ControlInteraction* out) {
    ControlInteraction local;
    ControlInteraction* o = out ? out : &local;
    o->hit = o->hot = o->pressed = 0;
    o->onAmount = on ? 1.0f : 0.0f;
    uint8_t onBits = on ? (uint8_t)(SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED) : 0;
    // The measure pass must leave before focus registration, key handling and the hit test, or one
    // input could be handled twice. The flags stay 0; state and onAmount are still filled.
    if (!ctx || ctx->measuring) {
        o->state = (uint8_t)(onBits | (enabled ? 0 : SKIN_STATE_DISABLED));
        return 0;
    }
    if (!enabled) {
        controlHover(ctx, id, rect.x, rect.y, rect.w, rect.h);
        o->state = (uint8_t)(SKIN_STATE_DISABLED | onBits);
        return 0;
    }
    contextFocusRegister(ctx, id);

    int32_t click = 0;
    // Keyboard activation needs no pointer press. Both keys are consumed whichever one was down,
    // so the same keystroke does not go on to another control.
    if (focusIs(ctx, id) && (contextKeyPressed(ctx, KEY_SPACE) || contextKeyPressed(ctx, KEY_RETURN))) {
        contextKeyConsume(ctx, KEY_SPACE);
        contextKeyConsume(ctx, KEY_RETURN);
        click = 1;
    }

    int32_t hit = controlHit(ctx, id, rect.x, rect.y, rect.w, rect.h);
    o->hit = (uint8_t)(hit ? 1 : 0);
    // Read before the release below clears activeId, so the frame of the release still reports
    // pressed.
    o->pressed = (uint8_t)(ctx->activeId == id ? 1 : 0);

    bool touch = ctx->pointerKind == 3;
    if (ctx->activeId == id) {
        bool leftPressed = (ctx->pressed & 1u) != 0;
        bool leftReleased = (ctx->released & 1u) != 0;
        // Touch follows the release path even for controls that click on press, so a finger that
        // moves past the slop ends without a click.
        if (pressMode == CONTROL_CLICK_ON_RELEASE || touch) {
            if (leftReleased) {
                ctx->activeId = 0;
                if (hit && !(touch && ctx->movedPastSlop)) click = 1;
            }
        } else {
            if (leftPressed && hit) click = 1;
            if (leftReleased) ctx->activeId = 0;
        }
    }

    // A tapped control keeps its pressed look for a moment after the finger
    // lifts; the core's highlight asks for the frames until then.
    if (touch) {
        // Passing 1 starts the highlight on a click; passing 0 asks whether an earlier one still
        // lasts.
        if (click) contextTouchHighlight(ctx, id, 1);
        else if (contextTouchHighlight(ctx, id, 0)) o->pressed = 1;
        if (click) o->pressed = 1;
    }

    o->hot = (uint8_t)(ctx->hoveredId == id ? 1 : 0);
    uint8_t s = 0;
    if (o->hot) s |= SKIN_STATE_HOVER;
    // ACTIVE means on or pressed, and SELECTED tells the two apart: pressed and hovered while off
    // gives 2 | 4 = 6, on without hover gives 4 | 32 = 36.
    if (on || o->pressed) s |= SKIN_STATE_ACTIVE;
    if (on) s |= SKIN_STATE_SELECTED;
    o->state = s;
    return click;
}

int32_t controlInteract(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                        ControlInteraction* out) {
    return controlBehavior(ctx, id, rect, enabled, on, CONTROL_CLICK_ON_RELEASE, out);
}

int32_t controlInteractPress(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                             ControlInteraction* out) {
    return controlBehavior(ctx, id, rect, enabled, on, CONTROL_CLICK_ON_PRESS, out);
}

float contextRowHeight(UiContext* ctx) {
    if (!ctx) return 0;
    float line = ctx->font ? fontLineHeight(ctx->font) : 0;
    float pad = ctx->globals ? ctx->globals->textbox_pad_y : 4.0f;
    return line + 2 * pad;
}

// The id comes from the record's address, so a record that moves loses its focus.
int32_t focusHasState(UiContext* ctx, const void* state) {
    if (!ctx || !state) return 0;
    return ctx->focusId == idFromPointer(state) ? 1 : 0;
}

// Matches when the label hashes to the same id as the control did, so call it under the same
// pushed ids.
int32_t controlHotByLabel(UiContext* ctx, const char* label) {
    if (!ctx || ctx->measuring || !label || !label[0]) return 0;
    ControlId id = contextHashId(ctx, label);
    return id != 0 && ctx->hoveredId == id ? 1 : 0;
}

void controlAdvance(UiContext* ctx, float w, float h) {
    if (!ctx) return;
    float gap = ctx->globals ? ctx->globals->spacing[1] : 4.0f;
    layoutAdvance(ctx, w, h, gap);
}

void controlColor(UiContext* ctx, const char* name, float out[4]) { contextPaletteColor(ctx, name, out); }
