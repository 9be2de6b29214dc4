#pragma once
// Drives the sign-in panel through whole frames on the scripted window
// layer: typing, keys and clicks at the places the panel's layout puts its
// controls, and which form field a typed text reached.
#include <algorithm>
#include <cstring>
#include <string>

#include "account/account.h"
#include "controls/behavior.h"
#include "ui/context.h"
#include "ui/context_controls.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"

namespace signintest {

constexpr int WINDOW_W = 1280, WINDOW_H = 720;

// Where the panel's controls lie, from the same metrics the panel reads.
struct PanelGeometry {
    float row, sy, step, x, w, top, fieldsTop, line, box;
    explicit PanelGeometry(UiContext* ctx) {
        row = contextRowHeight(ctx);
        sy = ctx->globals->spacing[1];
        float inner = 3 * ctx->globals->padding[0];
        step = 1.5f * sy + row;
        float panelH = 2 * (row + sy) + 4 * step + 3 * sy + 2 * inner + 42 + 36 + 2 * sy + 46 + 2 * sy + 66;
        float px = (contextViewWidth(ctx) - 420) / 2, py = (contextViewHeight(ctx) - panelH) / 2;
        x = px + inner;
        w = 420 - 2 * inner;
        top = py + inner;
        fieldsTop = top + 42 + 3 * sy + 36;
        line = fontLineHeight(ctx->font);
        box = ctx->globals->checkbox_size;
    }
    float fieldTop(int index) const { return fieldsTop + (float)index * step; }
    float passwordTop(bool registration) const { return fieldTop(registration ? 3 : 1); }
    float checkTop(int index) const { return passwordTop(true) + step + (float)index * (row + sy); }
    float submitTop(bool registration) const {
        float bottom = registration ? checkTop(1) + row : passwordTop(false) + row;
        return bottom + 1.5f * sy;
    }
};

struct Driver : uitest::Harness {
    Driver() : Harness(WINDOW_W, WINDOW_H) {}
    ~Driver() { contextControlsFree(ctx); }

    // One frame of the panel as the main window builds it; body runs first
    // (a probe of the renderer), after it the check.
    template <typename F, typename G>
    void step(F before, G after) {
        frame([&](UiContext* c) {
            themeColorsGet(c);
            before(c);
            signInPanel(c, &g_launcher, contextViewWidth(c), contextViewHeight(c));
            after(c);
        });
    }
    void step() {
        step([](UiContext*) {}, [](UiContext*) {});
    }
    PanelGeometry geometry() { return PanelGeometry(ctx); }

    // Text events of at most 12 bytes, cut only between characters.
    void type(const std::string& text) {
        size_t at = 0;
        while (at < text.size()) {
            size_t n = std::min<size_t>(12, text.size() - at);
            while (at + n < text.size() && ((unsigned char)text[at + n] & 0xC0) == 0x80) n--;
            uitest::Harness::text(text.substr(at, n).c_str());
            step();
            at += n;
        }
    }
    void press(uint32_t k, uint32_t mods = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
        step();
    }
    void click(float x, float y) {
        motion((int)x, (int)y);
        step();
        button(PLATFORM_EVENT_BUTTON_DOWN);
        step();
        button(PLATFORM_EVENT_BUTTON_UP);
        step();
    }

    void clickMode(int mode) {
        PanelGeometry g = geometry();
        click(g.x + g.w / 4 + (float)mode * g.w / 2, g.top + 21);
    }
    void clickEye(bool registration = false) {
        PanelGeometry g = geometry();
        click(g.x + g.w - g.row / 2, g.passwordTop(registration) + g.row / 2);
    }
    void clickCheck(int index) {
        PanelGeometry g = geometry();
        float h = std::max(g.box, g.line);
        click(g.x + g.box / 2, g.checkTop(index) + h / 2);
    }
    void clickSubmit(bool registration) {
        PanelGeometry g = geometry();
        click(g.x + g.w / 2, g.submitTop(registration) + 23);
    }
};

inline LoginForm* form() { return signInForm(); }

// Which field holds exactly text ("" when none does).
inline const char* fieldHolding(const char* text) {
    LoginForm* f = form();
    if (!strcmp(f->username, text)) return "username";
    if (!strcmp(f->password, text)) return "password";
    if (!strcmp(f->name, text)) return "name";
    if (!strcmp(f->email, text)) return "email";
    return "";
}

inline bool allZero(const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; i++)
        if (p[i]) return false;
    return true;
}

}  // namespace signintest
