/*
 * Builds inputs for tests of the Wine installation code and drives that code itself where a test
 * wants a runtime or a game prefix on disk. The archive makers write files under the caller's work
 * folder, pack them with an external program and return the bytes, an empty string meaning
 * failure. The fake build holds shell scripts that log their calls. The path
 * wineFixturePackagedRuntime hands back has the form wineFixtureGamePrefix takes, so the first
 * must succeed before its result goes to the second.
 */
#include "wine_runtime_fixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "core/boottrace.h"
#include "install/install.h"
#include "install/wine_folder.h"
#include "test_util.h"
#include "wine/prefix.h"
#include "wine/runtime.h"

std::string wineFixtureSha256(const std::string& bytes) {
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, bytes.data(), bytes.size());
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&s, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High nibble first, so 0xAF gives "af" and a small byte keeps its leading zero.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Low byte first, written in place, so the string must already be long enough: put32(e, 28, 52)
// leaves hex 34 00 00 00 at offsets 28 to 31.
static void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)((v >> 8) & 0xFF);
}
static void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

std::string wineFixtureElf(bool gap) {
    std::string e(0x1200, '\0');
    e[0] = 0x7f;
    e[1] = 'E';
    e[2] = 'L';
    e[3] = 'F';
    e[4] = 1;  // 32-bit
    e[5] = 1;  // little-endian
    e[6] = 1;
    put16(e, 16, 3);     // shared object
    put16(e, 18, 3);     // i386
    put32(e, 28, 52);    // program headers right after the header
    put16(e, 40, 52);
    put16(e, 42, 32);
    put16(e, 44, 3);
    auto ph = [&](int i, uint32_t type, uint32_t off, uint32_t vaddr, uint32_t size) {
        size_t at = 52 + 32 * (size_t)i;
        put32(e, at, type);
        put32(e, at + 4, off);
        put32(e, at + 8, vaddr);
        put32(e, at + 12, vaddr);
        put32(e, at + 16, size);
        put32(e, at + 20, size);
        put32(e, at + 28, 0x1000);
    };
    ph(0, 1, 0, 0, 0x200);
    ph(1, 3, 0x150, 0x150, 14);
    // File offset and address must agree modulo the 0x1000 alignment; here both leave 0x100.
    ph(2, 1, 0x1100, 0x2100, 0x100);
    memcpy(&e[0x150], "/lib/ld-linux.so.2", 14);
    for (size_t i = 0x1100; i < 0x1200; i++) e[i] = (char)0xC3;
    // Offset 0x1005 belongs to neither load segment (0 to 0x1FF and 0x1100 to 0x11FF) but shares
    // the second one's 4 KiB page. With gap set, everything between the segments stays zero.
    if (!gap) e[0x1005] = 1;
    return e;
}

// Each entry is path, content and an optional octal mode, 0644 by default. The work folder must
// exist, since mkdir makes one level only; the serial keeps archives of one process apart.
std::string wineFixtureZip(const std::string& work, const std::vector<std::vector<std::string>>& files) {
    static int serial = 0;
    std::string folder = work + "/zip" + std::to_string(++serial);
    mkdir(folder.c_str(), 0700);
    std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", "-r", folder + ".zip"};
    for (const auto& f : files) {
        std::string path = folder + "/" + f[0];
        // Creates each parent in turn: "lib/wine/x" makes lib, then lib/wine. A folder that
        // already exists just makes mkdir fail harmlessly.
        for (size_t i = folder.size() + 1; i < path.size(); i++)
            if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
        if (!writeFile(path, f[1])) return "";
        chmod(path.c_str(), f.size() > 2 ? (mode_t)std::stoi(f[2], nullptr, 8) : 0644);
        argv.push_back(f[0]);
    }
    // The names in argv are relative, so zip has to run inside the folder to find them and store
    // them without the work path.
    RunResult r = runProgram(argv, {}, 60, folder);
    if (r.status != 0) return "";
    return readFile(folder + ".zip");
}

// Names must be plain file names, as no subfolders are made here; -n makes gcab drop the folder
// part of the full paths.
std::string wineFixtureCab(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files) {
    static int serial = 0;
    std::string folder = work + "/cab" + std::to_string(++serial);
    mkdir(folder.c_str(), 0700);
    std::vector<std::string> argv = {"/usr/bin/gcab", "-c", "-n", folder + ".cab"};
    for (const auto& f : files) {
        if (!writeFile(folder + "/" + f.first, f.second)) return "";
        argv.push_back(folder + "/" + f.first);
    }
    RunResult r = runProgram(argv, {}, 60);
    if (r.status != 0) return "";
    return readFile(folder + ".cab");
}

// The log and the *.exit files that force an exit code sit two levels above the script's folder.
// For wineboot the later checks win: a missing XAUTHORITY file gives 7 even over a forced code,
// and the prefix files are written whatever the code. For msiexec the forced code wins over 9.
static const char kWineScript[] =
    "#!/bin/sh\n"
    "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
    "rt=$here/../..\n"
    "echo \"wine $* |prefix=$WINEPREFIX|display=${DISPLAY-none}|xauth=${XAUTHORITY-none}|dll=$WINEDLLOVERRIDES|build=$here\" >> \"$rt/calls.log\"\n"
    "echo \"stand-in says $1\"\n"
    "code=0\n"
    "case \"$1\" in\n"
    "wineboot)\n"
    "  [ -f \"$rt/wineboot.exit\" ] && code=$(cat \"$rt/wineboot.exit\")\n"
    "  [ -f \"$here/../share/wine/mono/wine-mono-11.3.0-x86.msi\" ] || code=8\n"
    "  [ -f \"$XAUTHORITY\" ] || code=7\n"
    "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
    "  echo reg > \"$WINEPREFIX/system.reg\"\n"
    "  echo dll > \"$WINEPREFIX/drive_c/windows/system32/kernel32.dll\";;\n"
    "msiexec)\n"
    "  [ -f \"$WINEPREFIX/drive_c/mono.msi\" ] || code=9\n"
    "  [ -f \"$rt/msiexec.exit\" ] && code=$(cat \"$rt/msiexec.exit\");;\n"
    "esac\n"
    "exit $code\n";

static const char kServerScript[] =
    "#!/bin/sh\n"
    "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
    "echo \"wineserver $* |prefix=$WINEPREFIX|display=${DISPLAY-none}|build=$here\" >> \"$here/../../calls.log\"\n"
    "exit 0\n";

// loaderGap matters only with full, which adds the i386 loader. The scripts are packed without
// execute bits, so the unpacking side must set them.
std::string wineFixtureBuild(const std::string& work, bool full, bool loaderGap) {
    std::vector<std::vector<std::string>> files = {
        {"bin/wine", kWineScript, "0644"},
        {"bin/wineserver", kServerScript, "0644"},
        {"share/wine/wine.inf", "[Version]\n"},
        {"lib/wine/x86_64-unix/ntdll.so", "so"},
        {"lib/wine/x86_64-unix/wine-preloader", "pre"},
        {"lib/wine/x86_64-windows/kernel32.dll", "pe"},
    };
    if (full) {
        files.push_back({"lib/wine/i386-unix/wine", wineFixtureElf(loaderGap)});
        files.push_back({"lib32/ld-linux.so.2", "ld"});
        files.push_back({"share/wine/full-build", "16"});
    }
    return wineFixtureZip(work, files);
}

bool wineFixturePackagedRuntime(const std::string& folder, std::string* runtime, std::string* error) {
    mkdir(folder.c_str(), 0700);
    std::string data = folder + "/data";
    mkdir(data.c_str(), 0700);
    *runtime = data + "/runtime";
    // The exclusive lock makes test processes sharing this folder take turns, each waiting here
    // until the holder closes its descriptor.
    int lock = open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        *error = "the lock could not be taken";
        return false;
    }
    WineRuntime* rt = new WineRuntime{};
    wineRuntimeInit(rt, data.c_str(), nullptr);
    wineRuntimeAsk(rt, false);
    waitFor(
        600000,
        [&] {
            winePump(rt);
            return rt->state == WINE_READY || rt->state == WINE_FAILED;
        },
        5);
    bool ok = rt->state == WINE_READY;
    // An empty error text covers the wait running out with the state neither ready nor failed. The
    // text is copied before rt is deleted.
    if (!ok) *error = rt->error[0] ? rt->error : "the runtime was not ready in time";
    wineRuntimeShutdown(rt);
    delete rt;
    // Released only after the shutdown, so the next process never overlaps with this runtime
    // object.
    close(lock);
    return ok;
}

// Fills in an install job by hand and runs the worker on the calling thread, so the outcome is
// known on return. Text longer than a job field is cut by snprintf.
bool wineFixtureGamePrefix(const std::string& runtime, int gameId, const std::string& prefix,
                           const std::string& gameFolder, const std::string& shortName, std::string* error) {
    // Undoes the "/runtime" suffix: "/t/data/runtime" gives "/t/data". A trailing slash would
    // leave the wrong folder.
    std::string data = runtime.substr(0, runtime.rfind('/'));
    WineRuntime* rt = new WineRuntime{};
    wineRuntimeInit(rt, data.c_str(), nullptr);
    InstallJob* job = new InstallJob{};
    job->gameId = gameId;
    job->windows = 1;
    job->state = INSTALL_WINDOWS;
    job->winState = 1;
    job->runtime = rt;
    snprintf(job->title, sizeof job->title, "%s", shortName.c_str());
    snprintf(job->shortName, sizeof job->shortName, "%s", shortName.c_str());
    snprintf(job->gameFolder, sizeof job->gameFolder, "%s", gameFolder.c_str());
    snprintf(job->prefixPath, sizeof job->prefixPath, "%s", prefix.c_str());
    snprintf(job->installLog, sizeof job->installLog, "%s/install.log", runtime.c_str());
    wineFolderWorker(job);
    bool ok = job->workerOk != 0;
    if (!ok) *error = job->workerError;
    delete job;
    delete rt;
    return ok;
}
