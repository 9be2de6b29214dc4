/*
 * Turns the archive bytes held by an install job into files in the game's folder, on a worker
 * thread. installExtract makes the folder and picks one of two routes: the DOS route walks zip and
 * rar members itself, checking and writing each, while the Windows route hands the whole archive
 * to an unpacker for its format. The DOS route then tidies dosbox.conf and writes the manifest, in
 * that order. The first failure ends the work with a code and detail text in the job, and files
 * already written stay. The result may be read only once workerDone is set.
 */
#include "install/unpack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/zip.h"
#include "archive/archive.h"
#include "archive/arj.h"
#include "core/log.h"
#include "install/dosbox_conf.h"
#include "install/install.h"
#include "library/manifest.h"
#include "archive/rar.h"
#include "archive/sevenzip.h"
#include "archive/unzip.h"

// Used when the game has no dosbox.conf and when nothing but blank lines is left of its own. The
// text is 208 bytes long, the number in UNPACK_DEFAULT_CONF_LENGTH, so change both together.
const char* const UNPACK_DEFAULT_CONF =
    "[sdl]\nfullscreen = false\n\n[dosbox]\nmachine = svga_s3\nmemsize = 16\n\n[cpu]\ncore = auto\n"
    "cputype = pentium\n\n[mixer]\nrate = 44100\n\n[sblaster]\nsbtype = sb16\nsbbase = 220\nirq = 7\ndma = 1\n"
    "hdma = 5\n\n[gus]\ngus = false\n";

enum UnpackKind { KIND_RAW, KIND_ZIP, KIND_RAR, KIND_7Z, KIND_ARJ };

// The length test keeps the pointer from landing before the start of a short name. Case is
// ignored, so "GAME.ZIP" matches ".zip".
static bool endsWith(const char* name, size_t length, const char* suffix) {
    size_t n = strlen(suffix);
    return length >= n && strcasecmp(name + length - n, suffix) == 0;
}

// Goes by the file name alone, not the content. "game.7z" is KIND_7Z for a Windows job but
// KIND_RAW for a DOS job, which then stores the archive as one plain file.
static UnpackKind kindOf(const char* name, bool windows) {
    size_t length = strlen(name);
    if (length < 4) {
        // ".7z" is the one suffix shorter than four characters, so a name of just that needs its
        // own test here.
        if (windows && length == 3 && endsWith(name, length, ".7z")) return KIND_7Z;
        return KIND_RAW;
    }
    if (endsWith(name, length, ".zip")) return KIND_ZIP;
    if (endsWith(name, length, ".rar")) return KIND_RAR;
    if (windows && endsWith(name, length, ".arj")) return KIND_ARJ;
    if (windows && endsWith(name, length, ".7z")) return KIND_7Z;
    return KIND_RAW;
}

// A colon is refused on top of the general check, since DOS reads "C:" as a drive.
bool unpackDosNameSafe(const char* name) {
    return archiveNameSafe(name) && !strchr(name, ':');
}

// cut limits the bytes taken from detail, and the size of failureDetail limits them again; a null
// detail gives an empty text.
static void failWith(InstallJob* job, uint32_t code, const char* detail, size_t cut) {
    job->failure = code;
    snprintf(job->failureDetail, sizeof job->failureDetail, "%.*s", (int)cut, detail ? detail : "");
}

// Copies a member name (cut at 299 bytes) with backslashes turned into "/".
static void dosName(const char* stored, char* out) {
    // out must hold UNPACK_DOS_NAME_MAX + 1 bytes. Converting comes before the name check, so
    // "DATA\A.DAT" is judged and written as "DATA/A.DAT".
    snprintf(out, UNPACK_DOS_NAME_MAX + 1, "%s", stored);
    for (char* p = out; *p; p++)
        if (*p == '\\') *p = '/';
}

// Handles a folder entry, named with a slash or marked as one by the archive
// (a DOS tool's directory attribute): true when it was one (made or skipped).
static bool dosFolder(const char* gameFolder, char* name, bool marked) {
    size_t length = strlen(name);
    bool slash = length > 0 && name[length - 1] == '/';
    if (!slash && !marked) return false;
    if (slash) name[length - 1] = 0;
    // The final slash is already cut in the caller's buffer, so "DATA/" is made as "DATA" and "/"
    // becomes empty and is skipped. An unsafe folder name is passed over without failing the job.
    if (name[0] && unpackDosNameSafe(name)) archiveDirMake(gameFolder, name);
    return true;
}

static bool unpackDosZip(InstallJob* job, const char* folder) {
    ZipArchive* zip = zipOpenMemory(job->data, (size_t)job->dataSize);
    // The member limit is tested before any extraction: 20000 members pass, 20001 are refused as
    // if the archive had not opened.
    if (!zip || zipCount(zip) > (int)UNPACK_MEMBERS_MAX) {
        zipClose(zip);
        failWith(job, INSTALL_FAIL_ARCHIVE_OPEN, job->archiveName, INSTALL_DETAIL_SIZE);
        return false;
    }
    int count = zipCount(zip);
    char name[UNPACK_DOS_NAME_MAX + 1];
    for (int i = 0; i < count; i++) {
        const char* stored = zipName(zip, i);
        dosName(stored ? stored : "", name);
        if (!name[0] || dosFolder(folder, name, zipIsFolder(zip, i))) continue;
        size_t size = 0;
        // An unsafe name leaves bytes null, so it ends in the same failure as a member that can't
        // be extracted or written.
        char* bytes = unpackDosNameSafe(name) ? zipExtract(zip, i, &size) : nullptr;
        bool ok = bytes && fileWriteUnder(folder, name, bytes, size);
        free(bytes);
        if (!ok) {
            zipClose(zip);
            // name is a local copy and stays valid after the archive is closed.
            failWith(job, INSTALL_FAIL_UNPACK_FILE, name, UNPACK_DETAIL_NAME_MAX);
            return false;
        }
    }
    zipClose(zip);
    return true;
}

static bool unpackDosRar(InstallJob* job, const char* folder) {
    RarArchive rar = {};
    char reason[UNPACK_REASON_SIZE] = "";
    if (!rarOpen(job->data, (size_t)job->dataSize, &rar, reason, sizeof reason)) {
        // An empty reason is a member table that could not grow.
        if (reason[0]) LOGF(LOG_WARN, "rar: %s", reason);
        rarClose(&rar);
        failWith(job, INSTALL_FAIL_ARCHIVE_OPEN, job->archiveName, INSTALL_DETAIL_SIZE);
        return false;
    }
    if (rar.count > UNPACK_MEMBERS_MAX) {
        rarClose(&rar);
        failWith(job, INSTALL_FAIL_ARCHIVE_OPEN, job->archiveName, INSTALL_DETAIL_SIZE);
        return false;
    }
    char name[UNPACK_DOS_NAME_MAX + 1];
    for (uint32_t i = 0; i < rar.count; i++) {
        const RarMember* member = &rar.members[i];
        dosName(member->name, name);
        if (!name[0]) continue;
        if (member->folder) {
            size_t length = strlen(name);
            // The slash lets dosFolder recognise the member by name. At 298 characters it lands at
            // index 298 and the null at 299, the last byte of the buffer; a longer name has no
            // room for it.
            if (name[length - 1] != '/' && length < UNPACK_DOS_NAME_MAX) {
                name[length] = '/';
                name[length + 1] = 0;
            }
        }
        if (dosFolder(folder, name, false)) continue;
        bool ok = unpackDosNameSafe(name);
        uint8_t* bytes = nullptr;
        if (ok && !rarExtract(member, &bytes, reason, sizeof reason)) {
            LOGF(LOG_WARN, "rar: %s: %s", member->name, reason);
            ok = false;
        }
        if (ok) ok = fileWriteUnder(folder, name, bytes, member->unpackedSize);
        // bytes starts as null, so this one free covers an unsafe name, a failed extraction and a
        // finished write.
        free(bytes);
        if (!ok) {
            rarClose(&rar);
            failWith(job, INSTALL_FAIL_UNPACK_FILE, name, UNPACK_DETAIL_NAME_MAX);
            return false;
        }
    }
    rarClose(&rar);
    return true;
}

// A line of no bytes counts as blank.
static bool blankLine(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!dosboxConfBlank(p[i])) return false;
    return true;
}

// The filtered text goes to "dosbox.conf.tmp" beside the original and replaces it by rename, so an
// existing file is either untouched or fully rewritten.
void unpackDosboxConf(const char* gameFolder) {
    char path[UNPACK_CONF_PATH_SIZE];
    // The cast turns a negative result into a huge number, so one comparison catches both an error
    // and a cut path.
    if ((size_t)snprintf(path, sizeof path, "%s/dosbox.conf", gameFolder) >= sizeof path) return;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fileWriteUnder(gameFolder, "dosbox.conf", UNPACK_DEFAULT_CONF, strlen(UNPACK_DEFAULT_CONF));
        return;
    }
    struct stat st;
    char* text = nullptr;
    size_t length = 0;
    bool readOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (readOk) {
        length = (size_t)st.st_size;
        // The extra byte keeps the request above zero for an empty file. Such a file reads as
        // complete and later receives the default text.
        text = (char*)malloc(length + 1);
        size_t got = 0;
        while (text && got < length) {
            ssize_t n = read(fd, text + got, length - got);
            // An error or an early end leaves got below length, and the file is then left as it
            // was.
            if (n <= 0) break;
            got += (size_t)n;
        }
        readOk = text && got == length;
    }
    close(fd);
    if (!readOk) {
        free(text);
        return;
    }
    char tmp[UNPACK_CONF_PATH_SIZE + 4];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    unlink(tmp);  // never write through a link left there
    int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = out >= 0 ? fdopen(out, "wb") : nullptr;
    if (!f) {
        if (out >= 0) close(out);
        free(text);
        return;
    }
    bool ok = true, skipping = false, content = false;
    DosboxConfReader reader;
    dosboxConfOpen(&reader, text, length);
    DosboxConfLine line;
    while (ok && dosboxConfNext(&reader, &line)) {
        // The autoexec header itself is dropped because skipping is set before it is tested; the
        // next header of another name clears it. Lines before the first header are kept. "[cpu]",
        // "[autoexec]", "mount c .", "[gus]" comes out as "[cpu]", "[gus]".
        if (line.kind == DOSBOX_CONF_HEADER) skipping = strcasecmp(line.section, "autoexec") == 0;
        if (skipping) continue;
        if (!blankLine(line.raw, line.rawLength)) content = true;
        if (fwrite(line.raw, 1, line.rawLength, f) != line.rawLength) ok = false;
    }
    free(text);
    if (ok && !content) {
        size_t n = strlen(UNPACK_DEFAULT_CONF);
        if (fwrite(UNPACK_DEFAULT_CONF, 1, n, f) != n) ok = false;
    }
    // fclose writes out what is still buffered, so a full disk may show only here; it has to be
    // checked before the rename.
    if (fclose(f) != 0) ok = false;
    if (!ok || rename(tmp, path) != 0) unlink(tmp);
}

static bool unpackDos(InstallJob* job, const char* folder) {
    UnpackKind kind = kindOf(job->archiveName, false);
    bool ok;
    if (kind == KIND_ZIP) {
        ok = unpackDosZip(job, folder);
    } else if (kind == KIND_RAR) {
        ok = unpackDosRar(job, folder);
    } else {
        // Any other file type is the game file itself and is stored whole under its own name,
        // which must pass the same check as a member's.
        ok = unpackDosNameSafe(job->archiveName) &&
             fileWriteUnder(folder, job->archiveName, job->data, (size_t)job->dataSize);
        if (!ok) failWith(job, INSTALL_FAIL_WRITE, job->archiveName, INSTALL_DETAIL_SIZE);
    }
    if (!ok) return false;
    // The configuration is settled before the manifest is written. Changed afterwards, it would
    // differ from the manifest and be taken for a player's file on removal.
    unpackDosboxConf(folder);
    // Only logged, since the game works without a manifest; its removal then copies the whole
    // folder instead of the changed files.
    if (!manifestWrite(folder, job->manifestPath)) {
        LOGF(LOG_WARN, "install: the file list for %s could not be written", job->title);
    }
    return true;
}

static bool unpackWindows(InstallJob* job, const char* folder) {
    char reason[UNPACK_REASON_SIZE] = "";
    bool ok = false;
    const uint8_t* data = job->data;
    size_t size = (size_t)job->dataSize;
    switch (kindOf(job->archiveName, true)) {
    case KIND_ZIP: ok = zipUnpackAll(data, size, folder, true, nullptr, reason, sizeof reason); break;
    case KIND_RAR: ok = rarUnpack(data, size, folder, reason, sizeof reason) == 1; break;
    case KIND_7Z: ok = sevenZipExtract(data, size, folder, reason); break;
    case KIND_ARJ: ok = arjExtract(data, size, folder, reason); break;
    case KIND_RAW: {
        char name[UNPACK_RAW_NAME_MAX + 1];
        archiveNameNormalise(job->archiveName, name, sizeof name);
        // A plain download becomes one file directly in the game folder, so even a "/" that is
        // otherwise allowed is refused.
        if (!archiveNameSafe(name) || strchr(name, '/')) {
            // The 150-byte cut keeps the message whole: 17 bytes of text, up to 150 of name and
            // the null make 168 of the 200 in reason.
            snprintf(reason, sizeof reason, "unsafe file name %.150s", job->archiveName);
        } else if (!archiveFileWrite(folder, name, data, size)) {
            snprintf(reason, sizeof reason, "%.150s could not be written", name);
        } else {
            ok = true;
        }
        break;
    }
    }
    if (!ok) failWith(job, INSTALL_FAIL_UNPACK_FILE, reason, INSTALL_DETAIL_SIZE);
    return ok;
}

void* installExtract(void* arg) {
    InstallJob* job = (InstallJob*)arg;
    char folder[INSTALL_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", job->gameFolder);
    // Every component of the game folder, the last one included.
    char partial[INSTALL_PATH_SIZE];
    // Starting at 1 steps over a leading "/". For "/data/games/7" it makes "/data", "/data/games"
    // and "/data/games/7". mkdir results are ignored because most levels normally exist; a folder
    // that is really missing shows up when files are written.
    for (size_t i = 1; folder[0]; i++) {
        if (folder[i] == '/' || folder[i] == 0) {
            memcpy(partial, folder, i);
            partial[i] = 0;
            mkdir(partial, 0700);
        }
        if (!folder[i]) break;
    }
    bool ok = job->windows ? unpackWindows(job, folder) : unpackDos(job, folder);
    job->unpackOk = ok ? 1 : 0;
    // Has to be the last touch of the job: whoever sees 1 here may read unpackOk and the failure
    // fields.
    __atomic_exchange_n(&job->workerDone, 1u, __ATOMIC_SEQ_CST);
    return nullptr;
}
