#pragma once
// A test's own HTTP requests (to the stand-in's test routes, the demo
// service, a file server), made through the launcher's HTTP layer and
// waited for.
#include <string>

struct HttpTransfer;

struct HttpReply {
    int status = -1;  // -1: no answer in time (or no transfer); 0: the transfer failed
    std::string body;
};

// Waits for t to end (at most ms, scaled like every test wait) and releases
// it. A null t answers status -1.
HttpReply httpAwait(HttpTransfer* t, int ms = 30000);
// A GET of url, or a POST of body when post is set, that gives up after 30
// seconds; waited for past that.
HttpReply httpFetch(const std::string& url, const std::string& body = "", bool post = false);
