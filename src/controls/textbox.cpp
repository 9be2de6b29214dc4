// Single-line text box: its own edit model over a caller's fixed buffer.
#include "controls/textbox.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "controls/context_menu.h"
#include "core/boottrace.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {


// Reads one theme value through a pointer to member; the fallback keeps the box usable when the
// context has no theme globals.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// UTF-8 bytes of the form 10xxxxxx never start a character. The cuts and steps in this file use
// this test to stay on character boundaries.
bool continuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// Everything from U+00C0 up counts as part of a word. Accented letters and other scripts therefore
// do, and so do symbols in that range.
bool wordCp(int32_t cp) {
    return cp >= 0xC0 || cp == '_' || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

// Code point and byte length of the character at offset o of a NUL-terminated text.
int32_t charAt(const char* text, int32_t o, int32_t* cp) {
    // The terminator has length 0, so a loop that advances by the result must test for the end
    // itself or it would stand still.
    if (!text[o]) {
        *cp = 0;
        return 0;
    }
    return textDecode(text + o, nullptr, cp);
}

bool wordAt(const char* text, int32_t o, int32_t len) {
    // Offsets outside the text are not part of a word, which lets the word loops stop at either
    // end.
    if (o < 0 || o >= len) return false;
    int32_t cp;
    charAt(text, o, &cp);
    return wordCp(cp);
}

// Start of the character before o: the previous lead byte, or 0.
int32_t prevChar(const char* text, int32_t o) {
    if (o <= 0) return 0;
    o--;
    while (o > 0 && continuation(text[o])) o--;
    return o;
}

int32_t nextChar(const char* text, int32_t len, int32_t o) {
    // len, not the terminator, bounds the step, and the result never passes it.
    if (o >= len) return len;
    o++;
    while (o < len && continuation(text[o])) o++;
    return o;
}

// Passing o as the length limits the test to the text before o.
bool wordBefore(const char* text, int32_t o) { return o > 0 && wordAt(text, prevChar(text, o), o); }

float fontFactor(const UiFont* f) { return f && f->factor > 0 ? f->factor : 1.0f; }

float advanceOf(UiFont* font, int32_t cp) {
    if (!font) return 0;
    float k = fontFactor(font);
    // Only code points up to 0xFF are looked up. The rest, and glyphs the font lacks, count as
    // half the ascent. Caret, selection, scrolling and hit testing all measure through here, so
    // they agree with each other.
    if (cp <= 0xFF) {
        const GlyphSlot* g = fontBaseGlyph(font, cp);
        if (g && g->present) return g->advance * k;
    }
    return font->ascent * 0.5f * k;
}

// An anchor of -1 means no selection. An anchor equal to the end is an empty one and counts as
// none as well.
bool hasSelection(const TextBoxState* s) { return s->selAnchor >= 0 && s->selAnchor != s->selEnd; }

void clearSelection(TextBoxState* s) { s->selAnchor = s->selEnd = -1; }

void selectionRange(const TextBoxState* s, int32_t len, int32_t* a, int32_t* b) {
    int32_t x = s->selAnchor < s->selEnd ? s->selAnchor : s->selEnd;
    int32_t y = s->selAnchor < s->selEnd ? s->selEnd : s->selAnchor;
    // The ends may be in either order and may be out of date after the text got shorter, so they
    // are sorted and clamped: anchor 8 and end 3 in a text of 5 bytes give 3 to 5.
    if (x < 0) x = 0;
    if (y > len) y = len;
    if (x > y) x = y;
    *a = x;
    *b = y;
}

void deleteRange(char* buf, int32_t* len, int32_t a, int32_t b) {
    if (a < 0) a = 0;
    if (b > *len) b = *len;
    if (b <= a) return;
    // The extra byte moves the terminator along with the tail.
    memmove(buf + a, buf + b, (size_t)(*len - b) + 1);
    *len -= b - a;
}

void insertAt(char* buf, int32_t* len, int32_t at, const char* src, int32_t n) {
    // Nothing is checked here: the caller must make sure that at lies within the text and that len
    // + n + 1 bytes fit. The tail, with its terminator, moves first so that the copy does not
    // overwrite it.
    memmove(buf + at + n, buf + at, (size_t)(*len - at) + 1);
    memcpy(buf + at, src, (size_t)n);
    *len += n;
}

void deleteSelection(TextBoxState* s, char* buf, int32_t* len) {
    int32_t a, b;
    selectionRange(s, *len, &a, &b);
    deleteRange(buf, len, a, b);
    // The caret goes to where the removed text began, and the selection offsets are dropped
    // because they no longer match the text.
    s->caret = a;
    clearSelection(s);
}

void copySelection(const TextBoxState* s, const char* buf, int32_t len) {
    if (!hasSelection(s)) return;
    int32_t a, b;
    selectionRange(s, len, &a, &b);
    // A selection lying wholly past the end clamps to nothing, and the clipboard then keeps what
    // it had.
    if (b > a) clipCopy(buf + a, b - a);
}

void selectAll(TextBoxState* s, int32_t len) {
    s->selAnchor = 0;
    s->selEnd = s->caret = len;
}

// Pastes the clipboard over the selection or at the caret; the cut always
// falls on a character boundary of the pasted text.
bool paste(TextBoxState* s, char* buf, int32_t size, int32_t* len) {
    int n = 0;
    char* clip = clipPaste(&n);
    if (!clip) return false;
    char scratch[TEXTBOX_SCRATCH];
    // The text ends at the reported size or at the first NUL, whichever comes first.
    int32_t whole = (int32_t)strnlen(clip, n > 0 ? (size_t)n : 0);
    int32_t take = whole < TEXTBOX_PASTE_MAX ? whole : TEXTBOX_PASTE_MAX;
    while (take > 0 && take < whole && continuation(clip[take])) take--;
    memcpy(scratch, clip, (size_t)take);
    // The clipboard block belongs to this function, so it is released before any of the early
    // returns below.
    free(clip);
    if (take <= 0) return false;
    bool replace = hasSelection(s);
    int32_t a = s->caret, b = s->caret;
    if (replace) selectionRange(s, *len, &a, &b);
    // One byte is kept for the terminator, and the selected bytes count as free because they are
    // replaced. With size 16, length 12 and 5 bytes selected, the room is 15 - (12 - 5) = 8.
    int32_t room = size - 1 - (*len - (b - a));
    int32_t k = take < room ? take : room;
    while (k > 0 && k < take && continuation(scratch[k])) k--;
    // Decided before anything is deleted, so a paste that cannot fit even one character leaves the
    // selection in place.
    if (k <= 0) return false;
    // The deletion must come first: the room was worked out as if the selected bytes were already
    // gone.
    deleteRange(buf, len, a, b);
    insertAt(buf, len, a, scratch, k);
    s->caret = a + k;
    if (replace) clearSelection(s);
    s->changed = 1;
    s->lastEditNs = (int64_t)clockNowNs();
    return true;
}

// The snapshot's text cut back so that it never ends inside a character.
void snapshotTake(UndoSnapshot* u, ControlId id, const char* buf, int32_t len) {
    int32_t n = len < UNDO_SNAPSHOT_MAX ? len : UNDO_SNAPSHOT_MAX;
    while (n > 0 && n < len && continuation(buf[n])) n--;
    memcpy(u->text, buf, (size_t)n);
    // n can equal UNDO_SNAPSHOT_MAX, so the array needs one byte more than that.
    u->text[n] = 0;
    u->length = n;
    u->owner = id;
}

// A password box keeps no copy of its text: the snapshot is emptied and
// belongs to no box, so Undo there does nothing.
void snapshotWipe(UndoSnapshot* u) {
    // This runs on each frame while a password box has the focus; an already empty snapshot is
    // left alone.
    if (u->owner == 0 && u->length == 0 && u->text[0] == 0) return;
    // Unlike a plain memset, this clearing may not be dropped by the compiler as a dead store.
    explicit_bzero(u->text, sizeof u->text);
    u->length = 0;
    u->owner = 0;
}

bool numericPasses(const TextBoxState* s, const char* buf, int32_t cp) {
    if (cp >= '0' && cp <= '9') return true;
    // A number has one decimal separator, so a second is refused unless a selection is about to be
    // replaced. A comma that passes is stored as a point by textOps.
    if (cp == '.' || cp == ',') return hasSelection(s) || (!strchr(buf, '.') && !strchr(buf, ','));
    if (cp == '+') return s->caret == 0;
    // A sign is accepted only with the caret at the very start, and a minus only when the range
    // allows negative values.
    if (cp == '-') return s->caret == 0 && s->minValue < 0;
    return false;
}

void textOps(UiContext* ctx, TextBoxState* s, char* buf, int32_t size, int32_t* len) {
    int32_t count = contextTextOpCount(ctx);
    // With nothing queued the function must leave changed and lastEditNs alone, since both are set
    // without condition at its end.
    if (count <= 0) return;
    for (int32_t i = 0; i < count; i++) {
        const TextOp* op = contextTextOp(ctx, i);
        const char* t = contextTextOpText(ctx, i);
        if (!op || !t) continue;
        if (op->type == 20) {
            s->compLength = 0;
            int a = 0, b = 0;
            // The text carries two byte offsets. The range is taken over only when it is non-empty
            // and lies inside the current text; otherwise no composition remains.
            if (sscanf(t, "%d %d", &a, &b) == 2 && 0 <= a && a < b && b <= *len) {
                s->compStart = a;
                s->compLength = b - a;
            }
        } else if (op->type == 19) {
            s->compLength = 0;
        } else if (op->type == 12 || op->type == 18) {
            // New text replaces the composition in progress. The range is checked again because
            // other edits may have shortened the text since it was set.
            if (s->compLength > 0 && s->compStart >= 0 && s->compStart + s->compLength <= *len) {
                deleteRange(buf, len, s->compStart, s->compStart + s->compLength);
                s->caret = s->compStart;
                clearSelection(s);
            }
            s->compLength = 0;
            int32_t inserted = 0;
            const char* end = t + op->length;
            for (const char* p = t; p < end && *p;) {
                int32_t cp;
                int n = textDecode(p, end, &cp);
                const char* bytes = p;
                p += n;
                char comma = '.';
                if (s->kind == TEXTBOX_NUMERIC) {
                    // The filter runs before the selection is deleted, so a refused character
                    // leaves the selected text untouched.
                    if (!numericPasses(s, buf, cp)) continue;
                    // Both characters are one byte long, so n stays valid for the substitute.
                    if (cp == ',') bytes = &comma;
                }
                // Only the first accepted character finds a selection; the ones after it are
                // inserted at the caret.
                if (hasSelection(s)) deleteSelection(s, buf, len);
                if (s->caret > *len) s->caret = *len;
                if (*len + n < size - 1) {
                    insertAt(buf, len, s->caret, bytes, n);
                    s->caret += n;
                    inserted += n;
                }
            }
            if (op->type == 18 && inserted > 0) {
                // The inserted bytes end at the caret, so the new composition starts that many
                // bytes before it: caret 9 after 3 bytes gives start 6.
                s->compStart = s->caret - inserted;
                s->compLength = inserted;
            }
        }
    }
    // The queue is emptied once it has been applied, so the same input is not inserted again by a
    // later reader.
    ctx->textOpCount = 0;
    ctx->textStoreFill = 0;
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
    s->changed = 1;
    s->lastEditNs = (int64_t)clockNowNs();
}

void keys(UiContext* ctx, TextBoxState* s, ControlId id, char* buf, int32_t size, int32_t* len, bool masked) {
    int64_t now = (int64_t)clockNowNs();
    uint32_t mods = contextModifiers(ctx);
    bool shift = (mods & PLATFORM_MOD_SHIFT) != 0, ctrl = (mods & PLATFORM_MOD_CONTROL) != 0;
    if (s->kind == TEXTBOX_NUMERIC) {
        // Shift makes the step ten times larger and Ctrl ten times smaller, so both together
        // cancel out. A step of 0.5 becomes 5 with Shift and 0.05 with Ctrl.
        float step = s->step > 0 ? s->step : 1.0f;
        if (shift) step *= 10;
        if (ctrl) step *= 0.1f;
        // Steps start from s->value, not from the text in buf, which is not parsed here. The
        // caller has to keep value in line with typed text, or a step overwrites what was typed.
        for (int dir = 0; dir < 2; dir++) {
            if (!contextKeyPressed(ctx, dir == 0 ? KEY_UP : KEY_DOWN)) continue;
            if (dir == 0) {
                s->value += step;
                if (s->value > s->maxValue) s->value = s->maxValue;
            } else {
                s->value -= step;
                if (s->value < s->minValue) s->value = s->minValue;
            }
            snprintf(buf, (size_t)size, "%.*f", s->decimals, (double)s->value);
            *len = (int32_t)strlen(buf);
            s->caret = *len;
            clearSelection(s);
            // A step counts as a finished entry, so submitted is set without Return being pressed.
            s->changed = s->submitted = 1;
            s->lastEditNs = now;
        }
    }
    const uint32_t moves[4] = {KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END};
    for (uint32_t key : moves) {
        if (!contextKeyPressed(ctx, key)) continue;
        s->dragging = 0;
        if (shift) {
            // The anchor is set from the caret before it moves, and selEnd follows after the move.
            // A later Shift move keeps the same anchor and only moves the end.
            if (s->selAnchor == -1) s->selAnchor = s->caret;
        } else {
            clearSelection(s);
        }
        int32_t c = s->caret;
        if (key == KEY_LEFT) {
            c = ctrl ? textboxWordStart(buf, c) : prevChar(buf, c);
        } else if (key == KEY_RIGHT) {
            // Passes the rest of the word and then the gap, stopping at the start of the next
            // word. In "ab  cd" this goes from 0 to 4, while textboxWordEnd, which Ctrl+Delete
            // uses, goes from 0 to 2.
            if (ctrl) {
                while (c < *len && wordAt(buf, c, *len)) c = nextChar(buf, *len, c);
                while (c < *len && !wordAt(buf, c, *len)) c = nextChar(buf, *len, c);
            } else {
                c = nextChar(buf, *len, c);
            }
        } else if (key == KEY_HOME) {
            c = 0;
        } else {
            c = *len;
        }
        s->caret = c;
        s->lastEditNs = now;
        if (shift) s->selEnd = c;
    }
    if (contextKeyPressed(ctx, KEY_BACKSPACE)) {
        s->dragging = 0;
        if (hasSelection(s)) {
            deleteSelection(s, buf, len);
        } else {
            // At the start of the text both helpers give 0, so the range is empty and nothing is
            // removed.
            int32_t from = ctrl ? textboxWordStart(buf, s->caret) : prevChar(buf, s->caret);
            deleteRange(buf, len, from, s->caret);
            s->caret = from;
        }
        s->changed = 1;
        s->lastEditNs = now;
    }
    if (contextKeyPressed(ctx, KEY_DELETE)) {
        s->dragging = 0;
        if (hasSelection(s)) {
            deleteSelection(s, buf, len);
        } else {
            int32_t to = ctrl ? textboxWordEnd(buf, *len, s->caret) : nextChar(buf, *len, s->caret);
            deleteRange(buf, len, s->caret, to);
        }
        s->changed = 1;
        s->lastEditNs = now;
    }
    if (ctrl && contextKeyPressed(ctx, 'a')) {
        selectAll(s, *len);
        s->lastEditNs = now;
    }
    if (ctrl && contextKeyPressed(ctx, 'z')) {
        UndoSnapshot* u = (UndoSnapshot*)ctx->undoSnapshot;
        // The snapshot must belong to this box, and its text must fit together with the
        // terminator. It is one fixed text and not a stack, so a second Ctrl+Z brings back the
        // same text.
        if (u && u->owner == id && u->length < size) {
            memcpy(buf, u->text, (size_t)u->length + 1);
            *len = u->length;
            // The restored text is left fully selected, so typing replaces it.
            s->caret = s->selEnd = *len;
            s->selAnchor = 0;
            s->changed = 1;
            s->lastEditNs = now;
            contextKeyConsume(ctx, 'z');
        }
    }
    // While the text is shown as stars, neither copy nor cut puts it on the clipboard. Paste stays
    // available.
    if (!masked && ctrl && contextKeyPressed(ctx, 'c')) copySelection(s, buf, *len);
    if (!masked && ctrl && contextKeyPressed(ctx, 'x') && hasSelection(s)) {
        copySelection(s, buf, *len);
        deleteSelection(s, buf, len);
        s->changed = 1;
        s->lastEditNs = now;
    }
    if (ctrl && contextKeyPressed(ctx, 'v')) paste(s, buf, size, len);
    textOps(ctx, s, buf, size, len);
    if (contextKeyPressed(ctx, KEY_RETURN)) {
        // Return only raises the flag and gives up the focus; acting on the text is left to the
        // caller.
        s->submitted = 1;
        ctx->focusId = 0;
    }
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
        // The text is not put back here: the caller learns of the cancel from the flag. The key is
        // consumed so that one press does not also act elsewhere in the frame.
        s->cancelled = 1;
        ctx->focusId = 0;
        contextKeyConsume(ctx, KEY_ESCAPE);
    }
}

// The icon glyph, or its vector stand-in when the font lacks it.
void drawIcon(UiContext* ctx, int32_t cp, const float* colour, float bx, float by, float H) {
    float cx = bx + H / 2, cy = by + H / 2;
    const GlyphSlot* g = ctx->font ? fontBaseGlyph(ctx->font, cp) : nullptr;
    if (g && g->present) {
        textDrawCodepoint(ctx->renderer, ctx->font, cp, colour, cx, cy, H * 0.6f);
        return;
    }
    Renderer* r = ctx->renderer;
    if (cp == 0xE220 || cp == 0xE224) {
        float rr = H * 0.22f;
        // Written as a negation so that a NaN radius is refused along with zero and negative ones.
        if (!(rr > 0) || !std::isfinite(rr)) return;
        // A ring 1.5 thick with a filled dot inside; for H = 30 the outer radius is 6.6 and the
        // dot's is 2.97. The second code point adds a diagonal stroke that reaches past the ring
        // on both sides.
        drawArc(r, colour, cx, cy, rr - 1.5f, rr, 0, 6.2831853f);
        rendererFillCircle(r, colour, cx, cy, rr * 0.45f);
        if (cp == 0xE224) rendererLine(r, colour, cx - 1.3f * rr, cy + 1.3f * rr, cx + 1.3f * rr, cy - 1.3f * rr, 1.5f);
    } else if (cp == 0xE4F6) {
        float d = H * 0.15f;
        rendererLine(r, colour, cx - d, cy - d, cx + d, cy + d, 1.5f);
        rendererLine(r, colour, cx - d, cy + d, cx + d, cy - d, 1.5f);
    }
}

void menuCommand(UiContext* ctx, TextBoxState* s, ControlId id, int32_t command, char* buf, int32_t size,
                 int32_t* len) {
    if (command == TEXTBOX_MENU_CUT || command == TEXTBOX_MENU_COPY) {
        copySelection(s, buf, *len);
        // The copy has to come first, as deleting drops both the text and the selection offsets.
        if (command == TEXTBOX_MENU_CUT && hasSelection(s)) {
            deleteSelection(s, buf, len);
            // The composition is stored as byte offsets into the text, which no longer match after
            // the edit.
            s->compLength = 0;
            s->changed = 1;
        }
    } else if (command == TEXTBOX_MENU_PASTE) {
        paste(s, buf, size, len);
        s->compLength = 0;
    } else if (command == TEXTBOX_MENU_SELECT_ALL) {
        selectAll(s, *len);
    } else if (command == TEXTBOX_MENU_UNDO) {
        UndoSnapshot* u = (UndoSnapshot*)ctx->undoSnapshot;
        // Same conditions as for Ctrl+Z in keys, but here the caret goes to the end with nothing
        // selected.
        if (u && u->owner == id && u->length < size) {
            snprintf(buf, (size_t)size, "%s", u->text);
            *len = (int32_t)strlen(buf);
            s->caret = *len;
            clearSelection(s);
            s->changed = 1;
        }
    }
    // Every command ends with the box focused again, even one that changed nothing, so typing can
    // go on at once.
    focusSet(ctx, id);
}

}  // namespace

float textboxTextWidth(UiContext* ctx, const char* text, int32_t n, int32_t masked) {
    if (!ctx || !ctx->font || !text) return 0;
    float w = 0;
    // n is a byte count, and a NUL ends the loop earlier. An n of 0 or less gives width 0, which
    // covers the -1 of an unset selection end.
    for (int32_t o = 0; o < n && text[o];) {
        int32_t cp;
        int32_t k = charAt(text, o, &cp);
        // When masked, each character is as wide as a star, whatever its byte length, which
        // matches the stars that are drawn.
        w += advanceOf(ctx->font, masked ? '*' : cp);
        o += k;
    }
    return w;
}

int32_t textboxOffsetAt(UiContext* ctx, const char* text, int32_t masked, float x) {
    if (!text || !text[0]) return 0;
    UiFont* font = ctx ? ctx->font : nullptr;
    float sum = 0;
    int32_t o = 0;
    while (text[o]) {
        int32_t cp;
        int32_t k = charAt(text, o, &cp);
        float a = advanceOf(font, masked ? '*' : cp);
        // The boundary nearer to x wins, and the middle of a character counts as left. With
        // advances of 10, x = 14 gives the offset after the first character, and x = 16 the one
        // after the second. A point past the end gives the text's length.
        if (sum + a * 0.5f >= x) return o;
        sum += a;
        o += k;
    }
    return o;
}

int32_t textboxWordStart(const char* text, int32_t o) {
    if (!text || o <= 0) return 0;
    // Looks at the character before o, so calling it again from a word's start goes on to the
    // previous word. In "foo  bar", offset 7 gives 5, and 5 skips the gap and gives 0.
    int32_t p = prevChar(text, o);
    if (p <= 0) return 0;
    int32_t len = (int32_t)strlen(text);
    int32_t cur = p;
    if (!wordAt(text, p, len)) {
        while (cur > 0 && !wordBefore(text, cur)) cur = prevChar(text, cur);
        if (cur <= 0) return 0;
    }
    while (cur > 0 && wordBefore(text, cur)) cur = prevChar(text, cur);
    return cur;
}

int32_t textboxWordEnd(const char* text, int32_t n, int32_t o) {
    // An offset at or past the end gives the length itself, never a negative value.
    if (!text || o >= n) return n < 0 ? 0 : n;
    if (o < 0) o = 0;
    while (o < n && !wordAt(text, o, n)) o = nextChar(text, n, o);
    while (o < n && wordAt(text, o, n)) o = nextChar(text, n, o);
    // The gap before a word is passed first, then the word: in "foo  bar", offset 3 gives 8.
    return o < n ? o : n;
}

// Runs the box for one frame: focus, press, drag, keys, scroll, drawing, icon and menu, in that
// order, so drawing shows this frame's edits. What lasts between frames is in s. A measure pass
// takes no input and draws nothing. changed, submitted and cancelled are set but not cleared here,
// so the caller resets them.
int32_t textboxEdit(UiContext* ctx, TextBoxState* s, char* buf, int32_t size, float width) {
    if (!ctx || !s || !buf || size <= 0) return 0;
    // The identity is the address of s. The state must stay in one place between frames, or the
    // box counts as a different one and loses its focus and undo snapshot.
    ControlId id = idFromPointer(s);
    bool measuring = ctx->measuring != 0;
    int64_t now = (int64_t)clockNowNs();
    int32_t len = (int32_t)strnlen(buf, (size_t)size);
    // A buffer without a terminator in its size bytes gives up its last byte for one, because the
    // code below relies on the text ending.
    if (len >= size) {
        len = size - 1;
        buf[len] = 0;
    }
    float padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6), padY = metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    float W = width > 0 ? width : metric(ctx, &ThemeGlobals::textbox_width, 200);
    float line = fontLineHeight(ctx->font);
    float H = line + 2 * padY;
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    // The icon takes a square as high as the box at the right end. With W 200, padding 6 and H 28,
    // the visible text width is 200 - 12 - 28 = 160.
    float inset = s->icon ? H : 0;
    float VW = W - 2 * padX - inset;
    if (VW < 4) VW = 4;
    s->iconClicked = 0;

    // 2. focus
    bool focused = false;
    if (measuring) {
        s->compLength = 0;
    } else {
        contextFocusRegister(ctx, id);
        if (ctx->focusId == id) {
            focused = true;
            // Arriving by Tab or by request selects everything, so typing replaces the old text. A
            // click does not take this path and places the caret instead.
            if (ctx->focusMovedByTab == id || ctx->focusRequestId == id) {
                selectAll(s, len);
                s->lastEditNs = now;
                // A request works once; left in place it would select everything again on each
                // frame.
                if (ctx->focusRequestId == id) ctx->focusRequestId = 0;
            }
            // The context has a single snapshot. It is taken when another box owned it, before
            // this frame's keys are handled, so it holds the text as it was before editing. Later
            // frames find this box as owner and leave it alone.
            UndoSnapshot* u = contextUndoSnapshot(ctx);
            if (u && s->kind == TEXTBOX_PASSWORD) snapshotWipe(u);
            else if (u && u->owner != id) snapshotTake(u, id, buf, len);
        }
    }
    if (!focused) {
        s->compLength = 0;
        // A revealed password is hidden again as soon as the box is without focus.
        s->reveal = 0;
    }
    bool masked = s->kind == TEXTBOX_PASSWORD && !s->reveal;
    bool touch = ctx->pointerKind == 3;
    uint32_t mods = contextModifiers(ctx);
    bool shift = (mods & PLATFORM_MOD_SHIFT) != 0;

    // 3, 4. gating and the press
    bool blocked = controlInputBlocked(ctx, id) != 0;
    bool hovered = false;
    if (!measuring) {
        contextDebugLabel(ctx, s->kind == TEXTBOX_PASSWORD ? "password" : "text");
        // The hit area leaves out the icon's square, so a press on the icon does not move the
        // caret.
        float drawn[4] = {x, y, W, H}, hit[4] = {x, y, W - inset, H};
        hovered = controlHitEx(ctx, id, drawn, hit, 0, 0) != 0;
        if (hovered) contextSetControlCursor(ctx, 10);
    }
    if (hovered && !blocked && (ctx->pressed & 1u)) {
        focusSet(ctx, id);
        ctx->activeId = id;
        // Moving the caret by hand abandons a composition in progress.
        s->compLength = 0;
        // Converts the pointer to a distance from the start of the text: the text's left edge is
        // subtracted and the part scrolled out of view added back.
        float px = ctx->pointerX - (x + padX) + s->scrollX;
        int32_t o = textboxOffsetAt(ctx, buf, masked, px);
        int32_t target = o;
        bool grabbed = false;
        // On touch, a press within one line height of either end of the selection takes hold of
        // that end. The opposite end becomes the anchor, so the drag that follows moves only the
        // end under the finger.
        if (focused && touch && hasSelection(s)) {
            float xa = textboxTextWidth(ctx, buf, s->selAnchor, masked);
            float xe = textboxTextWidth(ctx, buf, s->selEnd, masked);
            int32_t fixed = 0;
            if (std::fabs(px - xa) < line) {
                fixed = s->selEnd;
                grabbed = true;
            } else if (std::fabs(px - xe) < line) {
                fixed = s->selAnchor;
                grabbed = true;
            }
            if (grabbed) {
                if (fixed >= 0) s->selAnchor = fixed;
                else if (!shift) s->selAnchor = o;
                else if (s->selAnchor == -1) s->selAnchor = s->caret;
                s->dragging = 1;
            }
        }
        if (!grabbed) {
            // The first press on an unfocused numeric box selects the whole number, unless Shift
            // is held, so that typing replaces it. No drag starts, as the slightest movement would
            // shrink that selection.
            bool numericFresh = s->kind == TEXTBOX_NUMERIC && !focused;
            if (!shift) s->selAnchor = numericFresh ? 0 : o;
            else if (s->selAnchor == -1) s->selAnchor = s->caret;
            if (numericFresh) {
                target = len;
                s->dragging = 0;
            } else {
                s->dragging = 1;
            }
        }
        s->caret = s->selEnd = target;
        s->wordDrag = 0;
        s->lastEditNs = now;
        // The word is found from just after the pressed character, so a press
        // at a word's first letter does not reach back into the word before.
        if (now - s->lastClickNs < TEXTBOX_DOUBLE_CLICK_NS && std::abs(o - s->lastClickOffset) <= TEXTBOX_DOUBLE_CLICK_BYTES &&
            wordAt(buf, o, len)) {
            // In "ab cd" a press at offset 3 steps on to 4 before looking back, which finds start
            // 3 and end 5.
            int32_t ws = textboxWordStart(buf, nextChar(buf, len, o)), we = textboxWordEnd(buf, len, o);
            if (ws < we) {
                s->selAnchor = ws;
                s->selEnd = s->caret = we;
                // The word's bounds are kept so that a drag continuing from here grows the
                // selection by whole words and cannot lose the first one.
                s->wordDrag = 1;
                s->wordStart = ws;
                s->wordEnd = we;
            }
        }
        s->lastClickNs = now;
        s->lastClickOffset = o;
    }
    // 5. long press
    if (!measuring && !blocked && contextLongPress(ctx, id)) {
        float px = ctx->pointerX - (x + padX) + s->scrollX;
        int32_t o = textboxOffsetAt(ctx, buf, masked, px);
        int32_t ws = wordAt(buf, o, len) ? textboxWordStart(buf, nextChar(buf, len, o)) : o;
        int32_t we = textboxWordEnd(buf, len, o);
        // Off a word the long press selects the whole text, so the menu opened below has something
        // to act on.
        if (wordAt(buf, o, len) && ws < we) {
            s->selAnchor = ws;
            s->selEnd = s->caret = we;
        } else {
            selectAll(s, len);
        }
        // The finger is still down; without this its next movement would count as a drag and
        // change the selection.
        s->dragging = 0;
        focusSet(ctx, id);
        // Opened at the lower edge of the box, so the menu does not start on top of the selected
        // text.
        contextMenuOpenAt(ctx, s, ctx->pointerX, y + H);
    }
    // 6. right press
    if (!measuring && hovered && !blocked && (ctx->pressed & 2u)) {
        focusSet(ctx, id);
        contextMenuOpenAt(ctx, s, ctx->pointerX, ctx->pointerY);
    }
    // 7.
    if (!measuring && contextMenuIsOpen(ctx, s)) focusSet(ctx, id);
    // 8. drag (a measure pass takes no input and ends no drag)
    if (measuring) {
    } else if (s->dragging && blocked) {
        s->dragging = s->wordDrag = 0;
        // The active id is given up only when it is this box's own, so another control's capture
        // is not ended.
        if (ctx->activeId == id) ctx->activeId = 0;
    } else if (s->dragging && (ctx->buttons & 1u) && ctx->activeId == id) {
        float px = ctx->pointerX - (x + padX) + s->scrollX;
        int32_t o = textboxOffsetAt(ctx, buf, masked, px);
        if (!s->wordDrag) {
            // An empty selection is anchored at the caret before the end moves, so the drag starts
            // from where the press put it.
            if (s->selAnchor == s->selEnd) s->selAnchor = s->caret;
            s->caret = s->selEnd = o;
        } else if (o < s->wordStart) {
            s->selAnchor = s->caret = textboxWordStart(buf, o);
            s->selEnd = s->wordEnd;
        } else {
            s->selAnchor = s->wordStart;
            s->selEnd = s->caret = o > s->wordEnd ? textboxWordEnd(buf, len, o) : s->wordEnd;
        }
        s->lastEditNs = now;
    }
    if (!measuring && (ctx->released & 1u)) {
        // Releasing the button ends the drag wherever the pointer is, inside the box or not.
        s->dragging = s->wordDrag = 0;
        if (ctx->activeId == id) ctx->activeId = 0;
    }
    // 9. keys
    if (focused && !blocked) keys(ctx, s, id, buf, size, &len, masked);
    masked = s->kind == TEXTBOX_PASSWORD && !s->reveal;

    // 10. caret and scroll
    if (s->caret < 0) s->caret = 0;
    // Offsets in s outlive a frame, while the caller owns the buffer and may have put a shorter
    // text in it.
    if (s->caret > len) s->caret = len;
    float cx = textboxTextWidth(ctx, buf, s->caret, masked);
    // Scrolls just far enough to bring the caret back inside a margin of 4. With 160 visible, no
    // scroll and the caret at 300 in a longer text, scrollX becomes 300 - 160 + 4 = 144.
    if (cx < s->scrollX + 4) s->scrollX = cx - 4 > 0 ? cx - 4 : 0;
    else if (cx > s->scrollX + VW - 4) s->scrollX = cx - VW + 4;
    // After a deletion the old scroll could leave empty space at the right, so it is limited to
    // the width that does not fit.
    float most = textboxTextWidth(ctx, buf, len, masked) - VW;
    if (most < 0) most = 0;
    if (s->scrollX > most) s->scrollX = most;
    // The negated test also turns a NaN into 0.
    if (!(s->scrollX > 0)) s->scrollX = 0;

    // 11. drawing
    if (!measuring) {
        Renderer* r = ctx->renderer;
        SkinDrawParams p;
        memset(&p, 0, sizeof p);
        p.x = x;
        p.y = y;
        p.w = W;
        p.h = H;
        p.state = focused ? SKIN_STATE_FOCUSED : 0;
        float c[4];
        // The plain fill and border are drawn only when the skin has nothing for this box.
        if (!contextSkinDraw(ctx, "textbox", &p)) {
            float rounding = metric(ctx, &ThemeGlobals::rounding, 4);
            controlColor(ctx, "textbox.bg", c);
            rendererFillRoundRect(r, c, x, y, W, H, rounding);
            controlColor(ctx, focused ? "textbox.cursor" : "textbox.border", c);
            rendererStrokeRoundRect(r, c, x, y, W, H, rounding, metric(ctx, &ThemeGlobals::border_width, 1));
        }
        // Scrolled text starts left of the box and may run past its right end, so text, selection
        // and caret are all clipped to the visible width.
        rendererClipPush(r, x + padX, y, VW, H);
        float tx = x + padX - s->scrollX, ty = y + padY;
        if (focused && hasSelection(s)) {
            int32_t a, b;
            selectionRange(s, len, &a, &b);
            float xa = textboxTextWidth(ctx, buf, a, masked), xb = textboxTextWidth(ctx, buf, b, masked);
            controlColor(ctx, "textbox.selection", c);
            if (line > 0 && xb - xa > 0) rendererQuad(r, c, nullptr, tx + xa, ty, xb - xa, line, PAINT_FLAT);
            // The handles mark the two ends that a touch press can take hold of, with a radius of
            // at least 3 however small the padding is.
            if (touch) {
                float rad = padY > 3 ? padY : 3;
                controlColor(ctx, "textbox.cursor", c);
                rendererFillCircle(r, c, tx + xa, ty + line, rad);
                rendererFillCircle(r, c, tx + xb, ty + line, rad);
            }
        }
        controlColor(ctx, "textbox.text", c);
        if (ctx->font) {
            if (masked) {
                char stars[TEXTBOX_MASK_MAX + 1];
                int32_t n = 0;
                // One star per character, not per byte, so the row of stars matches the widths
                // measured for the caret. The array limits how many are drawn.
                for (int32_t o = 0; o < len && n < TEXTBOX_MASK_MAX;) {
                    int32_t cp;
                    o += charAt(buf, o, &cp);
                    stars[n++] = '*';
                }
                stars[n] = 0;
                textDrawStr(r, ctx->font, stars, c, tx, ty);
            } else {
                textDrawStr(r, ctx->font, buf, c, tx, ty);
            }
        }
        if (focused) {
            float rate = metric(ctx, &ThemeGlobals::caret_blink_rate, 0);
            bool show = true;
            if (rate > 0) {
                double period = (double)rate * 1e9;
                // Counts the blink periods since the last edit or caret move; even ones show the
                // caret, so it is solid right after each key. With a rate of 0.5 and 1.2 s gone,
                // the phase is 2, the caret shows, and the next toggle is due at 1.5 s.
                int64_t phase = (int64_t)std::floor((double)(now - s->lastEditNs) / period);
                show = (phase & 1) == 0;
                // Nothing changes before the next toggle: the frame is asked
                // for then, and the window sleeps meanwhile.
                int64_t toggle = s->lastEditNs + (int64_t)std::ceil((double)(phase + 1) * period);
                contextRequestRedrawAt(ctx, toggle > 0 ? (uint64_t)toggle : 0);
            }
            if (show) {
                controlColor(ctx, "textbox.cursor", c);
                rendererQuad(r, c, nullptr, tx + textboxTextWidth(ctx, buf, s->caret, masked), ty, 2, line,
                             PAINT_FLAT);
            }
        }
        rendererClipPop(r);
    }
    // 12. icon button
    if (s->icon != 0 && !measuring) {
        float bx = x + W - H;
        float c[4];
        // A blocked box still shows its icon, dimmed, but skips the click handling and the
        // tooltip.
        if (blocked) {
            controlColor(ctx, "textbox.placeholder", c);
            drawIcon(ctx, s->icon, c, bx, y, H);
        } else {
            ControlInteraction in = {};
            // The icon needs an id of its own, derived from the box's, so that its hover and press
            // are tracked apart from the text's.
            int32_t click = controlBehavior(ctx, id ^ TEXTBOX_ICON_ID_XOR, ControlRect{bx, y, H, H}, 1, 0,
                                            CONTROL_CLICK_ON_RELEASE, &in);
            if (in.hot) {
                const float hoverFill[4] = {1, 1, 1, 0.1f};
                rendererFillRoundRect(ctx->renderer, hoverFill, bx + 2, y + 2, H - 4, H - 4, 4);
                controlColor(ctx, "textbox.text", c);
            } else {
                controlColor(ctx, "textbox.placeholder", c);
            }
            drawIcon(ctx, s->icon, c, bx, y, H);
            if (click) {
                // Lasts for one call, as the flag is cleared near the start of each.
                s->iconClicked = 1;
                focusSet(ctx, id);
            }
            if (in.hot && s->iconTooltip && s->iconTooltip[0]) tooltipSet(ctx, s->iconTooltip);
        }
    }
    // 13. text input state
    if (focused && !measuring) {
        int32_t purpose = s->kind == TEXTBOX_NUMERIC ? 2 : s->kind == TEXTBOX_TEXT_2 ? 3 : s->kind == TEXTBOX_TEXT_3 ? 4 : 1;
        contextTextInputRequest(ctx, purpose, 1, x, y, W, H);
        // The input method gets no text of a password box.
        if (s->kind != TEXTBOX_PASSWORD)
            contextTextInputSurrounding(ctx, buf, s->caret, s->selAnchor, s->selEnd, s->compStart,
                                        s->compLength >= 1 ? s->compLength : 0);
    }
    // 14. context menu
    if (!measuring && contextMenuBegin(ctx, s)) {
        // Cut and Copy are offered only when there is a selection and the text is readable, the
        // same rule the keys follow.
        if (hasSelection(s) && !masked) {
            contextMenuItem(ctx, TEXTBOX_MENU_CUT, "Cut", nullptr, 1);
            contextMenuItem(ctx, TEXTBOX_MENU_COPY, "Copy", nullptr, 1);
        }
        contextMenuItem(ctx, TEXTBOX_MENU_PASTE, "Paste", nullptr, 1);
        contextMenuItem(ctx, TEXTBOX_MENU_SELECT_ALL, "Select all", nullptr, 1);
        contextMenuItem(ctx, TEXTBOX_MENU_UNDO, "Undo", nullptr, 1);
        int32_t command = 0;
        // The command runs after the box has been drawn, so its effect on text, caret and scroll
        // shows in the next frame.
        if (contextMenuEnd(ctx, s, &command)) menuCommand(ctx, s, id, command, buf, size, &len);
    }
    // 15. layout
    controlAdvance(ctx, W, H);
    // Tells whether the box had the focus when the call began: a press that focuses it is reported
    // from the next call on, and Return or Escape still reports 1.
    return focused ? 1 : 0;
}

int32_t textInput(UiContext* ctx, TextBoxState* state, char* buffer, int32_t size, const char* placeholder,
                  float width) {
    if (!ctx) return 0;
    // Read before the box runs, because textboxEdit moves the layout cursor past itself and the
    // placeholder must be drawn at the old place.
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    int32_t result = textboxEdit(ctx, state, buffer, size, width);
    // The buffer is tested after the edit, so the placeholder is gone in the same frame in which
    // the first character arrives.
    if (!buffer || buffer[0] || ctx->measuring || !placeholder || !placeholder[0] || !ctx->font) return result;
    float padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6), padY = metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    // Width, padding and icon inset are worked out the same way as in textboxEdit and must stay
    // so, or the placeholder would not line up with typed text.
    float W = width > 0 ? width : metric(ctx, &ThemeGlobals::textbox_width, 200);
    float line = fontLineHeight(ctx->font);
    float inset = state && state->icon ? line + 2 * padY : 0;
    float c[4];
    controlColor(ctx, "textbox.placeholder", c);
    rendererClipPush(ctx->renderer, x + padX, y, W - 2 * padX - inset, line + 2 * padY);
    textDrawStr(ctx->renderer, ctx->font, placeholder, c, x + padX, y + padY);
    rendererClipPop(ctx->renderer);
    return result;
}
