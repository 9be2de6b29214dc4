// The sign-in panel against the stand-in service over loopback HTTP: Return
// and the button each start one POST with the form's JSON body, the
// password is gone from the form once the request runs and never reaches
// the log, a refused sign-in shows its text with the focus in the password
// box, a press or a mode change while a request runs does nothing, and a
// registration is sent only once the local checks pass.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "base/json.h"
#include "core/arena.h"
#include "signin_driver.h"
#include "standin.h"
#include "test_util.h"
#include "base/text.h"

using signintest::allZero;
using signintest::Driver;
using signintest::fieldHolding;
using signintest::form;

namespace {

const char* kUser =
    R"({"username":"pelaaja","password":"oikea \"sana\\ 9","user_id":9,"display_name":"Pelaaja P"})";
const char* kPassword = "oikea \"sana\\ 9";

class SignInNet : public ::testing::Test {
protected:
    static Standin service;
    TempDir dir;
    EnvGuard env;
    Arena* arena = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(service.start({"--user", kUser})); }
    static void TearDownTestSuite() { service.stop(); }
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        accountFree(&g_account);
        accountLoad(&g_account, dir.file("account").c_str());
        signInViewFree();
        arena = arenaCreate(0);
    }
    void TearDown() override {
        accountFree(&g_account);
        signInViewFree();
        arenaFree(arena);
    }

    // The service pump's account step between frames until the request
    // ends (at most 30 s).
    bool finish(Driver& d) {
        waitFor(30000, [&] {
            if (!g_account.login) return true;
            accountPoll(&g_account, arena);
            arenaReset(arena);
            d.step();
            return !g_account.login;
        }, 10);
        d.step();
        return g_account.login == nullptr;
    }

    // The bodies the stand-in received at an endpoint, oldest first.
    std::vector<std::string> bodiesTo(const char* endpoint) {
        std::vector<std::string> out;
        RunResult r = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20);
        char error[JSON_ERROR_MAX];
        JsonValue* all = jsonParse(arena, r.out.data(), r.out.size(), error);
        std::string path = std::string(API_PATH) + endpoint;
        for (uint32_t i = 0; all && i < all->count; i++) {
            if (path != jsonMemberText(all->values[i], "path")) continue;
            EXPECT_STREQ(jsonMemberText(all->values[i], "method"), "POST");
            EXPECT_STREQ(jsonMemberText(jsonMember(all->values[i], "headers"), "content-type"), "application/json");
            out.push_back(jsonMemberText(all->values[i], "body"));
        }
        arenaReset(arena);
        return out;
    }

    void typeCredentials(Driver& d, const char* username, const char* password) {
        d.step();
        d.type(username);
        d.press(KEY_TAB);
        d.type(password);
    }
};
Standin SignInNet::service;

}  // namespace

TEST_F(SignInNet, ReturnInThePasswordBoxSignsInWithOneRequest) {
    size_t before = bodiesTo("login").size();
    StderrCapture capture;
    Driver d;
    typeCredentials(d, "  pelaaja ", kPassword);
    d.press(KEY_RETURN);
    ASSERT_NE(g_account.login, nullptr) << g_account.loginError;
    // The request holds the only copy of the password now.
    EXPECT_TRUE(allZero(form()->password, sizeof form()->password));
    // More Return presses and button clicks while it runs start nothing.
    d.press(KEY_RETURN);
    d.clickSubmit(false);
    ASSERT_TRUE(finish(d));
    std::string log = capture.take();

    EXPECT_EQ(g_account.loggedIn, 1) << g_account.loginError;
    EXPECT_EQ(g_account.userId, 9);
    EXPECT_STREQ(g_account.loginError, "");
    std::vector<std::string> bodies = bodiesTo("login");
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(bodies.back(), R"({"username":"pelaaja","password":"oikea \"sana\\ 9"})");
    EXPECT_STREQ(form()->username, "pelaaja") << "trimmed";
    EXPECT_EQ(log.find("oikea"), std::string::npos) << log;
}

TEST_F(SignInNet, RefusedSignInShowsItsTextAndTheButtonTriesAgain) {
    size_t before = bodiesTo("login").size();
    StderrCapture capture;
    Driver d;
    typeCredentials(d, "pelaaja", "väärä-sana");
    d.clickSubmit(false);
    ASSERT_NE(g_account.login, nullptr) << g_account.loginError;
    EXPECT_TRUE(allZero(form()->password, sizeof form()->password));
    ASSERT_TRUE(finish(d));
    EXPECT_EQ(g_account.loggedIn, 0);
    EXPECT_STREQ(g_account.loginError, uiText(129));
    // The outcome places the focus again: the emptied password box.
    d.type(kPassword);
    EXPECT_STREQ(form()->password, kPassword);
    EXPECT_STREQ(fieldHolding("pelaaja"), "username");

    d.clickSubmit(false);
    ASSERT_NE(g_account.login, nullptr);
    ASSERT_TRUE(finish(d));
    EXPECT_EQ(g_account.loggedIn, 1) << g_account.loginError;
    std::vector<std::string> bodies = bodiesTo("login");
    ASSERT_EQ(bodies.size(), before + 2);
    EXPECT_EQ(bodies[before], R"({"username":"pelaaja","password":"väärä-sana"})");
    std::string log = capture.take();
    EXPECT_EQ(log.find("väärä-sana"), std::string::npos) << log;
    EXPECT_EQ(log.find("oikea"), std::string::npos) << log;
}

TEST_F(SignInNet, ModeStaysWhileARequestRuns) {
    // The service holds this reply back; the transfer is let go at the end.
    RunResult queued = runProgram(
        {"/usr/bin/curl", "-s", "-X", "POST", service.origin + "/test/next?endpoint=login&action=stall&seconds=60"},
        {}, 20);
    ASSERT_NE(queued.out.find("queued"), std::string::npos) << queued.out;
    size_t before = bodiesTo("login").size();
    Driver d;
    typeCredentials(d, "pelaaja", kPassword);
    d.press(KEY_RETURN);
    ASSERT_NE(g_account.login, nullptr);
    d.clickMode(1);
    EXPECT_EQ(form()->mode, 0);
    d.clickSubmit(false);
    // The service has seen the one request (it logs before it stalls).
    std::vector<std::string> bodies;
    waitFor(30000, [&] {
        bodies = bodiesTo("login");
        return bodies.size() >= before + 1;
    }, 20);
    EXPECT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(g_account.loggedIn, 0);
}

TEST_F(SignInNet, RegistrationIsSentOnlyOnceTheChecksPass) {
    size_t before = bodiesTo("register").size();
    StderrCapture capture;
    Driver d;
    d.step();
    d.clickMode(1);
    ASSERT_EQ(form()->mode, 1);
    // Eight characters of two bytes each pass the length check.
    const char* fields[] = {"uusi.pelaaja", "Uusi \"Pelaaja\"", "uusi@posti.example", "ääääääää"};
    for (int i = 0; i < 4; i++) {
        if (i > 0) d.press(KEY_TAB);
        d.type(fields[i]);
    }
    d.clickCheck(0);
    // Without the privacy box: refused here, nothing sent.
    d.clickSubmit(true);
    EXPECT_EQ(g_account.login, nullptr);
    EXPECT_STREQ(g_account.loginError, uiText(123));
    EXPECT_EQ(bodiesTo("register").size(), before);

    d.clickCheck(1);
    d.clickSubmit(true);
    ASSERT_NE(g_account.login, nullptr) << g_account.loginError;
    EXPECT_TRUE(allZero(form()->password, sizeof form()->password));
    ASSERT_TRUE(finish(d));
    EXPECT_EQ(g_account.loggedIn, 1) << g_account.loginError;
    EXPECT_STREQ(g_account.name, "Uusi \"Pelaaja\"");
    std::vector<std::string> bodies = bodiesTo("register");
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(bodies.back(),
              R"({"username":"uusi.pelaaja","name":"Uusi \"Pelaaja\"","email":"uusi@posti.example",)"
              R"("password":"ääääääää","age_ok":true,"privacy_ok":true})");
    std::string log = capture.take();
    EXPECT_EQ(log.find("ääää"), std::string::npos) << log;
}
