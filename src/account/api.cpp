/*
 * Turns an ApiCall and the account's token into an HTTP transfer, and a finished transfer into a
 * parsed reply with an error text. A caller queues with apiRequest, then calls apiReplyError until
 * it returns something other than null, and releases the transfer itself. An empty error text
 * means only that an answer came, so the status still has to be checked; apiFailureText then picks
 * the words to show.
 */
#include "account/api.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sodium.h>

#include "account/account.h"
#include "app/http_curl.h"
#include "base/config.h"
#include "core/boottrace.h"
#include "base/json.h"

void apiBase(char* out, size_t size) { snprintf(out, size, "%s%s", configServiceOrigin(), API_PATH); }

HttpTransfer* apiRequest(const Account* account, const ApiCall* call) {
    if (!call) return nullptr;
    char base[API_URL_MAX];
    apiBase(base, sizeof base);
    const char* endpoint = call->endpoint ? call->endpoint : "";
    char url[API_URL_MAX];
    if (call->method == HTTP_GET) {
        // A distinct address for every GET defeats caches on the way.
        const char* join = strchr(endpoint, '?') ? "&" : "?";
        // The join character keeps an existing query intact: "profile/7" gets "?t=", while an
        // endpoint that already holds "?" gets "&t=".
        snprintf(url, sizeof url, "%s%s%st=%" PRIu64, base, endpoint, join, clockNowNs() / 1000);
    } else {
        snprintf(url, sizeof url, "%s%s", base, endpoint);
    }

    char contentType[API_CONTENT_TYPE_MAX];
    snprintf(contentType, sizeof contentType, "Content-Type: %s", call->contentType ? call->contentType : "");
    char token[API_TOKEN_HEADER_MAX];
    // The second entry points at a buffer that is filled only for a signed-in account; headerCount
    // stays 1 otherwise, so the unset text is not sent.
    const char* headers[2] = {contentType, token};
    int headerCount = 1;
    if (account && account->token[0]) {
        snprintf(token, sizeof token, "X-VNT-Token: %s", account->token);
        headerCount = 2;
    }

    HttpRequest request = {};
    request.method = (uint32_t)call->method;
    request.url = url;
    request.headers = headers;
    request.headerCount = headerCount;
    request.body = call->body;
    request.bodySize = call->bodyLength;
    request.timeoutSeconds = call->timeoutSeconds;
    request.noRedirect = 1;
    request.replyLimit = (size_t)(call->replyLimit ? call->replyLimit : API_DEFAULT_REPLY_LIMIT);
    HttpTransfer* transfer = httpRequest(&request);
    // The token header was a copy of a secret: do not leave it on the stack.
    sodium_memzero(token, sizeof token);
    return transfer;
}

const char* apiReplyError(HttpTransfer* transfer, int* status, Arena* arena, JsonValue** reply) {
    int code = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(transfer, &code, &body, &length)) return nullptr;
    if (status) *status = code;
    JsonValue* parsed = nullptr;
    if (body && length && arena) {
        char error[JSON_ERROR_MAX];
        parsed = jsonParse(arena, body, length, error);
    }
    if (reply) *reply = parsed;
    const char* text = jsonMemberText(parsed, "error");
    // An "error" text wins even with status 200. It may live in the arena, so copy it before the
    // arena is reset.
    if (text[0]) return text;
    if (code != 200) {
        JsonValue* message = jsonMember(parsed, "message");
        if (message && message->type == JSON_STRING) return message->text;
    }
    // A 404 without any text gives "" just as a plain 200 does; only status 0 becomes "no
    // connection".
    return code ? "" : "no connection";
}

const char* apiFailureText(const char* error, int status) {
    if (error && error[0]) return error;
    return status == 403 ? "Not allowed" : "HTTP error";
}
