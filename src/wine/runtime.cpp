// Wine runtime download: chooses the next missing part, fetches its sources
// one at a time into memory, checks each against its size and digest, and
// hands a complete set to the assembly worker (wine_assembly.cpp).
#include "wine/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/http_curl.h"
#include "base/config.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/hash.h"
#include "base/text.h"
#include "wine/assembly.h"

// The functions take the runtime as a parameter, but the tables and the program folder below are
// statics of this file, so a second instance would share them.
WineRuntime g_wineRuntime;

// Indexed by the WINE_PART_ numbers, so the order must follow them. The names also go into the
// ".done" file names, the "base-" folders and the stamps; renaming one makes the part count as not
// done.
static const char* const kPartNames[WINE_PART_COUNT] = {
    "wine-11.22-wow64",
    "wine-mono-11.3.0-x86.msi",
    "pack",
    "wine-11.22-full",
};
// Indexed by the build choice, 0 or 1. While a clean folder is being made, runtime->step holds
// this choice and not a part number.
static const int kBuildParts[2] = {WINE_PART_WOW64, WINE_PART_FULL};

// Names the runtime layout; changing it invalidates every stamp.
static const char kStampLabel[WINE_STAMP_LABEL_SIZE + 1] = "vnt-runtime-1";

// The publishers' addresses and digests are release data: they are filled
// in for a release. Until then each row carries the unset digest, which no
// file has: such a row is no release source and is never downloaded (the
// packaged Wine takes the builds' place, Wine-Mono and the pack are left
// out).
#define WINE_UNSET_DIGEST "0000000000000000000000000000000000000000000000000000000000000000"

// Rows are addressed by position: wineRuntimePartSources names rows 0 to 2 and kPack names the
// others by number. The empty rows 4 to 6 hold their places, and removing them would shift every
// pack source after them. The size must be exact, since a reply of another length is refused.
static const RuntimeSource kSources[WINE_SOURCE_ROWS] = {
    {"vnt-wine-11.22-wow64-2.zip", "/wine-runtime/vnt-wine-11.22-wow64-2.zip", 189275556, WINE_UNSET_DIGEST},
    {"vnt-wine-11.22-full-2.zip", "/wine-runtime/vnt-wine-11.22-full-2.zip", 205646860, WINE_UNSET_DIGEST},
    {"wine-mono-11.3.0-x86.msi", "/wine-runtime/wine-mono-11.3.0-x86.msi", 83348992, WINE_UNSET_DIGEST},
    {"GeneralUser-GS.sf2", "/wine-runtime/GeneralUser-GS.sf2", 32319396, WINE_UNSET_DIGEST},
    {nullptr, nullptr, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
    {"SDL-devel-1.2.15-VC.zip", "/wine-runtime/SDL-devel-1.2.15-VC.zip", 768598, WINE_UNSET_DIGEST},
    {"SDL_image-devel-1.2.12-VC.zip", "/wine-runtime/SDL_image-devel-1.2.12-VC.zip", 1107687, WINE_UNSET_DIGEST},
    {"SDL_ttf-devel-2.0.11-VC.zip", "/wine-runtime/SDL_ttf-devel-2.0.11-VC.zip", 670421, WINE_UNSET_DIGEST},
    {"SDL_mixer-devel-1.2.12-VC.zip", "/wine-runtime/SDL_mixer-devel-1.2.12-VC.zip", 1166513, WINE_UNSET_DIGEST},
    {"SDL_net-devel-1.2.8-VC.zip", "/wine-runtime/SDL_net-devel-1.2.8-VC.zip", 32317, WINE_UNSET_DIGEST},
    {"DX81NTger.exe", "/wine-runtime/DX81NTger.exe", 7837320, WINE_UNSET_DIGEST},
    {"VC6RedistSetup_deu.exe", "/wine-runtime/VC6RedistSetup_deu.exe", 1837888, WINE_UNSET_DIGEST},
    {"AbNormal Guy.zip", "/wine-runtime/AbNormal%20Guy.zip", 772765, WINE_UNSET_DIGEST},
    {"action10.zip", "/wine-runtime/action10.zip", 1385978, WINE_UNSET_DIGEST},
    {"MATONO13.ZIP", "/wine-runtime/MATONO13.ZIP", 737189, WINE_UNSET_DIGEST},
    {"FPOK2-11.ZIP", "/wine-runtime/FPOK2-11.ZIP", 1438569, WINE_UNSET_DIGEST},
    {"are2v112.zip", "/wine-runtime/are2v112.zip", 350945, WINE_UNSET_DIGEST},
    {"Ultimate Pong.zip", "/wine-runtime/Ultimate%20Pong.zip", 134039, WINE_UNSET_DIGEST},
    {"ppas.zip", "/wine-runtime/ppas.zip", 301557, WINE_UNSET_DIGEST},
    {"VBRun60sp4.exe", "/wine-runtime/VBRun60sp4.exe", 1045192, WINE_UNSET_DIGEST},
    {"helhe204.zip", "/wine-runtime/helhe204.zip", 7157033, WINE_UNSET_DIGEST},
};

#define D WINE_UNSET_DIGEST
// The number in each entry is a row of kSources. Several files may share a row: 19 serves both
// KNPS.DLL and KNPG.DLL and is still downloaded once. The order of the entries goes into the
// stamp, so even sorting them makes an installed pack count as not done.
static const PackFile kPack[] = {
    {"dx81/d3drm.dll", 12, "", "d3drm.dll", D},
    {"msvc/mfc42.dll", 13, "vcredist.exe", "mfc42.dll", D},
    {"mirror-dlls/CNCS32.dll", 14, "", "AbNormal Guy/CNCS32.dll", D},
    {"mirror-dlls/CNCS232.DLL", 15, "", "win32/CNCS232.DLL", D},
    {"mirror-dlls/MSVBVM50.DLL", 16, "", "MSVBVM50.DLL", D},
    {"mirror-dlls/VB40032.DLL", 17, "", "VB40032.DLL", D},
    {"mirror-dlls/VBRUN300.DLL", 18, "", "VBRUN300.DLL", D},
    {"mirror-dlls/KNPS.DLL", 19, "", "Ultimate Pong/knps.dll", D},
    {"mirror-dlls/KNPG.DLL", 19, "", "Ultimate Pong/knpg.dll", D},
    {"mirror-dlls/THREED.VBX", 20, "", "THREED.VBX", D},
    {"vb6-sp4/msvbvm60.dll", 21, "", "msvbvm60.dll", D},
    {"allegro/alleg42.dll", 22, "", "helherron/alleg42.dll", D},
    {"soundfont/GeneralUser-GS.sf2", 3, "", "", D},
    {"sdl/SDL.dll", 7, "", "SDL-1.2.15/lib/x86/SDL.dll", D},
    {"sdl/SDL_image.dll", 8, "", "SDL_image-1.2.12/lib/x86/SDL_image.dll", D},
    {"sdl/SDL_mixer.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/SDL_mixer.dll", D},
    {"sdl/SDL_net.dll", 11, "", "SDL_net-1.2.8/lib/x86/SDL_net.dll", D},
    {"sdl/SDL_ttf.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/SDL_ttf.dll", D},
    {"sdl/libFLAC-8.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libFLAC-8.dll", D},
    {"sdl/libfreetype-6.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/libfreetype-6.dll", D},
    {"sdl/libjpeg-8.dll", 8, "", "SDL_image-1.2.12/lib/x86/libjpeg-8.dll", D},
    {"sdl/libmikmod-2.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libmikmod-2.dll", D},
    {"sdl/libogg-0.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libogg-0.dll", D},
    {"sdl/libpng15-15.dll", 8, "", "SDL_image-1.2.12/lib/x86/libpng15-15.dll", D},
    {"sdl/libtiff-5.dll", 8, "", "SDL_image-1.2.12/lib/x86/libtiff-5.dll", D},
    {"sdl/libvorbis-0.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libvorbis-0.dll", D},
    {"sdl/libvorbisfile-3.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libvorbisfile-3.dll", D},
    {"sdl/libwebp-2.dll", 8, "", "SDL_image-1.2.12/lib/x86/libwebp-2.dll", D},
    {"sdl/smpeg.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/smpeg.dll", D},
    {"sdl/zlib1.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/zlib1.dll", D},
};
#undef D

// The code below reads the tables through these pointers, so wineRuntimeSetTables can exchange
// them in one place.
static const RuntimeSource* s_sources = kSources;
static const PackFile* s_pack = kPack;
static int s_packCount = (int)(sizeof kPack / sizeof kPack[0]);
static char s_exeFolder[WINE_FOLDER_SIZE];

const RuntimeSource* wineRuntimeSources() { return s_sources; }

const PackFile* winePackFiles(int* count) {
    if (count) *count = s_packCount;
    return s_pack;
}

// The tables are borrowed, not copied, and must stay valid while they are set; sources needs
// WINE_SOURCE_ROWS rows. Null brings back the built-in table, for each of the two separately, so a
// pack's row numbers must fit whichever sources are set. Do not exchange them during a download,
// because runtime->source keeps a row number between passes.
void wineRuntimeSetTables(const RuntimeSource* sources, const PackFile* pack, int packCount) {
    s_sources = sources ? sources : kSources;
    if (pack) {
        s_pack = pack;
        s_packCount = packCount;
    } else {
        s_pack = kPack;
        s_packCount = (int)(sizeof kPack / sizeof kPack[0]);
    }
}

const char* wineRuntimeExeFolder() { return s_exeFolder; }

// Upper-case digits are refused on purpose of the comparison in pollDownload: hexOf writes lower
// case and strcmp would never match them.
static bool digestSet(const char* digest) {
    if (!digest || strlen(digest) != WINE_DIGEST_HEX) return false;
    bool nonZero = false;
    for (const char* p = digest; *p; p++) {
        bool hex = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
        if (!hex) return false;
        nonZero = nonZero || *p != '0';
    }
    return nonZero;
}

static bool sourceReleased(int row) {
    if (row < 0 || row >= WINE_SOURCE_ROWS) return false;
    const RuntimeSource* source = &s_sources[row];
    return source->fileName && source->address && source->address[0] && source->size > 0 &&
           digestSet(source->sha256);
}

// Every source must be downloadable, and for the pack every file needs its digest too; a single
// unset one holds back the whole pack. No rows means an unknown part, except for the pack, whose
// table may be empty.
bool wineRuntimePartReleased(int part) {
    int rows[WINE_SOURCE_ROWS];
    int count = wineRuntimePartSources(part, rows);
    if (count == 0 && part != WINE_PART_PACK) return false;
    for (int i = 0; i < count; i++)
        if (!sourceReleased(rows[i])) return false;
    if (part == WINE_PART_PACK)
        for (int i = 0; i < s_packCount; i++)
            if (!digestSet(s_pack[i].sha256)) return false;
    return true;
}

bool wineRuntimePackagedPresent() {
    return access(WINE_PACKAGED_LOADER, X_OK) == 0 && access(WINE_PACKAGED_SERVER, X_OK) == 0;
}

// A full build that is already in place counts even when the table has no source for it.
bool wineRuntimeFullAvailable(const WineRuntime* runtime) {
    return wineRuntimePartReleased(WINE_PART_FULL) || (runtime && wineRuntimePartDone(runtime, WINE_PART_FULL));
}

const char* wineRuntimePartName(int part) {
    return part >= 0 && part < WINE_PART_COUNT ? kPartNames[part] : "";
}

int wineRuntimeBuildPart(int choice) { return choice == 1 ? kBuildParts[1] : kBuildParts[0]; }

// Fills rows with the sources of a part and returns their number; an unknown part gives 0. The
// pack's rows are collected from its files in order of first use, each once: the built-in table
// begins 12, 13, 14 and gives 17 rows for 30 files. This is also the order of download and of the
// digests in the stamp.
int wineRuntimePartSources(int part, int rows[WINE_SOURCE_ROWS]) {
    switch (part) {
    case WINE_PART_WOW64: rows[0] = 0; return 1;
    case WINE_PART_MONO: rows[0] = 2; return 1;
    case WINE_PART_FULL: rows[0] = 1; return 1;
    case WINE_PART_PACK: break;
    default: return 0;
    }
    int count = 0;
    for (int i = 0; i < s_packCount; i++) {
        int row = (int)s_pack[i].source;
        if (row < 0 || row >= WINE_SOURCE_ROWS) continue;
        bool seen = false;
        for (int j = 0; j < count; j++) seen = seen || rows[j] == row;
        if (!seen && count < WINE_SOURCE_ROWS) rows[count++] = row;
    }
    return count;
}

static void hexOf(const uint8_t digest[SHA256_DIGEST], char out[WINE_DIGEST_HEX + 1]) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_DIGEST; i++) {
        // The high half of the byte comes first: 0x3f becomes "3f".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[WINE_DIGEST_HEX] = 0;
}

// Hashes the label, the part's name and its source digests, and for the pack also each file's
// target and digest. A change to one of these gives another stamp, so wineRuntimePartDone stops
// accepting the old ".done" file and the part is made again.
void wineRuntimeStamp(int part, char out[WINE_DIGEST_HEX + 1]) {
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, kStampLabel, WINE_STAMP_LABEL_SIZE);
    const char* name = wineRuntimePartName(part);
    sha256Update(&s, name, strlen(name));
    int rows[WINE_SOURCE_ROWS];
    int count = wineRuntimePartSources(part, rows);
    for (int i = 0; i < count; i++) {
        const char* digest = s_sources[rows[i]].sha256 ? s_sources[rows[i]].sha256 : "";
        sha256Update(&s, digest, strnlen(digest, WINE_DIGEST_HEX));
    }
    if (part == WINE_PART_PACK) {
        for (int i = 0; i < s_packCount; i++) {
            // The terminator is hashed too, so the end of a target cannot run into the digest
            // behind it.
            sha256Update(&s, s_pack[i].target, strlen(s_pack[i].target) + 1);
            sha256Update(&s, s_pack[i].sha256, strnlen(s_pack[i].sha256, WINE_DIGEST_HEX));
        }
    }
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&s, digest);
    hexOf(digest, out);
}

// A part is done when its ".done" file starts with the present stamp; text after it, such as a
// line feed, is ignored. A missing or shorter file means not done. Every call reads the file and
// computes the stamp anew.
bool wineRuntimePartDone(const WineRuntime* runtime, int part) {
    if (part < 0 || part >= WINE_PART_COUNT) return false;
    char path[WINE_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s.done", runtime->folder, kPartNames[part]);
    size_t length = 0;
    char* text = fileReadAll(path, &length);
    if (!text) return false;
    char stamp[WINE_DIGEST_HEX + 1];
    wineRuntimeStamp(part, stamp);
    bool done = length >= WINE_DIGEST_HEX && memcmp(text, stamp, WINE_DIGEST_HEX) == 0;
    free(text);
    return done;
}

// Must not run while the worker does, since the worker is given these buffers. Clearing the
// pointers makes a second call harmless and lets chooseNext see the rows as not held.
static void freeSources(WineRuntime* runtime) {
    for (int i = 0; i < WINE_SOURCE_ROWS; i++) {
        free(runtime->data[i]);
        runtime->data[i] = nullptr;
        runtime->dataSize[i] = 0;
    }
}

// A failed step: the next try comes after a delay that doubles with every
// failure in a row, so a source that cannot be had is not asked for on
// every pass. One log line per try.
static void failedNow(WineRuntime* runtime) {
    // With a first delay F the waits are F, 2F, 4F and so on up to WINE_RETRY_MOST_NS. The delay
    // outlives single successful downloads; chooseNext resets it only when the whole runtime is
    // ready.
    uint64_t delay = runtime->retryDelayNs ? runtime->retryDelayNs * 2 : WINE_RETRY_FIRST_NS;
    if (delay > WINE_RETRY_MOST_NS) delay = WINE_RETRY_MOST_NS;
    runtime->retryDelayNs = delay;
    runtime->retryAtNs = clockNowNs() + delay;
    runtime->failures++;
    runtime->state = WINE_FAILED;
    LOGF(LOG_ERROR, "wine: %s (try %u; the next in %d s)", runtime->error, runtime->failures,
         (int)(delay / 1000000000ull));
}

// The format must take exactly one text, so callers with more to say build it first; that text
// must not lie in runtime->error, which is written here. The part's finished downloads are dropped
// as well, so the next try fetches all its sources again. An open request has to be released
// before.
void wineFail(WineRuntime* runtime, const char* format, const char* text) {
    snprintf(runtime->error, sizeof runtime->error, format, text);
    freeSources(runtime);
    failedNow(runtime);
}

void wineRuntimeInit(WineRuntime* runtime, const char* dataFolder, const char* exeFolder) {
    // Clears everything without releasing it, so it must not be called while a request or a worker
    // is active.
    memset(runtime, 0, sizeof *runtime);
    snprintf(runtime->folder, sizeof runtime->folder, "%s/runtime", dataFolder ? dataFolder : ".");
    snprintf(s_exeFolder, sizeof s_exeFolder, "%s", exeFolder ? exeFolder : "");
}

void wineRuntimeShutdown(WineRuntime* runtime) {
    // The order matters: the join waits for a running worker to finish its job, which can take a
    // while, and only then may the buffers it works on be freed.
    if (runtime->request) {
        httpRelease(runtime->request);
        runtime->request = nullptr;
    }
    if (runtime->threadRunning) {
        pthread_join(runtime->thread, nullptr);
        runtime->threadRunning = 0;
    }
    freeSources(runtime);
}

// The comparison keeps the unsigned subtraction from wrapping when the times are reversed.
static double seconds(uint64_t fromNs, uint64_t toNs) { return toNs > fromNs ? (double)(toNs - fromNs) / 1e9 : 0.0; }

// The source's address: a full URL, or a path on the configured file host.
static void sourceAddress(const RuntimeSource* row, char* out, size_t size) {
    if (row->address[0] == '/')
        snprintf(out, size, "%s%s", configFilesOrigin(), row->address);
    else
        snprintf(out, size, "%s", row->address);
}

static void requestSource(WineRuntime* runtime, int row) {
    const RuntimeSource* source = &s_sources[row];
    char url[WINE_PATH_SIZE];
    sourceAddress(source, url, sizeof url);
    HttpRequest request = {};
    request.method = HTTP_GET;
    request.url = url;
    // The reply may not grow beyond the size in the table, so a wrong file cannot fill the memory.
    request.replyLimit = (size_t)source->size;
    // Every source is checked against its digest, so it may come from any
    // https host its address redirects to (at most 5 times). Only a
    // connection that stops sending ends it, and the pump notices that first.
    request.httpsRedirects = 1;
    request.stallSeconds = (int)(WINE_STALL_NS / 1000000000ull) + 5;
    runtime->request = httpRequest(&request);
    if (!runtime->request) {
        wineFail(runtime, "the download of %s could not start", source->fileName);
        return;
    }
    runtime->source = (uint32_t)row;
    runtime->size = source->size;
    runtime->received = 0;
    runtime->lastReceived = 0;
    // The stall clock starts with the request; with an old changeNs the first poll could already
    // see a stall.
    runtime->downloadStartNs = runtime->changeNs = clockNowNs();
    runtime->state = WINE_DOWNLOADING;
    LOGF(LOG_INFO, "wine: downloading %s", source->fileName);
}

// Hands the runtime to the worker. threadDone is cleared before the thread exists, otherwise
// winePump could take the flag of the previous run for this one's. threadOk starts at 0, so a run
// counts as failed unless it is set.
static void assembleStart(WineRuntime* runtime, uint32_t state) {
    runtime->state = state;
    __atomic_exchange_n(&runtime->threadDone, 0u, __ATOMIC_SEQ_CST);
    runtime->threadOk = 0;
    if (pthread_create(&runtime->thread, nullptr, wineAssemble, runtime) != 0) {
        snprintf(runtime->error, sizeof runtime->error, "a worker could not start");
        freeSources(runtime);
        failedNow(runtime);
        return;
    }
    runtime->threadRunning = 1;
}

// One look at the running download: it notes progress, gives up on a stall, or takes over a
// finished reply. After a good reply the state goes back to idle, and the next pass of winePump
// lets chooseNext ask for the following source.
static void pollDownload(WineRuntime* runtime) {
    const RuntimeSource* source = &s_sources[runtime->source];
    uint64_t received = 0, total = 0;
    httpProgress(runtime->request, &received, &total);
    runtime->received = received;
    uint64_t now = clockNowNs();
    // Only a changed byte count moves changeNs, so the stall is measured from the last data that
    // arrived and not from the start. A slow download may take as long as it needs.
    if (received != runtime->lastReceived) {
        runtime->lastReceived = received;
        runtime->changeNs = now;
    }
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(runtime->request, &status, &body, &length)) {
        if (now - runtime->changeNs >= WINE_STALL_NS) {
            httpRelease(runtime->request);
            runtime->request = nullptr;
            char text[WINE_ERROR_SIZE];
            snprintf(text, sizeof text, "%s stopped at %zu of %llu bytes", source->fileName, (size_t)received,
                     (unsigned long long)source->size);
            wineFail(runtime, "the download of %s: no data for 60 s", text);
        }
        return;
    }
    uint8_t* taken = nullptr;
    if (status == 200) LOGF(LOG_INFO, "wine: %s came from %s", source->fileName, httpFinalUrl(runtime->request));
    // The reply is copied before httpRelease because the body belongs to the request. Another
    // status, a wrong length and a failed malloc all leave taken null and end in the same error
    // below.
    if (status == 200 && body && length == source->size) {
        taken = (uint8_t*)malloc(length ? length : 1);
        if (taken) memcpy(taken, body, length);
    }
    httpRelease(runtime->request);
    runtime->request = nullptr;
    if (!taken) {
        char text[WINE_ERROR_SIZE];
        snprintf(text, sizeof text, "%s (HTTP %d, %zu bytes)", source->fileName, status, length);
        wineFail(runtime, "the download of %s failed", text);
        return;
    }
    uint8_t digest[SHA256_DIGEST];
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, taken, length);
    sha256Final(&s, digest);
    char hex[WINE_DIGEST_HEX + 1];
    hexOf(digest, hex);
    // The last gate before the data is kept: without a digest in the table, or with another one,
    // the copy is freed and the try counts as failed.
    if (!source->sha256 || strcmp(hex, source->sha256) != 0) {
        free(taken);
        char text[WINE_ERROR_SIZE];
        snprintf(text, sizeof text, "%s has hash %s", source->fileName, hex);
        wineFail(runtime, "%s, not the checked one; it is not used", text);
        return;
    }
    LOGF(LOG_INFO, "wine: %s downloaded, %zu bytes in %.1f s", source->fileName, length,
         seconds(runtime->downloadStartNs, now));
    free(runtime->data[runtime->source]);
    runtime->data[runtime->source] = taken;
    runtime->dataSize[runtime->source] = length;
    runtime->received = 0;
    // The request is already gone and the row is held, so chooseNext will skip it and count its
    // size into doneBytes.
    runtime->state = WINE_IDLE;
}

// A readable "system.reg" is the sign that the build's clean folder exists, for example in
// "base-wine-11.22-wow64".
static bool basePresent(const WineRuntime* runtime, int choice) {
    char path[WINE_PATH_SIZE];
    snprintf(path, sizeof path, "%s/base-%s/system.reg", runtime->folder,
             wineRuntimePartName(wineRuntimeBuildPart(choice)));
    return access(path, R_OK) == 0;
}

// A part the runtime table has no release source for. Wine-Mono and the
// pack are left out (the games start without them, as without a
// soundfont); the build is the packaged Wine, set up by the worker.
static bool leaveOut(WineRuntime* runtime, int part) {
    // chooseNext comes by many times; the bit per part keeps the log line to one.
    uint32_t bit = 1u << part;
    if (!(runtime->leftOut & bit))
        LOGF(LOG_INFO, "wine: %s has no release source and is left out", wineRuntimePartName(part));
    runtime->leftOut |= bit;
    return true;
}

// Tells whether a part still needs work. The two builds stay pending even without a release
// source, because chooseNext has its own answer for them; the other parts are then left out and
// hold nothing up.
static bool partPending(WineRuntime* runtime, int part) {
    if (wineRuntimePartDone(runtime, part)) return false;
    if (part == WINE_PART_WOW64 || part == WINE_PART_FULL) return true;
    if (!wineRuntimePartReleased(part)) return !leaveOut(runtime, part);
    return true;
}

// State 0: the first part that is not done, or the clean folders.
static void chooseNext(WineRuntime* runtime) {
    dirMakeAll(runtime->folder);
    int part = -1;
    // The order is fixed: the wow64 build, Wine-Mono, the pack, then the full build if it was
    // asked for. Each pass starts again at the top, so a part whose ".done" file disappeared is
    // picked up again.
    if (partPending(runtime, WINE_PART_WOW64))
        part = WINE_PART_WOW64;
    else if (partPending(runtime, WINE_PART_MONO))
        part = WINE_PART_MONO;
    else if (partPending(runtime, WINE_PART_PACK))
        part = WINE_PART_PACK;
    else if (runtime->fullWanted && partPending(runtime, WINE_PART_FULL))
        part = WINE_PART_FULL;
    if (part < 0) {
        bool wow64 = basePresent(runtime, 0);
        bool full = !runtime->fullWanted || basePresent(runtime, 1);
        if (wow64 && full) {
            runtime->state = WINE_READY;
            runtime->failures = 0;
            runtime->retryDelayNs = runtime->retryAtNs = 0;
            LOGF(LOG_INFO, "wine: the runtime parts are ready in %s", runtime->folder);
            return;
        }
        // One clean folder per pass, wow64 first. If the full one is missing too, the pass after
        // the worker's end finds it and sets step to 1.
        runtime->step = wow64 ? 1 : 0;
        LOGF(LOG_INFO, "wine: making the clean Wine folder of %s", wineRuntimePartName(wineRuntimeBuildPart((int)runtime->step)));
        assembleStart(runtime, WINE_MAKING_BASE);
        return;
    }
    // From here step is a part number, which wineProgress needs to know whose bytes it measures.
    runtime->step = (uint32_t)part;
    runtime->doneBytes = 0;
    if (!wineRuntimePartReleased(part)) {
        // Only a build gets here: the packaged Wine stands in for it. The
        // packaged Wine has no 16-bit side.
        if (part == WINE_PART_FULL) {
            wineFail(runtime, "%s", "16-bit Windows programs need the full Wine build, which has no release source");
            return;
        }
        if (!wineRuntimePackagedPresent()) {
            wineFail(runtime, "the runtime table has no release source for %s and the packaged Wine is not installed",
                     wineRuntimePartName(part));
            return;
        }
        // Only a warning: 64-bit programs can still run, so the setup goes on.
        if (access(WINE_PACKAGED_LOADER32, X_OK) != 0)
            LOGF(LOG_WARN, "wine: the packaged Wine has no 32-bit side (%s); 32-bit Windows games will not start",
                 WINE_PACKAGED_LOADER32);
        LOGF(LOG_INFO, "wine: %s has no release source; the packaged Wine (%s) is set up in its place",
             wineRuntimePartName(part), WINE_PACKAGED_LOADER);
        assembleStart(runtime, WINE_UNPACKING);
        return;
    }
    int rows[WINE_SOURCE_ROWS];
    int count = wineRuntimePartSources(part, rows);
    // Held sources are added up and the first missing one is requested, one per pass. A part with
    // three sources thus takes three downloads, and the pass after the third finds nothing missing
    // and starts the worker. doneBytes is counted anew each time, so it cannot drift.
    for (int i = 0; i < count; i++) {
        if (runtime->data[rows[i]]) {
            runtime->doneBytes += s_sources[rows[i]].size;
            continue;
        }
        requestSource(runtime, rows[i]);
        return;
    }
    LOGF(LOG_INFO, "wine: making %s", wineRuntimePartName(part));
    assembleStart(runtime, WINE_UNPACKING);
}

// Does one step of the work without waiting for network or worker, and must be called again and
// again. Returns 1 while work is going on, and 0 when there is nothing to do now: not wanted,
// ready, or failed.
int winePump(WineRuntime* runtime) {
    if (!runtime || !runtime->wanted || runtime->state == WINE_READY) return 0;
    if (runtime->state == WINE_FAILED) {
        // A retry time of 0 means that no try is planned, as after wineRuntimeDrop; the failure
        // then stays until someone asks again. Once the time has come, the same call goes on to
        // chooseNext.
        if (!runtime->retryAtNs || clockNowNs() < runtime->retryAtNs) return 0;
        runtime->state = WINE_IDLE;
        runtime->retryAtNs = 0;
    }
    if (runtime->threadRunning) {
        // The flag is looked at first because pthread_join would block the caller until the worker
        // ends. The acquire load makes what the worker wrote before setting the flag visible here.
        if (!__atomic_load_n(&runtime->threadDone, __ATOMIC_ACQUIRE)) return 1;
        pthread_join(runtime->thread, nullptr);
        runtime->threadRunning = 0;
        freeSources(runtime);
        if (!runtime->threadOk) {
            // Calls failedNow directly and not wineFail, so the text already in runtime->error is
            // kept and logged.
            failedNow(runtime);
            return 0;
        }
        runtime->state = WINE_IDLE;
        return 1;
    }
    if (runtime->state == WINE_DOWNLOADING) {
        if (runtime->request) pollDownload(runtime);
        return runtime->state == WINE_FAILED ? 0 : 1;
    }
    if (runtime->state != WINE_IDLE) return 1;
    chooseNext(runtime);
    return runtime->state == WINE_READY || runtime->state == WINE_FAILED ? 0 : 1;
}

// A failure waiting for its next try does not count as progress.
bool wineRuntimeInProgress(const WineRuntime* runtime) {
    return runtime && runtime->wanted && runtime->state != WINE_READY && runtime->state != WINE_FAILED;
}

int wineRuntimeAsk(WineRuntime* runtime, bool full) {
    if (!runtime) return WINE_RUNTIME_WAIT;
    // After wineRuntimeDrop no retry is planned; setting it to now makes the next winePump try at
    // once. A failure that was not dropped keeps its waiting time.
    if (!runtime->wanted && runtime->state == WINE_FAILED && !runtime->retryAtNs) runtime->retryAtNs = clockNowNs();
    runtime->wanted = 1;
    // A wish for the full build is ignored when it cannot be had, and the answer then speaks for
    // the other parts only. Otherwise a ready runtime goes back to idle, because winePump does
    // nothing in the ready state and would never look for the new part.
    if (full && !runtime->fullWanted && wineRuntimeFullAvailable(runtime)) {
        runtime->fullWanted = 1;
        if (runtime->state == WINE_READY) runtime->state = WINE_IDLE;
    }
    return runtime->state == WINE_READY ? WINE_RUNTIME_READY : WINE_RUNTIME_WAIT;
}

// Skips the waiting time, but leaves retryDelayNs and failures alone, so another failure waits
// longer than the last one. The work itself starts with the next winePump, provided the runtime is
// still wanted.
void wineRuntimeRetry(WineRuntime* runtime) {
    if (!runtime || runtime->state != WINE_FAILED) return;
    runtime->state = WINE_IDLE;
    runtime->retryAtNs = 0;
    runtime->error[0] = 0;
}

// Gives up on a failed runtime; in other states it does nothing, so running work is never cut off.
// The state stays failed, and the retry time of 0 is what wineRuntimeAsk recognises later.
void wineRuntimeDrop(WineRuntime* runtime) {
    if (!runtime || runtime->state != WINE_FAILED || !runtime->wanted) return;
    runtime->wanted = 0;
    runtime->retryAtNs = 0;
}

int wineRuntimeRetrySeconds(const WineRuntime* runtime, uint64_t now) {
    if (!runtime || runtime->state != WINE_FAILED || !runtime->retryAtNs || runtime->retryAtNs <= now) return 0;
    // Rounded up, so a countdown shows 1 until the time has really come: 2.1 s left gives 3.
    return (int)((runtime->retryAtNs - now + 999999999ull) / 1000000000ull);
}

void wineRuntimeFolder(const WineRuntime* runtime, char* out, uint64_t size) {
    if (runtime)
        snprintf(out, size, "%s", runtime->folder);
    else if (size)
        out[0] = 0;
}

// The share of the present step only, so it starts again with each part. In a download it is the
// bytes held plus those arriving over the size of all the part's sources. Making a clean folder
// has no measure and gives 0.
double wineProgress(const WineRuntime* runtime) {
    if (runtime->state == WINE_DOWNLOADING) {
        int rows[WINE_SOURCE_ROWS];
        int count = wineRuntimePartSources((int)runtime->step, rows);
        uint64_t sum = 0;
        for (int i = 0; i < count; i++) sum += s_sources[rows[i]].size;
        return sum ? (double)(runtime->doneBytes + runtime->received) / (double)sum : 0.0;
    }
    if (runtime->state == WINE_UNPACKING) {
        uint32_t done = 0, total = 0;
        wineAssemblyProgress(&done, &total);
        return total ? (double)done / (double)total : 0.0;
    }
    return 0.0;
}

void wineWaitBegin(WineWait* wait, int32_t gameId, int32_t extra) {
    memset(wait, 0, sizeof *wait);
    // A gameId of 0 stands for no wait, so wineWaitStep does nothing for it.
    wait->gameId = gameId;
    wait->extra = extra;
}

// Bytes of every part still to come, each distinct source once: the total,
// and what of it is held or arriving.
static void downloadAmounts(const WineRuntime* runtime, uint64_t* done, uint64_t* total) {
    // Marks rows already added, so a source used by two parts counts once.
    bool counted[WINE_SOURCE_ROWS] = {};
    *done = *total = 0;
    for (int part = 0; part < WINE_PART_COUNT; part++) {
        if (part == WINE_PART_FULL && !runtime->fullWanted) continue;
        if (wineRuntimePartDone(runtime, part)) continue;
        int rows[WINE_SOURCE_ROWS];
        int count = wineRuntimePartSources(part, rows);
        for (int i = 0; i < count; i++) {
            int row = rows[i];
            if (counted[row]) continue;
            counted[row] = true;
            *total += s_sources[row].size;
            if (runtime->data[row])
                *done += s_sources[row].size;
            else if (runtime->state == WINE_DOWNLOADING && runtime->source == (uint32_t)row)
                *done += runtime->received;
        }
    }
}

// Reports on a game waiting for the runtime. The wait ends when the game left the catalog, or the
// runtime is ready or failed; gameId is cleared first, so each end is reported once. Otherwise out
// gets a progress text when one is due. now must come from the same clock as clockNowNs, as it is
// compared with runtime->changeNs.
int wineWaitStep(WineWait* wait, const WineRuntime* runtime, bool inCatalog, bool playing, const char* title,
                 uint64_t now, char* out, size_t size) {
    if (size) out[0] = 0;
    if (!wait->gameId) return WINE_WAIT_NOTHING;
    if (!inCatalog) {
        wait->gameId = 0;
        return WINE_WAIT_ENDED;
    }
    if (runtime->state == WINE_READY) {
        wait->gameId = 0;
        // With another game playing the waiting one is not started; the user gets a text with its
        // title instead.
        if (!playing) return WINE_WAIT_START;
        snprintf(out, size, uiText(161), title ? title : "");
        return WINE_WAIT_ENDED;
    }
    if (runtime->state == WINE_FAILED) {
        wait->gameId = 0;
        snprintf(out, size, "%s", uiText(160));
        return WINE_WAIT_ENDED;
    }
    // The idle moments between two steps count as download, so the text does not vanish there.
    uint32_t kind = runtime->state == WINE_UNPACKING     ? WINE_WAIT_KIND_UNPACK
                    : runtime->state == WINE_MAKING_BASE ? WINE_WAIT_KIND_BASE
                                                         : WINE_WAIT_KIND_DOWNLOAD;
    bool changed = kind != wait->kind;
    // Limits how often the text is built, which saves the file reads in downloadAmounts. A change
    // of kind gets through at once.
    if (!changed && now - wait->madeNs < WINE_WAIT_REMAKE_NS) return WINE_WAIT_NOTHING;
    if (changed) wait->kindStartNs = now;
    char text[WINE_WAIT_TEXT_SIZE];
    if (kind == WINE_WAIT_KIND_UNPACK) {
        double p = wineProgress(runtime);
        snprintf(text, sizeof text, uiText(155), (int)((p > 1.0 ? 1.0 : p) * 100.0));
    } else if (kind == WINE_WAIT_KIND_BASE) {
        snprintf(text, sizeof text, uiText(156), (int)((now - wait->kindStartNs) / 1000000000ull));
    } else {
        uint64_t done = 0, total = 0;
        downloadAmounts(runtime, &done, &total);
        // Neither number may go backwards on the screen. Take parts of 200 and 100 MB: when the
        // first is done, total drops to 100 and done to 0, but shown is 0 + (300 - 100) = 200 of
        // 300. After a failed check done falls too, and shownDone holds the higher value.
        if (total > wait->shownTotal) wait->shownTotal = total;
        // A finished part leaves the total; what it brought stays counted.
        uint64_t shown = done + (wait->shownTotal - total);
        if (shown > wait->shownDone) wait->shownDone = shown;
        unsigned long long doneMb = wait->shownDone / WINE_WAIT_MB;
        // Done is rounded down and the total up: 2.4 of 2.5 units reads as 2 of 3, so the text
        // does not claim the end too early.
        unsigned long long totalMb = (wait->shownTotal + WINE_WAIT_MB - 1) / WINE_WAIT_MB;
        int n = snprintf(text, sizeof text, uiText(158), (int)doneMb, (int)totalMb);
        // The note about a stuck download is added to the end, and only if the first text was
        // written whole.
        if (runtime->state == WINE_DOWNLOADING && now - runtime->changeNs > WINE_WAIT_STUCK_NS && n > 0 &&
            (size_t)n < sizeof text)
            snprintf(text + n, sizeof text - (size_t)n, "%s", uiText(159));
    }
    wait->madeNs = now;
    if (changed) LOGF(LOG_INFO, "launcher: %s", text);
    wait->kind = kind;
    bool differs = strcmp(text, wait->text) != 0;
    snprintf(wait->text, sizeof wait->text, "%s", text);
    // An unchanged text is shown again only after WINE_WAIT_RESHOW_NS. madeNs is when a text was
    // last built, shownNs when one was last handed out.
    if (!differs && now - wait->shownNs <= WINE_WAIT_RESHOW_NS) return WINE_WAIT_NOTHING;
    wait->shownNs = now;
    snprintf(out, size, "%s", text);
    return WINE_WAIT_SHOW;
}
