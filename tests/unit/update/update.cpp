// The self-update's pieces that need no network: versions, the manifest's
// notes and file entry, the install probe, the failed-update note and the
// markers of the hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "release_signing.h"
#include "test_util.h"
#include "update/update.h"
#include "version.h"

namespace {

// The valid form of a file digest: 64 lower-case hex digits. The files test derives its refused
// digests from this form by changing the length, the case or a character.
const std::string kDigest(64, 'a');

TEST(UpdateVersion, ParsesTheReleaseForms) {
    struct Case {
        const char* text;
        int ok;
        uint32_t a, b, c;
    } cases[] = {
        {"1.2.3", 1, 1, 2, 3},
        {"  \tv1.2.3", 1, 1, 2, 3},
        {"V0.50.7", 1, 0, 50, 7},
        {"v1.2.3+g0b78f21", 1, 1, 2, 3},
        {"1.2.3-beta", 1, 1, 2, 3},
        {"1.2.3 later text", 1, 1, 2, 3},
        {"1.2.3\r\n", 1, 1, 2, 3},
        {"1000000.0.1000000", 1, 1000000, 0, 1000000},
        {"1000001.0.0", 0, 0, 0, 0},
        {"1.2.3a", 0, 0, 0, 0},
        {"1.2", 0, 0, 0, 0},
        {"1..3", 0, 0, 0, 0},
        {"vv1.2.3", 0, 0, 0, 0},
        {"1.2.3.4", 0, 0, 0, 0},
        {" 1 .2.3", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"x1.2.3", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99, a number no row holds, shows that a successful parse writes all three
        // outputs. On a refusal the outputs are not compared, so callers must go by the return
        // value.
        uint32_t a = 99, b = 99, p = 99;
        EXPECT_EQ(versionParse(c.text, &a, &b, &p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.text;
            EXPECT_EQ(b, c.b) << c.text;
            EXPECT_EQ(p, c.c) << c.text;
        }
    }
    // A null text is refused without being read. Null outputs are allowed, which lets a caller ask
    // just whether a text is a version, and the program's own version must pass that question.
    EXPECT_EQ(versionParse(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(versionParse(RUVVA_VERSION, nullptr, nullptr, nullptr), 1);
}

TEST(UpdateVersion, ComparesNumberByNumber) {
    const uint32_t base[3] = {1, 2, 3};
    // The first number that differs decides, and it is compared as a number: 1.10.0 is newer than
    // 1.2.3 because 10 > 2, although "10" sorts before "2" as text. In the same way 0.99.99 stays
    // older, since 0 < 1 settles it before the 99s count.
    const uint32_t newer[][3] = {{2, 0, 0}, {1, 3, 0}, {1, 2, 4}, {1, 10, 0}};
    const uint32_t older[][3] = {{0, 99, 99}, {1, 1, 99}, {1, 2, 2}};
    for (const auto& v : newer) EXPECT_EQ(versionCompare(v, base), 1);
    for (const auto& v : older) EXPECT_EQ(versionCompare(v, base), -1);
    EXPECT_EQ(versionCompare(base, base), 0);
}

// Reads a manifest into a zeroed record, so fields the manifest does not set stay 0 or empty. The
// outcome goes out through ok because googletest's ASSERT macros need a function that returns
// void, so the caller has to check it.
UpdateState parsed(const std::string& json, int* ok) {
    UpdateState s = {};
    *ok = updateManifestParse(&s, json.data(), json.size());
    return s;
}

// The version must be a JSON string in an object at the top level, and it must parse as a version.
// Text after the closing brace refuses the whole manifest, even when the object before it is good.
TEST(UpdateManifest, RefusesWhatHasNoVersion) {
    const char* refused[] = {
        "",
        "{",
        "[\"1.2.3\"]",
        "{\"files\":[]}",
        "{\"version\":123}",
        "{\"version\":\"1.2.3a\"}",
        "{\"version\":\"one\"}",
        "{\"version\":\"1.2.3\"} trailing",
    };
    for (const char* text : refused) {
        // Neither 0 nor 1, so the 0 expected below has to come from the reader.
        int ok = -1;
        parsed(text, &ok);
        EXPECT_EQ(ok, 0) << text;
    }
    int ok = 0;
    UpdateState s = parsed("{\"version\":\" v2.0.1+build.7 with a long tail of text\"}", &ok);
    EXPECT_EQ(ok, 1);
    // The offered text is kept as written, with its leading blank, "v" and build suffix, and cut
    // to 31 characters. This one has 40. A manifest without files or notes is still a valid offer.
    EXPECT_EQ(std::string(s.offered), std::string(" v2.0.1+build.7 with a long tail of text").substr(0, 31));
    EXPECT_EQ(s.hasFile, 0);
    EXPECT_EQ(s.noteCount, 0);

    // Blanks before the numbers can push them past the stored cut: the
    // numbers the check compares are read from the whole text.
    s = parsed("{\"version\":\"" + std::string(29, ' ') + "v2.10.3\"}", &ok);
    ASSERT_EQ(ok, 1);
    // 29 blanks and "v2.10.3" make 36 characters, so the stored 31 end at "v2". Numbers read from
    // that copy would lose the 10 and the 3.
    EXPECT_EQ(strlen(s.offered), 31u);
    EXPECT_EQ(s.offeredNumbers[0], 2u);
    EXPECT_EQ(s.offeredNumbers[1], 10u);
    EXPECT_EQ(s.offeredNumbers[2], 3u);
}

TEST(UpdateManifest, NotesKeepOrderLimitAndCut) {
    // The empty string and the 7 are skipped and take no slot. That leaves "one", the joined line
    // and "note 3" to "note 12": twelve usable notes for ten slots, with "note 3" at index 2 and
    // "note 10" at index 9.
    std::string notes = "[\"one\", \"\", 7, \"two\\tthree\\nfour\"";
    for (int i = 3; i <= 12; i++) notes += ", \"note " + std::to_string(i) + "\"";
    notes += "]";
    int ok = 0;
    UpdateState s = parsed("{\"version\":\"1.0.0\",\"notes\":" + notes + "}", &ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(s.noteCount, 10);
    EXPECT_STREQ(s.notes[0], "one");
    EXPECT_STREQ(s.notes[1], "two three four");  // control bytes become spaces
    EXPECT_STREQ(s.notes[2], "note 3");
    EXPECT_STREQ(s.notes[9], "note 10");  // the eleventh and later are dropped

    std::string longNote(300, 'x');
    s = parsed("{\"version\":\"1.0.0\",\"notes\":[\"" + longNote + "\"]}", &ok);
    ASSERT_EQ(s.noteCount, 1);
    EXPECT_EQ(std::string(s.notes[0]), std::string(219, 'x'));
    // A cut in the middle of a two-byte character keeps the character out.
    std::string finnish = std::string(218, 'y') + "\xc3\xa4" + "zz";
    s = parsed("{\"version\":\"1.0.0\",\"notes\":[\"" + finnish + "\"]}", &ok);
    EXPECT_EQ(std::string(s.notes[0]), std::string(218, 'y'));

    // Cuts of texts that are no UTF-8 never empty a note: a run of bytes
    // that all look like the middle of a character is cut where it is.
    struct Case {
        std::string note;
        std::string kept;
    } cases[] = {
        {std::string(300, '\x80'), std::string(219, '\x80')},
        {"\xff" + std::string(300, '\xbf'), "\xff" + std::string(218, '\xbf')},
        {std::string(216, 'y') + "\xf0\x9f\x98\x80" + "zz", std::string(216, 'y')},  // four bytes, split
        {std::string(215, 'y') + "\xf0\x9f\x98\x80" + "zz", std::string(215, 'y') + "\xf0\x9f\x98\x80"},
        {std::string(219, 'y') + "\x80", std::string(219, 'y')},  // a stray byte past the cut
        {std::string(300, '\x01'), std::string(219, ' ')},
    };
    for (const Case& c : cases) {
        s = parsed("{\"version\":\"1.0.0\",\"notes\":[\"" + c.note + "\"]}", &ok);
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(s.noteCount, 1) << c.note.size();
        EXPECT_EQ(std::string(s.notes[0]), c.kept) << c.note.size();
    }
}

TEST(UpdateManifest, OnlyTheFirstEntryForThisSystemCounts) {
    // The size is put in as raw JSON text, so a row can pass a negative number, a fraction or a
    // quoted string.
    auto entry = [](const std::string& name, const std::string& size, const std::string& digest) {
        return "{\"name\":\"" + name + "\",\"size\":" + size + ",\"sha256\":\"" + digest + "\"}";
    };
    const std::string name = UPDATE_SYSTEM_FILE;
    const std::string upper(64, 'A');
    // The first entry with this system's exact name settles the matter: when its digest or size is
    // refused, a good second entry is not tried. Upper-case hex is refused, and so is a name that
    // differs in case. Entries that are not objects are passed over. 12.9 becomes 12, and
    // 9999999999 is held at 2147483647, the largest signed 32-bit number.
    struct Case {
        std::string files;
        int hasFile;
        uint64_t size;
    } cases[] = {
        {"[" + entry("other.AppImage", "5", kDigest) + "," + entry(name, "12", kDigest) + "]", 1, 12},
        {"[" + entry(name, "12", upper) + "," + entry(name, "12", kDigest) + "]", 0, 0},
        {"[" + entry(name, "0", kDigest) + "]", 0, 0},
        {"[" + entry(name, "-4", kDigest) + "]", 0, 0},
        {"[" + entry(name, "\"12\"", kDigest) + "]", 0, 0},
        {"[" + entry(name, "12", kDigest.substr(1)) + "]", 0, 0},
        {"[" + entry(name, "12", kDigest + "a") + "]", 0, 0},
        {"[" + entry(name, "12", std::string(63, 'a') + "g") + "]", 0, 0},
        {"[" + entry(name, "9999999999", kDigest) + "]", 1, 2147483647u},
        {"[" + entry(name, "12.9", kDigest) + "]", 1, 12},
        {"[" + entry("vnt_ruvva-x86_64.appimage", "12", kDigest) + "]", 0, 0},
        {"[\"" + name + "\", 5, " + entry(name, "3", kDigest) + "]", 1, 3},
        {"{}", 0, 0},
    };
    for (const Case& c : cases) {
        int ok = 0;
        UpdateState s = parsed("{\"version\":\"1.0.0\",\"files\":" + c.files + "}", &ok);
        // A bad file entry does not refuse the manifest. The version still counts, and the record
        // says hasFile 0 with a size of 0.
        ASSERT_EQ(ok, 1) << c.files;
        EXPECT_EQ(s.hasFile, c.hasFile) << c.files;
        EXPECT_EQ(s.fileSize, c.size) << c.files;
        if (c.hasFile) {
            EXPECT_STREQ(s.fileName, UPDATE_SYSTEM_FILE);
            EXPECT_EQ(std::string(s.fileDigest), kDigest);
        }
    }
}

TEST(UpdateProbe, SpaceForTwoCopiesAndTheMargin) {
    const uint64_t size = 50000000;
    // The limit is inclusive: for 50000000 bytes, 100000000 plus the margin is just enough, and
    // one byte less is not.
    EXPECT_EQ(updateSpaceEnough(2 * size + UPDATE_SPACE_MARGIN, size), 1);
    EXPECT_EQ(updateSpaceEnough(2 * size + UPDATE_SPACE_MARGIN - 1, size), 0);
    // Twice UINT64_MAX / 2 is UINT64_MAX - 1, so adding the margin can pass 64 bits. A wrapped sum
    // would be tiny and would pass as enough space.
    EXPECT_EQ(updateSpaceEnough(UINT64_MAX, UINT64_MAX / 2), 0);
    EXPECT_EQ(updateSpaceEnough(0, 0), 0);
}

// Gives a test its own data folder and install folder, and an environment in which the program
// counts as running from a release image. The tests work on the one record behind updateState(),
// so what a test needs in it has to be set by updateInit() or by hand.
class UpdateLocal : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    std::string data, folder, app;
    void SetUp() override {
        data = dir.file("data");
        folder = data + "/vnt-ruvva/update";
        app = dir.file("app");
        mkdir(app.c_str(), 0755);
        // The environment has to be in place before updateInit(), which takes its folder from it.
        // APPIMAGE stays unset, so a test that wants a successful probe must name a file itself.
        env.set("XDG_DATA_HOME", data.c_str());
        env.set("APPIMAGE", nullptr);
        env.set("APPDIR", releaseRunningFolder().c_str());
        env.set(UPDATE_PENDING_VARIABLE, nullptr);
        StderrCapture quiet;
        updateInit();
    }
    void TearDown() override { updateReleaseTransfers(); }
};

// The failed version is the note's first line, ended by a line break or a zero byte and cut to 31
// characters. It need not be a full version: "1.5" and a row of sevens count. A note that starts
// with a line break has an empty first line and counts as no failure.
TEST_F(UpdateLocal, InitMakesAPrivateFolderAndReadsTheFailedNote) {
    EXPECT_EQ(fileMode(folder), 0700);
    struct Case {
        std::string note;
        int flag;
        std::string version;
    } cases[] = {
        {"1.4.0", 1, "1.4.0"},
        {"1.4.0\nmore", 1, "1.4.0"},
        {"2.0.0\r\n", 1, "2.0.0"},
        {std::string("1.5") + '\0' + "x", 1, "1.5"},
        {"\n1.4.0", 0, ""},
        {std::string(40, '7'), 1, std::string(31, '7')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(folder + "/failed", c.note));
        StderrCapture capture;
        // The same record is filled again for each row. The "\n1.4.0" row follows rows that set
        // the flag, so its 0 also shows that a new init clears what the last one left.
        updateInit();
        std::string err = capture.take();
        UpdateState* s = updateState();
        EXPECT_EQ(s->previousFailure, c.flag) << c.note;
        EXPECT_EQ(std::string(s->failedVersion), c.version) << c.note;
        EXPECT_FALSE(pathExists(folder + "/failed")) << c.note;  // read once, then gone
        // The message on stderr and the flag must agree: the rollback is reported when a version
        // was read and not otherwise.
        EXPECT_EQ(err.find("the previous update to " + c.version + " failed and was rolled back") != std::string::npos,
                  c.flag == 1)
            << err;
    }
    // An empty note is removed too, and counts as none.
    ASSERT_TRUE(writeFile(folder + "/failed", ""));
    StderrCapture capture;
    updateInit();
    EXPECT_EQ(updateState()->previousFailure, 0);
    EXPECT_FALSE(pathExists(folder + "/failed"));
    EXPECT_NE(capture.take().find("update: checking "), std::string::npos);
}

// Unlike the failed note, this one must parse as a full version: "2.10" and a number above 1000000
// count as no accepted release. A line break or zero byte after the version does no harm.
TEST_F(UpdateLocal, InitReadsTheHighestReleaseAcceptedBefore) {
    EXPECT_EQ(updateState()->hasAccepted, 0);  // none yet
    EXPECT_EQ(std::string(updateState()->acceptedNote), folder + "/accepted");
    struct Case {
        std::string note;
        int has;
        uint32_t a, b, c;
    } cases[] = {
        {"2.10.3", 1, 2, 10, 3},
        {"2.10.3\n", 1, 2, 10, 3},
        {"v3.0.1+x", 1, 3, 0, 1},
        {"2.10", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {std::string("1.2.3") + '\0', 1, 1, 2, 3},
        {"9999999.0.0", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(folder + "/accepted", c.note));
        StderrCapture quiet;
        updateInit();
        UpdateState* s = updateState();
        // Rows with and without a valid version alternate on one record, so a has of 0 also shows
        // that an earlier success is cleared.
        EXPECT_EQ(s->hasAccepted, c.has) << c.note;
        if (c.has) {
            EXPECT_EQ(s->accepted[0], c.a) << c.note;
            EXPECT_EQ(s->accepted[1], c.b) << c.note;
            EXPECT_EQ(s->accepted[2], c.c) << c.note;
        }
        EXPECT_TRUE(pathExists(folder + "/accepted")) << c.note;  // kept for every later start
    }
}

TEST_F(UpdateLocal, BaseAddressAndKeyComeFromTheSettings) {
    env.set("RUVVA_FILES_ORIGIN", "http://127.0.0.1:9/files//");
    env.set("RUVVA_RELEASE_KEY", std::string(64, 'F').c_str());
    StderrCapture quiet;
    updateInit();
    // The slashes at the end of the origin shrink to one before "tiedostot/" is added. The key is
    // decoded from hex, "FF" giving 0xff, and here upper case is accepted, unlike in a manifest's
    // file digest.
    EXPECT_STREQ(updateState()->base, "http://127.0.0.1:9/files/tiedostot/");
    EXPECT_EQ(updateState()->keyValid, 1);
    EXPECT_EQ(updateState()->key[0], 0xff);
    EXPECT_STREQ(configReleaseKey(), std::string(64, 'F').c_str());
    for (const char* bad : {"", "abc", "zz00000000000000000000000000000000000000000000000000000000000000"}) {
        env.set("RUVVA_RELEASE_KEY", bad);
        updateInit();
        EXPECT_EQ(updateState()->keyValid, 0) << bad;
    }
    // An address that does not fit is no address: the check cannot start.
    std::string longOrigin = "http://127.0.0.1:9/" + std::string(300, 'a');
    env.set("RUVVA_FILES_ORIGIN", longOrigin.c_str());
    updateInit();
    EXPECT_STREQ(updateState()->base, "");
    // With no base address the start ends at once in UPDATE_NOTHING and leaves a reason, so this
    // test makes no request.
    updateStart();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_STREQ(updateState()->reasonText, "the request could not start");
}

TEST_F(UpdateLocal, ProbeNamesWhyTheRunningFileCannotBeReplaced) {
    UpdateState* s = updateState();
    // The probe takes the download size from the record. It is set by hand here because no
    // manifest has been read.
    s->fileSize = 1000;
    EXPECT_EQ(updateProbe(), 0);  // no APPIMAGE
    EXPECT_EQ(s->reason, UPDATE_REASON_NOT_INSTALLED);

    std::string p = app + "/" + UPDATE_SYSTEM_FILE;
    env.set("APPIMAGE", p.c_str());
    // Cleared before the next probe, so that a reason found afterwards was set by that probe and
    // not left from the one before.
    s->reason = 0;
    EXPECT_EQ(updateProbe(), 0);  // not there
    EXPECT_EQ(s->reason, UPDATE_REASON_NOT_INSTALLED);

    ASSERT_TRUE(writeFile(p, "old"));
    s->reason = 0;
    EXPECT_EQ(updateProbe(), 1);
    EXPECT_EQ(s->reason, 0);
    EXPECT_EQ(s->installKind, 1);
    EXPECT_EQ(std::string(s->running), p);
    EXPECT_EQ(std::string(s->runningFolder), app);
    // The new file, the helper and the old file are all named after the running file and lie
    // beside it, so the install folder is the one that must be writable.
    EXPECT_EQ(std::string(s->newPath), p + ".new");
    EXPECT_EQ(std::string(s->helperPath), p + ".helper");
    EXPECT_EQ(std::string(s->helperStart), p + ".helper");
    EXPECT_EQ(std::string(s->oldPath), p + ".old");
    EXPECT_EQ(std::string(s->program), p);
    // The probe must leave nothing of this name in the install folder.
    EXPECT_FALSE(pathExists(app + "/.vnt-update-probe"));

    // A relative value is joined to the working folder; "\" becomes "/".
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    env.set("APPIMAGE", (std::string("app\\") + UPDATE_SYSTEM_FILE).c_str());
    int relative = updateProbe();
    std::string running = s->running;
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked and before later tests run.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(relative, 1);
    EXPECT_EQ(running, dir.path + "/app/" + UPDATE_SYSTEM_FILE);

    // Too little space for two copies and the margin.
    env.set("APPIMAGE", p.c_str());
    // 2^50 bytes is about a million gigabytes, and two copies need twice that. The size goes back
    // to 1000 afterwards so that space does not decide the next probes.
    s->fileSize = 1ull << 50;
    EXPECT_EQ(updateProbe(), 0);
    EXPECT_EQ(s->reason, UPDATE_REASON_SPACE);
    s->fileSize = 1000;

    // A folder where no file can be made.
    env.set("APPIMAGE", "/proc/self/status");
    EXPECT_EQ(updateProbe(), 0);
    EXPECT_EQ(s->reason, UPDATE_REASON_UNWRITABLE);

    // A path that would have to be cut is refused rather than cut.
    std::string deep = app;
    while (deep.size() < 1250) deep += "/ddddddddddddddddddddddddddddddddddddddddddd";
    env.set("APPIMAGE", (deep + "/" + UPDATE_SYSTEM_FILE).c_str());
    EXPECT_EQ(updateProbe(), 0);
    EXPECT_EQ(s->reason, UPDATE_REASON_NOT_INSTALLED);
    // An empty value gives the same answer as an unset one.
    env.set("APPIMAGE", "");
    EXPECT_EQ(updateProbe(), 0);
    EXPECT_EQ(s->reason, UPDATE_REASON_NOT_INSTALLED);
}

// APPIMAGE is inherited by everything a release starts: it names this
// program's own file only when this program runs from that release's image
// (APPDIR), else some other release's file would be replaced.
TEST_F(UpdateLocal, ProbeTakesAppImageOnlyForAProgramOfItsImage) {
    UpdateState* s = updateState();
    s->fileSize = 1000;
    std::string p = app + "/" + UPDATE_SYSTEM_FILE;
    // The file exists and its folder is writable, so in the rows below APPDIR alone decides the
    // result.
    ASSERT_TRUE(writeFile(p, "old"));
    env.set("APPIMAGE", p.c_str());
    std::string mine = releaseRunningFolder();
    ASSERT_FALSE(mine.empty());
    std::string above = mine.substr(0, mine.rfind('/'));
    std::string link = dir.file("image-link");
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    // APPDIR must be this program's folder or one above it, with links resolved first. "/" is
    // above every folder and would let any program pass, so it is refused despite that rule.
    struct Case {
        const char* what;
        const char* appDir;  // null: not set
        int result;
    } cases[] = {
        {"no image folder", nullptr, 0},
        {"an empty image folder", "", 0},
        {"another release's image", app.c_str(), 0},
        {"a folder that is not there", "/nonexistent/image", 0},
        {"the root of everything", "/", 0},
        {"the folder of this program", mine.c_str(), 1},
        {"a folder above it", above.c_str(), 1},
        {"a link to it", link.c_str(), 1},
    };
    for (const Case& c : cases) {
        env.set("APPDIR", c.appDir);
        s->reason = 0;
        EXPECT_EQ(updateProbe(), c.result) << c.what;
        EXPECT_EQ(s->reason, c.result ? 0 : UPDATE_REASON_NOT_INSTALLED) << c.what;
    }
}

TEST_F(UpdateLocal, ReasonTextsForTheWindow) {
    EXPECT_STREQ(updateReasonText(UPDATE_REASON_UNWRITABLE), "Asennuskansioon ei voi kirjoittaa.");
    EXPECT_STREQ(updateReasonText(UPDATE_REASON_SPACE), "Levytilaa ei ole tarpeeksi.");
    EXPECT_STREQ(updateReasonText(UPDATE_REASON_NO_FILE), "Tälle järjestelmälle ei ole päivitystä.");
    EXPECT_STREQ(updateReasonText(UPDATE_REASON_NOT_INSTALLED), "Tämä ei ole asennettu versio.");
    // An unknown reason gives an empty text, not null, so the result can be used as a string
    // without a check.
    EXPECT_STREQ(updateReasonText(9), "");
}

TEST_F(UpdateLocal, StartedMarkerOnlyWhileAnUpdateIsPending) {
    std::string started = folder + "/started";
    env.set(UPDATE_PENDING_VARIABLE, "");
    updateMarkStarted();
    EXPECT_FALSE(pathExists(started));
    EXPECT_NE(getenv(UPDATE_PENDING_VARIABLE), nullptr);  // an empty value stays

    // A value that is not empty makes the call write the marker, readable by its owner alone, and
    // then remove the variable. That removal is what turns later calls into no-ops.
    env.set(UPDATE_PENDING_VARIABLE, "1");
    updateMarkStarted();
    EXPECT_EQ(readFile(started), "started");
    EXPECT_EQ(fileMode(started), 0600);
    EXPECT_EQ(getenv(UPDATE_PENDING_VARIABLE), nullptr);
    // Once written, a later frame writes nothing more.
    ASSERT_EQ(remove(started.c_str()), 0);
    updateMarkStarted();
    EXPECT_FALSE(pathExists(started));

    // No folder to write into: the variable goes all the same.
    env.set(UPDATE_PENDING_VARIABLE, "1");
    env.set("XDG_DATA_HOME", dir.file("missing").c_str());
    updateMarkStarted();
    EXPECT_EQ(getenv(UPDATE_PENDING_VARIABLE), nullptr);
}

// Without a started helper, signalling must not create the "go" file. The calls below are made in
// UPDATE_NOT_STARTED and have to leave that state as it is.
TEST_F(UpdateLocal, NoHandOverWithoutAStartedHelper) {
    EXPECT_EQ(updateHelperStarted(), 0);
    updateSignalHelper();
    EXPECT_FALSE(pathExists(folder + "/go"));
    // Launch, install and the download step do nothing outside their states.
    updateLaunch();
    updateBeginInstall();
    updateDownloadDone();
    updateManifestDone();
    EXPECT_EQ(updateHelperStarted(), 0);
    EXPECT_EQ(updateState()->state, UPDATE_NOT_STARTED);
    // The states are set by hand to reach updateCancel() without a download. Cancelling drops an
    // update that is ready, but an offer not yet taken up stays open.
    updateState()->state = UPDATE_READY;
    updateCancel();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    updateState()->state = UPDATE_OFFER;
    updateCancel();
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
}

}  // namespace
