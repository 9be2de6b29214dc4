// The account record without the network: the saved-login file, presence,
// losing the session and signing out, and the form's local checks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account/account.h"
#include "core/files.h"
#include "core/platform_posix.h"
#include "test_util.h"

namespace {

// Looks at the whole buffer, not just up to the first zero byte. A token "t0k3n-abc" with only its
// first byte cleared would read as "" but still hold "0k3n-abc", and this returns false for it.
bool allZero(const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; i++)
        if (p[i]) return false;
    return true;
}

// Builds a signed-in record in memory without writing it; accountSave later writes to the path set
// here. The record starts zeroed, so the bytes behind each text are zero, which the whole-array
// comparisons below rely on. strcpy needs a path shorter than the array.
Account signedIn(const std::string& path) {
    Account a = {};
    strcpy(a.path, path.c_str());
    strcpy(a.token, "t0k3n-abc");
    a.loggedIn = 1;
    a.userId = 42;
    a.presence = ACCOUNT_AWAY;
    strcpy(a.name, "Maija Meikäläinen");
    strcpy(a.avatar, "https://kuvat.example/m.png");
    a.admin = 1;
    return a;
}

TEST(AccountStore, InitMakesThePrivateFolderAndReadsTheSavedLogin) {
    TempDir dir;
    EnvGuard env;
    // Set before configDir and accountInit run, so that the folder is made inside the temporary
    // directory and not among the user's own settings.
    env.set("XDG_CONFIG_HOME", dir.path.c_str());
    char config[ACCOUNT_PATH_MAX];
    configDir(config, sizeof config);
    std::string folder = std::string(config) + "/vnt-ruvva";

    Account a;
    // With a filler that is not zero, a field that accountInit skipped would fail the checks for
    // 0, "" and null below.
    memset(&a, 0x5a, sizeof a);  // start-up zeroes whatever was there
    accountInit(&a);
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(std::string(a.path), folder + "/account");
    EXPECT_EQ(a.loggedIn, 0);
    EXPECT_STREQ(a.token, "");
    EXPECT_EQ(a.online, nullptr);

    // Six lines in fixed order: token, user id, presence, name, avatar address, admin. The avatar
    // line is empty but must be there, or the 0 after it would be read as the avatar.
    ASSERT_TRUE(writeFile(folder + "/account", "tok\n9\n3\nNimi\n\n0\n"));
    accountInit(&a);
    EXPECT_EQ(a.loggedIn, 1);
    EXPECT_STREQ(a.token, "tok");
    EXPECT_EQ(a.userId, 9);
    EXPECT_EQ(a.presence, ACCOUNT_BUSY);
    accountFree(&a);
}

TEST(AccountStore, SaveWritesSixPrivateLinesAndLoadsThemBack) {
    TempDir dir;
    std::string path = dir.file("account");
    Account a = signedIn(path);
    ASSERT_EQ(accountSave(&a), 1);
    // The whole text is compared, so this pins the order of the lines, the number 2 for away and
    // the newline after the last line.
    EXPECT_EQ(readFile(path), "t0k3n-abc\n42\n2\nMaija Meikäläinen\nhttps://kuvat.example/m.png\n1\n");
    EXPECT_EQ(fileMode(path), 0600);

    Account b = {};
    accountLoad(&b, path.c_str());
    EXPECT_EQ(b.loggedIn, 1);
    EXPECT_STREQ(b.token, a.token);
    EXPECT_EQ(b.userId, 42);
    EXPECT_EQ(b.presence, ACCOUNT_AWAY);
    EXPECT_EQ(b.hidden, 0);
    EXPECT_STREQ(b.name, a.name);
    EXPECT_STREQ(b.avatar, a.avatar);
    EXPECT_EQ(b.admin, 1);
    // Loading also stores the path, so a later save of this record goes back to the same file.
    EXPECT_STREQ(b.path, path.c_str());

    // A file that someone widened is narrowed again before the token goes in.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(accountSave(&a), 1);
    EXPECT_EQ(fileMode(path), 0600);

    // The longest texts the record holds survive the round trip.
    memset(a.token, 'T', ACCOUNT_TOKEN_MAX - 1);
    memset(a.name, 'N', ACCOUNT_NAME_MAX - 1);
    memset(a.avatar, 'A', ACCOUNT_AVATAR_MAX - 1);
    // The lowest 32-bit int. It is written as a subtraction because 2147483648 does not fit in an
    // int, and the minus sign would only be applied after it.
    a.userId = -2147483647 - 1;
    ASSERT_EQ(accountSave(&a), 1);
    Account c = {};
    accountLoad(&c, path.c_str());
    // Compares the whole arrays, so a text cut short by even one byte shows.
    EXPECT_EQ(memcmp(c.token, a.token, sizeof a.token), 0);
    EXPECT_EQ(memcmp(c.name, a.name, sizeof a.name), 0);
    EXPECT_EQ(memcmp(c.avatar, a.avatar, sizeof a.avatar), 0);
    EXPECT_EQ(c.userId, a.userId);
}

// The write hook of the crash tests. SIGKILL cannot be caught, so the process ends on the spot
// with no cleanup, as in a real crash, and the parent can tell this from a normal exit.
void killSelf(const char*) { raise(SIGKILL); }

// Kills a child in the middle of a save, twice. The first round shows that the old file survives
// and that the next save gets past the leftover; the second makes a new leftover for signing out
// to remove.
TEST(AccountStore, ACrashDuringTheWriteKeepsTheOldLogin) {
    TempDir dir;
    std::string path = dir.file("account");
    Account a = signedIn(path);
    ASSERT_EQ(accountSave(&a), 1);
    std::string before = readFile(path);

    // The presence changes and the process dies in the middle of the save.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fileWriteSetHook(killSelf);
        accountSetPresence(&a, ACCOUNT_BUSY);
        // Reached only if the hook did not fire, and then the WIFSIGNALED check fails. _exit skips
        // the destructors, so the child cannot delete the temporary directory that the parent
        // still uses.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Compares every byte, so neither a shortened file nor one with the new presence would pass.
    EXPECT_EQ(readFile(path), before);
    Account loaded = {};
    accountLoad(&loaded, path.c_str());
    EXPECT_EQ(loaded.loggedIn, 1);  // still signed in on the next start
    EXPECT_STREQ(loaded.token, "t0k3n-abc");
    // What the crash left beside it holds the token too: owner-only.
    ASSERT_TRUE(pathExists(path + ".tmp"));
    EXPECT_EQ(fileMode(path + ".tmp"), 0600);

    // The next save goes through, and signing out leaves neither file.
    ASSERT_EQ(accountSave(&a), 1);
    EXPECT_FALSE(pathExists(path + ".tmp"));
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fileWriteSetHook(killSelf);
        accountSave(&a);
        _exit(0);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(pathExists(path + ".tmp"));
    // A null form is accepted when there is no login form to clear.
    accountSignOut(&a, nullptr);
    EXPECT_FALSE(pathExists(path));
    EXPECT_FALSE(pathExists(path + ".tmp"));
}

// Puts links to a foreign file at both the final path and the .tmp path beside it. A save that
// wrote through either would change that file's text or its mode.
TEST(AccountStore, SaveReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    std::string outside = dir.file("outside");
    ASSERT_TRUE(writeFile(outside, "not yours"));
    ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
    std::string path = dir.file("account");
    ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (path + ".tmp").c_str()), 0);
    Account a = signedIn(path);
    ASSERT_EQ(accountSave(&a), 1);
    EXPECT_EQ(readFile(outside), "not yours");
    EXPECT_EQ(fileMode(outside), 0644);
    struct stat info;
    // lstat looks at the entry itself. stat would follow a link left in place and report the
    // regular file behind it.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(fileMode(path), 0600);
    // Ten bytes are the nine of the token and its newline.
    EXPECT_EQ(readFile(path).substr(0, 10), "t0k3n-abc\n");
}

TEST(AccountStore, DamagedFilesLoadSafely) {
    struct Case {
        const char* text;
        int loggedIn;
        const char* token;
        int userId;
        uint32_t presence;
        int hidden;
        const char* name;
        int admin;
    } cases[] = {
        {"tok\nabc\n7\nName\nhttp://a\n5\n", 1, "tok", 0, 0, 0, "Name", 1},   // status 7 is online
        {"tok\n12\n1\nName\n\n0\n", 1, "tok", 12, 1, 1, "Name", 0},            // hidden follows status
        {"tok\n42", 1, "tok", 42, 0, 0, "", 0},                                 // missing lines are empty
        {"tok\r\n42\r\n2\r\nName\r\n\r\n0\r\n", 1, "tok", 42, 2, 0, "Name", 0},  // CR ends a line too
        {"\n42\n0\nName\n\n1\n", 0, "", 42, 0, 0, "Name", 1},                   // no token: signed out
        {"tok\n99999999999\n-1\nN\n\nx\n", 1, "tok", 0, 0, 0, "N", 0},          // out of range: 0
        {"tok\n 17 \n3\nN\n\n-4\n", 1, "tok", 17, 3, 0, "N", 1},
        {"", 0, "", 0, 0, 0, "", 0},
    };
    TempDir dir;
    std::string path = dir.file("account");
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.text));
        // A fresh record for each case, so no value can be carried over from the one before.
        Account a = {};
        accountLoad(&a, path.c_str());
        EXPECT_EQ(a.loggedIn, c.loggedIn) << c.text;
        EXPECT_STREQ(a.token, c.token) << c.text;
        EXPECT_EQ(a.userId, c.userId) << c.text;
        EXPECT_EQ(a.presence, c.presence) << c.text;
        EXPECT_EQ(a.hidden, c.hidden) << c.text;
        EXPECT_STREQ(a.name, c.name) << c.text;
        EXPECT_EQ(a.admin, c.admin) << c.text;
    }

    // An over-long token line is cut, and its rest does not spill into the
    // user id line.
    std::string longLine(300, 'x');
    ASSERT_TRUE(writeFile(path, longLine + "\n5\n0\n" + std::string(700, 'n') + "\n" + std::string(900, 'a') + "\n1\n"));
    Account a = {};
    accountLoad(&a, path.c_str());
    EXPECT_EQ(strlen(a.token), (size_t)ACCOUNT_TOKEN_MAX - 1);
    EXPECT_EQ(a.userId, 5);
    EXPECT_EQ(strlen(a.name), (size_t)ACCOUNT_NAME_MAX - 1);
    EXPECT_EQ(strlen(a.avatar), (size_t)ACCOUNT_AVATAR_MAX - 1);
    EXPECT_EQ(a.admin, 1);

    // A missing file leaves the user signed out.
    Account b = {};
    accountLoad(&b, dir.file("none").c_str());
    EXPECT_EQ(b.loggedIn, 0);
    // The path is set even when there is nothing to load, so a first sign-in knows where to save.
    EXPECT_STREQ(b.path, dir.file("none").c_str());
}

TEST(AccountStore, SaveFailureIsLoggedAndLeavesTheRecord) {
    TempDir dir;
    // The folder does not exist, so the file cannot be created and the save has to fail.
    std::string path = dir.file("missing-folder/account");
    Account a = signedIn(path);
    Account before = a;
    StderrCapture capture;
    EXPECT_EQ(accountSave(&a), 0);
    std::string log = capture.take();
    EXPECT_NE(log.find("account: cannot write " + path), std::string::npos) << log;
    // The log may name the path but must not show the token.
    EXPECT_EQ(log.find("t0k3n-abc"), std::string::npos);
    EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
}

TEST(AccountStore, PresenceChangesAreSavedAndMarked) {
    TempDir dir;
    std::string path = dir.file("account");
    Account a = signedIn(path);
    // signedIn gives away; starting from online makes the first step a real change.
    a.presence = ACCOUNT_ONLINE;
    EXPECT_EQ(accountSetPresence(&a, ACCOUNT_HIDDEN), 1);
    EXPECT_EQ(a.hidden, 1);
    EXPECT_EQ(a.presenceChanged, 1);
    EXPECT_EQ(readFile(path).substr(0, 15), "t0k3n-abc\n42\n1\n");

    // Cleared by hand, so that the next checks show whether a refused call sets it again.
    a.presenceChanged = 0;
    EXPECT_EQ(accountSetPresence(&a, ACCOUNT_HIDDEN), 0);  // the current one
    EXPECT_EQ(a.presenceChanged, 0);
    // A presence of 7 is refused here and the current one kept, whereas a file holding 7 loads as
    // online.
    EXPECT_EQ(accountSetPresence(&a, 7), 0);
    EXPECT_EQ(a.presence, ACCOUNT_HIDDEN);

    EXPECT_EQ(accountSetPresence(&a, ACCOUNT_BUSY), 1);
    // hidden follows presence: leaving the hidden state clears it in the same call.
    EXPECT_EQ(a.hidden, 0);
    Account b = {};
    accountLoad(&b, path.c_str());
    EXPECT_EQ(b.presence, ACCOUNT_BUSY);
    EXPECT_EQ(fileMode(path), 0600);
}

// Covers both halves of signing out: the record with its file, and the form given along with it.
// Values are filled in first, so that each check for zero sees a real change.
TEST(AccountStore, SignOutWipesTheSecretsAndTheFile) {
    TempDir dir;
    std::string path = dir.file("account");
    Account a = signedIn(path);
    ASSERT_EQ(accountSave(&a), 1);
    a.onlineCount = 3;
    LoginForm form = {};
    // Mode 1 is the registration form; signing out returns it to 0, the login form.
    form.mode = 1;
    strcpy(form.username, "maija");
    strcpy(form.password, "salainen-sana");
    strcpy(form.name, "Maija");
    strcpy(form.email, "maija@posti.example");
    form.ageOk = form.privacyOk = form.focusPlaced = 1;

    StderrCapture capture;
    accountSignOut(&a, &form);
    // Taken before the other checks. The capture starts just before the sign-out, so it holds what
    // that call wrote.
    EXPECT_EQ(capture.take(), "");  // signing out writes no log line
    EXPECT_TRUE(allZero(a.token, sizeof a.token));
    EXPECT_TRUE(allZero(a.name, sizeof a.name));
    EXPECT_TRUE(allZero(a.avatar, sizeof a.avatar));
    EXPECT_EQ(a.loggedIn, 0);
    EXPECT_EQ(a.userId, 0);
    EXPECT_EQ(a.admin, 0);
    EXPECT_EQ(a.onlineCount, 0u);
    EXPECT_EQ(a.presence, ACCOUNT_AWAY);  // presence stays
    EXPECT_FALSE(pathExists(path));
    EXPECT_TRUE(allZero(form.password, sizeof form.password));
    EXPECT_TRUE(allZero(form.name, sizeof form.name));
    EXPECT_TRUE(allZero(form.email, sizeof form.email));
    // The username stays while the password, name and email are wiped.
    EXPECT_STREQ(form.username, "maija");
    EXPECT_EQ(form.ageOk + form.privacyOk + form.mode + form.focusPlaced, 0);
}

TEST(AccountStore, LostSessionClearsTheLoginOnce) {
    TempDir dir;
    std::string path = dir.file("account");
    Account a = signedIn(path);
    ASSERT_EQ(accountSave(&a), 1);
    StderrCapture capture;
    // The first call has a login to lose. The second finds loggedIn at 0 and must not log again,
    // so a caller may report the same loss more than once.
    accountSessionLost(&a);
    accountSessionLost(&a);  // signed out by now: nothing more
    std::string log = capture.take();
    size_t first = log.find("account: the saved login is no longer valid");
    ASSERT_NE(first, std::string::npos) << log;
    // The search starts one byte behind the first hit, so it finds only a second log line.
    EXPECT_EQ(log.find("account: the saved login", first + 1), std::string::npos);
    EXPECT_TRUE(allZero(a.token, sizeof a.token));
    EXPECT_EQ(a.loggedIn, 0);
    EXPECT_EQ(a.presence, ACCOUNT_AWAY);
    EXPECT_FALSE(pathExists(path));
}

TEST(AccountForm, JsonEscaping) {
    // size is the room told to the function, not the size of the array. The longest escape takes 6
    // bytes and the terminator 1, so output stops while 7 bytes are free. With room for 16, nine
    // letters fit because 9 + 7 = 16. "aaa" and one escape also make 9, but "aaaa" and an escape
    // would make 10, so that escape is left out.
    struct Case {
        const char* text;
        size_t size;
        const char* out;
    } cases[] = {
        {"plain", 64, "plain"},
        {"a\"b\\c", 64, "a\\\"b\\\\c"},
        {"tab\there\x01", 64, "tab\\u0009here\\u0001"},
        {"ääkköset", 64, "ääkköset"},  // bytes above 127 go as they are
        {"aaaaaaaaaaaaaaaa", 16, "aaaaaaaaa"},  // stops with 7 bytes still free
        {"aaa\x01zz", 16, "aaa\\u0001"},
        {"aaaa\x01", 16, "aaaa"},  // an escape that would not leave the room is dropped whole
    };
    for (const Case& c : cases) {
        char out[64];
        // Filled with a visible byte, so that a result without its terminator would fail the text
        // comparison.
        memset(out, '#', sizeof out);
        size_t n = accountJsonEscape(c.text, out, c.size);
        EXPECT_STREQ(out, c.out) << c.text;
        EXPECT_EQ(n, strlen(c.out));
        // The rule of 7 spare bytes, checked for each case.
        EXPECT_LE(n + 7, c.size);
    }
}

TEST(AccountForm, UsernameAndEmailRules) {
    // Sixty characters are the longest username accepted; 61 are refused.
    EXPECT_EQ(accountUsernameValid(std::string(60, 'a').c_str()), 1);
    EXPECT_EQ(accountUsernameValid(std::string(61, 'a').c_str()), 0);
    EXPECT_EQ(accountUsernameValid("Maija M_a.b-c@d 9"), 1);
    EXPECT_EQ(accountUsernameValid("mäijä"), 0);
    EXPECT_EQ(accountUsernameValid("a/b"), 0);

    // One @ with something before it, and a domain with a dot that is not first, last or doubled.
    // Spaces and control bytes are refused, 0x7f among them.
    struct Case {
        const char* email;
        int ok;
    } cases[] = {
        {"maija@posti.example", 1}, {"a@b.c", 1},        {"@posti.example", 0}, {"maija@posti.", 0},
        {"maija@.posti.fi", 0},     {"maija@posti..fi", 0}, {"maija@po@sti.fi", 0}, {"maija@", 0},
        {"maija", 0},               {"maija@postifi", 0},   {"ma ija@posti.fi", 0}, {"maija@posti.fi\x7f", 0},
        {"m\x01@posti.fi", 0},      {"a.b@c.d.e", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(accountEmailValid(c.email), c.ok) << c.email;
    // 245 letters and the 9 bytes of "@posti.fi" make 254, the longest accepted. The next check
    // adds one letter and is refused.
    std::string longest = std::string(245, 'a') + "@posti.fi";  // 254 bytes
    EXPECT_EQ(accountEmailValid(longest.c_str()), 1);
    EXPECT_EQ(accountEmailValid(("a" + longest).c_str()), 0);
}

TEST(AccountForm, RefusalsSetTheTextAndTheFocus) {
    Account a = {};
    // Input for one submit, with the error text and the focus it must set. boxes ticks or clears
    // both consents together. In registration, empty fields and unticked boxes share one text but
    // differ in focus: with all texts filled and boxes 0, the focus goes to the password.
    struct Case {
        int mode;
        const char* username;
        const char* password;
        const char* name;
        const char* email;
        int boxes;
        const char* error;
        int field;
    } cases[] = {
        {0, "  ", "x", "", "", 0, "Anna käyttäjätunnus ja salasana.", LOGIN_FIELD_USERNAME},
        {0, " maija ", "", "", "", 0, "Anna käyttäjätunnus ja salasana.", LOGIN_FIELD_PASSWORD},
        {1, "", "salasana1", "N", "a@b.fi", 1, "Täytä kaikki kentät ja rastita molemmat kohdat.", LOGIN_FIELD_USERNAME},
        {1, "u", "salasana1", " ", "a@b.fi", 1, "Täytä kaikki kentät ja rastita molemmat kohdat.", LOGIN_FIELD_NAME},
        {1, "u", "salasana1", "N", "", 1, "Täytä kaikki kentät ja rastita molemmat kohdat.", LOGIN_FIELD_EMAIL},
        {1, "u", "salasana1", "N", "a@b.fi", 0, "Täytä kaikki kentät ja rastita molemmat kohdat.", LOGIN_FIELD_PASSWORD},
        {1, "mäijä", "salasana1", "N", "a@b.fi", 1,
         "Käyttäjätunnus: enintään 60 merkkiä, kirjaimet, numerot, välilyönti ja merkit _ . - @.", LOGIN_FIELD_USERNAME},
        {1, "u", "salasana1", "N", "a@b.", 1, "Sähköpostiosoite ei kelpaa.", LOGIN_FIELD_EMAIL},
        // Seven characters in fourteen bytes are still too few.
        {1, "u", "äääääää", "N", "a@b.fi", 1, "Salasana tarvitsee vähintään 8 merkkiä.", LOGIN_FIELD_PASSWORD},
    };
    for (const Case& c : cases) {
        // A new form starts with focusPlaced at 0, so the 1 checked below comes from this refusal.
        LoginForm form = {};
        strcpy(form.username, c.username);
        strcpy(form.password, c.password);
        strcpy(form.name, c.name);
        strcpy(form.email, c.email);
        form.ageOk = form.privacyOk = c.boxes;
        // Both submits return 0 when they refuse, before a request exists, so a.login stays null
        // and the test needs no network.
        int started = c.mode ? accountRegisterSubmit(&a, &form) : accountLoginSubmit(&a, &form);
        EXPECT_EQ(started, 0) << c.error;
        EXPECT_EQ(a.login, nullptr);
        EXPECT_STREQ(a.loginError, c.error);
        EXPECT_EQ(form.focusField, c.field) << c.error;
        EXPECT_EQ(form.focusPlaced, 1);
        EXPECT_STREQ(form.password, c.password);  // a refusal keeps what was typed
    }
    // The username is kept trimmed.
    LoginForm form = {};
    // The password is empty, so this submit is refused too, yet the username in the form has
    // already been trimmed.
    strcpy(form.username, "\t maija \n");
    accountLoginSubmit(&a, &form);
    EXPECT_STREQ(form.username, "maija");
}

}  // namespace
