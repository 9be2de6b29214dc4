// The chat between two launcher processes on loopback: this test is one
// launcher, a second copy of this program (started with RUVVA_CHAT_DRIVER)
// the other. A message is sent, delivered, acknowledged and drawn with its
// state label after the privacy notice; the other side restarts with a new
// key and port and the conversation goes on both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/account.h"
#include "chat/addresses.h"
#include "chat/net.h"
#include "chat/pump.h"
#include "views/chat_window.h"
#include "core/boottrace.h"
#include "net/stun.h"
#include "ui/layout.h"
#include "views/kit.h"
#include "../../unit/views/kit_probe.h"
#include "test_util.h"

namespace {

constexpr int32_t TEST_ID = 7, DRIVER_ID = 12;
// The bound of every wait for the other side (waitFor scales it for the build).
constexpr int kWaitMs = 10000;

// One launcher's chat: its record, account and the one other user online.
struct Side {
    ChatState* chat = (ChatState*)calloc(1, sizeof(ChatState));
    Account account = {};
    OnlineUser other = {};
    ChatLinks links = {};
    Side(int32_t userId, const char* name) {
        account.loggedIn = 1;
        account.userId = userId;
        snprintf(account.name, sizeof account.name, "%s", name);
        links.account = &account;
        chatInitFor(chat, &links, 0);
    }
    ~Side() {
        chatFree(chat);
        free(chat);
    }
    void see(int32_t userId, const char* name, int port, const char* key) {
        memset(&other, 0, sizeof other);
        other.userId = userId;
        snprintf(other.name, sizeof other.name, "%s", name);
        other.chatPort = port;
        snprintf(other.chatKey, sizeof other.chatKey, "%s", key);
        snprintf(other.chatAddresses, sizeof other.chatAddresses, "127.0.0.1:%d", port);
        account.online = &other;
        account.onlineCount = 1;
    }
    ChatPeer* peer(int32_t userId) {
        for (int i = 0; i < chat->peerCount; i++)
            if (chat->peers[i].userId == userId) return &chat->peers[i];
        return nullptr;
    }
};

void say(const char* format, const char* a = "", unsigned long long n = 0) {
    char line[700];
    snprintf(line, sizeof line, format, a, n);
    fputs(line, stdout);
    fflush(stdout);
}

// The other launcher: prints "ready <port> <key>", then takes "see <port>
// <key>", "send <text>" and "quit" lines on standard input, pumping between
// them, and prints "got <counter> <text>" and "delivered <counter>".
int driverMain() {
    chatTestAllowLoopback(1);
    Side side(DRIVER_ID, "Veikko");
    say("ready %s %llu\n", side.account.chatKey, (unsigned long long)side.account.chatPort);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    std::string input;
    size_t shownLines = 0;
    uint64_t reported = 0;
    for (int rounds = 0; rounds < 6000; rounds++) {
        char buffer[1024];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n > 0) input.append(buffer, (size_t)n);
        size_t end;
        while ((end = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (line == "quit") return 0;
            char key[80] = "";
            int port = 0;
            if (sscanf(line.c_str(), "see %d %70s", &port, key) == 2) side.see(TEST_ID, "Aino", port, key);
            if (line.rfind("send ", 0) == 0) {
                chatPumpFor(side.chat, &side.links);
                if (!side.peer(TEST_ID)) chatPeerGet(side.chat, TEST_ID, nullptr, nullptr);
                chatMessageSendFor(side.chat, TEST_ID, line.c_str() + 5);
            }
        }
        chatPumpFor(side.chat, &side.links);
        if (ChatPeer* p = side.peer(TEST_ID)) {
            for (; shownLines < (size_t)p->lineCount; shownLines++)
                if (!p->lines[shownLines].own)
                    say("got %s %llu\n", p->lines[shownLines].text, (unsigned long long)p->lines[shownLines].counter);
            for (int i = 0; i < p->lineCount; i++)
                if (p->lines[i].own && p->lines[i].state == CHAT_LINE_DELIVERED && p->lines[i].counter > reported) {
                    reported = p->lines[i].counter;
                    say("delivered %s%llu\n", "", (unsigned long long)reported);
                }
        }
        usleep(10000);
    }
    return 1;
}

const int g_driver = [] {
    // STUN goes to loopback ports where nothing answers: only local
    // addresses are published, and no name is looked up.
    setenv("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:7", 1);
    if (getenv("RUVVA_CHAT_DRIVER")) _exit(driverMain());
    return 0;
}();

// The other launcher's process, talked to through two pipes.
struct Driver {
    pid_t pid = 0;
    int in = -1, out = -1;
    std::string buffered;
    int port = 0;
    std::string key;

    bool start() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            setenv("RUVVA_CHAT_DRIVER", "1", 1);
            execl("/proc/self/exe", "chat-driver", (char*)nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        std::string ready = lineStarting("ready ");
        char k[80] = "";
        if (sscanf(ready.c_str(), "ready %70s %d", k, &port) != 2) return false;
        key = k;
        return true;
    }
    void send(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), (ssize_t)l.size());
    }
    // The next output line that starts with prefix, within the bound, while
    // the test side pumps (may be null).
    std::string lineStarting(const char* prefix, Side* pumping = nullptr) {
        std::string found;
        bool closed = false;
        waitFor(kWaitMs, [&] {
            size_t end;
            while ((end = buffered.find('\n')) != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            }
            if (pumping) chatPumpFor(pumping->chat, &pumping->links);
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                char buffer[1024];
                ssize_t n = read(out, buffer, sizeof buffer);
                if (n <= 0) return closed = true;
                buffered.append(buffer, (size_t)n);
            }
            return false;
        }, 0);
        return closed ? "" : found;
    }
    void stop() {
        if (pid <= 0) return;
        send("quit");
        int status = 0;
        bool gone = waitFor(5000, [&] { return waitpid(pid, &status, WNOHANG) != 0; }, 10);
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(in);
        close(out);
        pid = 0;
    }
    ~Driver() { stop(); }
};

// Waits, pumping, until the line with that counter reaches the state.
bool pumpUntilState(Side* side, ChatPeer* peer, uint64_t counter, int32_t state) {
    return waitFor(kWaitMs, [&] {
        chatPumpFor(side->chat, &side->links);
        for (int i = 0; i < peer->lineCount; i++)
            if (peer->lines[i].own && peer->lines[i].counter == counter && peer->lines[i].state == state) return true;
        return false;
    }, 5);
}

struct Drawn {
    int accentQuads = 0;
    bool noticeFirst = false;
};

// Draws the conversation the way the chat window does and looks at it, on
// a window of its own (its test clock lasts only as long as the drawing).
Drawn drawConversation(ChatPeer* peer) {
    Drawn d;
    uitest::Harness h(800, 800);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        layoutPush(ctx);
        containerSetWidth(ctx, 600);
        kittest::Probe probe(ctx);
        chatWindowDraw(ctx, peer, false, 0, 0, 600, 800);
        d.accentQuads = probe.quadsOf(g_themeColors.accent);
        // The first glyphs drawn are the notice's, above every line.
        if (probe.quads() > 0) {
            const TexVertex* first = probe.quad(0);
            kittest::Box lines = probe.quadBox(g_themeColors.text);
            d.noticeFirst = kittest::sameColour(&first->r, g_themeColors.textDim) && lines.count > 0 &&
                            first->y < lines.y0;
        }
        layoutPop(ctx);
    });
    return d;
}

TEST(ChatBetweenProcesses, SentDeliveredShownThenThePeerRestarts) {
    chatTestAllowLoopback(1);
    Side me(TEST_ID, "Aino");
    ASSERT_GE(me.chat->socket, 0);
    Driver other;
    ASSERT_TRUE(other.start());
    other.send("see " + std::to_string(me.account.chatPort) + " " + me.account.chatKey);
    me.see(DRIVER_ID, "Veikko", other.port, other.key.c_str());
    chatPumpFor(me.chat, &me.links);
    ChatPeer* peer = chatPeerGet(me.chat, DRIVER_ID, nullptr, nullptr);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->keyKnown, 1);

    ASSERT_EQ(chatMessageSendFor(me.chat, DRIVER_ID, "hei"), 1);
    Drawn sending = drawConversation(peer);
    EXPECT_TRUE(sending.noticeFirst) << "the privacy notice comes first";
    EXPECT_EQ(other.lineStarting("got hei", &me), "got hei 1");
    ASSERT_TRUE(pumpUntilState(&me, peer, 1, CHAT_LINE_DELIVERED)) << "no acknowledgement came";
    EXPECT_EQ(peer->pendingCount, 0);
    Drawn delivered = drawConversation(peer);
    // "Perillä" in the accent colour beside the own name.
    EXPECT_EQ(delivered.accentQuads - sending.accentQuads, 7);

    // The other side restarts: a new key and port, its counters from 1.
    other.stop();
    Driver again;
    ASSERT_TRUE(again.start());
    ASSERT_NE(again.key, other.key);
    again.send("see " + std::to_string(me.account.chatPort) + " " + me.account.chatKey);
    me.see(DRIVER_ID, "Veikko", again.port, again.key.c_str());
    chatPumpFor(me.chat, &me.links);
    ASSERT_EQ(chatMessageSendFor(me.chat, DRIVER_ID, "taas"), 1);
    EXPECT_EQ(again.lineStarting("got taas", &me), "got taas 2");
    EXPECT_TRUE(pumpUntilState(&me, peer, 2, CHAT_LINE_DELIVERED));
    again.send("send moi");
    bool got = waitFor(kWaitMs, [&] {
        chatPumpFor(me.chat, &me.links);
        for (int i = 0; i < peer->lineCount; i++)
            if (!peer->lines[i].own && strcmp(peer->lines[i].text, "moi") == 0) return true;
        return false;
    }, 5);
    EXPECT_TRUE(got) << "the restarted side's first message was taken for a replay";
    EXPECT_FALSE(again.lineStarting("delivered 1", &me).empty());
    again.stop();
}

}  // namespace
