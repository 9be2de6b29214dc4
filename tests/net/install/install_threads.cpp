// Install jobs over the stand-in file host and mirror on loopback: whole jobs
// from queued to installed (listed archive, Windows path), the mirror as
// fallback and as first choice, checksum mismatches and missing checksums
// (a file from a folder listing is installed unchecked), cut and missing downloads (redirects: download_threads),
// hostile archives, the parallel limit, cancelling and queueing a failed
// game again. Archives are made by the real tools.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "catalog/catalog.h"
#include "core/boottrace.h"
#include "catalog/game_files_fetch.h"
#include "base/hash.h"
#include "install/install.h"
#include "install/plan.h"
#include "library/library.h"
#include "prefs/prefs.h"
#include "install_support.h"
#include "standin.h"
#include "test_util.h"
#include "wine/runtime.h"

namespace {

// Makes a zip of the given files (name -> contents) with the zip tool.
std::string makeZip(const TempDir& work, const std::string& archive,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    // Starts from an empty source folder, so that the archive holds the given files and no
    // leftovers of an earlier call with the same archive name.
    std::string src = work.file("src-" + archive);
    runProgram({"/usr/bin/rm", "-rf", src});
    std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", "-r", work.file(archive)};
    for (auto& [name, data] : files) {
        // A name may hold folders: for docs/readme.txt the path is cut at its last slash and
        // src/docs is made first. A plain name just makes src itself.
        std::string path = src + "/" + name;
        runProgram({"/usr/bin/mkdir", "-p", path.substr(0, path.rfind('/'))});
        writeFile(path, data);
        argv.push_back(name);
    }
    // zip would add to an archive left here by an earlier call, so that one is removed before the
    // run.
    unlink(work.file(archive).c_str());
    // Runs in the source folder, so the relative names in argv are both found and stored as they
    // were given.
    RunResult r = runProgram(argv, {}, 60, src);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(work.file(archive));
}

// A zip whose member names are stored exactly as given, whatever they hold.
std::string makeRawZip(const TempDir& work, const std::string& archive, const std::vector<std::string>& names) {
    // The names go straight to Python's zipfile, because the zip tool only packs files that exist
    // on disk and a member that climbs out of its folder cannot be made that way. With -c,
    // sys.argv[1] is the archive and the member names follow.
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                         "for n in sys.argv[2:]:\n    z.writestr(zipfile.ZipInfo(n), b'data of ' + n.encode())\n"
                         "z.close()\n";
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", script, work.file(archive)};
    argv.insert(argv.end(), names.begin(), names.end());
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(work.file(archive));
}

// Fixture for install jobs over plain http. Tests fill host and mirror, call start(), describe
// games with serveArray() or postPelit(), add them with queue() and drive them with pumpAll(),
// then look at the job, the library and the data folder. The queue, the library and the
// preferences are process-wide, so TearDown() has to clear them between tests.
class Install : public ::testing::Test {
protected:
    TempDir work;   // scratch for archives
    TempDir host;   // served under /files/
    TempDir mirror; // served under /mirror/
    TempDir home;   // XDG_DATA_HOME
    Standin service;
    EnvGuard env;
    std::string data;  // the data folder
    // Taken at construction, before start() writes its own values, so TearDown() can restore what
    // the process had.
    PrefValues savedPrefs = g_prefs;
    std::vector<std::string> titles;

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--root", host.path, "--mirror-root", mirror.path};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(service.start(args));
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", (service.origin + "/files").c_str());
        env.set("RUVVA_MIRROR_ORIGIN", (service.origin + "/mirror").c_str());
        env.set("XDG_DATA_HOME", home.path.c_str());
        data = home.path + "/vnt-ruvva";
        libraryOpenFrom(home.path.c_str());
        installQueueInit(&g_installQueue, data.c_str());
        g_prefs.parallel = 2;
        g_prefs.preferMirror = 0;
    }

    void TearDown() override {
        // Shutdown comes first, while the jobs it may still work on exist. The structs, their
        // array and the queue's fields are then cleared, so the next test begins with a count of
        // 0.
        installQueueShutdown(&g_installQueue);
        for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
        free(g_installQueue.jobs);
        memset(&g_installQueue, 0, sizeof g_installQueue);
        libraryFree();
        g_prefs = savedPrefs;
        service.stop();
    }

    std::string fileUrl(const std::string& rel) const { return service.origin + "/files/VNT/" + rel; }

    void put(const TempDir& root, const std::string& rel, const std::string& bytes) {
        std::string path = root.path + "/" + rel;
        runProgram({"/usr/bin/mkdir", "-p", path.substr(0, path.rfind('/'))});
        // A failure here ends only put() and not the calling test, which then goes on without the
        // file.
        ASSERT_TRUE(writeFile(path, bytes));
    }

    // The file array of game id: one version "1.0" with its archive entry.
    void serveArray(int id, const std::string& name, const std::string& url, const std::string& sha,
                    bool windows = false) {
        // Plain string building without escapes, so the values must be free of quotes and
        // backslashes. An empty digest drops the sha256 field, and only Windows archives get a
        // platform field.
        std::string archive = "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"" + name +
                              "\",\"version\":\"1.0\",\"url\":\"" + url + "\",\"status\":\"ready\"," +
                              (sha.empty() ? "" : "\"sha256\":\"" + sha + "\",") +
                              (windows ? "\"platform\":\"windows\"," : "") + "\"ready_on\":[\"linux-x11\"]}";
        std::string game = "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"1.0\"}";
        std::string body = "{\"data\":{\"changed\":5,\"files\":[" + archive + "," + game + "]}}";
        postPelit(id, body, "");
    }

    void postPelit(int id, const std::string& body, const std::string& params) {
        ASSERT_EQ(service.post("/test/pelit?id=" + std::to_string(id) + params, body), 200);
    }

    // Paths the stand-in (or another one) was asked for, in order.
    std::vector<std::string> requested(const Standin* from = nullptr) {
        // A null pointer stands for the fixture's own service. The test's control calls under
        // /test/ are left out, so the list can be checked for what the jobs fetched.
        std::vector<std::string> paths;
        for (const StandinRequest& r : (from ? from : &service)->requests())
            if (r.path.rfind("/test/", 0) != 0) paths.push_back(r.path);
        return paths;
    }

    // The address names the game's folder. An empty version leaves the choice to the install,
    // which takes "1.0" from the arrays served here. The same id may give back an existing job:
    // one that has failed or is still on its way is reused, while an installed one gets a new job
    // beside it.
    InstallJob* queue(int id, const std::string& folderRel, int platform = CATALOG_PLATFORM_DOS,
                      const char* version = "") {
        titles.push_back("Peli " + std::to_string(id));
        std::string address = service.origin + "/files/VNT/" + folderRel;
        CatalogGame game = {};
        game.id = id;
        game.platform = platform;
        game.year = 1994;
        game.changed = 5;
        game.title = titles.back().c_str();
        game.downloadAddress = address.c_str();
        return installQueueAdd(&g_installQueue, &game, version, nullptr);
    }

    // Both end states count, so cancelled jobs, which are failed ones, do not hold up the wait.
    // With no jobs the answer is true.
    bool settled() const {
        for (uint32_t i = 0; i < g_installQueue.count; i++) {
            uint32_t s = g_installQueue.jobs[i]->state;
            if (s != INSTALL_INSTALLED && s != INSTALL_FAILED) return false;
        }
        return true;
    }

    // Pumps until every job is installed or failed (at most 30 s); the
    // largest number of jobs seen in states 1 to 3 at once goes to *peak.
    void pumpAll(uint32_t* peak = nullptr, uint64_t seconds = 30) {
        bool done = waitFor((int)seconds * 1000, [&] {
            installPump(nullptr);
            uint32_t active = 0;
            for (uint32_t k = 0; k < g_installQueue.count; k++) {
                uint32_t s = g_installQueue.jobs[k]->state;
                // Relies on the order of the state values: queued lies below this range, and
                // installed and failed lie outside it. Inserting a state or changing their order
                // would change what is counted.
                if (s >= INSTALL_LISTING && s <= INSTALL_UNPACKING) active++;
            }
            // The peak only ever grows and is never reset here, so the caller has to start it at
            // 0. It is sampled after each pump.
            if (peak && active > *peak) *peak = active;
            return settled();
        }, 1);
        if (!done) ADD_FAILURE() << "the jobs did not settle in time";
    }

    std::string game(int id, const std::string& rel) const {
        return data + "/games/" + std::to_string(id) + "/" + rel;
    }
};

TEST_F(Install, ListedArchiveFromQueuedToInstalled) {
    start();
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", "MZ game"}, {"docs/readme.txt", "read me"}});
    put(host, "VNT/DOS/peli/peli.zip", zip);
    serveArray(101, "peli.zip", fileUrl("DOS/peli/peli.zip"), sha256Hex(zip));
    InstallJob* job = queue(101, "DOS/peli");
    ASSERT_NE(job, nullptr);
    // Adding a game only queues it; the work begins with the first pump.
    EXPECT_EQ(job->state, (uint32_t)INSTALL_QUEUED);
    pumpAll();
    ASSERT_EQ(job->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(job->failure) << " " << job->failureDetail;
    EXPECT_EQ(readFile(game(101, "PELI.EXE")), "MZ game");
    EXPECT_EQ(readFile(game(101, "docs/readme.txt")), "read me");
    // The archive holds no dosbox.conf, so the install wrote this one. The exact size means that a
    // change to the generated text has to be followed here.
    EXPECT_EQ(readFile(game(101, "dosbox.conf")).size(), (size_t)208);
    std::string manifest = readFile(data + "/library/101.manifest");
    EXPECT_NE(manifest.find("PELI.EXE"), std::string::npos);
    EXPECT_NE(manifest.find("docs/readme.txt"), std::string::npos);
    std::string toml = readFile(data + "/library/101.toml");
    EXPECT_NE(toml.find(sha256Hex(zip)), std::string::npos);
    LibraryEntry* entry = libraryFind(&g_library, 101);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->archive, "peli.zip");
    EXPECT_STREQ(entry->version, "1.0");
    EXPECT_EQ(job->mirrorTried, 0u);
    // The downloaded bytes are not kept with the job once it is installed.
    EXPECT_EQ(job->data, nullptr);
    for (const std::string& p : requested()) EXPECT_EQ(p.find("/mirror/"), std::string::npos) << p;
    char text[64];
    installStatusText(job, text, sizeof text);
    EXPECT_STREQ(text, "Asennettu");

    // Queued again while installed: a second job; queued again while that
    // one is on its way: nothing new.
    InstallJob* again = queue(101, "DOS/peli");
    EXPECT_NE(again, job);
    EXPECT_EQ(queue(101, "DOS/peli"), again);
    EXPECT_EQ(g_installQueue.count, 2u);
    // The listed checksum in upper case is the same checksum.
    waitFor(30000, [&] {
        // Pumps only while the job is queued, so it stops on the pass that starts the download. No
        // later pump can finish the job before its checksum is changed below.
        if (again->state == INSTALL_QUEUED) installPump(nullptr);
        return again->state != INSTALL_QUEUED;
    }, 1);
    ASSERT_EQ(again->state, (uint32_t)INSTALL_DOWNLOADING);
    // Edits the job's own copy of the listed digest before it is compared; only the letters a to f
    // change. The cast is needed because toupper() is undefined for negative char values.
    for (char* c = again->sha256; *c; c++) *c = (char)toupper((unsigned char)*c);
    pumpAll();
    EXPECT_EQ(again->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(again->failure);
}

TEST_F(Install, LibraryFileThatCannotBeSavedStillInstalls) {
    start();
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", "game"}});
    put(host, "VNT/DOS/l/peli.zip", zip);
    serveArray(201, "peli.zip", fileUrl("DOS/l/peli.zip"), sha256Hex(zip));
    // A folder where the library file should go: the save's rename fails.
    ASSERT_EQ(mkdir((data + "/library/201.toml").c_str(), 0700), 0);
    InstallJob* job = queue(201, "DOS/l");
    pumpAll();
    EXPECT_EQ(job->state, (uint32_t)INSTALL_INSTALLED);
    // The entry is in the library in memory although its file could not be written, so the game
    // can be used in this session.
    ASSERT_NE(libraryFind(&g_library, 201), nullptr);
    EXPECT_EQ(std::string(libraryFind(&g_library, 201)->folder), data + "/games/201");
    EXPECT_EQ(readFile(game(201, "PELI.EXE")), "game");
}

TEST_F(Install, MirrorTakesOverAMissingOrCutDownload) {
    // The cut applies to the copy on the file host; the mirror sends its copy of cut.zip whole,
    // which is why the second attempt can succeed.
    start({"--cut", "cut.zip=200"});
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", std::string(5000, 'x')}});
    // 404 on the file host, present on the mirror.
    put(mirror, "DOS/a/peli.zip", zip);
    serveArray(111, "peli.zip", fileUrl("DOS/a/peli.zip"), sha256Hex(zip));
    // Cut off on the file host, whole on the mirror.
    const std::string payload = noise(50000, 7);
    // Noise does not compress, so this archive is far longer than 200 bytes and the cut falls
    // inside it. A run of one letter, as in the first archive, would pack down to very little.
    std::string cut = makeZip(work, "cut.zip", {{"PELI.EXE", payload}});
    put(host, "VNT/DOS/b/cut.zip", cut);
    put(mirror, "DOS/b/cut.zip", cut);
    serveArray(112, "cut.zip", fileUrl("DOS/b/cut.zip"), sha256Hex(cut));
    InstallJob* missing = queue(111, "DOS/a");
    InstallJob* broken = queue(112, "DOS/b");
    pumpAll();
    ASSERT_EQ(missing->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(missing->failure);
    EXPECT_EQ(missing->mirrorTried, 1u);
    EXPECT_EQ(missing->mirrorReason, (uint32_t)INSTALL_FAIL_FILE_MISSING);
    // After the switch the job's address is the mirror's: the part after /files/VNT/ is kept and
    // put behind /mirror/.
    EXPECT_EQ(missing->fileUrl, service.origin + "/mirror/DOS/a/peli.zip");
    ASSERT_EQ(broken->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(broken->failure);
    EXPECT_EQ(broken->mirrorTried, 1u);
    // Only that a reason was recorded is checked, not which one a cut transfer gives.
    EXPECT_NE(broken->mirrorReason, 0u);
    EXPECT_EQ(readFile(game(112, "PELI.EXE")), payload);
}

TEST_F(Install, PreferredMirrorFirstFileHostAsFallback) {
    start();
    // Set after start(), which resets it to 0, and before queue(), because the job's two folder
    // addresses are fixed when it is added.
    g_prefs.preferMirror = 1;
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", "on the file host"}});
    put(host, "VNT/DOS/c/peli.zip", zip);
    serveArray(121, "peli.zip", fileUrl("DOS/c/peli.zip"), sha256Hex(zip));
    InstallJob* job = queue(121, "DOS/c");
    EXPECT_EQ(std::string(job->folderUrl), service.origin + "/mirror/DOS/c/");
    // With the mirror preferred the two addresses change places, so mirrorFolderUrl holds the
    // fallback, which is the file host here.
    EXPECT_EQ(std::string(job->mirrorFolderUrl), service.origin + "/files/VNT/DOS/c/");
    pumpAll();
    ASSERT_EQ(job->state, (uint32_t)INSTALL_INSTALLED);
    std::vector<std::string> paths;
    // Keeps just the requests for the archive. Exactly two must remain, the miss on the mirror and
    // then the hit on the file host, so neither place is asked twice.
    for (const std::string& p : requested())
        if (p.find("peli.zip") != std::string::npos) paths.push_back(p);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/mirror/DOS/c/peli.zip");
    EXPECT_EQ(paths[1], "/files/VNT/DOS/c/peli.zip");
}

TEST_F(Install, FailuresInstallNothing) {
    start({"--cut", "short.zip=300"});
    // The listed checksum differs: no mirror, even though it has the file.
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", "game"}});
    put(host, "VNT/DOS/d/peli.zip", zip);
    put(mirror, "DOS/d/peli.zip", zip);
    // 64 hex digits have the form of a SHA-256 digest, so the entry is accepted and the job fails
    // only when the downloaded bytes are compared.
    serveArray(131, "peli.zip", fileUrl("DOS/d/peli.zip"), std::string(64, 'a'));
    // No checksum listed for the version's archive.
    serveArray(132, "peli.zip", fileUrl("DOS/d/peli.zip"), "");
    // Cut off on the file host and the mirror does not answer at all.
    std::string big = makeZip(work, "short.zip", {{"PELI.EXE", noise(40000, 9)}});
    put(host, "VNT/DOS/e/short.zip", big);
    // The array is posted now, but the game is queued only after the mirror has been made
    // unreachable, because a job gets its mirror address when it is added.
    serveArray(133, "short.zip", fileUrl("DOS/e/short.zip"), sha256Hex(big));
    InstallJob* changed = queue(131, "DOS/d");
    InstallJob* unlisted = queue(132, "DOS/d");
    pumpAll();
    EXPECT_EQ(changed->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(changed->failure, (uint32_t)INSTALL_FAIL_FILE_CHANGED);
    EXPECT_STREQ(changed->failureDetail, "peli.zip");
    EXPECT_EQ(changed->mirrorTried, 0u);
    EXPECT_EQ(unlisted->failure, (uint32_t)INSTALL_FAIL_NO_CHECKSUM);
    // Checked before the next jobs are queued, so these requests belong to the first two alone:
    // neither a wrong nor a missing checksum leads to the mirror.
    for (const std::string& p : requested()) EXPECT_EQ(p.find("/mirror/"), std::string::npos) << p;

    // A mirror that gives no answer: the cut download, and a 404 on the
    // file host, each report the reason of the switch.
    std::string dead = "http://127.0.0.1:" + std::to_string(closedPort()) + "/mirror";
    env.set("RUVVA_MIRROR_ORIGIN", dead.c_str());
    InstallJob* cut = queue(133, "DOS/e");
    // gone.zip is on no host, so its made-up digest is never compared; the 404 ends the attempt
    // first.
    serveArray(134, "gone.zip", fileUrl("DOS/e/gone.zip"), std::string(64, 'b'));
    InstallJob* gone = queue(134, "DOS/e");
    pumpAll();
    EXPECT_EQ(cut->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(cut->mirrorTried, 1u);
    // When both places fail, the job reports why it left the first one, not that the mirror was
    // unreachable.
    EXPECT_EQ(cut->failure, cut->mirrorReason);
    EXPECT_EQ(gone->failure, (uint32_t)INSTALL_FAIL_FILE_MISSING);
    EXPECT_EQ(gone->mirrorReason, (uint32_t)INSTALL_FAIL_FILE_MISSING);
    // A failed job may leave neither a game folder nor a library file nor an entry in memory,
    // whichever way it failed.
    for (int id : {131, 132, 133, 134}) {
        EXPECT_FALSE(pathExists(data + "/games/" + std::to_string(id))) << id;
        EXPECT_FALSE(pathExists(data + "/library/" + std::to_string(id) + ".toml")) << id;
        EXPECT_EQ(libraryFind(&g_library, id), nullptr) << id;
    }
}

TEST_F(Install, HostileMemberFailsAndWritesNothingOutside) {
    start();
    // In the archive the second name is ..\evil.exe with one backslash. A harmless member comes
    // first, so the unpacking has something good to begin with, and the whole game must still be
    // missing at the end.
    std::string bad = makeRawZip(work, "bad.zip", {"README.TXT", "..\\evil.exe"});
    put(host, "VNT/DOS/f/bad.zip", bad);
    put(mirror, "DOS/f/bad.zip", bad);
    // The digest is the right one, so the archive passes the checksum and it is the unpacking that
    // has to refuse it.
    serveArray(141, "bad.zip", fileUrl("DOS/f/bad.zip"), sha256Hex(bad));
    InstallJob* job = queue(141, "DOS/f");
    pumpAll();
    EXPECT_EQ(job->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_UNPACK_FILE);
    // The backslash was read as a folder separator, so the name is reported with a slash.
    EXPECT_STREQ(job->failureDetail, "../evil.exe");
    EXPECT_EQ(job->mirrorTried, 1u);  // the mirror's copy is no better
    // This is where ../evil.exe would land when counted from games/141.
    EXPECT_FALSE(pathExists(data + "/games/evil.exe"));
    EXPECT_FALSE(pathExists(data + "/games/141"));
    EXPECT_FALSE(pathExists(data + "/library/141.manifest"));
    EXPECT_EQ(libraryFind(&g_library, 141), nullptr);
}

TEST_F(Install, ParallelLimitHoldsAndCancelStopsAJob) {
    start();
    g_prefs.parallel = 1;
    std::vector<InstallJob*> jobs;
    for (int i = 0; i < 3; i++) {
        std::string name = "g" + std::to_string(i) + ".zip";
        // Lengths of 200000, 200001 and 200002 with the letters a, b and c, so the three archives
        // and their digests differ and a mix-up between jobs would show.
        std::string zip = makeZip(work, name, {{"PELI.EXE", std::string(200000 + i, 'a' + i)}});
        put(host, "VNT/DOS/p" + std::to_string(i) + "/" + name, zip);
        serveArray(151 + i, name, fileUrl("DOS/p" + std::to_string(i) + "/" + name), sha256Hex(zip));
        jobs.push_back(queue(151 + i, "DOS/p" + std::to_string(i)));
    }
    std::string zip = makeZip(work, "late.zip", {{"PELI.EXE", "late"}});
    put(host, "VNT/DOS/q/late.zip", zip);
    serveArray(160, "late.zip", fileUrl("DOS/q/late.zip"), sha256Hex(zip));
    InstallJob* cancelled = queue(160, "DOS/q");
    // Waiting behind the limit: cancelled before it asks for anything.
    waitFor(30000, [&] {
        // A job can learn its plan while it still waits for a place, so the pumping goes on until
        // the plan is in. The cancel then meets a job that knows its archive but has not asked for
        // it.
        if (cancelled->planPending) installPump(nullptr);
        return !cancelled->planPending;
    }, 2);
    installCancel(cancelled);
    // Cancelling takes effect at once; no pump runs between the call and these checks.
    EXPECT_EQ(cancelled->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(cancelled->failure, (uint32_t)INSTALL_FAIL_CANCELLED);
    uint32_t peak = 0;
    pumpAll(&peak);
    // Exactly 1 shows both sides: never two jobs at a time, and at least one caught while it was
    // active.
    EXPECT_EQ(peak, 1u);
    for (InstallJob* j : jobs) EXPECT_EQ(j->state, (uint32_t)INSTALL_INSTALLED) << j->title;
    EXPECT_EQ(cancelled->failure, (uint32_t)INSTALL_FAIL_CANCELLED);
    for (const std::string& p : requested()) EXPECT_EQ(p.find("late.zip"), std::string::npos);

    // Cancelled while downloading: the transfer goes, nothing is installed.
    g_prefs.parallel = 6;
    InstallJob* again = queue(160, "DOS/q");
    EXPECT_EQ(again, cancelled);  // a failed job is reused
    waitFor(30000, [&] {
        // The pump stops as soon as the job leaves the queue, so the cancel below meets a transfer
        // that has started and has not been taken in yet.
        if (again->state == INSTALL_QUEUED) installPump(nullptr);
        return again->state != INSTALL_QUEUED;
    }, 1);
    ASSERT_EQ(again->state, (uint32_t)INSTALL_DOWNLOADING);
    installCancel(again);
    EXPECT_EQ(again->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(again->request, nullptr);
    // Further pumps must not bring the job back, neither by an answer that arrives late nor by
    // starting it again.
    for (int i = 0; i < 50; i++) installPump(nullptr);
    EXPECT_EQ(again->state, (uint32_t)INSTALL_FAILED);
    EXPECT_FALSE(pathExists(data + "/games/160"));
}

TEST_F(Install, FailedJobQueuedAgainIsReusedAndInstalls) {
    start();
    std::string zip = makeZip(work, "peli.zip", {{"PELI.EXE", "second try"}});
    // The array lists the archive, but neither the file host nor the mirror has it yet, so the
    // first attempt ends with a missing file.
    serveArray(171, "peli.zip", fileUrl("DOS/r/peli.zip"), sha256Hex(zip));
    InstallJob* job = queue(171, "DOS/r");
    pumpAll();
    ASSERT_EQ(job->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_FILE_MISSING);
    put(host, "VNT/DOS/r/peli.zip", zip);
    InstallJob* again = queue(171, "DOS/r");
    EXPECT_EQ(again, job);
    EXPECT_EQ(g_installQueue.count, 1u);
    EXPECT_EQ(again->state, (uint32_t)INSTALL_QUEUED);
    // Reuse has to clear the traces of the first attempt. A mirrorTried left at 1 would tell the
    // new attempt that its fallback was already spent.
    EXPECT_EQ(again->failure, 0u);
    EXPECT_EQ(again->mirrorTried, 0u);
    pumpAll();
    EXPECT_EQ(again->state, (uint32_t)INSTALL_INSTALLED);
    EXPECT_EQ(readFile(game(171, "PELI.EXE")), "second try");
}

TEST_F(Install, AFileFromAFolderListingIsInstalledUnchecked) {
    start();
    // No file array for these games: the folder on the file host names the
    // newest archive, but no digest for it: it is installed unchecked.
    std::string old = makeZip(work, "old.zip", {{"OLD.EXE", "old"}});
    std::string fresh = makeZip(work, "new game.zip", {{"NEW.EXE", "new"}});
    put(host, "VNT/DOS/s/old.zip", old);
    put(host, "VNT/DOS/s/new game.zip", fresh);
    // Its time stays that of the test run and is thus the newest in the folder, so it is the kind
    // of file and not the date that rules it out.
    put(host, "VNT/DOS/s/notes.txt", "not an archive");
    struct timespec t[2] = {{946684800, 0}, {946684800, 0}};  // 2000
    // The times are set after the files are written, since writing would renew them. old.zip is
    // made a year older, so the date decides between the two archives.
    utimensat(AT_FDCWD, (host.path + "/VNT/DOS/s/new game.zip").c_str(), t, 0);
    t[0].tv_sec = t[1].tv_sec = 915148800;  // 1999
    utimensat(AT_FDCWD, (host.path + "/VNT/DOS/s/old.zip").c_str(), t, 0);
    // The folder is only on the mirror for the second game.
    put(mirror, "DOS/t/only.zip", old);
    // A Windows game never installs from a listing.
    InstallJob* dos = queue(181, "DOS/s");
    InstallJob* fallback = queue(182, "DOS/t");
    InstallJob* windows = queue(183, "Windows/u", CATALOG_PLATFORM_WINDOWS);
    StderrCapture capture;
    pumpAll();
    std::string log = capture.take();
    ASSERT_EQ(dos->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(dos->failure);
    EXPECT_STREQ(dos->archiveName, "new game.zip");
    EXPECT_EQ(readFile(game(181, "NEW.EXE")), "new");
    EXPECT_FALSE(pathExists(game(181, "OLD.EXE")));
    EXPECT_EQ(dos->mirrorTried, 0u);
    EXPECT_NE(log.find("install: Peli 181: no checksum was given for new game.zip; it is installed unchecked"),
              std::string::npos)
        << log;
    LibraryEntry* entry = libraryFind(&g_library, 181);
    ASSERT_NE(entry, nullptr);
    // No digest is recorded for a file that was not checked against one.
    EXPECT_STREQ(entry->sha256, "");
    ASSERT_EQ(fallback->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(fallback->failure);
    EXPECT_STREQ(fallback->archiveName, "only.zip");
    EXPECT_EQ(readFile(game(182, "OLD.EXE")), "old");
    EXPECT_EQ(fallback->mirrorReason, (uint32_t)INSTALL_FAIL_FOLDER_MISSING);
    EXPECT_EQ(windows->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(windows->failure, (uint32_t)INSTALL_FAIL_NO_SOURCE);

    // The game page's size request reads the same listing; a job that takes
    // its file installs it the same way.
    DownloadSizeRequest* size = &g_installQueue.sizeRequest;
    // This is the queue's own size request and not a local one, which is how the job queued
    // afterwards can take over the file it found.
    ASSERT_TRUE(installSizeStart(size, 181, (service.origin + "/files/VNT/DOS/s").c_str()));
    // The poll returns true while the request is under way, hence the negation. In the checks here
    // state 2 goes with a file that was found and state 3 with none.
    waitFor(20000, [&] { return !installSizePoll(size); }, 5);
    EXPECT_EQ(size->state, 2u);
    EXPECT_STREQ(size->fileName, "new game.zip");
    // The address has the space encoded as %20, while the file name keeps it as it is.
    EXPECT_EQ(size->fileUrl, service.origin + "/files/VNT/DOS/s/new%20game.zip");
    EXPECT_EQ(size->size, (uint64_t)fresh.size());
    InstallJob* again = queue(181, "DOS/s");
    EXPECT_NE(again, dos);  // an installed game queued again gets a new job
    pumpAll();
    EXPECT_EQ(again->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(again->failure);
    EXPECT_EQ(again->fileKnown, 1u);  // the page's find was taken, no listing read again
    EXPECT_EQ(again->checksumRequired, 0u);
    EXPECT_STREQ(again->archiveName, "new game.zip");

    // The listing alone settles the choice, so the older archive and the text file are never
    // requested. only.zip has the contents of old.zip but another name, so it does not trip this
    // check.
    for (const std::string& p : requested()) {
        EXPECT_EQ(p.find("old.zip"), std::string::npos) << p;
        EXPECT_EQ(p.find(".txt"), std::string::npos) << p;
    }
    DownloadSizeRequest other = {};
    ASSERT_TRUE(installSizeStart(&other, 184, (service.origin + "/files/VNT/DOS/none").c_str()));
    waitFor(20000, [&] { return !installSizePoll(&other); }, 5);
    EXPECT_EQ(other.state, 3u);
    // The mirror was asked too before the search was given up.
    EXPECT_EQ(other.onMirror, 1u);
    installSizeRelease(&other);
}

TEST_F(Install, AddressOffTheFileHostIsNeverFetched) {
    start();
    // The file really is there, so a request that went out would succeed and the job would not
    // fail.
    put(host, "elsewhere/peli.zip", makeZip(work, "peli.zip", {{"PELI.EXE", "x"}}));
    // Same origin and still under /files/, but outside /files/VNT/: sharing the host is not
    // enough. queue() always adds VNT, so the game is built by hand here.
    const std::string address = service.origin + "/files/elsewhere/";
    CatalogGame g = {};
    g.id = 211;
    g.title = "Muualla";
    g.downloadAddress = address.c_str();
    g.changed = 5;
    InstallJob* job = installQueueAdd(&g_installQueue, &g, "", nullptr);
    // Such an address has no counterpart on the mirror, so the job has no second place to try
    // either.
    EXPECT_STREQ(job->mirrorFolderUrl, "");
    pumpAll();
    EXPECT_EQ(job->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_NO_REQUEST);
    for (const std::string& p : requested()) EXPECT_EQ(p.find("elsewhere"), std::string::npos) << p;
    DownloadSizeRequest size = {};
    // The request is turned down at the start, so there is nothing to poll and the state already
    // says that no file was found.
    EXPECT_FALSE(installSizeStart(&size, 211, address.c_str()));
    EXPECT_EQ(size.state, 3u);
}

TEST_F(Install, WindowsArchiveUnpacksThroughItsReader) {
    if (!wineRuntimePackagedPresent() || access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "the packaged Wine or Xvfb is missing";
    start();
    // The Windows support is the product's: the packaged Wine set up in the
    // data folder's runtime.
    wineRuntimeInit(&g_wineRuntime, data.c_str(), nullptr);
    g_installQueue.runtime = &g_wineRuntime;
    std::string src = work.file("w");
    runProgram({"/usr/bin/mkdir", "-p", src + "/data"});
    writeFile(src + "/PELI.EXE", "MZ windows");
    writeFile(src + "/data/level.dat", "level");
    // Run inside the source folder, so the members are stored as PELI.EXE and data/level.dat;
    // naming the folder packs what is in it.
    RunResult r = runProgram({"/usr/bin/7zz", "a", "-bd", work.file("peli.7z"), "PELI.EXE", "data"}, {}, 60, src);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string archive = readFile(work.file("peli.7z"));
    put(host, "VNT/Windows/w/peli.7z", archive);
    serveArray(191, "peli.7z", fileUrl("Windows/w/peli.7z"), sha256Hex(archive), true);
    InstallJob* job = queue(191, "Windows/w", CATALOG_PLATFORM_WINDOWS);
    // Much longer than the usual 30 seconds, as this job includes setting up Wine.
    pumpAll(nullptr, 300);
    // Done before the ASSERT below, which would leave the test at once and skip the shutdown. The
    // queue's pointer is cleared with it, so no later pump uses a runtime that is shut down.
    wineRuntimeShutdown(&g_wineRuntime);
    g_installQueue.runtime = nullptr;
    ASSERT_EQ(job->state, (uint32_t)INSTALL_INSTALLED) << installFailureWord(job->failure) << job->failureDetail;
    EXPECT_EQ(job->windows, 1u);
    EXPECT_EQ(readFile(game(191, "data/level.dat")), "level");
    // The DOSBox configuration belongs to DOS games; a Windows game runs in its own Wine folder
    // instead.
    EXPECT_FALSE(pathExists(game(191, "dosbox.conf")));
    EXPECT_NE(readFile(data + "/library/191.manifest").find("data/level.dat"), std::string::npos);
    EXPECT_TRUE(libraryFind(&g_library, 191)->windows);
    // The game's own Wine folder, cloned from the clean one.
    EXPECT_TRUE(pathExists(data + "/prefixes/191/system.reg"));
    EXPECT_TRUE(pathExists(data + "/runtime/base-wine-11.22-wow64/system.reg"));
}

// A game that needs 16-bit Windows support, where the Wine in use has none
// (no release source for the full build): the install stops with that
// reason and leaves nothing installed; no Windows support is made for it.
TEST_F(Install, ASixteenBitGameSaysTheWineInUseCannotRunIt) {
    start();
    wineRuntimeInit(&g_wineRuntime, data.c_str(), nullptr);
    g_installQueue.runtime = &g_wineRuntime;
    std::string archive = makeZip(work, "vanha.zip", {{"VANHA.EXE", "MZ old"}});
    put(host, "VNT/Windows/v/vanha.zip", archive);
    // Written by hand because serveArray() always names PELI.EXE as the game and has no runtime
    // field. Both entries carry version "1.0" and the Windows platform.
    std::string entry = "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"vanha.zip\",\"version\":\"1.0\",\"url\":\"" +
                        fileUrl("Windows/v/vanha.zip") + "\",\"status\":\"ready\",\"sha256\":\"" + sha256Hex(archive) +
                        "\",\"platform\":\"windows\",\"ready_on\":[\"linux-x11\"]}";
    // The runtime note on the start file is what marks the game as 16-bit; the archive entry says
    // nothing of it.
    std::string startEntry = "{\"type\":\"file\",\"role\":\"game\",\"name\":\"VANHA.EXE\",\"version\":\"1.0\","
                       "\"platform\":\"windows\",\"runtime\":[\"needs win16\"]}";
    postPelit(193, "{\"data\":{\"changed\":5,\"files\":[" + entry + "," + startEntry + "]}}", "");
    InstallJob* job = queue(193, "Windows/v", CATALOG_PLATFORM_WINDOWS);
    pumpAll();
    EXPECT_EQ(job->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_BLOCKED);
    // The detail is a whole sentence for the user, not a file name or an HTTP status as with other
    // failures.
    EXPECT_STREQ(job->failureDetail, INSTALL_TEXT_NO_WIN16);
    EXPECT_FALSE(pathExists(game(193, "VANHA.EXE")));
    EXPECT_EQ(libraryFind(&g_library, 193), nullptr);
    // The job stops before it asks the runtime for anything, so no Wine folder is set up for a
    // game that could not run in it.
    EXPECT_EQ(g_wineRuntime.wanted, 0u);
    EXPECT_FALSE(pathExists(data + "/runtime/wine-11.22-wow64"));
    // The checks above are EXPECTs, which do not end the test, so this shutdown is reached even
    // when one of them fails.
    wineRuntimeShutdown(&g_wineRuntime);
    g_installQueue.runtime = nullptr;
}

}  // namespace
