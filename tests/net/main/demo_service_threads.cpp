// The demo service that scripts/run.sh starts when no service is
// configured, run by its script in a build folder of its own: the
// environment it prints, the catalogue through the sync exchange, sign-in,
// the file arrays with their archives and digests (host and mirror), the
// pictures, every demo game through the install queue, a second start that
// reuses what the first one made, and stopping by the printed process id.
// Then the kept state's passwords: salted hashes only, an older state's clear
// ones hashed when it is first written again.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/http_curl.h"
#include "base/hash.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "images/images.h"
#include "install/actions.h"
#include "install/install.h"
#include "install/unpack.h"
#include "install/plan.h"
#include "library/library.h"
#include "prefs/prefs.h"
#include "standin.h"
#include "test_http.h"
#include "test_util.h"
#include "wine/runtime.h"

namespace {

const std::string kScript = std::string(RUVVA_SOURCE_DIR) + "/scripts/demo-service.sh";

HttpReply post(const std::string& url, const std::string& body, const std::string& token = "") {
    std::string tokenHeader = "X-VNT-Token: " + token;
    const char* headers[] = {"Content-Type: application/json", tokenHeader.c_str()};
    HttpRequest request = {HTTP_POST, url.c_str(), headers, token.empty() ? 1 : 2, body.data(), body.size(), 30, 0, 0};
    return httpAwait(httpRequest(&request));
}

HttpReply signIn(const std::string& origin, const std::string& username, const std::string& password) {
    return post(origin + "/wp-json/vnt/v1/launcher/login",
                "{\"username\":\"" + username + "\",\"password\":\"" + password + "\"}");
}

std::string sha256Hex(const std::string& data) {
    Sha256State s;
    uint8_t d[SHA256_DIGEST];
    sha256Init(&s);
    sha256Update(&s, data.data(), data.size());
    sha256Final(&s, d);
    char hex[2 * SHA256_DIGEST + 1];
    for (size_t i = 0; i < SHA256_DIGEST; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// The NAME=value lines of the script's output.
std::map<std::string, std::string> printedEnvironment(const std::string& out) {
    std::map<std::string, std::string> env;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return env;
}

// The service outlives its script; this process adopts it (as the nearest
// subreaper) so that its end can be waited for by its id.
bool stopService(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return false;
    return waitFor(30000, [&] {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid) return true;
        return r < 0 && errno == ECHILD && kill(pid, 0) != 0;
    }, 10);
}

// Leaves a closed connection in TIME_WAIT on 127.0.0.1:port, as any
// program's outgoing connection may leave on a port the service used.
bool lingerOn(int port) {
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = socket(AF_INET, SOCK_STREAM, 0), client = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    socklen_t length = sizeof at;
    bool ok = listener >= 0 && client >= 0 && bind(listener, (sockaddr*)&at, sizeof at) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, (sockaddr*)&at, &length) == 0;
    sockaddr_in from = at;
    from.sin_port = htons((uint16_t)port);
    ok = ok && setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
         bind(client, (sockaddr*)&from, sizeof from) == 0 && connect(client, (sockaddr*)&at, sizeof at) == 0;
    int accepted = ok ? accept(listener, nullptr, nullptr) : -1;
    if (client >= 0) close(client);  // the first to close waits out TIME_WAIT
    char byte;
    if (accepted >= 0) {
        ok = read(accepted, &byte, 1) == 0;
        close(accepted);
    }
    if (listener >= 0) close(listener);
    return ok && accepted >= 0;
}

struct Game {
    int32_t id;
    int32_t platform;
    const char* start;  // the start file once installed
    bool setup;         // installed by unpacking a self-extracting setup
};
const Game kGames[] = {
    {9001, CATALOG_PLATFORM_DOS, "TERVE.COM", false},
    {9002, CATALOG_PLATFORM_WINDOWS, "PELI.EXE", false},
    {9003, CATALOG_PLATFORM_WINDOWS, "PELI.EXE", false},
    {9004, CATALOG_PLATFORM_WINDOWS, "PELI.EXE", true},
};

class DemoService : public ::testing::Test {
protected:
    static TempDir* build;
    static std::map<std::string, std::string> env;
    static pid_t pid;

    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        build = new TempDir();
        RunResult r = runProgram({"/bin/sh", kScript, build->path}, {}, 300);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        env = printedEnvironment(r.out);
        pid = (pid_t)atoi(env["RUVVA_DEMO_PID"].c_str());
        // The launcher's modules read their configuration from here; the
        // HTTP client takes its trust setting at its first request.
        for (const char* name : {"RUVVA_SERVICE_ORIGIN", "RUVVA_FILES_ORIGIN", "RUVVA_MIRROR_ORIGIN"})
            setenv(name, env[name].c_str(), 1);
        setenv(HTTP_CA_FILE_VARIABLE, env["RUVVA_CA_FILE"].c_str(), 1);
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(stopService(pid));
        delete build;
    }

    std::string origin() const { return env["RUVVA_SERVICE_ORIGIN"]; }
    std::string demo() const { return build->path + "/demo"; }

    // The catalogue as the launcher's sync merge makes it, from a first sync.
    void syncCatalogue(GameCatalog* catalog, const std::string& cache) {
        catalogCacheLoad(catalog, cache.c_str());
        HttpReply r = post(origin() + "/wp-json/vnt/v1/launcher/sync", "{\"since\":0,\"window\":\"front\"}");
        ASSERT_EQ(r.status, 200) << r.body;
        Arena* arena = arenaCreate(1 << 20);
        char error[JSON_ERROR_MAX];
        JsonValue* reply = jsonParse(arena, r.body.data(), r.body.size(), error);
        ASSERT_NE(reply, nullptr) << error;
        JsonValue* delta = jsonMember(reply, "catalog");
        ASSERT_NE(delta, nullptr);
        EXPECT_EQ(catalogApply(catalog, delta), CATALOG_MERGED) << catalog->error;
        arenaFree(arena);
    }
};
TempDir* DemoService::build = nullptr;
std::map<std::string, std::string> DemoService::env;
pid_t DemoService::pid = 0;

TEST_F(DemoService, PrintsTheLauncherEnvironmentOnLoopback) {
    EXPECT_EQ(env.size(), 6u);
    // No STUN servers: the build's placeholder hosts would only fail to resolve.
    ASSERT_EQ(env.count("RUVVA_STUN_SERVERS"), 1u);
    EXPECT_EQ(env["RUVVA_STUN_SERVERS"], "");
    const std::string& o = env["RUVVA_SERVICE_ORIGIN"];
    ASSERT_EQ(o.rfind("https://127.0.0.1:", 0), 0u) << o;
    int port = atoi(o.c_str() + strlen("https://127.0.0.1:"));
    EXPECT_GT(port, 0);
    EXPECT_EQ(o, "https://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(env["RUVVA_FILES_ORIGIN"], o + "/files");
    EXPECT_EQ(env["RUVVA_MIRROR_ORIGIN"], o + "/mirror");
    EXPECT_EQ(env["RUVVA_CA_FILE"], demo() + "/ca.pem");
    EXPECT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);
    // The authority's key is gone once it signed; the server's key is the
    // owner's alone.
    std::vector<std::string> keys;
    if (DIR* d = opendir(demo().c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0) keys.push_back(name);
        }
        closedir(d);
    }
    EXPECT_EQ(keys, std::vector<std::string>{"server.key"});
    EXPECT_EQ(fileMode(demo() + "/server.key") & 077, 0);
}

TEST_F(DemoService, CatalogueComesThroughTheSync) {
    TempDir cache;
    GameCatalog* catalog = (GameCatalog*)calloc(1, sizeof(GameCatalog));
    syncCatalogue(catalog, cache.path);
    ASSERT_EQ(catalog->live.gameCount, 4u);
    ImageCache* images = (ImageCache*)calloc(1, sizeof(ImageCache));
    for (const Game& want : kGames) {
        const CatalogGame* found = nullptr;
        for (uint32_t i = 0; i < catalog->live.gameCount; i++)
            if (catalog->live.games[i].id == want.id) found = &catalog->live.games[i];
        ASSERT_NE(found, nullptr) << want.id;
        EXPECT_EQ(found->platform, want.platform) << want.id;
        EXPECT_GT(found->changed, 0) << want.id;
        EXPECT_STRNE(found->title, "") << want.id;
        char base[512];
        ASSERT_GT(catalogBaseAddress(want.platform, base, sizeof base), 0u);
        EXPECT_EQ(std::string(found->downloadAddress).rfind(base, 0), 0u) << found->downloadAddress;
        // Pictures come only over HTTPS from the service's own host.
        EXPECT_TRUE(imageAddressAllowed(images, found->coverImage, 0)) << found->coverImage;
    }
    EXPECT_EQ(catalog->front.today.id, 9001);
    EXPECT_EQ(catalog->front.slideCount, 4u);
    EXPECT_TRUE(imageAddressAllowed(images, catalog->front.today.shots[0], 0));
    free(images);
    catalogFree(catalog);
    free(catalog);
}

TEST_F(DemoService, SignsInTheDemoUserAndNoOneWithAWrongPassword) {
    HttpReply ok = post(origin() + "/wp-json/vnt/v1/launcher/login", "{\"username\":\"demo\",\"password\":\"demo-pelaaja\"}");
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("\"token\": \""), std::string::npos) << ok.body;
    EXPECT_NE(ok.body.find("\"user_id\": 1001"), std::string::npos) << ok.body;
    HttpReply bad = post(origin() + "/wp-json/vnt/v1/launcher/login", "{\"username\":\"demo\",\"password\":\"demo\"}");
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body.find("token"), std::string::npos);
}

TEST_F(DemoService, FileArraysNameArchivesThatMatchTheirDigests) {
    for (const Game& g : kGames) {
        SCOPED_TRACE(g.id);
        std::string arrayUrl = origin() + "/wp-json/vnt/v1/pelit/" + std::to_string(g.id) + "?platforms=1";
        HttpReply array = httpAwait(httpGet(arrayUrl.c_str()));
        ASSERT_EQ(array.status, 200);
        GameFiles files = {};
        files.gameId = g.id;
        ASSERT_TRUE(filesApplyReply(&files, array.body.data(), array.body.size()));
        EXPECT_EQ(files.platformsFiles, 1u);
        EXPECT_STREQ(filesDefaultVersion(&files), "1.0");
        const FileEntry* archive = filesVersionFind(&files, "1.0");
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->windows, g.platform == CATALOG_PLATFORM_WINDOWS ? 1u : 0u);
        ASSERT_EQ(strlen(archive->sha256), 64u);
        // The launcher's own download: only the file host and its mirror.
        HttpReply host = httpAwait(installGet(archive->url, true, 0));
        ASSERT_EQ(host.status, 200);
        EXPECT_EQ(host.body.size(), archive->size);
        EXPECT_EQ(sha256Hex(host.body), archive->sha256);
        char prefix[512], mirror[512];
        ASSERT_TRUE(installFilePrefix(prefix, sizeof prefix));
        ASSERT_TRUE(installMirrorPrefix(mirror, sizeof mirror));
        std::string twin = std::string(mirror) + (archive->url + strlen(prefix));
        HttpReply copy = httpAwait(installGet(twin.c_str(), true, 0));
        EXPECT_EQ(copy.status, 200) << twin;
        EXPECT_EQ(copy.body, host.body);
        ASSERT_GT(files.screenshotCount, 0u);
        HttpReply shot = httpAwait(httpGet(files.screenshots[0]));
        EXPECT_EQ(shot.status, 200);
        EXPECT_EQ(shot.body.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0);
        filesFree(&files);
    }
    HttpReply none = httpAwait(httpGet((origin() + "/wp-json/vnt/v1/pelit/1234").c_str()));
    EXPECT_EQ(none.status, 404);
}

// Every game but the one with a setup program (the next test's) installs
// through the queue, the Windows ones with the product's Windows support:
// the packaged Wine set up in the data folder's runtime.
TEST_F(DemoService, EveryArchiveGameInstallsThroughTheInstallQueue) {
    if (!wineRuntimePackagedPresent() || access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "the packaged Wine or Xvfb is missing";
    TempDir home;
    EnvGuard guard;
    guard.set("XDG_DATA_HOME", home.path.c_str());
    std::string data = home.path + "/vnt-ruvva";
    PrefValues savedPrefs = g_prefs;
    g_prefs.parallel = 2;
    g_prefs.preferMirror = 0;
    libraryOpenFrom(home.path.c_str());
    installQueueInit(&g_installQueue, data.c_str());
    wineRuntimeInit(&g_wineRuntime, data.c_str(), nullptr);
    g_installQueue.runtime = &g_wineRuntime;
    GameCatalog* catalog = (GameCatalog*)calloc(1, sizeof(GameCatalog));
    syncCatalogue(catalog, data + "/cache");
    for (const Game& g : kGames) {
        if (g.setup) continue;
        for (uint32_t i = 0; i < catalog->live.gameCount; i++) {
            if (catalog->live.games[i].id != g.id) continue;
            EXPECT_NE(installQueueAdd(&g_installQueue, &catalog->live.games[i], "", nullptr), nullptr);
        }
    }
    ASSERT_EQ(g_installQueue.count, 3u);
    bool settled = waitFor(300000, [&] {
        installPump(nullptr);
        for (uint32_t k = 0; k < g_installQueue.count; k++) {
            uint32_t s = g_installQueue.jobs[k]->state;
            if (s != INSTALL_INSTALLED && s != INSTALL_FAILED) return false;
        }
        return true;
    }, 1);
    EXPECT_TRUE(settled);
    for (const Game& g : kGames) {
        if (g.setup) continue;
        const InstallJob* job = nullptr;
        for (uint32_t k = 0; k < g_installQueue.count; k++)
            if (g_installQueue.jobs[k]->gameId == g.id) job = g_installQueue.jobs[k];
        ASSERT_NE(job, nullptr) << g.id;
        EXPECT_EQ(job->state, (uint32_t)INSTALL_INSTALLED)
            << g.id << ": " << installFailureWord(job->failure) << " " << job->failureDetail;
        std::string folder = data + "/games/" + std::to_string(g.id);
        EXPECT_TRUE(pathExists(folder + "/" + g.start)) << folder;
        EXPECT_TRUE(pathExists(folder + "/LUEMINUT.TXT")) << folder;
        ASSERT_NE(libraryFind(&g_library, g.id), nullptr) << g.id;
    }
    // The DOS program is the one nasm made, the Windows one a PE image.
    std::string com = readFile(data + "/games/9001/TERVE.COM");
    EXPECT_NE(com.find("Tervehdys"), std::string::npos);
    for (int id : {9002, 9003}) {
        std::string exe = readFile(data + "/games/" + std::to_string(id) + "/PELI.EXE");
        ASSERT_GT(exe.size(), 0x40u) << id;
        EXPECT_EQ(exe.compare(0, 2, "MZ"), 0) << id;
        uint32_t pe;
        memcpy(&pe, exe.data() + 0x3c, 4);
        ASSERT_LT(pe + 4, exe.size()) << id;
        EXPECT_EQ(exe.compare(pe, 4, std::string("PE\0\0", 4)), 0) << id;
    }
    EXPECT_TRUE(pathExists(data + "/prefixes/9002/system.reg"));
    installQueueShutdown(&g_installQueue);
    wineRuntimeShutdown(&g_wineRuntime);
    for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
    free(g_installQueue.jobs);
    memset(&g_installQueue, 0, sizeof g_installQueue);
    libraryFree();
    g_prefs = savedPrefs;
    catalogFree(catalog);
    free(catalog);
}

TEST_F(DemoService, TheSetupProgramUnpacksItsCabinet) {
    TempDir home;
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    job->gameId = 9004;
    snprintf(job->title, sizeof job->title, "Pilvilaiva");
    HttpReply array = httpAwait(httpGet((origin() + "/wp-json/vnt/v1/pelit/9004?platforms=1").c_str()));
    ASSERT_EQ(array.status, 200);
    ASSERT_TRUE(filesApplyReply(&job->files, array.body.data(), array.body.size()));
    job->files.gameId = 9004;
    job->files.state = FILES_STATE_LOADED;
    installPlan(job, nullptr);
    EXPECT_EQ(job->failure, 0u) << job->failureDetail;
    EXPECT_EQ(job->windows, 1u);
    EXPECT_STREQ(job->startFile, "PELI.EXE");
    ASSERT_EQ(job->actionCount, 1u);
    EXPECT_STREQ(job->actions[0].kind, "sfx");
    EXPECT_STREQ(job->actions[0].file, job->archiveName);
    HttpReply setup = httpAwait(installGet(job->fileUrl, true, 0));
    ASSERT_EQ(setup.status, 200);
    EXPECT_EQ(sha256Hex(setup.body), job->sha256);
    // Unpacked as the pump does it: the download lands as it is, then the
    // setup's cabinet is read into the game folder.
    snprintf(job->gameFolder, sizeof job->gameFolder, "%s/games/9004", home.path.c_str());
    snprintf(job->manifestPath, sizeof job->manifestPath, "%s/9004.manifest", home.path.c_str());
    job->data = (uint8_t*)setup.body.data();
    job->dataSize = setup.body.size();
    installExtract(job);
    EXPECT_EQ(job->unpackOk, 1u) << job->failureDetail;
    job->data = nullptr;
    char error[200] = "";
    EXPECT_TRUE(installSfxUnpack(job, error, sizeof error)) << error;
    std::string exe = readFile(std::string(job->gameFolder) + "/PELI.EXE");
    EXPECT_EQ(exe.compare(0, 2, "MZ"), 0);
    EXPECT_TRUE(pathExists(std::string(job->gameFolder) + "/LUEMINUT.TXT"));
    installActionPlanReset(job);
    filesFree(&job->files);
    free(job);
}

// Every file under folder, one after another.
std::string folderText(const std::string& folder) {
    std::string all;
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name, path = folder + "/" + name;
            struct stat st;
            if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0) continue;
            all += S_ISDIR(st.st_mode) ? folderText(path) : readFile(path);
        }
        closedir(d);
    }
    return all;
}

std::string hexOf(const std::string& text) {
    std::string hex;
    char two[3];
    for (unsigned char c : text) {
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

std::string base64Of(const std::string& text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t n = (uint32_t)(uint8_t)text[i] << 16;
        if (i + 1 < text.size()) n |= (uint32_t)(uint8_t)text[i + 1] << 8;
        if (i + 2 < text.size()) n |= (uint8_t)text[i + 2];
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < text.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < text.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

bool allHex(const std::string& text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The record state.json keeps of one user; null when there is none.
const JsonValue* keptUser(const JsonValue* state, const char* username) {
    const JsonValue* users = jsonMember(state, "users");
    for (uint32_t i = 0; users && users->type == JSON_ARRAY && i < users->count; i++)
        if (strcmp(jsonMemberText(users->values[i], "username"), username) == 0) return users->values[i];
    return nullptr;
}

// What a kept user record holds of its password: no clear text, a salted
// scrypt hash, whose salt and hash go to salt and hash.
void expectHashOnly(const JsonValue* user, std::string* salt, std::string* hash) {
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(jsonMember(user, "password"), nullptr);
    const JsonValue* kept = jsonMember(user, "password_hash");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->type, JSON_OBJECT);
    EXPECT_STREQ(jsonMemberText(kept, "scheme"), "scrypt");
    EXPECT_GT(jsonMemberInt(kept, "n"), 1);
    *salt = jsonMemberText(kept, "salt");
    *hash = jsonMemberText(kept, "hash");
    EXPECT_TRUE(allHex(*salt, 32)) << *salt;
    EXPECT_TRUE(allHex(*hash, 64)) << *hash;
}

// Users registered over the service's own API: the state folder holds their
// password nowhere (as itself, in hex or base64), nor the demo user's, only a
// hash salted apart for each user though the password is the same; the
// users sign in with it, and a wrong one is refused.
TEST_F(DemoService, RegisteredPasswordsAreKeptOnlyAsSaltedHashes) {
    const std::string password = "Mustikka-7513-kesa";
    const char* names[] = {"tuuli", "halla"};
    std::map<std::string, std::string> ids;
    for (const char* name : names) {
        std::string n = name;
        HttpReply r = post(origin() + "/wp-json/vnt/v1/launcher/register",
                           "{\"username\":\"" + n + "\",\"name\":\"" + n + "\",\"email\":\"" + n +
                               "@demo.example\",\"password\":\"" + password +
                               "\",\"age_ok\":true,\"privacy_ok\":true}");
        ASSERT_EQ(r.status, 200) << r.body;
        size_t at = r.body.find("\"user_id\": ");
        ASSERT_NE(at, std::string::npos) << r.body;
        ids[n] = r.body.substr(at, r.body.find_first_of(",}", at) - at);
    }
    std::string folder = demo() + "/state", file = folder + "/state.json";
    // Written once the reply has gone out.
    ASSERT_TRUE(waitFor(20000, [&] { return readFile(file).find("\"halla\"") != std::string::npos; }));
    std::string everything = folderText(folder);
    for (const std::string& secret : {password, std::string("demo-pelaaja")})
        for (const std::string& trace : {secret, hexOf(secret), base64Of(secret)})
            EXPECT_EQ(everything.find(trace), std::string::npos) << trace;
    EXPECT_EQ(fileMode(file) & 077, 0);

    std::string text = readFile(file);
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    const JsonValue* state = jsonParse(arena, text.data(), text.size(), error);
    ASSERT_NE(state, nullptr) << error;
    std::string salts[2], hashes[2], demoSalt, demoHash;
    for (int i = 0; i < 2; i++) expectHashOnly(keptUser(state, names[i]), &salts[i], &hashes[i]);
    expectHashOnly(keptUser(state, "demo"), &demoSalt, &demoHash);
    arenaFree(arena);
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_NE(hashes[0], hashes[1]);

    for (const char* name : names) {
        HttpReply ok = signIn(origin(), name, password);
        EXPECT_EQ(ok.status, 200) << name;
        EXPECT_NE(ok.body.find("\"token\": \""), std::string::npos) << ok.body;
        EXPECT_NE(ok.body.find(ids[name]), std::string::npos) << ok.body;
        HttpReply bad = signIn(origin(), name, password.substr(1));
        EXPECT_EQ(bad.status, 401) << name;
        EXPECT_EQ(bad.body.find("token"), std::string::npos) << bad.body;
    }
    EXPECT_EQ(signIn(origin(), "demo", "demo-pelaaja").status, 200);
}

int64_t mtimeNs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

TEST_F(DemoService, ASecondStartReusesTheSetUpAndStopsByItsId) {
    // A sign-in of the first start, kept for the starts after it.
    HttpReply login = post(origin() + "/wp-json/vnt/v1/launcher/login",
                       "{\"username\":\"demo\",\"password\":\"demo-pelaaja\"}");
    size_t at = login.body.find("\"token\": \"");
    ASSERT_NE(at, std::string::npos) << login.body;
    std::string token = login.body.substr(at + 10, login.body.find('"', at + 10) - at - 10);
    auto syncAs = [&](const std::string& serviceOrigin) {
        std::string header = "X-VNT-Token: " + token;
        const char* headers[] = {"Content-Type: application/json", header.c_str()};
        std::string url = serviceOrigin + "/wp-json/vnt/v1/launcher/sync", body = "{\"since\":0}";
        HttpRequest request = {HTTP_POST, url.c_str(), headers, 2, body.data(), body.size(), 30, 0, 0};
        return httpAwait(httpRequest(&request));
    };
    std::string ca = demo() + "/ca.pem", archive = demo() + "/files/VNT/DOS/tervehdys.zip";
    int64_t caTime = mtimeNs(ca), archiveTime = mtimeNs(archive);
    ASSERT_GT(caTime, 0);
    ASSERT_GT(archiveTime, 0);
    RunResult r = runProgram({"/bin/sh", kScript, build->path}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> second = printedEnvironment(r.out);
    pid_t secondPid = (pid_t)atoi(second["RUVVA_DEMO_PID"].c_str());
    ASSERT_GT(secondPid, 0);
    EXPECT_NE(secondPid, pid);
    EXPECT_NE(second["RUVVA_SERVICE_ORIGIN"], origin());
    EXPECT_EQ(second["RUVVA_CA_FILE"], ca);
    EXPECT_EQ(mtimeNs(ca), caTime);
    EXPECT_EQ(mtimeNs(archive), archiveTime);
    // Both answer, each with addresses of its own port.
    std::string path = "/wp-json/vnt/v1/pelit/9001";
    HttpReply mine = httpAwait(httpGet((origin() + path).c_str()));
    HttpReply theirs = httpAwait(httpGet((second["RUVVA_SERVICE_ORIGIN"] + path).c_str()));
    ASSERT_EQ(mine.status, 200);
    ASSERT_EQ(theirs.status, 200);
    EXPECT_NE(mine.body.find(origin() + "/files/VNT/DOS/tervehdys.zip"), std::string::npos);
    EXPECT_NE(theirs.body.find(second["RUVVA_SERVICE_ORIGIN"] + "/files/VNT/DOS/tervehdys.zip"), std::string::npos);
    // The second takes the first one's sign-in, and sends the user's profile.
    HttpReply synced = syncAs(second["RUVVA_SERVICE_ORIGIN"]);
    EXPECT_EQ(synced.status, 200) << synced.body;
    EXPECT_NE(synced.body.find("\"login\": \"demo\""), std::string::npos) << synced.body;
    ASSERT_TRUE(stopService(secondPid));
    HttpReply gone = httpAwait(httpGet((second["RUVVA_SERVICE_ORIGIN"] + path).c_str()));
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(httpAwait(httpGet((origin() + path).c_str())).status, 200);

    // A third start takes the port of the last one again, now free, though
    // an ended connection still lingers on it.
    std::string secondOrigin = second["RUVVA_SERVICE_ORIGIN"];
    ASSERT_TRUE(lingerOn(atoi(secondOrigin.c_str() + secondOrigin.rfind(':') + 1))) << strerror(errno);
    r = runProgram({"/bin/sh", kScript, build->path}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> third = printedEnvironment(r.out);
    EXPECT_EQ(third["RUVVA_SERVICE_ORIGIN"], second["RUVVA_SERVICE_ORIGIN"]);
    EXPECT_EQ(syncAs(third["RUVVA_SERVICE_ORIGIN"]).status, 200);
    EXPECT_TRUE(stopService((pid_t)atoi(third["RUVVA_DEMO_PID"].c_str())));
}

// A state file as the service kept it before passwords were hashed: the user
// signs in with the clear password, the file is then written with a hash in
// its place and the rest as it was (the saved sign-in still counts), and
// after a restart the hash alone lets the user in. (After the demo's tests:
// their first request sets the HTTP client's trust.)
TEST(DemoState, AClearPasswordOfAnOlderStateSignsInAndIsThenKeptHashed) {
    const std::string password = "vanha-salasana-1";
    const std::string token = "0123456789abcdef0123456789abcdef01234567";
    TempDir folder;
    std::string file = folder.path + "/state.json";
    ASSERT_TRUE(writeFile(file, "{\"tokens\": {\"" + token + "\": 205}, \"uploads\": {}, \"users\": "
                                "[{\"display_name\": \"Vanha Pelaaja\", \"email\": \"vanha@demo.example\", "
                                "\"password\": \"" + password +
                                "\", \"user_id\": 205, \"username\": \"vanha\"}]}"));
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        Standin service;
        ASSERT_TRUE(service.start({"--state-dir", folder.path}));
        HttpReply ok = signIn(service.origin, "vanha", password);
        EXPECT_EQ(ok.status, 200) << ok.body;
        EXPECT_NE(ok.body.find("\"user_id\": 205"), std::string::npos) << ok.body;
        HttpReply bad = signIn(service.origin, "vanha", "vanha-salasana-2");
        EXPECT_EQ(bad.status, 401);
        EXPECT_EQ(bad.body.find("token"), std::string::npos) << bad.body;
        // The sign-in the old file kept.
        HttpReply who = post(service.origin + "/wp-json/vnt/v1/launcher/whoami", "{}", token);
        EXPECT_EQ(who.status, 200) << who.body;
        EXPECT_NE(who.body.find("\"user\": 205"), std::string::npos) << who.body;
        ASSERT_TRUE(waitFor(20000, [&] { return readFile(file).find(password) == std::string::npos; }))
            << readFile(file);
        std::string text = readFile(file);
        EXPECT_EQ(text.find(hexOf(password)), std::string::npos);
        EXPECT_EQ(fileMode(file) & 077, 0);
        Arena* arena = arenaCreate(1 << 20);
        char error[JSON_ERROR_MAX];
        const JsonValue* state = jsonParse(arena, text.data(), text.size(), error);
        ASSERT_NE(state, nullptr) << error;
        const JsonValue* user = keptUser(state, "vanha");
        std::string salt, hash;
        expectHashOnly(user, &salt, &hash);
        EXPECT_STREQ(jsonMemberText(user, "display_name"), "Vanha Pelaaja");
        EXPECT_STREQ(jsonMemberText(user, "email"), "vanha@demo.example");
        EXPECT_EQ(jsonMemberInt(user, "user_id"), 205);
        EXPECT_EQ(jsonMemberInt(jsonMember(state, "tokens"), token.c_str()), 205);
        arenaFree(arena);
    }
}

}  // namespace
