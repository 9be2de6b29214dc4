// The top bar's right end and the people column without a service: the
// downloads summary and its panel's open and close rules driven through
// whole frames, signing out, the chat counts, the people rows' second line
// and join rules, the join's key checks, and the firewall notice with a
// stand-in pkexec in a system tree of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/json.h"
#include "core/arena.h"
#include "chat/pump.h"
#include "core/files.h"
#include "firewall/firewall.h"
#include "game/stop.h"
#include "install/install.h"
#include "kit_probe.h"
#include "net/session.h"
#include "base/status.h"
#include "views/game_window.h"
#include "test_util.h"
#include "ui/context_controls.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/account_area.h"
#include "views/app.h"
#include "views/downloads.h"
#include "views/firewall_view.h"
#include "views/kit.h"
#include "views/people.h"
#include "views/requests.h"
#include "base/text.h"
#include "sync/sync.h"

namespace {

constexpr uint64_t MB = 1024ull * 1024ull;

// Zero-filling first means a field the caller doesn't name reads as zero, so a job made without
// sizes has both byte counts at 0. The title is built from the state number, not from a counter,
// so two jobs in the same state share a title.
InstallJob job(uint32_t state, uint64_t received = 0, uint64_t total = 0) {
    InstallJob j;
    memset(&j, 0, sizeof j);
    j.state = state;
    j.bytesReceived = received;
    j.bytesTotal = total;
    snprintf(j.title, sizeof j.title, "Peli %u", state);
    return j;
}

// Each row is run through downloadsSummarize and its four results are compared. The percentage is
// total bytes received over total bytes expected, not an average of the jobs: 10 of 10 MB and 0 of
// 30 MB give 10/40, which is 25 %, where averaging would give 50 %.
TEST(TopBarDownloads, SummaryTable) {
    struct Case {
        const char* name;
        std::vector<InstallJob> jobs;
        const char* text;
        float progress;
        int32_t active, failed;
    };
    // A job whose total is 0 counts as active, but its received bytes stay out of the sum: 30 of
    // 40 MB beside 9 MB of unknown size gives 30/40 = 75 %, not 39/40. Rounding is to the nearest
    // percent, so 2 of 3 MB shows 67 while the progress value stays at two thirds. Active jobs
    // decide the text before failures do, yet the failed count is still reported.
    const Case cases[] = {
        {"one downloading 25 of 100 MB and one queued",
         {job(INSTALL_DOWNLOADING, 25 * MB, 100 * MB), job(INSTALL_QUEUED)}, "2  ·  25 %", 0.25f, 2, 0},
        {"sizes not known yet count but add nothing",
         {job(INSTALL_DOWNLOADING, 5 * MB, 0), job(INSTALL_DOWNLOADING, 7 * MB, 0)}, "2  ·  0 %", 0.0f, 2, 0},
        {"known and unknown sizes", {job(INSTALL_DOWNLOADING, 30 * MB, 40 * MB), job(INSTALL_DOWNLOADING, 9 * MB, 0)},
         "2  ·  75 %", 0.75f, 2, 0},
        {"two downloads weighed by size",
         {job(INSTALL_DOWNLOADING, 10 * MB, 10 * MB), job(INSTALL_DOWNLOADING, 0, 30 * MB)}, "2  ·  25 %", 0.25f, 2, 0},
        {"unpacking is active, finished jobs are not", {job(INSTALL_UNPACKING), job(INSTALL_INSTALLED)}, "1  ·  0 %",
         0.0f, 1, 0},
        {"rounded to the nearest percent", {job(INSTALL_DOWNLOADING, 2 * MB, 3 * MB)}, "1  ·  67 %", 2.0f / 3, 1, 0},
        {"a failure with nothing active", {job(INSTALL_FAILED), job(INSTALL_INSTALLED)}, "Lataus epäonnistui", 0.0f, 0,
         1},
        {"everything installed", {job(INSTALL_INSTALLED), job(INSTALL_INSTALLED)}, "Valmis", 1.0f, 0, 0},
        {"active wins over a failure", {job(INSTALL_FAILED), job(INSTALL_ACTIONS)}, "1  ·  0 %", 0.0f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are const and the summary takes pointers to jobs it could write to, so it works
        // on a copy. The pointers are collected once the copy is complete, since a growing vector
        // would move the jobs they refer to.
        std::vector<InstallJob> jobs = c.jobs;
        std::vector<InstallJob*> pointers;
        for (InstallJob& j : jobs) pointers.push_back(&j);
        DownloadsSummary s;
        downloadsSummarize(pointers.data(), (uint32_t)pointers.size(), &s);
        EXPECT_STREQ(s.text, c.text);
        EXPECT_NEAR(s.progress, c.progress, 1e-5f);
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.failed, c.failed);
    }
    // A null list with a count of 0 is valid input and still fills in the summary that
    // downloadsButtonShown reads next.
    DownloadsSummary none;
    downloadsSummarize(nullptr, 0, &none);
    EXPECT_FALSE(downloadsButtonShown(&none, 0, true)) << "no jobs: no button even while open";
    // With one installed job nothing is active or failed, so the answer depends on the last
    // argument alone, which says whether the panel is open.
    DownloadsSummary done;
    InstallJob finished = job(INSTALL_INSTALLED);
    InstallJob* one[] = {&finished};
    downloadsSummarize(one, 1, &done);
    EXPECT_FALSE(downloadsButtonShown(&done, 1, false));
    EXPECT_TRUE(downloadsButtonShown(&done, 1, true)) << "finished jobs keep an open panel's button";
}

// The install queue filled with jobs of the test's own; emptied again
// before the jobs go.
struct QueueFill {
    // The global queue points into the second vector, whose entries point into the first. Neither
    // may be resized while this object lives, though changing a job in place is fine and shows up
    // in the next frame.
    std::vector<InstallJob> jobs;
    std::vector<InstallJob*> pointers;
    // The list is moved into its final place before any address is taken.
    explicit QueueFill(std::vector<InstallJob> list) : jobs(std::move(list)) {
        for (InstallJob& j : jobs) pointers.push_back(&j);
        g_installQueue.jobs = pointers.data();
        g_installQueue.count = (uint32_t)pointers.size();
    }
    // The queue is emptied no matter who filled it last, so keep only one of these alive at a
    // time.
    ~QueueFill() {
        g_installQueue.jobs = nullptr;
        g_installQueue.count = 0;
    }
};

// A scripted window that builds the top bar's right end as the frame does.
struct Bar : uitest::Harness {
    // The launcher is a global shared by the tests, so it is initialised anew for each bar and
    // then pointed at this harness's context as its main window.
    explicit Bar(int w = 1280, int h = 720) : Harness(w, h) {
        launcherAppInit(&g_launcher);
        g_launcher.main = ctx;
    }
    // This body runs before the Harness base is destroyed, so the context is still alive for the
    // launcher, font and control state that is released against it.
    ~Bar() {
        accountAreaFree(&g_launcher);
        launcherAppFree(&g_launcher);
        fontSetFreeFor(ctx);
        contextControlsFree(ctx);
    }
    // Filled in by accountAreaDraw in each frame. The downloads button is placed from it, and the
    // tests read it to work out the expected edges.
    TopBarPlaces places = {};
    // One whole frame. Colours and fonts are fetched before anything is drawn, and the account
    // area comes before the downloads button because the button's right edge and the panel's right
    // edge are both computed from the places it has just written.
    void step() {
        frame([&](UiContext* c) {
            themeColorsGet(c);
            fontSetFor(c);
            float w = contextViewWidth(c);
            accountAreaDraw(c, &g_launcher, w, 400, &places);
            downloadsButtonDraw(c, &g_launcher, places.chatX - c->globals->spacing[0], places.avatarX + AVATAR_BOX,
                                w);
        });
    }
    // Motion, press and release each get a frame of their own. The pointer is therefore already
    // over the target when the press arrives, and the code under test sees the button down in one
    // frame and up in a later one.
    void click(float x, float y) {
        kittest::pointerEvent(*this, PLATFORM_EVENT_MOTION, (int)x, (int)y);
        step();
        kittest::pointerEvent(*this, PLATFORM_EVENT_BUTTON_DOWN, (int)x, (int)y);
        step();
        kittest::pointerEvent(*this, PLATFORM_EVENT_BUTTON_UP, (int)x, (int)y);
        step();
    }
    // Aims at the middle of the rectangle (x, y, width, height) that the launcher holds from an
    // earlier frame, so at least one step must have run before the first call.
    void clickButton() {
        const float* b = g_launcher.downloadsButton;
        click(b[0] + b[2] / 2, b[1] + b[3] / 2);
    }
};

TEST(TopBarDownloads, PanelOpensClosesAndSizes) {
    // Declared before the bar, so it is destroyed after it: the bar's launcher is torn down while
    // the queue still points at live jobs.
    QueueFill queue({job(INSTALL_DOWNLOADING, 1, 4), job(INSTALL_QUEUED)});
    Bar bar;
    bar.step();
    // This points into the launcher and is not a copy, so it follows whatever later frames write
    // there.
    const float* b = g_launcher.downloadsButton;
    float spacing = bar.ctx->globals->spacing[0];
    EXPECT_FLOAT_EQ(b[0] + b[2], bar.places.chatX - spacing) << "it ends spacing.x left of the chat button";
    EXPECT_FLOAT_EQ(b[2], 170);
    EXPECT_FLOAT_EQ(b[1], 17);
    EXPECT_EQ(g_launcher.downloads.open, 0);

    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    const DownloadsPanel& p = g_launcher.downloads;
    EXPECT_FLOAT_EQ(p.x + p.w, bar.places.avatarX + AVATAR_BOX) << "the panel's right edge is the avatar's";
    EXPECT_FLOAT_EQ(p.y, 64);
    EXPECT_FLOAT_EQ(p.w, 460);
    // One row of 64 for each of the two jobs, 128 in all.
    EXPECT_FLOAT_EQ(p.h, 2 * 64);

    // A press inside the panel keeps it; the button toggles it shut once.
    bar.click(p.x + 20, p.y + 20);
    EXPECT_EQ(g_launcher.downloads.open, 1);
    // The button sits above the panel, which starts at y 64, so this press also lies outside the
    // panel's rectangle. If both rules acted on it, the panel would close and open again at once.
    bar.clickButton();
    EXPECT_EQ(g_launcher.downloads.open, 0) << "the toggle's press is not also a press outside";
    // One more idle frame shows that the panel stays shut and that no late reaction to the same
    // click reopens it.
    bar.step();
    EXPECT_EQ(g_launcher.downloads.open, 0);

    // A press outside both closes it, and so does Escape.
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    // The panel ends at 64 + 128 = 192, so a press at y 400 is well below it and away from the
    // button too.
    bar.click(100, 400);
    EXPECT_EQ(g_launcher.downloads.open, 0);
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    // The key goes down and up in separate frames, so it is no longer held when the panel is
    // opened again below.
    bar.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    bar.step();
    bar.key(PLATFORM_EVENT_KEY_UP, KEY_ESCAPE);
    bar.step();
    EXPECT_EQ(g_launcher.downloads.open, 0);
    // A button held from before the panel opened is no new press.
    bar.clickButton();
    // The steps of a click are sent by hand here so that the state can be checked between press
    // and release: the panel is already shut after the frame of the press.
    kittest::pointerEvent(bar, PLATFORM_EVENT_MOTION, 100, 400);
    bar.step();
    kittest::pointerEvent(bar, PLATFORM_EVENT_BUTTON_DOWN, 100, 400);
    bar.step();
    EXPECT_EQ(g_launcher.downloads.open, 0);
    kittest::pointerEvent(bar, PLATFORM_EVENT_BUTTON_UP, 100, 400);
    bar.step();
}

// What one frame drew inside the open panel's rectangle, deferred draws
// included (run here as the frame's end runs them): shapes and glyphs.
int drawnInPanel(Bar& bar) {
    // Counts entries of the vertex arrays, not whole shapes, so the result is useful only as zero
    // or more than zero.
    int n = 0;
    bar.frame([&](UiContext* c) {
        // Taken before anything is drawn: its start positions separate what this frame adds to the
        // renderer's arrays from what was already there.
        kittest::Probe probe(c);
        themeColorsGet(c);
        fontSetFor(c);
        float w = contextViewWidth(c);
        accountAreaDraw(c, &g_launcher, w, 400, &bar.places);
        downloadsButtonDraw(c, &g_launcher, bar.places.chatX - c->globals->spacing[0], bar.places.avatarX + AVATAR_BOX,
                            w);
        // Must run before the counting below, or draws that were put off until the end of the
        // frame would not be in the arrays yet.
        contextRunDeferred(c);
        const DownloadsPanel& p = g_launcher.downloads;
        // The comparisons are strict and the top has one unit of slack, so a background whose
        // corners lie exactly on the panel's edges adds nothing, nor does anything that only
        // touches the line where the top bar ends.
        auto in = [&](float x, float y) { return x > p.x && x < p.x + p.w && y > p.y + 1 && y < p.y + p.h; };
        for (int i = probe.shape0; i < probe.r->shapeCount; i++)
            if (in(probe.r->shapeVerts[i].pos[0], probe.r->shapeVerts[i].pos[1])) n++;
        for (int i = probe.tex0; i < probe.r->texCount; i++)
            if (in(probe.r->texVerts[i].x, probe.r->texVerts[i].y)) n++;
    });
    return n;
}

// The same measurement is made open and then closed. The zero at the end matters as much as the
// first count, since it shows the drawing stops with the panel.
TEST(TopBarDownloads, TheOpenPanelIsDrawnWhereItIsPlaced) {
    QueueFill queue({job(INSTALL_DOWNLOADING, 1, 4), job(INSTALL_QUEUED)});
    Bar bar;
    bar.step();
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    EXPECT_GT(drawnInPanel(bar), 0) << "the rows are drawn in the rectangle the button placed";
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 0);
    EXPECT_EQ(drawnInPanel(bar), 0);
}

// Eleven jobs exceed the limit of eight rows, so the height stops at 8 * 64 = 512. That is less
// than the window's 600, so it is the row limit and not the window that sets it. The width does
// meet the window: 460 is cut to 400.
TEST(TopBarDownloads, PanelShowsTheNewestEightAndFitsANarrowWindow) {
    std::vector<InstallJob> jobs;
    for (int i = 0; i < 11; i++) jobs.push_back(job(INSTALL_QUEUED));
    QueueFill queue(jobs);
    Bar bar(400, 600);
    bar.step();
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    EXPECT_FLOAT_EQ(g_launcher.downloads.w, 400) << "no wider than the window";
    EXPECT_FLOAT_EQ(g_launcher.downloads.h, 8 * 64);
}

TEST(TopBarDownloads, FinishedJobsKeepTheButtonOnlyWhileThePanelIsOpen) {
    QueueFill queue({job(INSTALL_DOWNLOADING, 1, 2)});
    Bar bar;
    bar.step();
    bar.clickButton();
    ASSERT_EQ(g_launcher.downloads.open, 1);
    // Changes the job in place. The queue holds a pointer to this very object, so the next frame
    // sees it as installed without the queue being rebuilt.
    queue.jobs[0].state = INSTALL_INSTALLED;
    bar.step();
    EXPECT_EQ(g_launcher.downloads.open, 1);
    bar.clickButton();
    EXPECT_EQ(g_launcher.downloads.open, 0);
    // With nothing active or failed the button is gone: a click there does nothing.
    bar.clickButton();
    EXPECT_EQ(g_launcher.downloads.open, 0);
}

TEST(TopBarAccount, ChatUnreadCountsAgree) {
    // The parentheses value-initialise the object, so peers start with no unread messages; user 6
    // relies on this, as only the id is set. The total is then 2 + 0 + 3 = 5.
    ChatState* chat = new ChatState();
    chat->peerCount = 3;
    chat->peers[0].userId = 5;
    chat->peers[0].unread = 2;
    chat->peers[1].userId = 6;
    chat->peers[2].userId = 7;
    chat->peers[2].unread = 3;
    EXPECT_EQ(chatUnreadTotal(chat), 5);
    EXPECT_EQ(chatUnreadOf(chat, 7), 3);
    EXPECT_EQ(chatUnreadOf(chat, 6), 0);
    // An id that is not among the peers gives 0, the same answer as a peer with nothing unread.
    EXPECT_EQ(chatUnreadOf(chat, 99), 0);
    char text[CHAT_MENU_TEXT_MAX];
    chatMenuText(chatUnreadTotal(chat), text, sizeof text);
    EXPECT_STREQ(text, "Viestit (5)");
    // At zero the count is left out altogether instead of being shown as "(0)".
    chatMenuText(0, text, sizeof text);
    EXPECT_STREQ(text, "Viestit");
    delete chat;
}

TEST(TopBarAccount, PresenceTextsAndColours) {
    uitest::Harness h;
    // Must come before the table below, whose rows keep pointers into the global theme colours and
    // would otherwise be compared with values not yet fetched.
    themeColorsGet(h.ctx);
    // These two colours are fixed values and do not come from the theme, unlike those for online
    // and hidden.
    const float away[4] = {0.95f, 0.75f, 0.25f, 1}, busy[4] = {0.92f, 0.36f, 0.32f, 1};
    struct Case {
        uint32_t presence;
        const char* text;
        const float* colour;
    } cases[] = {
        {ACCOUNT_ONLINE, "Verkossa", g_themeColors.accent},
        {ACCOUNT_HIDDEN, "Piilossa", g_themeColors.textDim},
        {ACCOUNT_AWAY, "Poissa", away},
        {ACCOUNT_BUSY, "Varattu", busy},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(presenceText(c.presence), c.text);
        float colour[4];
        presenceColour(c.presence, colour);
        EXPECT_TRUE(kittest::sameColour(colour, c.colour)) << c.text;
    }
}

TEST(TopBarAccount, SignOutClearsEverythingListed) {
    TempDir dir;
    std::string path = dir.file("account");
    // The account is a global that other tests may have used, so it is released before being
    // loaded afresh.
    accountFree(&g_account);
    // No file exists at this path yet. The load is still needed, because accountSave takes no path
    // and writes to the one given here.
    accountLoad(&g_account, path.c_str());
    snprintf(g_account.token, sizeof g_account.token, "salainen-avain-123");
    g_account.loggedIn = g_account.admin = 1;
    g_account.userId = 42;
    snprintf(g_account.name, sizeof g_account.name, "Maija");
    snprintf(g_account.avatar, sizeof g_account.avatar, "https://kuvat.example/maija.png");
    ASSERT_EQ(accountSave(&g_account), 1);
    ASSERT_TRUE(pathExists(path));
    // Allocated on the C heap because ownership passes to the account, which releases the list
    // itself; the test does not free it. The reply body below is handed over in the same way.
    g_account.online = (OnlineUser*)calloc(2, sizeof(OnlineUser));
    g_account.onlineCapacity = 2;
    g_account.onlineCount = 2;
    g_requests.terms.count = 3;
    g_requests.files.body = (char*)malloc(16);
    g_requests.files.bodyLength = 16;
    LoginForm* form = signInForm();
    snprintf(form->password, sizeof form->password, "salasana");
    snprintf(form->name, sizeof form->name, "Maija M");
    snprintf(form->email, sizeof form->email, "maija@posti.example");
    form->ageOk = form->privacyOk = form->focusPlaced = form->mode = 1;

    launcherSignOut(&g_launcher);

    EXPECT_EQ(g_account.loggedIn, 0);
    EXPECT_EQ(g_account.admin, 0);
    EXPECT_EQ(g_account.userId, 0);
    // Checks each byte of the buffer. Comparing it as a string would pass as soon as the first
    // byte was zero, with the rest of the token still in memory.
    for (char c : g_account.token) ASSERT_EQ(c, 0) << "the token buffer is wiped";
    EXPECT_STREQ(g_account.name, "");
    EXPECT_STREQ(g_account.avatar, "");
    EXPECT_FALSE(pathExists(path)) << "the saved login is removed";
    EXPECT_EQ(g_account.onlineCount, 0u);
    EXPECT_EQ(g_requests.terms.count, 0);
    EXPECT_EQ(g_requests.files.body, nullptr);
    EXPECT_EQ(g_requests.files.bodyLength, 0u);
    EXPECT_STREQ(form->password, "");
    EXPECT_STREQ(form->name, "");
    EXPECT_STREQ(form->email, "");
    EXPECT_EQ(form->ageOk + form->privacyOk + form->focusPlaced + form->mode, 0);
    accountFree(&g_account);
    signInViewFree();
}

// A game id of 0 stands for not playing, which makes the person's second line fall back to the
// presence text.
OnlineUser person(int32_t id, uint32_t presence, int32_t game = 0, const char* title = "") {
    OnlineUser u;
    memset(&u, 0, sizeof u);
    u.userId = id;
    u.presence = presence;
    u.gameId = game;
    snprintf(u.name, sizeof u.name, "Pelaaja %d", id);
    snprintf(u.gameTitle, sizeof u.gameTitle, "%s", title);
    return u;
}

// A person in game 77 who also offers a session. The key is copied as given, so tests can pass
// empty, short or malformed ones, and the address comes from a range reserved for documentation.
OnlineUser host(int32_t players, int32_t max, const char* key) {
    OnlineUser u = person(8, ACCOUNT_ONLINE, 77, "Jaettu peli");
    u.sessionOffered = 1;
    u.players = players;
    u.maxPlayers = max;
    u.sessionPort = 47800;
    snprintf(u.sessionAddress, sizeof u.sessionAddress, "192.0.2.7");
    snprintf(u.sessionKey, sizeof u.sessionKey, "%s", key);
    return u;
}

// The right length for a good key: 64 hex digits make 32 bytes.
const std::string KEY64(64, 'a');

// A game title takes precedence over presence, so a busy player in a game shows the title in the
// accent colour, and a host gets the player count added, as in "(1/4)". Without a game, online
// reads as being in the launcher and is dimmed, while an unknown presence such as 9 gets the
// general online text in the accent colour.
TEST(PeopleColumn, SecondLineTable) {
    uitest::Harness h;
    themeColorsGet(h.ctx);
    const float away[4] = {0.95f, 0.75f, 0.25f, 1}, busy[4] = {0.92f, 0.36f, 0.32f, 1};
    struct Case {
        OnlineUser user;
        const char* text;
        const float* colour;
    } cases[] = {
        {person(1, ACCOUNT_ONLINE), "Launcherissa", g_themeColors.textDim},
        {person(1, ACCOUNT_HIDDEN), "Piilossa", g_themeColors.textDim},
        {person(1, ACCOUNT_AWAY), "Poissa", away},
        {person(1, ACCOUNT_BUSY), "Varattu", busy},
        {person(1, 9), "Verkossa", g_themeColors.accent},
        {person(1, ACCOUNT_BUSY, 5, "Pelissä"), "Pelissä", g_themeColors.accent},
        {host(1, 4, KEY64.c_str()), "Jaettu peli (1/4)", g_themeColors.accent},
    };
    for (const Case& c : cases) {
        PersonLine line;
        personLine(&c.user, &line);
        EXPECT_STREQ(line.text, c.text);
        EXPECT_TRUE(kittest::sameColour(line.colour, c.colour)) << c.text;
    }
}

TEST(PeopleColumn, JoinIsOfferedOnlyWithAFreePlace) {
    // The two hosts differ only in player count: 2 of 2 leaves no place, 1 of 2 leaves one.
    OnlineUser full = host(2, 2, KEY64.c_str()), free = host(1, 2, KEY64.c_str());
    OnlineUser playing = person(3, ACCOUNT_ONLINE, 5, "Peli");
    EXPECT_FALSE(personCanJoin(&full, false));
    EXPECT_TRUE(personCanJoin(&free, false));
    EXPECT_FALSE(personCanJoin(&free, true)) << "not while the own game window is open";
    EXPECT_FALSE(personCanJoin(&playing, false)) << "playing without hosting";
    char address[JOIN_ADDRESS_MAX];
    joinHostAddress(&free, address);
    EXPECT_STREQ(address, "192.0.2.7:47800");
}

// joinHostKey returns null for a good key and otherwise the reason as text. The row ending in a
// space and a 1 has the right length, but number parsers that skip leading blanks would accept
// that pair as the value 1, so each character has to be checked as a hex digit. Upper and lower
// case may be mixed.
TEST(PeopleColumn, HostKeyChecks) {
    struct Case {
        std::string key;
        const char* reason;  // null: good
    } cases[] = {
        {"", "the host did not publish a join key"},
        {std::string(63, 'a'), "the host public key is not valid"},
        {std::string(63, 'a') + "g", "the host public key is not valid"},
        {std::string(62, '0') + " 1", "the host public key is not valid"},
        {std::string(32, 'A') + std::string(32, 'f'), nullptr},
        {"00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        OnlineUser u = host(1, 2, c.key.c_str());
        uint8_t key[JOIN_KEY_BYTES] = {};
        const char* reason = joinHostKey(&u, key);
        if (c.reason) EXPECT_STREQ(reason, c.reason);
        else EXPECT_EQ(reason, nullptr);
    }
    // Two digits make one byte, in reading order: the second pair "11" lands in byte 1, the
    // lower-case "ff" ends the first half at byte 15 and the upper-case "FF" fills byte 31.
    OnlineUser u = host(1, 2, "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
    uint8_t key[JOIN_KEY_BYTES];
    ASSERT_EQ(joinHostKey(&u, key), nullptr);
    EXPECT_EQ(key[0], 0x00);
    EXPECT_EQ(key[1], 0x11);
    EXPECT_EQ(key[15], 0xff);
    EXPECT_EQ(key[31], 0xff);
}

// The keys as the sync reply brings them: whatever length the service
// publishes, the join names the fault the player would need to hear about.
TEST(PeopleColumn, HostKeysFromTheSyncReply) {
    // The rows with 65 and 300 digits matter most. If such a key were simply cut to 64 characters
    // on the way in, what remained would be valid hex and the join would go ahead with a key the
    // host never published.
    struct Case {
        std::string key;  // "-": no "public_key" member
        const char* reason;
    } cases[] = {
        {"-", "the host did not publish a join key"},
        {"", "the host did not publish a join key"},
        {std::string(63, 'c'), "the host public key is not valid"},
        {std::string(65, 'c'), "the host public key is not valid"},
        {std::string(300, 'c'), "the host public key is not valid"},
        {std::string(64, 'c'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.size());
        // Leaves the member out for "-", while an empty key still sends it with an empty string;
        // both must lead to the same reason.
        std::string member = c.key == "-" ? "" : R"(,"public_key":")" + c.key + "\"";
        std::string text = R"([{"user_id":8,"name":"Maija","game_id":77,"game_title":"Peli",)"
                           R"("session":{"port":47800,"players":1,"max_players":2,"address":"192.0.2.7")" +
                           member + "}}]";
        Arena* arena = arenaCreate(1 << 16);
        char error[JSON_ERROR_MAX];
        JsonValue* online = jsonParse(arena, text.data(), text.size(), error);
        ASSERT_NE(online, nullptr) << error;
        Account account;
        // The account lives on the stack, so it is cleared to start with no user list and a count
        // of 0 before the reader fills it.
        memset(&account, 0, sizeof account);
        accountReadUsers(&account, online);
        // The parsed tree goes before the users are looked at, so the account may not keep
        // pointers into it; names and keys have to be its own copies.
        arenaFree(arena);
        ASSERT_EQ(account.onlineCount, 1u);
        uint8_t key[JOIN_KEY_BYTES];
        const char* reason = joinHostKey(&account.online[0], key);
        if (c.reason) EXPECT_STREQ(reason, c.reason);
        else EXPECT_EQ(reason, nullptr);
        // The list was allocated by accountReadUsers and belongs to this local account, so it is
        // freed here for each row.
        free(account.online);
    }
}

// A system tree of the test's own with an active firewall lacking the
// rules, and a stand-in /usr/bin/pkexec that waits for "release".
struct ClosedFirewall {
    TempDir dir;
    ClosedFirewall() {
        // The root is set first and firewallInit is called last, once the configuration and the
        // helper are in place, so that the state is worked out from this tree and not from the
        // machine's own.
        firewallSetRoot(dir.path.c_str());
        dirMakeAll(dir.file("etc/ufw").c_str());
        dirMakeAll(dir.file("usr/bin").c_str());
        writeFile(dir.file("etc/ufw/ufw.conf"), "ENABLED=yes\n");
        // The script adds a line to "runs", then looks for "release" every 0.05 s for at most 600
        // rounds. It therefore ends by itself after about 30 seconds, and it exits with 1, as a
        // refused prompt would.
        std::string s = "#!/bin/sh\necho run >> '" + dir.file("runs") + "'\ni=0\nwhile [ ! -e '" +
                        dir.file("release") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nexit 1\n";
        writeFile(dir.file("usr/bin/pkexec"), s);
        chmod(dir.file("usr/bin/pkexec").c_str(), 0755);
        firewallInit(nullptr);
    }
    // The helper is killed and reaped first, which leaves no zombie and nothing running from the
    // directory, since the directory is removed only after this body. The root is then reset and
    // the state read again for later tests.
    ~ClosedFirewall() {
        const Firewall* fw = firewallGet();
        if (fw->child > 0) {
            kill(fw->child, SIGKILL);
            waitpid(fw->child, nullptr, 0);
        }
        firewallSetRoot("");
        firewallInit(nullptr);
    }
};

TEST(PeopleColumn, JoinWithTheFirewallClosedOpensItInstead) {
    ClosedFirewall firewall;
    ASSERT_EQ(firewallState(), FIREWALL_CLOSED);
    OnlineUser u = host(1, 2, KEY64.c_str());
    // False means no join was started: the press was spent on asking for the ports to be opened.
    EXPECT_FALSE(peopleJoin(&u));
    EXPECT_EQ(firewallState(), FIREWALL_OPENING);
    EXPECT_GT(firewallGet()->child, 0);
    EXPECT_STREQ(statusLine()->text, uiText(387));
    // A second press while the prompt is open starts no second helper.
    int32_t child = firewallGet()->child;
    EXPECT_FALSE(peopleJoin(&u));
    EXPECT_EQ(firewallGet()->child, child);
    EXPECT_STREQ(statusLine()->text, uiText(388));
}

TEST(PeopleColumn, JoinEndsWithTheFailureText) {
    // With a root that does not exist no active firewall is found, and the state counts as open.
    // That lets the join get past the firewall step and reach the key check.
    firewallSetRoot("/nonexistent-firewall-root");
    firewallInit(nullptr);
    ASSERT_EQ(firewallState(), FIREWALL_OPEN);
    struct Case {
        std::string key;
        const char* reason;
    } cases[] = {
        {"", "the host did not publish a join key"},
        {std::string(63, 'b'), "the host public key is not valid"},
        {std::string(63, 'b') + "g", "the host public key is not valid"},
    };
    for (const Case& c : cases) {
        OnlineUser u = host(1, 2, c.key.c_str());
        EXPECT_FALSE(peopleJoin(&u));
        EXPECT_EQ(std::string(statusLine()->text), std::string("Liittyminen epäonnistui: ") + c.reason);
        EXPECT_EQ(g_session.state.load(), NET_STATE_FAILED);
        // Returns the session to idle so that the next row's failed state is its own and not left
        // over from this one.
        netStop();
    }
    firewallSetRoot("");
}

TEST(PeopleColumn, JoinWithAGoodKeyStartsTheGuest) {
    firewallSetRoot("/nonexistent-firewall-root");
    firewallInit(nullptr);
    ASSERT_EQ(firewallState(), FIREWALL_OPEN);
    OnlineUser u = host(1, 2, KEY64.c_str());
    // True means only that the attempt has begun. The state is joining, and the checks that follow
    // look at what is set up before any host has answered.
    EXPECT_TRUE(peopleJoin(&u));
    EXPECT_STREQ(statusLine()->text, "Yhdistetään…");
    EXPECT_EQ(g_session.state.load(), NET_STATE_JOINING);
    EXPECT_GE(g_session.socket, 0);
    // The game window borrows pointers to the session's picture and input, so stopping the session
    // has to clear them; the check after netStop covers the picture.
    EXPECT_EQ(g_gameWindow.guest, &g_session.pictureView);
    EXPECT_EQ(g_gameWindow.guestInput, &g_session.input);
    EXPECT_EQ(strlen(g_session.ticket), 32u);
    netStop();
    EXPECT_EQ(g_session.state.load(), NET_STATE_IDLE);
    EXPECT_LT(g_session.socket, 0);
    EXPECT_EQ(g_gameWindow.guest, nullptr);
    firewallSetRoot("");
}

TEST(FirewallNotice, DrawnWhileClosedAndItsButtonOpens) {
    ClosedFirewall firewall;
    Bar bar;
    // The height starts at -1, a value no notice would return, so a frame that never reached the
    // draw call cannot pass for one that drew nothing.
    float height = -1, x = 900, y = 100, w = 260;
    auto draw = [&](UiContext* c) {
        themeColorsGet(c);
        height = firewallNoticeDraw(c, x, y, w);
    };
    bar.frame(draw);
    float sy = bar.ctx->globals->spacing[1];
    float th = 0;
    // The text wraps at the notice's width less 10 on each side, here 260 - 20 = 240. The same
    // width is needed here to get the same number of lines, and so the height on which both the
    // box and the click position depend.
    textWrapMeasure(bar.ctx->font, uiText(385), nullptr, &th, w - 20);
    EXPECT_FLOAT_EQ(height, 4 * sy + th + 32);
    // The button lies 10 inside the box, 3 spacings and the text down.
    kittest::clickAt(bar, (int)(x + w / 2), (int)(y + 3 * sy + th + 16), draw);
    EXPECT_EQ(firewallState(), FIREWALL_OPENING);
    EXPECT_GT(firewallGet()->child, 0);
    // With the ports open there is no notice.
    firewallSetRoot("/nonexistent-firewall-root");
    const Firewall* fw = firewallGet();
    // The helper started by the click is ended and reaped while its process id is still at hand,
    // before the firewall state is set up again.
    kill(fw->child, SIGKILL);
    waitpid(fw->child, nullptr, 0);
    firewallInit(nullptr);
    bar.frame(draw);
    // A height of 0 tells the caller that the notice takes up no room.
    EXPECT_FLOAT_EQ(height, 0);
}

}  // namespace
