/*
 * Decides which archive an install job downloads and from which host, and works out the download
 * size for the game page. installPlan takes the archive from a loaded file array, or else from a
 * finished DownloadSizeRequest of the same game; with neither, the job is left to find a file in
 * its folder. Folder listings pass through installListingRead, which parses rows, picks one and
 * copies it out. installSizeGet starts or resets the size request, installSizePoll moves it on,
 * and the next installSizeGet shows the result. Transfers start through installGet, which applies
 * the host, size and stall limits. With preferMirror set the two addresses change places, so a
 * "mirror" field holds the second address to try.
 */
#include "install/plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "base/config.h"
#include "base/text.h"
#include "core/log.h"
#include "core/string_util.h"
#include "catalog/game_files_fetch.h"
#include "install/actions.h"
#include "prefs/prefs.h"

// Drops trailing slashes from the origin before adding the suffix, so "host//" with "/VNT/" gives
// "host/VNT/". An origin that is null, empty or only slashes, or a result that does not fit,
// leaves out empty and returns false: a cut prefix would match the wrong addresses.
static bool prefixOf(const char* origin, const char* suffix, char* out, size_t size) {
    out[0] = 0;
    if (!origin || !origin[0]) return false;
    size_t length = strlen(origin);
    while (length > 0 && origin[length - 1] == '/') length--;
    if (length == 0) return false;
    int n = snprintf(out, size, "%.*s%s", (int)length, origin, suffix);
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool installFilePrefix(char* out, size_t size) { return prefixOf(configFilesOrigin(), "/VNT/", out, size); }

bool installMirrorPrefix(char* out, size_t size) { return prefixOf(configMirrorOrigin(), "/", out, size); }

// The mirror twin of a file-host address, or "" when it has none.
static void mirrorOf(const char* url, char* out, size_t size) {
    char files[INSTALL_FILE_URL_SIZE], mirror[INSTALL_FILE_URL_SIZE];
    out[0] = 0;
    if (!installFilePrefix(files, sizeof files) || !installMirrorPrefix(mirror, sizeof mirror)) return;
    // The path after the file host's prefix is kept and put behind the mirror's prefix. As the
    // first ends in "/VNT/" and the second in "/", "files/VNT/a/b.zip" becomes "mirror/a/b.zip".
    size_t n = strlen(files);
    if (strncmp(url, files, n) != 0) return;
    // A twin that does not fit would name another file: then there is none.
    if ((size_t)snprintf(out, size, "%s%s", mirror, url + n) >= size) out[0] = 0;
}

// Both buffers must hold size bytes, and size must not exceed INSTALL_FILE_URL_SIZE, the size of
// the temporary.
static void swapText(char* a, char* b, size_t size) {
    char t[INSTALL_FILE_URL_SIZE];
    snprintf(t, size, "%s", a);
    snprintf(a, size, "%s", b);
    snprintf(b, size, "%s", t);
}

void installMirrorUrl(const char* address, char* folderUrl, char* mirrorFolderUrl) {
    size_t length = address ? strlen(address) : 0;
    bool slash = length > 0 && address[length - 1] == '/';
    // The folder address must end in a slash, because installSizePoll appends the picked file name
    // directly to it.
    snprintf(folderUrl, INSTALL_FOLDER_URL_SIZE, "%s%s", address ? address : "", slash ? "" : "/");
    mirrorOf(folderUrl, mirrorFolderUrl, INSTALL_FOLDER_URL_SIZE);
    if (g_prefs.preferMirror && mirrorFolderUrl[0]) swapText(folderUrl, mirrorFolderUrl, INSTALL_FOLDER_URL_SIZE);
}

static bool isArchiveWithUrl(const FileEntry* e) { return filesIsInstallSource(e) && e->url[0]; }

// Fills the job's file address, name, digest and size, or fails the job. The file array comes
// first and an earlier size request second. When neither gives a file the job is not failed:
// fileKnown and fileUrl stay as they were and only a warning is logged.
void installPlan(InstallJob* job, DownloadSizeRequest* size) {
    GameFiles* files = &job->files;
    bool listed = false;
    if (files->state == FILES_STATE_LOADED) {
        if (files->gameId != job->gameId) {
            char detail[INSTALL_DETAIL_SIZE];
            snprintf(detail, sizeof detail, "the file list covers game %d, not game %d", files->gameId, job->gameId);
            installFail(job, INSTALL_FAIL_WRONG_LIST, detail);
            return;
        }
        const char* version = nullptr;
        // A wanted version that the array does not list is no error: version stays null and the
        // default version is taken instead.
        if (job->versionWanted[0] && strcmp(job->versionWanted, "default") != 0) {
            for (uint32_t i = 0; i < files->versionCount; i++)
                if (strcmp(files->versions[i], job->versionWanted) == 0) version = files->versions[i];
        }
        if (!version) version = filesDefaultVersion(files);
        const FileEntry* entry = version[0] ? filesVersionFind(files, version) : nullptr;
        if (entry) {
            installActionPlan(job, job->year, &job->files, version);
            job->windows = entry->windows ? 1 : 0;
            snprintf(job->fileUrl, sizeof job->fileUrl, "%s", entry->url);
            snprintf(job->archiveName, sizeof job->archiveName, "%s", entry->name);
            snprintf(job->sha256, sizeof job->sha256, "%s", entry->sha256);
            snprintf(job->version, sizeof job->version, "%s", entry->version);
            // 0 stands for an unknown size. sizeListed keeps the same figure separately because
            // installMirror clears bytesTotal but still needs the size for its reply limit.
            job->bytesTotal = entry->sizeKnown ? entry->size : 0;
            job->sizeListed = job->bytesTotal;
            job->fileKnown = 1;
            job->checksumRequired = 1;
            listed = true;
        } else {
            const FileEntry* blocked = nullptr;
            bool any = false, free = false;
            for (uint32_t i = 0; i < files->entryCount; i++) {
                const FileEntry* e = &files->entries[i];
                if (!isArchiveWithUrl(e)) continue;
                any = true;
                if (!blocked && e->blocked && e->reason[0]) blocked = e;
                if (!e->requiresVersion[0]) free = true;
            }
            // The array has archives but none for this version, so the folder listing is not used
            // as a substitute. A blocked entry with a reason wins, as it can tell the user why;
            // then an archive that requires no other version gives NO_GAME; if every archive
            // requires one, it is NO_SOURCE. Without any archive, control falls through to the
            // folder path below.
            if (any) {
                installActionPlanReset(job);
                if (blocked) installFail(job, INSTALL_FAIL_BLOCKED, blocked->reason);
                else if (free) installFail(job, INSTALL_FAIL_NO_GAME, "");
                else installFail(job, INSTALL_FAIL_NO_SOURCE, "");
                return;
            }
        }
    }
    if (!listed) {
        installActionPlanReset(job);
        // Platform 1 gets no folder fallback: without an entry in the array the job ends here,
        // even if a size request found a file.
        if (job->platform == 1) {
            installFail(job, INSTALL_FAIL_NO_SOURCE, "");
            return;
        }
        // State 2 alone is not enough: installSizeGet also sets it, with an empty fileUrl, when
        // the game has archives but none for the chosen version.
        if (size && size->gameId == job->gameId && size->state == 2 && size->fileUrl[0]) {
            snprintf(job->fileUrl, sizeof job->fileUrl, "%s", size->fileUrl);
            snprintf(job->archiveName, sizeof job->archiveName, "%s", size->fileName);
            job->bytesTotal = size->size;
            job->sizeListed = size->size;
            job->fileKnown = 1;
            // Found in a listing, which names no digest: fetched only from
            // the file host or the mirror, and installed unchecked.
            job->checksumRequired = 0;
        } else {
            LOGF(LOG_WARN, "install: %s: no install source; the newest file in the folder is used", job->title);
            return;
        }
    }
    mirrorOf(job->fileUrl, job->mirrorFileUrl, sizeof job->mirrorFileUrl);
    // After the swap mirrorFileUrl holds the file host's address, so installMirror falls back from
    // the mirror to the file host without knowing about the preference.
    if (g_prefs.preferMirror && job->mirrorFileUrl[0]) swapText(job->fileUrl, job->mirrorFileUrl, INSTALL_FILE_URL_SIZE);
}

static const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

// Reads a size such as "1.5M": 1 + 5 * 0.1 = 1.5, times 1048576, gives 1572864 bytes. The unit
// must be a capital K, M or G directly after the number; anything else counts as plain bytes.
// Null, "-" and other text without a leading number give 0, the same as an unknown size.
uint64_t installSizeParse(const char* text) {
    if (!text) return 0;
    const char* p = skipBlanks(text);
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return 0;
    double value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (p++; *p >= '0' && *p <= '9'; p++, scale /= 10) value += (*p - '0') * scale;
    }
    if (value <= 0) return 0;
    double factor = *p == 'G' ? 1073741824.0 : *p == 'K' ? 1024.0 : *p == 'M' ? 1048576.0 : 1.0;
    double bytes = value * factor;
    // The limit is the largest double below 2^64. Converting a double of 2^64 or more to uint64_t
    // is undefined, so such values are capped before the cast.
    if (bytes >= 18446744073709549568.0) return UINT64_MAX;
    return (uint64_t)bytes;
}

// Compares the first three letters in any case. An unknown month gives 0 and does not reject the
// date; it just sorts before January of that year.
static int monthOf(const char* m) {
    static const char* const names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; i++)
        if (strncasecmp(m, names[i], 3) == 0) return i + 1;
    return 0;
}

// sscanf measures its whole input: it reads a short copy of the listing.
constexpr size_t LISTING_DATE_TEXT = 64;

// out must hold LISTING_DATE_TEXT bytes; at most 63 characters are copied, and the end of the
// listing stops the copy earlier.
static void textHead(const char* p, char* out) {
    size_t n = strnlen(p, LISTING_DATE_TEXT - 1);
    memcpy(out, p, n);
    out[n] = 0;
}

// Reads "%d-%3s-%d %d:%d" at p; the position after it, or null.
static const char* readListingDate(const char* p, uint64_t* date) {
    int day, year, hour, minute, used = 0;
    char month[4] = {0};
    char head[LISTING_DATE_TEXT];
    textHead(p, head);
    if (sscanf(head, "%d-%3[^-]-%d %d:%d%n", &day, month, &year, &hour, &minute, &used) != 5 || used == 0) {
        return nullptr;
    }
    // The date is a sort key, not a count of real minutes: a month counts as 32 days (46080
    // minutes) and a year as 13 months (599040), so no day or month runs into the next. 31 January
    // gives 44640 + 46080 = 90720 and 1 February gives 1440 + 92160 = 93600, which is rightly
    // later.
    if (day < 0 || year < 0 || hour < 0 || minute < 0) return nullptr;
    *date = (uint64_t)day * 1440 + (uint64_t)monthOf(month) * 46080 + (uint64_t)hour * 60 + (uint64_t)minute +
            (uint64_t)year * 599040;
    return p + used;
}

// Servers decode %2e, %2f and %5c before they look a path up, and blanks or
// control bytes would end the address: such a link could lead a download
// out of the game's folder.
static bool nameStaysInFolder(const char* name) {
    for (const char* p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= 0x20 || c == 127 || c == '\\') return false;
        if (c == '%' && p[1] && p[2]) {
            char pair[3] = {p[1], p[2], 0};
            if (!strcasecmp(pair, "2e") || !strcasecmp(pair, "2f") || !strcasecmp(pair, "5c")) return false;
        }
    }
    return true;
}

// Keeps the links that name a plain file in the folder, up to capacity, and returns how many rows
// were filled. It reads two listing styles: a date and size as text after the link, or data-order
// and datetime attributes. html must end in a NUL, since the search uses strstr.
int installFolderListingParse(const char* html, FolderListingEntry* rows, int capacity) {
    if (!html || !rows || capacity <= 0) return 0;
    int count = 0;
    const char* p = html;
    while (count < capacity) {
        const char* link = strstr(p, "<a href=\"");
        if (!link) break;
        const char* target = link + 9;
        const char* quote = strchr(target, '"');
        if (!quote) break;
        const char* close = strstr(quote, "</a>");
        // The position moves on before any check can skip the link; otherwise a rejected link
        // would be found again without end.
        p = close ? close + 4 : quote + 1;
        const char* name = target;
        if (quote - name >= 2 && name[0] == '.' && name[1] == '/') name += 2;
        size_t length = (size_t)(quote - name);
        if (length == 0 || length > INSTALL_LISTING_NAME_SIZE - 1) continue;
        // Skips query links, absolute paths and subfolders, which are not files of this folder.
        if (name[0] == '?' || name[0] == '/' || name[length - 1] == '/') continue;
        char copy[INSTALL_LISTING_NAME_SIZE];
        memcpy(copy, name, length);
        copy[length] = 0;
        if (strstr(copy, "://") || strstr(copy, "..") || !nameStaysInFolder(copy)) continue;
        FolderListingEntry* row = &rows[count];
        memset(row, 0, sizeof *row);
        memcpy(row->name, copy, length + 1);
        // Attributes count only if they start before the next link, so a row without a size or
        // date does not borrow those of the row below it.
        const char* next = strstr(quote, "<a href=\"");
        size_t span = next ? (size_t)(next - quote) : strlen(quote);
        bool sized = false;
        const char* order = strstr(quote, "data-order=\"");
        if (order && (size_t)(order - quote) < span) {
            const char* digits = order + 12;
            uint64_t value = 0;
            bool any = false;
            // Stops before another digit could overflow the value.
            while (*digits >= '0' && *digits <= '9' && value < UINT64_MAX / 10) {
                value = value * 10 + (uint64_t)(*digits++ - '0');
                any = true;
            }
            if (any) {
                row->size = value;
                sized = true;
            }
        }
        // Text rows carry the date right after the closing tag and the size after the date. A
        // data-order figure, when found, wins over that text, which may be rounded.
        const char* after = close ? skipBlanks(close + 4) : nullptr;
        const char* rest = after ? readListingDate(after, &row->date) : nullptr;
        if (rest) {
            if (!sized) row->size = installSizeParse(rest);
        } else {
            const char* stamp = strstr(quote, "datetime=\"");
            char head[LISTING_DATE_TEXT] = "";
            if (stamp && (size_t)(stamp - quote) < span) textHead(stamp + 10, head);
            int year, month, day, hour, minute;
            if (head[0] && sscanf(head, "%d-%d-%dT%d:%d", &year, &month, &day, &hour, &minute) == 5 && year >= 0 &&
                month >= 0 && day >= 0 && hour >= 0 && minute >= 0) {
                // The same scale as in readListingDate, counted in hours first: 24 * 60 = 1440 per
                // day, 768 * 60 = 46080 per month and 9984 * 60 = 599040 per year. Dates of both
                // styles can therefore be compared. A row with no readable date keeps 0 and counts
                // as the oldest.
                row->date = (((uint64_t)year * 9984 + (uint64_t)month * 768 + (uint64_t)day * 24 + (uint64_t)hour) * 60) +
                            (uint64_t)minute;
            }
        }
        count++;
    }
    return count;
}

// The kind outranks the date: the newest .zip wins even over a later .rar, and an .exe is taken
// only when there is neither. On equal dates the earlier row stays. The returned name points into
// rows, so it lives only as long as they do; code is written only when null is returned.
const char* installFolderPick(const FolderListingEntry* rows, int count, uint32_t* code) {
    const FolderListingEntry* best[3] = {nullptr, nullptr, nullptr};  // zip, rar, exe
    static const char* const kinds[3] = {".zip", ".rar", ".exe"};
    bool marked = false;
    for (int i = 0; i < count; i++) {
        const char* name = rows[i].name;
        size_t n = strlen(name);
        for (int k = 0; k < 3; k++) {
            if (n >= 4 && strcasecmp(name + n - 4, kinds[k]) == 0 && (!best[k] || rows[i].date > best[k]->date)) {
                best[k] = &rows[i];
            }
        }
        if ((n >= 4 && (strcasecmp(name + n - 4, ".arj") == 0 || strcasecmp(name + n - 4, ".lzh") == 0 ||
                        strcasecmp(name + n - 4, ".lha") == 0)) ||
            (n >= 3 && strcasecmp(name + n - 3, ".7z") == 0)) {
            marked = true;
        }
    }
    for (int k = 0; k < 3; k++)
        if (best[k]) return best[k]->name;
    // Tells a folder that holds only archives of other formats from one with nothing usable at
    // all.
    if (code) *code = marked ? INSTALL_FAIL_FOLDER_FORMAT : INSTALL_FAIL_FOLDER_EMPTY;
    return nullptr;
}

// Turns "A%20B.zip" into "A B.zip"; a percent sign without two hex digits after it is copied as it
// stands. The result is cut to fit, and size must be at least 1.
void installNameDecode(const char* name, char* out, size_t size) {
    size_t o = 0;
    for (const char* p = name; *p && o + 1 < size; p++) {
        int hi, lo;
        if (*p == '%' && (hi = hexDigitValue(p[1])) >= 0 && (lo = hexDigitValue(p[2])) >= 0) {
            out[o++] = (char)(hi * 16 + lo);
            p += 2;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = 0;
}

// The environment variable counts only from 1 to 3600 seconds. Unset, non-numeric, negative or
// larger values give the default.
int installStallSeconds() {
    const char* text = getenv(INSTALL_STALL_VARIABLE);
    long seconds = text && text[0] ? strtol(text, nullptr, 10) : 0;
    return seconds > 0 && seconds <= 3600 ? (int)seconds : INSTALL_STALL_SECONDS;
}

uint64_t installReplyLimit(uint64_t size) {
    if (!size) return INSTALL_UNSIZED_LIMIT;
    // One percent, rounded up, so even a tiny file gets at least one byte of margin: 1050 gives 10
    // + 1 = 11 and a limit of 1061. The sum stops at UINT64_MAX instead of wrapping round to a
    // small limit.
    uint64_t margin = size / 100 + (size % 100 ? 1 : 0);
    return size > UINT64_MAX - margin ? UINT64_MAX : size + margin;
}

// checked means the caller holds a digest for the file; only then are the end prefixes left unset.
// A limit of 0 means INSTALL_UNSIZED_LIMIT. Returns null when the address is not allowed or no
// request could be made, so callers must test the result.
HttpTransfer* installGet(const char* url, bool checked, uint64_t limit) {
    if (!filesUrlAllowed(url)) return nullptr;
    char files[INSTALL_FILE_URL_SIZE], mirror[INSTALL_FILE_URL_SIZE];
    bool haveFiles = installFilePrefix(files, sizeof files);
    bool haveMirror = installMirrorPrefix(mirror, sizeof mirror);
    HttpRequest request = {};
    request.method = HTTP_GET;
    request.url = url;
    request.httpsRedirects = 1;
    request.stallSeconds = installStallSeconds();
    uint64_t reply = limit ? limit : INSTALL_UNSIZED_LIMIT;
    request.replyLimit = reply > SIZE_MAX ? SIZE_MAX : (size_t)reply;
    if (!checked) {
        // Without a digest only the hosts themselves vouch for the file.
        request.endPrefixes[0] = haveFiles ? files : nullptr;
        request.endPrefixes[1] = haveMirror ? mirror : nullptr;
        // With neither origin configured there is no prefix to hold an unchecked transfer to, so
        // none is started.
        if (!haveFiles && !haveMirror) return nullptr;
    }
    return httpRequest(&request);
}

// Gives the transfer's own cause where it has a matching code, else the caller's fallback. It must
// be asked before the transfer is released.
uint32_t installTransferFailure(HttpTransfer* transfer, uint32_t fallback) {
    switch (httpFailure(transfer)) {
    case HTTP_FAIL_UNREACHABLE: return INSTALL_FAIL_UNREACHABLE;
    case HTTP_FAIL_STALLED: return INSTALL_FAIL_STALLED;
    case HTTP_FAIL_TOO_BIG: return INSTALL_FAIL_TOO_LARGE;
    case HTTP_FAIL_REDIRECTS: return INSTALL_FAIL_REDIRECTS;
    case HTTP_FAIL_REDIRECT_REFUSED: return INSTALL_FAIL_REDIRECT_REFUSED;
    case HTTP_FAIL_CUT: return INSTALL_FAIL_DOWNLOAD_FAILED;
    default: return fallback;
    }
}

// Moves a failed job to its second address, once per job, and returns true when the job goes on. A
// known file is retried as that file; only a job with no file address at all goes back to reading
// a folder.
bool installMirror(InstallJob* job, uint32_t code) {
    if (job->mirrorTried) return false;
    const char* address;
    bool folder = false;
    if (job->fileKnown) {
        address = job->mirrorFileUrl;
    } else if (job->mirrorFileUrl[0]) {
        address = job->mirrorFileUrl;
    } else {
        address = job->mirrorFolderUrl;
        folder = true;
    }
    if (!address[0]) return false;
    // The new transfer is started before anything in the job changes, so a false return leaves the
    // old request and the job's state untouched. A file with a digest may be redirected elsewhere;
    // one without stays tied to the known hosts.
    HttpTransfer* request = folder ? installGet(address, false, 0)
                                   : installGet(address, job->sha256[0] != 0, installReplyLimit(job->sizeListed));
    if (!request) return false;
    if (job->request) httpRelease(job->request);
    job->request = request;
    LOGF(LOG_WARN, "install: %s: %s, trying the mirror", job->title, installFailureWord(code));
    job->mirrorReason = code;
    job->mirrorTried = 1;
    job->failureDetail[0] = 0;
    job->failure = 0;
    job->bytesReceived = 0;
    job->bytesTotal = 0;
    free(job->data);
    job->data = nullptr;
    job->dataSize = 0;
    if (!folder) {
        char url[INSTALL_FILE_URL_SIZE];
        snprintf(url, sizeof url, "%s", address);
        snprintf(job->fileUrl, sizeof job->fileUrl, "%s", url);
        job->fileKnown = 1;
        job->state = INSTALL_DOWNLOADING;
    } else {
        // The other host's listing names its own file, so the name, digest and size known so far
        // must not be applied to it.
        snprintf(job->folderUrl, sizeof job->folderUrl, "%s", job->mirrorFolderUrl);
        job->archiveName[0] = 0;
        job->fileUrl[0] = 0;
        job->sha256[0] = 0;
        job->sizeListed = 0;
        job->fileKnown = 0;
        job->state = INSTALL_LISTING;
    }
    return true;
}

bool installSizeStart(DownloadSizeRequest* request, int32_t gameId, const char* downloadAddress) {
    // Releasing comes before the memset, which would otherwise lose the pointer to a running
    // transfer. This reads the request, so the struct must have been zeroed or used before.
    installSizeRelease(request);
    memset(request, 0, sizeof *request);
    request->gameId = gameId;
    installMirrorUrl(downloadAddress, request->folderUrl, request->mirrorFolderUrl);
    request->request = installGet(request->folderUrl, false, 0);
    request->state = request->request ? 1 : 3;
    return request->request != nullptr;
}

void installSizeRelease(DownloadSizeRequest* request) {
    if (request->request) httpRelease(request->request);
    request->request = nullptr;
}

// The archive entry of the version on the page: a listed version's own
// (none when it has none), else the array's default version's.
static const FileEntry* pageEntry(const GameFiles* files, const char* version) {
    bool listed = false;
    if (version && version[0] && strcmp(version, "default") != 0)
        for (uint32_t i = 0; i < files->versionCount && !listed; i++) listed = strcmp(files->versions[i], version) == 0;
    if (listed) return filesVersionFind(files, version);
    const char* fallback = filesDefaultVersion(files);
    return fallback[0] ? filesVersionFind(files, fallback) : nullptr;
}

// Meant to be called again and again: it compares the present game, version and array with what
// seen recorded, restarts the request only on a difference, and then writes the text for the
// request's state.
void installSizeGet(DownloadSizeSeen* seen, DownloadSizeRequest* request, GameFiles* files, const CatalogGame* game,
                    const char* version, InstallSizeFormat format, char out[INSTALL_SIZE_TEXT]) {
    static const char kEllipsis[] = "…";
    if (!game) {
        snprintf(out, INSTALL_SIZE_TEXT, "%s", kEllipsis);
        return;
    }
    if (files->state == FILES_STATE_NONE) filesEnsure(files, game->id, game->changed);
    // An array of another game is not this game's yet: it counts as loading.
    bool mine = files->gameId == game->id;
    bool loaded = mine && files->state == FILES_STATE_LOADED;
    bool loading = !mine || files->state == FILES_STATE_NONE || files->state == FILES_STATE_FETCHING;
    const FileEntry* entry = loaded ? pageEntry(files, version) : nullptr;
    bool anyArchive = false;
    for (uint32_t i = 0; loaded && i < files->entryCount && !anyArchive; i++)
        anyArchive = isArchiveWithUrl(&files->entries[i]);

    bool again = request->gameId != game->id || seen->loading != (loading ? 1u : 0u) ||
                 seen->hasEntry != (entry ? 1u : 0u) || (entry && strcmp(seen->version, entry->version) != 0);
    // An array that arrived with archives replaces what the listing said.
    if (!again && loaded && anyArchive && request->folderUrl[0]) again = true;
    if (again) {
        installSizeRelease(request);
        memset(request, 0, sizeof *request);
        request->gameId = game->id;
        seen->loading = loading ? 1 : 0;
        seen->hasEntry = entry ? 1 : 0;
        snprintf(seen->version, sizeof seen->version, "%s", entry ? entry->version : "");
        if (loading) {
            // The row waits for the array.
        } else if (entry) {
            snprintf(request->fileName, sizeof request->fileName, "%s", entry->name);
            snprintf(request->fileUrl, sizeof request->fileUrl, "%s", entry->url);
            request->size = entry->sizeKnown ? entry->size : 0;
            // Archives exist, but none for the chosen version: state 2 with size 0 shows text 291
            // and keeps the folder from being read.
            request->state = 2;
        } else if (loaded && anyArchive) {
            // Reached when the array loaded without archives, or ended in a state that is neither
            // loading nor loaded; the folder listing is then the remaining source for a size.
            request->state = 2;
        } else if (!installSizeStart(request, game->id, game->downloadAddress)) {
            LOGF(LOG_WARN, "install: the download size of %s could not be read: the request could not start",
                 game->title);
        }
    }

    if (request->state == 2 && request->size > 0) {
        if (format) format(request->size, out, INSTALL_SIZE_TEXT);
        else snprintf(out, INSTALL_SIZE_TEXT, "%llu B", (unsigned long long)request->size);
    } else if (request->state == 2 || request->state == 3) {
        snprintf(out, INSTALL_SIZE_TEXT, "%s", uiText(291));
    } else {
        snprintf(out, INSTALL_SIZE_TEXT, "%s", kEllipsis);
    }
}

// Returns 0 and fills picked, or returns a failure code and leaves picked alone. The body is
// copied to add the NUL the parser needs, and running out of memory is reported as an unreadable
// folder.
uint32_t installListingRead(const char* body, size_t length, FolderListingEntry* picked) {
    FolderListingEntry* rows = (FolderListingEntry*)calloc(INSTALL_LISTING_ROWS, sizeof *rows);
    char* text = (char*)malloc(length + 1);
    if (!rows || !text) {
        free(rows);
        free(text);
        return INSTALL_FAIL_FOLDER_UNREADABLE;
    }
    memcpy(text, body, length);
    text[length] = 0;
    int count = installFolderListingParse(text, rows, INSTALL_LISTING_ROWS);
    free(text);
    uint32_t code = 0;
    const char* name = installFolderPick(rows, count, &code);
    // The name points into rows, so comparing pointers finds its row, which must be copied out
    // before rows is freed.
    for (int i = 0; name && i < count; i++)
        if (rows[i].name == name) *picked = rows[i];
    free(rows);
    return name ? 0 : code;
}

// Returns true while another poll is needed. Only state 1 is worked on; it ends in state 2 with a
// file, or in state 3 once the mirror has failed too or cannot be tried.
bool installSizePoll(DownloadSizeRequest* request) {
    if (request->state != 1) return false;
    if (!request->request) {
        request->state = 3;
        return false;
    }
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(request->request, &status, &body, &length)) return true;
    uint32_t code;
    FolderListingEntry picked;
    // The listing is read into picked before the transfer is released. Status 0 means that no
    // answer came; any other answer, even a 200 with an empty body, counts as a missing folder.
    if (status == 200 && body && length > 0) code = installListingRead(body, length, &picked);
    else code = status ? INSTALL_FAIL_FOLDER_MISSING : INSTALL_FAIL_NO_CONNECTION;
    httpRelease(request->request);
    request->request = nullptr;
    if (code == 0) {
        const char* folder = request->onMirror ? request->mirrorFolderUrl : request->folderUrl;
        // fileUrl keeps the name as encoded in the link, while fileName gets the decoded form. An
        // address that does not fit would name another file, so the request fails instead.
        if ((size_t)snprintf(request->fileUrl, sizeof request->fileUrl, "%s%s", folder, picked.name) >=
            sizeof request->fileUrl) {
            request->fileUrl[0] = 0;
            request->state = 3;
            return false;
        }
        installNameDecode(picked.name, request->fileName, sizeof request->fileName);
        request->size = picked.size;
        request->state = 2;
        return false;
    }
    // onMirror is set once the second transfer runs, so the mirror is tried a single time. The
    // state stays 1 and the next poll reads the new transfer.
    if (!request->onMirror && request->mirrorFolderUrl[0]) {
        request->request = installGet(request->mirrorFolderUrl, false, 0);
        if (request->request) {
            request->onMirror = 1;
            LOGF(LOG_WARN, "install: the game folder could not be read (%s), trying the mirror",
                 installFailureWord(code));
            return true;
        }
    }
    request->state = 3;
    LOGF(LOG_WARN, "install: the download size could not be read: %s", installFailureWord(code));
    return false;
}
