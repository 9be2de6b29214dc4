// Per-game file arrays against the stand-in service over loopback HTTP: the
// fetch and its apply, the cache file and when it is trusted, failures that
// keep or drop the array, a reply that arrives for a game no longer shown,
// the atomic cache write and damaged cache files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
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

#include "app/http_curl.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "standin.h"
#include "test_util.h"

namespace {

// Splits the wait because `tv_nsec` must stay below one second: 1500 ms becomes 1 s and
// 500,000,000 ns.
void sleepMs(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&wait, nullptr);
}

// The comma goes before each item except the first, so an empty list gives an empty string and
// `reply({}, 300)` still forms a valid `"files":[]`.
std::string join(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); i++) s += (i ? "," : "") + items[i];
    return s;
}

// `readyOn` is pasted in as raw JSON, so a caller passes a whole array with its brackets, such as
// `["windows"]`. The URL is built on the same origin that SetUpTestSuite sets as
// RUVVA_FILES_ORIGIN; the two have to agree for the archive to count as an allowed download.
std::string archive(const std::string& version, const std::string& readyOn = "[\"linux-x11\"]") {
    return "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"peli-" + version + ".zip\",\"version\":\"" + version +
           "\",\"url\":\"https://files.test.example/VNT/9/peli-" + version +
           ".zip\",\"status\":\"ready\",\"ready_on\":" + readyOn + "}";
}

// Carries no URL, status or `ready_on`, so an array made of this entry alone has nothing to
// install from; the "no archive at all" case relies on that.
std::string game(const std::string& version) {
    return "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"" + version + "\"}";
}

// `extra` lands between two members of the `data` object, so it must begin with its own comma.
// `platformsFiles` of 0 makes an array that may lack the Windows files.
std::string reply(const std::vector<std::string>& files, int changed, int platformsFiles = 1,
                  const std::string& extra = "") {
    return "{\"data\":{\"changed\":" + std::to_string(changed) +
           ",\"platforms_files\":" + std::to_string(platformsFiles) + extra + ",\"files\":[" + join(files) + "]}}";
}

// A loopback port that nothing listens on.
int closedPort() {
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back.
    // The socket never listens and is closed before returning, so a later connection to that port
    // is refused. A failed bind gives 0.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (struct sockaddr*)&a, &n) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

// Backdates both the access and the modification time. It has to run after the file's last write,
// since writing would set the modification time to now again. An age of 0 means the file counts as
// written since the start.
void setAge(const std::string& path, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

constexpr long kDay = 86400;
constexpr long kBeforeStart = 3600;  // an hour old: written before this test run began

class FilesFetch : public ::testing::Test {
protected:
    static Standin service;
    TempDir dir;
    GameFiles files = {};
    // Gathers what ensure() and finish() printed to stderr. Tests that loop over cases clear it
    // each time, so that a message from an earlier case cannot satisfy a later check.
    std::string log;

    static void SetUpTestSuite() {
        ASSERT_TRUE(service.start());
        // Set before the first filesEnsure call and left in place for the suite; a test that needs
        // another service origin overrides it through an EnvGuard in a narrow scope.
        setenv("RUVVA_SERVICE_ORIGIN", service.origin.c_str(), 1);
        setenv("RUVVA_FILES_ORIGIN", "https://files.test.example", 1);
        setenv("RUVVA_MIRROR_ORIGIN", "https://mirror.test.example", 1);
        // The first call notes the launcher's start, before any cache file
        // that a test writes "since the start".
        GameFiles none = {};
        filesEnsure(&none, 0, 0);
    }
    static void TearDownTestSuite() { service.stop(); }
    // Only the parent folder is given. The `files` folder below it is left for filesEnsure to
    // create, which lets a test check its mode.
    void SetUp() override { snprintf(files.cacheDir, sizeof files.cacheDir, "%s", dir.path.c_str()); }
    void TearDown() override { filesFree(&files); }

    std::string cachePath(int id) const { return dir.path + "/files/" + std::to_string(id) + ".json"; }

    void writeCache(int id, const std::string& text, long ageSeconds) {
        // A folder left by an earlier case in the same test is fine, so EEXIST counts as success.
        ASSERT_EQ(mkdir((dir.path + "/files").c_str(), 0700) == 0 || errno == EEXIST, true);
        ASSERT_TRUE(writeFile(cachePath(id), text));
        setAge(cachePath(id), ageSeconds);
    }

    // What game id's GET answers with from now on (on another stand-in when
    // given).
    static void serve(int id, const std::string& body, const std::string& params = "",
                      const Standin* at = nullptr) {
        ASSERT_EQ((at ? at : &service)->post("/test/pelit?id=" + std::to_string(id) + params, body), 200);
    }

    // The GETs of game id's array that the stand-in has seen, oldest first.
    static std::vector<std::string> fetches(int id, const Standin* at = nullptr) {
        std::vector<std::string> paths;
        // The closing `?` ends the id, so that asking for game 16 would not also match the
        // requests of game 161. The control posts to /test/pelit do not match this prefix either.
        std::string prefix = "/wp-json/vnt/v1/pelit/" + std::to_string(id) + "?";
        for (const StandinRequest& r : (at ? at : &service)->requests()) {
            // Searching backwards from position 0 can only match at the very start, which makes
            // this a "starts with" test.
            if (r.path.rfind(prefix, 0) != 0) continue;
            EXPECT_EQ(r.method, "GET");
            // Sent bare: no session token, no other header of ours.
            EXPECT_EQ(r.headers.count("x-vnt-token"), 0u);
            paths.push_back(r.path);
        }
        return paths;
    }

    // Runs one filesEnsure call, which may load the cache, start a request, do both or do neither.
    // The capture covers only this call, and its text is added to the log for logged() to search.
    void ensure(int id, int changed) {
        StderrCapture capture;
        filesEnsure(&files, id, changed);
        log += capture.take();
    }

    // Polls until filesPoll reports that the request has ended, or the wait runs out. True does
    // not mean success: a failed fetch ends the wait as well, so callers check `files.state`
    // afterwards.
    bool finish() {
        StderrCapture capture;
        bool ended = waitFor(30000, [&] { return filesPoll(&files) != 0; }, 10);
        log += capture.take();
        return ended;
    }

    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};
Standin FilesFetch::service;

// In milliseconds; the request carries seconds, so 987654321000 shows up in the query as
// `t=987654321`.
uint64_t fixedClock() { return 987654321000ull; }

TEST_F(FilesFetch, FetchesAppliesAndCaches) {
    const std::string body = reply({game("1.0"), archive("1.0")}, 500, 1,
                                   ",\"description\":\"<b>Peli</b>\",\"screenshots\":[\"https://k.example/1.png\"]");
    serve(101, body);
    // The clock is fixed only while ensure() runs, because the request's address, with its `t`
    // value, is formed there. The normal clock is back before the reply is polled for.
    clockSetOverride(fixedClock);
    ensure(101, 500);
    clockSetOverride(nullptr);
    EXPECT_EQ(files.gameId, 101);
    EXPECT_EQ(files.state, FILES_STATE_FETCHING);
    ASSERT_NE(files.request, nullptr);
    // Starting a fetch creates the private folder but no cache file; the file appears only once a
    // good reply has been applied.
    EXPECT_FALSE(pathExists(cachePath(101)));
    EXPECT_EQ(fileMode(dir.path + "/files"), 0700);

    ASSERT_TRUE(finish());
    EXPECT_EQ(files.request, nullptr);
    EXPECT_EQ(files.state, FILES_STATE_LOADED);
    EXPECT_EQ(files.loads, 1u);
    EXPECT_EQ(files.changed, 500);
    EXPECT_EQ(files.entryCount, 2u);
    // Both entries say 1.0, so two entries still give a single version.
    ASSERT_EQ(files.versionCount, 1u);
    EXPECT_STREQ(files.versions[0], "1.0");
    // The reply held `<b>Peli</b>`; the markup is taken out when the array is applied, while the
    // cache file keeps it.
    EXPECT_STREQ(files.description, "Peli");
    ASSERT_EQ(files.screenshotCount, 1u);
    EXPECT_STREQ(files.screenshots[0], "https://k.example/1.png");
    // The reply as the service sent it, not a rewrite.
    EXPECT_EQ(readFile(cachePath(101)), body);
    EXPECT_FALSE(pathExists(cachePath(101) + ".tmp"));

    std::vector<std::string> sent = fetches(101);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "/wp-json/vnt/v1/pelit/101?platforms=1&t=987654321");

    // Nothing more to do, and no second request, for the same game and stamp.
    EXPECT_FALSE(filesPoll(&files));
    // Neither the stamp already loaded nor a stamp of 0, meaning the catalogue has none, is a
    // reason to ask again.
    ensure(101, 500);
    ensure(101, 0);
    EXPECT_EQ(files.request, nullptr);
    EXPECT_EQ(files.loads, 1u);
    EXPECT_EQ(fetches(101).size(), 1u);
}

TEST_F(FilesFetch, TheCacheIsUsedWhileYoungAndCurrent) {
    struct Case {
        const char* what;
        long age;
        int cachedStamp;
        int catalogStamp;
        bool fetched;
    };
    // Age and stamp are separate reasons to fetch. The age limit excludes day 30 itself: 29 days
    // (2,505,600 s) is young enough, 30 days (2,592,000 s) is not. A stamp of 0 or below skips the
    // stamp comparison, so 700 against -4 is no mismatch, yet an array 31 days old is still
    // fetched.
    const std::vector<Case> cases = {
        {"29 days old, same stamp", 29 * kDay, 700, 700, false},
        {"30 days old, same stamp", 30 * kDay, 700, 700, true},
        {"an hour old, the catalogue has a newer stamp", 3600, 700, 701, true},
        {"an hour old, no catalogue stamp", 3600, 700, 0, false},
        {"an hour old, a negative catalogue stamp", 3600, 700, -4, false},
        {"31 days old, no catalogue stamp", 31 * kDay, 700, 0, true},
    };
    int id = 110;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        id++;
        filesFree(&files);
        log.clear();
        // A baseline for the check below, so that it does not depend on what earlier cases did to
        // the counter.
        const uint32_t loads = files.loads;
        const std::string cached = reply({game("1.0"), archive("1.0")}, c.cachedStamp);
        // Version 2.0 and stamp 900 occur in no cached array here, so seeing them proves that the
        // reply was applied.
        const std::string fresh = reply({game("2.0"), archive("2.0")}, 900);
        writeCache(id, cached, c.age);
        serve(id, fresh);
        ensure(id, c.catalogStamp);
        // The cached array is in use at once either way.
        EXPECT_EQ(files.state, FILES_STATE_LOADED);
        ASSERT_EQ(files.versionCount, 1u);
        EXPECT_STREQ(files.versions[0], "1.0");
        EXPECT_EQ(files.request != nullptr, c.fetched);
        // The "from the cache" line is logged only when the cached array is enough by itself; when
        // a request follows, it must be absent although the cached array is in use.
        EXPECT_EQ(logged("files: game " + std::to_string(id) + ": 2 entries from the cache"), !c.fetched) << log;
        if (!c.fetched) {
            EXPECT_EQ(fetches(id).size(), 0u);
            continue;
        }
        ASSERT_TRUE(finish());
        EXPECT_EQ(files.changed, 900);
        ASSERT_EQ(files.versionCount, 1u);
        EXPECT_STREQ(files.versions[0], "2.0");
        EXPECT_EQ(files.loads, loads + 2);  // the cache, then the reply
        EXPECT_EQ(readFile(cachePath(id)), fresh);
        EXPECT_EQ(fetches(id).size(), 1u);
    }
}

TEST_F(FilesFetch, ARefetchRunsOnceAndKeepsTheOldArray) {
    // The catalogue says 701; the cache and then the service say otherwise.
    writeCache(121, reply({game("1.0"), archive("1.0")}, 700), 60);
    const std::string fresh = reply({game("2.0"), archive("2.0")}, 702);
    // The delay keeps the request in flight for many passes of the loop below, which is where a
    // second request could wrongly start.
    serve(121, fresh, "&delay=0.5");
    ensure(121, 701);
    // Kept to identify the transfer: the same pointer on each pass shows that ensure() neither
    // replaced nor restarted it.
    HttpTransfer* first = files.request;
    ASSERT_NE(first, nullptr);
    bool ended = waitFor(30000, [&] {
        // The install pump calls both on every pass.
        ensure(121, 701);
        EXPECT_EQ(files.request, first);
        EXPECT_EQ(files.state, FILES_STATE_LOADED);
        return filesPoll(&files) != 0;
    }, 5);
    ASSERT_TRUE(ended);
    EXPECT_EQ(files.changed, 702);
    EXPECT_STREQ(files.versions[0], "2.0");
    EXPECT_EQ(readFile(cachePath(121)), fresh);
    // Answered for this stamp: the mismatch alone does not start a loop.
    for (int i = 0; i < 5; i++) ensure(121, 701);
    EXPECT_EQ(files.request, nullptr);
    EXPECT_EQ(fetches(121).size(), 1u);
    // A newer catalogue stamp is worth asking again.
    ensure(121, 703);
    EXPECT_NE(files.request, nullptr);
    ASSERT_TRUE(finish());
    EXPECT_EQ(fetches(121).size(), 2u);

    // A failed refetch keeps the array it had, and is not repeated.
    filesFree(&files);
    log.clear();
    const std::string old = reply({game("1.0"), archive("1.0")}, 700);
    // The stamps match at 700, so the age of 31 days is the only reason for this fetch.
    writeCache(122, old, 31 * kDay);
    serve(122, "{\"code\":\"internal\"}", "&code=500");
    ensure(122, 700);
    ASSERT_TRUE(finish());
    EXPECT_TRUE(logged("files: game 122: the file array could not be read (HTTP error)")) << log;
    EXPECT_EQ(files.state, FILES_STATE_LOADED);
    EXPECT_STREQ(files.versions[0], "1.0");
    // An error reply must not reach the cache file; the old bytes stay and can be loaded again.
    EXPECT_EQ(readFile(cachePath(122)), old);
    for (int i = 0; i < 5; i++) ensure(122, 700);
    EXPECT_EQ(files.request, nullptr);
    EXPECT_EQ(fetches(122).size(), 1u);
}

TEST_F(FilesFetch, EmptyAndPartialCachedArrays) {
    struct Case {
        const char* what;
        int id;
        std::string cached;
        long age;
        bool fetched;
        uint32_t stateAfter;  // before the reply
        std::string message;
    };
    const std::string empty = reply({}, 300);
    // The 0 is `platforms_files`, the mark of an array that may lack the Windows files. Its
    // entries are otherwise the same as in a good array.
    const std::string dosOnly = reply({game("1.0"), archive("1.0")}, 300, 0);
    const std::string windowsOnly = reply({game("1.0"), archive("1.0", "[\"windows\"]")}, 300);
    const std::string noArchive = reply({game("1.0")}, 300);
    // An empty array or one without Windows files is doubted only if it was written before this
    // run, so a game that really has none is fetched once per run, not on each visit. An archive
    // that is ready only for another system causes a fetch, since it may have become ready here;
    // with no archive listed at all there is nothing to wait for.
    const std::vector<Case> cases = {
        {"empty, from before the start", 131, empty, kBeforeStart, true, FILES_STATE_FETCHING,
         "files: game 131: the cached array is empty (" + std::to_string(empty.size()) + " bytes, "},
        {"empty, written since the start", 132, empty, 0, false, FILES_STATE_LOADED,
         "files: game 132: 0 entries from the cache"},
        {"without Windows files, from before the start", 133, dosOnly, kBeforeStart, true, FILES_STATE_LOADED,
         "files: game 133: the cached array may lack the Windows files, fetching again"},
        {"without Windows files, written since the start", 134, dosOnly, 0, false, FILES_STATE_LOADED,
         "files: game 134: 2 entries from the cache"},
        {"no archive for this system", 135, windowsOnly, 60, true, FILES_STATE_LOADED,
         "files: game 135: the cached array has no source for this system, fetching again"},
        {"no archive at all", 136, noArchive, 60, false, FILES_STATE_LOADED, "files: game 136: 1 entries from the cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filesFree(&files);
        log.clear();
        writeCache(c.id, c.cached, c.age);
        serve(c.id, reply({game("5.0"), archive("5.0")}, 300));
        // The catalogue stamp equals the cached one and no case is near 30 days old, so only the
        // content of the array, and whether it predates the start, can cause a fetch.
        ensure(c.id, 300);
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_EQ(files.state, c.stateAfter);
        EXPECT_EQ(files.request != nullptr, c.fetched);
        // An empty cached array from before the start is not shown as a result: the record stays
        // in the fetching state with no entries until the reply comes.
        if (c.stateAfter == FILES_STATE_FETCHING) {
            EXPECT_EQ(files.entryCount, 0u);
        }
        if (!c.fetched) continue;
        ASSERT_TRUE(finish());
        EXPECT_EQ(files.state, FILES_STATE_LOADED);
        ASSERT_EQ(files.versionCount, 1u);
        EXPECT_STREQ(files.versions[0], "5.0");
    }
}

TEST_F(FilesFetch, FailedFetches) {
    struct Case {
        const char* what;
        std::string body;
        std::string params;
        const char* reason;
    };
    // The three reasons tell the failures apart: an error status gives "HTTP error", a successful
    // reply that holds no file array gives "bad reply", and a transfer that did not complete gives
    // "no connection". The oversized case pads a valid reply by FILES_REPLY_LIMIT bytes, so the
    // total passes the limit and the transfer is cut off, which counts as not completed.
    const std::vector<Case> cases = {
        {"server error", "{\"code\":\"x\"}", "&code=500", "HTTP error"},
        {"not found", "{\"code\":\"rest_post_invalid_id\"}", "&code=404", "HTTP error"},
        {"not JSON", "<html>huolto</html>", "&type=text/html", "bad reply"},
        {"JSON without an array", "{\"data\":{\"changed\":5}}", "", "bad reply"},
        {"an empty body", "", "", "bad reply"},
        {"a broken connection", "", "&action=break", "no connection"},
        {"over 4 MiB", reply({game("1.0")}, 5), "&pad=" + std::to_string(FILES_REPLY_LIMIT), "no connection"},
    };
    int id = 140;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        id++;
        filesFree(&files);
        log.clear();
        serve(id, c.body, c.params);
        ensure(id, 5);
        ASSERT_EQ(files.state, FILES_STATE_FETCHING);
        ASSERT_TRUE(finish());
        EXPECT_TRUE(logged("files: game " + std::to_string(id) + ": the file array could not be read (" +
                           c.reason + ")"))
            << log;
        EXPECT_EQ(files.state, FILES_STATE_FAILED);
        EXPECT_EQ(files.request, nullptr);
        EXPECT_EQ(files.entryCount, 0u);
        EXPECT_FALSE(pathExists(cachePath(id)));
        // Not repeated while the record holds the game; repeated once cleared.
        ensure(id, 5);
        // Unlike a loaded array, a failed one is not asked for again even when the stamp moves
        // from 5 to 6. Only filesFree clears the failure.
        ensure(id, 6);
        EXPECT_EQ(files.request, nullptr);
        EXPECT_EQ(fetches(id).size(), 1u);
        filesFree(&files);
        ensure(id, 5);
        EXPECT_EQ(files.state, FILES_STATE_FETCHING);
        ASSERT_TRUE(finish());
        EXPECT_EQ(fetches(id).size(), 2u);
    }
}

TEST_F(FilesFetch, NoServiceOrNoRequest) {
    {
        EnvGuard env;
        std::string origin = "http://127.0.0.1:" + std::to_string(closedPort());
        // This works although the suite has already called filesEnsure, because the origin is read
        // again when a request is formed.
        env.set("RUVVA_SERVICE_ORIGIN", origin.c_str());
        ensure(148, 5);
        ASSERT_EQ(files.state, FILES_STATE_FETCHING);
        ASSERT_TRUE(finish());
        EXPECT_TRUE(logged("files: game 148: the file array could not be read (no connection)")) << log;
        EXPECT_EQ(files.state, FILES_STATE_FAILED);
    }
    // An address that cannot be formed never reaches the client.
    {
        filesFree(&files);
        log.clear();
        EnvGuard env;
        // The host name alone is as long as the whole URL buffer, so the address cannot fit. The
        // failure is immediate: the state is FAILED straight after ensure(), with no transfer left
        // to poll.
        std::string huge = "http://" + std::string(FILES_URL_BUFFER, 'a') + ".example";
        env.set("RUVVA_SERVICE_ORIGIN", huge.c_str());
        ensure(149, 5);
        EXPECT_TRUE(logged("files: game 149: the request could not start")) << log;
        EXPECT_EQ(files.state, FILES_STATE_FAILED);
        EXPECT_EQ(files.request, nullptr);
        EXPECT_FALSE(filesPoll(&files));
    }

    // Nor does a game id of none.
    filesFree(&files);
    // Id 0 leaves the record in the NONE state, which is not a failure, and a stamp of 5 does not
    // change that.
    ensure(0, 5);
    EXPECT_EQ(files.state, FILES_STATE_NONE);
    EXPECT_EQ(files.request, nullptr);
}

TEST_F(FilesFetch, ARedirectIsNotFollowed) {
    // Another server holds a good array for the game; the service points
    // there. Following would load archives the service never listed.
    Standin other;
    ASSERT_TRUE(other.start());
    serve(175, reply({game("1.0"), archive("1.0")}, 5), "", &other);
    // `%3F` and `%3D` stand for `?` and `=`, encoded so that they stay inside the `location` value
    // of the control request.
    serve(175, "moved", "&code=302&type=text/plain&location=" + other.origin +
                       "/wp-json/vnt/v1/pelit/175%3Fplatforms%3D1");
    ensure(175, 5);
    ASSERT_EQ(files.state, FILES_STATE_FETCHING);
    ASSERT_TRUE(finish());
    EXPECT_EQ(files.state, FILES_STATE_FAILED);
    EXPECT_EQ(files.entryCount, 0u);
    EXPECT_TRUE(logged("files: game 175: the file array could not be read (HTTP error)")) << log;
    EXPECT_EQ(fetches(175).size(), 1u);
    // The decisive check: a followed redirect could still fail for some other reason, but then
    // this server would have seen a request.
    EXPECT_TRUE(fetches(175, &other).empty());
    EXPECT_FALSE(pathExists(cachePath(175)));
    other.stop();
}

TEST_F(FilesFetch, HostileEntriesAreLeftOut) {
    const std::string hostile = readFile(std::string(RUVVA_FIXTURE_DIR) + "/game_files/hostile_reply.json");
    ASSERT_FALSE(hostile.empty());
    serve(151, hostile);
    ensure(151, 1700000000);
    ASSERT_TRUE(finish());
    // Bad entries are dropped one by one; they do not make the whole reply fail.
    EXPECT_EQ(files.state, FILES_STATE_LOADED);
    // The game, its manual, its one archive on the file host and the
    // installer with its unsafe settings cleared survive.
    EXPECT_EQ(files.entryCount, 4u);
    for (uint32_t i = 0; i < files.entryCount; i++) {
        EXPECT_TRUE(filesNameSafe(files.entries[i].name)) << files.entries[i].name;
        // Only entries that can be installed from have their URL checked here, while each
        // surviving entry must have a safe name.
        if (filesIsInstallSource(&files.entries[i])) {
            EXPECT_TRUE(filesUrlAllowed(files.entries[i].url));
        }
    }
    ASSERT_EQ(files.versionCount, 1u);
    EXPECT_STREQ(filesDefaultVersion(&files), "1.0");
    const FileEntry* entry = filesVersionFind(&files, "");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->url, "https://files.test.example/VNT/77/peli-1.0.zip");
    EXPECT_TRUE(logged("files: game 151: an entry has an unsafe name or version and is left out")) << log;
    // The cache holds the reply unfiltered, left-out entries included. Loading from the cache
    // therefore has to apply the same checks as loading from the network.
    EXPECT_EQ(readFile(cachePath(151)), hostile);

    // Read back from the cache, the same entries are left out again.
    GameFiles again = {};
    snprintf(again.cacheDir, sizeof again.cacheDir, "%s", dir.path.c_str());
    StderrCapture capture;
    filesEnsure(&again, 151, 1700000000);
    std::string cacheLog = capture.take();
    EXPECT_EQ(again.state, FILES_STATE_LOADED);
    EXPECT_EQ(again.request, nullptr);
    EXPECT_EQ(again.entryCount, 4u);
    EXPECT_NE(cacheLog.find("files: game 151: 4 entries from the cache"), std::string::npos) << cacheLog;
    filesFree(&again);
}

TEST_F(FilesFetch, AReplyForAGameNoLongerShown) {
    serve(161, reply({game("1.0"), archive("1.0")}, 10), "&delay=1");
    serve(162, reply({game("2.0"), archive("2.0")}, 20));
    ensure(161, 10);
    ASSERT_NE(files.request, nullptr);
    // The service has the request and is slow to answer...
    waitFor(30000, [&] { return !fetches(161).empty(); }, 10);
    ASSERT_EQ(fetches(161).size(), 1u);
    // ... while the page moves on to another game.
    ensure(162, 20);
    ASSERT_TRUE(finish());
    EXPECT_EQ(files.gameId, 162);
    EXPECT_STREQ(files.versions[0], "2.0");
    // Give the first reply time to arrive: it lands nowhere (nothing to wait
    // for, the check is that nothing happens).
    sleepMs(scaledMs(1500));
    EXPECT_FALSE(filesPoll(&files));
    EXPECT_EQ(files.gameId, 162);
    EXPECT_EQ(files.changed, 20);
    // One load, that of game 162; a late reply that was applied would make it two.
    EXPECT_EQ(files.loads, 1u);
    EXPECT_FALSE(pathExists(cachePath(161)));
    EXPECT_TRUE(pathExists(cachePath(162)));
}

// Globals, because the hook is a plain function and cannot capture anything from the test.
std::string g_target;
std::string g_seenAtTarget;
std::string g_seenInTmp;
// Called when the temporary file is complete but not yet renamed, so both files can be read side
// by side.
void beforeRename(const char* tmp) {
    g_seenInTmp = readFile(tmp);
    // Cuts the four characters of `.tmp`, turning `171.json.tmp` into `171.json`.
    g_target = std::string(tmp).substr(0, strlen(tmp) - 4);
    g_seenAtTarget = readFile(g_target);
}

TEST_F(FilesFetch, TheCacheIsWrittenAtomically) {
    const std::string old = reply({game("1.0"), archive("1.0")}, 1);
    const std::string fresh = reply({game("2.0"), archive("2.0")}, 2);
    writeCache(171, old, 60);
    serve(171, fresh);
    ensure(171, 2);
    // Set after ensure(), which only starts the request; the cache write happens while finish()
    // polls. The hook is removed before the first assertion, since a failed one would leave the
    // test with the hook still set for later tests.
    fileWriteSetHook(beforeRename);
    bool ended = finish();
    fileWriteSetHook(nullptr);
    ASSERT_TRUE(ended);
    // Until the rename the old file stood whole beside the new one.
    EXPECT_EQ(g_target, cachePath(171));
    EXPECT_EQ(g_seenAtTarget, old);
    EXPECT_EQ(g_seenInTmp, fresh);
    EXPECT_EQ(readFile(cachePath(171)), fresh);
    EXPECT_FALSE(pathExists(cachePath(171) + ".tmp"));
}

TEST_F(FilesFetch, DamagedCacheFilesAreFetchedAgain) {
    const std::string good = reply({game("1.0"), archive("1.0")}, 40);
    const std::string fresh = reply({game("3.0"), archive("3.0")}, 40);
    // The second text gives its length because it starts with a zero byte; without the 6 the
    // string would be empty and merely repeat the last case.
    const std::vector<std::string> damaged = {
        good.substr(0, good.size() / 2),      // cut short
        std::string("\0\0\0\0\xff\xfe", 6),   // not text
        "{}",
        "[" + good + "]",
        "{\"data\":{\"changed\":40,\"files\":{\"0\":1}}}",
        std::string(40, '{'),
        "",  // empty
    };
    int id = 180;
    for (const std::string& text : damaged) {
        SCOPED_TRACE(id);
        id++;
        filesFree(&files);
        log.clear();
        writeCache(id, text, 60);
        serve(id, fresh);
        // The stamp matches and the file is a minute old, so an intact cache would be used without
        // a request. A fetch here means that the content was rejected.
        ensure(id, 40);
        EXPECT_EQ(files.state, FILES_STATE_FETCHING);
        EXPECT_NE(files.request, nullptr);
        ASSERT_TRUE(finish());
        EXPECT_EQ(files.state, FILES_STATE_LOADED);
        EXPECT_STREQ(files.versions[0], "3.0");
        EXPECT_EQ(readFile(cachePath(id)), fresh);
    }

    // A folder where the file should be: fetched and shown, the write fails.
    filesFree(&files);
    log.clear();
    ASSERT_EQ(mkdir((dir.path + "/files").c_str(), 0700) == 0 || errno == EEXIST, true);
    // A file cannot be renamed over a folder, so saving the reply fails. The array is loaded all
    // the same: showing it does not depend on the cache write.
    ASSERT_EQ(mkdir(cachePath(189).c_str(), 0700), 0);
    serve(189, fresh);
    ensure(189, 40);
    ASSERT_TRUE(finish());
    EXPECT_EQ(files.state, FILES_STATE_LOADED);
    EXPECT_STREQ(files.versions[0], "3.0");
}

TEST_F(FilesFetch, WithoutACacheFolderNothingIsWritten) {
    files.cacheDir[0] = 0;
    serve(191, reply({game("1.0"), archive("1.0")}, 1));
    ensure(191, 1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(files.state, FILES_STATE_LOADED);
    // The path that would result from joining an empty folder name with the usual tail; an unset
    // cache folder must not turn into a write at the file system root.
    EXPECT_FALSE(pathExists("/files/191.json"));
    EXPECT_FALSE(pathExists(dir.path + "/files"));
}

}  // namespace
