#pragma once
// The signed-in user: session token, identity, presence, the players online,
// what this launcher publishes about itself, and the account requests in
// flight. One record for the process, filled from the saved login at
// start-up; main thread only.
#include <cstddef>
#include <cstdint>

struct Arena;
struct HttpTransfer;

constexpr int ACCOUNT_TOKEN_MAX = 100;   // at most 99 bytes of text
constexpr int ACCOUNT_NAME_MAX = 96;
constexpr int ACCOUNT_AVATAR_MAX = 512;
constexpr int ACCOUNT_PATH_MAX = 1100;
constexpr int ACCOUNT_ERROR_MAX = 200;
constexpr int ACCOUNT_KEY_HEX_MAX = 65;      // 64 hexadecimal digits
constexpr int ACCOUNT_ADDRESSES_MAX = 256;   // "a.b.c.d:port,..." lists
constexpr int ACCOUNT_ONLINE_MAX = 512;
constexpr int ACCOUNT_JOIN_HELD_MAX = 4;
constexpr int ACCOUNT_TICKET_MAX = 33;       // 32 hexadecimal digits
constexpr int ACCOUNT_REQUEST_SECONDS = 15;
constexpr int ACCOUNT_NUMBER_LINE_MAX = 31;  // bytes read of each number line

// Presence status values.
constexpr uint32_t ACCOUNT_ONLINE = 0;
constexpr uint32_t ACCOUNT_HIDDEN = 1;
constexpr uint32_t ACCOUNT_AWAY = 2;
constexpr uint32_t ACCOUNT_BUSY = 3;

// One player of the online list; zero for absent values.
struct OnlineUser {
    int32_t userId;
    int32_t self;
    uint32_t presence;     // 0, 2 away or 3 busy
    int32_t gameId;
    int32_t sessionOffered;
    int32_t sessionPort;
    int32_t players;
    int32_t maxPlayers;
    int32_t chatPort;
    char name[96];
    char avatar[512];
    char gameTitle[256];
    char sessionAddress[64];
    char sessionKey[65];
    char chatKey[65];
    char sessionAddresses[256];
    char chatAddresses[256];
};

// A join request read by one poll and handed to the session on the next.
struct AccountJoinHeld {
    int32_t userId;
    char addresses[ACCOUNT_ADDRESSES_MAX];
    char ticket[ACCOUNT_TICKET_MAX];
};

struct Account {
    int32_t loggedIn;
    int32_t admin;
    int32_t userId;
    int32_t hidden;     // 1 exactly when presence is ACCOUNT_HIDDEN
    uint32_t presence;  // 0 online, 1 hidden, 2 away, 3 busy
    char token[ACCOUNT_TOKEN_MAX];   // secret: never logged or shown
    char name[ACCOUNT_NAME_MAX];
    char avatar[ACCOUNT_AVATAR_MAX];
    char path[ACCOUNT_PATH_MAX];     // the saved-login file

    // Login or registration in flight, and its outcome for the form.
    HttpTransfer* login;
    int32_t loginIsRegister;
    char loginError[ACCOUNT_ERROR_MAX];

    // Set when something the sync request reports about this user changed;
    // the sync clears it when it sends.
    int32_t presenceChanged;

    // Players online, filled by the sync exchange.
    uint32_t onlineCount;
    uint32_t onlineCapacity;
    OnlineUser* online;

    // The hosting publication, rewritten by the service pump.
    int32_t hosting;
    int32_t hostGameId;
    int32_t hostPort;
    int32_t hostPlayers;
    int32_t hostMaxPlayers;
    char hostKey[ACCOUNT_KEY_HEX_MAX];
    char hostAddresses[ACCOUNT_ADDRESSES_MAX];

    // Join signalling: requests in flight, held join requests, timers.
    HttpTransfer* signal;
    HttpTransfer* signalPoll;
    AccountJoinHeld joinHeld[ACCOUNT_JOIN_HELD_MAX];
    int32_t joinHeldCount;
    uint64_t signalNextNs;
    uint64_t signalSentNs;
    uint64_t pollNextNs;
    uint64_t pollSentNs;
    uint64_t punchQuietUntilNs;

    // The chat endpoint, written by the chat.
    int32_t chatPort;
    char chatKey[ACCOUNT_KEY_HEX_MAX];
    char chatAddresses[ACCOUNT_ADDRESSES_MAX];
};

// Login form fields that the account reads and clears. The views own the
// boxes; these are their texts.
constexpr size_t LOGIN_USERNAME_MAX = 128;
constexpr size_t LOGIN_PASSWORD_MAX = 256;
constexpr size_t LOGIN_DISPLAY_NAME_MAX = 128;
constexpr size_t LOGIN_EMAIL_MAX = 256;
constexpr size_t LOGIN_ESCAPED_SHORT = 256;   // escaped username and name
constexpr size_t LOGIN_ESCAPED_LONG = 512;    // escaped email and password
constexpr size_t LOGIN_ESCAPE_ROOM = 7;       // copying stops when fewer bytes are free
constexpr size_t LOGIN_BODY_MAX = 900;
constexpr size_t REGISTER_BODY_MAX = 1800;
constexpr size_t REGISTER_USERNAME_MAX = 60;
constexpr size_t REGISTER_EMAIL_MAX = 254;
constexpr int REGISTER_PASSWORD_MIN = 8;      // code points

enum LoginField : int32_t {
    LOGIN_FIELD_NONE = 0,
    LOGIN_FIELD_USERNAME = 1,
    LOGIN_FIELD_PASSWORD = 2,
    LOGIN_FIELD_NAME = 3,
    LOGIN_FIELD_EMAIL = 4,
};

struct LoginForm {
    int32_t mode;  // 0 sign in, 1 create account
    char username[LOGIN_USERNAME_MAX];
    char password[LOGIN_PASSWORD_MAX];   // secret
    char name[LOGIN_DISPLAY_NAME_MAX];
    char email[LOGIN_EMAIL_MAX];
    int32_t ageOk;
    int32_t privacyOk;
    int32_t focusPlaced;   // cleared to make the form place its focus again
    int32_t focusField;    // where a refusal or an outcome wants the focus
};

// Start-up: zeroes the record, makes "<config>/vnt-ruvva" and reads the
// saved login from "account" in it.
void accountInit(Account* account);
// Reads the saved-login file at path into a zeroed record (a missing file
// leaves it signed out) and remembers the path.
void accountLoad(Account* account, const char* path);
// Writes the saved-login file (mode 0600, a temporary renamed over it, so a
// crash leaves the old file whole). 0 when it could not be written; the
// record is unchanged either way.
int accountSave(const Account* account);
// Releases what the record holds and wipes its secrets.
void accountFree(Account* account);

// Starts POST endpoint ("login" or "register") with body, then wipes all
// bodySize bytes of the body buffer. 0 when the request could not start.
int accountRequest(Account* account, const char* endpoint, char* body, size_t bodySize);
// The form's submit: trims, checks, builds the body and starts the request.
// 1 when a request started, and then the form's password is wiped; on a
// refusal the error text and the focus field are set and 0 returned (also
// while a request is in flight).
int accountLoginSubmit(Account* account, LoginForm* form);
int accountRegisterSubmit(Account* account, LoginForm* form);
// The service pump's step: 1 when the login or registration request
// finished on this call (signed in, or the form's error text set). The
// reply is parsed into arena, which the caller resets.
int accountPoll(Account* account, Arena* arena);

// Presence menu: a status other than the current one is stored, saved and
// marked changed. Returns 1 when it changed.
int accountSetPresence(Account* account, uint32_t presence);
// The sync reply said the token is no longer good.
void accountSessionLost(Account* account);
// The user signs out; form may be null.
void accountSignOut(Account* account, LoginForm* form);

// JSON-escapes text into out (size bytes): quote and backslash get a
// backslash, bytes below 32 become \u00XX, and copying stops while fewer
// than LOGIN_ESCAPE_ROOM bytes would be free. Returns the length written.
size_t accountJsonEscape(const char* text, char* out, size_t size);
// The registration checks of the form, for a trimmed text.
int accountUsernameValid(const char* username);
int accountEmailValid(const char* email);
// The service's sign-up page: RUVVA_SIGNUP_URL, else the service origin's
// "/rekisteroidy/".
void accountSignupAddress(char* out, size_t size);

// The signed-in account of this run (zeroed at start-up, freed at shutdown;
// main thread only).
extern Account g_account;
