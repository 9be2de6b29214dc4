// Collaboration end to end over loopback TLS: a stand-in relay (a small
// Python server written by the test, speaking the five frame types and
// taking orders on its standard input to forge, inject and drop), this
// process as the member "bob", and other members in child processes of
// their own, each a whole peer layer with its own connection.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sodium.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/collab_payload.h"
#include "app/collab_peer.h"
#include "app/http_curl.h"
#include "standin.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The relay is one select loop over the listener, standard input and its clients. A frame is a
// 4-byte little-endian length that counts itself, a type byte and a body, so an empty body gives
// length 5. Type 1 joins, 2 lists the members, 3 and 4 announce an arrival and a departure, 5
// carries data. It prints a line for each event and an OK for each order, and ends when its input
// closes. Tests match these lines word for word, so change both together.
const char kRelay[] = R"PY(
import os, select, socket, ssl, struct, sys

def frame(t, body):
    return struct.pack('<I', 5 + len(body)) + bytes([t]) + body

def nm(s):
    b = s.encode()
    return bytes([len(b)]) + b

def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

class Client:
    def __init__(self, sock):
        self.sock, self.shaken, self.inbuf, self.out = sock, False, b'', bytearray()
        self.name, self.room = None, None

clients, rewrite = [], {}

def flush(c):
    while c.out and c.shaken:
        try:
            n = c.sock.send(bytes(c.out[:65536]))
        except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
            return
        except OSError:
            drop(c)
            return
        del c.out[:n]

def queue(c, data):
    c.out += data
    flush(c)

def drop(c):
    if c not in clients:
        return
    clients.remove(c)
    try:
        c.sock.close()
    except OSError:
        pass
    if c.name:
        for o in clients:
            if o.room == c.room and o.name:
                queue(o, frame(4, nm(c.name)))
        say("LEFT " + c.name)
    else:
        say("GONE")

def named(name, room):
    for x in reversed(clients):
        if x.name == name and x.room == room:
            return x
    return None

def handle(c, t, body):
    if t == 1:
        rl = body[0]
        room = body[1:1 + rl].decode()
        ul = body[1 + rl]
        user = body[2 + rl:2 + rl + ul].decode()
        c.name, c.room = user, room
        members = []
        for x in clients:
            if x.room == room and x.name and x.name not in members:
                members.append(x.name)
        queue(c, frame(2, bytes([len(members)]) + b''.join(nm(n) for n in members)))
        for o in clients:
            if o is not c and o.room == room and o.name:
                queue(o, frame(3, nm(user)))
        say("JOIN " + user)
    elif t == 5:
        sl = body[0]
        sender = body[1:1 + sl].decode()
        at = 1 + sl
        tl = body[at]
        target = body[at + 1:at + 1 + tl].decode()
        at += 1 + tl
        payload = body[at + 4:]
        if target:
            d = named(target, c.room)
            dest = [d] if d else []
        else:
            dest = [x for x in clients if x is not c and x.room == c.room and x.name]
        say("DATA %s %s %d" % (sender, target, len(payload)))
        shown = rewrite.get(sender, sender)
        out = frame(5, nm(shown) + nm(target) + struct.pack('<I', len(payload)) + payload)
        for d in dest:
            queue(d, out)

def readable(c):
    if not c.shaken:
        try:
            c.sock.do_handshake()
            c.shaken = True
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return
        except (ssl.SSLError, OSError):
            say("TLSFAIL")
            drop(c)
            return
    while True:
        try:
            data = c.sock.recv(65536)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
            break
        except (ssl.SSLError, OSError):
            drop(c)
            return
        if not data:
            drop(c)
            return
        c.inbuf += data
    while len(c.inbuf) >= 4:
        total = struct.unpack('<I', c.inbuf[:4])[0]
        if total < 5 or total > 131072:
            say("BADLEN")
            drop(c)
            return
        if len(c.inbuf) < total:
            break
        t, body = c.inbuf[4], c.inbuf[5:total]
        c.inbuf = c.inbuf[total:]
        handle(c, t, body)
        if c not in clients:
            return

def command(line):
    parts = line.split()
    if not parts:
        return
    if parts[0] == 'rewrite':
        if parts[2] == '-':
            rewrite.pop(parts[1], None)
        else:
            rewrite[parts[1]] = parts[2]
    elif parts[0] == 'drop':
        for x in list(clients):
            if x.name == parts[1]:
                drop(x)
    elif parts[0] == 'raw':
        for x in clients:
            if x.name == parts[1]:
                queue(x, bytes.fromhex(parts[2]))
    elif parts[0] == 'forge':
        payload = bytes.fromhex(parts[3])
        for x in clients:
            if x.name == parts[1]:
                queue(x, frame(5, nm(parts[2]) + nm(parts[1]) + struct.pack('<I', len(payload)) + payload))
    say("OK " + parts[0])

def main():
    host, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv = socket.socket()
    srv.bind((host, 0))
    srv.listen(16)
    srv.setblocking(False)
    say("PORT %d" % srv.getsockname()[1])
    control = b''
    while True:
        rs = [srv, 0] + [c.sock for c in clients]
        ws = [c.sock for c in clients if c.out]
        r, w, _ = select.select(rs, ws, [], 1.0)
        if srv in r:
            try:
                raw, _ = srv.accept()
                raw.setblocking(False)
                clients.append(Client(ctx.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)))
            except OSError:
                pass
        if 0 in r:
            data = os.read(0, 65536)
            if not data:
                return
            control += data
            while b'\n' in control:
                line, control = control.split(b'\n', 1)
                command(line.decode())
        for c in list(clients):
            if c.sock in r or c.sock in w:
                if c.sock in r or not c.shaken:
                    readable(c)
                if c in clients:
                    flush(c)

main()
)PY";

// Folds a payload into 64 bits, so that a child can report what it received in one short line.
// Sender and checker use this same function, so they only have to agree with each other. The
// multiplication wraps at 64 bits, which unsigned arithmetic defines.
uint64_t fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The same size and seed give the same bytes in any process. A test can therefore order a child to
// send "200000 3" and rebuild the payload here for comparison, with nothing exchanged but the two
// numbers.
Bytes random(size_t n, uint32_t seed) {
    Bytes b(n);
    uint8_t key[randombytes_SEEDBYTES] = {};
    memcpy(key, &seed, sizeof seed);
    randombytes_buf_deterministic(b.data(), n, key);
    return b;
}

// Derives a member's secret key from the name alone by hashing it, so each process can work out
// the keys of the others without an exchange. For use in tests only.
void secretFor(const std::string& name, uint8_t out[COLLAB_KEY]) {
    crypto_generichash(out, COLLAB_KEY, (const uint8_t*)name.data(), name.size(), nullptr, 0);
}

// The peer layer's key lookup: writes the public key and returns 1 for the three known members, or
// returns 0 for another name. It derives the key again from the name's secret, so it matches what
// that member set for itself.
int memberKey(const char* name, uint8_t publicKey[COLLAB_KEY], void*) {
    static const char* const known[] = {"alice", "bob", "mallory"};
    for (const char* k : known) {
        if (strcmp(k, name) == 0) {
            uint8_t secret[COLLAB_KEY];
            secretFor(name, secret);
            return collabPublicKey(secret, publicKey) ? 1 : 0;
        }
    }
    return 0;
}

// Lines from a child's or the relay's standard output, read without blocking.
struct LineReader {
    int fd = -1;
    // Text behind the last newline, kept until the rest of its line arrives. A read may end in the
    // middle of a line.
    std::string partial;
    std::vector<std::string> lines;
    // Takes everything that is ready and returns. The poll with no waiting time comes before each
    // read, so read cannot block. At the end of the stream the descriptor is closed and set to -1,
    // which makes later calls return at once.
    void pump() {
        if (fd < 0) return;
        char buffer[4096];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fd);
                fd = -1;
                return;
            }
            partial.append(buffer, (size_t)n);
            size_t at;
            while ((at = partial.find('\n')) != std::string::npos) {
                lines.push_back(partial.substr(0, at));
                partial.erase(0, at + 1);
            }
        }
    }
    // Matches whole lines. Lines are never removed by reading, so this also finds one that came
    // long ago; count shows whether another was added.
    bool has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0) n++;
        return n;
    }
};

// Owns a child process and the parent's ends of its two pipes.
struct Process {
    pid_t pid = 0;
    int in = -1;
    LineReader out;
    void say(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(in, text.data(), text.size()), (ssize_t)text.size());
    }
    // Closing the child's input is the polite request, since the relay and the members end when it
    // closes. After 2.5 s comes SIGTERM, and after 2.5 s more SIGKILL. Descriptors and pid are
    // reset, so calling it again, as the destructor does, has no effect.
    void stop() {
        if (in >= 0) close(in);
        in = -1;
        if (pid > 0) {
            bool gone = false;
            // gone remembers the success, because once the child has been reaped a further waitpid
            // would return -1 and look like a failure.
            auto exited = [&] { return gone || (gone = waitpid(pid, nullptr, WNOHANG) == pid); };
            if (!waitFor(2500, exited, 10)) {
                kill(pid, SIGTERM);
                waitFor(2500, exited, 10);
            }
            if (!gone) {
                kill(pid, SIGKILL);
                // This wait may block: SIGKILL cannot be ignored, so the child does end.
                waitpid(pid, nullptr, 0);
            }
        }
        pid = 0;
        if (out.fd >= 0) close(out.fd);
        out.fd = -1;
    }
    ~Process() { stop(); }
};

// Starts body in a child with its standard input and output on pipes.
template <typename Body>
bool spawn(Process* p, Body body) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    // Empties the stdio buffers first, so that the child does not start with a copy of output
    // still waiting in the parent.
    fflush(nullptr);
    p->pid = fork();
    if (p->pid == 0) {
        // If the test process dies without cleaning up, the kernel sends its child SIGTERM.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]);
        close(toChild[1]);
        // Nothing of the parent's: not its pipes, nor a connection of its own.
        for (int fd = 3; fd < 1024; fd++) close(fd);
        // Ends without running the parent's destructors or the rest of the tests; the result of
        // body becomes the exit status.
        _exit(body());
    }
    // The parent gives up the child's ends. If it kept the write end of fromChild, reading would
    // never reach the end of the stream after the child is gone.
    close(toChild[0]);
    close(fromChild[1]);
    p->in = toChild[1];
    p->out.fd = fromChild[0];
    // Writing to a child that has ended then gives an error from write instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    return p->pid > 0;
}

// --- a member in a child process, driven by lines on its standard input ---

void childSay(const std::string& line) {
    std::string text = line + "\n";
    if (write(1, text.data(), text.size()) < 0) _exit(3);
}

// Lowest byte first on any machine: 99 becomes 63 00 00 00 in hex.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Chunks of a transfer far over what a receiver holds, each adding up and
// properly sealed, sent past the peer layer's own checks.
int sendOversized(const char* target) {
    uint8_t secret[COLLAB_KEY], own[COLLAB_KEY], peer[COLLAB_KEY], key[COLLAB_KEY];
    secretFor(collabPeerSelfName(), secret);
    collabPublicKey(secret, own);
    if (!memberKey(target, peer, nullptr) || !collabPairKey(secret, own, peer, key)) return -1;
    const uint32_t total = 200u * 1024 * 1024;
    // Rounded up, so that count and total agree: 209715200 / 65500 is a little over 3201, so 3202
    // chunks. Only three are sent, since the total each one declares is what the receiver must
    // refuse.
    const uint32_t count = (total + COLLAB_CHUNK_DATA - 1) / COLLAB_CHUNK_DATA;
    Bytes m(COLLAB_PEER_HEADER + COLLAB_CHUNK_HEADER + COLLAB_CHUNK_DATA, 0x33);
    Bytes sealed(m.size() + COLLAB_SEAL_OVERHEAD);
    // Counters from the wall clock, as the layer's own, so that these are
    // newer than what this member sent before.
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t counter = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    for (uint32_t i = 0; i < 3; i++) {
        collabHeaderWrite(m.data(), 0, COLLAB_FLAG_PEER, 0, 0, COLLAB_CHUNK_HEADER + COLLAB_CHUNK_DATA);
        uint8_t* c = m.data() + COLLAB_PEER_HEADER;
        memcpy(c, "1CRF", 4);
        // The four numbers behind the mark: 99, the same in each chunk, then this chunk's index,
        // the count and the total size.
        put32(c + 4, 99);
        put32(c + 8, i);
        put32(c + 12, count);
        put32(c + 16, total);
        // Each chunk gets a higher counter than the one before.
        if (!collabSeal(key, collabPeerSelfName(), target, counter + i, m.data(), m.size(), sealed.data())) return -1;
        if (collabTransSend(sealed.data(), (int32_t)sealed.size(), target) != 0) return -1;
    }
    return 0;
}

// One thread alternates between the peer layer and the orders on standard input. Each complete
// order is answered with one "SENT" line, which is how the parent knows it was carried out. The
// return value is the exit status: 0 after "quit" or the end of input, 2 if joining failed.
int childMain(const std::string& name, int port) {
    // Set here as well, because spawn ignores the signal only after its fork.
    signal(SIGPIPE, SIG_IGN);
    collabPeerInit();
    CollabPeerCallbacks callbacks = {};
    callbacks.joined = [](void*) { childSay("JOINED"); };
    callbacks.memberJoined = [](const char* n, void*) { childSay(std::string("MEMBER ") + n); };
    callbacks.memberLeft = [](const char* n, void*) { childSay(std::string("LEFT ") + n); };
    callbacks.error = [](const char* t, void*) { childSay(std::string("ERROR ") + t); };
    callbacks.data = [](const char* s, const uint8_t* p, int32_t n, void*) {
        // Reports sender, size and hash instead of the bytes, which might hold newlines and would
        // break the line protocol.
        childSay("DATA " + std::string(s) + " " + std::to_string(n) + " " + std::to_string(fnv(p, (size_t)n)));
    };
    callbacks.memberKey = memberKey;
    collabPeerSetCallbacks(&callbacks);
    uint8_t secret[COLLAB_KEY];
    secretFor(name, secret);
    // The secret and the callbacks are in place before joining, so nothing arrives that the layer
    // could not open or report.
    collabPeerSetSecret(secret);
    if (collabPeerJoin("127.0.0.1", port, "room", name.c_str()) != 0) return 2;
    std::string pending;
    // Each round waits at most 2 ms for input, so an idle member gives up after about 120 s even
    // if nobody tells it to stop.
    for (int round = 0; round < 60000; round++) {
        collabPeerPoll();
        struct pollfd p = {0, POLLIN, 0};
        // The short wait also sets the pace of the loop; without it the child would spin.
        if (poll(&p, 1, 2) > 0) {
            char buffer[1024];
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, (size_t)n);
        }
        size_t at;
        // One read may bring several orders or part of one, so only complete lines are taken and
        // the rest waits in pending.
        while ((at = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            char verb[16], target[64], text[256];
            unsigned size = 0, seed = 0;
            // Stays -9 if the order fits no pattern or has an unknown verb, so a mistyped order is
            // not taken for a success.
            int rc = -9;
            if (line == "quit") {
                collabPeerShutdown();
                return 0;
            }
            // The target "-" stands for no target, passed on as null. %255s stops at a blank, so
            // the texts in the tests use hyphens. The widths leave one byte for the terminator.
            if (sscanf(line.c_str(), "text %63s %255s", target, text) == 2) {
                rc = collabPeerSend((const uint8_t*)text, (int32_t)strlen(text), strcmp(target, "-") ? target : nullptr);
            } else if (sscanf(line.c_str(), "%15s %63s %u %u", verb, target, &size, &seed) == 4) {
                Bytes b = random(size, seed);
                const char* to = strcmp(target, "-") ? target : nullptr;
                if (strcmp(verb, "send") == 0) rc = collabPeerSend(b.data(), (int32_t)b.size(), to);
                if (strcmp(verb, "plain") == 0) rc = collabPeerSendPlain(b.data(), (int32_t)b.size(), to);
            } else if (sscanf(line.c_str(), "oversize %63s", target) == 1) {
                rc = sendOversized(target);
            }
            childSay("SENT " + std::to_string(rc));
        }
    }
    // Reached when the input closes or the rounds run out, so the layer is shut down on these ways
    // out too.
    collabPeerShutdown();
    return 0;
}

// --- this process as bob ---

struct BobEvents {
    std::vector<std::pair<std::string, Bytes>> data;
    std::vector<std::string> members, errors;
    int joined = 0;
};
// Global because the callbacks are plain function pointers: the lambdas can capture nothing, so
// they cannot reach the fixture.
BobEvents g_bob;

// Starts a relay and members in child processes and runs bob in the test process itself. Bob's
// layer and the child pipes advance only inside until, so a test must wait through it and not
// sleep. Certificates and the relay script are made once for the suite.
class Collab : public ::testing::Test {
protected:
    static TempDir* dir;
    static TestCerts certs;
    static std::string script;
    EnvGuard env;
    Process relay;
    int port = 0;
    // Owned here and deleted in TearDown. Pointers keep each Process at one address while the
    // vector grows.
    std::vector<Process*> children;

    static void SetUpTestSuite() {
        dir = new TempDir();
        ASSERT_TRUE(certs.make(dir->path));
        script = dir->file("relay.py");
        ASSERT_TRUE(writeFile(script, kRelay));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        // sodium_init returns 1 when it was already initialised, so any result from 0 up is good.
        ASSERT_GE(sodium_init(), 0);
        // Set before a child is started, so the members inherit it and accept the test's
        // certificate authority as bob does.
        env.set(HTTP_CA_FILE_VARIABLE, certs.caFile.c_str());
        g_bob = BobEvents();
    }
    void TearDown() override {
        // Bob goes first, then the members, and the relay last, so the members can still leave
        // through a running relay.
        collabPeerShutdown();
        for (Process* c : children) {
            if (c->in >= 0) c->say("quit");
            c->stop();
            delete c;
        }
        children.clear();
        relay.stop();
    }

    // Returns once the relay listens. It binds to port 0, so the system picks a free port, and its
    // first output line, such as "PORT 40123", tells which. With trusted false it shows the
    // certificate that the checks must refuse.
    void startRelay(const std::string& host = "127.0.0.1", bool trusted = true) {
        std::string cert = trusted ? certs.certFile : certs.untrustedCert;
        std::string key = trusted ? certs.keyFile : certs.untrustedKey;
        std::string path = script;
        ASSERT_TRUE(spawn(&relay, [&] {
            std::vector<std::string> args = {"python3", "-u", path, host, cert, key};
            std::vector<char*> argv;
            // The pointers lead into the strings of args, which live until execvp replaces the
            // process.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Reached only if execvp fails, for example without python3; spawn turns it into the
            // exit status.
            return 127;
        }));
        ASSERT_TRUE(until([&] { return !relay.out.lines.empty(); }));
        ASSERT_EQ(sscanf(relay.out.lines[0].c_str(), "PORT %d", &port), 1) << relay.out.lines[0];
    }

    void startBob() {
        collabPeerInit();
        CollabPeerCallbacks callbacks = {};
        callbacks.joined = [](void*) { g_bob.joined++; };
        callbacks.memberJoined = [](const char* n, void*) { g_bob.members.push_back(n); };
        callbacks.error = [](const char* t, void*) { g_bob.errors.push_back(t); };
        callbacks.data = [](const char* s, const uint8_t* p, int32_t n, void*) {
            g_bob.data.push_back({s, Bytes(p, p + n)});
        };
        callbacks.memberKey = memberKey;
        collabPeerSetCallbacks(&callbacks);
        uint8_t secret[COLLAB_KEY];
        secretFor("bob", secret);
        ASSERT_EQ(collabPeerSetSecret(secret), 0);
        // Last, when the callbacks, the key lookup and the secret are set.
        join();
    }

    // Waits for the count to rise above its old value instead of reaching 1, so it also works when
    // bob joins again after a lost connection.
    void join() {
        int joinedBefore = g_bob.joined;
        ASSERT_EQ(collabPeerJoin("127.0.0.1", port, "room", "bob"), 0);
        ASSERT_TRUE(until([&] { return g_bob.joined > joinedBefore; }));
        ASSERT_EQ(collabPeerIsJoined(), 1);
    }

    // Members start before bob joins, so that no child holds a copy of
    // bob's connection.
    Process* member(const std::string& name) {
        Process* p = new Process();
        children.push_back(p);
        int relayPort = port;
        EXPECT_FALSE(collabTransIsOpen());
        // Captures copies of the name and the port, so the body does not depend on the fixture.
        EXPECT_TRUE(spawn(p, [name, relayPort] { return childMain(name, relayPort); }));
        EXPECT_TRUE(until([&] { return p->out.has("JOINED"); })) << name;
        return p;
    }

    bool listed(const std::string& name) {
        for (int i = 0; i < collabPeerMemberCount(); i++)
            if (name == collabPeerMemberName(i)) return true;
        return false;
    }

    // Polls everything until done() holds, at most 30 s.
    template <typename Done>
    bool until(Done done) {
        // Each round serves bob and drains all the pipes before it asks done(), so no child stays
        // blocked on a full pipe while the test waits for another one.
        return waitFor(30000, [&] {
            if (collabTransIsOpen()) collabPeerPoll();
            relay.out.pump();
            for (Process* c : children) c->out.pump();
            return (bool)done();
        }, 2);
    }

    // Gives an order and checks the answer to just that order: with two "SENT" lines present
    // before, it reads the third. True means that the member's layer returned the expected number,
    // not that the message has arrived.
    bool sent(Process* p, const std::string& command, int expect = 0) {
        size_t before = p->out.count("SENT ");
        p->say(command);
        if (!until([&] { return p->out.count("SENT ") > before; })) return false;
        size_t seen = 0;
        for (const std::string& l : p->out.lines) {
            if (l.compare(0, 5, "SENT ") == 0 && ++seen == before + 1) return l == "SENT " + std::to_string(expect);
        }
        return false;
    }

    size_t received(const std::string& sender) const {
        size_t n = 0;
        for (auto& d : g_bob.data) n += d.first == sender;
        return n;
    }

    // The payload sizes the relay reported for one pair, in order. It prints the sender's real
    // name even while a rewrite is active. An empty target leaves two blanks in its line, and the
    // prefix built here does the same.
    std::vector<int> relayed(const std::string& from, const std::string& to) const {
        std::vector<int> sizes;
        std::string prefix = "DATA " + from + " " + to + " ";
        for (const std::string& l : relay.out.lines)
            if (l.compare(0, prefix.size(), prefix) == 0) sizes.push_back(atoi(l.c_str() + prefix.size()));
        return sizes;
    }
};

TempDir* Collab::dir = nullptr;
TestCerts Collab::certs;
std::string Collab::script;

// Two digits for each byte, so 11 becomes "0b", as the relay's bytes.fromhex expects.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

TEST_F(Collab, TwoPeersExchangeMessagesAndLargePayloadsInChunks) {
    startRelay();
    Process* alice = member("alice");
    startBob();
    EXPECT_EQ(collabPeerMemberCount(), 1);
    EXPECT_TRUE(listed("alice"));
    // Alice must have heard of bob before she is told to send to him.
    ASSERT_TRUE(until([&] { return alice->out.has("MEMBER bob"); }));

    // What sealing adds to a payload. In the sizes below, 12 is the peer header and 32 that header
    // with the chunk header behind it.
    const int seal = (int)COLLAB_SEAL_OVERHEAD;
    struct Case {
        const char* verb;
        unsigned size, seed;
        // Left empty when the size is not fixed in advance; then just one frame is expected.
        std::vector<int> frames;  // payload sizes the relay carries for it
    } cases[] = {
        // One piece up to 65,520 bytes: header, payload and the seal.
        {"plain", 65520, 1, {65520 + 12 + seal}},
        // One more byte: two chunks of 65,500 and 21 bytes of data.
        {"plain", 65521, 2, {65500 + 32 + seal, 21 + 32 + seal}},
        // Random bytes do not compress into 16 bits: four chunks.
        {"send", 200000, 3, {65532 + seal, 65532 + seal, 65532 + seal, 3500 + 32 + seal}},
        {"send", 100, 4, {}},
    };
    for (const Case& c : cases) {
        size_t before = g_bob.data.size();
        // The relay's lines add up over the cases, so the old ones are counted here and cut off
        // below.
        size_t framesBefore = relayed("alice", "bob").size();
        ASSERT_TRUE(sent(alice, std::string(c.verb) + " bob " + std::to_string(c.size) + " " +
                                    std::to_string(c.seed)));
        ASSERT_TRUE(until([&] { return g_bob.data.size() > before; })) << c.size;
        // The chunks arrive as one payload, so exactly one event may be added.
        ASSERT_EQ(g_bob.data.size(), before + 1);
        EXPECT_EQ(g_bob.data.back().first, "alice");
        EXPECT_TRUE(g_bob.data.back().second == random(c.size, c.seed)) << c.size;
        // The relay prints its line before it passes a frame on, and until drains the relay after
        // polling bob. The lines are therefore here once bob has the payload.
        std::vector<int> frames = relayed("alice", "bob");
        frames.erase(frames.begin(), frames.begin() + (long)framesBefore);
        if (!c.frames.empty()) EXPECT_EQ(frames, c.frames) << c.size;
        else EXPECT_EQ(frames.size(), 1u);
    }

    // Bob's payload without a target goes to each member, sealed for each.
    Bytes reply = random(70000, 9);
    ASSERT_EQ(collabPeerSend(reply.data(), (int32_t)reply.size(), nullptr), 0);
    // The line alice must print, with size and hash, if all 70000 bytes arrived unchanged.
    std::string expect = "DATA bob " + std::to_string(reply.size()) + " " + std::to_string(fnv(reply.data(), reply.size()));
    ASSERT_TRUE(until([&] { return alice->out.has(expect); }));
    EXPECT_FALSE(relayed("bob", "alice").empty());
    // No frame went out with an empty target, so the relay was not asked to spread it.
    EXPECT_TRUE(relayed("bob", "").empty());
}

TEST_F(Collab, AForgedSenderIsRefused) {
    startRelay();
    Process* alice = member("alice");
    Process* mallory = member("mallory");
    startBob();
    EXPECT_EQ(collabPeerMemberCount(), 2);

    // Mallory's messages reach bob under alice's name.
    relay.say("rewrite mallory alice");
    // Orders and messages reach the relay by different ways, so without this wait mallory's text
    // could pass before the rewrite is in force.
    ASSERT_TRUE(until([&] { return relay.out.has("OK rewrite"); }));
    ASSERT_TRUE(sent(mallory, "text bob forged-by-mallory"));
    ASSERT_TRUE(until([&] { return relayed("mallory", "bob").size() == 1; }));
    // And the relay makes one of its own, unsealed.
    Bytes inner(COLLAB_PEER_HEADER + 6);
    // A well-formed header with 6 bytes of content, so only the seal is lacking.
    collabHeaderWrite(inner.data(), 0, COLLAB_FLAG_PEER, 0, 0, 6);
    memcpy(inner.data() + COLLAB_PEER_HEADER, "forged", 6);
    relay.say("forge bob alice " + hex(inner));
    relay.say("rewrite mallory -");
    // The relay carries out its orders in sequence, so the second "OK rewrite" also means that the
    // forged frame was queued.
    ASSERT_TRUE(until([&] { return relay.out.count("OK rewrite") == 2; }));

    // Whatever comes after them on the same connection proves they were
    // read before it.
    ASSERT_TRUE(sent(alice, "text bob genuine-alice"));
    ASSERT_TRUE(until([&] { return received("alice") >= 1; }));
    ASSERT_TRUE(sent(mallory, "text bob genuine-mallory"));
    ASSERT_TRUE(until([&] { return received("mallory") >= 1; }));
    // The two genuine texts and nothing else: both forgeries were read and dropped, without
    // costing bob his connection.
    ASSERT_EQ(g_bob.data.size(), 2u);
    EXPECT_EQ(std::string(g_bob.data[0].second.begin(), g_bob.data[0].second.end()), "genuine-alice");
    EXPECT_EQ(std::string(g_bob.data[1].second.begin(), g_bob.data[1].second.end()), "genuine-mallory");
    EXPECT_TRUE(collabPeerIsJoined());
}

TEST_F(Collab, AnOversizedReassemblyIsRefused) {
    startRelay();
    Process* mallory = member("mallory");
    startBob();
    // Capturing starts before the order, since the refusal may be logged as soon as bob is polled.
    StderrCapture log;
    ASSERT_TRUE(sent(mallory, "oversize bob"));
    // An ordinary transfer from the same sender, in chunks of 65500 and 34500 bytes. Its arrival
    // shows that the refusal left the connection and later transfers intact.
    ASSERT_TRUE(sent(mallory, "plain bob 100000 5"));
    ASSERT_TRUE(until([&] { return received("mallory") >= 1; }));
    std::string text = log.take();
    ASSERT_EQ(g_bob.data.size(), 1u);
    EXPECT_TRUE(g_bob.data[0].second == random(100000, 5));
    // 200 * 1024 * 1024 = 209715200, the total declared in the chunks.
    EXPECT_NE(text.find("a transfer of 209715200 bytes from mallory refused"), std::string::npos) << text;
}

TEST_F(Collab, ARelayThatDropsTheConnectionIsSurvived) {
    startRelay();
    Process* alice = member("alice");
    startBob();

    relay.say("drop bob");
    ASSERT_TRUE(until([&] { return !g_bob.errors.empty(); }));
    // Either text may come, depending on how the broken connection shows itself.
    EXPECT_TRUE(g_bob.errors[0] == "connection closed by peer" || g_bob.errors[0] == "connection lost")
        << g_bob.errors[0];
    EXPECT_EQ(collabPeerIsJoined(), 0);
    // Sending while not joined fails at once with -1; the payload is not kept for later.
    EXPECT_EQ(collabPeerSend((const uint8_t*)"x", 1, "alice"), -1);
    ASSERT_TRUE(until([&] { return alice->out.has("LEFT bob"); }));

    // Joins with the callbacks and secret set before; the layer is not set up again.
    join();
    ASSERT_TRUE(sent(alice, "text bob back-again"));
    ASSERT_TRUE(until([&] { return received("alice") >= 1; }));

    // A length out of range ends the connection; the frame hidden behind it
    // is never read.
    g_bob.errors.clear();
    g_bob.members.clear();
    // The first four bytes give a length of 3, less than the 5 a frame needs. Behind them is a
    // valid frame: length 11, type 3 and the name "ghost" with its length 5. If reading went on
    // after the error, ghost would appear among the members.
    Bytes ghost = {3, 0, 0, 0, 11, 0, 0, 0, 3, 5, 'g', 'h', 'o', 's', 't'};
    relay.say("raw bob " + hex(ghost));
    ASSERT_TRUE(until([&] { return !g_bob.errors.empty(); }));
    EXPECT_EQ(g_bob.errors[0], "bad frame length, dropping connection");
    EXPECT_TRUE(g_bob.members.empty());
    EXPECT_EQ(collabPeerIsJoined(), 0);

    join();
    ASSERT_TRUE(sent(alice, "text bob once-more"));
    // Two, because the payload received after the first return is still counted.
    ASSERT_TRUE(until([&] { return received("alice") >= 2; }));
}

TEST_F(Collab, TheRelaysCertificateAndNameAreChecked) {
    struct Case {
        const char* host;
        bool trusted;
        const char* error;
    } cases[] = {
        {"127.0.0.1", false, "certificate check failed"},
        // The certificate names 127.0.0.1 and localhost only.
        {"127.0.0.2", true, "certificate check failed"},
    };
    // Sets bob up by hand, because startBob insists on a successful join and these must fail.
    for (const Case& c : cases) {
        startRelay(c.host, c.trusted);
        g_bob = BobEvents();
        collabPeerInit();
        CollabPeerCallbacks callbacks = {};
        callbacks.error = [](const char* t, void*) { g_bob.errors.push_back(t); };
        collabPeerSetCallbacks(&callbacks);
        uint8_t secret[COLLAB_KEY];
        secretFor("bob", secret);
        ASSERT_EQ(collabPeerSetSecret(secret), 0);
        StderrCapture quiet;
        // The failure is known when the call returns, and the error callback has run once by then.
        EXPECT_EQ(collabPeerJoin(c.host, port, "room", "bob"), -1) << c.host;
        ASSERT_EQ(g_bob.errors.size(), 1u) << c.host;
        EXPECT_EQ(g_bob.errors[0], c.error) << c.host;
        EXPECT_EQ(collabPeerIsJoined(), 0);
        // The handshake fails, or the name is found wrong after it: either
        // way the connection ends before a join is sent.
        ASSERT_TRUE(until([&] { return relay.out.has("GONE"); })) << c.host;
        // The relay prints "GONE" for a client that never gave a name, so bob's name was not sent
        // to it.
        EXPECT_FALSE(relay.out.has("JOIN bob"));
        relay.stop();
        // startRelay reads the port from the first line, and an old "GONE" would end the next wait
        // too early.
        relay.out = LineReader();
    }
}

}  // namespace
