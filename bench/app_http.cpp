// Download throughput of the HTTP client against the curl command line tool,
// both fetching the same 256 MiB from one loopback server in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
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
        for (size_t sent = 0; ok && sent < kSize; sent += block.size()) ok = write(client, block.data(), block.size()) > 0;
        close(client);
    }
};

Server g_server;

void BM_ClientDownload(benchmark::State& state) {
    std::string url = "http://127.0.0.1:" + std::to_string(g_server.port) + "/big";
    for (auto _ : state) {
        HttpRequest request = {};
        request.url = url.c_str();
        request.replyLimit = kSize + 1;
        HttpTransfer* t = httpRequest(&request);
        int status = 0;
        while (!httpPoll(t, &status, nullptr, nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (status != 200) state.SkipWithError("download failed");
        httpRelease(t);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
}

void BM_CurlToolDownload(benchmark::State& state) {
    std::string url = "http://127.0.0.1:" + std::to_string(g_server.port) + "/big";
    for (auto _ : state) {
        RunResult r = runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", url}, {}, 120);
        if (r.status != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kSize);
}

BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlToolDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!g_server.start()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
