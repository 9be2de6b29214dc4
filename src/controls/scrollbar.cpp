// Scroll bars and the splitter.
#include "controls/scrollbar.h"

#include <cstring>

#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/theme.h"

namespace {

// Works out where a scroll bar's parts lie, turns presses, drags and wheel movement into a clamped
// offset, and paints the bar; a last function drags a column edge. The layout is rebuilt from
// offset, content and view on each call, so nothing cached can go stale between input and drawing.
// What lasts between frames is the caller's offset, drag flag and grab distance, plus the active
// id in the context. Call the input function before the drawing one with the same rectangle, so
// that the thumb is painted at the offset just set.
constexpr int32_t CURSOR_RESIZE_H = 3;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Half-open: the left and top edges count, the right and bottom do not, so a button and the track
// touching it cannot both claim the pointer.
bool inside(const float r[4], float px, float py) {
    return r[0] <= px && px < r[0] + r[2] && r[1] <= py && py < r[1] + r[3];
}

void setRect(float r[4], float x, float y, float w, float h) {
    r[0] = x;
    r[1] = y;
    r[2] = w;
    r[3] = h;
}

// Returns false when no skin piece was drawn, and the callers then paint with theme colours.
bool skin(UiContext* ctx, const char* name, const float r[4], uint8_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = r[0];
    p.y = r[1];
    p.w = r[2];
    p.h = r[3];
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

// A triangle scaled by the box width. For a 10 pixel box at the origin pointing down, the tip is
// at (5, 7.8) and the base runs from x 2.8 to 7.2 at y 2.2.
void arrow(UiContext* ctx, const float box[4], int32_t horizontal, int32_t forward, const float c[4]) {
    float b = box[2], cx = box[0] + b / 2, cy = box[1] + box[3] / 2;
    float s = forward ? 1.0f : -1.0f;
    float pts[6];
    if (!horizontal) {
        float tipY = cy + s * 0.28f * b, baseY = cy - s * 0.28f * b;
        float p[6] = {cx, tipY, cx - 0.22f * b, baseY, cx + 0.22f * b, baseY};
        memcpy(pts, p, sizeof pts);
    } else {
        float tipX = cx + s * 0.28f * b, baseX = cx - s * 0.28f * b;
        float p[6] = {tipX, cy, baseX, cy - 0.22f * b, baseX, cy + 0.22f * b};
        memcpy(pts, p, sizeof pts);
    }
    float fan[8] = {pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], pts[0], pts[1]};
    rendererFillFan(ctx->renderer, fan, 3, c);
}

}  // namespace

// With view and h 200, content 800, offset 300 and no theme, maxScroll is 600, ratio 0.5 and the
// thumb 50 long. It has 150 pixels to travel, so it starts at y + 75.
void scrollbarGeometry(UiContext* ctx, int32_t horizontal, float x, float y, float w, float h, float content,
                       float view, float offset, ScrollBarGeometry* g) {
    memset(g, 0, sizeof *g);
    g->horizontal = horizontal ? 1 : 0;
    // When the content fits, present stays 0 and the rectangles stay zero, so callers must test
    // present first. Past this line maxScroll is above zero, which the division below needs.
    if (!(content > view)) return;
    const ThemeGlobals* G = ctx ? ctx->globals : nullptr;
    g->present = 1;
    g->maxScroll = content - view;
    float off = clampf(offset, 0, g->maxScroll);
    g->ratio = clampf(off / g->maxScroll, 0, 1);
    float t = G ? G->scrollbar_width : 10;
    float length = horizontal ? w : h;
    // Buttons appear only while the bar is longer than three thicknesses: at thickness 10, a
    // length of 30 has none and 31 leaves an 11 pixel track between two buttons.
    float b = (G && G->scrollbar_buttons > 0.5f && 3 * t < length) ? t : 0;
    g->thickness = t;
    g->buttonSize = b;
    float L = length - 2 * b;
    g->trackLength = L;
    float thumbMin = G ? G->scrollbar_thumb_min : 24;
    float want = view * view / content;
    // The proportional length is raised to the minimum and then capped at the track, so the travel
    // left over cannot be negative. View 200 over content 4000 wants 10 and gets the default 24.
    g->thumbLength = L < (want > thumbMin ? want : thumbMin) ? L : (want > thumbMin ? want : thumbMin);
    float grab = G && G->scrollbar_grab > 0 ? G->scrollbar_grab : 0;
    if (!horizontal) {
        float cx = x + w - t;
        g->trackStart = y + b;
        setRect(g->bar, cx, y, t, h);
        setRect(g->button1, cx, y, t, b);
        setRect(g->button2, cx, y + h - b, t, b);
        setRect(g->track, cx, y + b, t, L);
        g->thumbStart = g->trackStart + g->ratio * (L - g->thumbLength);
        setRect(g->thumb, cx, g->thumbStart, t, g->thumbLength);
        setRect(g->hit, cx - grab, y, t + grab, h);
    } else {
        float ry = y + h - t;
        g->trackStart = x + b;
        setRect(g->bar, x, ry, w, t);
        setRect(g->button1, x, ry, b, t);
        setRect(g->button2, x + w - b, ry, b, t);
        setRect(g->track, x + b, ry, L, t);
        g->thumbStart = g->trackStart + g->ratio * (L - g->thumbLength);
        setRect(g->thumb, g->thumbStart, ry, g->thumbLength, t);
        setRect(g->hit, x, ry - grab, w, t + grab);
    }
}

// All tests use the geometry passed in, which still reflects the offset from before this call. A
// button press returns early and keeps the id active; a later call sees the release and lets go.
int32_t scrollbarPointerInput(UiContext* ctx, ControlId id, const ScrollBarGeometry* g, float view, float* offset,
                              int32_t* dragging, float* grab) {
    if (!ctx || !g->present || ctx->measuring) return 0;
    bool othersHold = ctx->activeId != 0 && ctx->activeId != id;
    bool allowed = !controlInputBlocked(ctx, id) && !othersHold;
    int32_t over = controlHitEx(ctx, id, g->bar, g->hit, 0, 0);
    // A bar on a layer below the input floor gives up its drag and its hold, so it cannot keep the
    // pointer while something above takes input.
    if (ctx->currentLayer < ctx->inputFloor) {
        *dragging = 0;
        if (ctx->activeId == id) ctx->activeId = 0;
        return 0;
    }
    float px = ctx->pointerX, py = ctx->pointerY;
    float along = g->horizontal ? px : py;
    float step = ctx->globals ? ctx->globals->scroll_step : 120;
    bool pressedNow = (ctx->pressed & 1u) != 0;
    bool onThumb = inside(g->thumb, px, py);
    if (pressedNow && over && allowed) {
        if (g->buttonSize > 0 && inside(g->button1, px, py)) {
            *offset = clampf(*offset - step, 0, g->maxScroll);
            ctx->activeId = ctx->hoveredId = id;
            return 1;
        }
        if (g->buttonSize > 0 && inside(g->button2, px, py)) {
            *offset = clampf(*offset + step, 0, g->maxScroll);
            ctx->activeId = ctx->hoveredId = id;
            return 1;
        }
        // The distance from thumb start to pointer is kept for the whole drag, so the thumb does
        // not jump to the pointer on the press.
        if (onThumb) {
            ctx->activeId = id;
            if (ctx->pointerDown && !*dragging) {
                *dragging = 1;
                *grab = along - g->thumbStart;
            }
        } else {
            ctx->activeId = ctx->hoveredId = id;
            // A page is 80% of the view, so a fifth of the old content stays visible: 160 for a
            // view of 200. This branch does not start a drag.
            float page = 0.8f * view;
            *offset = clampf(*offset + (along < g->thumbStart ? -page : page), 0, g->maxScroll);
        }
    }
    bool holds = ctx->activeId == id;
    if ((allowed && onThumb && over) || holds) ctx->hoveredId = id;
    float room = g->trackLength - g->thumbLength;
    // Inverse of the thumb placement. With maxScroll 600, room 150, track start 0 and a grab of
    // 15, a pointer at 105 gives 600 * 90 / 150 = 360. A thumb that fills the track has no room
    // and is skipped.
    if (*dragging && holds && ctx->pointerDown && room > 0)
        *offset = clampf(g->maxScroll * (along - *grab - g->trackStart) / room, 0, g->maxScroll);
    // Checking pointerDown as well ends the hold even if the release itself was not seen by this
    // bar.
    if (holds && ((ctx->released & 1u) || !ctx->pointerDown)) {
        *dragging = 0;
        ctx->activeId = 0;
    }
    return allowed ? 1 : 0;
}

float scrollbarInput(UiContext* ctx, ScrollBarState* state, int32_t horizontal, const ControlRect* wheel, float x,
                     float y, float w, float h, float content, float view) {
    if (!state) return 0;
    ScrollBarGeometry g;
    scrollbarGeometry(ctx, horizontal, x, y, w, h, content, view, state->offset, &g);
    if (!g.present) {
        // Once the content fits, the offset is dropped, so content that grows again later starts
        // from its beginning.
        state->offset = 0;
        return 0;
    }
    // Content may have shrunk since the last frame; clamping first makes the steps below start
    // from a reachable offset.
    state->offset = clampf(state->offset, 0, g.maxScroll);
    if (!ctx || ctx->measuring) return state->offset;
    // The id comes from the state's address, so the state must stay in place while a drag runs.
    ControlId id = idFromPointer(state);
    int32_t allowed = scrollbarPointerInput(ctx, id, &g, view, &state->offset, &state->barDragging, &state->barGrab);
    float wr[4] = {x, y, w, h + (ctx->globals ? ctx->globals->scrollbar_width : 10)};
    if (wheel) setRect(wr, wheel->x, wheel->y, wheel->w, wheel->h);
    // During a drag the wheel also acts with the pointer outside the region.
    bool wheelActs = (state->barDragging && ctx->activeId == id) || (allowed && inside(wr, ctx->pointerX, ctx->pointerY));
    if (wheelActs) {
        float step = ctx->globals ? ctx->globals->scroll_step : 120;
        if (!horizontal) {
            state->offset -= ctx->wheelY * step;
            // Zeroing the wheel consumes it, so code later in the frame does not scroll by it
            // again.
            ctx->wheelY = 0;
        } else if (ctx->wheelX != 0) {
            // A horizontal bar prefers wheelX and takes wheelY only with Shift held. Plain
            // vertical movement is left for others.
            state->offset += ctx->wheelX * step;
            ctx->wheelX = 0;
        } else if (ctx->modifiers & PLATFORM_MOD_SHIFT) {
            state->offset += -ctx->wheelY * step;
            ctx->wheelY = 0;
        }
    }
    // The wheel steps above are not clamped, so this restores the range.
    state->offset = clampf(state->offset, 0, g.maxScroll);
    return state->offset;
}

void scrollbarDrawGeometry(UiContext* ctx, const ScrollBarGeometry* g, int32_t dragging) {
    if (!ctx || !g->present || ctx->measuring || !ctx->renderer) return;
    float c[4];
    if (!skin(ctx, "scrollbar_track", g->track, 0)) {
        controlColor(ctx, "scrollbar.track_bg", c);
        if (c[3] > 0.001f) rendererFillRect(ctx->renderer, c, g->track[0], g->track[1], g->track[2], g->track[3]);
    }
    if (g->buttonSize > 0) {
        controlColor(ctx, "scrollbar.thumb_bg", c);
        float b1[4] = {g->button1[0], g->button1[1], g->buttonSize, g->buttonSize};
        float b2[4] = {g->button2[0], g->button2[1], g->buttonSize, g->buttonSize};
        arrow(ctx, b1, g->horizontal, 0, c);
        arrow(ctx, b2, g->horizontal, 1, c);
    }
    bool hover = inside(g->thumb, ctx->pointerX, ctx->pointerY);
    // Dragging wins over hover, since a dragged thumb can lag behind a pointer that has run past
    // the end.
    uint8_t state = dragging ? SKIN_STATE_ACTIVE : hover ? SKIN_STATE_HOVER : 0;
    if (!skin(ctx, "scrollbar_thumb", g->thumb, state)) {
        controlColor(ctx, dragging ? "scrollbar.active_thumb" : hover ? "scrollbar.hover_thumb" : "scrollbar.thumb_bg",
                     c);
        rendererFillRoundRect(ctx->renderer, c, g->thumb[0], g->thumb[1], g->thumb[2], g->thumb[3], g->thickness / 2);
    }
}

void scrollbarDraw(UiContext* ctx, ScrollBarState* state, int32_t horizontal, float x, float y, float w, float h,
                   float content, float view) {
    if (!ctx || !state || ctx->measuring) return;
    ScrollBarGeometry g;
    scrollbarGeometry(ctx, horizontal, x, y, w, h, content, view, state->offset, &g);
    scrollbarDrawGeometry(ctx, &g, state->barDragging);
}

// The width follows the pointer itself, with no grab offset: with a view 1200 wide, fromLeft 0 and
// the pointer at 900, it becomes 300. Without a hold the given width comes back unchanged, not
// even clamped.
float splitterDrag(UiContext* ctx, ControlId id, float x, float y, float h, float width, float fromLeft,
                   float minimum, float maximum) {
    if (!ctx || ctx->measuring) return width;
    const ThemeGlobals* G = ctx->globals;
    float sw = G ? G->splitter_width : 4;
    float grabW = G ? G->dock_splitter_grab : 6;
    // The grab zone is at least as wide as the drawn line; both are centred on x.
    if (sw > grabW) grabW = sw;
    float drawn[4] = {x - sw / 2, y, sw, h};
    float hit[4] = {x - grabW / 2, y, grabW, h};
    contextDebugLabel(ctx, "splitter");
    int32_t over = controlHitEx(ctx, id, drawn, hit, 0, 0);
    float value = width;
    bool holds = ctx->activeId == id;
    if (holds) {
        float px = ctx->pointerX;
        value = fromLeft > 0 ? px : contextViewWidth(ctx) - px;
        if (value > maximum) value = maximum;
        // Tested after the maximum, so the minimum wins if the two conflict.
        if (value < minimum) value = minimum;
        contextRequestRedraw(ctx);
        // Released after the value is taken, so the last pointer position still counts.
        if ((ctx->released & 1u) || !ctx->pointerDown) ctx->activeId = 0;
    }
    if (over || holds) contextSetCursorShape(ctx, CURSOR_RESIZE_H);
    if (h > 0 && sw > 0 && ctx->renderer) {
        float c[4];
        controlColor(ctx, holds ? "splitter.drag_bg" : over ? "splitter.hover_bg" : "splitter.bg", c);
        rendererFillRect(ctx->renderer, c, drawn[0], drawn[1], drawn[2], drawn[3]);
    }
    return value;
}
