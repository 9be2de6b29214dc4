// The sign-in panel of a launcher nobody is signed in to: one glass panel
// with the sign-in form and the account-creation form. The account module
// checks the fields, builds the request body and starts the request; the
// service pump reads the reply. This file keeps the form between frames,
// places the keyboard focus and draws.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "account/account.h"
#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/checkbox.h"
#include "controls/textbox.h"
#include "core/platform_posix.h"
#include "gpu/renderer.h"
#include "base/config.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

namespace {

constexpr float PANEL_WIDTH = 420.0f;
constexpr float SEGMENT_HEIGHT = 42.0f;
constexpr float HINT_HEIGHT = 22.0f;
constexpr float HINT_TO_FIELDS = 36.0f;
constexpr float SUBMIT_HEIGHT = 46.0f;
constexpr float MESSAGE_HEIGHT = 66.0f;
constexpr float READ_WIDTH = 70.0f;
constexpr int32_t EYE_ICON = 0xE220;
constexpr int32_t EYE_CLOSED_ICON = 0xE224;
constexpr size_t HINT_MAX = 256;
constexpr size_t DOMAIN_MAX = 256;
constexpr size_t ADDRESS_MAX = 1024;

const float MESSAGE_COLOUR[4] = {0.9f, 0.45f, 0.42f, 1.0f};

// The form and its boxes, kept across frames while signed out; main thread.
struct SignInView {
    LoginForm form;
    TextBoxState username;
    TextBoxState password;  // the password kind; its reveal flag shows the text
    TextBoxState name;
    TextBoxState email;
    int32_t requestSeen;    // a request was in flight at the last frame
    int32_t revealShown;    // the password box's reveal flag at the end of the last frame
};

SignInView g_signIn;


TextBoxState* boxOf(int32_t field) {
    switch (field) {
    case LOGIN_FIELD_USERNAME: return &g_signIn.username;
    case LOGIN_FIELD_PASSWORD: return &g_signIn.password;
    case LOGIN_FIELD_NAME: return &g_signIn.name;
    case LOGIN_FIELD_EMAIL: return &g_signIn.email;
    default: return nullptr;
    }
}

// The first field that needs input, where the focus goes once.
int32_t firstFieldToFill(const LoginForm* form) {
    if (form->mode == 0)
        return form->username[0] && !form->password[0] ? LOGIN_FIELD_PASSWORD : LOGIN_FIELD_USERNAME;
    if (!form->username[0]) return LOGIN_FIELD_USERNAME;
    if (!form->name[0]) return LOGIN_FIELD_NAME;
    if (!form->email[0]) return LOGIN_FIELD_EMAIL;
    return LOGIN_FIELD_PASSWORD;
}

// The service's web domain for the hint lines: the host of its origin.
void webDomain(char* out, size_t size) {
    const char* origin = configServiceOrigin();
    const char* host = strstr(origin, "://");
    host = host ? host + 3 : origin;
    size_t n = strcspn(host, ":/");
    if (n >= size) n = size - 1;
    memcpy(out, host, n);
    out[n] = 0;
}

void field(UiContext* ctx, TextBoxState* state, char* buffer, size_t size, const char* placeholder, float x, float y,
           float w) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    textInput(ctx, state, buffer, (int32_t)size, placeholder, w);
}

void checkRow(UiContext* ctx, const char* label, int32_t* value, float x, float y) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    checkboxToggle(ctx, label, value);
}

// A press of the submit button or Enter in a box: the account module checks
// and starts the request. Past the checks the password box hides its text
// again, whether or not the request could start.
void submit(UiContext* ctx, LoginForm* form) {
    form->focusField = LOGIN_FIELD_NONE;
    int started = form->mode == 0 ? accountLoginSubmit(&g_account, form) : accountRegisterSubmit(&g_account, form);
    if (started || form->focusField == LOGIN_FIELD_NONE) g_signIn.password.reveal = 0;
    if (TextBoxState* box = boxOf(form->focusField)) focusSetState(ctx, box);
    form->focusField = LOGIN_FIELD_NONE;
}

}  // namespace

LoginForm* signInForm() { return &g_signIn.form; }

void signInFormReset() {
    g_signIn.form.focusPlaced = 0;
    sodium_memzero(g_signIn.form.password, sizeof g_signIn.form.password);
    g_signIn.password.reveal = 0;
    g_signIn.revealShown = 0;
}

void signInViewFree() { sodium_memzero(&g_signIn, sizeof g_signIn); }

void signInPanel(UiContext* ctx, LauncherApp* launcher, float width, float height) {
    LoginForm* form = &g_signIn.form;
    bool inFlight = g_account.login != nullptr;
    // A reply came in (signed in, or a message for the form): the focus goes
    // where the outcome wants it, by the same rule as at the start.
    if (g_signIn.requestSeen && !inFlight) form->focusPlaced = 0;
    g_signIn.requestSeen = inFlight ? 1 : 0;
    g_signIn.password.kind = TEXTBOX_PASSWORD;

    float row = contextRowHeight(ctx), sy = spaceY(ctx), inner = 3 * padX(ctx);
    float step = 1.5f * sy + row;
    float panelH = 2 * (row + sy) + 4 * step + 3 * sy + 2 * inner + SEGMENT_HEIGHT + HINT_TO_FIELDS + 2 * sy +
                   SUBMIT_HEIGHT + 2 * sy + MESSAGE_HEIGHT;
    float px = (width - PANEL_WIDTH) / 2, py = (height - panelH) / 2;
    Renderer* r = ctx->renderer;
    rendererClipPush(r, px, py, PANEL_WIDTH, panelH);
    const float panel[4] = {px, py, PANEL_WIDTH, panelH};
    kitButtonSkin(ctx, "rv_glass", panel, 0);

    float x = px + inner, y = py + inner, w = PANEL_WIDTH - 2 * inner;

    // Sign in or create an account; the mode stays while a request runs.
    Segment halves[2] = {{uiText(107), 0, w / 2}, {uiText(114), 0, w / 2}};
    int32_t mode = form->mode;
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    bool switched = false;
    if (segmentedSelect(ctx, halves, 2, &mode, SEGMENT_HEIGHT) && !inFlight && mode != form->mode) {
        form->mode = mode;
        form->focusPlaced = 0;
        g_account.loginError[0] = 0;
        switched = true;
        contextRequestRedraw(ctx);
    }
    bool registration = form->mode == 1;

    y += 3 * sy + SEGMENT_HEIGHT;
    char domain[DOMAIN_MAX], hint[HINT_MAX];
    webDomain(domain, sizeof domain);
    snprintf(hint, sizeof hint, uiText(registration ? 116 : 108), domain);
    UiFont* base = contextFont(ctx);
    uiTextDraw(ctx, base, hint, g_themeColors.textDim, x, y, HINT_HEIGHT);
    y += HINT_TO_FIELDS;

    // Not in the frame of a switch by Space: its text would land in the box.
    if (!form->focusPlaced && !switched) {
        focusSetState(ctx, boxOf(firstFieldToFill(form)));
        form->focusPlaced = 1;
    }

    field(ctx, &g_signIn.username, form->username, sizeof form->username, uiText(109), x, y, w);
    y += step;
    if (registration) {
        field(ctx, &g_signIn.name, form->name, sizeof form->name, uiText(117), x, y, w);
        y += step;
        field(ctx, &g_signIn.email, form->email, sizeof form->email, uiText(118), x, y, w);
        y += step;
    }
    TextBoxState* pw = &g_signIn.password;
    pw->icon = pw->reveal ? EYE_CLOSED_ICON : EYE_ICON;
    pw->iconTooltip = uiText(pw->reveal ? 112 : 111);
    field(ctx, pw, form->password, sizeof form->password, uiText(110), x, y, w);
    // The press on the eye takes the focus from the box until the click
    // gives it back, and the box hides its text meanwhile: the click flips
    // what was shown before the press.
    if (pw->iconClicked) {
        pw->reveal = g_signIn.revealShown ? 0 : 1;
        contextRequestRedraw(ctx);
    }
    float bottom = y + row;
    if (registration) {
        float ageY = y + step;
        checkRow(ctx, uiText(119), &form->ageOk, x, ageY);
        float privacyY = ageY + row + sy;
        checkRow(ctx, uiText(120), &form->privacyOk, x, privacyY);
        const float read[4] = {x + w - READ_WIDTH, privacyY, READ_WIDTH, row};
        if (uiRowButton(ctx, launcher, "rv_button", uiText(121), g_themeColors.text, true, read, false)) {
            char address[ADDRESS_MAX];
            configPrivacyAddress(address, sizeof address);
            openUrl(address);
        }
        bottom = privacyY + row;
    }

    // Enter in any box counts as a press of the submit button.
    bool entered = false;
    for (TextBoxState* box : {&g_signIn.username, &g_signIn.password, &g_signIn.name, &g_signIn.email}) {
        if (box->submitted) entered = true;
        box->submitted = 0;
    }
    float buttonY = bottom + 1.5f * sy;
    int32_t label = inFlight ? (g_account.loginIsRegister ? 122 : 115) : (registration ? 114 : 113);
    const float button[4] = {x, buttonY, w, SUBMIT_HEIGHT};
    bool pressed = uiRowButton(ctx, launcher, "rv_play", uiText(label), g_themeColors.surface, true, button, false);
    if ((pressed || entered) && !inFlight) submit(ctx, form);

    if (g_account.loginError[0]) {
        float my = buttonY + 2 * sy + SUBMIT_HEIGHT;
        rendererClipPush(r, x, my, w, MESSAGE_HEIGHT);
        textDrawWrapped(r, base, g_account.loginError, 0, 0, MESSAGE_COLOUR, x, my, w, MESSAGE_HEIGHT);
        rendererClipPop(r);
    }
    rendererClipPop(r);
    g_signIn.revealShown = pw->reveal;
    if (g_account.login) {
        g_signIn.requestSeen = 1;
        contextRequestRedraw(ctx);
    }
}
