// The X11 clipboard on a private Xvfb, against xclip and against owners and
// readers of the test's own (another connection, on a thread where the
// layer's paste blocks): both directions, Latin-1 targets, INCR transfers
// of 200,000 bytes, an owner that never answers, an INCR owner that stops
// half-way, and a reader that stops taking chunks.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_linux_internal.h"
#include "core/string_util.h"
#include "test_util.h"
#include "xvfb_server.h"

// Passed to posix_spawn so that the children inherit the DISPLAY that XvfbEnv has set.
extern char** environ;

namespace {

XvfbServer g_x;

// DISPLAY is set before the first test because the window layer, the XOpenDisplay(nullptr) calls
// and xclip all have to meet on this private server.
class XvfbEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(g_x.start("1280x1024x24"));
        setenv("DISPLAY", g_x.name.c_str(), 1);
    }
    void TearDown() override { g_x.stop(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

std::string bigText(size_t n) {
    std::string s(n, 'x');
    // Without the i / 100 term the text would repeat every 26 bytes; with it the period is 2600,
    // so a lost, doubled or swapped chunk of 65536 or 50000 bytes shows in a comparison. Only
    // ASCII letters occur, so bytes and characters count the same.
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + i / 100) % 26);
    return s;
}

// Runs a program (argv, no shell) with stdin from a file and stdout to a
// file, pumping the window's events until it ends. Returns its status.
int runPumping(PlatformWindow* w, const std::vector<std::string>& argv, const std::string& in, const std::string& out,
               int ms = 10000) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The pointers lead into the strings of argv, which outlive the spawn, and the list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Negative results are this function's own: -1 for a program that did not start and -2 for one
    // that ran out of time. Neither can be mistaken for an exit status.
    if (rc != 0) return -1;
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(ms) * 1000000ull;
    int status = 0;
    // The wait must not block: xclip gets the text from this very process, so the window's events
    // have to be served while it runs, or each side would wait for the other.
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A program ended by a signal reports 128 plus its number, as a shell does: signal 15
        // gives 143.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (clockNowNs() > end) {
            kill(pid, SIGKILL);
            // The killed child still has to be collected, or it would stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -2;
        }
        windowWaitEvents(w, 10);
    }
}

// A background program that serves the clipboard until stopped.
struct Background {
    pid_t pid = 0;
    // Returns as soon as the program is spawned, which is before it owns the clipboard; callers go
    // on to waitForeignOwner.
    bool start(const std::vector<std::string>& argv, const std::string& in) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back((char*)a.c_str());
        args.push_back(nullptr);
        int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    ~Background() {
        // A pid of 0 means nothing was started, and kill with 0 would signal the test's own
        // process group.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waiting here means the program is gone when the destructor returns, so its hold on
            // the clipboard cannot leak into the next case.
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Clip : ::testing::Test {
    TempDir dir;
    PlatformWindow* w = nullptr;
    void SetUp() override {
        w = windowCreate("clipboard", 100, 100);
        ASSERT_TRUE(w);
        clipSetWindow(w);
    }
    void TearDown() override {
        // The clipboard layer has to let go of the window before it is destroyed. Its internal
        // text is reset as well, since it is not part of the fixture and a later test expects a
        // paste to find none.
        clipSetWindow(nullptr);
        clipCopy(nullptr, 0);
        windowDestroy(w);
    }
    // Waits until another client owns CLIPBOARD.
    bool waitForeignOwner() {
        Display* d = w->session->display;
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
        while (clockNowNs() < end) {
            Window owner = XGetSelectionOwner(d, clipboard);
            // None is possible while one program has ended and the next has not yet taken over,
            // and the session's own owner window may still hold the selection from an earlier
            // copy; neither counts.
            if (owner != None && owner != w->session->clip.owner) return true;
            windowWaitEvents(w, 20);
        }
        return false;
    }
    std::string paste() {
        int n = -1;
        char* text = clipPaste(&n);
        // The marker keeps a failed paste apart from an empty text. The length comes from n, and
        // the buffer is the caller's to free with platformFree.
        if (!text) return "<none>";
        std::string s(text, (size_t)n);
        platformFree(text);
        return s;
    }
};

TEST_F(Clip, OwnTextPastesWithoutTheServer) {
    const std::string text = "oma teksti \xC3\xA4";
    ASSERT_EQ(windowClipboardSetText(w, text.data(), (int)text.size()), 1);
    EXPECT_EQ(paste(), text);
    char small[6];
    // A buffer of 6 takes 5 bytes and the terminator, and the returned count leaves the terminator
    // out.
    EXPECT_EQ(clipPasteInto(small, (int)sizeof small), 5);
    EXPECT_STREQ(small, "oma t");
    // An empty text and a missing window are both refused with 0.
    EXPECT_EQ(windowClipboardSetText(w, text.data(), 0), 0);
    EXPECT_EQ(windowClipboardSetText(nullptr, text.data(), 3), 0);
}

TEST_F(Clip, OtherProgramsReadTheCopiedText) {
    // STRING means Latin-1, so the two UTF-8 bytes C3 84 must arrive as the single byte C4. A text
    // with even one character outside Latin-1 is refused as a whole for that target.
    struct Case {
        const char* target;
        std::string text;
        bool served;
        std::string got;
    } cases[] = {
        {"UTF8_STRING", "p\xC3\xA4iv\xC3\xA4\xC3\xA4 \xE2\x82\xAC", true, "p\xC3\xA4iv\xC3\xA4\xC3\xA4 \xE2\x82\xAC"},
        {"text/plain;charset=utf-8", "plain", true, "plain"},
        {"STRING", "\xC3\x84iti", true, "\xC4iti"},
        {"STRING", "hinta 5 \xE2\x82\xAC", false, ""},  // the euro sign has no Latin-1 form
        {"image/png", "not an image", false, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(windowClipboardSetText(w, c.text.data(), (int)c.text.size()), 1);
        std::string out = dir.file("out");
        int status = runPumping(w, {"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", c.target}, "", out);
        if (c.served) {
            EXPECT_EQ(status, 0) << c.target;
            EXPECT_EQ(readFile(out), c.got) << c.target;
        } else {
            EXPECT_NE(status, 0) << c.target;
            // A refusal must leave nothing behind: in the euro case everything before the last
            // character would have fitted, and still no part of it may arrive.
            EXPECT_EQ(readFile(out), "") << c.target;
        }
    }
    // The list of targets.
    ASSERT_EQ(windowClipboardSetText(w, "t", 1), 1);
    std::string out = dir.file("targets");
    ASSERT_EQ(runPumping(w, {"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, "", out), 0);
    std::string targets = readFile(out);
    for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"})
        EXPECT_NE(targets.find(t), std::string::npos) << targets;
}

TEST_F(Clip, PastesWhatOtherProgramsCopied) {
    // In the second case the owner has no UTF-8 target, so the paste has to settle for STRING and
    // turn the byte C4 into C3 84.
    struct Case {
        const char* target;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF8_STRING", "\xC3\xA4iti \xE2\x82\xAC", "\xC3\xA4iti \xE2\x82\xAC"},
        {"STRING", "\xC4", "\xC3\x84"},  // an owner of Latin-1 only
    };
    for (const Case& c : cases) {
        std::string in = dir.file("in");
        ASSERT_TRUE(writeFile(in, c.bytes));
        // Declared inside the loop so that each case's program is stopped before the next one
        // starts, and waitForeignOwner cannot take the old owner for the new one.
        Background xclip;
        // With -quiet xclip stays in the foreground. Otherwise it would fork, and the pid kept in
        // Background would not be the process that serves the clipboard.
        ASSERT_TRUE(xclip.start({"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet", "-t", c.target}, in));
        ASSERT_TRUE(waitForeignOwner());
        EXPECT_EQ(paste(), c.text) << c.target;
    }
}

TEST_F(Clip, LargeTextsGoOutInIncrChunks) {
    const std::string text = bigText(200000);
    ASSERT_EQ(windowClipboardSetText(w, text.data(), (int)text.size()), 1);
    std::string out = dir.file("big");
    ASSERT_EQ(runPumping(w, {"/usr/bin/xclip", "-selection", "clipboard", "-o"}, "", out), 0);
    std::string got = readFile(out);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
    // Read once more by hand, to see the chunks.
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_TRUE(peer);
    Window reader = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request is made, because a chunk whose notification is missed would
    // never be read and the transfer would stand still.
    XSelectInput(peer, reader, PropertyChangeMask);
    Atom clipboard = XInternAtom(peer, "CLIPBOARD", False), utf8 = XInternAtom(peer, "UTF8_STRING", False);
    Atom prop = XInternAtom(peer, "READ_HERE", False), incr = XInternAtom(peer, "INCR", False);
    XConvertSelection(peer, clipboard, utf8, prop, reader, CurrentTime);
    XFlush(peer);
    std::vector<long> chunks;
    std::string assembled;
    bool header = false, closed = false;
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(10000) * 1000000ull;
    while (!closed && clockNowNs() < end) {
        // This thread plays both sides: the window answers as the owner here, and then the peer's
        // queue is emptied as the reader.
        windowWaitEvents(w, 5);
        while (XPending(peer)) {
            XEvent e;
            XNextEvent(peer, &e);
            bool selection = e.type == SelectionNotify && e.xselection.property == prop;
            // Writing the INCR header also raises a PropertyNewValue event, and it comes before
            // the SelectionNotify. Until the header has been read such events are skipped, or the
            // header would be taken for a chunk. The reader's own deletions are kept out by the
            // state check.
            bool chunk = header && e.type == PropertyNotify && e.xproperty.atom == prop &&
                         e.xproperty.state == PropertyNewValue;
            if (!selection && !chunk) continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Reading with delete set to True is what drives the transfer: the owner takes the
            // deletion as the request for the next chunk. The length is in units of four bytes, so
            // 1 << 20 allows 4 MiB, far more than one chunk.
            XGetWindowProperty(peer, reader, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (selection) {
                EXPECT_EQ(type, incr);
                ASSERT_EQ(items, 1u);
                // Xlib hands out 32-bit property items as an array of long, even where long has 64
                // bits. The header's single item is the size of the text.
                EXPECT_EQ(((long*)data)[0], 200000);
                header = true;
            } else {
                EXPECT_EQ(type, utf8);
                chunks.push_back((long)items);
                assembled.append((const char*)data, items);
                if (items == 0) closed = true;
            }
            if (data) XFree(data);
            XFlush(peer);
        }
    }
    // Three full chunks make 196608 bytes, the remaining 3392 follow, and an empty chunk marks the
    // end.
    EXPECT_EQ(chunks, (std::vector<long>{65536, 65536, 65536, 3392, 0}));
    EXPECT_TRUE(assembled == text);
    EXPECT_EQ(w->session->clip.outOpen, 0);
    XDestroyWindow(peer, reader);
    XCloseDisplay(peer);
}

// The override is a plain function without arguments, so the amount it adds has to sit in a
// global. At 0 it gives unshifted monotonic time.
std::atomic<uint64_t> g_clockShift{0};
uint64_t shiftedClock() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + g_clockShift.load();
}

TEST_F(Clip, AReaderThatStopsDoesNotBlockLaterLargeCopies) {
    // More than one chunk of 65536 bytes, so the text has to go out by INCR and keeps the outgoing
    // transfer open until the reader has taken it all.
    const std::string text = bigText(150000);
    ASSERT_EQ(windowClipboardSetText(w, text.data(), (int)text.size()), 1);
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_TRUE(peer);
    Window reader = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(peer, "CLIPBOARD", False), utf8 = XInternAtom(peer, "UTF8_STRING", False);
    Atom prop = XInternAtom(peer, "READ_HERE", False);
    // The reader asks, gets the INCR header and never deletes it.
    XConvertSelection(peer, clipboard, utf8, prop, reader, CurrentTime);
    XFlush(peer);
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    while (!w->session->clip.outOpen && clockNowNs() < end) windowWaitEvents(w, 10);
    ASSERT_EQ(w->session->clip.outOpen, 1);
    // A second large request meanwhile is refused.
    {
        StderrCapture log;
        std::string out = dir.file("second");
        // Only one outgoing INCR transfer can be open at a time, so xclip is turned away while the
        // stalled reader holds it, and ends with an error status.
        EXPECT_NE(runPumping(w, {"/usr/bin/xclip", "-selection", "clipboard", "-o"}, "", out), 0);
        std::string text2 = log.take();
        EXPECT_NE(text2.find("x11: a clipboard transfer is already open"), std::string::npos) << text2;
    }
    // Some seconds later the stalled transfer is given up.
    clockSetOverride(shiftedClock);
    // The clock jumps 30 seconds ahead instead of the test waiting, and a single pump has to
    // notice the expired transfer. The override is taken off straight after it, so the run below
    // is timed by the normal clock.
    g_clockShift.store(30000000000ull);
    windowPumpEvents(w);
    clockSetOverride(nullptr);
    EXPECT_EQ(w->session->clip.outOpen, 0);
    XDestroyWindow(peer, reader);
    XCloseDisplay(peer);
    std::string out = dir.file("third");
    ASSERT_EQ(runPumping(w, {"/usr/bin/xclip", "-selection", "clipboard", "-o"}, "", out), 0);
    EXPECT_TRUE(readFile(out) == text);
}

// An owner on its own connection and thread: the layer's paste blocks the
// thread that calls it.
struct Owner {
    // INCR_ALL sends the whole text, INCR_STALL sends the first chunk and ignores the request for
    // the second, and SILENT takes the clipboard but leaves every request unanswered.
    enum Mode { INCR_ALL, INCR_STALL, SILENT };
    Mode mode;
    std::string data;
    // These two flags are all that crosses between the threads while both run; mode and data are
    // written before the thread starts and only read after that.
    std::atomic<bool> stop{false}, owning{false};
    std::thread thread;
    void run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False), incr = XInternAtom(d, "INCR", False);
        XSetSelectionOwner(d, clipboard, win, CurrentTime);
        XSync(d, False);
        owning.store(XGetSelectionOwner(d, clipboard) == win);
        Window requestor = 0;
        Atom property = None, type = None;
        size_t sent = 0;
        bool open = false;
        int chunksSent = 0;
        while (!stop.load()) {
            // Xlib may already hold events in its own queue, which poll on the socket cannot see,
            // so XPending is asked first. The 10 ms limit lets the loop notice stop when the
            // server is quiet.
            if (!XPending(d)) {
                pollfd p = {ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, 10);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest && mode != SILENT) {
                XSelectionRequestEvent* r = &e.xselectionrequest;
                XEvent n = {};
                n.xselection.type = SelectionNotify;
                n.xselection.requestor = r->requestor;
                n.xselection.selection = r->selection;
                n.xselection.target = r->target;
                n.xselection.time = r->time;
                // None is a refusal and stays in place for every target but UTF8_STRING, and also
                // for a second request while a transfer is open.
                n.xselection.property = None;
                if (r->target == XInternAtom(d, "UTF8_STRING", False) && !open) {
                    long total = (long)data.size();
                    // Property events of the requestor's window are selected before the header is
                    // written, or its deletion, the signal for the first chunk, could be missed.
                    XSelectInput(d, r->requestor, PropertyChangeMask);
                    XChangeProperty(d, r->requestor, r->property, incr, 32, PropModeReplace, (unsigned char*)&total, 1);
                    requestor = r->requestor;
                    property = r->property;
                    type = r->target;
                    sent = 0;
                    open = true;
                    n.xselection.property = r->property;
                }
                XSendEvent(d, r->requestor, False, 0, &n);
                XFlush(d);
            } else if (e.type == PropertyNotify && open && e.xproperty.window == requestor &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                if (mode == INCR_STALL && chunksSent == 1) continue;
                // A text of 200000 bytes goes out as four chunks of 50000. The fifth deletion
                // finds nothing left, so n is 0, and that empty write tells the reader that the
                // transfer is complete.
                size_t n = data.size() - sent < 50000 ? data.size() - sent : 50000;
                XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                                (const unsigned char*)data.data() + sent, (int)n);
                sent += n;
                chunksSent++;
                if (n == 0) open = false;
                XFlush(d);
            }
        }
        XDestroyWindow(d, win);
        XCloseDisplay(d);
    }
    bool start(Mode m, const std::string& text) {
        mode = m;
        data = text;
        thread = std::thread([this] { run(); });
        // Returns true only once the server has confirmed the new owner, so a paste that follows
        // cannot reach the previous one. If the display did not open, the wait runs out and the
        // result is false.
        return waitFor(20000, [&] { return owning.load(); }, 5);
    }
    ~Owner() {
        // The thread uses this object's members, so it has to be stopped and joined before they
        // are destroyed.
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

TEST_F(Clip, PastesALargeIncrText) {
    const std::string text = bigText(200000);
    Owner owner;
    ASSERT_TRUE(owner.start(Owner::INCR_ALL, text));
    std::string got = paste();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

TEST_F(Clip, AnIncrTransferCutShortIsAFailureNotAShorterText) {
    // Copied before Owner takes the clipboard, so the paste meets the foreign owner first and the
    // internal text is only its fallback. The 9 counts bytes, two of them for the accented letter.
    clipCopy("sis\xC3\xA4inen", 9);
    clipSetWindow(w);
    const std::string text = bigText(200000);
    Owner owner;
    ASSERT_TRUE(owner.start(Owner::INCR_STALL, text));
    StderrCapture log;
    std::string got = paste();
    std::string lines = log.take();
    // The part received is not handed out: the internal copy is.
    EXPECT_EQ(got, "sis\xC3\xA4inen");
    EXPECT_GE(countOf(lines, "x11: the clipboard text did not arrive within 1000 ms"), 1) << lines;
}

TEST_F(Clip, AnOwnerThatNeverAnswers) {
    Owner owner;
    ASSERT_TRUE(owner.start(Owner::SILENT, ""));
    StderrCapture log;
    EXPECT_EQ(paste(), "<none>");
    std::string lines = log.take();
    // One paste logs the message three times: it makes three attempts that each run into the 1000
    // ms limit, so the call blocks for about three seconds.
    EXPECT_EQ(countOf(lines, "x11: the clipboard text did not arrive within 1000 ms"), 3) << lines;
    // With an internal copy, that is the answer.
    clipCopy("varalla", 7);
    clipSetWindow(w);
    EXPECT_EQ(paste(), "varalla");
}

TEST_F(Clip, NoOffersBesideText) {
    StderrCapture log;
    // Starts at a value other than 0, as n does below, so that the checks prove the calls wrote
    // their result.
    uint32_t serial = 5;
    EXPECT_EQ(windowClipboardOffer(w, &serial), 0);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(windowClipboardOffer(w, &serial), 0);
    int n = 9;
    EXPECT_EQ(windowClipboardRead(w, CLIP_IMAGE, &n), nullptr);
    EXPECT_EQ(n, 0);
    // Three calls above could have logged this, and the message may still appear only once.
    EXPECT_EQ(countOf(log.take(), "x11: the clipboard carries no file, image or HTML offer"), 1);
}

}  // namespace
