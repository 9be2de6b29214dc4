// Install downloads over HTTPS from the stand-in file host, mirror and a
// second host on loopback: redirect chains, redirects down to plain http
// or off the file host, checked files from another host; large, slow,
// stalling and oversized archives. Archives are made by the real zip tool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "base/hash.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "install/install.h"
#include "install/plan.h"
#include "library/library.h"
#include "prefs/prefs.h"
#include "install_support.h"
#include "standin.h"
#include "test_util.h"

namespace {

// A zip of one file (name, contents) made by the zip tool into work.
std::string makeZip(const TempDir& work, const std::string& archive, const std::string& name,
                    const std::string& contents) {
    // The source folder is named after the archive, so several archives made in one work folder
    // never share members, and it is removed first so that files of an earlier call with the same
    // name cannot stay behind.
    std::string src = work.file("src-" + archive);
    runProgram({"/usr/bin/rm", "-rf", src});
    runProgram({"/usr/bin/mkdir", "-p", src});
    EXPECT_TRUE(writeFile(src + "/" + name, contents));
    // The zip tool adds to an archive that already exists instead of replacing it, so an old one
    // has to go first.
    unlink(work.file(archive).c_str());
    // The tool runs inside the source folder and gets the bare member name, so the archive stores
    // PELI.EXE and not a path under the work folder. The -X option leaves out extra file
    // attributes.
    RunResult r = runProgram({"/usr/bin/zip", "-q", "-X", work.file(archive), name}, {}, 60, src);
    // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and so
    // cannot be used in a function that returns a string. A failed run is therefore reported, and
    // the caller goes on with whatever could be read.
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(work.file(archive));
}

// Fixture for install jobs over HTTPS. A test puts archives under host or mirror, calls start(),
// posts the file arrays with serveArray(), queues games and then pumps until they settle; the job
// structs are inspected afterwards. start() must come before fileUrl(), serveArray() and queue(),
// since the origin, the data folder and the queue are set up there. put() works before or after
// it, as the served folders exist from construction on.
class Download : public ::testing::Test {
protected:
    // One set of certificates serves the whole suite. A set made anew for each test would not
    // match the CA file that the client has already read in this process.
    static TempDir* certDir;
    static TestCerts certs;

    static void SetUpTestSuite() {
        certDir = new TempDir();
        ASSERT_TRUE(certs.make(certDir->path));
        // The client reads its trust setting once, at its first request.
        setenv(HTTP_CA_FILE_VARIABLE, certs.caFile.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete certDir;
        certDir = nullptr;
    }

    TempDir work;
    TempDir host;    // served under /files/
    TempDir mirror;  // served under /mirror/
    TempDir home;    // XDG_DATA_HOME
    Standin service;
    EnvGuard env;
    std::string data;
    // Copied when the fixture is constructed, before start() changes the process-wide preferences;
    // TearDown() puts the copy back.
    PrefValues savedPrefs = g_prefs;
    std::vector<std::string> titles;

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--root", host.path, "--mirror-root", mirror.path};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(service.start(args, certs.certFile, certs.keyFile));
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", (service.origin + "/files").c_str());
        env.set("RUVVA_MIRROR_ORIGIN", (service.origin + "/mirror").c_str());
        env.set("XDG_DATA_HOME", home.path.c_str());
        data = home.path + "/vnt-ruvva";
        libraryOpenFrom(home.path.c_str());
        installQueueInit(&g_installQueue, data.c_str());
        // More than the number of jobs a test in this suite queues, the largest being four, so the
        // parallel limit does not hold a job back here.
        g_prefs.parallel = 6;
        g_prefs.preferMirror = 0;
    }

    void TearDown() override {
        // The queue is shut down while its job structs still exist; only then are they and their
        // array freed. The memset brings the count back to 0 and the pointers to null, so the next
        // test's queue does not start out with freed jobs.
        installQueueShutdown(&g_installQueue);
        for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
        free(g_installQueue.jobs);
        memset(&g_installQueue, 0, sizeof g_installQueue);
        libraryFree();
        g_prefs = savedPrefs;
        service.stop();
    }

    // The file host keeps the games under VNT, which the mirror's paths lack: DOS/r/x.zip is
    // /files/VNT/DOS/r/x.zip here and /mirror/DOS/r/x.zip there.
    std::string fileUrl(const std::string& rel) const { return service.origin + "/files/VNT/" + rel; }

    void put(const TempDir& root, const std::string& rel, const std::string& bytes) {
        std::string path = root.path + "/" + rel;
        // Cuts the path at its last slash to get the folder, so VNT/DOS/r/real.zip makes VNT/DOS/r
        // under the root. The -p option makes missing parents and accepts a folder that is already
        // there.
        runProgram({"/usr/bin/mkdir", "-p", path.substr(0, path.rfind('/'))});
        ASSERT_TRUE(writeFile(path, bytes));
    }

    // The file array of game id: version "1.0" with its archive entry (size
    // given when not negative, digest when not empty).
    void serveArray(int id, const std::string& name, const std::string& url, const std::string& sha,
                    long long size = -1) {
        // The JSON is put together without any escaping, so names and addresses must not hold
        // quotes or backslashes. An empty digest or a negative size leaves the whole field out
        // instead of sending an empty value.
        std::string archive = "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"" + name +
                              "\",\"version\":\"1.0\",\"url\":\"" + url + "\",\"status\":\"ready\"," +
                              (sha.empty() ? "" : "\"sha256\":\"" + sha + "\",") +
                              (size >= 0 ? "\"size\":" + std::to_string(size) + "," : "") +
                              "\"ready_on\":[\"linux-x11\"]}";
        std::string game = "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"1.0\"}";
        ASSERT_EQ(service.post("/test/pelit?id=" + std::to_string(id),
                               "{\"data\":{\"changed\":5,\"files\":[" + archive + "," + game + "]}}"),
                  200);
    }

    // The game's address is a folder, not a file; which archive is fetched comes from the file
    // array or, without one, from the folder's listing. The returned job belongs to the queue and
    // stays valid until TearDown() frees it.
    InstallJob* queue(int id, const std::string& folderRel) {
        titles.push_back("Peli " + std::to_string(id));
        std::string address = fileUrl(folderRel);
        CatalogGame game = {};
        game.id = id;
        game.platform = CATALOG_PLATFORM_DOS;
        game.year = 1994;
        game.changed = 5;
        game.title = titles.back().c_str();
        game.downloadAddress = address.c_str();
        return installQueueAdd(&g_installQueue, &game, "", nullptr);
    }

    // Installed and failed are the two end states; a cancelled job counts as failed. An empty
    // queue is settled at once.
    bool settled() const {
        for (uint32_t i = 0; i < g_installQueue.count; i++) {
            uint32_t s = g_installQueue.jobs[i]->state;
            if (s != INSTALL_INSTALLED && s != INSTALL_FAILED) return false;
        }
        return true;
    }

    // Pumps until every job is installed or failed; calls seen(job) on
    // every pass.
    template <typename Seen>
    void pumpAll(int seconds, Seen seen) {
        // The jobs advance through installPump() on the test's own thread, so seen() looks at them
        // between two pumps and needs no lock against it. A timeout adds a failure but does not
        // end the test, so the checks after it still show which job hung.
        bool done = waitFor(seconds * 1000, [&] {
            installPump(nullptr);
            for (uint32_t k = 0; k < g_installQueue.count; k++) seen(g_installQueue.jobs[k]);
            return settled();
        }, 2);
        if (!done) ADD_FAILURE() << "the jobs did not settle in time";
    }
    void pumpAll(int seconds = 60) {
        pumpAll(seconds, [](InstallJob*) {});
    }

    std::string game(int id, const std::string& rel) const {
        return data + "/games/" + std::to_string(id) + "/" + rel;
    }

    std::vector<std::string> requested(const Standin& from) {
        std::vector<std::string> paths;
        // Leaves out paths that begin with /test/, such as the test's own posts of file arrays.
        // rfind with position 0 matches only at the start of the path.
        for (const StandinRequest& r : from.requests())
            if (r.path.rfind("/test/", 0) != 0) paths.push_back(r.path);
        return paths;
    }
};
TempDir* Download::certDir = nullptr;
TestCerts Download::certs;

std::string why(const InstallJob* job) {
    return std::string(installFailureWord(job->failure)) + " " + job->failureDetail;
}

TEST_F(Download, RedirectChainsOnTheFileHost) {
    // Each archive's address on the file host answers 302; the chain ends
    // at the file itself under another name. A chain of 6 is one too many;
    // the mirror redirects the same way, so it does not save that job.
    std::string zip = makeZip(work, "a.zip", "PELI.EXE", "through redirects");
    put(host, "VNT/DOS/r/real.zip", zip);
    std::vector<std::string> args;
    // The archive's own 302 is the first hop: chain1.zip points straight at real.zip, while
    // chain5.zip points at /hop/4/ and so has four more to go. 5 and 6 stand on either side of the
    // limit.
    struct Case {
        int id;
        int hops;
        bool installs;
    } cases[] = {{301, 1, true}, {302, 5, true}, {303, 6, false}};
    for (const Case& c : cases) {
        std::string name = "chain" + std::to_string(c.hops) + ".zip";
        // The stand-in's origin is known only once it runs: the redirect
        // names a path on the same host.
        std::string target = c.hops == 1 ? "/files/VNT/DOS/r/real.zip"
                                         : "/hop/" + std::to_string(c.hops - 1) + "/files/VNT/DOS/r/real.zip";
        args.insert(args.end(), {"--redirect", name + "=" + target});
    }
    start(args);
    std::vector<InstallJob*> jobs;
    for (const Case& c : cases) {
        std::string name = "chain" + std::to_string(c.hops) + ".zip";
        serveArray(c.id, name, fileUrl("DOS/r/" + name), sha256Hex(zip));
        jobs.push_back(queue(c.id, "DOS/r"));
    }
    StderrCapture capture;
    pumpAll();
    std::string log = capture.take();
    for (size_t i = 0; i < jobs.size(); i++) {
        const Case& c = cases[i];
        InstallJob* job = jobs[i];
        if (c.installs) {
            ASSERT_EQ(job->state, (uint32_t)INSTALL_INSTALLED) << c.hops << " " << why(job);
            EXPECT_EQ(readFile(game(c.id, "PELI.EXE")), "through redirects");
            EXPECT_EQ(job->mirrorTried, 0u);
            // The log line keeps the listed archive name but gives the address at the end of the
            // chain, so chain5.zip is reported as coming from real.zip.
            EXPECT_NE(log.find("install: Peli " + std::to_string(c.id) + ": chain" + std::to_string(c.hops) +
                               ".zip came from " + fileUrl("DOS/r/real.zip")),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(job->state, (uint32_t)INSTALL_FAILED);
            EXPECT_EQ(job->failure, (uint32_t)INSTALL_FAIL_REDIRECTS) << why(job);
            EXPECT_EQ(job->mirrorTried, 1u);
            EXPECT_STREQ(installFailureText(job->failure), "Lataus ohjattiin eteenpäin liian monta kertaa.");
            EXPECT_FALSE(pathExists(data + "/games/" + std::to_string(c.id)));
        }
    }
}

TEST_F(Download, RedirectsDownToHttpOrAnUncheckedFileOffTheHostAreRefused) {
    // A plain-http host and a second https host both hold the archives the
    // redirects point at.
    TempDir plainRoot, otherRoot;
    Standin plain, other;
    // Started without a certificate, this host speaks plain http. The other one uses the suite's
    // certificates, so a refused redirect to it cannot be put down to a failed TLS check.
    ASSERT_TRUE(plain.start({"--root", plainRoot.path}));
    ASSERT_TRUE(other.start({"--root", otherRoot.path}, certs.certFile, certs.keyFile));
    std::string checked = makeZip(work, "checked.zip", "PELI.EXE", "checked elsewhere");
    std::string unchecked = makeZip(work, "plain.zip", "PELI.EXE", "unchecked");
    // Both hosts really hold the files. A redirect that was followed by mistake would deliver a
    // good archive, and the refusals expected below would turn into installs.
    for (const TempDir* root : {&plainRoot, &otherRoot}) {
        put(*root, "VNT/x/checked.zip", checked);
        put(*root, "VNT/x/down.zip", checked);
        put(*root, "VNT/x/list.zip", unchecked);
    }
    // A game without a file array installs from its folder's listing, which
    // names no digest: that listing must come from the file host itself.
    put(otherRoot, "VNT/x/l/list.zip", unchecked);
    start({"--redirect", "down.zip=" + plain.origin + "/files/VNT/x/down.zip",                   //
           "--redirect", "checked.zip=" + other.origin + "/files/VNT/x/checked.zip",             //
           "--redirect", "list.zip=" + other.origin + "/files/VNT/x/list.zip",                   //
           "--redirect", "l/=" + other.origin + "/files/VNT/x/l/"});
    // Both games list a digest. For 312 that is enough to accept the file from another https host;
    // for 311 it is not, because the redirect leads down to http.
    serveArray(311, "down.zip", fileUrl("DOS/d/down.zip"), sha256Hex(checked));
    serveArray(312, "checked.zip", fileUrl("DOS/c/checked.zip"), sha256Hex(checked));
    InstallJob* down = queue(311, "DOS/d");
    InstallJob* elsewhere = queue(312, "DOS/c");
    // No file array is posted for 313, so the job asks for the folder itself, and the "l/" rule
    // sends that request to the other host.
    InstallJob* listed = queue(313, "DOS/l");
    // Listed on the file host itself, but the file redirects elsewhere.
    put(host, "VNT/DOS/m/list.zip", unchecked);
    // The mirror has the file as well, but the redirect goes by the file's name and applies there
    // too. The job therefore tries the mirror and is refused a second time.
    put(mirror, "DOS/m/list.zip", unchecked);
    InstallJob* moved = queue(314, "DOS/m");
    pumpAll();

    EXPECT_EQ(down->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(down->failure, (uint32_t)INSTALL_FAIL_REDIRECT_REFUSED) << why(down);
    // No request at all reached the http host: the redirect is turned down before it is followed,
    // not after the reply is in.
    EXPECT_TRUE(requested(plain).empty());

    ASSERT_EQ(elsewhere->state, (uint32_t)INSTALL_INSTALLED) << why(elsewhere);
    EXPECT_EQ(readFile(game(312, "PELI.EXE")), "checked elsewhere");

    EXPECT_EQ(listed->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(listed->failure, (uint32_t)INSTALL_FAIL_REDIRECT_REFUSED) << why(listed);
    EXPECT_EQ(listed->mirrorTried, 1u);
    EXPECT_STREQ(installFailureText(listed->failure), "Lataus ohjattiin osoitteeseen, josta sitä ei hyväksytä.");
    EXPECT_FALSE(pathExists(data + "/games/313"));
    EXPECT_EQ(moved->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(moved->failure, (uint32_t)INSTALL_FAIL_REDIRECT_REFUSED) << why(moved);
    EXPECT_EQ(moved->mirrorTried, 1u);
    EXPECT_FALSE(pathExists(data + "/games/314"));
    EXPECT_EQ(libraryFind(&g_library, 314), nullptr);
    EXPECT_FALSE(pathExists(data + "/games/311"));
    // TearDown() stops only the fixture's own service, so the two local hosts are stopped here.
    plain.stop();
    other.stop();
}

TEST_F(Download, AnArchiveLargerThanARepliesOldLimitInstalls) {
    // 200 MB of zeros in four members, stored (not compressed) by the zip
    // tool: more than the 64 MiB a reply could hold.
    const long long bytes = 50000000;
    // Each member is 50,000,000 bytes and so below 64 MiB (67,108,864) by itself; only the archive
    // as a whole goes over it.
    const char* const members[] = {"BIG1.DAT", "BIG2.DAT", "BIG3.DAT", "BIG4.DAT"};
    std::string src = work.file("src-big");
    // The served folder is made here because the zip tool writes the archive straight into it,
    // without put() and a copy of it in memory.
    runProgram({"/usr/bin/mkdir", "-p", src, host.path + "/VNT/DOS/b"});
    // truncate sets the length without writing data, so the members cost little time or space
    // until zip reads them as zeros.
    for (const char* member : members)
        ASSERT_EQ(runProgram({"/usr/bin/truncate", "-s", std::to_string(bytes), src + "/" + member}).status, 0);
    ASSERT_TRUE(writeFile(src + "/PELI.EXE", "MZ large"));
    std::string zipPath = host.path + "/VNT/DOS/b/big.zip";
    RunResult made = runProgram({"/usr/bin/zip", "-q", "-X", "-0", zipPath, members[0], members[1], members[2],
                                 members[3], "PELI.EXE"},
                                {}, 300, src);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* member : members) unlink((src + "/" + member).c_str());
    std::string digest;
    // The braces end the life of the string that holds the whole archive. Only its size and digest
    // outlast them, so those 200 MB are not kept in memory during the download.
    long long zipSize = 0;
    {
        std::string zip = readFile(zipPath);
        zipSize = (long long)zip.size();
        digest = sha256Hex(zip);
    }
    // Makes sure the members were stored. Compressed zeros would shrink to a small archive, and
    // the test would pass without a large download.
    ASSERT_GT(zipSize, 4 * bytes);
    start();
    serveArray(321, "big.zip", fileUrl("DOS/b/big.zip"), digest, zipSize);
    InstallJob* job = queue(321, "DOS/b");
    pumpAll(300);
    ASSERT_EQ(job->state, (uint32_t)INSTALL_INSTALLED) << why(job);
    for (const char* member : members) {
        struct stat st = {};
        ASSERT_EQ(stat(game(321, member).c_str(), &st), 0) << member;
        EXPECT_EQ((long long)st.st_size, bytes) << member;
    }
    EXPECT_EQ(job->mirrorTried, 0u);
}

TEST_F(Download, SlowDownloadsGoOnStoppedAndOversizedOnesSayWhatHappened) {
    // A stall bound of 2 s: the slow download takes several times as long,
    // sending all the while.
    env.set(INSTALL_STALL_VARIABLE, "2");
    // Noise hardly compresses, so each archive stays about as long as its contents and is still
    // under way when the pace or the hold takes effect.
    std::string slow = makeZip(work, "slow.zip", "PELI.EXE", noise(48000, 3));
    std::string stop = makeZip(work, "stop.zip", "PELI.EXE", noise(40000, 4));
    std::string over = makeZip(work, "over.zip", "PELI.EXE", noise(40000, 5));
    put(host, "VNT/DOS/p/slow.zip", slow);
    put(host, "VNT/DOS/p/stop.zip", stop);
    put(host, "VNT/DOS/p/over.zip", over);
    start({"--pace", "slow.zip=1024", "--hold", "stop.zip=1000"});
    // A mirror that cannot be reached: the failure that made the switch is
    // the one reported.
    env.set("RUVVA_MIRROR_ORIGIN", ("https://127.0.0.1:" + std::to_string(closedPort())).c_str());
    serveArray(331, "slow.zip", fileUrl("DOS/p/slow.zip"), sha256Hex(slow), (long long)slow.size());
    serveArray(332, "stop.zip", fileUrl("DOS/p/stop.zip"), sha256Hex(stop), (long long)stop.size());
    // The array announces half the file.
    serveArray(333, "over.zip", fileUrl("DOS/p/over.zip"), sha256Hex(over), (long long)over.size() / 2);
    // The jobs are queued after the mirror variable was changed, since a job gets its mirror
    // folder address when it is added.
    InstallJob* slowJob = queue(331, "DOS/p");
    InstallJob* stopJob = queue(332, "DOS/p");
    InstallJob* overJob = queue(333, "DOS/p");
    bool progressShown = false;
    // The callback sees every job on each pass, so it first picks out the slow one, and that only
    // while it downloads.
    pumpAll(120, [&](InstallJob* job) {
        if (job != slowJob || job->state != INSTALL_DOWNLOADING) return;
        char text[64];
        installStatusText(job, text, sizeof text);
        int percent = -1;
        // A result of 1 means that the number was read; it says nothing about the percent sign
        // after it. 0 and 100 do not count, so only a reading from the middle of the transfer
        // proves that progress is shown.
        if (sscanf(text, "Ladataan\t%d %%", &percent) == 1 && percent > 0 && percent < 100) progressShown = true;
    });
    ASSERT_EQ(slowJob->state, (uint32_t)INSTALL_INSTALLED) << why(slowJob);
    EXPECT_EQ(slowJob->mirrorTried, 0u);
    EXPECT_TRUE(progressShown);
    // noise() gives the same bytes again for the same length and seed, so the payload need not be
    // kept.
    EXPECT_EQ(readFile(game(331, "PELI.EXE")), noise(48000, 3));

    EXPECT_EQ(stopJob->state, (uint32_t)INSTALL_FAILED);
    EXPECT_EQ(stopJob->failure, (uint32_t)INSTALL_FAIL_STALLED) << why(stopJob);
    EXPECT_STREQ(installFailureText(stopJob->failure), "Lataus pysähtyi: palvelin lakkasi lähettämästä.");

    EXPECT_EQ(overJob->state, (uint32_t)INSTALL_FAILED);
    // The listed digest fits the whole file, so the size alone stops this job: about 20,000 bytes
    // were announced for an archive of over 40,000.
    EXPECT_EQ(overJob->failure, (uint32_t)INSTALL_FAIL_TOO_LARGE) << why(overJob);
    EXPECT_STREQ(installFailureText(overJob->failure), "Tiedosto on suurempi kuin sivustolla kerrottiin.");
    for (int id : {332, 333}) EXPECT_FALSE(pathExists(data + "/games/" + std::to_string(id))) << id;
}

TEST_F(Download, RefusedAndUnreachableHostsSayWhatHappened) {
    std::string zip = makeZip(work, "peli.zip", "PELI.EXE", "x");
    // The file host and the mirror both refuse.
    start({"--redirect", "refused.zip=/test/status?code=403"});
    // The archive is never put on a host; its digest only completes the entry. The 403 answers
    // before any bytes could be compared.
    serveArray(341, "refused.zip", fileUrl("DOS/f/refused.zip"), sha256Hex(zip));
    InstallJob* refused = queue(341, "DOS/f");
    pumpAll();
    EXPECT_EQ(refused->failure, (uint32_t)INSTALL_FAIL_REFUSED) << why(refused);
    EXPECT_STREQ(refused->failureDetail, "HTTP 403");
    // The text is a format with a place for the detail, here "HTTP 403".
    EXPECT_STREQ(installFailureText(refused->failure), "Palvelin kieltäytyi antamasta tiedostoa (%s).");

    // Neither the file host nor the mirror answers.
    env.set("RUVVA_MIRROR_ORIGIN", ("https://127.0.0.1:" + std::to_string(closedPort())).c_str());
    // The service itself keeps running, as the file arrays are still read from it; only the two
    // download origins now point at closed ports.
    env.set("RUVVA_FILES_ORIGIN", ("https://127.0.0.1:" + std::to_string(closedPort()) + "/files").c_str());
    // Built from the variable just set, so the listed address lies under the file host that is now
    // in force.
    std::string dead = std::string(getenv("RUVVA_FILES_ORIGIN")) + "/VNT/DOS/g/peli.zip";
    serveArray(342, "peli.zip", dead, sha256Hex(zip));
    InstallJob* unreachable = queue(342, "DOS/g");
    pumpAll();
    EXPECT_EQ(unreachable->failure, (uint32_t)INSTALL_FAIL_UNREACHABLE) << why(unreachable);
    EXPECT_STREQ(installFailureText(unreachable->failure), "Palvelimeen ei saatu yhteyttä.");
}

}  // namespace
