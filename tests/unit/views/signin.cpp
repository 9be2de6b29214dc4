// The sign-in panel without a service: where the keyboard focus goes at the
// start, on a mode change and after a refusal; the local checks of both
// forms, which never start a request; the masked password and its eye
// button; the reset the signed-in layout runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "account/account.h"
#include "gpu/renderer.h"
#include "signin_driver.h"
#include "test_util.h"
#include "ui/font.h"
#include "base/text.h"

using signintest::Driver;
using signintest::fieldHolding;
using signintest::form;

namespace {

const float MESSAGE_COLOUR[4] = {0.9f, 0.45f, 0.42f, 1.0f};

class SignInPanel : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    void SetUp() override {
        // A request that starts by mistake goes to a closed loopback port.
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        fresh();
    }
    void TearDown() override {
        accountFree(&g_account);
        signInViewFree();
    }
    void fresh() {
        accountFree(&g_account);
        accountLoad(&g_account, dir.file("account").c_str());
        signInViewFree();
    }
};

// Textured quads of one glyph of the base font added after the probe mark.
struct GlyphCount {
    Renderer* r = nullptr;
    int start = 0;
    void mark(UiContext* ctx) {
        r = ctx->renderer;
        start = r->texCount;
    }
    int of(UiContext* ctx, int32_t cp) const {
        const GlyphSlot* g = fontBaseGlyph(ctx->font, cp);
        if (!g) return -1;
        int n = 0;
        for (int i = start; i + 3 < r->texCount; i += 4)
            if (r->texVerts[i].u == g->uvLeft && r->texVerts[i].v == g->uvTop) n++;
        return n;
    }
    int ofColour(const float c[4]) const {
        int n = 0;
        for (int i = start; i + 3 < r->texCount; i += 4)
            if (!memcmp(&r->texVerts[i].r, c, sizeof(float) * 4)) n++;
        return n;
    }
};

}  // namespace

TEST_F(SignInPanel, FocusGoesOnceToTheFirstFieldThatNeedsInput) {
    Driver d;
    d.step();
    d.type("demo");
    EXPECT_STREQ(form()->username, "demo") << "the empty user name box had the focus";
    d.press(KEY_TAB);
    d.type("pw");
    EXPECT_STREQ(form()->password, "pw");
    EXPECT_EQ(form()->mode, 0);

    // A new mode places the focus again: the name is the first empty field.
    d.clickMode(1);
    EXPECT_EQ(form()->mode, 1);
    d.type("Nimi");
    EXPECT_STREQ(fieldHolding("Nimi"), "name");
    // The focus is placed once: clicking into the user name box keeps it there.
    d.click(d.geometry().x + 40, d.geometry().fieldTop(0) + 5);
    d.press(KEY_END);
    d.type("x");
    EXPECT_STREQ(form()->username, "demox");
    EXPECT_STREQ(form()->name, "Nimi");

    // Back to signing in with both fields filled: the user name box.
    d.clickMode(0);
    EXPECT_EQ(form()->mode, 0);
    d.press(KEY_END);
    d.type("y");
    EXPECT_STREQ(form()->username, "demoxy");
    EXPECT_STREQ(form()->password, "pw");
}

TEST_F(SignInPanel, SpaceOnTheModeSwitchTypesNothingIntoTheFieldItFocuses) {
    Driver d;
    d.step();
    // From the user name box back to "Luo tili", then Space as a keyboard
    // sends it: the key and its text in one frame.
    d.press(KEY_TAB, PLATFORM_MOD_SHIFT);
    d.key(PLATFORM_EVENT_KEY_DOWN, ' ');
    d.text(" ");
    d.step();
    d.key(PLATFORM_EVENT_KEY_UP, ' ');
    d.step();
    ASSERT_EQ(form()->mode, 1);
    EXPECT_STREQ(form()->username, "");
    d.type("uusi");
    EXPECT_STREQ(form()->username, "uusi") << "the focus went to the first empty field";
}

TEST_F(SignInPanel, SignInWithAnEmptyFieldRefusesAndFocusesIt) {
    struct Case {
        const char* name;
        const char* username;  // typed into the user name box
        const char* password;  // typed into the password box ("" none)
        const char* focus;     // the field the next typing reaches
    } cases[] = {
        {"both empty", "", "", "username"},
        {"Enter in the user name box, no password", "demo", "", "password"},
        {"a blank user name is empty", "   ", "salainen", "username"},
    };
    for (const Case& c : cases) {
        fresh();
        Driver d;
        d.step();
        d.type(c.username);
        if (c.password[0]) {
            d.press(KEY_TAB);
            d.type(c.password);
            d.press(KEY_TAB, PLATFORM_MOD_SHIFT);  // Enter from the user name box
        }
        d.press(KEY_RETURN);
        EXPECT_EQ(g_account.login, nullptr) << c.name;
        EXPECT_STREQ(g_account.loginError, uiText(125)) << c.name;
        // The message is drawn under the button in its colour.
        GlyphCount glyphs;
        int drawn = 0;
        d.step([&](UiContext* ctx) { glyphs.mark(ctx); }, [&](UiContext*) { drawn = glyphs.ofColour(MESSAGE_COLOUR); });
        EXPECT_GT(drawn, 10) << c.name;
        d.type("Z");
        EXPECT_STREQ(fieldHolding("Z"), c.focus) << c.name;
    }
}

TEST_F(SignInPanel, RegistrationChecksRefuseBeforeAnyRequest) {
    const std::string longName(61, 'a');
    struct Case {
        const char* name;
        std::string username, displayName, email, password;
        bool age, privacy;
        int32_t text;
        const char* focus;
    } cases[] = {
        {"age box not ticked", "pelaaja", "Pelaaja", "p@posti.fi", "salasana", false, true, 123, "password"},
        {"privacy box not ticked", "pelaaja", "Pelaaja", "p@posti.fi", "salasana", true, false, 123, "password"},
        {"no name", "pelaaja", "", "p@posti.fi", "salasana", true, true, 123, "name"},
        {"no user name", "", "Pelaaja", "p@posti.fi", "salasana", true, true, 123, "username"},
        {"user name of 61 bytes", longName, "Pelaaja", "p@posti.fi", "salasana", true, true, 126, "username"},
        {"user name with !", "pel!aaja", "Pelaaja", "p@posti.fi", "salasana", true, true, 126, "username"},
        {"dot after the at sign", "pelaaja", "Pelaaja", "p@.fi", "salasana", true, true, 127, "email"},
        {"no dot after the at sign", "pelaaja", "Pelaaja", "p@fi", "salasana", true, true, 127, "email"},
        {"space in the address", "pelaaja", "Pelaaja", "p p@posti.fi", "salasana", true, true, 127, "email"},
        {"password of 7 characters", "pelaaja", "Pelaaja", "p@posti.fi", "salasan", true, true, 128, "password"},
    };
    for (const Case& c : cases) {
        fresh();
        Driver d;
        d.step();
        d.clickMode(1);
        ASSERT_EQ(form()->mode, 1);
        // The focus is in the user name box; Tab walks name, email, password.
        const std::string* texts[] = {&c.username, &c.displayName, &c.email, &c.password};
        for (int i = 0; i < 4; i++) {
            if (i > 0) d.press(KEY_TAB);
            d.type(*texts[i]);
        }
        EXPECT_STREQ(form()->email, c.email.c_str()) << c.name;
        if (c.age) d.clickCheck(0);
        if (c.privacy) d.clickCheck(1);
        EXPECT_EQ(form()->ageOk, c.age ? 1 : 0) << c.name;
        EXPECT_EQ(form()->privacyOk, c.privacy ? 1 : 0) << c.name;
        d.clickSubmit(true);
        EXPECT_EQ(g_account.login, nullptr) << c.name;
        EXPECT_STREQ(g_account.loginError, uiText(c.text)) << c.name;
        EXPECT_STREQ(form()->password, c.password.c_str()) << c.name << ": a refusal keeps the password";
        d.type("Z");
        EXPECT_STREQ(fieldHolding("Z"), c.focus) << c.name;
    }
}

TEST_F(SignInPanel, PasswordIsMaskedUntilTheEyeRevealsIt) {
    Driver d;
    d.step();
    d.type("demo");
    d.press(KEY_TAB);
    d.type("qqqq");  // no other text of the panel has a q
    ASSERT_STREQ(form()->password, "qqqq");
    auto count = [&](int32_t cp) {
        GlyphCount glyphs;
        int n = -1;
        d.step([&](UiContext* ctx) { glyphs.mark(ctx); }, [&](UiContext* ctx) { n = glyphs.of(ctx, cp); });
        return n;
    };
    EXPECT_EQ(count('q'), 0);
    EXPECT_EQ(count('*'), 4);
    d.clickEye();
    EXPECT_EQ(count('q'), 4) << "revealed";
    d.type("q");
    EXPECT_EQ(count('q'), 5) << "the box keeps the focus and takes typing";
    d.clickEye();
    EXPECT_EQ(count('q'), 0) << "hidden again";

    // The signed-in layout's reset wipes the whole buffer and hides the text.
    d.clickEye();
    EXPECT_EQ(count('q'), 5);
    signInFormReset();
    EXPECT_TRUE(signintest::allZero(form()->password, sizeof form()->password));
    EXPECT_EQ(count('q'), 0);
    EXPECT_EQ(count('*'), 0);
    EXPECT_STREQ(form()->username, "demo") << "the user name stays";
}

TEST_F(SignInPanel, ReadButtonOpensThePrivacyPolicyPage) {
    // A stand-in desktop opener that records what it was asked to open.
    std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string record = dir.file("opened.txt");
    ASSERT_TRUE(writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part'\nmv '" + record +
                                                 ".part' '" + record + "'\n"));
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    const char* path = getenv("PATH");
    env.set("PATH", (bin + ":" + (path ? path : "")).c_str());
    struct Case {
        const char* setting;  // RUVVA_PRIVACY_URL, null unset
        const char* opened;
    } cases[] = {
        {nullptr, "http://127.0.0.1:9/tietosuojaseloste/"},
        {"https://palvelu.example/yksityisyys", "https://palvelu.example/yksityisyys"},
    };
    for (const Case& c : cases) {
        env.set("RUVVA_PRIVACY_URL", c.setting);
        unlink(record.c_str());
        fresh();
        Driver d;
        d.step();
        d.clickMode(1);
        signintest::PanelGeometry g = d.geometry();
        d.click(g.x + g.w - 35, g.checkTop(1) + g.row / 2);
        waitFor(30000, [&] { return pathExists(record); }, 10);
        EXPECT_EQ(readFile(record), c.opened);
        EXPECT_EQ(form()->privacyOk, 0) << "the button is not the box";
    }
}
