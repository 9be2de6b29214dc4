// The discussion drafts: the drafts file written and read back through the
// pump's drafts step (sign-in, sign-out, change of user, the periodic save on
// the test clock), damaged and cut files, failed writes, and the rules for
// keeping an abandoned reply.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "account/account.h"
#include "core/boottrace.h"
#include "base/folders.h"
#include "forum/forum.h"
#include "prefs/prefs.h"
#include "test_util.h"

namespace {

// The test clock in nanoseconds. It moves only through Drafts::advance, so saving intervals pass
// without real waiting.
uint64_t g_now = 1000000000ull;
uint64_t testNow() { return g_now; }

// Fails the step named g_failStep on its g_failAt-th use (1-based), once.
std::string g_failStep;
int g_failAt = 0, g_failSeen = 0, g_failErrno = ENOSPC;
// Returns 0 to let a step go on, or the errno it should fail with. Only uses of the named step are
// counted, so with g_failStep "write" and g_failAt 1 the first write fails and opens pass. A
// g_failAt of 0 never matches, as the count starts at 1.
int failHook(const char* step) {
    if (g_failStep != step) return 0;
    return ++g_failSeen == g_failAt ? g_failErrno : 0;
}

// A copy of one reply draft with owned strings, so that expected and loaded drafts can be compared
// after the forum state has been cleared.
struct Draft {
    int thread, replyTo;
    std::string author, title, text;
};

// A null text becomes "", so the comparison does not tell a missing text from an empty one.
std::vector<Draft> draftsOf(const ForumState* f) {
    std::vector<Draft> out;
    for (int i = 0; i < f->draftCount; i++) {
        const ForumDraft& d = f->drafts[i];
        out.push_back({d.thread, d.replyTo, d.replyAuthor, d.title, d.text ? d.text : ""});
    }
    return out;
}

// Vectors of drafts are compared through this operator as well, so order counts and not just
// content.
bool operator==(const Draft& a, const Draft& b) {
    return a.thread == b.thread && a.replyTo == b.replyTo && a.author == b.author && a.title == b.title &&
           a.text == b.text;
}

// Writes straight into the list, without the replacing and dropping that forumDraftKeep does, so a
// test controls the exact order. The strict size checks leave room for the closing NUL. The text
// is allocated with strdup because the state owns it and frees it.
void addDraft(ForumState* f, const Draft& d) {
    ASSERT_LT(f->draftCount, FORUM_DRAFTS_MAX);
    ForumDraft& out = f->drafts[f->draftCount++];
    out.thread = d.thread;
    out.replyTo = d.replyTo;
    ASSERT_LT(d.author.size(), sizeof out.replyAuthor);
    ASSERT_LT(d.title.size(), sizeof out.title);
    strcpy(out.replyAuthor, d.author.c_str());
    strcpy(out.title, d.title.c_str());
    out.text = strdup(d.text.c_str());
}

// "R" and "T" records as the file spells them.
std::string rec(int thread, int replyTo, const std::string& author, const std::string& title, const std::string& text) {
    // The three lengths are counted in bytes and the fields follow without separators, so they may
    // hold newlines. Thread 1 with author "x", title "y" and text "one" gives "R 1 0 1 1 3", a
    // newline, "xyone" and a newline.
    return "R " + std::to_string(thread) + " " + std::to_string(replyTo) + " " + std::to_string(author.size()) + " " +
           std::to_string(title.size()) + " " + std::to_string(text.size()) + "\n" + author + title + text + "\n";
}
std::string topicRec(int game, const std::string& title, const std::string& text) {
    // The feedback board is spelled as game -1: the title "Uusi" with the text "teksti" gives "T
    // -1 4 6", a newline, "Uusiteksti" and a newline.
    return "T " + std::to_string(game) + " " + std::to_string(title.size()) + " " + std::to_string(text.size()) + "\n" +
           title + text + "\n";
}

// Drives the drafts through forumDraftsStep alone: signIn and signOut change the account and step
// once, advance moves the clock and steps once. The step compares the account with the user whose
// drafts are loaded, and saves, clears or loads accordingly.
class Drafts : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    Account account = {};
    ForumState* f = nullptr;

    void SetUp() override {
        // Sends the drafts files to the temporary folder, so this must happen before the first
        // step.
        env.set("XDG_CONFIG_HOME", dir.path.c_str());
        // Zeroed memory is a valid empty state: no drafts, no texts and no user.
        f = (ForumState*)calloc(1, sizeof(ForumState));
        g_now = 1000000000ull;
        clockSetOverride(testNow);
        // Most tests rely on this interval when they call advance(2) to get exactly one periodic
        // save.
        g_prefs.draftSeconds = 2;
        g_failStep.clear();
        g_failSeen = g_failAt = 0;
        forumDraftsSetFaultHook(failHook);
    }
    void TearDown() override {
        // forumFree releases what the state owns, but the struct itself came from calloc here and
        // is freed separately. The clock and the fault hook are global and are reset so that later
        // tests do not inherit them.
        forumFree(f);
        free(f);
        clockSetOverride(nullptr);
        forumDraftsSetFaultHook(nullptr);
    }
    // May be called while another user is signed in; the step then sees a direct change of user
    // without a sign-out between.
    void signIn(int userId) {
        account.loggedIn = 1;
        account.userId = userId;
        forumDraftsStep(f, &account);
    }
    void signOut() {
        account.loggedIn = 0;
        account.userId = 0;
        forumDraftsStep(f, &account);
    }
    // Uses EXPECT because an ASSERT cannot return from a function that has a result.
    std::string path(int key) {
        char out[FORUM_DRAFTS_PATH_MAX];
        EXPECT_TRUE(forumDraftsPathFor(key, out));
        return out;
    }
    // Writes a drafts file for a user key before that user signs in.
    void plant(int key, const std::string& bytes) {
        std::string p = path(key);
        dirMakeAll(p.substr(0, p.rfind('/')).c_str());
        ASSERT_TRUE(writeFile(p, bytes));
    }
    // However many seconds pass, the step runs once, so one call gives at most one periodic save.
    void advance(double seconds) {
        g_now += (uint64_t)(seconds * 1e9);
        forumDraftsStep(f, &account);
    }
};

TEST_F(Drafts, PathIsPerUserInTheConfigFolder) {
    char out[FORUM_DRAFTS_PATH_MAX];
    ASSERT_TRUE(forumDraftsPathFor(7, out));
    EXPECT_EQ(std::string(out), dir.path + "/test_unit_forum_drafts/vnt-ruvva/drafts-7");
    ASSERT_TRUE(forumDraftsPathFor(-1, out));
    EXPECT_EQ(std::string(out), dir.path + "/test_unit_forum_drafts/vnt-ruvva/drafts--1");
    // A path that would be cut could name another user's file: none at all.
    env.set("XDG_CONFIG_HOME", ("/" + std::string(1190, 'x')).c_str());
    EXPECT_FALSE(forumDraftsPathFor(12, out));
    // On failure the buffer is emptied, so the path of user -1 from the call before cannot be used
    // by mistake.
    EXPECT_STREQ(out, "");

    Account a = {};
    EXPECT_EQ(forumUserKey(&a), 0);
    a.userId = 5;
    EXPECT_EQ(forumUserKey(&a), 0) << "not signed in";
    a.loggedIn = 1;
    EXPECT_EQ(forumUserKey(&a), 5);
    a.userId = 0;
    // Key 0 stands for nobody signed in, so a signed-in account whose id is 0 needs another key
    // and gets -1.
    EXPECT_EQ(forumUserKey(&a), -1);
}

// Drafts of every shape survive sign-out and sign-in byte for byte.
TEST_F(Drafts, RoundTripThroughSignOutAndSignIn) {
    struct Case {
        const char* name;
        std::vector<Draft> drafts;
        std::string topicTitle, topicText;
        int topicGame, topicFeedback;
    };
    // 5,000 letters and 200 times 14 bytes make 7,800 bytes, with characters of two, three and
    // four bytes and all three control characters.
    std::string longest(5000, 'a');
    for (int i = 0; i < 200; i++) longest += "äö€𝄞\n\t\r";
    // 63 and 1,023 bytes are the longest author and title that load, as
    // DamagedFilesLoadWhatTheRulesAllow shows with one byte more. The reply id is the smallest
    // int, written as a subtraction because 2147483648 does not fit an int literal.
    const std::vector<Case> cases = {
        {"non-ASCII with line ends", {{5, 12, "Åsa Öberg", "Pelit ja ääni", "Hei!\nToinen rivi\r\n€ 𝄞\n\n"}}, "", "", 0, 0},
        {"empty title and author", {{9, 0, "", "", "x"}}, "", "", 0, 0},
        {"longest fields",
         {{2147483647, -2147483647 - 1, std::string(63, 'n'), std::string(1023, 't'), longest}},
         std::string(1023, 'T'),
         longest,
         2147483647,
         0},
        {"topic only, feedback board", {}, "Palaute", "Hyvä launcher\n", 0, 1},
        {"topic with a title only", {}, "Otsikko", "", 31, 0},
        {"topic with a text only", {}, "", "viesti", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(7);
        for (const Draft& d : c.drafts) addDraft(f, d);
        strcpy(f->topic.title, c.topicTitle.c_str());
        f->topic.text = c.topicText.empty() ? nullptr : strdup(c.topicText.c_str());
        f->topic.gameId = c.topicGame;
        f->topic.feedback = c.topicFeedback;
        // Signing out writes the file and then empties the state, so what is compared further down
        // can come from the file alone.
        signOut();
        EXPECT_EQ(f->draftCount, 0);
        EXPECT_EQ(f->topic.text, nullptr);
        // The drafts are private text, so the file may be read and written by its owner only.
        EXPECT_EQ(fileMode(path(7)), 0600);
        EXPECT_FALSE(pathExists(path(7) + ".tmp"));

        signIn(7);
        EXPECT_EQ(draftsOf(f), c.drafts);
        EXPECT_EQ(std::string(f->topic.title), c.topicTitle);
        EXPECT_EQ(std::string(f->topic.text ? f->topic.text : ""), c.topicText);
        EXPECT_EQ(f->topic.gameId, c.topicGame);
        EXPECT_EQ(f->topic.feedback, c.topicFeedback);
        int points = 0;
        // Counts the bytes that are not UTF-8 continuations, that is code points: "Hyvä launcher"
        // with its newline is 15 bytes but 14 points.
        for (unsigned char ch : c.topicText) points += (ch & 0xC0) != 0x80;
        EXPECT_EQ(f->topic.textLength, points);
        // Nothing changed: the next periodic save leaves the file alone.
        std::string before = readFile(path(7));
        struct stat st0, st1;
        stat(path(7).c_str(), &st0);
        advance(3);
        stat(path(7).c_str(), &st1);
        // A save replaces the file through a temporary one and a rename, which gives a new inode.
        // An equal inode therefore shows that nothing was written, even though the bytes alone
        // would look the same.
        EXPECT_EQ(st0.st_ino, st1.st_ino) << "rewritten although unchanged";
        EXPECT_EQ(readFile(path(7)), before);
        forumDraftsClear(f);
        advance(3);
        EXPECT_FALSE(pathExists(path(7))) << "no draft left: the file goes";
        signOut();
    }
}

TEST_F(Drafts, FileBytesAreExactlyTheFormat) {
    signIn(42);
    strcpy(f->composer.replyAuthor, "Ville");
    // The open composer is saved as a reply record too. It takes the title "Auki" because the
    // loaded thread has the same id, 8.
    f->composer.thread = 8;
    f->composer.replyTo = 80;
    forumEditorSet(&f->composer.editor, "open text");
    f->thread.open = 1;
    f->thread.id = 8;
    strcpy(f->thread.title, "Auki");
    addDraft(f, {3, 0, "", "Vanha", "kept"});
    addDraft(f, {8, 1, "", "", "older of thread 8"});
    strcpy(f->topic.title, "Uusi");
    f->topic.feedback = 1;
    f->topic.text = strdup("teksti");
    advance(2);
    // The order is fixed: the new topic, the composer, then the list. The older draft of thread 8
    // stays in the file, but it stands behind the composer's record, and a reader takes the first
    // record of a thread.
    EXPECT_EQ(readFile(path(42)), "RVDRAFT1\n42\n" + topicRec(-1, "Uusi", "teksti") +
                                      rec(8, 80, "Ville", "Auki", "open text") + rec(3, 0, "", "Vanha", "kept") +
                                      rec(8, 1, "", "", "older of thread 8"));
    // Read back, the composer's text wins over the older draft of its thread.
    forumDraftKeep(f);  // (moves it into the list like a page switch would)
    f->thread.open = 0;
    signIn(43);
    signIn(42);
    // Keeping the composer removed the older draft of thread 8 and appended the new one, so thread
    // 3 now comes first.
    std::vector<Draft> want = {{3, 0, "", "Vanha", "kept"}, {8, 80, "Ville", "Auki", "open text"}};
    EXPECT_EQ(draftsOf(f), want);
}

TEST_F(Drafts, ManyThreadsAndTheSixteenLimit) {
    signIn(3);
    for (int i = 1; i <= 16; i++) addDraft(f, {i, i * 10, "a" + std::to_string(i), "t", "text " + std::to_string(i)});
    // The composer adds a 17th thread to the file; reading takes the first 16.
    f->composer.thread = 99;
    forumEditorSet(&f->composer.editor, "composer");
    advance(2);
    std::vector<Draft> written = draftsOf(f);
    // The bytes with all 17 records are set aside here, because the change of user below saves
    // user 3 again, this time without the composer.
    const std::string bytes = readFile(path(3));
    f->composer.thread = 0;
    signIn(4);
    EXPECT_EQ(f->draftCount, 0);
    plant(3, bytes);
    signIn(3);
    ASSERT_EQ(f->draftCount, 16);
    EXPECT_EQ(f->drafts[0].thread, 99) << "the composer's record comes first";
    // The composer's record pushes each draft one place back, and the last of them, thread 16, no
    // longer fits.
    for (int i = 1; i < 16; i++) EXPECT_TRUE(draftsOf(f)[i] == written[i - 1]);
}

TEST_F(Drafts, PeriodicSaveFollowsThePreferenceOnTheClock) {
    g_prefs.draftSeconds = 5;
    signIn(7);
    addDraft(f, {1, 0, "", "", "first"});
    // 4.9 s and then 0.1 s add up to exactly 5 s on the clock, so the second step stands right on
    // the limit and must save.
    advance(4.9);
    EXPECT_FALSE(pathExists(path(7))) << "saved before the interval";
    advance(0.1);
    EXPECT_EQ(readFile(path(7)), "RVDRAFT1\n7\n" + rec(1, 0, "", "", "first"));
    free(f->drafts[0].text);
    f->drafts[0].text = strdup("second");
    // The interval runs from the last save: 4 s later the file still holds "first", and one more
    // second brings it to 5 s and writes "second".
    advance(4);
    EXPECT_NE(readFile(path(7)).find("first"), std::string::npos);
    advance(1);
    EXPECT_NE(readFile(path(7)).find("second"), std::string::npos);
    // Signed out, nothing is saved however long it waits.
    signOut();
    addDraft(f, {2, 0, "", "", "nobody's"});
    advance(60);
    EXPECT_EQ(readFile(path(7)).find("nobody"), std::string::npos);
}

TEST_F(Drafts, ChangeOfUserSavesTheOldAndLoadsTheNew) {
    plant(8, "RVDRAFT1\n8\n" + rec(4, 0, "", "", "user eight"));
    signIn(7);
    f->composer.thread = 11;
    forumEditorSet(&f->composer.editor, "half-written reply");
    strcpy(f->topic.title, "seven's topic");
    // A change of user saves at once, since waiting for the interval would lose what user 7 wrote
    // since the last save.
    signIn(8);  // without an interval passing
    EXPECT_EQ(f->composer.thread, 0) << "the composer was kept and emptied";
    EXPECT_EQ(f->topic.title[0], 0);
    std::vector<Draft> eight = {{4, 0, "", "", "user eight"}};
    EXPECT_EQ(draftsOf(f), eight);
    // The half-written reply went into the list before the save. Its title is empty because no
    // thread was loaded, and the topic without text is still written for its title.
    EXPECT_EQ(readFile(path(7)), "RVDRAFT1\n7\n" + topicRec(0, "seven's topic", "") +
                                     rec(11, 0, "", "", "half-written reply"));
    signIn(7);
    std::vector<Draft> seven = {{11, 0, "", "", "half-written reply"}};
    EXPECT_EQ(draftsOf(f), seven);
    EXPECT_STREQ(f->topic.title, "seven's topic");
}

// One damaged file and what may be loaded from it. The matched field says whether the file was
// accepted as this user's own, which draftsFileKnown shows.
struct Damaged {
    const char* name;
    std::string bytes;
    std::vector<int> threads;  // the reply drafts loaded, in order
    bool topic;                // the new-topic draft loaded
    bool matched;              // the user line matched
};

TEST_F(Drafts, DamagedFilesLoadWhatTheRulesAllow) {
    const std::string head = "RVDRAFT1\n7\n";
    const std::string a = rec(1, 0, "x", "y", "one"), b = rec(2, 0, "", "", "two");
    // One record that takes the file to exactly 4 MiB.
    std::string atLimit;
    // The search for a fitting length starts ten bytes short of the limit and adds one at a time.
    // The head and the record's other bytes take 30, so it stops at a text of 4,194,274 bytes.
    for (size_t n = FORUM_DRAFTS_FILE_MAX - 40; atLimit.size() != FORUM_DRAFTS_FILE_MAX; n++)
        atLimit = head + rec(1, 0, "", "", std::string(n, 'z'));
    // Two kinds of damage are told apart. A record with readable lengths but an unusable field is
    // skipped and the next one still loads. A header that cannot be read, or a text that runs past
    // the end, stops the reading there, because the start of the next record is no longer known;
    // what came before is kept.
    const std::vector<Damaged> cases = {
        {"another user's line", "RVDRAFT1\n8\n" + a, {}, false, false},
        {"wrong magic", "RVDRAFT2\n7\n" + a, {}, false, false},
        {"magic with a space", "RVDRAFT1 \n7\n" + a, {}, false, false},
        {"empty file", "", {}, false, false},
        {"magic only", "RVDRAFT1\n", {}, false, false},
        {"user line not a number", "RVDRAFT1\n7x\n" + a, {}, false, false},
        {"user line too long", "RVDRAFT1\n" + std::string(159, '0') + "7\n" + a, {}, false, false},
        {"first line too long", std::string(170, 'R') + "\n7\n" + a, {}, false, false},
        {"no records", head, {}, false, true},
        {"user line at the end", "RVDRAFT1\n7", {}, false, true},
        {"two records of one thread: the first wins", head + a + rec(1, 0, "", "", "again") + b, {1, 2}, false, true},
        {"an author of 64 bytes is skipped", head + rec(3, 0, std::string(64, 'a'), "", "x") + b, {2}, false, true},
        {"a title of 1,024 bytes is skipped", head + rec(3, 0, "", std::string(1024, 't'), "x") + b, {2}, false, true},
        {"thread 0 is skipped", head + rec(0, 0, "", "", "x") + b, {2}, false, true},
        {"a long topic title is skipped", head + topicRec(1, std::string(1024, 't'), "x") + b, {2}, false, true},
        {"topic text past the end", head + a + "T 1 1 500\nxabc\n" + b, {1}, false, true},
        {"reply text past the end", head + a + "R 5 0 0 0 99\nabc\n", {1}, false, true},
        {"a header too long", head + a + "R 5 0 0 0 1" + std::string(160, ' ') + "\nx\n" + b, {1}, false, true},
        {"a header without its newline", head + a + "R 5 0 0 0 1", {1}, false, true},
        {"a header of too few numbers", head + a + "R 5 0 0 1\nx\n" + b, {1}, false, true},
        {"a negative length", head + a + "R 5 0 0 0 -1\nx\n" + b, {1}, false, true},
        {"a thread id past 32 bits", head + a + "R 2147483648 0 0 0 1\nx\n" + b, {1}, false, true},
        {"an unknown kind", head + a + "X 1\n" + b, {1}, false, true},
        {"an empty header", head + a + "\n" + b, {1}, false, true},
        {"a topic then replies", head + topicRec(-1, "t", "x") + a + b, {1, 2}, true, true},
        {"the last closing newline missing", head + a + b.substr(0, b.size() - 1), {1, 2}, false, true},
        {"a file of 4,194,305 bytes", atLimit + "x", {}, false, false},
        {"a file of exactly 4 MiB", atLimit, {1}, false, true},
    };
    ASSERT_EQ(atLimit.size(), FORUM_DRAFTS_FILE_MAX);
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        plant(7, c.bytes);
        signIn(7);
        std::vector<int> threads;
        for (int i = 0; i < f->draftCount; i++) threads.push_back(f->drafts[i].thread);
        EXPECT_EQ(threads, c.threads);
        EXPECT_EQ(f->topic.text != nullptr || f->topic.title[0], c.topic);
        EXPECT_EQ(f->draftsFileKnown, c.matched ? 1 : 0);
        // A matched file counts as saved; a foreign one does not, so the
        // next save writes the drafts even when they look the same.
        advance(2);
        // The size condition leaves out the file over 4 MiB, so these checks handle small files
        // only.
        if (!c.matched && c.bytes.size() < 1000) {
            EXPECT_EQ(readFile(path(7)), c.bytes) << "no drafts and not ours: the file stays";
            addDraft(f, {6, 0, "", "", "new"});
            advance(2);
            // The file that was not this user's is replaced as soon as there is a draft to save.
            EXPECT_EQ(readFile(path(7)), head + rec(6, 0, "", "", "new"));
        }
        signOut();
    }
}

// Every cut of a good file loads a prefix of its drafts, never a changed one.
TEST_F(Drafts, CutFilesLoadAPrefix) {
    std::vector<Draft> all = {{1, 10, "Aino", "Ääni", "rivi\nrivi"}, {2, 0, "", "", "€€€"}, {3, 3, "b", "", "kolme"}};
    signIn(7);
    for (const Draft& d : all) addDraft(f, d);
    signOut();
    std::string good = readFile(path(7));
    ASSERT_FALSE(good.empty());
    // Tries every length from nothing to one byte short. Without just the final newline all three
    // drafts still load, so the count may reach the full three.
    for (size_t cut = 0; cut < good.size(); cut++) {
        plant(7, good.substr(0, cut));
        signIn(7);
        std::vector<Draft> got = draftsOf(f);
        ASSERT_LE(got.size(), all.size()) << cut;
        for (size_t i = 0; i < got.size(); i++) ASSERT_TRUE(got[i] == all[i]) << "cut at " << cut << ", draft " << i;
        // With the list emptied first, the sign-out has no drafts to carry over into the next
        // round. The user id may stay, since loggedIn 0 alone makes the key 0.
        forumDraftsClear(f);
        account.loggedIn = 0;
        forumDraftsStep(f, &account);
    }
}

// A failed or short write never costs the file that was good, and the next
// save tries again.
TEST_F(Drafts, FailedWritesKeepTheLastGoodFile) {
    signIn(7);
    addDraft(f, {1, 0, "", "", "good"});
    advance(2);
    const std::string good = readFile(path(7));
    ASSERT_NE(good.find("good"), std::string::npos);
    for (const char* step : {"open", "write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        free(f->drafts[0].text);
        // The text has to differ from the saved one, or the step would find nothing to write and
        // never reach the failing call.
        f->drafts[0].text = strdup((std::string("newer ") + step).c_str());
        g_failStep = step;
        g_failSeen = 0;
        g_failAt = 1;
        StderrCapture capture;
        advance(2);
        std::string log = capture.take();
        EXPECT_NE(log.find("forum: "), std::string::npos);
        EXPECT_EQ(readFile(path(7)), good);
        // The temporary file must be gone after each failure, also when it had been written
        // completely and only the rename failed.
        EXPECT_FALSE(pathExists(path(7) + ".tmp"));
        // Once the disk takes it again, the next interval writes.
        g_failStep.clear();
        advance(2);
        EXPECT_NE(readFile(path(7)).find(step), std::string::npos);
        free(f->drafts[0].text);
        f->drafts[0].text = strdup("good");
        // Brings the file back to its first content, so that each step is tested against the same
        // bytes.
        advance(2);
        ASSERT_EQ(readFile(path(7)), good);
    }
}

// A real short write: the file size limit stops the write part-way, as a
// full disk would.
TEST_F(Drafts, ShortWriteOnTheFileSizeLimit) {
    signIn(7);
    addDraft(f, {1, 0, "", "", "good"});
    advance(2);
    const std::string good = readFile(path(7));
    addDraft(f, {2, 0, "", "", std::string(100000, 'q')});
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process can raise it again without special rights.
    // The 100,000 letters cannot fit in 4,096 bytes.
    small.rlim_cur = 4096;
    // Going over the limit sends SIGXFSZ, which ends the process by default. When it is ignored,
    // the write reports an error that the saving code can handle.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        StderrCapture quiet;
        advance(2);
    }
    // The limit holds for every file the process writes, so it is lifted before the checks and
    // before the save that must succeed.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(readFile(path(7)), good);
    EXPECT_FALSE(pathExists(path(7) + ".tmp"));
    advance(2);
    EXPECT_NE(readFile(path(7)).find("qqqq"), std::string::npos);
}

TEST_F(Drafts, AllocationFailureSkipsOneDraft) {
    std::string head = "RVDRAFT1\n7\n";
    std::string bytes = head + rec(1, 0, "", "", "one") + rec(2, 0, "", "", "two") + rec(3, 0, "", "", "three");
    plant(7, bytes);
    // The first allocation reads the file; the second is draft 1's text.
    for (int n = 2; n <= 4; n++) {
        SCOPED_TRACE(n);
        g_failStep = "alloc";
        g_failSeen = 0;
        g_failAt = n;
        signIn(7);
        // Turned off before the sign-out, so that no allocation made while saving fails as well.
        g_failStep.clear();
        std::vector<int> threads;
        for (int i = 0; i < f->draftCount; i++) threads.push_back(f->drafts[i].thread);
        std::vector<int> want = {1, 2, 3};
        // Allocation n belongs to draft n - 1, which has index n - 2 in the list: n = 3 loses
        // draft 2 and leaves 1 and 3.
        want.erase(want.begin() + (n - 2));
        EXPECT_EQ(threads, want);
        signOut();
        // Puts all three drafts back, whatever the sign-out saved from the shortened list.
        plant(7, bytes);
    }
    g_failStep = "alloc";
    g_failSeen = 0;
    g_failAt = 1;
    signIn(7);
    EXPECT_EQ(f->draftCount, 0) << "the file could not be read";
    // A file that could not be read must not count as saved, just like one that belongs to another
    // user.
    EXPECT_EQ(f->draftsFileKnown, 0);
}

// Drafts too large for the reader are kept out of the file, which then
// still reads back whole.
TEST_F(Drafts, TheFileStaysReadable) {
    signIn(7);
    // Four texts of 1,000,000 bytes with their headers stay under the 4,194,304 bytes, while the
    // fifth would go over.
    for (int i = 1; i <= 5; i++) addDraft(f, {i, 0, "", "", std::string(1000000, (char)('a' + i))});
    StderrCapture capture;
    advance(2);
    // The second interval meets the same oversized draft again and must not repeat the message.
    advance(2);
    std::string log = capture.take();
    EXPECT_NE(log.find("does not fit"), std::string::npos);
    EXPECT_EQ(log.find("does not fit"), log.rfind("does not fit")) << "logged once";
    std::string file = readFile(path(7));
    EXPECT_LE(file.size(), FORUM_DRAFTS_FILE_MAX);
    // Changing the user and back replaces the list in memory with the one from the file, where the
    // fifth draft is missing.
    signIn(8);
    signIn(7);
    EXPECT_EQ(f->draftCount, 4);
    EXPECT_EQ(f->drafts[3].thread, 4);
}

TEST_F(Drafts, KeepingAReply) {
    f->thread.open = 1;
    f->thread.id = 1;
    strcpy(f->thread.title, "Ladattu");
    // One reply more than the list holds, each in its own thread, so the last one forces a
    // decision about the oldest.
    for (int i = 1; i <= 17; i++) {
        f->composer.thread = i;
        f->composer.replyTo = 100 + i;
        strcpy(f->composer.replyAuthor, "Aku");
        forumEditorSet(&f->composer.editor, ("reply " + std::to_string(i)).c_str());
        forumDraftKeep(f);
        EXPECT_EQ(f->composer.thread, 0);
        EXPECT_EQ(f->composer.replyTo, 0);
        EXPECT_EQ(f->composer.editor.text, nullptr);
    }
    ASSERT_EQ(f->draftCount, 16);
    EXPECT_EQ(f->drafts[0].thread, 2) << "the 17th dropped the oldest";
    EXPECT_EQ(f->drafts[15].thread, 17);
    EXPECT_EQ(f->drafts[15].replyTo, 117);
    EXPECT_STREQ(f->drafts[15].title, "") << "not the loaded thread";
    // The same thread again replaces its draft without dropping another.
    f->composer.thread = 5;
    forumEditorSet(&f->composer.editor, "again");
    forumDraftKeep(f);
    EXPECT_EQ(f->draftCount, 16);
    EXPECT_EQ(f->drafts[0].thread, 2);
    // The replaced draft moves to the end as the newest, so it is also the last to be dropped
    // later.
    EXPECT_EQ(f->drafts[15].thread, 5);
    EXPECT_STREQ(f->drafts[15].text, "again");
    // A blank reply deletes the thread's old draft.
    f->composer.thread = 5;
    // All six white space characters count as blank, so such a text is treated like an empty
    // reply.
    forumEditorSet(&f->composer.editor, " \t\r\n\v\f");
    forumDraftKeep(f);
    EXPECT_EQ(f->draftCount, 15);
    for (int i = 0; i < f->draftCount; i++) EXPECT_NE(f->drafts[i].thread, 5);
    // The loaded thread's title goes with its draft.
    f->composer.thread = 1;
    forumEditorSet(&f->composer.editor, "in the loaded thread");
    forumDraftKeep(f);
    EXPECT_STREQ(f->drafts[f->draftCount - 1].title, "Ladattu");
    // No thread, or no editor: nothing happens.
    f->composer.thread = 0;
    forumEditorSet(&f->composer.editor, "stays");
    forumDraftKeep(f);
    EXPECT_STREQ(f->composer.editor.text, "stays");
}

TEST_F(Drafts, ComposerIsKeptWhenItsThreadIsNotShown) {
    f->thread.open = 1;
    f->thread.id = 4;
    // The loaded thread counts as shown on a game's page only while that page shows this same
    // game, 30.
    f->game.gameId = 30;
    struct Case {
        const char* name;
        ForumShown shown;
        int composerThread;
        bool kept;
    };
    // The first number says whether the discussions page is shown, the second which game's page
    // is, with 0 for none. The composer stays open only if its own thread is the loaded one and
    // one of the two pages shows it; otherwise the text moves to the drafts.
    const Case cases[] = {
        {"the discussions page shows it", {1, 0}, 4, false},
        {"the game page shows its game", {0, 30}, 4, false},
        {"the game page shows another game", {0, 31}, 4, true},
        {"neither page shows it", {0, 0}, 4, true},
        {"the composer is in another thread", {1, 0}, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f->composer.thread = c.composerThread;
        forumEditorSet(&f->composer.editor, "text");
        forumComposerStep(f, &c.shown);
        EXPECT_EQ(f->composer.thread == 0, c.kept);
        EXPECT_EQ(f->draftCount, c.kept ? 1 : 0);
        // Empties the list so that the next row counts its drafts from zero.
        forumDraftsClear(f);
    }
    f->thread.open = 0;
    f->composer.thread = 4;
    forumEditorSet(&f->composer.editor, "text");
    ForumShown page = {1, 0};
    forumComposerStep(f, &page);
    EXPECT_EQ(f->draftCount, 1) << "no thread open";
}

// What the writer writes, the reader reads back the same, for random drafts.
TEST_F(Drafts, BuildAndParseAgree) {
    // A fixed seed gives the same drafts on each run with the same C library, so a failing round
    // can be repeated.
    srand(1234);
    for (int round = 0; round < 200; round++) {
        ForumState* a = (ForumState*)calloc(1, sizeof(ForumState));
        // Every third round, starting with round 1, takes the key -1, so the negative user line is
        // covered too; the others use their own number.
        a->draftsUser = (round % 3) - 1 ? round : -1;
        int n = rand() % 17;
        for (int i = 0; i < n; i++) {
            Draft d;
            // Each draft draws from its own block of seven ids, 1 to 7, then 8 to 14 and so on.
            // Two drafts of one thread would not survive, since the reader keeps only the first.
            d.thread = 1 + i * 7 + rand() % 7;
            d.replyTo = rand() - RAND_MAX / 2;
            // Any byte but NUL, which would end the C strings. Newlines and broken UTF-8 are
            // included on purpose, as the byte lengths must carry them through unchanged.
            for (int k = rand() % 64; k > 0; k--) d.author += (char)(1 + rand() % 255);
            for (int k = rand() % 300; k > 0; k--) d.title += (char)(1 + rand() % 255);
            for (int k = rand() % 3000; k > 0; k--) d.text += (char)(1 + rand() % 255);
            if (d.text.empty()) d.text = "x";
            addDraft(a, d);
        }
        size_t length = 0;
        int empty = 0;
        char* bytes = forumDraftsBuild(a, &length, &empty);
        ForumState* b = (ForumState*)calloc(1, sizeof(ForumState));
        // The reader accepts a file only if its user line matches the state's own key, so the key
        // has to be copied before parsing.
        b->draftsUser = a->draftsUser;
        if (n == 0) {
            EXPECT_TRUE(empty);
        } else {
            ASSERT_NE(bytes, nullptr);
            EXPECT_TRUE(forumDraftsParse(b, bytes, length));
            EXPECT_TRUE(draftsOf(a) == draftsOf(b)) << round;
        }
        // The built bytes belong to the caller. Freeing them is also right in the empty round,
        // where the pointer may be null.
        free(bytes);
        forumFree(a);
        forumFree(b);
        free(a);
        free(b);
    }
}

}  // namespace
