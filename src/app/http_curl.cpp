#include "app/http_curl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <pthread.h>
#include <sodium.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/log.h"

// Faults in the pages of a large reply ahead of the worker's writes.
struct HttpFiller {
    // Worker-owned.
    pthread_t thread[HTTP_FILLERS];
    int threads;
    // Set before the threads start, then read by them.
    uintptr_t end;
    // Shared by the threads: the next step to fault in.
    std::atomic<uintptr_t> next;
    std::atomic<bool> go;    // written by the worker once every thread exists
    std::atomic<bool> stop;  // written by the worker, read by the threads
};

struct HttpTransfer {
    // Written once by httpRequest, then read by the worker.
    char* url;
    uint32_t method;
    curl_slist* headers;
    uint8_t* body;
    uint64_t bodySize;
    int timeoutSeconds;
    int noRedirect;
    size_t replyLimit;
    bool https;
    int stallSeconds;
    bool httpsRedirects;
    char endPrefix[2][HTTP_END_PREFIX_SIZE];
    bool endChecked;  // worker-owned: the end address was tested at the first byte
    bool offEnd;      // worker-owned: it was not one of the allowed ones
    uint32_t failure;                  // published under the lock at the finish
    char finalUrl[HTTP_FINAL_URL_SIZE];  // the same

    // Crossing threads without the lock.
    std::atomic<int> cancel;
    std::atomic<uint64_t> received;
    std::atomic<uint64_t> total;

    // Worker-owned while running; published under the lock at the finish.
    pthread_mutex_t lock;
    bool done;
    bool released;
    int status;
    char* reply;
    size_t replyLength;
    size_t replyCapacity;
    CURL* easy;  // worker-owned while running
    HttpFiller filler;  // started and joined by the worker
    bool streamed;      // worker-owned: the reply is written with streaming stores
    std::atomic<bool> tooBig;  // set by both hooks on the worker, read at the finish

    HttpTransfer* next;  // hub's pending list, under the hub mutex
    char errorText[CURL_ERROR_SIZE];
};
static_assert(CURL_ERROR_SIZE <= HTTP_ERROR_TEXT, "libcurl's error buffer fits");

namespace {

struct HttpHub {
    pthread_mutex_t mutex;
    HttpTransfer* head;
    HttpTransfer* tail;
    CURLM* multi;
    bool started;
    bool failed;
    char caFile[1024];
};

HttpHub g_hub = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, nullptr, false, false, {0}};

const char* const kMethodNames[4] = {"GET", "POST", "PUT", "PATCH"};

size_t effectiveLimit(const HttpTransfer* t) { return t->replyLimit ? t->replyLimit : HTTP_DEFAULT_REPLY_LIMIT; }

// Fresh pages cost the kernel a zeroing each, on the thread that first
// touches them. For a large reply of announced length that thread would be
// the worker, between two reads; here helpers fault the pages in ahead of
// the writes, so clearing and receiving overlap. The reply was sized from
// the announced length within the caller's limit, so this commits no more
// than the whole reply would. Faulting in changes no byte.
//
// Several helpers, each claiming the next step: memory the system has not
// handed out for a while (a virtual machine's host may have taken it back)
// comes in at a fraction of the usual rate on one thread, slower than
// loopback delivers it.
void* fillerRun(void* context) {
    HttpFiller* f = (HttpFiller*)context;
    f->go.wait(false);
    while (!f->stop.load(std::memory_order_relaxed)) {
        uintptr_t at = f->next.fetch_add(HTTP_FILL_STEP, std::memory_order_relaxed);
        if (at >= f->end) break;
        uintptr_t step = f->end - at < HTTP_FILL_STEP ? f->end - at : HTTP_FILL_STEP;
        if (madvise((void*)at, step, MADV_POPULATE_WRITE) != 0) break;  // older kernels: the writes fault
    }
    return nullptr;
}

// Before the reply moves, shrinks or is published.
void fillerJoin(HttpTransfer* t) {
    HttpFiller* f = &t->filler;
    if (!f->threads) return;
    f->stop.store(true);
    for (int i = 0; i < f->threads; i++) pthread_join(f->thread[i], nullptr);
    f->threads = 0;
}

void fillerStart(HttpTransfer* t, uintptr_t start, uintptr_t end) {
    HttpFiller* f = &t->filler;
    size_t steps = (end - start + HTTP_FILL_STEP - 1) / HTTP_FILL_STEP;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    long want = cpus > 2 ? cpus - 1 : 1;  // the worker keeps a processor of its own
    if (want > HTTP_FILLERS) want = HTTP_FILLERS;
    if ((size_t)want > steps) want = (long)steps;
    f->end = end;
    f->next.store(start);
    f->stop.store(false);
    // Held until all exist: making a thread maps its stack, which waits for
    // any fault-in already holding the address space.
    f->go.store(false);
    f->threads = 0;
    for (long i = 0; i < want; i++)
        if (pthread_create(&f->thread[f->threads], nullptr, fillerRun, f) == 0) f->threads++;
    f->go.store(true);
    f->go.notify_all();
}

// The copy into a large reply. Its bytes are read again only once the whole
// reply is in, long after they left any cache, so they are written past the
// caches: no line is read in just to be overwritten, and the receive
// buffer's lines stay cached.
void replyCopy(char* to, const char* from, size_t n, bool streamed) {
#if defined(__x86_64__)
    if (streamed && n >= 256) {
        size_t head = (16 - ((uintptr_t)to & 15)) & 15;
        memcpy(to, from, head);
        to += head;
        from += head;
        n -= head;
        for (; n >= 64; to += 64, from += 64, n -= 64) {
            __m128i a = _mm_loadu_si128((const __m128i*)from);
            __m128i b = _mm_loadu_si128((const __m128i*)(from + 16));
            __m128i c = _mm_loadu_si128((const __m128i*)(from + 32));
            __m128i d = _mm_loadu_si128((const __m128i*)(from + 48));
            _mm_stream_si128((__m128i*)to, a);
            _mm_stream_si128((__m128i*)(to + 16), b);
            _mm_stream_si128((__m128i*)(to + 32), c);
            _mm_stream_si128((__m128i*)(to + 48), d);
        }
        _mm_sfence();  // ordered before anything later, the reply's publication too
    }
#else
    (void)streamed;
#endif
    memcpy(to, from, n);
}

// Only the bytes written ever held reply data; the rest of the capacity was
// never touched, and zeroing it would fault in pages for nothing.
void replyFree(HttpTransfer* t) {
    fillerJoin(t);
    if (t->reply) sodium_memzero(t->reply, t->replyLength < t->replyCapacity ? t->replyLength + 1 : t->replyCapacity);
    free(t->reply);
    t->reply = nullptr;
    t->replyLength = 0;
    t->replyCapacity = 0;
}

// Large replies may use huge pages: a download of hundreds of MiB then
// costs a few hundred page faults instead of tens of thousands. The
// allocator maps blocks this large on their own and grows them by moving
// pages, so the advice covers the whole block and survives growth.
void replyAdvise(HttpTransfer* t, char* reply, size_t capacity, bool announced) {
    t->streamed = capacity >= HTTP_STREAMED_REPLY;
    if (capacity < HTTP_HUGE_REPLY) return;
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)reply + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)reply + capacity) & ~(page - 1);
    if (end <= start) return;
    madvise((void*)start, end - start, MADV_HUGEPAGE);
    if (announced) fillerStart(t, start, end);
}

void transferFree(HttpTransfer* t) {
    if (!t) return;
    // Header lines may hold the session token, the body a password and the
    // reply a new token: none of them outlives the transfer in memory.
    for (curl_slist* h = t->headers; h; h = h->next)
        if (h->data) sodium_memzero(h->data, strlen(h->data));
    curl_slist_free_all(t->headers);
    free(t->url);
    if (t->body) {
        sodium_memzero(t->body, t->bodySize);
        free(t->body);
    }
    replyFree(t);
    pthread_mutex_destroy(&t->lock);
    t->~HttpTransfer();
    free(t);
}

// Whether the address the transfer is on now may give its reply.
bool endAllowed(HttpTransfer* t) {
    if (!t->endPrefix[0][0] && !t->endPrefix[1][0]) return true;
    char* at = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &at);
    if (!at) return false;
    for (const char* prefix : t->endPrefix)
        if (prefix[0] && strncmp(at, prefix, strlen(prefix)) == 0) return true;
    return false;
}

size_t bodyHook(char* data, size_t size, size_t count, void* context) {
    HttpTransfer* t = (HttpTransfer*)context;
    size_t n = size * count;
    if (!t->endChecked) {
        t->endChecked = true;
        t->offEnd = !endAllowed(t);
    }
    if (t->offEnd) return 0;
    if (t->replyLength + n > effectiveLimit(t)) {
        t->tooBig.store(true);
        return 0;  // refusing the chunk ends the transfer with a write error
    }
    size_t need = t->replyLength + n + 1;
    if (t->replyCapacity < need) {
        size_t capacity = t->reply ? t->replyCapacity * 2 : HTTP_FIRST_REPLY_CAPACITY;
        bool announcedSize = false;
        if (!t->reply) {
            // The announced length sizes the reply once; a coded body may
            // still grow past it.
            curl_off_t announced = -1;
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && (uint64_t)announced <= effectiveLimit(t)) {
                capacity = (size_t)announced + 1;
                announcedSize = capacity >= need;
            }
        }
        while (capacity < need) capacity *= 2;
        fillerJoin(t);
        char* grown = (char*)realloc(t->reply, capacity);
        if (!grown) return 0;
        replyAdvise(t, grown, capacity, announcedSize);
        t->reply = grown;
        t->replyCapacity = capacity;
    }
    replyCopy(t->reply + t->replyLength, data, n, t->streamed);
    t->replyLength += n;
    return n;
}

int progressHook(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    HttpTransfer* t = (HttpTransfer*)context;
    t->received.store(now > 0 ? (uint64_t)now : 0);
    t->total.store(total > 0 ? (uint64_t)total : 0);
    if (total > 0 && (uint64_t)total > effectiveLimit(t)) {
        t->tooBig.store(true);
        return 1;
    }
    return t->cancel.load() ? 1 : 0;
}

uint32_t failureOf(HttpTransfer* t, CURLcode result) {
    if (result == CURLE_OK) return HTTP_FAIL_NONE;
    if (t->tooBig.load()) return HTTP_FAIL_TOO_BIG;
    if (t->offEnd) return HTTP_FAIL_REDIRECT_REFUSED;
    long redirects = 0;
    if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_COUNT, &redirects);
    switch (result) {
    case CURLE_TOO_MANY_REDIRECTS: return HTTP_FAIL_REDIRECTS;
    case CURLE_UNSUPPORTED_PROTOCOL: return redirects > 0 ? HTTP_FAIL_REDIRECT_REFUSED : HTTP_FAIL_UNREACHABLE;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return HTTP_FAIL_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT: {
        // A time-out before any answer is a host that cannot be reached.
        long code = 0;
        if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        return code ? HTTP_FAIL_STALLED : HTTP_FAIL_UNREACHABLE;
    }
    default: return HTTP_FAIL_CUT;
    }
}

void httpFinish(HttpTransfer* t, CURLcode result, long responseCode) {
    bool cancelled = t->cancel.load() != 0;
    uint32_t failure = failureOf(t, result);
    char finalUrl[HTTP_FINAL_URL_SIZE] = "";
    char* effective = nullptr;
    if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    snprintf(finalUrl, sizeof finalUrl, "%s", effective ? effective : t->url);
    if (result == CURLE_OK && t->httpsRedirects && !endAllowed(t)) {
        // An empty reply was never tested at its first byte.
        failure = HTTP_FAIL_REDIRECT_REFUSED;
        result = CURLE_WRITE_ERROR;
        t->offEnd = true;
    }
    if (result != CURLE_OK && !cancelled) {
        const char* method = kMethodNames[t->method];
        if (t->tooBig.load()) {
            LOGF(LOG_ERROR, "http: %s %s response exceeds %zu bytes", method, t->url, effectiveLimit(t));
        } else if (t->offEnd) {
            LOGF(LOG_ERROR, "http: %s %s ended on %s, which is not allowed", method, t->url, finalUrl);
        } else {
            LOGF(LOG_ERROR, "http: %s %s failed: %s", method, t->url,
                 t->errorText[0] ? t->errorText : curl_easy_strerror(result));
        }
    }
    fillerJoin(t);
    pthread_mutex_lock(&t->lock);
    if (result != CURLE_OK) {
        replyFree(t);
        t->status = 0;
    } else {
        if (t->reply) t->reply[t->replyLength] = 0;
        t->status = (int)responseCode;
    }
    t->failure = failure;
    memcpy(t->finalUrl, finalUrl, sizeof finalUrl);
    t->done = true;
    bool released = t->released;
    CURL* easy = t->easy;
    t->easy = nullptr;
    pthread_mutex_unlock(&t->lock);
    if (easy) curl_easy_cleanup(easy);
    if (released) transferFree(t);
}

// Makes and adds the easy handle of a transfer; false when either fails.
bool transferStart(HttpTransfer* t) {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    curl_easy_setopt(easy, CURLOPT_URL, t->url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves HTTPS for plain HTTP.
    // A download's redirects lead only to https.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, t->https || t->httpsRedirects ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t->noRedirect ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, (long)HTTP_MAX_REDIRECTS);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, (long)HTTP_CONNECT_SECONDS);
    if (t->stallSeconds > 0) {
        // A large download on a slow line takes as long as it takes; only
        // a connection that stops sending ends it.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (long)t->stallSeconds);
    } else {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, (long)t->timeoutSeconds);
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "talvo");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // Large reads: one poll and one hook call per 512 KiB, not per 16; the
    // buffer still fits the cache the hook copies from (larger ones measured
    // no faster).
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, HTTP_RECEIVE_BUFFER);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (g_hub.caFile[0]) curl_easy_setopt(easy, CURLOPT_CAINFO, g_hub.caFile);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, bodyHook);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progressHook);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    t->easy = easy;
    if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    if (t->method == HTTP_GET) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, kMethodNames[t->method]);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body ? (const char*)t->body : "");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->bodySize);
    }
    if (curl_multi_add_handle(g_hub.multi, easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        return false;
    }
    return true;
}

void* httpWorker(void*) {
    for (;;) {
        pthread_mutex_lock(&g_hub.mutex);
        HttpTransfer* taken = g_hub.head;
        g_hub.head = g_hub.tail = nullptr;
        pthread_mutex_unlock(&g_hub.mutex);

        while (taken) {
            HttpTransfer* t = taken;
            taken = t->next;
            t->next = nullptr;
            if (t->cancel.load()) {
                httpFinish(t, CURLE_ABORTED_BY_CALLBACK, 0);
            } else if (!transferStart(t)) {
                httpFinish(t, CURLE_FAILED_INIT, 0);
            }
        }

        int running = 0;
        curl_multi_perform(g_hub.multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(g_hub.multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            HttpTransfer* t = nullptr;
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, (char**)&t);
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            curl_multi_remove_handle(g_hub.multi, easy);
            if (t) httpFinish(t, result, code);  // reads the handle's end address
            else curl_easy_cleanup(easy);
        }
        curl_multi_poll(g_hub.multi, nullptr, 0, HTTP_POLL_MS, nullptr);
    }
    return nullptr;
}

// Once, under the hub mutex. A failure is final.
void httpHubStart() {
    if (g_hub.started || g_hub.failed) return;
    CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
    if (init != CURLE_OK) {
        LOGF(LOG_ERROR, "http: libcurl could not start: %s", curl_easy_strerror(init));
        g_hub.failed = true;
        return;
    }
    g_hub.multi = curl_multi_init();
    if (!g_hub.multi) {
        LOGF(LOG_ERROR, "http: libcurl could not start");
        g_hub.failed = true;
        return;
    }
    curl_multi_setopt(g_hub.multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(g_hub.multi, CURLMOPT_MAX_HOST_CONNECTIONS, HTTP_MAX_HOST_CONNECTIONS);
    const char* ca = getenv(HTTP_CA_FILE_VARIABLE);
    if (ca && ca[0]) snprintf(g_hub.caFile, sizeof g_hub.caFile, "%s", ca);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, httpWorker, nullptr) != 0) {
        LOGF(LOG_ERROR, "http: the request thread could not start");
        g_hub.failed = true;
        return;
    }
    pthread_detach(thread);
    g_hub.started = true;
}

bool headerLineValid(const char* line) {
    return line && strchr(line, ':') && !strchr(line, '\r') && !strchr(line, '\n');
}

}  // namespace

HttpTransfer* httpRequest(const HttpRequest* request) {
    if (!request || !request->url || !request->url[0]) {
        LOGF(LOG_ERROR, "http: request without a url");
        return nullptr;
    }
    if (request->method > HTTP_PATCH) {
        LOGF(LOG_ERROR, "http: unknown method %d", (int)request->method);
        return nullptr;
    }
    if (request->method == HTTP_GET && request->bodySize != 0) {
        LOGF(LOG_ERROR, "http: a GET request cannot carry a body");
        return nullptr;
    }
    if (request->bodySize != 0 && !request->body) {
        LOGF(LOG_ERROR, "http: body size %zu without body data", (size_t)request->bodySize);
        return nullptr;
    }

    pthread_mutex_lock(&g_hub.mutex);
    httpHubStart();
    bool running = g_hub.started;
    pthread_mutex_unlock(&g_hub.mutex);
    if (!running) return nullptr;

    HttpTransfer* t = (HttpTransfer*)calloc(1, sizeof(HttpTransfer));
    if (!t) {
        LOGF(LOG_ERROR, "http: out of memory");
        return nullptr;
    }
    new (t) HttpTransfer();
    pthread_mutex_init(&t->lock, nullptr);
    t->method = request->method;
    t->timeoutSeconds = request->timeoutSeconds > 0 ? request->timeoutSeconds : HTTP_DEFAULT_SECONDS;
    t->noRedirect = request->noRedirect;
    t->replyLimit = request->replyLimit;
    t->stallSeconds = request->stallSeconds;
    t->httpsRedirects = request->httpsRedirects != 0 && !request->noRedirect;
    if (t->httpsRedirects && request->headerCount > 0) {
        LOGF(LOG_ERROR, "http: a request that follows redirects to other hosts cannot carry header lines");
        pthread_mutex_destroy(&t->lock);
        t->~HttpTransfer();
        free(t);
        return nullptr;
    }
    for (int i = 0; t->httpsRedirects && i < 2; i++)
        if (request->endPrefixes[i])
            snprintf(t->endPrefix[i], sizeof t->endPrefix[i], "%s", request->endPrefixes[i]);
    t->url = strdup(request->url);
    if (!t->url) {
        transferFree(t);
        return nullptr;
    }
    t->https = strncasecmp(t->url, "https://", 8) == 0;
    if (request->bodySize) {
        if (request->bodySize > SIZE_MAX - 1) {
            transferFree(t);
            return nullptr;
        }
        t->body = (uint8_t*)malloc((size_t)request->bodySize);
        if (!t->body) {
            transferFree(t);
            return nullptr;
        }
        memcpy(t->body, request->body, (size_t)request->bodySize);
        t->bodySize = request->bodySize;
    }
    for (int i = 0; i < request->headerCount; i++) {
        const char* line = request->headers ? request->headers[i] : nullptr;
        if (!headerLineValid(line)) {
            LOGF(LOG_ERROR, "http: header %d is missing or not a single \"Name: value\" line", i);
            transferFree(t);
            return nullptr;
        }
        curl_slist* list = curl_slist_append(t->headers, line);
        if (!list) {
            LOGF(LOG_ERROR, "http: out of memory for header %d", i);
            transferFree(t);
            return nullptr;
        }
        t->headers = list;
    }

    pthread_mutex_lock(&g_hub.mutex);
    if (g_hub.tail) g_hub.tail->next = t;
    else g_hub.head = t;
    g_hub.tail = t;
    pthread_mutex_unlock(&g_hub.mutex);
    curl_multi_wakeup(g_hub.multi);
    return t;
}

HttpTransfer* httpGet(const char* url) {
    HttpRequest request = {};
    request.url = url;
    return httpRequest(&request);
}

int httpPoll(HttpTransfer* t, int* status, const char** body, size_t* length) {
    if (!t) return 0;
    pthread_mutex_lock(&t->lock);
    int done = t->done ? 1 : 0;
    if (done) {
        if (status) *status = t->status;
        if (body) *body = t->replyLength ? t->reply : nullptr;
        if (length) *length = t->replyLength;
    }
    pthread_mutex_unlock(&t->lock);
    return done;
}

char* httpTakeReply(HttpTransfer* t, size_t* length) {
    if (length) *length = 0;
    if (!t) return nullptr;
    pthread_mutex_lock(&t->lock);
    char* reply = nullptr;
    if (t->done && t->replyLength) {
        reply = t->reply;
        if (length) *length = t->replyLength;
        t->reply = nullptr;
        t->replyLength = 0;
        t->replyCapacity = 0;
    }
    pthread_mutex_unlock(&t->lock);
    return reply;
}

int httpProgress(HttpTransfer* t, uint64_t* received, uint64_t* total) {
    if (!t) return 0;
    if (received) *received = t->received.load();
    if (total) *total = t->total.load();
    return 1;
}

uint32_t httpFailure(HttpTransfer* t) {
    if (!t) return HTTP_FAIL_NONE;
    pthread_mutex_lock(&t->lock);
    uint32_t failure = t->done ? t->failure : HTTP_FAIL_NONE;
    pthread_mutex_unlock(&t->lock);
    return failure;
}

const char* httpFinalUrl(HttpTransfer* t) {
    if (!t) return "";
    pthread_mutex_lock(&t->lock);
    const char* url = t->done ? t->finalUrl : "";
    pthread_mutex_unlock(&t->lock);
    return url;
}

void httpRelease(HttpTransfer* t) {
    if (!t) return;
    t->cancel.store(1);
    pthread_mutex_lock(&t->lock);
    t->released = true;
    bool done = t->done;
    pthread_mutex_unlock(&t->lock);
    if (done) transferFree(t);
}
