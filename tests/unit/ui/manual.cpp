// The manual window on the test window layer: the index file and its bad
// lines, the state file, keys, search filtering and the F3 walk, and the
// page layout seen through the texts it draws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "controls/behavior.h"
#include "core/platform_posix.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "extras/manual.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// The resolver is a plain function pointer with no data argument, so its folder has to be a
// global. Each new Manual fixture points it at its own temporary folder, and the fixture built
// last decides where relative paths lead.
std::string g_root;  // the folder the resolver looks in

// An absolute path is taken as it is and a relative one is joined to g_root. The result is the
// caller's buffer, or null when the file cannot be read, which is how the tests produce missing
// pages and images.
char* rootResolve(char* buffer, size_t size, const char* path) {
    if (path[0] == '/') snprintf(buffer, size, "%s", path);
    else snprintf(buffer, size, "%s/%s", g_root.c_str(), path);
    return access(buffer, R_OK) == 0 ? buffer : nullptr;
}

struct Drawn {
    std::string text;
    float x, y, scale;
    int bold;
};
// Filled by recordText and emptied by frame(), so it holds the texts of one frame. A pointer into
// it is good until the next frame; a test that needs an entry for longer copies the Drawn.
std::vector<Drawn> g_drawn;

// The text comes as a start and a length, so the copy is made by length and does not count on a
// terminating zero.
void recordText(const char* start, size_t length, float x, float y, float scale, int32_t bold) {
    g_drawn.push_back({std::string(start, length), x, y, scale, bold});
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // The search restarts one byte after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The fixture behind each test. The order is fixed: construct it, write the pages and the index,
// adjust the request, then call manualOpen. The manual itself is one global object reached through
// manualState(), so two fixtures must not have it open at the same time.
struct Manual {
    uitest::Harness parent;
    App app = {};
    TempDir root, config;
    EnvGuard env;
    ManualOpenRequest request = {};

    Manual() {
        // The parent takes the App's first slot, so the count is 1 before the manual opens and
        // must be 1 again after it closes.
        app.windows[0] = parent.ctx;
        app.count = 1;
        // configDir() reads this variable, so the state file lands in a temporary folder and not
        // in the settings of whoever runs the tests.
        env.set("XDG_CONFIG_HOME", config.path.c_str());
        g_root = root.path;
        request.host = &app;
        request.parent = parent.ctx;
        request.indexPath = "manual.list";
        request.resolver = rootResolve;
        g_drawn.clear();
    }
    ~Manual() {
        // The destructor body runs before the members are destroyed, so the manual goes while the
        // App and parent context it was given still exist. It also covers a test that left early
        // at a failed ASSERT.
        manualDiscard();
        manualTestTextHook(nullptr);
    }
    // The path is relative to the root folder, and folders in front of the last slash are made
    // first. A failed ASSERT returns from this helper alone; the calling test goes on, marked as
    // failed.
    void page(const std::string& path, const std::string& text) {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) runProgram({"/bin/mkdir", "-p", root.file(path.substr(0, slash))});
        ASSERT_TRUE(writeFile(root.file(path), text));
    }
    void index(const std::string& text) { ASSERT_TRUE(writeFile(root.file("manual.list"), text)); }
    // The file name is fixed here, so a test that uses the state file must set request.stateName
    // to "manual.toml" as well.
    std::string statePath() const {
        char folder[1024];
        configDir(folder, sizeof folder);
        return std::string(folder) + "/manual.toml";
    }
    // Must be called before manualOpen, which is when the file is read. The folder is made first
    // because a fresh configuration folder does not contain it.
    void state(const std::string& text) {
        std::string path = statePath();
        runProgram({"/bin/mkdir", "-p", path.substr(0, path.rfind('/'))});
        ASSERT_TRUE(writeFile(path, text));
    }
    const ManualState* m() const { return manualState(); }
    UiContext* ctx() const { return manualState()->ctx; }
    // The events wait in the manual window's own queue until the next frame(), so the manual must
    // be open and nothing changes before that frame.
    void push(PlatformEvent e) { queuePushEvent(contextWindow(ctx()), &e); }
    // Press and release go into the queue together, with the same key and modifiers, so one
    // frame() after key() handles both.
    void key(uint32_t code, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_KEY_DOWN;
        e.key = code;
        e.modifiers = mods;
        push(e);
        e.type = PLATFORM_EVENT_KEY_UP;
        push(e);
    }
    // One frame of the manual, recorded afresh.
    void frame() {
        // Emptied before the frame, so that a text that is no longer drawn cannot be found from an
        // earlier one.
        g_drawn.clear();
        manualTestTextHook(recordText);
        parent.advanceMs(17);
        // Without a request a frame in which nothing changed may draw nothing, and the recording
        // would be empty although the page is still on show.
        if (ctx()) contextRequestRedraw(ctx());
        manualFrame();
        manualTestTextHook(nullptr);
    }
    // Layout, measuring and scrolling can take more than one frame to settle. Only the last of the
    // n frames is left in g_drawn.
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    // The search box's text replaced by typing, as a user does.
    void type(const char* text) {
        // Ctrl+F is sent only when the box lacks the focus, and it gets a frame of its own so that
        // the focus has moved before the keys that follow.
        if (!focusHasState(ctx(), &m()->searchBox)) {
            key('f', PLATFORM_MOD_CONTROL);
            frame();
        }
        // Selecting everything first makes the next input replace the old text; without it "zeta"
        // followed by "nothing to" would run together.
        key('a', PLATFORM_MOD_CONTROL);
        frame();
        PlatformEvent e = {};
        // A text event with no characters would not remove the selection, so an empty string is
        // entered by pressing Delete on it.
        if (text[0]) {
            e.type = PLATFORM_EVENT_TEXT;
            snprintf(e.text, sizeof e.text, "%s", text);
        } else {
            e.type = PLATFORM_EVENT_KEY_DOWN;
            e.key = KEY_DELETE;
        }
        push(e);
        frame();
    }
    float B() const { return fontLineHeight(contextFont(ctx())); }
    // The y where the page pane starts: the toolbar is one button high with spacing[1] above and
    // below. Tests add it to offsets measured inside the page.
    float T() const {
        const ThemeGlobals* g = contextGlobals(ctx());
        return 2 * g->spacing[1] + g->toolbar_button_size;
    }
    // Gives the first match in drawing order and matches any part of a text, so "1 result" is also
    // found in "1 results".
    const Drawn* find(const std::string& part) const {
        for (const Drawn& d : g_drawn)
            if (d.text.find(part) != std::string::npos) return &d;
        return nullptr;
    }
};

// Counts on the function keys having consecutive codes from KEY_F1.
constexpr uint32_t F3 = KEY_F1 + 2;

TEST(Manual, IndexLinesAndTheirErrors) {
    Manual t;
    t.page("a.md", "# Alpha\nbody\n");
    t.page("b.md", "Beta\n====\n");
    t.page("sub/e.md", "no heading here\n");
    t.page("sub/f.md", "#\n\ntext\n");
    // Lengths that are already refused: 64 bytes for a label and 1024 for a path.
    std::string longLabel(64, 'L'), longPath(1024, 'p');
    // A line with a label starts a group that the plain lines below it join: sub/e.md belongs to
    // "Group One". A bad or missing labelled line still ends the group before it, so sub/f.md
    // after ":b.md" and a.md after "G4: missing.md" have no group. The last line has no newline
    // and must still be read.
    t.index("# a comment\n\n \t \n  a.md \t\r\n"
            "Group One \t: \t b.md\n"
            "sub/e.md\n"
            ":b.md\n"
            "sub/f.md\n"
            "G2: a.md\n"
            "Label:\n"
            "b.md\n" +
            longLabel + ": a.md\n" + longPath + "\n" +
            "G3: b.md\n"
            "G4: missing.md\n"
            "a.md\n"
            "G5: " + longPath + "\n"
            "nothere.md");
    // The index is read inside manualOpen, so the capture has to start before the call to see the
    // messages about bad lines.
    StderrCapture capture;
    manualOpen(&t.request);
    std::string log = capture.take();
    ASSERT_TRUE(manualIsOpen());
    const ManualState* m = t.m();
    struct Want {
        // Titles come from the first heading. sub/e.md has no heading and sub/f.md an empty one,
        // so both fall back to the file name without its folder.
        const char* path;
        const char* title;
        const char* group;
    } pages[] = {{"a.md", "Alpha", ""},     {"b.md", "Beta", "Group One"}, {"sub/e.md", "e.md", "Group One"},
                 {"sub/f.md", "f.md", ""},  {"a.md", "Alpha", "G2"},       {"b.md", "Beta", ""},
                 {"b.md", "Beta", "G3"},    {"a.md", "Alpha", ""}};
    // An ASSERT, since the loop below reads eight entries and must not run past a shorter list.
    ASSERT_EQ(m->pageCount, 8) << log;
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(m->pages[i].path, pages[i].path) << i;
        EXPECT_STREQ(m->pages[i].title, pages[i].title) << i;
        EXPECT_STREQ(m->pages[i].group, pages[i].group) << i;
    }
    // Kind 0 marks the page that opens a group, here pages 1, 4 and 6; the others are plain page
    // rows. There is one row per page, with no separate row for a label.
    int kinds[] = {1, 0, 1, 1, 0, 1, 0, 1};
    ASSERT_EQ(m->tocCount, 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(m->toc[i].kind, kinds[i]) << i;
        EXPECT_EQ(m->toc[i].page, i) << i;
    }
    // Two incomplete group lines, one long label and two long paths make five. The two missing
    // pages are logged as well, but not at the error level.
    EXPECT_EQ(countOf(log, "[ERROR]"), 5) << log;
    EXPECT_EQ(countOf(log, "manual: group line needs a label and a page path"), 2) << log;
    EXPECT_EQ(countOf(log, "manual: group label too long"), 1) << log;
    EXPECT_EQ(countOf(log, "manual: page path too long"), 2) << log;
    EXPECT_EQ(countOf(log, "manual: page missing: missing.md"), 1) << log;
    EXPECT_EQ(countOf(log, "manual: page missing: nothere.md"), 1) << log;
    EXPECT_EQ(countOf(log, "manual: opened 8 pages"), 1) << log;
    EXPECT_STREQ(m->windowTitle, "Manual - Alpha");
}

TEST(Manual, NoPagesAndFallbacks) {
    {
        // Each half has its own scope, so the first fixture has dropped its manual before the
        // second one sets g_root and opens again.
        Manual t;
        t.index("# only comments\n\n");
        t.request.title = "Käyttöohje";
        StderrCapture capture;
        manualOpen(&t.request);
        std::string log = capture.take();
        ASSERT_TRUE(manualIsOpen());
        EXPECT_EQ(t.m()->pageCount, 0);
        // The request's title replaces the word "Manual", and "no pages" stands where the page
        // title would be.
        EXPECT_STREQ(t.m()->windowTitle, "Käyttöohje - no pages");
        EXPECT_NE(log.find("manual: opened 0 pages"), std::string::npos) << log;
        t.frame();
        ASSERT_NE(t.find("No manual pages found"), nullptr) << "built-in label without a table";
    }
    {
        Manual t;
        t.page("x.md", "# X\n");
        // With an unreadable index the pages come from the fallback list. missing.md is skipped
        // like a missing page in an index, which leaves one page without a group.
        t.request.indexPath = "absent.list";
        const char* fallbacks[] = {"missing.md", "x.md"};
        t.request.fallbackPages = fallbacks;
        t.request.fallbackCount = 2;
        manualOpen(&t.request);
        ASSERT_EQ(t.m()->pageCount, 1);
        EXPECT_STREQ(t.m()->pages[0].path, "x.md");
        ASSERT_EQ(t.m()->tocCount, 1);
        EXPECT_EQ(t.m()->toc[0].kind, MANUAL_TOC_PAGE);
    }
}

TEST(Manual, OpenNeedsHostAndIsIgnoredWhileOpen) {
    Manual t;
    t.page("a.md", "# A\n");
    t.index("a.md\n");
    ManualOpenRequest bad = t.request;
    // Each bad request lacks one of the two required fields. Both must be refused with a message
    // and leave the manual closed, so that the good request further down still opens.
    bad.host = nullptr;
    StderrCapture capture;
    manualOpen(&bad);
    bad = t.request;
    bad.parent = nullptr;
    manualOpen(&bad);
    std::string log = capture.take();
    EXPECT_FALSE(manualIsOpen());
    EXPECT_EQ(countOf(log, "manual: open needs a host App and a parent context"), 2) << log;
    manualOpen(&t.request);
    ASSERT_TRUE(manualIsOpen());
    UiContext* first = t.ctx();
    int windows = t.app.count;
    // The index on disk now names two pages. The page count stays at 1 after the second
    // manualOpen, which shows that the call returned without reading it again.
    t.page("b.md", "# B\n");
    t.index("a.md\nb.md\n");
    manualOpen(&t.request);
    EXPECT_EQ(t.ctx(), first);
    EXPECT_EQ(t.app.count, windows);
    EXPECT_EQ(t.m()->pageCount, 1);
}

TEST(Manual, StateFileTable) {
    // The file is taken whole or not at all: a missing x or a zoom of the wrong type gives the
    // defaults for everything. In a valid file each value is then fitted by itself: zoom 30
    // becomes 50, 999 becomes 400 and 120.7 becomes 120. A width or height of 0 means the default,
    // so w = 0 with h = 510 opens at 980 by 510. A known page_path beats the page number, and an
    // unusable page gives page 0.
    struct Case {
        const char* name;
        const char* state;  // null: no file
        int zoom, page, width, height;
    } cases[] = {
        {"no file", nullptr, 100, 0, 980, 640},
        {"whole", "zoom = 120\npage = 1\nscroll = 0\nx = 0\ny = 0\nw = 700\nh = 500\n", 120, 1, 700, 500},
        {"x missing", "zoom = 120\npage = 1\nscroll = 0\ny = 0\nw = 700\nh = 500\n", 100, 0, 980, 640},
        {"zoom a string", "zoom = \"120\"\npage = 1\nscroll = 0\nx = 0\ny = 0\nw = 700\nh = 500\n", 100, 0, 980,
         640},
        {"zoom low", "zoom = 30\npage = 0\nscroll = 0\nx = 0\ny = 0\nw = 0\nh = 0\n", 50, 0, 980, 640},
        {"zoom high", "zoom = 999\npage = 0\nscroll = 0\nx = 0\ny = 0\nw = 0\nh = 0\n", 400, 0, 980, 640},
        {"zoom float", "zoom = 120.7\npage = 2\nscroll = 0\nx = 0\ny = 0\nw = 0\nh = 510\n", 120, 2, 980, 510},
        {"page path wins", "zoom = 100\npage = 0\npage_path = \"c.md\"\nscroll = 0\nx = 0\ny = 0\nw = 1\nh = 1\n",
         100, 2, 1, 1},
        {"page outside", "zoom = 100\npage = 7\nscroll = 0\nx = 0\ny = 0\nw = 0\nh = 0\n", 100, 0, 980, 640},
        {"page outside, path unknown",
         "zoom = 100\npage = 7\npage_path = \"nope.md\"\nscroll = 0\nx = 0\ny = 0\nw = 0\nh = 0\n", 100, 0, 980, 640},
        {"garbage", "{ \"zoom\": 120 }", 100, 0, 980, 640},
    };
    // Every case gets a fresh fixture, so no state file or open window carries over from the case
    // before.
    for (const Case& c : cases) {
        Manual t;
        t.page("a.md", "# A\n");
        t.page("b.md", "# B\n");
        t.page("c.md", "# C\n");
        t.index("a.md\nb.md\nc.md\n");
        t.request.stateName = "manual.toml";
        if (c.state) t.state(c.state);
        StderrCapture quiet;
        manualOpen(&t.request);
        quiet.take();
        ASSERT_TRUE(manualIsOpen()) << c.name;
        // Checked before any frame has run: the saved values are in force as soon as manualOpen
        // returns.
        EXPECT_EQ(t.m()->zoom, c.zoom) << c.name;
        EXPECT_EQ(t.m()->current, c.page) << c.name;
        EXPECT_EQ(contextWindow(t.ctx())->width, c.width) << c.name;
        EXPECT_EQ(contextWindow(t.ctx())->height, c.height) << c.name;
    }
}

std::string longPage() {
    std::string text = "# Long\n\n";
    for (int i = 1; i <= 120; i++) {
        text += "Paragraph " + std::to_string(i) + " of filler.";
        // The search word sits in three paragraphs far enough apart that a jump from one to the
        // next has to scroll.
        if (i == 30 || i == 55 || i == 75) text += " The kumquat hides here.";
        text += "\n\n";
    }
    return text;
}

// A saved scroll offset is still there once the page has been measured.
TEST(Manual, SavedScrollSurvivesTheFirstFrames) {
    Manual t;
    t.page("long.md", longPage());
    t.index("long.md\n");
    t.request.stateName = "manual.toml";
    t.state("zoom = 100\npage = 0\nscroll = 300\nx = 0\ny = 0\nw = 900\nh = 600\n");
    manualOpen(&t.request);
    ASSERT_TRUE(manualIsOpen());
    // The page height is not known before layout, and limiting the offset to an unmeasured page
    // would reset it to 0. Three frames give that time to happen.
    t.frames(3);
    EXPECT_FLOAT_EQ(t.m()->pageScroll.offset, 300);
}

TEST(Manual, ControlWClosesAndWritesTheState) {
    Manual t;
    t.page("a.md", "# A\n");
    t.page("b.md", "# B\n");
    t.page("dir/c.md", "# C \"quoted\"\n");
    t.index("a.md\nb.md\ndir/c.md\n");
    t.request.stateName = "manual.toml";
    manualOpen(&t.request);
    ASSERT_TRUE(manualIsOpen());
    t.frame();
    manualGoToPage(2);
    // The '=' key with Control counts as zooming in, one step of 10, which gives the 110 expected
    // below.
    t.key('=', PLATFORM_MOD_CONTROL);
    t.frame();
    EXPECT_EQ(t.m()->zoom, 110);
    t.key('f', PLATFORM_MOD_CONTROL);
    t.frame();
    t.frame();
    ASSERT_TRUE(focusHasState(t.ctx(), &t.m()->searchBox));
    // Sent while the search box has the focus: the shortcut must reach the manual and not be kept
    // by the text field.
    t.key('w', PLATFORM_MOD_CONTROL);
    t.frame();
    EXPECT_FALSE(manualIsOpen());
    EXPECT_EQ(t.app.count, 1) << "the window's slot is freed";
    // Compared byte for byte, so the order of the keys and the spacing are part of the test. The
    // page is stored as a number and as a path, and the path still finds it when the index order
    // changes.
    EXPECT_EQ(readFile(t.statePath()),
              "zoom = 110\npage = 2\npage_path = \"dir/c.md\"\nscroll = 0\nx = 0\ny = 0\nw = 980\nh = 640\n");
    // Opening again reads it back.
    manualOpen(&t.request);
    ASSERT_TRUE(manualIsOpen());
    EXPECT_EQ(t.m()->zoom, 110);
    EXPECT_EQ(t.m()->current, 2);
}

TEST(Manual, StateWriteFailureIsLogged) {
    Manual t;
    t.page("a.md", "# A\n");
    t.index("a.md\n");
    // The configuration folder's place is taken by a file.
    std::string path = t.statePath();
    std::string folder = path.substr(0, path.rfind('/'));
    // With a plain file where the folder should be, the temporary file cannot be created. The
    // manual must still close.
    ASSERT_TRUE(writeFile(folder, "x"));
    t.request.stateName = "manual.toml";
    manualOpen(&t.request);
    // Started after the open, so the log holds what closing wrote.
    StderrCapture capture;
    manualClose();
    std::string log = capture.take();
    EXPECT_FALSE(manualIsOpen());
    EXPECT_NE(log.find("toml: cannot write " + path + ".tmp"), std::string::npos) << log;
}

TEST(Manual, EscapeClearsTheSearchThenCloses) {
    Manual t;
    t.page("a.md", "# A\nword\n");
    t.index("a.md\n");
    manualOpen(&t.request);
    t.frame();
    t.key('f', PLATFORM_MOD_CONTROL);
    t.frame();
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_TEXT;
    snprintf(e.text, sizeof e.text, "word");
    t.push(e);
    t.frame();
    EXPECT_STREQ(t.m()->query, "word");
    EXPECT_EQ(t.m()->hitCount, 1);
    t.key(KEY_ESCAPE);
    t.frame();
    ASSERT_TRUE(manualIsOpen());
    // searchText is what the box holds and query is the trimmed text being searched for. Escape
    // has to empty both, or the box and the results would disagree.
    EXPECT_STREQ(t.m()->query, "");
    EXPECT_STREQ(t.m()->searchText, "");
    t.key(KEY_ESCAPE);
    t.frame();
    EXPECT_FALSE(manualIsOpen());
}

TEST(Manual, ZoomStepsAndLimits) {
    Manual t;
    t.page("long.md", longPage());
    t.index("long.md\n");
    manualOpen(&t.request);
    t.frames(2);
    // 100 + 290 = 390, so the key step below lands exactly on the limit of 400 and the call after
    // it tries to pass it.
    manualZoomBy(290);
    EXPECT_EQ(t.m()->zoom, 390);
    t.key('+', PLATFORM_MOD_CONTROL);
    t.frame();
    EXPECT_EQ(t.m()->zoom, 400);
    t.frame();
    // Cleared by hand after the frames have settled, so that a set flag could come only from the
    // manualZoomBy call that follows.
    t.ctx()->redraw = 0;
    manualZoomBy(10);
    EXPECT_EQ(t.m()->zoom, 400);
    EXPECT_EQ(t.ctx()->redraw, 0) << "an unchanged zoom asks for no frame";
    t.key('0', PLATFORM_MOD_CONTROL);
    t.frame();
    EXPECT_EQ(t.m()->zoom, 100);
    // The offset follows the zoom.
    t.key(KEY_PAGE_DOWN);
    t.frame();
    float offset = t.m()->pageScroll.offset;
    ASSERT_GT(offset, 0);
    t.key('-', PLATFORM_MOD_CONTROL);
    t.frame();
    EXPECT_EQ(t.m()->zoom, 90);
    // Going from 100 to 90 percent shrinks the page to nine tenths, and the offset with it, so the
    // same text stays at the top. The tolerance allows for rounding.
    EXPECT_NEAR(t.m()->pageScroll.offset, offset * 0.9f, 0.5f);
    // 90 - 100 would be -10; the result stops at the lower limit.
    manualZoomBy(-100);
    EXPECT_EQ(t.m()->zoom, 50);
}

// Four pages that each match "zeta" differently: page 0 not at all, pages 1 and 3 in the title,
// page 2 twice in the body. The constructor opens the manual, so changes to the request come too
// late for users of this struct.
struct SearchPages {
    Manual t;
    SearchPages() {
        t.page("p0.md", "# Apple\n\nNothing to find.\n");
        t.page("p1.md", "# Zeta guide\n\nOnly the heading holds the word.\n");
        t.page("p2.md", "# Other\n\nZETA here and zeta there.\n");
        t.page("p3.md", "# Also zeta\n\nno body match\n");
        t.index("p0.md\np1.md\np2.md\np3.md\n");
        manualOpen(&t.request);
        t.frame();
    }
    std::vector<int> filtered() const {
        const ManualState* m = t.m();
        return std::vector<int>(m->filtered, m->filtered + m->filteredCount);
    }
};

TEST(Manual, FilterOrderAndResultCount) {
    SearchPages s;
    Manual& t = s.t;
    EXPECT_EQ(s.filtered(), (std::vector<int>{0, 1, 2, 3}));
    t.type("  zeta\t");
    EXPECT_STREQ(t.m()->query, "zeta");
    // Title matches first (pages 1 and 3), then body matches; page 1 once.
    EXPECT_EQ(s.filtered(), (std::vector<int>{1, 3, 2}));
    // selection is a position in the filtered list and not a page number: 0 stands for page 1
    // here, while page 0 is still the one shown.
    EXPECT_EQ(t.m()->selection, 0);
    EXPECT_EQ(t.m()->current, 0) << "the open page stays";
    t.frame();
    EXPECT_NE(t.find("3 results"), nullptr);
    // Matches "Nothing to find." on page 0, since case is ignored and a space inside the query
    // counts.
    t.type("nothing to");
    EXPECT_EQ(s.filtered(), (std::vector<int>{0}));
    t.frame();
    EXPECT_NE(t.find("1 result"), nullptr);
    // Needed because the check above would also accept "1 results".
    EXPECT_EQ(t.find("1 results"), nullptr);
    t.type("absent words");
    t.frame();
    EXPECT_NE(t.find("0 results"), nullptr);
    // Blanks are trimmed away, so this counts as no query and not as a search for spaces.
    t.type("   ");
    EXPECT_STREQ(t.m()->query, "");
    t.frame();
    EXPECT_EQ(t.find("result"), nullptr) << "no count line without a query";
}

TEST(Manual, ArrowsEnterAndTheF3Walk) {
    SearchPages s;
    Manual& t = s.t;
    t.type("zeta");  // filtered 1, 3, 2
    t.key(KEY_DOWN);
    t.frame();
    EXPECT_EQ(t.m()->selection, 1);
    t.key(KEY_UP);
    t.frame();
    // A second Up at the top of the list: the selection stays at 0 and does not wrap, unlike the
    // F3 walk below.
    t.key(KEY_UP);
    t.frame();
    EXPECT_EQ(t.m()->selection, 0);
    t.key(KEY_RETURN);
    t.frame();
    EXPECT_EQ(t.m()->current, 1);
    EXPECT_EQ(t.m()->hitCount, 1);
    // F3 past the page's only hit opens the next filtered page.
    t.key(F3);
    t.frame();
    EXPECT_EQ(t.m()->current, 3);
    EXPECT_EQ(t.m()->selection, 1);
    // Page 3 has a single hit, so this press leaves it for page 2, where the walk starts at the
    // first of two hits.
    t.key(F3);
    t.frame();
    EXPECT_EQ(t.m()->current, 2);
    EXPECT_EQ(t.m()->hitCount, 2);
    EXPECT_EQ(t.m()->hitIndex, 0);
    t.key(F3);
    t.frame();
    EXPECT_EQ(t.m()->current, 2);
    EXPECT_EQ(t.m()->hitIndex, 1);
    t.key(F3, PLATFORM_MOD_SHIFT);
    t.frame();
    EXPECT_EQ(t.m()->hitIndex, 0);
    // From the last filtered page F3 wraps to the first.
    t.key(F3);
    // The first F3 goes to the second hit of page 2, the next one runs past it and wraps to page
    // 1.
    t.frame();
    t.key(F3);
    t.frame();
    EXPECT_EQ(t.m()->current, 1);
    EXPECT_EQ(t.m()->selection, 0);
    // Shift+F3 on the first hit goes back, wrapping to the last page.
    t.key(F3, PLATFORM_MOD_SHIFT);
    t.frame();
    EXPECT_EQ(t.m()->current, 2);
    EXPECT_EQ(t.m()->selection, 2);
    // No selection (the open page is not in the list), three pages: the
    // second one.
    manualGoToPage(0);
    EXPECT_EQ(t.m()->selection, -1);
    // Stepping back from -1 in a list of three gives (-1 - 1 + 3) % 3 = 1, and filtered[1] is page
    // 3.
    t.key(F3, PLATFORM_MOD_SHIFT);
    t.frame();
    EXPECT_EQ(t.m()->current, 3);
    // Without a query F3 steps through every page in order.
    t.type("");
    EXPECT_STREQ(t.m()->query, "");
    manualGoToPage(3);
    t.key(F3);
    t.frame();
    EXPECT_EQ(t.m()->current, 0);
}

TEST(Manual, HitsStopAt4096) {
    Manual t;
    t.page("many.md", std::string(5000, 'q') + "\n");
    t.index("many.md\n");
    manualOpen(&t.request);
    manualSetQuery("q");
    EXPECT_EQ(t.m()->hitCount, MANUAL_HITS_MAX);
    manualSetQuery("QQ");
    // Hits do not overlap: 5000 letters hold 2500 pairs, the second at offset 2. That is below the
    // limit, so the count is exact.
    EXPECT_EQ(t.m()->hitCount, 2500);
    EXPECT_EQ(t.m()->hits[1].offset, 2u);
}

// Each hit's line lands 1.18 base lines (times the zoom) below the pane top.
TEST(Manual, JumpsPlaceTheHitLineBelowThePaneTop) {
    Manual t;
    t.page("long.md", longPage());
    t.index("long.md\n");
    manualOpen(&t.request);
    t.frames(2);
    // 150 percent, the z of 1.5 below, so a position computed without the zoom would miss.
    manualZoomBy(50);
    t.frame();
    t.type("kumquat");
    t.key(KEY_RETURN);
    float z = 1.5f;
    for (int hit = 0; hit < 3; hit++) {
        // Lets the jump be laid out, scrolled and drawn before the position is read. On the first
        // pass it handles Return, on later ones the F3 from the end of the loop.
        t.frames(3);
        EXPECT_EQ(t.m()->hitIndex, hit);
        ASSERT_GT(t.m()->pageScroll.offset, 0) << hit;
        const Drawn* line = nullptr;
        std::string wanted = hit == 0 ? "Paragraph 30 " : (hit == 1 ? "Paragraph 55 " : "Paragraph 75 ");
        line = t.find(wanted);
        ASSERT_NE(line, nullptr) << hit;
        EXPECT_NEAR(line->y, t.T() + 1.18f * t.B() * z, 0.5f) << hit;
        if (hit < 2) t.key(F3);
    }
    // Back with Shift+F3 to the second hit, whose line lies above the pane.
    t.key(F3, PLATFORM_MOD_SHIFT);
    t.frames(3);
    EXPECT_EQ(t.m()->hitIndex, 1);
    const Drawn* line = t.find("Paragraph 55 ");
    ASSERT_NE(line, nullptr);
    EXPECT_NEAR(line->y, t.T() + 1.18f * t.B() * z, 0.5f);
}

// Prefixes of list items in the order drawn.
std::vector<std::string> prefixes() {
    std::vector<std::string> out;
    // Counts on no other text of the page ending in a dot and a space.
    for (const Drawn& d : g_drawn)
        if (d.text.size() >= 2 && d.text.compare(d.text.size() - 2, 2, ". ") == 0) out.push_back(d.text);
    return out;
}

TEST(Manual, ListNumbering) {
    Manual t;
    // The written numbers are ignored: "3. d" is drawn as 1. Counting restarts when the depth
    // changes (c, d, i, k), after a paragraph (e) and after a bullet (g). A code block and a rule
    // do not interrupt it, so f and h are drawn as 2.
    t.page("l.md",
           "1. a\n2. b\n  1. c\n3. d\n\npara\n\n1. e\n```\nx\n```\n2. f\n- bullet\n1. g\n---\n2. h\n"
           "  1. i\n  2. j\n1. k\n");
    t.index("l.md\n");
    t.request.hideRelated = 1;
    manualOpen(&t.request);
    t.frames(2);
    EXPECT_EQ(prefixes(), (std::vector<std::string>{"1. ", "2. ", "1. ", "1. ", "1. ", "2. ", "1. ", "2. ",
                                                    "1. ", "2. ", "1. "}));
}

TEST(Manual, WrappingAndLineHeights) {
    Manual t;
    std::string words;
    for (int i = 0; i < 120; i++) words += "word ";
    t.page("w.md", words + "\n\n" + std::string(400, 'x') + "\n\n```\nfirst\n\nthird\n```\n");
    t.index("w.md\n");
    t.request.hideRelated = 1;
    manualOpen(&t.request);
    manualZoomBy(100);  // 200 percent
    t.frames(2);
    float B = t.B(), Z = 2, lineHeight = B * 1.18f * Z * 1.3f;
    // 702 pixels. The contents column and margins in this sum are not multiplied by the zoom, so
    // the text wraps sooner at 200 percent.
    float A = 980 - 230 - 48;  // the column at this window width
    std::vector<const Drawn*> wordLines, xLines;
    for (const Drawn& d : g_drawn) {
        if (d.text.find("word") != std::string::npos) wordLines.push_back(&d);
        if (d.text.find("xxx") != std::string::npos) xLines.push_back(&d);
    }
    ASSERT_GT(wordLines.size(), 2u);
    EXPECT_NEAR(wordLines[0]->y, t.T() + 24 * Z, 0.01f) << "the top margin is 24 times the zoom";
    UiFont* font = contextFont(t.ctx());
    size_t chars = 0;
    for (size_t i = 0; i < wordLines.size(); i++) {
        const Drawn* d = wordLines[i];
        if (i > 0) EXPECT_NEAR(d->y - wordLines[i - 1]->y, lineHeight, 0.01f);
        // A line broken after a space keeps that space.
        EXPECT_EQ(d->text.back(), ' ') << i;
        // Each line but the last starts with two whole words, so no line begins with a leftover
        // space or holds a lone word.
        if (i + 1 < wordLines.size()) EXPECT_EQ(d->text.find("word word"), 0u);
        EXPECT_LE(textWidthAt(font, d->text.c_str(), 1.18f * Z), A + 0.5f) << i;
        chars += d->text.size();
    }
    EXPECT_EQ(chars, words.size()) << "every word drawn once";
    // The 400 letters have no space to break at. The lines must still fit the column, and their
    // lengths must add up to 400 with nothing lost or drawn twice.
    ASSERT_GT(xLines.size(), 1u) << "a word longer than the column is broken between characters";
    chars = 0;
    for (const Drawn* d : xLines) {
        EXPECT_LE(textWidthAt(font, d->text.c_str(), 1.18f * Z), A + 0.5f);
        chars += d->text.size();
    }
    EXPECT_EQ(chars, 400u);
    // A code block's empty line takes no height.
    const Drawn* first = t.find("first");
    const Drawn* third = t.find("third");
    ASSERT_TRUE(first && third);
    EXPECT_NEAR(third->y - first->y, lineHeight, 0.01f);
}

TEST(Manual, ContentsRowsAndRelatedPages) {
    Manual t;
    t.page("a.md", "# Alpha\n");
    t.page("b.md", "# Beta\n");
    t.page("c.md", "# Gamma\n");
    t.index("a.md\nG: b.md\nc.md\n");
    manualOpen(&t.request);
    t.frames(2);
    std::vector<const Drawn*> rows;
    // The x limit keeps to the contents column; the page's own heading and the related pages
    // repeat the same titles further right.
    for (const Drawn& d : g_drawn)
        if (d.x < 230 && (d.text == "Alpha" || d.text == "Beta" || d.text == "Gamma")) rows.push_back(&d);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FLOAT_EQ(rows[0]->x, 24);
    EXPECT_FLOAT_EQ(rows[1]->x, 24) << "the group header";
    EXPECT_EQ(rows[1]->bold, 1);
    EXPECT_FLOAT_EQ(rows[2]->x, 36) << "a page of the group";
    EXPECT_NE(t.find("Related pages"), nullptr);
    EXPECT_NE(t.find("\xE2\x80\xBA "), nullptr);
    // Closed before the next fixture is built, because that one changes g_root and needs the
    // single manual for itself.
    manualClose();

    Manual one;
    one.page("a.md", "# Alpha\n");
    one.index("a.md\n");
    manualOpen(&one.request);
    one.frames(2);
    EXPECT_EQ(one.find("Related pages"), nullptr) << "one page: a rule and no heading";
}

// Motion, press and release each get a frame, so the control sees the pointer over it before the
// button goes down and sees it held before it is let go.
void click(Manual& t, float x, float y) {
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_MOTION;
    e.x = (int32_t)x;
    e.y = (int32_t)y;
    t.push(e);
    t.frame();
    PlatformWindow* w = contextWindow(t.ctx());
    e.type = PLATFORM_EVENT_BUTTON_DOWN;
    e.button = 1;
    // The window's button state is set by hand to agree with the event, since no real platform
    // code updates it here; the bit is cleared again for the release.
    w->pointerButtons |= 1;
    t.push(e);
    t.frame();
    e.type = PLATFORM_EVENT_BUTTON_UP;
    w->pointerButtons &= ~1u;
    t.push(e);
    t.frame();
}

TEST(Manual, ClicksOnContentsRowsAndRelatedPages) {
    Manual t;
    t.page("a.md", "# Alpha\n");
    t.page("b.md", "# Beta\n");
    t.page("c.md", "# Gamma\n");
    t.index("a.md\nb.md\nc.md\n");
    manualOpen(&t.request);
    t.frames(2);
    const Drawn* row = nullptr;
    for (const Drawn& d : g_drawn)
        if (d.x < 230 && d.text == "Gamma") row = &d;
    ASSERT_NE(row, nullptr);
    // A copy, because click() runs frames that empty g_drawn and would leave the pointer dangling.
    Drawn gamma = *row;
    click(t, gamma.x + 5, gamma.y + 5);
    EXPECT_EQ(t.m()->current, 2);
    EXPECT_STREQ(t.m()->windowTitle, "Manual - Gamma");
    // The related pages at the page's end: every other page, in order.
    t.frame();
    const Drawn* related = nullptr;
    for (const Drawn& d : g_drawn)
        if (d.x > 230 && d.text == "Beta") related = &d;
    ASSERT_NE(related, nullptr);
    Drawn beta = *related;
    click(t, beta.x + 5, beta.y + 5);
    EXPECT_EQ(t.m()->current, 1);
}

// Stands in for the image decoder and goes by the path alone, so the files need to exist but not
// to hold a real picture: "bad" fails, "wide" is 2000 by 40, others are 100 by 40.
uint8_t* fixedImage(const char* path, int32_t* w, int32_t* h) {
    std::string p = path;
    if (p.find("bad") != std::string::npos) return nullptr;
    *w = p.find("wide") != std::string::npos ? 2000 : 100;
    *h = 40;
    // Four zeroed bytes per pixel. The block comes from calloc, so it has to be released with
    // free().
    return (uint8_t*)calloc((size_t)*w * 40, 4);
}

TEST(Manual, ImagesSizeAndFailuresLoggedOnce) {
    Manual t;
    t.page("sub/pics/dot.png", "png");
    t.page("sub/pics/wide.png", "png");
    t.page("sub/pics/bad.png", "png");
    // Image paths are relative to the page's folder, so pics/dot.png here is sub/pics/dot.png
    // under the root. The last image names the same file by its absolute path.
    t.page("sub/img.md",
           "after0\n\n![a](pics/dot.png)\n\nafter1\n\n![b](pics/wide.png)\n\nafter2\n\n![c](pics/bad.png)\n\n"
           "![d](pics/none.png)\n\n![e](" + t.root.file("sub/pics/dot.png") + ")\n\nafter3\n");
    t.index("sub/img.md\n");
    t.request.decoder = fixedImage;
    t.request.hideRelated = 1;
    StderrCapture capture;
    manualOpen(&t.request);
    // Several frames draw the same failing images again, which is what would show a message
    // repeated per frame.
    t.frames(4);
    std::string log = capture.take();
    const ThemeGlobals* g = contextGlobals(t.ctx());
    float S = g->spacing[1];
    float B = t.B(), lineHeight = B * 1.18f * 1.3f, after = 11;
    float A = 980 - 230 - 48;
    const Drawn* a0 = t.find("after0");
    const Drawn* a1 = t.find("after1");
    const Drawn* a2 = t.find("after2");
    const Drawn* a3 = t.find("after3");
    ASSERT_TRUE(a0 && a1 && a2 && a3);
    EXPECT_NEAR(a1->y - a0->y, lineHeight + after + 40 + S, 0.01f) << "100 pixels wide: drawn at its size";
    // An image wider than the 702 pixel column keeps its proportions: 702 * 40 / 2000 is about 14
    // pixels high.
    EXPECT_NEAR(a2->y - a1->y, lineHeight + after + A * 40 / 2000 + S, 0.01f) << "scaled to the column";
    EXPECT_NEAR(a3->y - a2->y, lineHeight + after + 40 + S, 0.01f) << "failed images take no space";
    EXPECT_EQ(countOf(log, "manual: cannot decode image: " + t.root.file("sub/pics/bad.png")), 1) << log;
    EXPECT_EQ(countOf(log, "manual: image missing: sub/pics/none.png"), 1) << log;
    // dot.png is on the page twice, by relative and absolute path, but loads and logs once.
    EXPECT_EQ(countOf(log, "manual: image " + t.root.file("sub/pics/dot.png") + " 100x40"), 1) << log;
    // dot.png, wide.png and the "image missing" line make three; the decoding failure is worded
    // differently and does not match.
    EXPECT_EQ(countOf(log, "manual: image "), 3) << log;
}

}  // namespace
