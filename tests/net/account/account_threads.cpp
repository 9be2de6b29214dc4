// Signing in and creating an account against the stand-in service over
// loopback HTTP and HTTPS: the request on the wire, the reply shapes and
// their texts, broken connections, and the token in later requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "base/json.h"
#include "standin.h"
#include "test_http.h"
#include "test_util.h"

namespace {

// Looks at the whole buffer and not just up to the first zero byte, so remains of a secret behind
// a terminator are found too.
bool allZero(const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; i++)
        if (p[i]) return false;
    return true;
}

const char* kUsers[] = {
    R"({"username":"maija","password":"oikea-sana","user_id":7,"display_name":"Maija M",)"
    R"("avatar_url":"https://kuvat.example/7.png","email":"maija@posti.example","roles":["subscriber"]})",
    R"({"username":"root","password":"juuri-sana","user_id":1,"display_name":"Ylläpito","roles":["administrator"]})",
    R"({"username":"ex","password":"entinen-sana","user_id":2,"display_name":"Ex","is_admin":false,)"
    R"("roles":["administrator"]})",
};

class AccountNet : public ::testing::Test {
protected:
    static TempDir* certDir;
    static TestCerts certs;
    // plain and secure know the same users over HTTP and HTTPS. closed is started with no users
    // and without registration.
    static Standin plain, secure, closed;
    TempDir dir;
    Account account = {};
    LoginForm form = {};
    Arena* arena = nullptr;

    static void SetUpTestSuite() {
        certDir = new TempDir();
        ASSERT_TRUE(certs.make(certDir->path));
        // The HTTP client reads its trust setting once, at its first request.
        setenv(HTTP_CA_FILE_VARIABLE, certs.caFile.c_str(), 1);
        std::vector<std::string> users;
        // Flattens the users into option and value pairs, so three users become six arguments.
        for (const char* u : kUsers) users.insert(users.end(), {"--user", u});
        ASSERT_TRUE(plain.start(users));
        ASSERT_TRUE(secure.start(users, certs.certFile, certs.keyFile));
        ASSERT_TRUE(closed.start({"--no-register"}));
    }
    static void TearDownTestSuite() {
        plain.stop();
        secure.stop();
        closed.stop();
        delete certDir;
    }
    void SetUp() override {
        setenv("RUVVA_SERVICE_ORIGIN", plain.origin.c_str(), 1);
        strcpy(account.path, dir.file("account").c_str());
        arena = arenaCreate(0);
    }
    void TearDown() override {
        accountFree(&account);
        arenaFree(arena);
    }

    // Runs the pump's account step until the request finishes (at most 30 s).
    bool finish() {
        int done = 0;
        // The arena is reset after each poll, so any JsonValue taken from it earlier is invalid
        // once finish() has run. Tests may keep counts across a login, but not the values
        // themselves.
        waitFor(30000, [&] {
            done = accountPoll(&account, arena);
            arenaReset(arena);
            return done != 0;
        }, 10);
        // True means that the request ended and was let go, whatever the answer was. A refused
        // login also gives true.
        return done && account.login == nullptr;
    }
    // Returns false only if the submit was refused or the request did not end in time. Whether the
    // user is signed in must be read from account.loggedIn and account.loginError. The texts are
    // copied unchecked and must fit the form's fields.
    bool login(const char* username, const char* password) {
        form.mode = 0;
        strcpy(form.username, username);
        strcpy(form.password, password);
        if (!accountLoginSubmit(&account, &form)) return false;
        return finish();
    }
    // Ticks both consent boxes, so a refusal seen by the caller comes from something else. As with
    // login(), true only says that the request ran to its end.
    bool signUp(const char* username, const char* name, const char* email, const char* password) {
        form.mode = 1;
        strcpy(form.username, username);
        strcpy(form.name, name);
        strcpy(form.email, email);
        strcpy(form.password, password);
        form.ageOk = form.privacyOk = 1;
        if (!accountRegisterSubmit(&account, &form)) return false;
        return finish();
    }
    static void queue(const Standin& s, const std::string& endpoint, int code, const std::string& body,
                      const std::string& extra = "") {
        std::string url = s.origin + "/test/next?endpoint=" + endpoint + "&code=" + std::to_string(code) + extra;
        ASSERT_NE(httpFetch(url, body, true).body.find("queued"), std::string::npos);
    }
    // The requests the stand-in saw to an endpoint, parsed into arena.
    JsonValue* requestsTo(const Standin& s, const char* endpoint, std::vector<JsonValue*>* out) {
        // The matches are appended to out, so a caller that looks twice clears the vector first.
        // If the log does not parse, the result is null and out stays as it was.
        std::string log = httpFetch(s.origin + "/test/log").body;
        char error[JSON_ERROR_MAX];
        JsonValue* all = jsonParse(arena, log.data(), log.size(), error);
        std::string path = std::string(API_PATH) + endpoint;
        for (uint32_t i = 0; all && i < all->count; i++)
            if (path == jsonMemberText(all->values[i], "path")) out->push_back(all->values[i]);
        return all;
    }
};
TempDir* AccountNet::certDir = nullptr;
TestCerts AccountNet::certs;
Standin AccountNet::plain, AccountNet::secure, AccountNet::closed;

TEST_F(AccountNet, LoginSignsInSavesAndTheTokenRidesLaterRequests) {
    // A stale token from before must not go out with the login.
    strcpy(account.token, "stale-token");
    StderrCapture capture;
    ASSERT_TRUE(login("maija", "oikea-sana"));
    std::string log = capture.take();

    EXPECT_EQ(account.loggedIn, 1);
    EXPECT_EQ(account.userId, 7);
    EXPECT_STREQ(account.name, "Maija M");
    EXPECT_STREQ(account.avatar, "https://kuvat.example/7.png");
    EXPECT_EQ(account.admin, 0);
    EXPECT_EQ(account.presenceChanged, 1);
    EXPECT_STREQ(account.loginError, "");
    EXPECT_EQ(strlen(account.token), 40u);
    EXPECT_NE(log.find("account: logged in as Maija M"), std::string::npos) << log;
    // Neither secret reaches the log.
    EXPECT_EQ(log.find("oikea-sana"), std::string::npos);
    EXPECT_EQ(log.find(account.token), std::string::npos);

    std::vector<JsonValue*> logins;
    requestsTo(plain, "login", &logins);
    // The log may hold logins from earlier tests, so the last one is ours.
    ASSERT_FALSE(logins.empty());
    JsonValue* headers = jsonMember(logins.back(), "headers");
    EXPECT_EQ(jsonMember(headers, "x-vnt-token"), nullptr);
    EXPECT_STREQ(jsonMemberText(headers, "content-type"), "application/json");
    EXPECT_STREQ(jsonMemberText(logins.back(), "method"), "POST");
    // Comparing the whole text also proves that nothing else is sent along.
    EXPECT_STREQ(jsonMemberText(logins.back(), "body"), R"({"username":"maija","password":"oikea-sana"})");

    // The saved login is private and loads back to the same user.
    EXPECT_EQ(fileMode(account.path), 0600);
    // Loading into an empty record makes sure that the values below come from the file.
    Account loaded = {};
    accountLoad(&loaded, account.path);
    EXPECT_EQ(loaded.loggedIn, 1);
    EXPECT_STREQ(loaded.token, account.token);
    EXPECT_EQ(loaded.userId, 7);
    EXPECT_STREQ(loaded.name, "Maija M");

    // A later API request carries the new token, and the service knows it.
    ApiCall call = {HTTP_GET, "profile", "application/json", nullptr, 0, 10, 0};
    HttpTransfer* t = apiRequest(&account, &call);
    ASSERT_NE(t, nullptr);
    const char* error = nullptr;
    int status = 0;
    JsonValue* reply = nullptr;
    // A null result means the reply is still on its way. The arena is not reset between rounds as
    // finish() does, because the parsed reply is read from it afterwards.
    waitFor(15000, [&] { return (error = apiReplyError(t, &status, arena, &reply)) != nullptr; }, 10);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(status, 200);
    EXPECT_STREQ(jsonMemberText(jsonMember(reply, "headers"), "x-vnt-token"), account.token);
    EXPECT_EQ(jsonMemberInt(reply, "user"), 7);
    httpRelease(t);

    // Signing out wipes the token's bytes and the saved login.
    accountSignOut(&account, &form);
    EXPECT_TRUE(allZero(account.token, sizeof account.token));
    EXPECT_TRUE(allZero(form.password, sizeof form.password));
    EXPECT_EQ(account.loggedIn, 0);
    EXPECT_FALSE(pathExists(account.path));
    // Only the secret goes: the username stays in the form for the next sign-in.
    EXPECT_STREQ(form.username, "maija");
}

TEST_F(AccountNet, AdministratorFlagPrefersTheBoolean) {
    ASSERT_TRUE(login("root", "juuri-sana"));
    EXPECT_EQ(account.admin, 1);  // from the roles
    EXPECT_EQ(account.userId, 1);
    accountSignOut(&account, &form);
    ASSERT_TRUE(login("ex", "entinen-sana"));
    EXPECT_EQ(account.loggedIn, 1);
    EXPECT_EQ(account.admin, 0);  // "is_admin": false wins over the role
}

TEST_F(AccountNet, WrongPasswordStaysSignedOut) {
    StderrCapture capture;
    ASSERT_TRUE(login("maija", "väärä-sana"));
    std::string log = capture.take();
    EXPECT_EQ(account.loggedIn, 0);
    EXPECT_STREQ(account.token, "");
    // The user sees a Finnish text of the launcher's own, while the service's English message goes
    // only to the log.
    EXPECT_STREQ(account.loginError, "Väärä käyttäjätunnus tai salasana.");
    EXPECT_NE(log.find("account: login failed with status 401: Wrong username or password"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("väärä-sana"), std::string::npos);
    EXPECT_FALSE(pathExists(account.path));
}

TEST_F(AccountNet, BodyIsEscapedOnTheWireAndWipedAfterTheStart) {
    // Only the number of entries is used later, since the next login resets the arena that holds
    // them.
    std::vector<JsonValue*> registersBefore;
    requestsTo(plain, "register", &registersBefore);
    ASSERT_TRUE(login(" ma\"ija\\ ", "p\x01w\"d"));
    std::vector<JsonValue*> logins;
    requestsTo(plain, "login", &logins);
    ASSERT_FALSE(logins.empty());
    size_t loginsBefore = logins.size();
    EXPECT_STREQ(jsonMemberText(logins.back(), "body"), R"({"username":"ma\"ija\\","password":"p\u0001w\"d"})");

    char body[LOGIN_BODY_MAX];
    memset(body, 0, sizeof body);
    snprintf(body, sizeof body, "{\"username\":\"x\",\"password\":\"secret\"}");
    memset(body + 100, 'p', 50);  // past the text: the whole buffer is wiped
    // Passes the size of the whole buffer and not the length of the text, which is why the bytes
    // at 100 to 149 must be gone too.
    ASSERT_EQ(accountRequest(&account, "login", body, sizeof body), 1);
    EXPECT_TRUE(allZero(body, sizeof body));
    ASSERT_TRUE(finish());

    // A second press while the request is in flight sends nothing more.
    strcpy(form.username, "maija");
    strcpy(form.password, "oikea-sana");
    ASSERT_EQ(accountLoginSubmit(&account, &form), 1);
    // The request holds the password now; the form does not keep it.
    EXPECT_TRUE(allZero(form.password, sizeof form.password));
    EXPECT_STREQ(form.username, "maija");
    // The refused calls return 0 at once and leave the running request alone, so finish() below
    // still completes the first one.
    EXPECT_EQ(accountLoginSubmit(&account, &form), 0);
    EXPECT_EQ(accountRegisterSubmit(&account, &form), 0);
    ASSERT_TRUE(finish());
    EXPECT_EQ(account.loggedIn, 1);
    EXPECT_TRUE(allZero(form.password, sizeof form.password));
    logins.clear();
    requestsTo(plain, "login", &logins);
    // The two new entries are the direct accountRequest and the first submit. The second press
    // added none.
    EXPECT_EQ(logins.size(), loginsBefore + 2);
    std::vector<JsonValue*> registers;
    requestsTo(plain, "register", &registers);
    EXPECT_EQ(registers.size(), registersBefore.size());

    // A registration's password goes the same way, also when it fails.
    accountSignOut(&account, &form);
    form.mode = 1;
    strcpy(form.name, "Toinen");
    strcpy(form.email, "toinen@posti.example");
    strcpy(form.password, "salasana1");
    form.ageOk = form.privacyOk = 1;
    strcpy(form.username, "maija");  // taken
    // The submit itself succeeds, as only the service can tell that the name is taken. The refusal
    // arrives in finish().
    ASSERT_EQ(accountRegisterSubmit(&account, &form), 1);
    EXPECT_TRUE(allZero(form.password, sizeof form.password));
    // The other fields survive, so the user can correct the form without typing everything again.
    EXPECT_STREQ(form.email, "toinen@posti.example");
    ASSERT_TRUE(finish());
    EXPECT_EQ(account.loggedIn, 0);
}

// A known code in the body decides before the HTTP status: "rate" gives the too-many-attempts text
// even with status 200. Without a usable code the status decides, so 401 with the number 5 as its
// code still reads as a wrong password. The same reply can read differently for the two forms: 409
// means a taken name when signing up but only a bad answer when logging in. The log takes the
// service's error or message text, and says "HTTP error" for a 200 without either.
TEST_F(AccountNet, ReplyShapesChooseTheirTexts) {
    struct Case {
        bool registration;
        int code;
        const char* body;
        const char* text;
        const char* logged;  // the error text in the log line
    } cases[] = {
        {false, 200, R"({"token":""})", "Palvelin ei vastannut oikein.", "status 200: HTTP error"},
        {false, 200, R"({"token":5,"user_id":3})", "Palvelin ei vastannut oikein.", "status 200: HTTP error"},
        {false, 200, "[1,2]", "Palvelin ei vastannut oikein.", "status 200: HTTP error"},
        {false, 200, "not json", "Palvelin ei vastannut oikein.", "status 200: HTTP error"},
        {false, 200, R"({"error":"x","code":"rate"})", "Liian monta yritystä. Yritä myöhemmin uudelleen.", "200: x"},
        {false, 500, R"({"message":"m"})", "Palvelin ei vastannut oikein.", "status 500: m"},
        {false, 429, "{}", "Liian monta yritystä. Yritä myöhemmin uudelleen.", "status 429"},
        {false, 400, R"({"code":"empty"})", "Anna käyttäjätunnus ja salasana.", "status 400"},
        {true, 400, R"({"code":"empty"})", "Täytä kaikki kentät ja rastita molemmat kohdat.", "sign-up failed"},
        {false, 401, R"({"code":5})", "Väärä käyttäjätunnus tai salasana.", "status 401"},
        {false, 403, R"({"code":"credentials"})", "Väärä käyttäjätunnus tai salasana.", "status 403"},
        {true, 409, "{}", "Käyttäjätunnus tai sähköposti on jo käytössä.", "status 409"},
        {false, 409, "{}", "Palvelin ei vastannut oikein.", "login failed with status 409"},
        {true, 400, "{}", "Tarkista käyttäjätunnus, sähköposti ja salasana.", "status 400"},
        {false, 400, "{}", "Palvelin ei vastannut oikein.", "status 400"},
        {true, 401, "{}", "Palvelin ei vastannut oikein.", "status 401"},
        {true, 400, R"({"code":"username"})",
         "Käyttäjätunnus: enintään 60 merkkiä, kirjaimet, numerot, välilyönti ja merkit _ . - @.", "400"},
        {true, 400, R"({"code":"email"})", "Sähköpostiosoite ei kelpaa.", "400"},
        {true, 400, R"({"code":"password"})", "Salasana tarvitsee vähintään 8 merkkiä.", "400"},
        {true, 400, R"({"code":"consent"})", "Täytä kaikki kentät ja rastita molemmat kohdat.", "400"},
        // A token that cannot be used whole is no sign-in.
        {false, 200, R"({"token":"ok\r\nX-Other: 1","user_id":3})", "Palvelin ei vastannut oikein.", "200"},
    };
    for (const Case& c : cases) {
        queue(plain, c.registration ? "register" : "login", c.code, c.body);
        // A new capture for each case keeps the lines of earlier cases from satisfying this one's
        // search.
        StderrCapture capture;
        if (c.registration) {
            ASSERT_TRUE(signUp("uusi", "Uusi", "uusi@posti.example", "salasana1")) << c.body;
        } else {
            ASSERT_TRUE(login("maija", "oikea-sana")) << c.body;
        }
        std::string log = capture.take();
        EXPECT_EQ(account.loggedIn, 0) << c.body;
        // The account is shared by all the cases, so each one must leave it signed out for the
        // next.
        EXPECT_STREQ(account.token, "") << c.body;
        EXPECT_STREQ(account.loginError, c.text) << c.code << " " << c.body;
        EXPECT_NE(log.find(c.registration ? "account: sign-up failed with status " : "account: login failed with status "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // An over-long token cannot be cut without breaking it: refused too.
    queue(plain, "login", 200, "{\"token\":\"" + std::string(ACCOUNT_TOKEN_MAX, 'k') + "\"}");
    // The token is one character longer than the longest one that the next test stores whole, so
    // with its terminator it no longer fits.
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_EQ(account.loggedIn, 0);
    EXPECT_STREQ(account.loginError, "Palvelin ei vastannut oikein.");
    EXPECT_FALSE(pathExists(account.path));
}

TEST_F(AccountNet, HostileMembersAreCutToTheRecord) {
    // The longest token that still leaves room for the terminator.
    std::string token(ACCOUNT_TOKEN_MAX - 1, 't');
    // The doubled backslashes put JSON escapes into the body, so the line ends appear only when
    // the reply is parsed. The remaining members have the wrong type or are too long, yet the
    // login must succeed, because only the token is essential.
    std::string body = "{\"token\":\"" + token + "\",\"display_name\":\"Eve\\n\\n\\n1\",\"avatar_url\":\"" +
                       std::string(900, 'a') + "\",\"user_id\":\"12\",\"is_admin\":1,\"roles\":\"administrator\"}";
    queue(plain, "login", 200, body);
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_EQ(account.loggedIn, 1);
    EXPECT_STREQ(account.token, token.c_str());  // 99 bytes fit whole
    EXPECT_STREQ(account.name, "Eve");           // a line end would break the saved file
    // Unlike the token, an avatar address that is too long is cut: 900 characters come down to
    // what the field holds.
    EXPECT_EQ(strlen(account.avatar), (size_t)ACCOUNT_AVATAR_MAX - 1);
    EXPECT_EQ(account.userId, 0);  // not a number
    EXPECT_EQ(account.admin, 0);   // neither a boolean nor an array of roles

    // What was cut must also survive the trip through the saved file unchanged.
    Account loaded = {};
    accountLoad(&loaded, account.path);
    EXPECT_STREQ(loaded.token, account.token);
    EXPECT_STREQ(loaded.name, "Eve");
    EXPECT_STREQ(loaded.avatar, account.avatar);
    EXPECT_EQ(loaded.admin, 0);
    EXPECT_EQ(loaded.userId, 0);

    accountSignOut(&account, &form);
    queue(plain, "login", 200, R"({"token":"abc","user_id":1e12,"display_name":7,"avatar_url":null})");
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_EQ(account.loggedIn, 1);
    // 1e12 does not fit an int and is held at the largest value instead of wrapping round. A name
    // or an avatar that is not a string becomes empty.
    EXPECT_EQ(account.userId, 2147483647);
    EXPECT_STREQ(account.name, "");
    EXPECT_STREQ(account.avatar, "");
}

TEST_F(AccountNet, RegistrationAgainstTheService) {
    std::vector<JsonValue*> registers;
    requestsTo(plain, "register", &registers);
    size_t before = registers.size();
    // Cleared because requestsTo appends, and because the sign-up resets the arena these entries
    // live in.
    registers.clear();
    StderrCapture capture;
    // Eight characters, some of two bytes each, are enough.
    ASSERT_TRUE(signUp("  uusi pelaaja ", " Uusi Pelaaja ", " uusi@posti.example ", "ääääää12"));
    std::string log = capture.take();
    EXPECT_EQ(account.loggedIn, 1) << account.loginError;
    // The users given at the start have the numbers 7, 1 and 2, so a number over 100 belongs to
    // the account just created.
    EXPECT_GT(account.userId, 100);
    EXPECT_STREQ(account.name, "Uusi Pelaaja");
    EXPECT_NE(log.find("account: registered and logged in as Uusi Pelaaja"), std::string::npos) << log;
    EXPECT_EQ(log.find("ääääää12"), std::string::npos);
    requestsTo(plain, "register", &registers);
    ASSERT_EQ(registers.size(), before + 1);
    EXPECT_STREQ(jsonMemberText(registers.back(), "body"),
                 R"({"username":"uusi pelaaja","name":"Uusi Pelaaja","email":"uusi@posti.example",)"
                 R"("password":"ääääää12","age_ok":true,"privacy_ok":true})");

    // The new user signs in with the password just made.
    accountSignOut(&account, &form);
    ASSERT_TRUE(login("uusi pelaaja", "ääääää12"));
    EXPECT_EQ(account.loggedIn, 1);
    accountSignOut(&account, &form);

    struct Case {
        const char* username;
        const char* email;
        const char* text;
    } cases[] = {
        {"uusi pelaaja", "toinen@posti.example", "Käyttäjätunnus on jo käytössä."},
        {"toinen", "maija@posti.example", "Sähköpostiosoite on jo käytössä."},
        {"toinen", "toinen@blocked.example", "Sähköpostiosoite ei ole sallittu."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(signUp(c.username, "Toinen", c.email, "salasana1"));
        EXPECT_EQ(account.loggedIn, 0);
        EXPECT_STREQ(account.loginError, c.text) << c.username;
    }
}

TEST_F(AccountNet, RegistrationMissingOpensTheSignUpPage) {
    setenv("RUVVA_SERVICE_ORIGIN", closed.origin.c_str(), 1);
    // The desktop opener is a script of ours that notes its argument.
    TempDir bin;
    // The script writes to a .part file and then renames it, so once the path exists its content
    // is complete. printf adds no line end, which lets the address be compared exactly.
    std::string opened = bin.file("opened");
    ASSERT_TRUE(writeFile(bin.file("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + ".part && mv " + opened +
                                                    ".part " + opened + "\n"));
    ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
    EnvGuard env;
    // Our directory comes first so that its xdg-open is found before a real one. The old path
    // stays behind it because the script needs mv.
    env.set("PATH", (bin.path + ":" + getenv("PATH")).c_str());
    env.set("RUVVA_SIGNUP_URL", nullptr);

    StderrCapture capture;
    ASSERT_TRUE(signUp("uusi", "Uusi", "uusi@posti.example", "salasana1"));
    std::string log = capture.take();
    EXPECT_EQ(account.loggedIn, 0);
    EXPECT_STREQ(account.loginError,
                 "Sivusto ei vielä tue tilin luontia launcherissa. Rekisteröitymissivu avattiin selaimeen.");
    EXPECT_NE(log.find("account: the website has no launcher/register, the sign-up page was opened"),
              std::string::npos)
        << log;
    // The opener is a process of its own and may finish after the sign-up has already been
    // reported.
    waitFor(30000, [&] { return pathExists(opened); }, 10);
    EXPECT_EQ(readFile(opened), closed.origin + "/rekisteroidy/");

    // A login there still fails the ordinary way.
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_STREQ(account.loginError, "Väärä käyttäjätunnus tai salasana.");
}

TEST_F(AccountNet, NoAnswerReadsAsNoConnection) {
    StderrCapture capture;
    // The connection breaks in the middle of the reply.
    queue(plain, "login", 200, "", "&action=break");
    // The queued status is 200, but a reply that breaks off counts as no answer at all.
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_STREQ(account.loginError, "Ei yhteyttä.");
    EXPECT_EQ(account.loggedIn, 0);

    // Nothing listens.
    setenv("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:1", 1);
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_STREQ(account.loginError, "Ei yhteyttä.");

    // The service never answers: the 15 s limit ends the request.
    setenv("RUVVA_SERVICE_ORIGIN", plain.origin.c_str(), 1);
    queue(plain, "login", 200, "", "&action=stall&seconds=25");
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_STREQ(account.loginError, "Ei yhteyttä.");
    EXPECT_EQ(account.loggedIn, 0);
    std::string log = capture.take();
    // Status 0 stands for a request that got no complete HTTP answer.
    EXPECT_NE(log.find("account: login failed with status 0: no connection"), std::string::npos) << log;
}

TEST_F(AccountNet, LoginOverHttps) {
    // The certificate is accepted because the suite named its own CA file before the client's
    // first request.
    setenv("RUVVA_SERVICE_ORIGIN", secure.origin.c_str(), 1);
    ASSERT_TRUE(login("maija", "oikea-sana"));
    EXPECT_EQ(account.loggedIn, 1) << account.loginError;
    EXPECT_EQ(account.userId, 7);
    std::vector<JsonValue*> logins;
    requestsTo(secure, "login", &logins);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(jsonMember(jsonMember(logins.back(), "headers"), "x-vnt-token"), nullptr);

    // The plain service never heard of this session's token.
    setenv("RUVVA_SERVICE_ORIGIN", plain.origin.c_str(), 1);
    // The body "{}" is passed with its length of 2.
    ApiCall call = {HTTP_POST, "sync", "application/json", "{}", 2, 10, 0};
    HttpTransfer* t = apiRequest(&account, &call);
    ASSERT_NE(t, nullptr);
    const char* error = nullptr;
    int status = 0;
    // No parsed reply is wanted here, so null is passed for it. The status alone shows that the
    // token was refused.
    waitFor(15000, [&] { return (error = apiReplyError(t, &status, arena, nullptr)) != nullptr; }, 10);
    EXPECT_EQ(status, 403);
    httpRelease(t);
}

}  // namespace
