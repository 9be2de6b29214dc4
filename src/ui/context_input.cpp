// Event intake and the per-frame input state of a UI context.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/context_shortcuts.h"
#include "ui/theme.h"

namespace {

// Set and cleared by the contextSyntheticPointer calls and shared by every context. While it is 1,
// contextResetFrameInput and contextFlushInput start inputSeen at 1, so a frame counts as having
// input even with no event.
int32_t g_synthActive = 0;
// A copy of the caller's record. contextApplySyntheticPointer reads it without looking at
// g_synthActive, so callers have to ask contextSyntheticActive first.
SyntheticPointer g_synth = {};

// Guards each index into keyHeld, keyPressed and keyReleased. Key 0 is refused too, as the key log
// uses 0 for a key without a code.
bool keyInRange(uint32_t key) { return key >= 1 && key < (uint32_t)CONTEXT_KEYS; }

// Reads one theme value through a member pointer, so the touch slop (8) and the drag threshold (3)
// still have a value in a context without theme globals.
float themeMetric(UiContext* ctx, float ThemeGlobals::* field, float fallback) {
    return ctx->globals ? ctx->globals->*field : fallback;
}

// Appends one event to the held list, doubling from 16.
void holdAppend(UiContext* ctx, const PlatformEvent* e) {
    if (ctx->heldCount >= ctx->heldCapacity) {
        int32_t cap = ctx->heldCapacity ? ctx->heldCapacity * 2 : HELD_EVENTS_FIRST;
        // The result goes into its own pointer, and ctx->held changes once the call has succeeded.
        // Failure aborts, so callers need no check.
        void* grown = realloc(ctx->held, (size_t)cap * sizeof(PlatformEvent));
        if (!grown) {
            LOGF(LOG_FATAL, "held input buffer growth to %d failed", cap);
            abort();
        }
        ctx->held = (PlatformEvent*)grown;
        ctx->heldCapacity = cap;
    }
    ctx->held[ctx->heldCount++] = *e;
}

// In the preview a mouse plays a finger: only the left button touches.
// Answers false when the event is swallowed.
bool touchEmulate(UiContext* ctx, PlatformEvent* e) {
    if (!ctx->formFactorPreview) return true;
    if (e->type == PLATFORM_EVENT_SCROLL) return true;
    if (e->type == PLATFORM_EVENT_MOTION) {
        // A finger has no hover, so motion without the left button is dropped. The position then
        // stays where the last touch or reset left it.
        if (!(ctx->buttons & 1u)) return false;
        // Kind 3 is what contextIsTouch, contextLongPress and the other touch helpers test for.
        e->deviceKind = 3;
        return true;
    }
    if (e->type == PLATFORM_EVENT_BUTTON_DOWN || e->type == PLATFORM_EVENT_BUTTON_UP) {
        if (e->button != 1) return false;
        e->deviceKind = 3;
        // A button event does not move the pointer in contextPointerEvent, and hover motion was
        // swallowed above. Without this extra motion a tap would land on the old position, for
        // example -10000 after a reset.
        PlatformEvent move = *e;
        move.type = PLATFORM_EVENT_MOTION;
        contextPointerEvent(ctx, &move);
        // Lets contextReconcileButtons keep the position through the release frame, so the control
        // under the finger can still see the release.
        if (e->type == PLATFORM_EVENT_BUTTON_UP) ctx->touchReleased = 1;
        return true;
    }
    return true;
}

bool isPointerType(uint32_t t) { return (t >= 4 && t <= 7) || t == PLATFORM_EVENT_POINTER_LEFT; }

// These are the types handleEvent turns into text ops, 18 to 20 under their own number.
bool isTextType(uint32_t t) { return t == PLATFORM_EVENT_TEXT || (t >= 18 && t <= 20); }

// A key that edits or moves rather than types: the named keys, and any key
// with Control, Alt or Super.
bool isEditKey(const PlatformEvent* e) {
    // Shift is not in the mask, so Shift with a letter still counts as typing, while Control with
    // the same letter counts as editing.
    if (e->type != PLATFORM_EVENT_KEY_DOWN || !keyInRange(e->key)) return false;
    return e->key >= KEY_RETURN || (e->modifiers & (PLATFORM_MOD_CONTROL | PLATFORM_MOD_ALT | PLATFORM_MOD_SUPER));
}

// Whether an event must wait for the next frame so that what a frame's
// controls read keeps the order it came in: pointer events after a button
// change, an editing key after typed text, typed text after an editing key
// (a text box applies a frame's keys before its text).
bool waitsForNextFrame(const UiContext* ctx, const PlatformEvent* e) {
    // contextPointerBookkeeping sees only the difference between the buttons at frame start and
    // now. A press and release drained together would go 0, 1, 0 and vanish; held back, the
    // release shows up one frame later.
    if (isPointerType(e->type)) return ctx->buttonEventHandled != 0;
    if (isEditKey(e)) return ctx->textSeen != 0;
    if (isTextType(e->type)) return ctx->editKeySeen != 0;
    return false;
}

// One drained event. Answers 1 when a close ended the frame.
int32_t handleEvent(UiContext* ctx, PlatformEvent* e) {
    ctx->inputSeen = 1;
    // These three flags decide whether the following events wait, so waitsForNextFrame must be
    // asked before this runs, never after. contextResetFrameInput clears them.
    if (e->type == PLATFORM_EVENT_BUTTON_DOWN || e->type == PLATFORM_EVENT_BUTTON_UP) ctx->buttonEventHandled = 1;
    if (isEditKey(e)) ctx->editKeySeen = 1;
    if (isTextType(e->type)) ctx->textSeen = 1;
    switch (e->type) {
        case PLATFORM_EVENT_CLOSE:
            // With an intercept the application decides what a close means, and the drain goes on.
            // Without one the context quits and the 1 stops the drain at once.
            if (ctx->closeIntercept) {
                ctx->closeRequested = 1;
            } else {
                ctx->quit = 1;
                return 1;
            }
            break;
        case PLATFORM_EVENT_KEY_DOWN:
            // The preview's rotate chord is used up here: it reaches neither keyHeld nor
            // keyPressed, the key log or the shortcuts.
            if (ctx->formFactorPreview && e->key == 114 && (e->modifiers & PLATFORM_MOD_CONTROL) &&
                (e->modifiers & PLATFORM_MOD_ALT)) {
                contextPreviewRotate(ctx);
                break;
            }
            if (keyInRange(e->key)) {
                // keyHeld lasts until the key-up or a flush, keyPressed for this frame. Both are
                // set before keyLogPush because that call may dispatch a shortcut at once, and its
                // handler then finds the key already down.
                ctx->keyHeld[e->key] = 1;
                ctx->keyPressed[e->key] = 1;
                ctx->modifiers = e->modifiers;
                keyLogPush(ctx, e->key, (int32_t)e->hidUsage, e->modifiers, 1, e->repeat ? 1 : 0, (int32_t)e->time);
            }
            break;
        case PLATFORM_EVENT_KEY_UP:
            if (keyInRange(e->key)) {
                ctx->keyHeld[e->key] = 0;
                ctx->keyReleased[e->key] = 1;
            }
            ctx->modifiers = e->modifiers;
            if (keyInRange(e->key) || e->hidUsage >= 1) {
                // Releases never dispatch shortcuts: append directly.
                if (ctx->keyLogCount >= CONTEXT_KEY_LOG) {
                    memmove(ctx->keyLog, ctx->keyLog + 1, sizeof(KeyLogEntry) * (CONTEXT_KEY_LOG - 1));
                    ctx->keyLogCount--;
                    ctx->keyLogDropped++;
                }
                KeyLogEntry* k = &ctx->keyLog[ctx->keyLogCount++];
                // A release with no usable key code is still logged, with code 0, and is told
                // apart by its hidUsage.
                k->keyCode = keyInRange(e->key) ? e->key : 0;
                k->hidUsage = (int32_t)e->hidUsage;
                k->modifiers = e->modifiers & PLATFORM_MOD_MASK;
                k->pressed = 0;
                k->repeat = 0;
                k->time = (int64_t)clockNowNs();
                k->eventTime = (int32_t)e->time;
            }
            break;
        case PLATFORM_EVENT_MOTION:
        case PLATFORM_EVENT_BUTTON_DOWN:
        case PLATFORM_EVENT_BUTTON_UP:
        case PLATFORM_EVENT_SCROLL:
            if (touchEmulate(ctx, e)) contextPointerEvent(ctx, e);
            break;
        case PLATFORM_EVENT_RESIZE:
            if (ctx->renderer) ctx->renderer->hashValid = 0;
            // Keeps the size from before the first resize of the frame. With 800 to 900 to 1000 in
            // one drain, oldWidth stays 800 and pixelWidth ends at 1000.
            if (ctx->resizeEvents == 0) {
                ctx->oldWidth = ctx->pixelWidth;
                ctx->oldHeight = ctx->pixelHeight;
            }
            ctx->resizeEvents++;
            ctx->pixelWidth = e->width;
            ctx->pixelHeight = e->height;
            ctx->redraw = 1;
            break;
        case PLATFORM_EVENT_REDRAW:
            if (ctx->renderer) ctx->renderer->hashValid = 0;
            ctx->redraw = 1;
            break;
        case PLATFORM_EVENT_PEN_ENTER:
            ctx->pointerKind = (int32_t)e->deviceKind;
            ctx->pressure = (e->deviceKind == 0 || e->deviceKind == 3) ? 1.0f : e->pressure;
            ctx->tiltX = e->tiltX;
            ctx->tiltY = e->tiltY;
            break;
        case PLATFORM_EVENT_PEN_LEAVE:
            // Leaves pointerKind as it is; the next pointer event brings its own kind and
            // pressure.
            ctx->pressure = ctx->tiltX = ctx->tiltY = 0;
            break;
        case PLATFORM_EVENT_TEXT: {
            // Forces a terminator so that the length scan in contextPushTextOp stops inside the
            // event's own buffer, however the text was filled.
            e->text[PLATFORM_EVENT_TEXT_SIZE - 1] = 0;
            contextPushTextOp(ctx, 12, e->text);
            break;
        }
        case 16:
            // Types 16 and 17 work as a pair: the first takes the renderer off its window, the
            // second attaches it to ctx->window again and asks for a redraw. A failed attach is
            // logged and the context carries on.
            if (ctx->renderer) {
                ctx->renderer->hashValid = 0;
                gpuDetachWindow(ctx->renderer);
            }
            break;
        case 17:
            if (ctx->renderer) {
                ctx->renderer->hashValid = 0;
                if (!vkSwapAttach(ctx->renderer, ctx->window))
                    LOGF(LOG_ERROR, "renderer failed to attach to the new window surface");
            }
            ctx->redraw = 1;
            break;
        case 18:
        case 19:
            e->text[PLATFORM_EVENT_TEXT_SIZE - 1] = 0;
            contextPushTextOp(ctx, (int32_t)e->type, e->text);
            break;
        case 20: {
            // Both numbers travel as text so that they fit the common text op. The longest case,
            // two times -2147483648 with a space, takes 23 characters and the terminator.
            char t[32];
            snprintf(t, sizeof t, "%d %d", e->x, e->y);
            contextPushTextOp(ctx, 20, t);
            break;
        }
        case PLATFORM_EVENT_POINTER_LEFT:
            // While left, right or middle is held, a drag may leave the window without losing its
            // position or buttons.
            if (!(ctx->buttons & 7u)) contextPointerReset(ctx);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace

int32_t contextSyntheticActive() { return g_synthActive; }

// Moves the pointer far outside the window so that nothing counts as hovered, and forgets motion
// and samples. buttonsAtStart is left alone, so a contextPointerBookkeeping later in the frame
// reports the dropped buttons as released.
void contextPointerReset(UiContext* ctx) {
    if (!ctx) return;
    ctx->buttons = 0;
    ctx->pointerX = ctx->pointerY = -10000.0f;
    ctx->motionX = ctx->motionY = 0;
    ctx->sampleCount = 0;
}

// Records the pointer state as it stands in the context, so callers must update the fields first.
// The buffer stays allocated between frames and only its count goes back to 0. Growing may move
// it, which invalidates pointers handed out by contextPointerSample.
void contextPushPointerSample(UiContext* ctx) {
    if (!ctx) return;
    if (ctx->sampleCount >= ctx->sampleCapacity) {
        int32_t cap = ctx->sampleCapacity ? ctx->sampleCapacity * 2 : POINTER_SAMPLES_FIRST;
        void* grown = realloc(ctx->samples, (size_t)cap * sizeof(PointerSample));
        if (!grown) {
            LOGF(LOG_FATAL, "pointer sample buffer growth to %d failed", cap);
            abort();
        }
        ctx->samples = (PointerSample*)grown;
        ctx->sampleCapacity = cap;
    }
    PointerSample* s = &ctx->samples[ctx->sampleCount++];
    s->x = ctx->pointerX;
    s->y = ctx->pointerY;
    s->pressure = ctx->pressure;
    s->tiltX = ctx->tiltX;
    s->tiltY = ctx->tiltY;
    s->buttons = ctx->buttons;
    s->pointerKind = ctx->pointerKind;
    s->modifiers = ctx->modifiers;
}

void contextPointerEvent(UiContext* ctx, const PlatformEvent* e) {
    if (!ctx || !e) return;
    // Scroll steps add up over the frame. They leave the pointer kind, position and pressure alone
    // and make no sample.
    if (e->type == PLATFORM_EVENT_SCROLL) {
        ctx->wheelX += e->scrollX;
        ctx->wheelY += e->scrollY;
        ctx->modifiers = e->modifiers;
        return;
    }
    ctx->pointerKind = (int32_t)e->deviceKind;
    // Kinds 0 and 3 always count as full pressure; other kinds bring their own value.
    ctx->pressure = (e->deviceKind == 0 || e->deviceKind == 3) ? 1.0f : e->pressure;
    ctx->tiltX = e->tiltX;
    ctx->tiltY = e->tiltY;
    if (e->type == PLATFORM_EVENT_BUTTON_DOWN) {
        // Button numbers and held bits differ in order: button 1 is bit 1, button 3 is bit 2 and
        // button 2 is bit 4.
        switch (e->button) {
            case 1:
                ctx->buttons |= 1u;
                // Travel before the press must not count as part of a drag, so motion starts again
                // from the press.
                ctx->motionX = ctx->motionY = 0;
                break;
            case 2:
                ctx->buttons |= 4u;
                // Set on the press, not on the release. Like backPressed and forwardPressed, it
                // lasts until contextResetFrameInput.
                ctx->middleClicked = 1;
                break;
            case 3: ctx->buttons |= 2u; break;
            case 8: ctx->backPressed = 1; break;
            case 9: ctx->forwardPressed = 1; break;
            default: break;
        }
    } else if (e->type == PLATFORM_EVENT_BUTTON_UP) {
        switch (e->button) {
            case 1: ctx->buttons &= ~1u; break;
            case 2: ctx->buttons &= ~4u; break;
            case 3: ctx->buttons &= ~2u; break;
            default: break;
        }
    } else if (e->type == PLATFORM_EVENT_MOTION) {
        // Events come in window pixels, while the pointer is kept in scaled units: x 300 at scale
        // 1.5 becomes 200. A scale of 0 or less counts as 1.
        float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
        float px = (float)e->x / s, py = (float)e->y / s;
        // Adds up over all motions of the frame, so it must run before pointerX takes the new
        // value.
        ctx->motionX += px - ctx->pointerX;
        ctx->motionY += py - ctx->pointerY;
        ctx->pointerX = px;
        ctx->pointerY = py;
    }
    ctx->modifiers = e->modifiers;
    // Comes last so that the sample carries the new buttons, position and modifiers. Button
    // changes leave a sample too, not only motion.
    contextPushPointerSample(ctx);
}

// Stores one text op and its text. Texts lie one after another in textStore, each with its
// terminator: "ab" at offset 0 fills bytes 0 to 2, and the next op starts at 3. A null text counts
// as empty and still makes an op.
void contextPushTextOp(UiContext* ctx, int32_t type, const char* text) {
    if (!ctx) return;
    if (!text) text = "";
    int32_t n = (int32_t)strnlen(text, CONTEXT_TEXT_OP_MAX);
    ctx->inputSeen = 1;
    // The -1 keeps room for the terminator. An op that does not fit is dropped whole, and the
    // warning is logged once per frame however many follow.
    if (ctx->textOpCount >= CONTEXT_TEXT_OPS || ctx->textStoreFill + n > CONTEXT_TEXT_STORE - 1) {
        if (ctx->textOverflow++ == 0) LOGF(LOG_WARN, "text input overflow in one frame, dropping events");
    } else {
        TextOp* op = &ctx->textOps[ctx->textOpCount++];
        op->type = type;
        op->offset = ctx->textStoreFill;
        op->length = n;
        memcpy(ctx->textStore + ctx->textStoreFill, text, (size_t)n);
        ctx->textStore[ctx->textStoreFill + n] = 0;
        ctx->textStoreFill += n + 1;
    }
    // Type 12 also goes into typedText for contextTypedText. That buffer has its own limit,
    // independent of the op store: a piece goes in whole with its terminator or not at all.
    if (type == 12 && n > 0 && ctx->typedLength <= CONTEXT_TYPED_MAX - 2 &&
        ctx->typedLength + n <= CONTEXT_TYPED_MAX - 1) {
        memcpy(ctx->typedText + ctx->typedLength, text, (size_t)n);
        ctx->typedLength += n;
        ctx->typedText[ctx->typedLength] = 0;
    }
}

// Logs one key change and, for a press with a usable code, offers it to the shortcuts. handleEvent
// writes releases to the log itself and does not come through here.
void keyLogPush(UiContext* ctx, uint32_t key, int32_t hidUsage, uint32_t modifiers, int32_t pressed, int32_t repeat,
                int32_t eventTime) {
    if (!ctx) return;
    if (hidUsage < 1 && !keyInRange(key)) return;
    if (ctx->keyLogCount >= CONTEXT_KEY_LOG) {
        // A full log drops its oldest entry, so the newest keys survive and keyLogDropped tells
        // readers how many are gone. Entries move down one slot, so a pointer from
        // contextKeyLogEntry then shows a different key.
        memmove(ctx->keyLog, ctx->keyLog + 1, sizeof(KeyLogEntry) * (CONTEXT_KEY_LOG - 1));
        ctx->keyLogCount--;
        ctx->keyLogDropped++;
    }
    KeyLogEntry* k = &ctx->keyLog[ctx->keyLogCount++];
    k->keyCode = key >= (uint32_t)CONTEXT_KEYS ? 0 : key;
    k->hidUsage = hidUsage;
    k->modifiers = modifiers & PLATFORM_MOD_MASK;
    k->pressed = pressed;
    k->repeat = repeat;
    k->time = (int64_t)clockNowNs();
    k->eventTime = eventTime;
    if (pressed && keyInRange(key)) {
        // Dispatching may lead to another push, which can shift the log under k. The copy stays
        // put.
        KeyLogEntry copy = *k;
        // Tab moves the focus only when no shortcut has claimed it.
        if (!shortcutDispatch(ctx, &copy) && key == KEY_TAB) contextAddTabStep(ctx, modifiers);
    }
}

// Works in two ways. A negative position appends the event, which came fresh from the window's
// queue. Otherwise position is the index of an event already in the list, so nothing is copied and
// only the handled entries before it are removed.
void contextHoldEvent(UiContext* ctx, int32_t position, const PlatformEvent* e) {
    if (!ctx || !e) return;
    if (position < 0) {
        holdAppend(ctx, e);
        return;
    }
    // From the held list: drop what was handled before it.
    if (position > 0 && position < ctx->heldCount) {
        memmove(ctx->held, ctx->held + position, sizeof(PlatformEvent) * (size_t)(ctx->heldCount - position));
        ctx->heldCount -= position;
    }
}

// Handles held events first and the window's queue after them, so input keeps its order across
// frames. contextResetFrameInput has to run first: with its flags cleared the first held event
// never waits, so each frame makes progress. drained receives the number handled, without the
// event that was held back.
int32_t contextDrainEvents(UiContext* ctx, int32_t* drained) {
    int32_t count = 0;
    int32_t i = 0;
    bool stopped = false;
    while (i < ctx->heldCount) {
        // Works on a copy, since handleEvent may change the event's device kind or text.
        PlatformEvent e = ctx->held[i];
        if (waitsForNextFrame(ctx, &e)) {
            contextHoldEvent(ctx, i, &e);
            stopped = true;
            break;
        }
        count++;
        i++;
        if (handleEvent(ctx, &e)) {
            // Keep what was not handled for a frame that will never come;
            // the context quits.
            ctx->heldCount = 0;
            if (drained) *drained = count;
            return 1;
        }
    }
    // If a held event still has to wait, the queue is not touched, because anything newer would
    // overtake it.
    if (!stopped) {
        ctx->heldCount = 0;
        windowPumpEvents(ctx->window);
        PlatformEvent e;
        while (queuePopEvent(ctx->window, &e)) {
            if (waitsForNextFrame(ctx, &e)) {
                // It waits in the held list, everything after it in the ring.
                contextHoldEvent(ctx, -1, &e);
                break;
            }
            count++;
            if (handleEvent(ctx, &e)) {
                if (drained) *drained = count;
                return 1;
            }
        }
    }
    if (drained) *drained = count;
    return 0;
}

// Drops buttons whose release never reached this window, then hides the pointer where it should
// not hover. It belongs between the drain and contextPointerBookkeeping, which turns the dropped
// bits into releases.
void contextReconcileButtons(UiContext* ctx) {
    // After a button event, or with events still held, ctx->buttons differs from the device on
    // purpose. With the press handled and the release waiting, clearing the bit here would cancel
    // the press in its own frame.
    if (!ctx->buttonEventHandled && ctx->heldCount == 0) {
        uint32_t global = 0;
        windowQueryGlobalButtons(&global);
        uint32_t mine = ctx->window ? ctx->window->pointerButtons : 0;
        uint32_t still = global | mine;
        uint32_t mask = ctx->formFactorPreview ? 1u : 7u;
        // Bits are only cleared, never set. With buttons 5, still 4 and mask 7, the bits to clear
        // are 3 and buttons becomes 4.
        ctx->buttons &= ~(mask & ~still);
    }
    // A drag in another window of the process leaves no hover here. The
    // parent holding it is the press that opened this popup or child.
    if (ctx->window) {
        PlatformWindow* holder = windowButtonHolder(ctx->window);
        if (holder && holder != ctx->window && holder != ctx->window->parent) contextPointerReset(ctx);
    }
    if (ctx->formFactorPreview) {
        // Without a finger down there is no hover. In the frame of the release touchReleased holds
        // off this reset; the flag is then cleared, and the next call resets the pointer.
        if (!(ctx->buttons & 1u) && !ctx->touchReleased) contextPointerReset(ctx);
        ctx->touchReleased = 0;
    }
    if (ctx->pointerOut) contextPointerReset(ctx);
}

// Overwrites what the drain collected, wheel included, instead of adding to it. The record holds
// button states, not edges, so contextPointerBookkeeping must run afterwards to derive presses and
// releases.
void contextApplySyntheticPointer(UiContext* ctx) {
    ctx->pointerX = g_synth.x;
    ctx->pointerY = g_synth.y;
    ctx->modifiers = g_synth.modifiers;
    ctx->buttons = g_synth.buttons;
    ctx->wheelX = g_synth.wheelX;
    ctx->wheelY = g_synth.wheelY;
    // The first pass is the normal sample, so extraSamples 3 gives four. The limit of 4096 bounds
    // what a record can ask for.
    for (int i = 0; i <= g_synth.extraSamples && i < 4096; i++) contextPushPointerSample(ctx);
}

// Derives the frame's edges from buttonsAtStart and the buttons now: 1 at start and 3 now gives
// pressed 2 and released 0. It must run once the frame's button state is settled, since a later
// change to buttons does not alter the edges.
void contextPointerBookkeeping(UiContext* ctx) {
    uint32_t d = ctx->buttons, b = ctx->buttonsAtStart;
    ctx->pressed = d & ~b;
    ctx->released = b & ~d;
    ctx->buttonsAfterDrain = d;
    int64_t now = (int64_t)clockNowNs();
    if (ctx->pressed & 1u) {
        ctx->pointerDown = 1;
        ctx->pressX = (int32_t)ctx->pointerX;
        ctx->pressY = (int32_t)ctx->pointerY;
        ctx->movedPastSlop = 0;
        ctx->dragClaimed = 0;
        ctx->longPressId = 0;
        ctx->longPressFired = 0;
    }
    if ((ctx->pressed | ctx->released) & 1u) {
        ctx->dragStarted = 0;
        ctx->dragStart[0] = ctx->dragStart[1] = 0;
    }
    if (!(d & 1u) || (ctx->released & 1u)) {
        ctx->pointerDown = 0;
        ctx->dragClaimed = 0;
        // longPressFired survives the release frame, so the release can still be recognised as the
        // end of a long press. It clears in the next frame without the button.
        if (!(ctx->released & 1u)) ctx->longPressFired = 0;
    }
    // The active control keeps its claim through the release frame, since buttonsAtStart still has
    // the bit. controlGate relies on this to hand it the release.
    if (!(d & 7u) && !(b & 7u)) ctx->activeId = 0;
    if (ctx->pointerDown) {
        // Squares are taken in 64 bits because 50000 squared already exceeds 32. With the default
        // slop of 8, a travel of 6 and 6 gives 72, more than 64, and counts as moved.
        int64_t dx = (int64_t)(int32_t)ctx->pointerX - ctx->pressX;
        int64_t dy = (int64_t)(int32_t)ctx->pointerY - ctx->pressY;
        int64_t d2 = dx * dx + dy * dy;
        float slop = themeMetric(ctx, &ThemeGlobals::touch_slop, 8.0f);
        // Stays set until the next left press, so moving back to the start does not turn a drag
        // into a tap again.
        if ((double)d2 > (double)slop * slop) ctx->movedPastSlop = 1;
        float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
        float th = s * themeMetric(ctx, &ThemeGlobals::drag_threshold, 3.0f);
        // A press that became a drag must not pair with the next one as a double click. In the
        // press frame itself the distance is 0, so this does not disturb the test below.
        if ((double)d2 > (double)th * th) ctx->lastPressTime = 0;
    }
    if (ctx->pressed & 1u) {
        // A lastPressTime of 0 means there is no press to pair with. At scale 1, presses at
        // 100,100 and 103,104 are exactly 5 apart and still count.
        if (ctx->lastPressTime != 0 && now - ctx->lastPressTime < (int64_t)DOUBLE_CLICK_NS) {
            float r = ctx->uiScale > 0 ? 5.0f * ctx->uiScale : 5.0f;
            float ex = ctx->pointerX - (float)ctx->lastPressX, ey = ctx->pointerY - (float)ctx->lastPressY;
            ctx->doubleClick = (ex * ex + ey * ey <= r * r) ? 1 : 0;
            if (ctx->doubleClick) {
                // Forgets the pair, so a quick third press starts a new one and does not make a
                // second double click.
                ctx->lastPressTime = 0;
            } else {
                // In time but too far away: this press becomes the first of a possible new pair.
                ctx->lastPressTime = now;
                ctx->lastPressX = (int32_t)ctx->pointerX;
                ctx->lastPressY = (int32_t)ctx->pointerY;
            }
        } else {
            ctx->doubleClick = 0;
            ctx->lastPressTime = now;
            ctx->lastPressX = (int32_t)ctx->pointerX;
            ctx->lastPressY = (int32_t)ctx->pointerY;
        }
    } else {
        ctx->doubleClick = 0;
    }
}

// Opens a frame and must run before the drain. It clears what belongs to one frame and keeps what
// lasts: held keys, held buttons, pointer position, modifiers and the press data behind double
// clicks. Text input and cursor shapes go back to 0, so controls must ask for them again each
// frame.
void contextResetFrameInput(UiContext* ctx) {
    ctx->keyLogCount = 0;
    ctx->keyLogDropped = 0;
    ctx->dispatches = 0;
    ctx->sampleCount = 0;
    memset(ctx->keyPressed, 0, sizeof ctx->keyPressed);
    memset(ctx->keyReleased, 0, sizeof ctx->keyReleased);
    ctx->motionX = ctx->motionY = 0;
    ctx->wheelX = ctx->wheelY = 0;
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
    ctx->textOpCount = 0;
    ctx->textStoreFill = 0;
    ctx->textOverflow = 0;
    ctx->pressed = ctx->released = 0;
    ctx->backPressed = ctx->forwardPressed = ctx->middleClicked = 0;
    // The new flag starts at 0 and has to be raised again each frame; the copy tells whether a
    // drag was going on in the frame before.
    ctx->dragInProgressLast = ctx->dragInProgress;
    ctx->dragInProgress = 0;
    ctx->textInputWanted = 0;
    ctx->textInputPurpose = 0;
    memset(ctx->caret, 0, sizeof ctx->caret);
    // Last frame's copy of a text box goes now, not when the next text
    // overwrites it.
    if (ctx->surroundingSet) explicit_bzero(ctx->surrounding, strnlen(ctx->surrounding, CONTEXT_SURROUNDING_MAX));
    ctx->surroundingSet = 0;
    ctx->surroundingLength = 0;
    ctx->cursorControl = ctx->cursorSpare = ctx->cursorPanel = ctx->cursorApp = 0;
    ctx->buttonEventHandled = 0;
    ctx->textSeen = ctx->editKeySeen = 0;
    ctx->resizeEvents = 0;
    // The reference for contextPointerBookkeeping. Taken after the drain, it would equal buttons
    // and hide every press and release.
    ctx->buttonsAtStart = ctx->buttons;
    ctx->inputSeen = g_synthActive;
}

// Throws away input that has arrived but not been used, both in the window's queue and in the held
// list. The button state stays; a release lost here is made up for by the next
// contextReconcileButtons, as no button event is marked and nothing is held.
void contextFlushInput(UiContext* ctx) {
    if (!ctx) return;
    queueFlushEvents(ctx->window);
    ctx->heldCount = 0;
    ctx->keyLogCount = 0;
    ctx->keyLogDropped = 0;
    ctx->sampleCount = 0;
    memset(ctx->keyPressed, 0, sizeof ctx->keyPressed);
    memset(ctx->keyReleased, 0, sizeof ctx->keyReleased);
    // The releases of keys held now may have been among the discarded events.
    memset(ctx->keyHeld, 0, sizeof ctx->keyHeld);
    ctx->motionX = ctx->motionY = 0;
    ctx->wheelX = ctx->wheelY = 0;
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
    ctx->textOpCount = 0;
    ctx->textStoreFill = 0;
    ctx->textOverflow = 0;
    ctx->pressed = ctx->released = 0;
    ctx->backPressed = ctx->forwardPressed = ctx->middleClicked = 0;
    ctx->doubleClick = 0;
    ctx->buttonEventHandled = 0;
    ctx->textSeen = ctx->editKeySeen = 0;
    ctx->inputSeen = g_synthActive;
}

// ---- queries ----
float contextPointerX(UiContext* ctx) { return ctx ? ctx->pointerX : 0; }
float contextPointerY(UiContext* ctx) { return ctx ? ctx->pointerY : 0; }
// Rounds to the nearest whole unit. The fraction is not carried over, so summing these deltas over
// frames can drift from the pointer position.
int32_t contextPointerDeltaX(UiContext* ctx) { return ctx ? (int32_t)lrintf(ctx->motionX) : 0; }
int32_t contextPointerDeltaY(UiContext* ctx) { return ctx ? (int32_t)lrintf(ctx->motionY) : 0; }
uint32_t contextPointerButtons(UiContext* ctx) { return ctx ? ctx->buttons : 0; }
uint32_t contextButtonsHeld(UiContext* ctx) { return ctx ? ctx->buttons : 0; }
void contextSetPointerButtons(UiContext* ctx, uint32_t bits) {
    if (ctx) ctx->buttons = bits;
}
float contextScrollX(UiContext* ctx) { return ctx ? ctx->wheelX : 0; }
float contextScrollY(UiContext* ctx) { return ctx ? ctx->wheelY : 0; }
uint32_t contextModifiers(UiContext* ctx) { return ctx ? ctx->modifiers : 0; }
int32_t contextPointerKind(UiContext* ctx) { return ctx ? ctx->pointerKind : 0; }
float contextPressure(UiContext* ctx) { return ctx ? ctx->pressure : 0; }
void contextSetPointerKind(UiContext* ctx, int32_t kind) {
    if (ctx) ctx->pointerKind = kind;
}
int32_t contextIsTouch(UiContext* ctx) { return ctx && ctx->pointerKind == 3; }
int32_t contextPastSlop(UiContext* ctx) { return ctx ? ctx->movedPastSlop : 0; }
int32_t contextPressX(UiContext* ctx) { return ctx ? ctx->pressX : 0; }
int32_t contextPressY(UiContext* ctx) { return ctx ? ctx->pressY : 0; }
int32_t contextPointerSampleCount(UiContext* ctx) { return ctx ? ctx->sampleCount : 0; }
// The pointer leads into the sample buffer and holds until the next push, which may move that
// buffer. An index out of range gives null.
const PointerSample* contextPointerSample(UiContext* ctx, int32_t i) {
    return ctx && i >= 0 && i < ctx->sampleCount ? &ctx->samples[i] : nullptr;
}
// Once a control is active the press belongs to it, so code asking at window level gets 0 and must
// run before a control claims the press.
uint32_t contextPointerPressed(UiContext* ctx) {
    if (!ctx || contextWindowInputBlocked(ctx) || ctx->activeId) return 0;
    return ctx->pressed;
}
// Unlike the press, this ignores activeId, because the control that took the press is still active
// in the release frame.
uint32_t contextPointerReleased(UiContext* ctx) {
    return ctx && !contextWindowInputBlocked(ctx) ? ctx->released : 0;
}
int32_t contextDoubleClicked(UiContext* ctx) {
    if (!ctx || contextWindowInputBlocked(ctx) || ctx->activeId) return 0;
    return ctx->doubleClick;
}
int32_t contextPointerDown(UiContext* ctx) { return ctx && !contextWindowInputBlocked(ctx) ? ctx->pointerDown : 0; }
int32_t contextBackPressed(UiContext* ctx) {
    return ctx && !contextWindowInputBlocked(ctx) && !ctx->activeId ? ctx->backPressed : 0;
}
int32_t contextMiddleClicked(UiContext* ctx) {
    return ctx && !contextWindowInputBlocked(ctx) && !ctx->activeId ? ctx->middleClicked : 0;
}
int32_t contextForwardPressed(UiContext* ctx) {
    return ctx && !contextWindowInputBlocked(ctx) && !ctx->activeId ? ctx->forwardPressed : 0;
}

// The control-level gate: hot or active, and neither captured by another
// nor under an overlay.
static bool controlGate(UiContext* ctx, ControlId id) {
    if (!ctx || id == 0) return false;
    if (id != ctx->hotId && id != ctx->activeId) return false;
    // With overlayBypass neither the capture nor the overlay test applies, so controls drawn in
    // the overlay itself can get input. Being hot or active is still required.
    if (!ctx->overlayBypass) {
        if (ctx->captureId && ctx->captureId != id) return false;
        if (contextPointerInOverlay(ctx)) return false;
    }
    return true;
}
uint32_t controlPressed(UiContext* ctx, ControlId id) { return controlGate(ctx, id) ? ctx->pressed : 0; }
uint32_t controlReleased(UiContext* ctx, ControlId id) { return controlGate(ctx, id) ? ctx->released : 0; }
int32_t controlDoubleClicked(UiContext* ctx, ControlId id) { return controlGate(ctx, id) ? ctx->doubleClick : 0; }
int32_t controlPointerDown(UiContext* ctx, ControlId id) { return controlGate(ctx, id) ? ctx->pointerDown : 0; }

int32_t contextKeyDown(UiContext* ctx, uint32_t key) { return ctx && keyInRange(key) ? ctx->keyHeld[key] : 0; }
int32_t contextKeyPressed(UiContext* ctx, uint32_t key) { return ctx && keyInRange(key) ? ctx->keyPressed[key] : 0; }
// Leaves out the null test, so ctx must be valid.
int32_t contextKeyPressedFast(UiContext* ctx, uint32_t key) { return keyInRange(key) ? ctx->keyPressed[key] : 0; }
int32_t contextKeyReleased(UiContext* ctx, uint32_t key) { return ctx && keyInRange(key) ? ctx->keyReleased[key] : 0; }
// Hides the press from later readers in this frame. keyHeld and the key log entry stay.
void contextKeyConsume(UiContext* ctx, uint32_t key) {
    if (ctx && keyInRange(key)) ctx->keyPressed[key] = 0;
}
int32_t contextKeyLogCount(UiContext* ctx) { return ctx ? ctx->keyLogCount : 0; }
const KeyLogEntry* contextKeyLogEntry(UiContext* ctx, int32_t i) {
    return ctx && i >= 0 && i < ctx->keyLogCount ? &ctx->keyLog[i] : nullptr;
}
int32_t contextKeyLogDropped(UiContext* ctx) { return ctx ? ctx->keyLogDropped : 0; }

// Reading uses the text up, even if the buffer is null or too small: "hello" into 4 bytes gives
// "hel", returns 3, and the rest is gone. The text ops are not affected.
int32_t contextTypedText(UiContext* ctx, char* buffer, int32_t capacity) {
    if (!ctx) return 0;
    int32_t n = 0;
    if (buffer && capacity > 0) {
        n = ctx->typedLength < capacity - 1 ? ctx->typedLength : capacity - 1;
        memcpy(buffer, ctx->typedText, (size_t)n);
        buffer[n] = 0;
    }
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
    return n;
}
int32_t contextTextOpCount(UiContext* ctx) { return ctx ? ctx->textOpCount : 0; }
const TextOp* contextTextOp(UiContext* ctx, int32_t i) {
    return ctx && i >= 0 && i < ctx->textOpCount ? &ctx->textOps[i] : nullptr;
}
// The text is terminated inside textStore, so it can be used as a plain string until a later frame
// writes over the store.
const char* contextTextOpText(UiContext* ctx, int32_t i) {
    const TextOp* op = contextTextOp(ctx, i);
    return op ? ctx->textStore + op->offset : nullptr;
}

float easeOutCubic(float x) {
    // Written as a negation so that NaN ends here too and gives 0. In between, 0.5 gives 1 - 0.125
    // = 0.875.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    float u = 1 - x;
    return 1 - u * u * u;
}

// Goes from 0 to 1 over durationMs: 50 ms into 200 gives 0.25. For anything but touch, or a start
// of 0, it counts as finished. It asks for a redraw while running, since no input may come to
// cause the next frame.
float contextPressProgress(UiContext* ctx, int64_t start, int32_t durationMs) {
    if (!ctx || ctx->pointerKind != 3 || start == 0) return 1;
    double e = (double)((int64_t)clockNowNs() - start) / 1e6;
    // With a duration of 0 only a negative time gets past this test, and that returns 0 below, so
    // the division is never by zero.
    if (e < (double)durationMs) {
        ctx->redraw = 1;
        return e <= 0 ? 0.0f : (float)(e / durationMs);
    }
    return 1;
}

// One control per context can be highlighted; a start from another id takes the highlight over. It
// lasts just under 150 ms and asks for redraws during that time so that it also disappears without
// new input.
int32_t contextTouchHighlight(UiContext* ctx, ControlId id, int32_t start) {
    if (!ctx || ctx->pointerKind != 3) return 0;
    int64_t now = (int64_t)clockNowNs();
    if (start) {
        ctx->touchHighlightId = id;
        ctx->touchHighlightTime = now;
    } else if (id != ctx->touchHighlightId) {
        return 0;
    }
    if (now - ctx->touchHighlightTime <= 149999999) {
        ctx->redraw = 1;
        return 1;
    }
    return 0;
}

// To be called each frame by the control, after it has become active in the press frame, or the
// timer is not armed. Returns 1 once per press, as firing clears longPressId. Moving past the
// slop, lifting or losing activeId cancels it.
int32_t contextLongPress(UiContext* ctx, ControlId id) {
    if (!ctx || ctx->measuring || id == 0 || ctx->pointerKind != 3) return 0;
    int64_t now = (int64_t)clockNowNs();
    if ((ctx->pressed & 1u) && id == ctx->activeId) {
        ctx->longPressId = id;
        ctx->longPressStart = now;
        ctx->longPressDuration = (int32_t)LONG_PRESS_MS;
    }
    if (id != ctx->longPressId) return 0;
    if (ctx->pointerDown && !ctx->movedPastSlop && id == ctx->activeId) {
        // A still finger sends no events, so the wait itself has to ask for frames.
        ctx->redraw = 1;
        if (now - ctx->longPressStart < (int64_t)ctx->longPressDuration * 1000000) return 0;
        ctx->longPressId = 0;
        ctx->longPressFired = 1;
        // Ends the control's claim on the press; longPressFired tells later code why.
        ctx->activeId = 0;
        return 1;
    }
    ctx->longPressId = 0;
    return 0;
}

float contextKeyboardHeight(UiContext* ctx) {
    if (!ctx) return 0;
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    // The inset is in pixels, so it is divided by the scale: 600 at scale 2 gives 300.
    return (float)ctx->insets[4] / s;
}

void contextTextInputRequest(UiContext* ctx, int32_t purpose, int32_t wanted, float x, float y, float w, float h) {
    // Measuring passes must not change the request. Among real calls the last one in the frame
    // wins.
    if (!ctx || ctx->measuring) return;
    ctx->textInputWanted = wanted ? 1 : 0;
    ctx->textInputPurpose = purpose;
    ctx->caret[0] = x;
    ctx->caret[1] = y;
    ctx->caret[2] = w;
    ctx->caret[3] = h;
}

// Keeps a bounded copy of the text around the caret for the input method. The offsets and length
// are fitted to the stored part, not to the text passed in. A null text stores an empty string.
void contextTextInputSurrounding(UiContext* ctx, const char* text, int32_t a, int32_t b, int32_t c, int32_t d,
                                 int32_t length) {
    if (!ctx || ctx->measuring) return;
    int32_t n = text ? (int32_t)strnlen(text, CONTEXT_SURROUNDING_MAX) : 0;
    if (n > CONTEXT_SURROUNDING_MAX - 1) {
        n = CONTEXT_SURROUNDING_MAX - 1;
        // Never split a UTF-8 sequence: back off continuation bytes.
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    }
    // A longer text of an earlier call this frame leaves nothing behind.
    size_t before = strnlen(ctx->surrounding, CONTEXT_SURROUNDING_MAX);
    // explicit_bzero is used because, unlike a plain memset, it is not optimised away.
    if ((size_t)n < before) explicit_bzero(ctx->surrounding + n, before - (size_t)n);
    if (n) memcpy(ctx->surrounding, text, (size_t)n);
    ctx->surrounding[n] = 0;
    int32_t off[4] = {a, b, c, d};
    for (int i = 0; i < 4; i++) ctx->surroundingOffsets[i] = off[i] < 0 ? 0 : (off[i] > n ? n : off[i]);
    // The range starting at the fourth offset must lie inside the stored text. With 10 bytes
    // stored, offset 8 and length 3 reach 11, so the length becomes 0.
    ctx->surroundingLength = (length > 0 && ctx->surroundingOffsets[3] + length <= n) ? length : 0;
    ctx->surroundingSet = 1;
}

// The four cursor setters write separate slots, so a shape set at one level does not overwrite
// another's. Within a slot the last call wins.
void contextSetControlCursor(UiContext* ctx, int32_t shape) {
    if (ctx) ctx->cursorControl = shape;
}
void contextSetSpareCursor(UiContext* ctx, int32_t shape) {
    if (ctx) ctx->cursorSpare = shape;
}
void contextSetPanelCursor(UiContext* ctx, int32_t shape) {
    if (ctx) ctx->cursorPanel = shape;
}
void contextSetCursorShape(UiContext* ctx, int32_t shape) {
    if (ctx) ctx->cursorApp = shape;
}
// Stays on across frames until switched off; while on, each contextReconcileButtons resets the
// pointer.
void contextSetPointerOut(UiContext* ctx, int32_t on) {
    if (ctx) ctx->pointerOut = on ? 1 : 0;
}

// ---- synthetic input ----
void contextSyntheticPointerSet(const SyntheticPointer* record) {
    if (!record) return;
    g_synth = *record;
    g_synthActive = 1;
}
void contextSyntheticPointerClear() { g_synthActive = 0; }

// Writes the press edge directly, so it also works after contextPointerBookkeeping has run. It
// does not set pointerDown or the press position, which that function derives. Coordinates are in
// scaled units.
void contextSynthPress(UiContext* ctx, float x, float y) {
    if (!ctx) return;
    ctx->pointerX = x;
    ctx->pointerY = y;
    ctx->pressed |= 1u;
    ctx->buttons |= 1u;
    ctx->inputSeen = 1;
}
void contextSynthRelease(UiContext* ctx) {
    if (!ctx) return;
    ctx->released |= 1u;
    ctx->buttons &= ~1u;
    ctx->inputSeen = 1;
}
void contextSynthScroll(UiContext* ctx, float dy) {
    if (!ctx) return;
    ctx->wheelY += dy;
    ctx->inputSeen = 1;
}
void contextSynthKey(UiContext* ctx, uint32_t key) {
    if (!ctx || !keyInRange(key)) return;
    ctx->keyPressed[key] = 1;
    ctx->keyHeld[key] = 1;
    ctx->inputSeen = 1;
    // Goes through the log like a real press, so shortcuts and Tab steps work. It carries no
    // hidUsage and no event time.
    keyLogPush(ctx, key, 0, ctx->modifiers, 1, 0, 0);
}
// Takes window pixels, like a real event, and passes through the same touch emulation. It bypasses
// waitsForNextFrame, so a press and its release need separate frames to be seen as edges.
void contextInjectPointer(UiContext* ctx, uint32_t type, int32_t x, int32_t y, uint32_t button) {
    if (!ctx) return;
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.modifiers = ctx->modifiers;
    if (touchEmulate(ctx, &e)) contextPointerEvent(ctx, &e);
    ctx->inputSeen = 1;
}

// Adds a scroll position to a ring of time and value pairs, where sampleHead is the next slot to
// write. An index out of range starts again at 0.
void scrollSamplePush(ScrollState* state, float value) {
    if (!state) return;
    int32_t head = state->sampleHead < 0 || state->sampleHead >= SCROLL_SAMPLES ? 0 : state->sampleHead;
    // The newest sample lies one slot behind head; adding SCROLL_SAMPLES before the modulo makes
    // head 0 wrap to the last slot. An unchanged value is skipped, so the stored time stays that
    // of the change.
    if (state->sampleCount > 0 && state->sampleValues[(head + SCROLL_SAMPLES - 1) % SCROLL_SAMPLES] == value) return;
    state->sampleTimes[head] = (int64_t)clockNowNs();
    state->sampleValues[head] = value;
    state->sampleHead = (head + 1) % SCROLL_SAMPLES;
    if (state->sampleCount < SCROLL_SAMPLES) state->sampleCount++;
}
