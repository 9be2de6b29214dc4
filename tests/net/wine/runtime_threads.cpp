// The Wine runtime end to end over loopback HTTP: sources served by the
// stand-in service, checked, handed to the assembly worker, stamped, and
// the clean Wine folders made with stand-in Wine programs on a real Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "standin.h"
#include "test_util.h"
#include "wine/assembly.h"
#include "install/install.h"
#include "views/install_status.h"
#include "wine/runtime.h"
#include "wine_runtime_fixtures.h"

namespace {

// Grows and is not set back between tests, so the shifted clock does not step backwards. Atomic,
// so another thread may read the clock while a test moves it.
std::atomic<uint64_t> g_clockShift{0};
// Real time plus the shift. Time also passes by itself here, so tests on this clock check ranges
// around a deadline and not exact moments.
uint64_t shiftedClock() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + g_clockShift.load();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Equal values before and after a step show that a stamp was not written again. A missing file
// gives -1, so compare only files known to exist.
int64_t mtimeNs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
}

// Each test has its own service, so its request log starts empty and counts can be checked as
// absolute numbers. The source and pack rows hold pointers into the fixture's strings, so a
// changed string needs its row filled in again.
class WineRuntimeNet : public ::testing::Test {
protected:
    TempDir work, host;
    Standin service;
    WineRuntime rt{};
    RuntimeSource sources[WINE_SOURCE_ROWS] = {};
    std::string names[WINE_SOURCE_ROWS], urls[WINE_SOURCE_ROWS], digests[WINE_SOURCE_ROWS];
    std::string packDigests[2];
    PackFile pack[2] = {};
    std::string data;
    std::string sound = "first soundfont", dll = "dll from a zip";

    // A skip here leaves out the test body, but TearDown still runs, so it must accept a zeroed
    // runtime and a service that was not started.
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
        data = work.path + "/data";
        mkdir(data.c_str(), 0700);
    }
    // The runtime goes first, while the tables and the service it may be using still exist. The
    // tables are then unset because they point into this fixture, which is about to be destroyed.
    void TearDown() override {
        wineRuntimeShutdown(&rt);
        wineRuntimeSetTables(nullptr, nullptr, 0);
        clockSetOverride(nullptr);
        service.stop();
    }
    std::string rtPath(const std::string& rel) const { return data + "/runtime/" + rel; }

    // Serves bytes as name and points row at it (size and digest may be
    // overridden to disagree with what is served).
    void serve(int row, const std::string& name, const std::string& bytes, int64_t size = -1,
               const std::string& digest = "") {
        // With the defaults the row describes the bytes truthfully. A test passes a size or digest
        // to make the row disagree, for example 4999 for 5000 served bytes.
        ASSERT_TRUE(writeFile(host.path + "/" + name, bytes));
        names[row] = name;
        urls[row] = service.origin + "/files/" + name;
        digests[row] = digest.empty() ? wineFixtureSha256(bytes) : digest;
        // The pointers are taken after the three strings have their new values, since assigning to
        // a string can move its text.
        sources[row] = {names[row].c_str(), urls[row].c_str(), size < 0 ? bytes.size() : (uint64_t)size,
                        digests[row].c_str()};
    }
    // Has to come before serve, which builds the addresses from the service's origin.
    void startService(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--root", host.path};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(service.start(args));
    }
    // The good tables: two builds, Wine-Mono, and a pack of a whole file
    // and a zip member.
    void serveAll() {
        std::string wow64 = wineFixtureBuild(work.path, false), full = wineFixtureBuild(work.path, true);
        ASSERT_FALSE(wow64.empty());
        ASSERT_FALSE(full.empty());
        serve(0, "vnt-wine-11.22-wow64-2.zip", wow64);
        serve(1, "vnt-wine-11.22-full-2.zip", full);
        serve(2, "wine-mono-11.3.0-x86.msi", "mono installer bytes");
        serve(3, "GeneralUser-GS.sf2", sound);
        serve(14, "AbNormalGuy.zip", wineFixtureZip(work.path, {{"AbNormal Guy/CNCS32.dll", dll}}));
        setPack();
    }
    void setPack() {
        // These are digests of the files as they end up in the pack. For the zip member that is
        // the DLL's own digest, while row 14 of the sources holds the digest of the whole zip.
        packDigests[0] = wineFixtureSha256(sound);
        packDigests[1] = wineFixtureSha256(dll);
        // The number is the source row: 3 for the soundfont, 14 for the zip. An empty member name
        // takes the whole download as the file.
        pack[0] = {"soundfont/GeneralUser-GS.sf2", 3, "", "", packDigests[0].c_str()};
        pack[1] = {"mirror-dlls/CNCS32.dll", 14, "", "AbNormal Guy/CNCS32.dll", packDigests[1].c_str()};
        // The runtime reads the rows in place: tests below change an address in sources and only
        // restart, without setting the tables again.
        wineRuntimeSetTables(sources, pack, 2);
    }
    // A fresh record over the same data folder, as after a restart.
    void restart() {
        // The data folder is kept, so the new record has to learn from the stamps on disk what is
        // already done. The first call in a test shuts down a zeroed record.
        wineRuntimeShutdown(&rt);
        wineRuntimeInit(&rt, data.c_str(), nullptr);
    }
    // Pumps until the runtime is ready or failed (bounded in time).
    uint32_t pumpToRest(int seconds = 60) {
        // The runtime moves forward only through these calls. If the time runs out, the state
        // returned is neither ready nor failed, and the caller's comparison reports it.
        waitFor(seconds * 1000, [&] {
            winePump(&rt);
            return rt.state == WINE_READY || rt.state == WINE_FAILED;
        }, 1);
        return rt.state;
    }
    std::string requests() {
        RunResult r =
            runProgram({"/usr/bin/curl", "-sS", "--fail", "--noproxy", "*", service.origin + "/test/log"}, {}, 10);
        // An empty log would pass every "fetched N times" check that expects 0.
        EXPECT_EQ(r.status, 0) << "curl: " << r.err;
        // The log is a JSON array, so it must begin with a bracket. The search from position 0
        // backwards can match nowhere else.
        EXPECT_EQ(r.out.rfind("[", 0), 0u) << r.out;
        return r.out;
    }
    // Tells whether downloaded bytes are still in memory. They must be let go both when the
    // runtime is ready and when a download has failed.
    bool held() const {
        for (int i = 0; i < WINE_SOURCE_ROWS; i++)
            if (rt.data[i]) return true;
        return false;
    }
};

TEST_F(WineRuntimeNet, NothingHappensUntilAskedFor) {
    startService();
    serveAll();
    restart();
    // Good sources are on offer, yet without a request the pump has nothing to do and does not
    // even create the runtime folder.
    for (int i = 0; i < 20; i++) EXPECT_EQ(winePump(&rt), 0);
    EXPECT_EQ(rt.state, (uint32_t)WINE_IDLE);
    EXPECT_FALSE(wineRuntimeInProgress(&rt));
    EXPECT_FALSE(pathExists(rtPath("")));
}

TEST_F(WineRuntimeNet, AssemblesTheRuntimeThenTheFullBuildThenOnlyAChangedPack) {
    startService();
    serveAll();
    restart();
    // Asking only records the wish and answers WAIT. The work is done by the pump calls that
    // follow.
    EXPECT_EQ(wineRuntimeAsk(&rt, false), WINE_RUNTIME_WAIT);
    EXPECT_TRUE(wineRuntimeInProgress(&rt));
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_EQ(wineRuntimeAsk(&rt, false), WINE_RUNTIME_READY);
    EXPECT_FALSE(held());
    for (int part : {WINE_PART_WOW64, WINE_PART_MONO, WINE_PART_PACK}) EXPECT_TRUE(wineRuntimePartDone(&rt, part));
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_FULL));
    EXPECT_EQ(readFile(rtPath("pack/soundfont/GeneralUser-GS.sf2")), sound);
    EXPECT_EQ(readFile(rtPath("pack/mirror-dlls/CNCS32.dll")), dll);
    EXPECT_EQ(readFile(rtPath("wine-mono-11.3.0-x86.msi")), "mono installer bytes");

    // The clean folder, made by the stand-in programs in the work folder.
    std::string base = rtPath("base-wine-11.22-wow64");
    EXPECT_TRUE(pathExists(base + "/system.reg"));
    // The folder is built under the .part name, as the prefix in the calls below shows, and
    // carries its final name only when finished. A base folder that exists is therefore a complete
    // one.
    EXPECT_FALSE(pathExists(base + ".part"));
    EXPECT_FALSE(pathExists(base + "/vnt-wine16"));
    EXPECT_FALSE(pathExists(base + "/drive_c/mono.msi"));
    // 0222 covers the write bits of owner, group and others, so nobody may write to the system DLL
    // in the clean folder.
    EXPECT_EQ(fileMode(base + "/drive_c/windows/system32/kernel32.dll") & 0222, 0);
    EXPECT_TRUE(pathExists(rtPath("wine-11.22-wow64/share/wine/mono/wine-mono-11.3.0-x86.msi")));
    EXPECT_FALSE(pathExists(rtPath("wine-" + std::to_string(getpid()) + ".xauth")));
    std::string calls = readFile(rtPath("calls.log"));
    std::string work64 = "|prefix=" + base + ".part|";
    EXPECT_NE(calls.find("wine wineboot -i " + work64 + "display=:"), std::string::npos) << calls;
    EXPECT_NE(calls.find("xauth=" + rtPath("wine-" + std::to_string(getpid()) + ".xauth")), std::string::npos);
    EXPECT_NE(calls.find("dll=mscoree,mshtml="), std::string::npos) << calls;
    EXPECT_NE(calls.find("wine msiexec /qn /i C:\\mono.msi " + work64), std::string::npos) << calls;
    // Two waits for the server are expected for this folder, each without a display and with the
    // build's own programs.
    EXPECT_EQ(countOf(calls, "wineserver -w " + work64 + "display=none|build=" + rtPath("wine-11.22-wow64/bin")), 2)
        << calls;
    EXPECT_NE(readFile(rtPath("base.log")).find("stand-in says wineboot"), std::string::npos);
    std::string log = requests();
    for (int row : {0, 2, 3, 14}) EXPECT_EQ(countOf(log, "/files/" + names[row]), 1) << names[row];
    EXPECT_EQ(countOf(log, "/files/" + names[1]), 0);

    // 16-bit support asked for afterwards: only the full build is fetched.
    int64_t wowStamp = mtimeNs(rtPath("wine-11.22-wow64.done")), packStamp = mtimeNs(rtPath("pack.done"));
    EXPECT_EQ(wineRuntimeAsk(&rt, true), WINE_RUNTIME_WAIT);
    // The request for the full build takes a ready runtime back to idle, so the next pump looks
    // for what is still missing.
    EXPECT_EQ(rt.state, (uint32_t)WINE_IDLE);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_FULL));
    EXPECT_EQ(readFile(rtPath("base-wine-11.22-full/vnt-wine16")), "16\n");
    calls = readFile(rtPath("calls.log"));
    EXPECT_EQ(countOf(calls, "wineserver -w |prefix=" + rtPath("base-wine-11.22-full.part") +
                                 "|display=none|build=" + rtPath("wine-11.22-full/bin")),
              2)
        << calls;
    log = requests();
    EXPECT_EQ(countOf(log, "/files/" + names[1]), 1);
    EXPECT_EQ(countOf(log, "/files/" + names[0]), 1);
    EXPECT_EQ(mtimeNs(rtPath("wine-11.22-wow64.done")), wowStamp);
    EXPECT_EQ(mtimeNs(rtPath("pack.done")), packStamp);

    // A new soundfont in the pack list: after a restart only it is fetched.
    sound = "second soundfont";
    // The row gets a new name, content and digest, while the file's place in the pack stays the
    // same.
    serve(3, "GeneralUser-GS-2.sf2", sound);
    setPack();
    restart();
    int64_t fullStamp = mtimeNs(rtPath("wine-11.22-full.done"));
    // pack.done is still on disk from the first run. The part counts as not done because the list
    // has changed, so the stamp's presence alone is not enough.
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_PACK));
    wineRuntimeAsk(&rt, true);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_EQ(readFile(rtPath("pack/soundfont/GeneralUser-GS.sf2")), sound);
    log = requests();
    EXPECT_EQ(countOf(log, "/files/GeneralUser-GS-2.sf2"), 1);
    EXPECT_EQ(countOf(log, "/files/" + names[14]), 2);  // the pack's other source comes again
    for (int row : {0, 1, 2}) EXPECT_EQ(countOf(log, "/files/" + names[row]), 1) << names[row];
    EXPECT_EQ(mtimeNs(rtPath("wine-11.22-wow64.done")), wowStamp);
    EXPECT_EQ(mtimeNs(rtPath("wine-11.22-full.done")), fullStamp);
}

TEST_F(WineRuntimeNet, FailedDownloadsLeaveThePreviousRuntimeAlone) {
    startService({"--cut", "cut.sf2=100"});
    serveAll();
    restart();
    wineRuntimeAsk(&rt, false);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    std::string oldPack = readFile(rtPath("pack.done"));

    std::string bytes(5000, 's');
    std::string real = wineFixtureSha256(bytes), other = wineFixtureSha256("other");
    // error is compared as the beginning of the message, since what follows, such as the number of
    // bytes, can vary. For cut.sf2 the row's size and digest match the file, so the failure has to
    // come from the broken transfer itself.
    struct Case {
        const char* name;
        int64_t size;  // row size; -1 the served length
        std::string digest;
        std::string error;
    } cases[] = {
        {"longer.sf2", 4999, "", "the download of longer.sf2 (HTTP "},
        {"changed.sf2", -1, other, "changed.sf2 has hash " + real + ", not the checked one; it is not used"},
        {"cut.sf2", -1, "", "the download of cut.sf2 (HTTP "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(3, c.name, bytes, c.size, c.digest);
        setPack();
        // A new record for each case. Otherwise the failed state of the case before would hold the
        // next one back until its retry time.
        restart();
        wineRuntimeAsk(&rt, false);
        ASSERT_EQ(pumpToRest(), (uint32_t)WINE_FAILED);
        EXPECT_EQ(std::string(rt.error).substr(0, c.error.size()), c.error) << rt.error;
        EXPECT_FALSE(held());
        EXPECT_FALSE(wineRuntimeInProgress(&rt));
        EXPECT_EQ(readFile(rtPath("pack.done")), oldPack);
        // serve was given bytes and sound was left alone, so this still expects the "first
        // soundfont" of the good run.
        EXPECT_EQ(readFile(rtPath("pack/soundfont/GeneralUser-GS.sf2")), sound);
        EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_WOW64));
        EXPECT_TRUE(pathExists(rtPath("base-wine-11.22-wow64/system.reg")));
    }
    // Not found at all.
    urls[3] = service.origin + "/files/missing.sf2";
    sources[3].address = urls[3].c_str();
    restart();
    wineRuntimeAsk(&rt, false);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_FAILED);
    EXPECT_NE(std::string(rt.error).find("(HTTP 404, "), std::string::npos) << rt.error;

    // Asking again does not start over by itself (the retry waits for its
    // time); the player's own new request does, and the good source passes.
    serve(3, "fixed.sf2", bytes);
    // Set before setPack, which takes the pack file's digest from sound. With the old text the
    // digest would not match the 5000 bytes now served.
    sound = bytes;
    setPack();
    EXPECT_EQ(wineRuntimeAsk(&rt, false), WINE_RUNTIME_WAIT);
    EXPECT_EQ(rt.state, (uint32_t)WINE_FAILED);
    // Clears the failure at once, without a restart and without waiting for the retry time. The
    // corrected row is picked up by the same record.
    wineRuntimeRetry(&rt);
    EXPECT_EQ(rt.state, (uint32_t)WINE_IDLE);
    EXPECT_EQ(rt.error[0], 0);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_EQ(readFile(rtPath("pack/soundfont/GeneralUser-GS.sf2")), bytes);
}

TEST_F(WineRuntimeNet, ARedirectToPlainHttpIsNotFollowed) {
    // Sources follow redirects only to https: this one leads to a plain-http
    // server that holds the very file, and it is never asked for it.
    TempDir elsewhere;
    Standin other;
    ASSERT_TRUE(other.start({"--root", elsewhere.path}));
    startService();
    serveAll();
    // The second server holds exactly the right bytes, so a followed redirect would pass the size
    // and digest checks and the runtime would become ready.
    ASSERT_TRUE(writeFile(elsewhere.path + "/" + names[0], readFile(host.path + "/" + names[0])));
    urls[0] = service.origin + "/test/redirect?to=" + other.origin + "/files/" + names[0];
    sources[0].address = urls[0].c_str();
    restart();
    wineRuntimeAsk(&rt, false);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_FAILED);
    const std::string error = "the download of " + names[0] + " (HTTP 0, 0 bytes)";
    EXPECT_EQ(std::string(rt.error).substr(0, error.size()), error) << rt.error;
    EXPECT_FALSE(held());
    EXPECT_FALSE(pathExists(rtPath("wine-11.22-wow64")));
    RunResult r = runProgram({"/usr/bin/curl", "-s", other.origin + "/test/log"}, {}, 10);
    EXPECT_EQ(r.out.find("/files/"), std::string::npos) << r.out;
    other.stop();
}

TEST_F(WineRuntimeNet, ADownloadWithNoDataFor60SecondsFails) {
    startService();
    serveAll();
    urls[0] = service.origin + "/test/stall?seconds=20";
    sources[0].address = urls[0].c_str();
    sources[0].size = 1000000;
    // Set before the restart, so that the times the runtime notes down and the later shifts belong
    // to the same clock.
    clockSetOverride(shiftedClock);
    restart();
    wineRuntimeAsk(&rt, false);
    waitFor(30000, [&] {
        // No pump once 1000 bytes are in, so the state checked below is the one that the last data
        // left behind.
        if (rt.received < 1000) winePump(&rt);
        return rt.received >= 1000;
    }, 1);
    ASSERT_EQ(rt.received, 1000u);
    EXPECT_EQ(rt.state, (uint32_t)WINE_DOWNLOADING);
    // Measured against the row being fetched: 1000 of 1000000 bytes is 0.001. The sizes of the
    // other sources do not enter.
    EXPECT_DOUBLE_EQ(wineProgress(&rt), 1000.0 / 1000000.0);
    g_clockShift += 59ull * 1000000000ull;
    winePump(&rt);
    EXPECT_EQ(rt.state, (uint32_t)WINE_DOWNLOADING);
    // 59 s and 2 s make 61 s without data, just over the limit of 60. The real time spent between
    // the steps comes on top, which is why the first step stays a full second below it.
    g_clockShift += 2ull * 1000000000ull;
    winePump(&rt);
    ASSERT_EQ(rt.state, (uint32_t)WINE_FAILED);
    EXPECT_STREQ(rt.error,
                 "the download of vnt-wine-11.22-wow64-2.zip stopped at 1000 of 1000000 bytes: no data for 60 s");
    EXPECT_EQ(rt.request, nullptr);
    EXPECT_FALSE(pathExists(rtPath("wine-11.22-wow64")));
}

TEST_F(WineRuntimeNet, AFailingWineToolLeavesNoCleanFolder) {
    startService();
    serveAll();
    restart();
    // The runtime creates its folder only once asked, but the control file has to lie there before
    // the first request.
    mkdir(rtPath("").c_str(), 0700);
    struct Case {
        const char* control;
        const char* error;
    } cases[] = {
        {"wineboot.exit", "wineboot failed (code 3)"},
        {"msiexec.exit", "Wine-Mono could not be installed (code 3)"},
    };
    // -1 means not counted yet. The first case sets the number, and the second case and the final
    // good run must not raise it.
    int downloads = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        writeFile(rtPath(c.control), "3");
        wineRuntimeAsk(&rt, false);
        ASSERT_EQ(pumpToRest(), (uint32_t)WINE_FAILED);
        EXPECT_STREQ(rt.error, c.error);
        EXPECT_FALSE(pathExists(rtPath("base-wine-11.22-wow64")));
        EXPECT_FALSE(pathExists(rtPath("base-wine-11.22-wow64.part")));
        EXPECT_FALSE(pathExists(rtPath("wine-" + std::to_string(getpid()) + ".xauth")));
        for (int part : {WINE_PART_WOW64, WINE_PART_MONO, WINE_PART_PACK})
            EXPECT_TRUE(wineRuntimePartDone(&rt, part));
        // Taken away so that the next case gets past this tool and fails at its own.
        unlink(rtPath(c.control).c_str());
        wineRuntimeRetry(&rt);
        std::string log = requests();
        if (downloads < 0) downloads = countOf(log, "/files/");
        EXPECT_EQ(countOf(log, "/files/"), downloads);  // the parts are not fetched again
    }
    wineRuntimeAsk(&rt, false);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_EQ(countOf(requests(), "/files/"), downloads);
}

// A source that cannot be had: a 404, a size that does not match, a digest
// that does not match. The job that waits shows why and when the next try
// comes; nothing is asked for again before that time, the delays double,
// and a cancelled job leaves a runtime that stops trying.
TEST_F(WineRuntimeNet, AFailedSourceIsTriedAgainAfterAGrowingDelayAndTheWaitCanBeCancelled) {
    startService();
    serveAll();
    clockSetOverride(shiftedClock);
    // Read while row 0 still names the good build, since the cases below rename it.
    std::string bytes = readFile(host.path + "/" + names[0]);
    struct Case {
        const char* name;  // what the row asks for
        bool served;
        int64_t size;  // row size; -1 the served length
        std::string digest;
        std::string error;
    } cases[] = {
        {"missing.zip", false, -1, "", "the download of missing.zip (HTTP 404, "},
        {"longer.zip", true, (int64_t)bytes.size() - 1, "", "the download of longer.zip (HTTP "},
        {"changed.zip", true, -1, wineFixtureSha256("other"), "changed.zip has hash "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.served) {
            serve(0, c.name, bytes, c.size, c.digest);
        } else {
            // Only the name and address change. No such file lies in the served folder, so the
            // request ends in a 404.
            names[0] = c.name;
            urls[0] = service.origin + "/files/" + c.name;
            sources[0].fileName = names[0].c_str();
            sources[0].address = urls[0].c_str();
        }
        wineRuntimeSetTables(sources, pack, 2);
        restart();
        InstallJob job{};
        job.gameId = 700;
        job.state = INSTALL_WINDOWS;
        job.windows = 1;
        snprintf(job.title, sizeof job.title, "Odottaja");
        // The job and the queue must share one runtime: the pump drives it through the queue, and
        // the waiting text is made from the job.
        job.runtime = &rt;
        InstallJob* jobs[1] = {&job};
        InstallQueue queue{};
        queue.jobs = jobs;
        queue.count = queue.capacity = 1;
        queue.runtime = &rt;
        // Each case has a file name of its own, so the count starts at 0 although the service's
        // log spans all three cases.
        auto fetched = [&] { return countOf(requests(), "/files/" + std::string(c.name)); };
        // Looks at the state before pumping, so no further pass runs once the failure is there.
        // The installer's queue does the pumping, as it is the waiting job that keeps the runtime
        // wanted.
        auto pumpUntilFailed = [&] {
            waitFor(20000, [&] {
                if (rt.state != WINE_FAILED) installPumpQueue(&queue, nullptr);
                return rt.state == WINE_FAILED;
            }, 1);
            return rt.state == WINE_FAILED;
        };
        uint64_t delays[3] = {10, 20, 40};
        // The next try comes its delay after the failure, which lies between
        // the start of the try and the moment the failure is seen.
        uint64_t triedFrom = shiftedClock();
        for (int attempt = 0; attempt < 3; attempt++) {
            ASSERT_TRUE(pumpUntilFailed()) << rt.state;
            const uint64_t seen = shiftedClock(), delay = delays[attempt] * 1000000000ull;
            EXPECT_EQ(std::string(rt.error).substr(0, c.error.size()), c.error) << rt.error;
            EXPECT_EQ(fetched(), attempt + 1);
            // With a delay of 10 s, a try begun at 100 s and seen to fail at 103 s must set its
            // retry between 110 s and 113 s.
            EXPECT_GE(rt.retryAtNs, triedFrom + delay);
            EXPECT_LE(rt.retryAtNs, seen + delay);
            int seconds = wineRuntimeRetrySeconds(&rt, seen);
            EXPECT_LE(seconds, (int)delays[attempt]);
            // The same try leaves 7 to 10 s. The 1 taken off allows for the elapsed time being cut
            // to whole seconds and for the rounding of the answer, so 6 still passes.
            EXPECT_GE(seconds, (int)delays[attempt] - (int)((seen - triedFrom) / 1000000000ull) - 1);
            // The job waits, shows the reason, offers Cancel, and the pump
            // wants no pass before the retry time.
            EXPECT_EQ(job.state, (uint32_t)INSTALL_WINDOWS);
            char text[INSTALL_FAILURE_TEXT_SIZE];
            ASSERT_TRUE(installRuntimeWaitText(&job, text, sizeof text));
            std::string shown = text;
            EXPECT_EQ(shown.find("Windows-tuen lataus epäonnistui: " + c.error), 0u) << shown;
            EXPECT_NE(shown.find("Uusi yritys klo "), std::string::npos) << shown;
            EXPECT_TRUE(installCancelOffered(&job));
            EXPECT_FALSE(installPumpQueue(&queue, nullptr));
            EXPECT_EQ(installNextPassNs(&queue, shiftedClock()), rt.retryAtNs);
            // These passes take far less real time than the shortest delay of 10 s, so neither the
            // state nor the request count may change.
            for (int i = 0; i < 50; i++) installPumpQueue(&queue, nullptr);
            EXPECT_EQ(rt.state, (uint32_t)WINE_FAILED);
            EXPECT_EQ(fetched(), attempt + 1);
            // Its time come, the next pass tries again.
            g_clockShift += delays[attempt] * 1000000000ull;
            // The shift is enough in any case: the retry time is at most the moment the failure
            // was seen plus the delay, and the clock has not stood still since. This moment is the
            // lower bound for the next attempt.
            triedFrom = shiftedClock();
            installPumpQueue(&queue, nullptr);
            EXPECT_NE(rt.state, (uint32_t)WINE_FAILED);
        }
        // Cancelled: the job fails as cancelled, the runtime stops trying.
        ASSERT_TRUE(pumpUntilFailed());
        // By now four tries have failed: the three checked in the loop, and the one started at the
        // end of its last round.
        installCancel(&job);
        EXPECT_EQ(job.state, (uint32_t)INSTALL_FAILED);
        EXPECT_EQ(job.failure, (uint32_t)INSTALL_FAIL_CANCELLED);
        // The runtime does not hear of the cancel directly. This pass finds no job waiting for it
        // and clears wanted, after which 0 stands for no next pass.
        installPumpQueue(&queue, nullptr);
        EXPECT_EQ(rt.wanted, 0u);
        EXPECT_EQ(installNextPassNs(&queue, shiftedClock()), 0u);
        int before = fetched();
        // One hour is far beyond the 80 s that the next doubling would give, so a retry left
        // standing would show up as a request.
        g_clockShift += 3600ull * 1000000000ull;
        for (int i = 0; i < 50; i++) installPumpQueue(&queue, nullptr);
        EXPECT_EQ(fetched(), before);
        EXPECT_FALSE(pathExists(rtPath("wine-11.22-wow64")));
    }
}

// Without release sources the runtime is the packaged Wine, set up without
// a download: the build folder's programs run it, the clean Wine folder is
// made by wineboot, Wine-Mono and the pack are left out with one line each,
// and 16-bit support is not offered.
TEST_F(WineRuntimeNet, WithoutReleaseSourcesThePackagedWineIsSetUp) {
    if (!wineRuntimePackagedPresent()) GTEST_SKIP() << "the packaged Wine is missing";
    logOpen(work.path.c_str(), LOG_INFO);
    // Closes the log however the test ends, including the early return of a failed ASSERT. As a
    // local it goes before the fixture's folders, so the log is closed before its folder is
    // removed.
    struct Closer {
        ~Closer() { logClose(); }
    } closer;
    auto logText = [&] { return readFile(work.path + "/bin/log.txt"); };
    // No table is set in this test, so the runtime works from its own, which here has no release
    // sources.
    restart();
    EXPECT_FALSE(wineRuntimeFullAvailable(&rt));
    EXPECT_EQ(wineRuntimeAsk(&rt, true), WINE_RUNTIME_WAIT);
    // 16-bit support was asked for but cannot be had. The wish is dropped, and the request goes on
    // as one for the ordinary build.
    EXPECT_EQ(rt.fullWanted, 0u);
    ASSERT_EQ(pumpToRest(300), (uint32_t)WINE_READY) << rt.error << logText();
    for (int part : {WINE_PART_WOW64}) EXPECT_TRUE(wineRuntimePartDone(&rt, part));
    // Not done, and the runtime is ready all the same: a part without a source is left out and
    // does not hold it back.
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_MONO));
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_PACK));
    // exec lets Wine take the shell's place, so the caller's child process is Wine itself, and
    // "$@" hands on each argument unsplit.
    EXPECT_EQ(readFile(rtPath("wine-11.22-wow64/bin/wine")), "#!/bin/sh\nexec /usr/lib/wine/wine64 \"$@\"\n");
    EXPECT_EQ(readFile(rtPath("wine-11.22-wow64/bin/wineserver")), "#!/bin/sh\nexec /usr/lib/wine/wineserver \"$@\"\n");
    EXPECT_TRUE(pathExists(rtPath("base-wine-11.22-wow64/system.reg")));
    EXPECT_TRUE(pathExists(rtPath("base-wine-11.22-wow64/drive_c/windows/system32")));
    EXPECT_FALSE(pathExists(rtPath("base-wine-11.22-wow64.part")));
    EXPECT_FALSE(pathExists(rtPath("wine-mono-11.3.0-x86.msi")));
    std::string text = logText();
    EXPECT_EQ(countOf(text, "wine: wine-mono-11.3.0-x86.msi has no release source and is left out"), 1) << text;
    EXPECT_EQ(countOf(text, "wine: pack has no release source and is left out"), 1) << text;
    EXPECT_EQ(text.find("downloading"), std::string::npos) << text;
    // A restart finds it all in place.
    restart();
    // Still WAIT although everything is on disk: a fresh record has to be pumped before it knows.
    // The log covers both runs, so a count of 1 shows that the folder was not made again.
    EXPECT_EQ(wineRuntimeAsk(&rt, false), WINE_RUNTIME_WAIT);
    ASSERT_EQ(pumpToRest(), (uint32_t)WINE_READY) << rt.error;
    EXPECT_EQ(countOf(logText(), "making the clean Wine folder"), 1);
}

}  // namespace
