#pragma once
// Requests to the service's JSON web API, and reading their replies.
#include <cstddef>
#include <cstdint>

struct Account;
struct Arena;
struct HttpTransfer;
struct JsonValue;

constexpr const char* API_PATH = "/wp-json/vnt/v1/launcher/";
constexpr uint64_t API_DEFAULT_REPLY_LIMIT = 4u << 20;
constexpr size_t API_URL_MAX = 512;
constexpr size_t API_CONTENT_TYPE_MAX = 96;
constexpr size_t API_TOKEN_HEADER_MAX = 160;

// One call, filled on the caller's stack and not kept.
struct ApiCall {
    int32_t method;            // 0 GET, 1 POST
    const char* endpoint;      // below the API base, no leading slash; may hold a query
    const char* contentType;   // "application/json" for every caller but uploads
    const void* body;
    uint64_t bodyLength;
    int32_t timeoutSeconds;    // 0 or less: the HTTP client's default
    uint64_t replyLimit;       // 0: 4 MiB
};

// The API base address: the service origin and API_PATH.
void apiBase(char* out, size_t size);
// Builds and queues the request; null when the HTTP client refused it.
HttpTransfer* apiRequest(const Account* account, const ApiCall* call);
// Null while the transfer runs (nothing is stored). Once done: the status
// (0 without an answer), the reply parsed into arena (null when empty or not
// JSON) and the error text: the "error" member when a non-empty string; else,
// when the status is not 200, a string "message" member; else "" when a
// status came and "no connection" when none did. Never releases the handle.
const char* apiReplyError(HttpTransfer* transfer, int* status, Arena* arena, JsonValue** reply);
// What an owner shows for a failure: the error text when not empty, else
// "Not allowed" for 403, else "HTTP error".
const char* apiFailureText(const char* error, int status);
