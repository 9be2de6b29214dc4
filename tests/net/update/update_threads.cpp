// The update check and download against the stand-in file host over real
// loopback HTTP: a manifest, its signature and a release file made here,
// signed with a key pair made here and given through the release key setting.
#include <gtest/gtest.h>

#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "core/files.h"
#include "base/hash.h"
#include "standin.h"
#include "release_signing.h"
#include "test_util.h"
#include "update/update.h"
#include "version.h"

namespace {

std::string hex(const unsigned char* bytes, size_t n) { return releaseHex(bytes, n); }
std::string sha256Hex(const std::string& data) { return releaseSha256Hex(data); }

using KeyPair = ReleaseKeyPair;

// A version `ahead` major numbers above this build's.
std::string newerVersion(uint32_t ahead = 1) {
    // Only the major number is raised and the rest become zero, which is enough to be newer: from
    // 1.4.2, `ahead` 1 gives 2.0.0 and `ahead` 3 gives 4.0.0.
    uint32_t a = 0, b = 0, c = 0;
    versionParse(RUVVA_VERSION, &a, &b, &c);
    return std::to_string(a + ahead) + ".0.0";
}

// Joins the JSON by hand and escapes nothing, so the arguments must not contain quotes or
// backslashes. An empty `digest` means the real hash of `release` and a negative `size` means its
// real length; passing either one lets a test sign a manifest that disagrees with the file. The
// blank middle note is there on purpose: readers of the notes are expected to drop it.
std::string manifestFor(const std::string& version, const std::string& release, const std::string& digest = "",
                        long long size = -1) {
    return "{\"version\":\"" + version + "\",\"build\":\"abc\",\"notes\":[\"Uusi kirjasto\",\"\",\"Nopeampi\"]," +
           "\"files\":[{\"name\":\"" + UPDATE_SYSTEM_FILE + "\",\"size\":" +
           std::to_string(size < 0 ? (long long)release.size() : size) + ",\"sha256\":\"" +
           (digest.empty() ? sha256Hex(release) : digest) + "\"}]}";
}

// The hosts, the served folder and the keys are shared by the whole suite, so a published file
// stays until the next test overwrites or removes it. The program folder, the data folder and the
// environment belong to one test, so the marks kept under `folder` last from one check to the next
// within a test but do not reach another test.
class Update : public ::testing::Test {
protected:
    static TempDir* root;
    // Both hosts serve the same folder, so one publish reaches both. They differ only in the --cut
    // option, which names the release file with 5000, far below its 200028 bytes.
    static Standin host, cutting;
    // `key` is the one whose public half goes into the release key setting; `otherKey` makes
    // well-formed signatures that must still be refused.
    static KeyPair key, otherKey;
    TempDir dir;
    EnvGuard env;
    std::string files, app, p, data, folder;
    const std::string release = std::string("#!/bin/sh\n# the new release\n") + std::string(200000, 'r');

    static void SetUpTestSuite() {
        // sodium_init returns 1 when the library is already initialised and a negative value only
        // on failure, so 1 has to pass as well.
        ASSERT_GE(sodium_init(), 0);
        root = new TempDir();
        mkdir((root->path + "/tiedostot").c_str(), 0755);
        ASSERT_TRUE(host.start({"--root", root->path}));
        ASSERT_TRUE(cutting.start({"--root", root->path, "--cut", std::string(UPDATE_SYSTEM_FILE) + "=5000"}));
    }
    static void TearDownTestSuite() {
        // The hosts are stopped before the folder they serve is deleted.
        host.stop();
        cutting.stop();
        delete root;
    }
    void SetUp() override {
        files = root->path + "/tiedostot/";
        app = dir.file("app");
        mkdir(app.c_str(), 0755);
        // The file that plays the running release has the same name as the published file, but
        // lives in its own folder. The update puts its .new, .new.tmp, .helper and .old names
        // beside it, so this folder must be writable.
        p = app + "/" + UPDATE_SYSTEM_FILE;
        ASSERT_TRUE(writeFile(p, "the running release"));
        data = dir.file("data");
        // This lies below the XDG_DATA_HOME set a little further down. The tests read and write
        // the marks here directly, so the path must match the one the update code builds.
        folder = data + "/vnt-ruvva/update";
        env.set("XDG_DATA_HOME", data.c_str());
        env.set("APPIMAGE", p.c_str());
        env.set("APPDIR", releaseRunningFolder().c_str());
        env.set("RUVVA_FILES_ORIGIN", (host.origin + "/files").c_str());
        env.set("RUVVA_RELEASE_KEY", hex(key.pub, sizeof key.pub).c_str());
        env.set(UPDATE_PENDING_VARIABLE, nullptr);
    }
    // This runs even when a failed ASSERT left the test early, at a point where a check or a
    // download may still be under way.
    void TearDown() override { updateReleaseTransfers(); }

    // A failed ASSERT in here returns from this helper only; the calling test carries on and fails
    // at its own expectations. The signature is taken as given, so a test can pair a manifest with
    // a wrong one.
    void publish(const std::string& manifest, const std::string& signature, const std::string& file) {
        ASSERT_TRUE(writeFile(files + "release.json", manifest));
        ASSERT_TRUE(writeFile(files + "release.json.sig", signature));
        ASSERT_TRUE(writeFile(files + UPDATE_SYSTEM_FILE, file));
    }
    void publishSigned(const std::string& manifest, const std::string& file) {
        // The signature covers the exact bytes of the manifest, so the string that is signed and
        // the string that is written must be the same one.
        publish(manifest, key.sign(manifest), file);
    }
    // updateInit, updateStart and the manifest step until it leaves state 1.
    std::string check() {
        // Calling updateInit every time makes each check behave like a fresh start of the program,
        // with only the files on disk carried over. The result of the wait is ignored: after a
        // timeout the state is still UPDATE_CHECKING, so callers have to test the state
        // themselves. What is returned is the captured log text.
        StderrCapture capture;
        updateInit();
        updateStart();
        waitFor(30000, [&] {
            // Nothing else drives the transfers here, so the loop calls the step itself, over and
            // over, and only while the state says there is a check to finish.
            if (updateState()->state == UPDATE_CHECKING) updateManifestDone();
            return updateState()->state != UPDATE_CHECKING;
        }, 10);
        return capture.take();
    }
    // Needs a check() that ended in an installable offer. Without one, updateBeginInstall leaves
    // the state alone, the wait ends at once and the state is still what it was before.
    std::string download() {
        StderrCapture capture;
        updateBeginInstall();
        waitFor(60000, [&] {
            if (updateState()->state == UPDATE_DOWNLOADING) updateDownloadDone();
            return updateState()->state != UPDATE_DOWNLOADING;
        }, 10);
        return capture.take();
    }
    // Holds after every refusal and failure: the running file keeps its bytes and none of the four
    // names used beside it is left behind.
    void expectUntouched() {
        EXPECT_EQ(readFile(p), "the running release");
        EXPECT_FALSE(pathExists(p + ".new"));
        EXPECT_FALSE(pathExists(p + ".new.tmp"));
        EXPECT_FALSE(pathExists(p + ".helper"));
        EXPECT_FALSE(pathExists(p + ".old"));
    }
};
TempDir* Update::root = nullptr;
Standin Update::host, Update::cutting;
KeyPair Update::key, Update::otherKey;

TEST_F(Update, AGoodReleaseIsOfferedDownloadedAndHandedToTheHelper) {
    publishSigned(manifestFor(newerVersion(), release), release);
    // Leftovers of an earlier attempt are replaced.
    ASSERT_TRUE(writeFile(p + ".new", "stale"));
    ASSERT_TRUE(writeFile(p + ".old", "stale"));
    std::string err = check();
    // The pointer is kept and read again after the download and the launch, so it relies on
    // updateState() handing out the same object throughout.
    UpdateState* s = updateState();
    ASSERT_EQ(s->state, UPDATE_OFFER) << err;
    EXPECT_EQ(s->canInstall, 1);
    EXPECT_EQ(s->reason, 0);
    EXPECT_EQ(std::string(s->offered), newerVersion());
    // The manifest lists three notes, but the blank one is skipped and the two others close up.
    ASSERT_EQ(s->noteCount, 2);
    EXPECT_STREQ(s->notes[0], "Uusi kirjasto");
    EXPECT_STREQ(s->notes[1], "Nopeampi");
    EXPECT_EQ(s->fileSize, release.size());
    // Both transfers must be let go once their contents have been judged, whatever the verdict;
    // the refusal tests look for the same.
    EXPECT_EQ(s->manifest, nullptr);
    EXPECT_EQ(s->signature, nullptr);
    std::string available = "update: " + newerVersion() + " is available, this build is " + RUVVA_VERSION;
    EXPECT_NE(err.find(available), std::string::npos) << err;

    err = download();
    ASSERT_EQ(s->state, UPDATE_READY) << err;
    EXPECT_EQ(s->received, release.size());
    EXPECT_EQ(s->download, nullptr);
    EXPECT_NE(err.find("update: downloading " + newerVersion() + " (" + std::to_string(release.size()) + " bytes)"),
              std::string::npos);
    EXPECT_NE(err.find("update: " + newerVersion() + " is ready to install"), std::string::npos);
    EXPECT_EQ(readFile(p), "the running release");
    EXPECT_EQ(readFile(p + ".new"), release);
    EXPECT_EQ(fileMode(p + ".new"), 0755);
    // The helper is a copy of the release that is running now, not of the new one, and the running
    // file itself stays as it was until the helper acts.
    EXPECT_EQ(readFile(p + ".helper"), "the running release");
    EXPECT_EQ(fileMode(p + ".helper"), 0755);
    EXPECT_FALSE(pathExists(p + ".old"));
    EXPECT_FALSE(pathExists(p + ".new.tmp"));

    // The helper copy is started with the argument list the helper checks.
    // Here it is a script that writes down how it was started.
    std::string seen = dir.file("seen");
    // The shell's own output target is read first, because inside the loop output is redirected to
    // the file. The list is written under a .part name and then renamed, so the wait below, which
    // looks only for the final name, cannot see a half-written list.
    std::string recorder = "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\n"
                           "for a in \"$0\" \"$@\" \"$out\"; do echo \"$a\"; done > '" + seen + ".part'\n" +
                           "mv '" + seen + ".part' '" + seen + "'\n";
    ASSERT_TRUE(writeFile(p + ".helper", recorder));
    // A go file from an earlier attempt would tell the new helper to proceed while this program is
    // still running, so the launch has to remove it first.
    ASSERT_TRUE(writeFile(folder + "/go", "left from before"));
    {
        StderrCapture capture;
        updateLaunch();
        err = capture.take();
    }
    EXPECT_EQ(s->state, UPDATE_READY);
    EXPECT_EQ(updateHelperStarted(), 1);
    EXPECT_NE(err.find("update: the helper started, waiting for the exit"), std::string::npos);
    EXPECT_FALSE(pathExists(folder + "/go"));
    waitFor(30000, [&] { return pathExists(seen); }, 10);
    std::string expected;
    // One line each for the path the script was started by and its fourteen arguments, in order.
    // The last entry is not an argument but the output target the script found, which shows that
    // the helper's output is detached from this process. The process number is this test's own,
    // since that is the exit to wait for.
    for (const std::string& a :
         {p + ".helper", std::string("--apply-update"), std::to_string(getpid()), folder + "/go", folder + "/started",
          folder + "/failed", folder + "/apply.log", newerVersion(), std::string("appimage"), p, p + ".new",
          p + ".old", p, p + ".helper", sha256Hex(release), std::string("/dev/null")})
        expected += a + "\n";
    EXPECT_EQ(readFile(seen), expected);

    // Shutdown's last act tells it to go.
    updateSignalHelper();
    EXPECT_EQ(readFile(folder + "/go"), "go");
    EXPECT_EQ(fileMode(folder + "/go"), 0600);
}

TEST_F(Update, TheCheckAsksForFreshCopiesWithoutFollowingRedirects) {
    publishSigned(manifestFor(newerVersion(), release), release);
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    download();
    ASSERT_EQ(updateState()->state, UPDATE_READY);
    // The host's own request log is fetched with the plain HTTP calls and polled until httpPoll
    // gives something other than 0.
    HttpTransfer* t = httpGet((host.origin + "/test/log").c_str());
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    waitFor(20000, [&] { return httpPoll(t, &status, &body, &length) != 0; }, 10);
    // The body is copied into a string before the transfer it came from is released.
    std::string log = body ? std::string(body, length) : "";
    httpRelease(t);
    // The manifest and its signature carry a `t` query, so their addresses differ from the plain
    // ones a cache could hold. The release file is asked for without one, which the closing quote
    // right after its name proves.
    EXPECT_NE(log.find("\"/files/tiedostot/release.json?t="), std::string::npos) << log;
    EXPECT_NE(log.find("\"/files/tiedostot/release.json.sig?t="), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("\"/files/tiedostot/") + UPDATE_SYSTEM_FILE + "\""), std::string::npos) << log;
}

TEST_F(Update, RefusedManifestsLeaveNothingToDo) {
    const std::string good = manifestFor(newerVersion(), release);
    std::string flipped = key.sign(good);
    // One changed bit keeps the signature at 64 bytes, so it gets past the length test and fails
    // in the verification itself.
    flipped[10] ^= 1;
    std::string tampered = good;
    // Turning "Nopeampi" into "nopeampi" leaves the JSON valid and its length the same, so only
    // the signature can give it away.
    tampered[tampered.find("Nopeampi")] = 'n';
    const std::string notVersion = manifestFor(newerVersion() + "a", release);
    const std::string unreadable = "{\"version\":\"" + newerVersion() + "\",";
    // The message tells at which step a manifest was stopped. Wrong lengths, such as signatures of
    // 63 and 65 bytes, are refused before verification and logged with both HTTP statuses; a reply
    // over its size limit is logged as status 0. The last two are signed correctly, so they pass
    // verification and fail on the version. The oversized manifest is also signed correctly,
    // leaving its size as the only reason to refuse it.
    struct Case {
        const char* what;
        std::string manifest, signature;
        std::string message;
    } cases[] = {
        {"bad signature", good, flipped, "update: the manifest signature is invalid"},
        {"other key", good, otherKey.sign(good), "update: the manifest signature is invalid"},
        {"edited after signing", tampered, key.sign(good), "update: the manifest signature is invalid"},
        {"short signature", good, key.sign(good).substr(0, 63), "update: manifest HTTP 200, signature HTTP 200"},
        {"long signature", good, key.sign(good) + "x", "update: manifest HTTP 200, signature HTTP 200"},
        {"empty manifest", "", key.sign(""), "update: manifest HTTP 200, signature HTTP 200"},
        {"manifest over 64 KiB", good + std::string(65536, ' '), key.sign(good + std::string(65536, ' ')),
         "update: manifest HTTP 0, signature HTTP 200"},
        {"signature over 1 KiB", good, std::string(1025, 's'), "update: manifest HTTP 200, signature HTTP 0"},
        {"not a version", notVersion, key.sign(notVersion), "update: the manifest version is not a version"},
        {"unreadable", unreadable, key.sign(unreadable), "update: the manifest version is not a version"},
    };
    for (const Case& c : cases) {
        publish(c.manifest, c.signature, release);
        std::string err = check();
        EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(updateState()->manifest, nullptr) << c.what;
        EXPECT_EQ(updateState()->signature, nullptr) << c.what;
        expectUntouched();
    }

    // Missing files answer 404.
    ASSERT_EQ(remove((files + "release.json.sig").c_str()), 0);
    std::string err = check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_NE(err.find("update: manifest HTTP 200, signature HTTP 404"), std::string::npos) << err;

    // A build without a release key accepts no manifest at all.
    publishSigned(good, release);
    env.set("RUVVA_RELEASE_KEY", "");
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_NE(err.find("update: the manifest signature is invalid"), std::string::npos) << err;
    expectUntouched();
}

TEST_F(Update, QuietOutcomesAndOffersThatCannotBeInstalled) {
    // This build's own version, and an older one: nothing to do, quietly.
    for (const std::string& version : {std::string(RUVVA_VERSION), std::string("v0.0.1+old")}) {
        publishSigned(manifestFor(version, release), release);
        std::string err = check();
        EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << version;
        EXPECT_NE(err.find(std::string("update: this build ") + RUVVA_VERSION + " is current against " + version),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("WARN"), std::string::npos) << err;
    }

    // Not started from an installed single file: never offered.
    publishSigned(manifestFor(newerVersion(), release), release);
    env.set("APPIMAGE", nullptr);
    std::string err = check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_NE(err.find("update: this is not an installed release; " + newerVersion() + " is not offered"),
              std::string::npos)
        << err;
    env.set("APPIMAGE", p.c_str());

    // The version that failed on the previous start is not offered again.
    mkdir(data.c_str(), 0700);
    mkdir((data + "/vnt-ruvva").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(writeFile(folder + "/failed", newerVersion()));
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_EQ(updateState()->previousFailure, 1);
    EXPECT_NE(err.find("update: " + newerVersion() + " failed on the previous start; not offered again in this run"),
              std::string::npos)
        << err;

    // No usable file for this system: an offer the window explains.
    publishSigned(manifestFor(newerVersion(), release, std::string(64, 'A')), release);
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
    EXPECT_EQ(updateState()->canInstall, 0);
    EXPECT_EQ(updateState()->reason, UPDATE_REASON_NO_FILE);
    EXPECT_NE(err.find("update: " + newerVersion() + " has no file for this system"), std::string::npos) << err;
    updateBeginInstall();  // not installable: nothing starts
    EXPECT_EQ(updateState()->state, UPDATE_OFFER);
    EXPECT_EQ(updateState()->download, nullptr);

    expectUntouched();
}

TEST_F(Update, AnOlderSignedManifestReplayedLaterIsRefused) {
    publishSigned(manifestFor(newerVersion(2), release), release);
    std::string err = check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER) << err;
    EXPECT_EQ(readFile(folder + "/accepted"), newerVersion(2));
    EXPECT_EQ(fileMode(folder + "/accepted"), 0600);

    // Still newer than this build, and signed, but older than what was seen:
    // refused on this start and on every later one.
    for (int run = 0; run < 2; run++) {
        publishSigned(manifestFor(newerVersion(1), release), release);
        err = check();
        EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << err;
        EXPECT_NE(err.find("update: the manifest offers " + newerVersion(1) + ", older than " + newerVersion(2) +
                           " offered before"),
                  std::string::npos)
            << err;
        EXPECT_EQ(readFile(folder + "/accepted"), newerVersion(2));
        expectUntouched();
    }

    // The same release again is still offered (the user said "later"), and
    // a newer one raises the mark. Blanks that push the numbers past the
    // stored text's cut do not change what is compared.
    publishSigned(manifestFor(newerVersion(2), release), release);
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_OFFER) << err;
    // The 29 blanks are part of the signed version text, yet the mark read back below holds the
    // bare version. The check after it offers an older version and must be refused, which shows
    // that the full number was compared.
    publishSigned(manifestFor(std::string(29, ' ') + newerVersion(3), release), release);
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_OFFER) << err;
    EXPECT_EQ(readFile(folder + "/accepted"), newerVersion(3));
    publishSigned(manifestFor(newerVersion(2), release), release);
    err = check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING) << err;

    // A manifest that fails its signature never moves the mark.
    std::string forged = manifestFor(newerVersion(9), release);
    publish(forged, otherKey.sign(forged), release);
    check();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_EQ(readFile(folder + "/accepted"), newerVersion(3));
}

TEST_F(Update, DownloadsThatFailTheirChecksLeaveTheProgramAlone) {
    // Same length as the release with only the last byte changed, so the size test passes and the
    // hash has to catch it.
    const std::string other = release.substr(0, release.size() - 1) + "R";
    struct Case {
        const char* what;
        std::string manifest, file;
        bool cut;
        std::string message;
    } cases[] = {
        {"other content", manifestFor(newerVersion(), release), other, false, "update: the package hash is wrong"},
        {"one byte short", manifestFor(newerVersion(), release), release.substr(1), false,
         "update: the package size is wrong"},
        {"one byte more", manifestFor(newerVersion(), release), release + "x", false,
         "update: the package size is wrong"},
        {"cut off", manifestFor(newerVersion(), release), release, true, "update: the package size is wrong"},
    };
    for (const Case& c : cases) {
        // The setting is not put back afterwards, so the case that uses the cutting host has to
        // stay last in the list.
        if (c.cut) env.set("RUVVA_FILES_ORIGIN", (cutting.origin + "/files").c_str());
        publishSigned(c.manifest, c.file);
        check();
        ASSERT_EQ(updateState()->state, UPDATE_OFFER) << c.what;
        ASSERT_EQ(updateState()->canInstall, 1) << c.what;
        std::string err = download();
        EXPECT_EQ(updateState()->state, UPDATE_FAILED) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(updateState()->download, nullptr);
        expectUntouched();
        updateLaunch();  // nothing ready: no helper
        EXPECT_EQ(updateHelperStarted(), 0);
    }
}

TEST_F(Update, PreparationAndLaunchFailuresCleanUp) {
    publishSigned(manifestFor(newerVersion(), release), release);

    // The new file cannot be written: its temporary is in the way.
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    // A folder with a file inside cannot be replaced by a plain file or removed with a simple
    // unlink or rmdir, so writing the temporary is bound to fail.
    ASSERT_EQ(mkdir((p + ".new.tmp").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(p + ".new.tmp/x", "x"));
    std::string err = download();
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    EXPECT_NE(err.find("update: the new file could not be written"), std::string::npos) << err;
    EXPECT_FALSE(pathExists(p + ".new"));
    EXPECT_FALSE(pathExists(p + ".helper"));
    ASSERT_EQ(pathRemoveTree((p + ".new.tmp").c_str()), 1);

    // The running file went away after the check: no helper copy.
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    // The file is moved only after the check, which needs it in place to make an installable
    // offer, and is moved back before expectUntouched reads it. By then a .new file may already
    // have been written, and it must be gone too.
    ASSERT_EQ(rename(p.c_str(), (p + ".moved").c_str()), 0);
    err = download();
    ASSERT_EQ(rename((p + ".moved").c_str(), p.c_str()), 0);
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    EXPECT_NE(err.find("update: the helper copy failed"), std::string::npos) << err;
    expectUntouched();

    // The helper copy is gone when it is to be started.
    check();
    download();
    ASSERT_EQ(updateState()->state, UPDATE_READY);
    ASSERT_EQ(remove((p + ".helper").c_str()), 0);
    {
        StderrCapture capture;
        updateLaunch();
        err = capture.take();
    }
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    EXPECT_EQ(updateHelperStarted(), 0);
    EXPECT_NE(err.find("update: the helper could not start"), std::string::npos) << err;
    expectUntouched();
    // With no helper started there is nobody to signal, so no go file may appear for a later
    // helper to find.
    updateSignalHelper();
    EXPECT_FALSE(pathExists(folder + "/go"));
}

// Whatever was left at the names beside the running file, a link among
// them, is replaced and never written through: the running file's bytes
// (and mode 0755) must not land where a link points.
TEST_F(Update, LinksLeftBesideTheRunningFileAreReplacedNotWrittenThrough) {
    publishSigned(manifestFor(newerVersion(), release), release);
    std::string target = dir.file("target"), existing = dir.file("existing");
    struct Case {
        const char* what;
        std::string name, to;
    } cases[] = {
        {"a dangling link at the helper's name", p + ".helper", target},
        {"a link to a file at the helper's name", p + ".helper", existing},
        {"a dangling link at the new file's name", p + ".new", target},
        {"a dangling link at the old file's name", p + ".old", target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target must not exist at the start of each round: it is what makes the link dangle,
        // and its appearance would show that something was written through the link.
        unlink(target.c_str());
        ASSERT_TRUE(writeFile(existing, "someone else's"));
        // Mode 0600 differs from the 0755 given to the copies, so a chmod that followed the link
        // would show even if the contents were left alone.
        ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
        ASSERT_EQ(symlink(c.to.c_str(), c.name.c_str()), 0);
        check();
        ASSERT_EQ(updateState()->state, UPDATE_OFFER);
        std::string err = download();
        EXPECT_EQ(updateState()->state, UPDATE_READY) << err;
        EXPECT_FALSE(pathExists(target));
        EXPECT_EQ(readFile(existing), "someone else's");
        EXPECT_EQ(fileMode(existing), 0600);
        struct stat st;
        // lstat looks at the name itself; stat would follow a link that was still there and report
        // the file behind it.
        ASSERT_EQ(lstat((p + ".helper").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(p + ".helper"), "the running release");
        EXPECT_EQ(fileMode(p + ".helper"), 0755);
        ASSERT_EQ(lstat((p + ".new").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(p + ".new"), release);
        EXPECT_NE(lstat((p + ".old").c_str(), &st), 0);
        // The next round creates its link at one of these names, and symlink fails when the name
        // is taken.
        for (const char* leftover : {".new", ".helper", ".old"}) unlink((p + leftover).c_str());
    }
}

TEST_F(Update, AReplyAboveTheDownloadLimitIsRefusedBeforeItArrives) {
    // A sparse file one byte above 96 MiB, named in a correctly signed manifest.
    std::string big = files + UPDATE_SYSTEM_FILE;
    ASSERT_TRUE(writeFile(big, ""));
    // Extending the empty file with truncate gives it its length, 100663297 bytes, without writing
    // the data.
    ASSERT_EQ(truncate(big.c_str(), (off_t)UPDATE_DOWNLOAD_LIMIT + 1), 0);
    // The size in the manifest matches the file, so the limit is what refuses it. The made-up
    // digest does no harm, as the download fails on its size first.
    std::string manifest = manifestFor(newerVersion(), "", std::string(64, 'b'), (long long)UPDATE_DOWNLOAD_LIMIT + 1);
    // Written one by one because publish() would also overwrite the big file.
    ASSERT_TRUE(writeFile(files + "release.json", manifest));
    ASSERT_TRUE(writeFile(files + "release.json.sig", key.sign(manifest)));
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    // canInstall also depends on the free space, and without enough of it the download would never
    // start.
    if (!updateState()->canInstall) GTEST_SKIP() << "not enough free space for the probe here";
    std::string err = download();
    EXPECT_EQ(updateState()->state, UPDATE_FAILED);
    EXPECT_NE(err.find("response exceeds 100663296 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("update: the package size is wrong"), std::string::npos) << err;
    expectUntouched();
    // The served folder is shared with the other tests, so the big file is not left in it.
    ASSERT_EQ(remove(big.c_str()), 0);
}

TEST_F(Update, ACancelEndsTheDownload) {
    publishSigned(manifestFor(newerVersion(), release), release);
    check();
    ASSERT_EQ(updateState()->state, UPDATE_OFFER);
    {
        StderrCapture quiet;
        updateBeginInstall();
    }
    // No step runs between the start and the cancel, so the state is certain to be
    // UPDATE_DOWNLOADING here, however fast the host answers.
    ASSERT_EQ(updateState()->state, UPDATE_DOWNLOADING);
    EXPECT_NE(updateState()->download, nullptr);
    EXPECT_EQ(updateState()->expected, release.size());
    updateCancel();
    EXPECT_EQ(updateState()->state, UPDATE_NOTHING);
    EXPECT_EQ(updateState()->download, nullptr);
    updateDownloadDone();  // nothing to step any more
    expectUntouched();
}

}  // namespace
