// Download throughput of the HTTP client against a small libcurl program
// doing the same work (the whole body into memory), both fetching the same
// 256 MiB from one loopback server in the same run. The curl command line
// tool, writing into a tmpfs file and discarding the body, is measured
// beside them for reference; each figure includes starting the tool.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "test_util.h"

namespace {

constexpr size_t kSize = 256u << 20;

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
double g_rate[4];  // MB/s: ours, the libcurl program, the curl tool to /dev/null, to tmpfs

struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void finish(benchmark::State& state, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double bytes = (double)kSize * (double)state.iterations();
        state.SetBytesProcessed((int64_t)bytes);
        if (seconds > 0) g_rate[slot] = bytes / seconds / 1e6;
    }
};

std::string bigUrl() { return "http://127.0.0.1:" + std::to_string(g_server.port) + "/big"; }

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

void BM_ClientDownload(benchmark::State& state) {
    std::string url = bigUrl();
    Rate rate;
    for (auto _ : state) {
        HttpRequest request = {};
        request.url = url.c_str();
        request.replyLimit = kSize + 1;
        HttpTransfer* t = httpRequest(&request);
        int status = 0;
        while (!httpPoll(t, &status, nullptr, nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Taken over and freed as the install step does with an archive.
        size_t length = 0;
        char* body = httpTakeReply(t, &length);
        if (status != 200 || !body || length != kSize) state.SkipWithError("download failed");
        free(body);
        httpRelease(t);
    }
    rate.finish(state, 0);
}

void BM_CurlProgramDownload(benchmark::State& state) {
    std::string url = bigUrl();
    Rate rate;
    for (auto _ : state) {
        Sink sink = {curl_easy_init(), nullptr, 0, 0};
        curl_easy_setopt(sink.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(sink.easy, CURLOPT_WRITEFUNCTION, sinkWrite);
        curl_easy_setopt(sink.easy, CURLOPT_WRITEDATA, &sink);
        CURLcode result = curl_easy_perform(sink.easy);
        long code = 0;
        curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &code);
        if (result != CURLE_OK || code != 200 || sink.length != kSize) state.SkipWithError("libcurl download failed");
        curl_easy_cleanup(sink.easy);
        free(sink.data);
    }
    rate.finish(state, 1);
}

void BM_CurlToolDownload(benchmark::State& state) {
    std::string url = bigUrl();
    Rate rate;
    for (auto _ : state) {
        RunResult r = runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", url}, {}, 120);
        if (r.status != 0) state.SkipWithError("curl failed");
    }
    rate.finish(state, 2);
}

// The tool writing the body to a tmpfs file: memory filled as ours is.
void BM_CurlToolToTmpfs(benchmark::State& state) {
    std::string url = bigUrl();
    std::string path = "/dev/shm/bench-http-" + std::to_string(getpid());
    Rate rate;
    for (auto _ : state) {
        RunResult r = runProgram({"/usr/bin/curl", "-s", "-o", path, url}, {}, 120);
        if (r.status != 0) state.SkipWithError("curl failed");
        unlink(path.c_str());
    }
    rate.finish(state, 3);
}

BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlProgramDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlToolDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlToolToTmpfs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!g_server.start()) return 1;
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Like with like first: both keep the whole body in memory. The tool's
    // figures follow; discarding, it never fills memory at all.
    printf("http download of 256 MiB over loopback into memory, MB/s: ours %.0f (worker thread, pages faulted in "
           "ahead by a helper, reply taken over as the install step does), peer %.0f (libcurl easy program, buffer "
           "sized from Content-Length), ratio %.2f; curl tool into a tmpfs file %.0f (ours/that %.2f); curl tool "
           "discarding the body, keeping nothing %.0f (ours/that %.2f)\n",
           g_rate[0], g_rate[1], g_rate[1] > 0 ? g_rate[0] / g_rate[1] : 0.0, g_rate[3],
           g_rate[3] > 0 ? g_rate[0] / g_rate[3] : 0.0, g_rate[2], g_rate[2] > 0 ? g_rate[0] / g_rate[2] : 0.0);
    return 0;
}
