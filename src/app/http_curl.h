#pragma once
// Asynchronous HTTP client. The main thread queues requests and polls their
// handles; one detached worker thread drives every transfer.
#include <cstddef>
#include <cstdint>

enum HttpMethod : uint32_t {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_PUT = 2,
    HTTP_PATCH = 3,
};

constexpr int HTTP_DEFAULT_SECONDS = 60;
constexpr size_t HTTP_DEFAULT_REPLY_LIMIT = 64u << 20;
constexpr int HTTP_CONNECT_SECONDS = 15;
constexpr int HTTP_MAX_REDIRECTS = 5;
constexpr long HTTP_MAX_HOST_CONNECTIONS = 8;
constexpr size_t HTTP_FIRST_REPLY_CAPACITY = 16384;
constexpr int HTTP_POLL_MS = 200;
constexpr size_t HTTP_ERROR_TEXT = 256;
constexpr long HTTP_RECEIVE_BUFFER = 512 * 1024;
constexpr size_t HTTP_HUGE_REPLY = 4u << 20;  // replies this large may use huge pages
constexpr size_t HTTP_FILL_STEP = 2u << 20;   // a large reply's pages are faulted in ahead of its writes, a step at a time
constexpr int HTTP_FILLERS = 4;               // at most this many threads fault a reply's pages in
constexpr size_t HTTP_STREAMED_REPLY = 32u << 20;  // replies this large are written past the caches

// What a caller asks for; read only during httpRequest, which copies what
// it keeps.
struct HttpRequest {
    uint32_t method;
    const char* url;
    const char* const* headers;  // "Name: value" lines
    int32_t headerCount;
    const void* body;
    uint64_t bodySize;
    int32_t timeoutSeconds;  // 0 or less: 60
    int32_t noRedirect;      // non-zero: a redirect reply is returned as it is
    size_t replyLimit;       // 0: 64 MiB
    // Downloads: > 0 puts no limit on the whole transfer; it fails instead
    // when no byte came for this many seconds.
    int32_t stallSeconds;
    // Downloads: non-zero follows at most 5 redirects, each only to https.
    // Such a request carries no header lines, so nothing of the service's
    // reaches another host (the client keeps no cookies).
    int32_t httpsRedirects;
    // With httpsRedirects: when any is given, the address the transfer ends
    // on must start with one of them, else it fails before any byte is kept.
    const char* endPrefixes[2];
};

// What ended a failed transfer, for the texts people see.
enum HttpFailure : uint32_t {
    HTTP_FAIL_NONE = 0,
    HTTP_FAIL_UNREACHABLE = 1,       // no connection to the host
    HTTP_FAIL_STALLED = 2,           // no byte within the stall bound, or the time limit passed
    HTTP_FAIL_TOO_BIG = 3,           // the reply passed the reply limit
    HTTP_FAIL_REDIRECTS = 4,         // more than 5 redirects
    HTTP_FAIL_REDIRECT_REFUSED = 5,  // a redirect to plain http, or an end off the allowed addresses
    HTTP_FAIL_CUT = 6,               // anything else: the connection broke
};
constexpr size_t HTTP_END_PREFIX_SIZE = 512;
constexpr size_t HTTP_FINAL_URL_SIZE = 1024;

struct HttpTransfer;

HttpTransfer* httpRequest(const HttpRequest* request);
HttpTransfer* httpGet(const char* url);
// 1 once done, with the status (0 when the transfer failed) and the reply
// (null when failed or empty; owned by the transfer until httpRelease).
int httpPoll(HttpTransfer* transfer, int* status, const char** body, size_t* length);
// Hands a finished transfer's reply over without copying it: the caller owns
// it (malloc'd, ending in a terminating zero) and frees it with free(). Null
// when not done or without a reply; the transfer then has no reply but keeps
// its status.
char* httpTakeReply(HttpTransfer* transfer, size_t* length);
int httpProgress(HttpTransfer* transfer, uint64_t* received, uint64_t* total);
// Of a done transfer: what made it fail (HTTP_FAIL_NONE when it did not),
// and the address it ended on after redirects ("" before it is done).
uint32_t httpFailure(HttpTransfer* transfer);
const char* httpFinalUrl(HttpTransfer* transfer);
// The owner lets go; the transfer stops at its next progress report.
void httpRelease(HttpTransfer* transfer);

// The certificate authorities trusted for HTTPS: the system's unless the
// environment names a bundle file in RUVVA_CA_FILE (read when the client
// starts). Peer and host checks are always on.
constexpr const char* HTTP_CA_FILE_VARIABLE = "RUVVA_CA_FILE";
