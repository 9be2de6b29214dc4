/*
 * Sends a request through the launcher's HTTP layer and polls it, copying the reply out before the
 * transfer is released.
 */
#include "test_http.h"

#include "app/http_curl.h"
#include "test_util.h"

HttpReply httpAwait(HttpTransfer* t, int ms) {
    HttpReply reply;
    if (!t) return reply;
    waitFor(ms, [&] {
        const char* body = nullptr;
        size_t length = 0;
        int status = 0;
        if (!httpPoll(t, &status, &body, &length)) return false;
        reply.status = status;
        if (body) reply.body.assign(body, length);
        return true;
    }, 5);
    httpRelease(t);
    return reply;
}

HttpReply httpFetch(const std::string& url, const std::string& body, bool post) {
    HttpRequest r = {};
    r.method = post ? HTTP_POST : HTTP_GET;
    r.url = url.c_str();
    r.body = body.data();
    r.bodySize = body.size();
    r.timeoutSeconds = 30;
    // Outlasts the 30 second limit, so a slow request can end with its own status.
    return httpAwait(httpRequest(&r), 45000);
}
