/*
 * Carries a user from the sign-in form to a saved login and back out again. The submit functions
 * check the form, build a JSON body and start one request, held in account->login; accountPoll
 * must then be called until it returns 1, and turns the reply into either a saved identity or an
 * error text for the form. accountInit comes first, because it clears the record and sets the path
 * that saving and signing out work on. Loading and saving share one six-line format, so they have
 * to change together. Passwords and tokens are wiped from working buffers once they have been
 * handed on.
 */
#include "account/account.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "account/api.h"
#include "app/http_curl.h"
#include "base/config.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/json.h"
#include "base/text.h"

Account g_account;

namespace {

constexpr size_t SAVED_LOGIN_MAX = 1024;  // six lines of the record's texts

// Shown on the sign-in form when the service no longer takes the saved login.
constexpr int32_t TEXT_SESSION_LOST = 492;  // "Kirjautuminen ei ole enää voimassa. Kirjaudu sisään uudelleen."

void setError(Account* account, int textId) { strCopy(account->loginError, uiText(textId), ACCOUNT_ERROR_MAX); }


// Copies a reply text into a field, cut to fit and at the first line end:
// the saved-login file is line-based, and a line end inside a name would
// shift the lines after it on the next start.
void copyLine(char* out, const char* text, size_t size) {
    // The size must be at least 1, as size - 1 would wrap at zero. With size 4, "Annika" becomes
    // "Ann"; "Ann\r\nBob" becomes "Ann" at any size of 4 or more.
    size_t n = strcspn(text, "\r\n");
    if (n > size - 1) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// A token goes verbatim into a header line and the saved-login file: it must
// fit whole and hold no control byte, or it is no token we can use.
bool tokenUsable(const char* token) {
    // The length limit leaves room for the terminator, so the copy in accountPoll never shortens a
    // token that passed here.
    size_t length = strlen(token);
    if (length == 0 || length >= (size_t)ACCOUNT_TOKEN_MAX) return false;
    for (size_t i = 0; i < length; i++) {
        // Without the unsigned cast, bytes from 128 up would be negative where char is signed and
        // would be refused as control bytes.
        unsigned char c = (unsigned char)token[i];
        if (c < 32 || c == 127) return false;
    }
    return true;
}

// A decimal number line; anything that does not parse, or does not fit
// 32 bits, is 0.
int32_t parseNumber(const char* text) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale value from an
    // earlier call would turn a good number into 0. Trailing text is ignored: "12abc" gives 12.
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) return 0;
    return (int32_t)value;
}

// The next line of the file: kept up to max bytes, cut at the first CR,
// and the rest of an over-long line skipped. A missing line is empty.
const char* readLine(const char* p, const char* end, char* out, size_t max) {
    // The buffer needs max + 1 bytes, because the terminator goes after up to max kept ones. From
    // "ab\r\ncd" this keeps "ab" and returns the position of 'c'. At the end of the data it
    // returns end, so further calls simply yield empty lines.
    size_t n = 0;
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n') lineEnd++;
    for (const char* q = p; q < lineEnd && n < max && *q != '\r' && *q != 0; q++) out[n++] = *q;
    out[n] = 0;
    return lineEnd < end ? lineEnd + 1 : end;
}

// Clears the signed-in identity; presence and hidden stay.
void clearIdentity(Account* account) {
    account->loggedIn = 0;
    account->admin = 0;
    account->userId = 0;
    sodium_memzero(account->token, sizeof account->token);
    memset(account->name, 0, sizeof account->name);
    memset(account->avatar, 0, sizeof account->avatar);
    // Only the count is reset; the online array itself stays allocated until accountFree.
    account->onlineCount = 0;
    if (!account->path[0]) return;
    // ENOENT is the normal case for a login that was never saved, so it is not worth a warning.
    if (unlink(account->path) != 0 && errno != ENOENT)
        LOGF(LOG_WARN, "account: cannot remove %s: %s", account->path, strerror(errno));
    // A write cut short by a crash leaves its temporary, token and all.
    char tmp[ACCOUNT_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", account->path);
    if (unlink(tmp) != 0 && errno != ENOENT) LOGF(LOG_WARN, "account: cannot remove %s: %s", tmp, strerror(errno));
}

// A boolean is_admin settles the answer even when it is false. The roles list is consulted only
// when that member is absent or of another type, and then needs an exact "administrator" string.
bool isAdministrator(const JsonValue* reply) {
    const JsonValue* flag = jsonMember(reply, "is_admin");
    if (flag && flag->type == JSON_BOOL) return flag->number != 0;
    const JsonValue* roles = jsonMember(reply, "roles");
    if (!roles || roles->type != JSON_ARRAY) return false;
    for (uint32_t i = 0; i < roles->count; i++) {
        const JsonValue* role = roles->values[i];
        if (role && role->type == JSON_STRING && strcmp(role->text, "administrator") == 0) return true;
    }
    return false;
}

// The user text for a failed login or registration; first match wins.
int failureText(int status, const char* code, bool registration) {
    struct CodeText {
        const char* code;
        int text;
    };
    // The -1 marks a code whose text depends on the form: "empty" gives 123 for a registration and
    // 125 for a login.
    static const CodeText codes[] = {
        {"existing_user_login", 131}, {"existing_user_email", 132}, {"email_blocked", 133},
        {"email", 127},               {"username", 126},            {"password", 128},
        {"consent", 123},             {"empty", -1},                {"rate", 135},
        {"credentials", 129},
    };
    // Status 0 is answered before the code is looked at. After that a known code outranks the HTTP
    // status, so the status lines below serve only replies whose code is not in the table: an
    // unknown code with 409 gives 130 for a registration but 137 for a login.
    if (status == 0) return 136;
    for (const CodeText& c : codes) {
        if (strcmp(code, c.code) != 0) continue;
        if (c.text == -1) return registration ? 123 : 125;
        return c.text;
    }
    if (status == 429) return 135;
    if (registration && status == 409) return 130;
    if (registration && status == 400) return 134;
    if (!registration && status == 401) return 129;
    return 137;
}

}  // namespace

size_t accountJsonEscape(const char* text, char* out, size_t size) {
    if (!out || size == 0) return 0;
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
        char piece[8];
        size_t n;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = (char)*p;
            n = 2;
        } else if (*p < 32) {
            n = (size_t)snprintf(piece, sizeof piece, "\\u%04x", *p);
        } else {
            piece[0] = (char)*p;
            n = 1;
        }
        // A piece is added whole or not at all, so text that runs out of room never ends in half
        // an escape, which would break the JSON around it.
        if (used + n + LOGIN_ESCAPE_ROOM > size) break;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = 0;
    return used;
}

// Takes ASCII letters, digits, space and _ . - @ only, up to REGISTER_USERNAME_MAX bytes.
// Surrounding spaces would pass, so accountRegisterSubmit trims the name before asking.
int accountUsernameValid(const char* username) {
    size_t length = strlen(username);
    if (length == 0 || length > REGISTER_USERNAME_MAX) return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)username[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '_' || c == '.' || c == '-' || c == '@';
        if (!ok) return 0;
    }
    return 1;
}

int accountEmailValid(const char* email) {
    size_t length = strlen(email);
    if (length == 0 || length > REGISTER_EMAIL_MAX) return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)email[i];
        if (c <= 32 || c == 127) return 0;
    }
    const char* at = strchr(email, '@');
    if (!at || at == email) return 0;
    const char* domain = at + 1;
    if (!domain[0] || strchr(domain, '@') || domain[0] == '.' || strstr(domain, "..")) return 0;
    const char* dot = strrchr(domain, '.');
    // The last dot is the one tested, so a domain ending in a dot fails even when it has earlier
    // dots.
    return dot && dot[1] ? 1 : 0;
}

void accountSignupAddress(char* out, size_t size) { configSignupAddress(out, size); }

// Sets the path even when there is nothing to read, since later saves go there. Without a readable
// file the other fields keep what they held, which after accountInit is zero.
void accountLoad(Account* account, const char* path) {
    strCopy(account->path, path ? path : "", ACCOUNT_PATH_MAX);
    size_t length = 0;
    char* data = path ? fileReadAll(path, &length) : nullptr;
    if (!data) return;
    const char* p = data;
    const char* end = data + length;
    char number[ACCOUNT_NUMBER_LINE_MAX + 1];
    // The lines are read in the order accountSave writes them: token, user id, presence, name,
    // avatar, admin. A new field belongs at the end, where an older file reads as an empty line
    // and so as 0.
    p = readLine(p, end, account->token, ACCOUNT_TOKEN_MAX - 1);
    p = readLine(p, end, number, ACCOUNT_NUMBER_LINE_MAX);
    account->userId = parseNumber(number);
    p = readLine(p, end, number, ACCOUNT_NUMBER_LINE_MAX);
    int32_t presence = parseNumber(number);
    // The file can hold any number, so a presence outside 0 to 3 falls back to online; hidden is
    // derived from it and not stored.
    account->presence = presence >= 0 && presence <= 3 ? (uint32_t)presence : ACCOUNT_ONLINE;
    account->hidden = account->presence == ACCOUNT_HIDDEN ? 1 : 0;
    p = readLine(p, end, account->name, ACCOUNT_NAME_MAX - 1);
    p = readLine(p, end, account->avatar, ACCOUNT_AVATAR_MAX - 1);
    p = readLine(p, end, number, ACCOUNT_NUMBER_LINE_MAX);
    account->admin = parseNumber(number) != 0 ? 1 : 0;
    // The signed-in state is not a line of its own: a token in the file is what makes the user
    // signed in.
    account->loggedIn = account->token[0] ? 1 : 0;
    // The file's bytes hold the token.
    sodium_memzero(data, length);
    free(data);
}

// Clears the record without releasing what it points to, so it is meant for a fresh record or one
// that accountFree has emptied.
void accountInit(Account* account) {
    memset(account, 0, sizeof *account);
    char config[ACCOUNT_PATH_MAX];
    configDir(config, sizeof config);
    char folder[ACCOUNT_PATH_MAX];
    snprintf(folder, sizeof folder, "%s/vnt-ruvva", config);
    dirMakeAll(folder);
    char path[ACCOUNT_PATH_MAX];
    snprintf(path, sizeof path, "%s/account", folder);
    accountLoad(account, path);
}

// Returns 0 when nothing was written: no path, a text that does not fit, or a failed write. The
// in-memory login stays as it is in each case.
int accountSave(const Account* account) {
    char text[SAVED_LOGIN_MAX];
    int length = snprintf(text, sizeof text, "%s\n%d\n%d\n%s\n%s\n%d\n", account->token, account->userId,
                          (int)account->presence, account->name, account->avatar, account->admin);
    // Written beside and renamed over: a crash mid-write keeps the old login
    // rather than signing the user out, and the new file is 0600 from birth.
    int ok = 0;
    // snprintf returns the length it wanted, so a value of sizeof text or more means the text was
    // cut; writing it would lose the lines at the end.
    if (account->path[0] && length > 0 && (size_t)length < sizeof text)
        ok = fileWriteAtomicPrivate(account->path, text, (size_t)length);
    sodium_memzero(text, sizeof text);
    if (!ok) LOGF(LOG_ERROR, "account: cannot write %s", account->path);
    return ok;
}

// Wiping the whole record also nulls the handles and the online pointer, so a second call finds
// nothing to release.
void accountFree(Account* account) {
    if (account->login) httpRelease(account->login);
    if (account->signal) httpRelease(account->signal);
    if (account->signalPoll) httpRelease(account->signalPoll);
    free(account->online);
    sodium_memzero(account, sizeof *account);
}

// Starts the request and returns 1, or returns 0 with loginError set. The caller's body is wiped
// in both cases and must be rebuilt for another try. It overwrites account->login without
// releasing it, so callers first check that no request is running, as both submit functions do.
int accountRequest(Account* account, const char* endpoint, char* body, size_t bodySize) {
    // A new sign-in never carries the old session's token.
    sodium_memzero(account->token, sizeof account->token);
    account->loginError[0] = 0;
    // Kept for accountPoll, which has only the reply and needs to know which form's error texts
    // apply.
    account->loginIsRegister = strcmp(endpoint, "register") == 0 ? 1 : 0;
    ApiCall call = {};
    call.method = HTTP_POST;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    call.body = body;
    call.bodyLength = strnlen(body, bodySize);
    call.timeoutSeconds = ACCOUNT_REQUEST_SECONDS;
    account->login = apiRequest(account, &call);
    // The body holds the password; the HTTP client has its own copy now.
    sodium_memzero(body, bodySize);
    if (!account->login) {
        strCopy(account->loginError, "The request could not start", ACCOUNT_ERROR_MAX);
        return 0;
    }
    return 1;
}

// Once the request holds the password, the form has no more use for it:
// it is not kept in memory until sign-out.
static int requestAndForget(Account* account, LoginForm* form, const char* endpoint, char* body, size_t bodySize) {
    int started = accountRequest(account, endpoint, body, bodySize);
    // When the request did not start, the password stays in the form so the user can submit again
    // without retyping it.
    if (started) sodium_memzero(form->password, sizeof form->password);
    return started;
}

// Returns 1 only if a request started. A 0 comes either with loginError set or, while an earlier
// request is still running, with nothing changed.
int accountLoginSubmit(Account* account, LoginForm* form) {
    if (account->login) return 0;
    strTrim(form->username);
    if (!form->username[0] || !form->password[0]) {
        setError(account, 125);
        form->focusField = form->username[0] ? LOGIN_FIELD_PASSWORD : LOGIN_FIELD_USERNAME;
        form->focusPlaced = 1;
        return 0;
    }
    char username[LOGIN_ESCAPED_SHORT];
    char password[LOGIN_ESCAPED_LONG];
    accountJsonEscape(form->username, username, sizeof username);
    accountJsonEscape(form->password, password, sizeof password);
    char body[LOGIN_BODY_MAX];
    snprintf(body, sizeof body, "{\"username\":\"%s\",\"password\":\"%s\"}", username, password);
    // The escaped copy is a second plain password on the stack; the one inside body is wiped by
    // accountRequest.
    sodium_memzero(password, sizeof password);
    return requestAndForget(account, form, "login", body, sizeof body);
}

int accountRegisterSubmit(Account* account, LoginForm* form) {
    if (account->login) return 0;
    strTrim(form->username);
    strTrim(form->name);
    strTrim(form->email);
    // The checks run from missing input to malformed input and stop at the first refusal, so the
    // user sees one message and the focus goes to the field it concerns.
    int refusal = 0;
    int32_t field = LOGIN_FIELD_NONE;
    if (!form->username[0] || !form->name[0] || !form->email[0] || !form->password[0] || !form->ageOk ||
        !form->privacyOk) {
        refusal = 123;
        // Fields are tried in form order. The password is also the fallback when every text is
        // filled in and only a box is unticked.
        field = !form->username[0] ? LOGIN_FIELD_USERNAME
                : !form->name[0]   ? LOGIN_FIELD_NAME
                : !form->email[0]  ? LOGIN_FIELD_EMAIL
                                   : LOGIN_FIELD_PASSWORD;
    } else if (!accountUsernameValid(form->username)) {
        refusal = 126;
        field = LOGIN_FIELD_USERNAME;
    } else if (!accountEmailValid(form->email)) {
        refusal = 127;
        field = LOGIN_FIELD_EMAIL;
    } else if (utf8Count(form->password) < REGISTER_PASSWORD_MIN) {
        refusal = 128;
        field = LOGIN_FIELD_PASSWORD;
    }
    if (refusal) {
        setError(account, refusal);
        form->focusField = field;
        form->focusPlaced = 1;
        return 0;
    }
    char username[LOGIN_ESCAPED_SHORT];
    char name[LOGIN_ESCAPED_SHORT];
    char email[LOGIN_ESCAPED_LONG];
    char password[LOGIN_ESCAPED_LONG];
    accountJsonEscape(form->username, username, sizeof username);
    accountJsonEscape(form->name, name, sizeof name);
    accountJsonEscape(form->email, email, sizeof email);
    accountJsonEscape(form->password, password, sizeof password);
    char body[REGISTER_BODY_MAX];
    snprintf(body, sizeof body,
             "{\"username\":\"%s\",\"name\":\"%s\",\"email\":\"%s\",\"password\":\"%s\",\"age_ok\":%s,"
             "\"privacy_ok\":%s}",
             username, name, email, password, form->ageOk ? "true" : "false", form->privacyOk ? "true" : "false");
    sodium_memzero(password, sizeof password);
    return requestAndForget(account, form, "register", body, sizeof body);
}

// Returns 1 once, when the request has ended either way, and 0 while it runs or when there is
// none. The parsed reply lives in the caller's arena.
int accountPoll(Account* account, Arena* arena) {
    if (!account->login) return 0;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(account->login, &status, arena, &reply);
    // Null means the transfer is still under way; an empty string means it ended with no error
    // text, and then the status decides.
    if (!error) return 0;
    bool registration = account->loginIsRegister != 0;

    JsonValue* token = jsonMember(reply, "token");
    bool hasToken = token && token->type == JSON_STRING && token->text[0];
    // A 200 whose token is missing or unusable is treated as a failure and ends in the error
    // branch below.
    if (status == 200 && hasToken && tokenUsable(token->text)) {
        strCopy(account->token, token->text, ACCOUNT_TOKEN_MAX);
        copyLine(account->name, jsonMemberText(reply, "display_name"), ACCOUNT_NAME_MAX);
        copyLine(account->avatar, jsonMemberText(reply, "avatar_url"), ACCOUNT_AVATAR_MAX);
        // Name and avatar were cut at line ends above; the id and the admin flag are numbers, so
        // the saved file keeps its six lines.
        account->userId = jsonMemberInt(reply, "user_id");
        account->admin = isAdministrator(reply) ? 1 : 0;
        account->loggedIn = 1;
        account->loginError[0] = 0;
        accountSave(account);
        account->presenceChanged = 1;
        LOGF(LOG_INFO, "account: %s as %s", registration ? "registered and logged in" : "logged in", account->name);
    } else if (registration && status == 404) {
        // Only a registration gets here: a 404 on login takes the general branch. The message is
        // set and the sign-up page opened in its place.
        setError(account, 124);
        LOGF(LOG_WARN, "account: the website has no launcher/register, the sign-up page was opened");
        char address[API_URL_MAX];
        accountSignupAddress(address, sizeof address);
        openUrl(address);
    } else {
        setError(account, failureText(status, jsonMemberText(reply, "code"), registration));
        LOGF(LOG_WARN, "account: %s failed with status %d: %s", registration ? "sign-up" : "login", status,
             error[0] ? error : "HTTP error");
    }

    // The reply carried the new token: wipe the parsed copy; the transfer
    // wipes its own bytes when it is let go.
    if (hasToken) sodium_memzero((void*)token->text, strlen(token->text));
    httpRelease(account->login);
    // Clearing the handle is what lets the next submit through, as both refuse while it is set.
    account->login = nullptr;
    return 1;
}

// Returns 1 only for a real change. An unknown value or the current one returns 0 early, which
// spares a file write and leaves presenceChanged alone.
int accountSetPresence(Account* account, uint32_t presence) {
    if (presence > ACCOUNT_BUSY || presence == account->presence) return 0;
    account->presence = presence;
    account->hidden = presence == ACCOUNT_HIDDEN ? 1 : 0;
    accountSave(account);
    account->presenceChanged = 1;
    return 1;
}

void accountSessionLost(Account* account) {
    // Makes repeated calls harmless: the first clears loggedIn, so further rejected requests
    // neither log again nor touch the form's message.
    if (!account->loggedIn) return;
    LOGF(LOG_WARN, "account: the saved login is no longer valid");
    clearIdentity(account);
    // The sign-in form that follows says why it is there.
    strCopy(account->loginError, uiText(TEXT_SESSION_LOST), ACCOUNT_ERROR_MAX);
}

// The form may be null, in which case only the identity and its saved file go. The username is
// left in the form, while the password and the registration fields are wiped.
void accountSignOut(Account* account, LoginForm* form) {
    clearIdentity(account);
    if (!form) return;
    sodium_memzero(form->password, sizeof form->password);
    sodium_memzero(form->name, sizeof form->name);
    sodium_memzero(form->email, sizeof form->email);
    form->ageOk = 0;
    form->privacyOk = 0;
    form->mode = 0;
    form->focusPlaced = 0;
}
