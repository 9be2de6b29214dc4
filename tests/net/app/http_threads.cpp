// The HTTP client against the stand-in service over real loopback sockets,
// plain and with TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "standin.h"
#include "test_util.h"

namespace {

// What one transfer delivered, copied out so a test can still check it after httpRelease. The
// status starts at -1, which differs from the 0 a failed transfer reports, and done separates a
// finished transfer from a wait that ran out. hadBody is kept because an empty string alone can't
// tell a null body from one of zero length.
struct Reply {
    bool done = false;
    int status = -1;
    std::string body;
    bool hadBody = false;
};

// Splits the milliseconds for timespec, whose nanosecond part must stay below one second: 1500
// becomes 1 s and 500000000 ns. A signal can end the sleep early, since the remainder is not
// waited for.
void sleepMs(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&wait, nullptr);
}

// Polls the transfer until httpPoll reports it finished or the time runs out; in the latter case
// done stays false, so callers check it wherever a failure and a hang must be told apart. The
// transfer is not released here: that stays with the caller.
Reply awaitReply(HttpTransfer* t, int seconds = 30) {
    Reply r;
    waitFor(seconds * 1000, [&] {
        const char* body = nullptr;
        size_t length = 0;
        if (!httpPoll(t, &r.status, &body, &length)) return false;
        r.done = true;
        r.hadBody = body != nullptr;
        // Copied by length, not as a C string, because the byte patterns used below contain zeros.
        if (body) r.body.assign(body, length);
        return true;
    }, 10);
    return r;
}

// Answers one connection with a fixed reply, for replies the stand-in
// service does not make.
struct OneReplyServer {
    int listener = -1;
    std::string origin;
    std::thread thread;

    // hold: after the reply the connection stays open until the client
    // closes it (bounded), as a sender that stalls.
    bool start(std::string reply, bool hold = false) {
        // No port is set, so the kernel picks a free one at bind and getsockname reads it back for
        // the origin. Listening starts before the thread does, so a client may connect as soon as
        // start returns, even if accept has not been reached yet.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(listener, (sockaddr*)&address, &length);
        origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // The reply is captured by value because the parameter is gone once start returns, while
        // the thread may still be writing. The object itself is captured by pointer, so it must
        // stay in place until the destructor has joined the thread.
        thread = std::thread([this, reply, hold] {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0) return;
            // Bounds each read on the connection to 30 seconds, so a silent client can't keep the
            // thread, and the join in the destructor, waiting forever.
            struct timeval limit = {30, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string request;
            char buffer[4096];
            // The request may arrive in several pieces, so they are gathered until the blank line
            // that ends the header. A request body would not be waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, (size_t)n);
            }
            // A write may take only part of the data, above all with replies of many megabytes, so
            // the loop goes on from the count already sent.
            for (size_t sent = 0; sent < reply.size();) {
                ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0) break;
                sent += (size_t)n;
            }
            // Blocks without sending anything more: read returns 0 once the client closes and -1
            // when the receive limit passes, and either ends the loop.
            while (hold && read(client, buffer, sizeof buffer) > 0) {
            }
            close(client);
        });
        return true;
    }
    // Joins before closing, since the thread uses the listener in accept. The thread ends only
    // after its one connection is over, so with hold set the test releases its transfer before the
    // server goes out of scope.
    ~OneReplyServer() {
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// The stand-in's /test/bytes pattern: byte i is i % 256.
size_t patternMismatch(const char* body, size_t length) {
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)body[i] != (unsigned char)(i % 256)) return i;
    return SIZE_MAX;
}

// The certificates and the three services are shared by the whole suite. As the client reads its
// CA file setting a single time per process, certificates made anew for each test would not match
// what it had already loaded.
class Http : public ::testing::Test {
protected:
    static TempDir* certDir;
    static TestCerts certs;
    static Standin plain, secure, untrusted;

    // The order matters: the certificates must exist before the variable can name the CA file and
    // before the two TLS services can start with them, and the variable must be set before any
    // test sends a request.
    static void SetUpTestSuite() {
        certDir = new TempDir();
        ASSERT_TRUE(certs.make(certDir->path));
        // The client reads its trust setting once, at its first request.
        setenv(HTTP_CA_FILE_VARIABLE, certs.caFile.c_str(), 1);
        ASSERT_TRUE(plain.start());
        ASSERT_TRUE(secure.start({}, certs.certFile, certs.keyFile));
        ASSERT_TRUE(untrusted.start({}, certs.untrustedCert, certs.untrustedKey));
    }
    // The services stop first, and only then is the directory object holding their certificate and
    // key files destroyed.
    static void TearDownTestSuite() {
        plain.stop();
        secure.stop();
        untrusted.stop();
        delete certDir;
    }
    static std::string url(const Standin& s, const std::string& path) { return s.origin + path; }
};
TempDir* Http::certDir = nullptr;
TestCerts Http::certs;
Standin Http::plain, Http::secure, Http::untrusted;

// Each bad request must give a null transfer and an error line with the exact message, so nothing
// is left to poll or release. The second half checks that the four calls accept null arguments,
// which lets callers pass on a failed request unchecked.
TEST_F(Http, InvalidRequestsAreRefusedWithTheirMessage) {
    // The first header is valid and the second is not, so the message must name header 1: the
    // index counts from zero and points at the offending entry.
    const char* badHeaders[] = {"X-Ok: 1", "NoColon"};
    // A line feed inside a header would put a second header line on the wire, so it must be
    // refused although each half looks valid by itself.
    const char* lineFeed[] = {"X-A: 1\nX-B: 2"};
    const char* absent[] = {nullptr};
    std::string target = url(plain, "/test/echo");
    struct Case {
        HttpRequest request;
        const char* message;
    } cases[] = {
        {{HTTP_GET, "", nullptr, 0, nullptr, 0, 0, 0, 0}, "http: request without a url"},
        {{HTTP_GET, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0}, "http: request without a url"},
        {{4, target.c_str(), nullptr, 0, nullptr, 0, 0, 0, 0}, "http: unknown method 4"},
        {{HTTP_GET, target.c_str(), nullptr, 0, "x", 1, 0, 0, 0}, "http: a GET request cannot carry a body"},
        {{HTTP_POST, target.c_str(), nullptr, 0, nullptr, 5, 0, 0, 0}, "http: body size 5 without body data"},
        {{HTTP_GET, target.c_str(), badHeaders, 2, nullptr, 0, 0, 0, 0},
         "http: header 1 is missing or not a single \"Name: value\" line"},
        {{HTTP_GET, target.c_str(), lineFeed, 1, nullptr, 0, 0, 0, 0},
         "http: header 0 is missing or not a single \"Name: value\" line"},
        {{HTTP_GET, target.c_str(), absent, 1, nullptr, 0, 0, 0, 0},
         "http: header 0 is missing or not a single \"Name: value\" line"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a message from an earlier case can't satisfy a later
        // one.
        StderrCapture capture;
        EXPECT_EQ(httpRequest(&c.request), nullptr) << c.message;
        std::string err = capture.take();
        EXPECT_NE(err.find("[ERROR]"), std::string::npos) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(httpRequest(nullptr), nullptr);
    EXPECT_EQ(httpPoll(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(httpProgress(nullptr, nullptr, nullptr), 0);
    httpRelease(nullptr);
}

TEST_F(Http, GetAndPostCarryHeadersAndACopiedBody) {
    HttpTransfer* get = httpGet(url(plain, "/test/echo?a=1").c_str());
    ASSERT_NE(get, nullptr);
    Reply r = awaitReply(get);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"method\": \"GET\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"user-agent\": \"talvo\""), std::string::npos) << r.body;
    httpRelease(get);

    // The caller wipes its body as soon as the request is queued.
    char body[] = "{\"password\":\"hunter2\"}";
    const char* headers[] = {"Content-Type: application/json", "X-Test: yes"};
    std::string target = url(plain, "/test/echo");
    // Indexed by the method constant itself, so the order of the names must follow the constants'
    // values.
    const char* names[] = {"GET", "POST", "PUT", "PATCH"};
    for (uint32_t method : {HTTP_POST, HTTP_PUT, HTTP_PATCH}) {
        HttpRequest request = {method, target.c_str(), headers, 2, body, strlen(body), 10, 0, 0};
        HttpTransfer* t = httpRequest(&request);
        // The loop reuses one buffer, and strlen measures it again for each method. The text is
        // therefore saved before the wipe and put back before the next round; without that the
        // next request would be sent with size 0.
        char saved[sizeof body];
        memcpy(saved, body, sizeof body);
        memset(body, 0, sizeof body);
        ASSERT_NE(t, nullptr);
        r = awaitReply(t);
        memcpy(body, saved, sizeof body);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(std::string("\"method\": \"") + names[method] + "\""), std::string::npos) << r.body;
        // The service echoes the body as a JSON string, so its quotes come back escaped. Had the
        // client kept only the caller's pointer, the wiped zeros could show up here instead of the
        // text.
        EXPECT_NE(r.body.find("\"body\": \"{\\\"password\\\":\\\"hunter2\\\"}\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"x-test\": \"yes\""), std::string::npos);
        EXPECT_NE(r.body.find("\"content-type\": \"application/json\""), std::string::npos);
        httpRelease(t);
    }
}

// An HTTP error status is a completed transfer: it is reported as it is, with its body. A 204 has
// no body by definition and must give a null pointer, not an empty string.
TEST_F(Http, ErrorStatusIsNotAFailureAndEmptyReplyHasNoBody) {
    HttpTransfer* t = httpGet(url(plain, "/test/status?code=404&body=missing%20page").c_str());
    Reply r = awaitReply(t);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "missing page");
    httpRelease(t);
    t = httpGet(url(plain, "/test/status?code=204").c_str());
    r = awaitReply(t);
    EXPECT_EQ(r.status, 204);
    EXPECT_FALSE(r.hadBody);
    httpRelease(t);
}

TEST_F(Http, RedirectsFollowedUnlessForbiddenAndNeverDownToPlainHttp) {
    // The ampersand is written as %26 so that it stays inside the value of the to parameter. The
    // service decodes it when it builds the redirect, and the target is then asked for code=200
    // and body=arrived as two parameters.
    std::string to = url(plain, "/test/status?code=200%26body=arrived");
    HttpTransfer* t = httpGet(url(plain, "/test/redirect?to=" + to).c_str());
    Reply r = awaitReply(t);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "arrived");
    httpRelease(t);

    std::string target = url(plain, "/test/redirect?to=" + to);
    // The 1 in the last but one field forbids redirects, so the 302 and its own body come back in
    // place of the target's reply.
    HttpRequest request = {HTTP_GET, target.c_str(), nullptr, 0, nullptr, 0, 10, 1, 0};
    t = httpRequest(&request);
    r = awaitReply(t);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
    httpRelease(t);

    // HTTPS to HTTPS is followed; HTTPS to plain HTTP is refused.
    std::string secureTo = url(secure, "/test/status?code=200%26body=still-secure");
    t = httpGet(url(secure, "/test/redirect?to=" + secureTo).c_str());
    r = awaitReply(t);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "still-secure");
    httpRelease(t);
    // Starts only here, so the failure found at the end can come from nothing but the refused step
    // down to plain HTTP.
    StderrCapture capture;
    t = httpGet(url(secure, "/test/redirect?to=" + to).c_str());
    r = awaitReply(t);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.hadBody);
    httpRelease(t);
    EXPECT_NE(capture.take().find("failed"), std::string::npos);
}

// The certificate failure must end as a finished transfer with status 0 and an error naming the
// full URL. The request to the secure service afterwards shows that the refusal is due to that
// certificate and not to TLS as such, and that the client still works.
TEST_F(Http, UntrustedCertificateIsRefused) {
    StderrCapture capture;
    HttpTransfer* t = httpGet(url(untrusted, "/test/echo").c_str());
    Reply r = awaitReply(t);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.status, 0);
    httpRelease(t);
    std::string err = capture.take();
    EXPECT_NE(err.find("http: GET " + url(untrusted, "/test/echo") + " failed: "), std::string::npos) << err;
    // The trusted one works.
    t = httpGet(url(secure, "/test/echo").c_str());
    r = awaitReply(t);
    EXPECT_EQ(r.status, 200);
    httpRelease(t);
}

TEST_F(Http, TimeLimitAndBrokenConnectionFailWithStatusZero) {
    StderrCapture capture;
    std::string target = url(plain, "/test/slow?seconds=5");
    // A limit of 1 second against a reply that takes 5. awaitReply would wait 30, so a finished
    // transfer with status 0 shows that the request's own limit, not the test's wait, ended it.
    HttpRequest request = {HTTP_GET, target.c_str(), nullptr, 0, nullptr, 0, 1, 0, 0};
    HttpTransfer* t = httpRequest(&request);
    Reply r = awaitReply(t);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.status, 0);
    httpRelease(t);
    t = httpGet(url(plain, "/test/break").c_str());
    r = awaitReply(t);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.hadBody);
    httpRelease(t);
    // One capture covers both failures; the URLs in the messages tell them apart.
    std::string err = capture.take();
    EXPECT_NE(err.find("http: GET " + target + " failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("/test/break failed: "), std::string::npos) << err;
}

// The limit is inclusive: 100000 bytes pass and 100001 fail, with or without an announced length.
// A refused reply hands out nothing, not even the part that had already arrived.
TEST_F(Http, ReplyLimitExactlyAcceptedOneMoreRefused) {
    const size_t limit = 100000;
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"/test/bytes?n=100000", true},
        {"/test/bytes?n=100001", false},  // announced length above the limit
        {"/test/bytes?n=100000&chunked=1", true},
        {"/test/bytes?n=100001&chunked=1", false},  // found out while the body arrives
    };
    for (const Case& c : cases) {
        std::string target = url(plain, c.path);
        // The last field is the reply limit in bytes, here equal to the smaller of the two sizes
        // requested.
        HttpRequest request = {HTTP_GET, target.c_str(), nullptr, 0, nullptr, 0, 20, 0, limit};
        StderrCapture capture;
        HttpTransfer* t = httpRequest(&request);
        Reply r = awaitReply(t);
        std::string err = capture.take();
        EXPECT_TRUE(r.done) << c.path;
        if (c.ok) {
            EXPECT_EQ(r.status, 200) << c.path;
            EXPECT_EQ(r.body.size(), limit);
            // Checks a byte past the first period of the pattern: index 300 must hold 44.
            EXPECT_EQ((unsigned char)r.body[300], 300 % 256);
        } else {
            EXPECT_EQ(r.status, 0) << c.path;
            EXPECT_FALSE(r.hadBody);
            EXPECT_NE(err.find("http: GET " + target + " response exceeds 100000 bytes"), std::string::npos) << err;
        }
        httpRelease(t);
    }
}

TEST_F(Http, LargeRepliesArriveWholeWhateverTheirSize) {
    // Around the size where a reply gets its own mapping, announced or
    // chunked (which grows it step by step, across that size and past it).
    struct Case {
        size_t n;
        bool chunked;
    } cases[] = {
        {(2u << 20) - 2, false}, {(2u << 20) - 1, false}, {(5u << 20) + 3, false},
        {(9u << 20) + 7, true},  {(2u << 20) + 1, true},
    };
    for (const Case& c : cases) {
        std::string target = url(plain, "/test/bytes?n=" + std::to_string(c.n) + (c.chunked ? "&chunked=1" : ""));
        HttpTransfer* t = httpGet(target.c_str());
        ASSERT_NE(t, nullptr);
        int status = 0;
        const char* body = nullptr;
        size_t length = 0;
        // Polls directly instead of through awaitReply, because the terminating zero has to be
        // checked in the client's own buffer; a std::string copy would add a zero of its own. The
        // pointer is therefore used only before the release.
        waitFor(30000, [&] { return httpPoll(t, &status, &body, &length) != 0; }, 10);
        EXPECT_EQ(status, 200) << target;
        ASSERT_EQ(length, c.n) << target;
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(patternMismatch(body, length), SIZE_MAX) << target;
        EXPECT_EQ(body[length], 0) << target;  // replies end in a terminating zero
        httpRelease(t);
    }
}

// A pattern without a short period: a byte written at the wrong place, even
// whole blocks away, shows.
unsigned char spreadByte(size_t i) { return (unsigned char)(((uint32_t)i * 2654435761u) >> 24); }

TEST_F(Http, RepliesWrittenPastTheCachesArriveWhole) {
    // Replies this large are copied in with streaming stores while several
    // helpers fault their pages in. Odd sizes and pieces of every length put
    // the copies at every alignment; the chunked one only turns to streaming
    // once it has grown past the size, with bytes already in it.
    const size_t announced = HTTP_STREAMED_REPLY + (8u << 20) + 13;
    const size_t chunked = HTTP_STREAMED_REPLY + (3u << 20) + 7;
    // One round of these lengths adds up to 403410 bytes, which is 18 more than a multiple of 64,
    // so each round starts at a different offset within a 64-byte line and the same lengths meet
    // new alignments.
    const size_t pieces[] = {1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 4095, 16383, 16385, 65537, 300001};
    struct Case {
        const char* name;
        size_t n;
        bool chunked;
    } cases[] = {{"announced", announced, false}, {"chunked", chunked, true}};
    for (const Case& c : cases) {
        std::string body(c.n, 0);
        for (size_t i = 0; i < c.n; i++) body[i] = (char)spreadByte(i);
        std::string reply = "HTTP/1.1 200 OK\r\n";
        reply += c.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(c.n) + "\r\n";
        reply += "Connection: close\r\n\r\n";
        if (c.chunked) {
            char size[32];
            for (size_t at = 0, k = 0; at < c.n; k++) {
                // Cycles through the lengths and trims the last piece to what is left, so the
                // chunks add up to exactly c.n.
                size_t part = std::min(pieces[k % (sizeof pieces / sizeof pieces[0])], c.n - at);
                // Chunk sizes are hexadecimal on the wire: a piece of 255 bytes is preceded by ff.
                snprintf(size, sizeof size, "%zx\r\n", part);
                reply.append(size).append(body, at, part).append("\r\n");
                at += part;
            }
            // The chunk of size zero marks the end of the body; without it the transfer would
            // count as cut short.
            reply += "0\r\n\r\n";
        } else {
            reply += body;
        }
        OneReplyServer server;
        ASSERT_TRUE(server.start(reply));
        // The URL is filled in below, since the port is known only once the server listens. The
        // reply limit is one byte above the expected size, so the size itself is allowed.
        HttpRequest request = {HTTP_GET, nullptr, nullptr, 0, nullptr, 0, 60, 0, c.n + 1};
        std::string target = server.origin + "/large";
        request.url = target.c_str();
        HttpTransfer* t = httpRequest(&request);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(awaitReply(t, 60).done) << c.name;
        size_t length = 0;
        // Takes the buffer over from the transfer: from here the test owns it and must free it,
        // while the transfer still needs its own release.
        char* got = httpTakeReply(t, &length);
        ASSERT_NE(got, nullptr) << c.name;
        ASSERT_EQ(length, c.n) << c.name;
        size_t wrong = SIZE_MAX;
        // Stops at the first wrong byte, so the expectation reports its position, not just that
        // something differs.
        for (size_t i = 0; i < length && wrong == SIZE_MAX; i++)
            if ((unsigned char)got[i] != spreadByte(i)) wrong = i;
        EXPECT_EQ(wrong, SIZE_MAX) << c.name;
        EXPECT_EQ(got[length], 0) << c.name;
        free(got);
        httpRelease(t);
    }
    // Over TLS the pieces are the records' contents.
    std::string target = url(secure, "/test/bytes?n=" + std::to_string(announced));
    HttpRequest request = {HTTP_GET, target.c_str(), nullptr, 0, nullptr, 0, 60, 0, announced + 1};
    HttpTransfer* t = httpRequest(&request);
    Reply r = awaitReply(t, 60);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), announced);
    EXPECT_EQ(patternMismatch(r.body.data(), r.body.size()), SIZE_MAX);
    httpRelease(t);
}

TEST_F(Http, CodedReplyLargerThanItsAnnouncedLengthArrivesWhole) {
    // The announced length is the coded size; the decoded reply outgrows it.
    // The second body codes to more than a large reply's size, so the reply
    // made for it grows while its pages are still being faulted in.
    std::string patterned, mixed;
    // Repeats every 256 bytes, so gzip shrinks it to well under a quarter and the decoded body far
    // outgrows the announced length.
    for (size_t i = 0; i < (3u << 20) + 5; i++) patterned.push_back((char)(i % 256));
    // A fixed seed makes the same body on every run, so the coded size stays the same for a given
    // gzip.
    uint32_t seed = 12345;
    for (size_t i = 0; i < (6u << 20) + 11; i++) {
        seed = seed * 1103515245u + 12345u;
        mixed.push_back((char)(seed >> 24));  // incompressible
    }
    // The random part keeps the coded size large, while this run of one letter codes to almost
    // nothing. Of the 11 MiB and 14 bytes in total, the coded form must therefore stay more than 4
    // MiB smaller.
    mixed.append((5u << 20) + 3, 'z');
    struct Case {
        const char* name;
        const std::string* plain;
        size_t codedAtLeast;
        size_t codedBelow;
    } cases[] = {
        {"patterned", &patterned, 0, patterned.size() / 4},
        {"mixed", &mixed, HTTP_HUGE_REPLY, mixed.size() - (4u << 20)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("body"), *c.plain));
        ASSERT_EQ(runProgram({"/usr/bin/gzip", "-9", dir.file("body")}).status, 0);
        std::string coded = readFile(dir.file("body.gz"));
        // These two bounds guard the premise of the test: if gzip produced other sizes, the
        // transfer could pass without the reply ever having to grow in the intended way.
        ASSERT_GE(coded.size(), c.codedAtLeast) << c.name;
        ASSERT_LT(coded.size(), c.codedBelow) << c.name;
        OneReplyServer server;
        ASSERT_TRUE(server.start("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(coded.size()) + "\r\nConnection: close\r\n\r\n" + coded));
        HttpTransfer* t = httpGet((server.origin + "/coded").c_str());
        ASSERT_NE(t, nullptr);
        int status = 0;
        const char* body = nullptr;
        size_t length = 0;
        waitFor(30000, [&] { return httpPoll(t, &status, &body, &length) != 0; }, 10);
        EXPECT_EQ(status, 200) << c.name;
        ASSERT_EQ(length, c.plain->size()) << c.name;
        EXPECT_EQ(memcmp(body, c.plain->data(), length), 0) << c.name;
        EXPECT_EQ(body[length], 0) << c.name;
        httpRelease(t);
    }
}

TEST_F(Http, LargeAnnouncedReplyCutShortOrLetGoEndsCleanly) {
    // 48 MiB announced, 6 MiB sent: the reply is made whole-size at once.
    const size_t announced = 48u << 20, sent = 6u << 20;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                        "\r\nConnection: close\r\n\r\n" + std::string(sent, 'q');

    // The sender closes early: a failure, no body, said once.
    {
        OneReplyServer server;
        ASSERT_TRUE(server.start(reply));
        StderrCapture capture;
        std::string target = server.origin + "/cut";
        HttpTransfer* t = httpGet(target.c_str());
        Reply r = awaitReply(t);
        std::string err = capture.take();
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.hadBody);
        // Set to a value the call can't leave by accident: a failed transfer must give null and
        // also reset the length to 0.
        size_t length = 99;
        EXPECT_EQ(httpTakeReply(t, &length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_NE(err.find("http: GET " + target + " failed: "), std::string::npos) << err;
        httpRelease(t);
    }
    // The sender stalls and the owner lets go: silent, and the client goes on.
    {
        OneReplyServer server;
        ASSERT_TRUE(server.start(reply, true));
        StderrCapture capture;
        HttpTransfer* t = httpGet((server.origin + "/stall").c_str());
        ASSERT_NE(t, nullptr);
        uint64_t received = 0, total = 0;
        // Waits until all 6 MiB have been counted, so the release below hits a transfer that is
        // idle in the middle of its body, with 42 MiB still announced.
        waitFor(30000, [&] {
            httpProgress(t, &received, &total);
            return received >= sent;
        }, 10);
        EXPECT_EQ(received, sent);
        EXPECT_EQ(total, announced);
        // Letting go makes the client close the connection, which ends the server's drain loop and
        // allows its destructor to join.
        httpRelease(t);
        // A further large reply through the same client shows that the abandoned one left no
        // damage behind.
        HttpTransfer* after = httpGet(url(plain, "/test/bytes?n=" + std::to_string((5u << 20) + 9)).c_str());
        Reply r = awaitReply(after);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(patternMismatch(r.body.data(), r.body.size()), SIZE_MAX);
        EXPECT_EQ(r.body.size(), (5u << 20) + 9);
        httpRelease(after);
        EXPECT_EQ(capture.take().find("[ERROR]"), std::string::npos);
    }
}

// A reply can be taken only from a finished, successful transfer, and only once. In the other
// cases here, no transfer, one still running, one already emptied and one that failed, the call
// gives null.
TEST_F(Http, ReplyTakenOverOnceAndOnlyWhenDone) {
    size_t length = 99;
    EXPECT_EQ(httpTakeReply(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);

    HttpTransfer* stalled = httpGet(url(plain, "/test/stall?seconds=20").c_str());
    ASSERT_NE(stalled, nullptr);
    length = 99;
    EXPECT_EQ(httpTakeReply(stalled, &length), nullptr);  // still running
    EXPECT_EQ(length, 0u);
    httpRelease(stalled);

    const size_t n = (5u << 20) + 1;
    HttpTransfer* t = httpGet(url(plain, "/test/bytes?n=" + std::to_string(n)).c_str());
    ASSERT_TRUE(awaitReply(t).done);
    char* reply = httpTakeReply(t, &length);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(length, n);
    EXPECT_EQ(patternMismatch(reply, length), SIZE_MAX);
    EXPECT_EQ(reply[length], 0);
    free(reply);
    int status = 0;
    // Starts as a non-null pointer, so the check below proves that httpPoll really writes null
    // after the reply was taken, while the transfer still counts as done with its status kept.
    const char* body = "unchanged";
    EXPECT_EQ(httpPoll(t, &status, &body, &length), 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(httpTakeReply(t, &length), nullptr);
    httpRelease(t);

    StderrCapture capture;
    t = httpGet(url(plain, "/test/break").c_str());
    ASSERT_TRUE(awaitReply(t).done);
    EXPECT_EQ(httpTakeReply(t, &length), nullptr);
    httpRelease(t);
    capture.take();
}

// Progress stays readable after the transfer has finished, until it is released, and then both
// counts equal the announced length.
TEST_F(Http, ProgressCountsTheBytes) {
    HttpTransfer* t = httpGet(url(plain, "/test/bytes?n=3000000").c_str());
    Reply r = awaitReply(t);
    EXPECT_EQ(r.status, 200);
    uint64_t received = 0, total = 0;
    EXPECT_EQ(httpProgress(t, &received, &total), 1);
    EXPECT_EQ(received, 3000000u);
    EXPECT_EQ(total, 3000000u);
    httpRelease(t);
}

// Starts all transfers before waiting for any, even numbers over TLS and odd ones plain, 32 of
// each. Each asks for its own number as the body, so a reply delivered to the wrong transfer would
// show.
TEST_F(Http, SixtyFourTransfersAtOnce) {
    std::vector<HttpTransfer*> transfers;
    for (int i = 0; i < 64; i++) {
        std::string target = url(i % 2 ? plain : secure, "/test/status?code=200&body=n" + std::to_string(i));
        transfers.push_back(httpGet(target.c_str()));
        ASSERT_NE(transfers.back(), nullptr);
    }
    for (int i = 0; i < 64; i++) {
        Reply r = awaitReply(transfers[i], 60);
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, std::string("n") + std::to_string(i));
        httpRelease(transfers[i]);
    }
}

// Letting go of a transfer is the owner's choice and not a failure, so no error line may appear,
// whether the reply was already arriving or the request had only just been queued.
TEST_F(Http, ReleaseWhileRunningOrPendingIsSilent) {
    StderrCapture capture;
    HttpTransfer* stalled = httpGet(url(plain, "/test/stall?seconds=20").c_str());
    ASSERT_NE(stalled, nullptr);
    // Wait until the first part arrived, then let go mid-transfer.
    uint64_t received = 0;
    // Only the received count is asked for; httpProgress accepts null for the total.
    waitFor(10000, [&] {
        httpProgress(stalled, &received, nullptr);
        return received > 0;
    }, 10);
    EXPECT_GT(received, 0u);
    httpRelease(stalled);
    // Released at once, before the worker took it.
    httpRelease(httpGet(url(plain, "/test/slow?seconds=3").c_str()));
    // The client keeps working for others.
    HttpTransfer* after = httpGet(url(plain, "/test/echo").c_str());
    Reply r = awaitReply(after);
    EXPECT_EQ(r.status, 200);
    httpRelease(after);
    // No error may follow while the let-go transfers wind down.
    sleepMs(scaledMs(1500));
    EXPECT_EQ(capture.take().find("[ERROR]"), std::string::npos);
}

}  // namespace
