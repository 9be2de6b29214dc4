// Download throughput of the HTTP client against a small libcurl program
// doing the same work (the whole body into memory), both fetching the same
// 256 MiB from one loopback server in the same run. The curl command line
// tool, writing into a tmpfs file and discarding the body, is measured
// beside them; each of its figures includes starting the tool.
//
// The four take turns within every round, in an order that rotates from
// round to round: loopback throughput on a shared machine drifts by a factor
// of two within seconds (where the scheduler and the host put the sending and
// the receiving thread), so measuring each side in a block of its own
// compared the drift, not the clients. One untimed round comes first: the
// process's first large reply is memory the system has never handed out, and
// the tool, a new process each time, never keeps one.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"

extern char** environ;

namespace {

constexpr size_t kSize = 256u << 20;
constexpr int kRounds = 24;
constexpr int kToolSeconds = 120;

struct Server {
    int listener = -1;
    int port = 0;
    std::vector<char> block = std::vector<char>(1 << 20, 'r');

    bool start() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 16) != 0) return false;
        socklen_t length = sizeof address;
        getsockname(listener, (sockaddr*)&address, &length);
        port = ntohs(address.sin_port);
        std::thread([this] {
            for (;;) {
                int client = accept(listener, nullptr, nullptr);
                if (client < 0) return;
                std::thread([this, client] { serve(client); }).detach();
            }
        }).detach();
        return true;
    }

    void serve(int client) {
        char request[4096];
        size_t got = 0;
        while (got < sizeof request - 1) {
            ssize_t n = read(client, request + got, sizeof request - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            request[got] = 0;
            if (strstr(request, "\r\n\r\n")) break;
        }
        char head[256];
        int h = snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", kSize);
        bool ok = write(client, head, (size_t)h) == h;
        for (size_t sent = 0; ok && sent < kSize;) {
            size_t want = kSize - sent < block.size() ? kSize - sent : block.size();
            ssize_t n = write(client, block.data(), want);
            ok = n > 0;
            if (ok) sent += (size_t)n;
        }
        close(client);
    }
};

Server g_server;

enum Kind { OURS, PROGRAM, TOOL_DISCARD, TOOL_TMPFS, KINDS };

std::string bigUrl() { return "http://127.0.0.1:" + std::to_string(g_server.port) + "/big"; }

// Ours, taken over and freed as the install step does with an archive.
bool downloadOurs(const std::string& url) {
    HttpRequest request = {};
    request.url = url.c_str();
    request.replyLimit = kSize + 1;
    HttpTransfer* t = httpRequest(&request);
    if (!t) return false;
    int status = 0;
    // Short naps: the finish is seen within a tenth of a millisecond.
    while (!httpPoll(t, &status, nullptr, nullptr)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    size_t length = 0;
    char* body = httpTakeReply(t, &length);
    bool ok = status == 200 && body && length == kSize;
    free(body);
    httpRelease(t);
    return ok;
}

// The peer: what a careful small program on libcurl's easy interface does to
// keep a download in memory, sizing its buffer from the announced length.
struct Sink {
    CURL* easy;
    char* data;
    size_t length;
    size_t capacity;
};

size_t sinkWrite(char* data, size_t size, size_t count, void* context) {
    Sink* sink = (Sink*)context;
    size_t n = size * count;
    if (sink->length + n > sink->capacity) {
        curl_off_t announced = -1;
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        size_t capacity = sink->capacity ? sink->capacity * 2 : 16384;
        if (!sink->data && announced > 0) capacity = (size_t)announced;
        while (capacity < sink->length + n) capacity *= 2;
        char* grown = (char*)realloc(sink->data, capacity);
        if (!grown) return 0;
        sink->data = grown;
        sink->capacity = capacity;
    }
    memcpy(sink->data + sink->length, data, n);
    sink->length += n;
    return n;
}

bool downloadProgram(const std::string& url) {
    Sink sink = {curl_easy_init(), nullptr, 0, 0};
    if (!sink.easy) return false;
    curl_easy_setopt(sink.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(sink.easy, CURLOPT_WRITEFUNCTION, sinkWrite);
    curl_easy_setopt(sink.easy, CURLOPT_WRITEDATA, &sink);
    CURLcode result = curl_easy_perform(sink.easy);
    long code = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &code);
    bool ok = result == CURLE_OK && code == 200 && sink.length == kSize;
    curl_easy_cleanup(sink.easy);
    free(sink.data);
    return ok;
}

// The tool, waited for as soon as it exits (no polling naps in its figure).
bool runTool(const std::string& url, const std::string& output) {
    std::string limit = std::to_string(kToolSeconds);
    const char* argv[] = {"/usr/bin/curl", "-s", "--max-time", limit.c_str(), "-o", output.c_str(), url.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool downloadOnce(int kind, const std::string& url, const std::string& tmpfsPath) {
    switch (kind) {
    case OURS: return downloadOurs(url);
    case PROGRAM: return downloadProgram(url);
    case TOOL_DISCARD: return runTool(url, "/dev/null");
    default: {
        bool ok = runTool(url, tmpfsPath);
        unlink(tmpfsPath.c_str());
        return ok;
    }
    }
}

double g_rate[KINDS];  // MB/s over all rounds
double g_roundLow = 0, g_roundHigh = 0;  // ours against the discarding tool, per round

void BM_Downloads(benchmark::State& state) {
    std::string url = bigUrl();
    std::string tmpfsPath = "/dev/shm/bench-http-" + std::to_string(getpid());
    for (int kind = 0; kind < KINDS; kind++) {
        if (!downloadOnce(kind, url, tmpfsPath)) {
            state.SkipWithError("a download failed");
            return;
        }
    }
    double seconds[KINDS] = {};
    int round = 0;
    g_roundLow = 1e9;
    g_roundHigh = 0;
    for (auto _ : state) {
        double took[KINDS] = {};
        for (int i = 0; i < KINDS; i++) {
            int kind = (round + i) % KINDS;
            auto start = std::chrono::steady_clock::now();
            bool ok = downloadOnce(kind, url, tmpfsPath);
            took[kind] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("a download failed");
                return;
            }
        }
        for (int kind = 0; kind < KINDS; kind++) seconds[kind] += took[kind];
        double ratio = took[TOOL_DISCARD] / took[OURS];
        if (ratio < g_roundLow) g_roundLow = ratio;
        if (ratio > g_roundHigh) g_roundHigh = ratio;
        round++;
    }
    static const char* const names[KINDS] = {"ours_MBps", "program_MBps", "tool_discard_MBps", "tool_tmpfs_MBps"};
    for (int kind = 0; kind < KINDS; kind++) {
        g_rate[kind] = seconds[kind] > 0 ? (double)kSize * round / seconds[kind] / 1e6 : 0;
        state.counters[names[kind]] = g_rate[kind];
    }
    state.SetBytesProcessed((int64_t)kSize * round * KINDS);
}

BENCHMARK(BM_Downloads)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!g_server.start()) return 1;
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Like with like first: both keep the whole body in memory. The tool's
    // figures follow; discarding, it never fills memory at all.
    const double* r = g_rate;
    printf("http download of 256 MiB over loopback into memory, MB/s, %d alternating rounds: ours %.0f (worker "
           "thread, pages faulted in ahead by helpers, streaming stores, reply taken over as the install step does), peer %.0f "
           "(libcurl easy program, buffer sized from Content-Length), ratio %.2f; curl tool into a tmpfs file %.0f "
           "(ours/that %.2f); curl tool discarding the body, keeping nothing %.0f (ours/that %.2f, rounds "
           "%.2f-%.2f)\n",
           kRounds, r[OURS], r[PROGRAM], r[PROGRAM] > 0 ? r[OURS] / r[PROGRAM] : 0.0, r[TOOL_TMPFS],
           r[TOOL_TMPFS] > 0 ? r[OURS] / r[TOOL_TMPFS] : 0.0, r[TOOL_DISCARD],
           r[TOOL_DISCARD] > 0 ? r[OURS] / r[TOOL_DISCARD] : 0.0, g_roundLow, g_roundHigh);
    return 0;
}
