// A window of a few controls drawn from the built-in skins: a panel, three
// buttons, a checkbox and a slider, with hover, press, Tab focus and a
// tooltip. Ends when the window closes, at Escape, or after --frames N
// (which asks for every frame, so that the N frames come back to back).
// --report N prints, every N passes of the loop, how many passes ran and how
// many frames were presented, so that an idle window can be seen to stop,
// and the clock in milliseconds.
// --text-field adds a text field that holds the focus from the start, its
// caret blinking every half second unless the theme sets a rate of its own.
//
//   ui_demo [--frames N] [--report N] [--colliders] [--text-field]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/textbox.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "talvo.h"

namespace {

// Caret blink of the text field when the theme gives none, in seconds.
constexpr float DEMO_CARET_BLINK = 0.5f;

struct DemoState {
    int clicks[3];
    int checked;
    float slider;
    TextBoxState field;
    char fieldText[64];
    int fieldFocused;
};

void drawSkin(UiContext* ctx, const char* skin, float x, float y, float w, float h, int32_t state, float value,
              const char* text) {
    SkinDrawParams p = {};
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    p.value = value;
    p.text = text;
    if (!contextSkinDraw(ctx, skin, &p)) {
        float c[4];
        contextPaletteColor(ctx, "button.bg", c);
        rendererFillRoundRect(contextRenderer(ctx), c, x, y, w, h, 4);
    }
}

bool skinHasTextFor(UiContext* ctx, const char* name) {
    SkinContext sc;
    contextSkinContext(ctx, &sc);
    return skinHasText(&sc, name);
}

// id, size, behaviour, then drawing; answers a click.
int demoButton(UiContext* ctx, const char* label, const char* tip) {
    ControlId id = contextHashId(ctx, label);
    float x = contextCursorX(ctx), y = contextCursorY(ctx), w = 120, h = 32;
    contextDebugLabel(ctx, label);
    int hovered = controlHit(ctx, id, x, y, w, h);
    contextFocusRegister(ctx, id);
    int active = contextActiveId(ctx) == id;
    int clicked = hovered && active && (controlReleased(ctx, id) & 1u);
    if (focusIs(ctx, id) && contextKeyPressed(ctx, ' ')) clicked = 1;
    if (controlPressed(ctx, id) & 1u) focusSet(ctx, id);
    if (hovered && tip) tooltipSet(ctx, tip);
    int32_t state = active ? 4 : (hovered ? 2 : 1);
    if (focusIs(ctx, id)) state |= 16;
    drawSkin(ctx, "button", x, y, w, h, state, 0, label);
    UiFont* font = contextFont(ctx);
    if (font && !skinHasTextFor(ctx, "button")) {
        float fg[4];
        contextPaletteColor(ctx, "button.text", fg);
        textDrawStr(contextRenderer(ctx), font, label, fg, x + (w - textWidthStr(font, label)) / 2,
                    textCenterY(font, y, h));
    }
    layoutAdvance(ctx, w, h, 8);
    return clicked;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher's level: nothing below INFO.
    logSetLevel(LOG_INFO);
    long frames = 0, report = 0;
    bool textField = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = strtol(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--report") == 0 && i + 1 < argc) report = strtol(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--colliders") == 0) contextDebugHitRects(1);
        else if (strcmp(argv[i], "--text-field") == 0) textField = true;
    }
    UiContext* ctx = contextOpenWindow("Talvo demo", 480, 320);
    if (!ctx) {
        fprintf(stderr, "ui_demo: no window\n");
        return 1;
    }
    DemoState st = {};
    snprintf(st.fieldText, sizeof st.fieldText, "%s", "Talvo");
    ThemeGlobals* globals = contextGlobals(ctx);
    if (textField && globals && !(globals->caret_blink_rate > 0)) globals->caret_blink_rate = DEMO_CARET_BLINK;
    const char* labels[3] = {"Pelaa", "Asenna", "Poista"};
    long shown = 0, passes = 0;
    while (!contextQuitRequested(ctx)) {
        if (report > 0 && ++passes % report == 0) {
            printf("ui_demo: passes %ld frames %d ms %llu\n", passes, ctx->framesPresented,
                   (unsigned long long)(clockNowNs() / 1000000ull));
            fflush(stdout);
        }
        if (!contextBegin(ctx)) continue;
        if (contextKeyPressed(ctx, KEY_ESCAPE)) contextRequestQuit(ctx);
        float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
        drawSkin(ctx, "panel", 16, 16, vw - 32, vh - 32, 1, 0, nullptr);
        contextSetCursorX(ctx, 32);
        contextSetCursorY(ctx, 32);
        rowBegin(ctx);
        for (int i = 0; i < 3; i++)
            if (demoButton(ctx, labels[i], "Napsauta")) st.clicks[i]++;
        rowEnd(ctx);
        // checkbox
        ControlId cb = contextHashId(ctx, "check");
        float cx = 32, cy = contextCursorY(ctx) + 16;
        int hov = controlHit(ctx, cb, cx, cy, 20, 20);
        if (hov && (controlReleased(ctx, cb) & 1u) && contextActiveId(ctx) == cb) st.checked = !st.checked;
        drawSkin(ctx, "checkbox", cx, cy, 20, 20, (hov ? 2 : 1) | (st.checked ? 32 : 0), st.checked ? 1.f : 0.f,
                 nullptr);
        // slider
        ControlId sl = contextHashId(ctx, "slider");
        float sx = 32, sy = cy + 40, sw = vw - 96;
        controlHit(ctx, sl, sx, sy, sw, 20);
        if (contextActiveId(ctx) == sl && (contextPointerButtons(ctx) & 1u)) {
            float v = (contextPointerX(ctx) - sx) / sw;
            st.slider = v < 0 ? 0 : (v > 1 ? 1 : v);
        }
        drawSkin(ctx, "slider_track", sx, sy + 8, sw, 4, 1, st.slider, nullptr);
        drawSkin(ctx, "slider_thumb", sx + st.slider * sw - 7, sy, 14, 20, 1, st.slider, nullptr);
        UiFont* font = contextFont(ctx);
        if (font) {
            char line[128];
            snprintf(line, sizeof line, "%d / %d / %d  %s  %.0f%%", st.clicks[0], st.clicks[1], st.clicks[2],
                     st.checked ? "x" : "-", (double)(st.slider * 100));
            float fg[4];
            contextPaletteColor(ctx, "label.text", fg);
            textDrawStr(contextRenderer(ctx), font, line, fg, 32, sy + 40);
        }
        if (textField) {
            if (!st.fieldFocused) focusSetState(ctx, &st.field);
            st.fieldFocused = 1;
            contextSetCursorX(ctx, 32);
            contextSetCursorY(ctx, sy + 72);
            textboxEdit(ctx, &st.field, st.fieldText, (int32_t)sizeof st.fieldText, sw);
        }
        if (frames > 0) contextRequestRedraw(ctx);
        contextFrameEnd(ctx);
        if (frames > 0 && ++shown >= frames) break;
    }
    contextFree(ctx);
    return 0;
}
