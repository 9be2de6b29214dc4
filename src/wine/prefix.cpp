// Per-game Wine folders: cloning, adapting, runtime steps and removal.
// Nothing here follows a symbolic link when copying, moving or deleting:
// a link met in a tree is cloned as a link, never walked into.
#include "wine/prefix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/log.h"
#include "core/files.h"
#include "wine/runtime.h"
#include "wine/assembly.h"
#include "wine/proc.h"

namespace {

constexpr size_t COPY_BLOCK = 65536;
constexpr const char* ERR_MAKE = "the game's Wine folder could not be made";
constexpr const char* ERR_CLEAN = "the clean Wine folder is missing";
constexpr const char* ERR_LAYOUT = "the game's Wine folder could not be laid out";
constexpr const char* MIDI_NAME = "VNT Ruvva MIDI";

// The data is held with plain backslashes; systemRegRewrite doubles them when it writes the
// registry text.
struct ProgramFolderValue {
    const char* name;
    const char* data;
};
constexpr ProgramFolderValue PROGRAM_FOLDERS[4] = {
    {"ProgramFilesDir", "C:\\VNT"},
    {"ProgramFilesDir (x86)", "C:\\VNT"},
    {"CommonFilesDir", "C:\\VNT\\Common"},
    {"CommonFilesDir (x86)", "C:\\VNT\\Common"},
};

// snprintf returns the length it wanted to write, without the terminator, so n equal to size
// already means a cut string. With a buffer of 8, a result of 7 fits and 8 does not. A negative n
// is an output error.
bool fits(int n, size_t size) { return n >= 0 && (size_t)n < size; }

// lstat looks at the path itself, so a link that points to a folder is not a real folder here.
bool isRealFolder(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link counts as existing, because lstat does not ask for its target. Callers rely on
// this to clear a name before they make something new there.
bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// mkdir that accepts an existing real folder (never a link to one).
bool folderMake(const char* path, mode_t mode) {
    if (mkdir(path, mode) == 0) return true;
    return errno == EEXIST && isRealFolder(path);
}

// Makes every parent folder of path.
bool parentsMake(const char* path, mode_t mode) {
    char buffer[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(buffer, sizeof buffer, "%s", path), sizeof buffer)) return false;
    char* slash = strrchr(buffer, '/');
    if (!slash || slash == buffer) return true;
    *slash = 0;
    // Starts behind the first character, so a leading slash does not produce an empty folder name.
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        bool ok = folderMake(buffer, mode);
        *p = '/';
        if (!ok) return false;
    }
    return folderMake(buffer, mode);
}

// Makes base/rel folder by folder; a component that is a link fails, so
// nothing lands outside base.
bool foldersMakeBelow(const char* base, const char* rel, mode_t mode) {
    // With base "/g" and rel "a/b" this makes "/g/a" and then "/g/a/b". The base itself is neither
    // made nor checked, so the caller has to supply one that exists.
    char path[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(path, sizeof path, "%s/%s", base, rel), sizeof path)) return false;
    for (char* p = path + strlen(base) + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        bool ok = folderMake(path, mode);
        *p = '/';
        if (!ok) return false;
    }
    return folderMake(path, mode);
}

// Copies a regular file without following a link at either end; the copy
// gets mode. The target is replaced.
bool fileCopyPlain(const char* from, const char* to, mode_t mode) {
    int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    // The type is read from the open descriptor, so it describes the very file that is about to be
    // copied.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    struct stat old;
    // The old name is unlinked instead of being written over, because it may be a hard link shared
    // with the clean Wine folder, and writing in place would change both. A folder at the target
    // is left alone and makes the open below fail.
    if (lstat(to, &old) == 0 && !S_ISDIR(old.st_mode)) unlink(to);
    // The copy stays private at 0600 until the content is complete. The wanted mode comes last
    // through fchmod, which the umask does not reduce.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    // On the heap for the copy only: as thread-local storage it would be
    // zeroed into every thread of the process.
    char* block = (char*)malloc(COPY_BLOCK);
    bool ok = block != nullptr;
    while (ok) {
        ssize_t n = read(in, block, COPY_BLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // write may take fewer bytes than offered, so the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, block + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    free(block);
    if (ok && fchmod(out, mode) != 0) ok = false;
    // Some file systems report a failed write only at close, so its result counts towards success
    // too.
    if (close(out) != 0) ok = false;
    close(in);
    // A partial copy is removed, so a file at the target after this call is a complete one.
    if (!ok) unlink(to);
    return ok;
}

// At least one character has to stand before the suffix: "a.lock" matches, a file named just
// ".lock" does not.
bool endsInLock(const char* name) {
    size_t n = strlen(name);
    return n >= 6 && strcmp(name + n - 5, ".lock") == 0;
}

// Writes "<path>.new" beside the file and renames it over the old one. Readers see either the old
// or the new text, and a failure leaves the old file as it was. The rename also gives the path a
// file of its own instead of changing one shared through a hard link.
bool fileReplaceNew(const char* path, const std::string& text) {
    char fresh[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(fresh, sizeof fresh, "%s.new", path), sizeof fresh)) return false;
    if (!fileWrite(fresh, text.data(), text.size())) {
        unlink(fresh);
        return false;
    }
    if (rename(fresh, path) != 0) {
        unlink(fresh);
        return false;
    }
    return true;
}

// Goes through system.reg line by line and swaps the values named in PROGRAM_FOLDERS, whichever
// section they stand in. Other lines are carried over byte for byte. A value that is absent is not
// added, and that still counts as success.
bool systemRegRewrite(const char* prefix) {
    char path[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(path, sizeof path, "%s/system.reg", prefix), sizeof path)) return false;
    size_t length = 0;
    char* data = fileReadAll(path, &length);
    if (!data) return false;
    std::string out;
    out.reserve(length + 256);
    size_t at = 0;
    while (at < length) {
        const char* line = data + at;
        const char* end = (const char*)memchr(line, '\n', length - at);
        // The length includes the newline; a last line without one runs to the end of the data.
        size_t lineLength = end ? (size_t)(end - line) + 1 : length - at;
        bool replaced = false;
        for (const ProgramFolderValue& value : PROGRAM_FOLDERS) {
            // The closing quote and the equals sign are part of the key, so "ProgramFilesDir" does
            // not also match the "ProgramFilesDir (x86)" line.
            std::string key = std::string("\"") + value.name + "\"=";
            if (lineLength >= key.size() && memcmp(line, key.data(), key.size()) == 0) {
                out += key;
                out += '"';
                // Registry text escapes the backslash, so C:\VNT is written as "C:\\VNT".
                for (const char* c = value.data; *c; c++) {
                    if (*c == '\\') out += '\\';
                    out += *c;
                }
                out += "\"\n";
                replaced = true;
                break;
            }
        }
        if (!replaced) out.append(line, lineLength);
        at += lineLength;
    }
    free(data);
    return fileReplaceNew(path, out);
}

// Adds the MIDI settings at the end of user.reg. It reports nothing: a missing or unwritable file
// leaves the folder without them, and the caller goes on.
void midiAppend(const char* prefix) {
    char path[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(path, sizeof path, "%s/user.reg", prefix), sizeof path)) return;
    size_t length = 0;
    char* data = fileReadAll(path, &length);
    if (!data) return;
    std::string text(data, length);
    free(data);
    // The instrument name doubles as the mark that the block is already there, so a second call
    // does not append it again.
    if (text.find(MIDI_NAME) != std::string::npos) return;
    long long now = (long long)time(nullptr);
    char block[512];
    // The four backslashes in the source become two in the file, the escaped form for key names.
    // The number behind each section name is the current time in seconds.
    snprintf(block, sizeof block,
             "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Multimedia\\\\MIDIMap] %lld\n"
             "\"CurrentInstrument\"=\"VNT Ruvva MIDI\"\n\"UseScheme\"=dword:00000000\n\n"
             "[Software\\\\Wine\\\\Drivers] %lld\n\"MIDI\"=\"alsa\"\n",
             now, now);
    text += block;
    fileReplaceNew(path, text);
}

// "wineserver" with one argument for the folder, waited for up to limit.
void wineServerRun(const char* runtimeFolder, const char* prefix, const char* argument, int limit,
                   const char* logPath) {
    char build[WINE_PREFIX_PATH_MAX], program[WINE_PREFIX_PATH_MAX + 16];
    wineFolderBuild(runtimeFolder, prefix, build, sizeof build);
    snprintf(program, sizeof program, "%s/bin/wineserver", build);
    const char* argv[] = {program, argument, nullptr};
    WineCommand command = {};
    command.argv = argv;
    command.prefix = prefix;
    command.logPath = logPath;
    command.timeLimit = limit;
    wineRunWait(&command);
}

// The layout of the new folder from the clean one (step 6).
bool layoutClone(const char* clean, const char* prefix) {
    DIR* dir = opendir(clean);
    if (!dir) return false;
    bool ok = true;
    while (ok) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || endsInLock(name)) continue;
        char from[WINE_PREFIX_PATH_MAX], to[WINE_PREFIX_PATH_MAX];
        if (!fits(snprintf(from, sizeof from, "%s/%s", clean, name), sizeof from) ||
            !fits(snprintf(to, sizeof to, "%s/%s", prefix, name), sizeof to)) {
            ok = false;
            break;
        }
        struct stat st;
        if (lstat(from, &st) != 0) {
            ok = false;
            break;
        }
        if (!strcmp(name, "system.reg") || !strcmp(name, "user.reg") || !strcmp(name, "userdef.reg") ||
            !strcmp(name, "dosdevices")) {
            // dosdevices is a folder and has to be caught here. The general folder case below
            // would turn it into a link, and the z: drive added later would then land in the clean
            // folder.
            ok = treeLink(from, to, false);
        } else if (!strcmp(name, "drive_c") && S_ISDIR(st.st_mode)) {
            // drive_c has to be a real folder of the game's own, since VNT and the users tree are
            // written below it.
            if (!folderMake(to, 0755)) {
                ok = false;
                break;
            }
            DIR* drive = opendir(from);
            if (!drive) {
                ok = false;
                break;
            }
            while (ok) {
                struct dirent* e = readdir(drive);
                if (!e) break;
                const char* n = e->d_name;
                if (!strcmp(n, ".") || !strcmp(n, "..") || endsInLock(n)) continue;
                char f[WINE_PREFIX_PATH_MAX], t[WINE_PREFIX_PATH_MAX];
                if (!fits(snprintf(f, sizeof f, "%s/%s", from, n), sizeof f) ||
                    !fits(snprintf(t, sizeof t, "%s/%s", to, n), sizeof t)) {
                    ok = false;
                    break;
                }
                // Hard linked files share content and mode with the clean folder, so they must be
                // replaced by a new file and not edited in place. stepCopy does this by unlinking
                // first.
                if (!strcmp(n, "windows")) ok = treeLink(f, t, true);
                else if (!strcmp(n, "users") || !strcmp(n, "Program Files") || !strcmp(n, "Program Files (x86)") ||
                         !strcmp(n, "ProgramData"))
                    ok = treeLink(f, t, false);
                else ok = symlink(f, t) == 0;
            }
            closedir(drive);
        } else if (S_ISDIR(st.st_mode)) {
            ok = symlink(from, to) == 0;
        } else {
            ok = treeLink(from, to, false);
        }
    }
    closedir(dir);
    return ok;
}

// The name becomes a single link inside drive_c/VNT, so it has to be exactly one path component.
bool shortNameSafe(const char* name) {
    return name[0] && strcmp(name, ".") && strcmp(name, "..") && !strchr(name, '/');
}

}  // namespace

// Rebuilds the game's folder from nothing: stop its server, remove the old tree, clone the clean
// one, then adapt registry, desktops and drives. On failure the error text is filled and a partial
// folder may remain; the next call removes it before starting again.
bool winePrefixMake(const WineFolderTask* task, char* error, size_t errorSize) {
    char runtime[WINE_PREFIX_PATH_MAX], clean[WINE_PREFIX_PATH_MAX], prefix[WINE_PREFIX_PATH_MAX];
    snprintf(runtime, sizeof runtime, "%s", task->runtimeFolder);
    snprintf(clean, sizeof clean, "%s/base-%s", runtime,
             task->needsWin16 ? WINE_PREFIX_BUILD_FULL : WINE_PREFIX_BUILD_WOW64);
    snprintf(prefix, sizeof prefix, "%s", task->prefix);
    if (!parentsMake(prefix, 0700)) {
        snprintf(error, errorSize, "%s", ERR_MAKE);
        return false;
    }
    // The server has to stop before its folder goes away, and the marker that selects its build is
    // still readable at this point. A link or plain file at the path has no server to stop.
    if (isRealFolder(prefix)) wineServerRun(runtime, prefix, "-k", WINE_PREFIX_KILL_LIMIT_S, nullptr);
    if (exists(prefix)) pathRemoveTree(prefix);
    // Plain mkdir fails if anything is left at the path, so the clone starts in an empty folder.
    if (mkdir(prefix, 0700) != 0) {
        snprintf(error, errorSize, "%s", ERR_MAKE);
        return false;
    }
    // Opened just to tell a missing clean folder apart from a layout that failed, as the two have
    // different error texts.
    DIR* probe = opendir(clean);
    if (!probe) {
        snprintf(error, errorSize, "%s", ERR_CLEAN);
        return false;
    }
    closedir(probe);
    // The order matters: the registry rewrite and the desktop fix work on files that the clone has
    // just put in place.
    bool ok = layoutClone(clean, prefix) && systemRegRewrite(prefix) && wineDesktopLinksFix(prefix);
    char path[WINE_PREFIX_PATH_MAX];
    if (ok) {
        snprintf(path, sizeof path, "%s/dosdevices/z:", prefix);
        // Maps the whole Unix file tree as drive Z:, unless the clone already brought such an
        // entry.
        if (!exists(path)) ok = symlink("/", path) == 0;
    }
    if (ok) {
        snprintf(path, sizeof path, "%s/drive_c/VNT", prefix);
        // folderMake refuses a link, so the game's entry cannot end up in the clean folder through
        // a linked VNT.
        ok = folderMake(path, 0755) && shortNameSafe(task->shortName);
        char link[WINE_PREFIX_PATH_MAX];
        if (ok) ok = fits(snprintf(link, sizeof link, "%s/%s", path, task->shortName), sizeof link);
        if (ok) {
            if (exists(link)) unlink(link);
            // The game shows up as C:\VNT\<short name>, the path that the register steps build
            // later.
            ok = symlink(task->gameFolder, link) == 0;
        }
    }
    if (!ok) {
        snprintf(error, errorSize, "%s", ERR_LAYOUT);
        return false;
    }
    // Runs after the result is settled, so missing MIDI settings do not fail the folder.
    midiAppend(prefix);
    return true;
}

namespace {

// A path from a runtime step stays below its folder: no absolute paths and
// no ".." components.
bool relativePathSafe(const char* path) {
    if (!path[0] || path[0] == '/') return false;
    const char* p = path;
    while (*p) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!slash) break;
        p = slash + 1;
    }
    return true;
}

// One X server shared by the register steps of a run. It starts with the first of them, so a run
// without registrations needs none.
struct StepDisplay {
    WineDisplay display;
    bool started;
};

// Handles "copy <source> -> <folder>" and "syswow64 <source>" or "system32 <source>". For "copy
// pack/a.dll -> bin" the arrow is found at 10, the source becomes "<runtime>/pack/a.dll" and the
// target "<game>/bin/a.dll". The caller has already checked the verb, so its length of 4 or 8 is
// enough to tell the forms apart.
bool stepCopy(const char* gameFolder, const char* runtime, const char* prefix, const char* line) {
    const char* space = strchr(line, ' ');
    if (!space) return false;
    size_t verbLength = (size_t)(space - line);
    bool isCopy = verbLength == 4;
    std::string rest(space + 1);
    std::string destFolder;
    size_t arrow = isCopy ? rest.find(" -> ") : std::string::npos;
    if (arrow != std::string::npos) {
        destFolder = rest.substr(arrow + 4);
        rest.resize(arrow);
    }
    char source[WINE_PREFIX_PATH_MAX];
    std::string rel;
    // A source has to name its root, either the runtime's pack folder or the game folder; anything
    // else fails the step.
    if (rest.compare(0, 5, "pack/") == 0) {
        rel = rest.substr(5);
        if (!relativePathSafe(rel.c_str())) return false;
        if (!fits(snprintf(source, sizeof source, "%s/pack/%s", runtime, rel.c_str()), sizeof source)) return false;
    } else if (rest.compare(0, 5, "game/") == 0) {
        rel = rest.substr(5);
        if (!relativePathSafe(rel.c_str())) return false;
        if (!fits(snprintf(source, sizeof source, "%s/%s", gameFolder, rel.c_str()), sizeof source))
            return false;
    } else {
        return false;
    }
    const char* slash = strrchr(source, '/');
    const char* fileName = slash ? slash + 1 : source;
    // A source such as "pack/a/" leaves an empty file name and is refused here.
    if (!fileName[0] || !strcmp(fileName, ".") || !strcmp(fileName, "..")) return false;
    char target[WINE_PREFIX_PATH_MAX];
    bool made;
    if (isCopy) {
        // Without an arrow, or with "." behind it, the file goes to the top of the game folder.
        if (destFolder.empty() || destFolder == ".") {
            made = fits(snprintf(target, sizeof target, "%s/%s", gameFolder, fileName), sizeof target);
        } else {
            if (!relativePathSafe(destFolder.c_str())) return false;
            made = fits(snprintf(target, sizeof target, "%s/%s/%s", gameFolder, destFolder.c_str(), fileName),
                        sizeof target) &&
                   foldersMakeBelow(gameFolder, destFolder.c_str(), 0700);
        }
    } else {
        char windows[WINE_PREFIX_PATH_MAX];
        snprintf(windows, sizeof windows, "%s/drive_c/windows", prefix);
        // The verb is also the folder name: its 8 characters are used directly as the folder below
        // windows.
        std::string sub(line, 8);
        made = fits(snprintf(target, sizeof target, "%s/%s/%s", windows, sub.c_str(), fileName), sizeof target) &&
               foldersMakeBelow(windows, sub.c_str(), 0700);
    }
    if (!made) return false;
    struct stat from, to;
    if (lstat(source, &from) != 0 || !S_ISREG(from.st_mode)) return false;
    // Source and target can be the same file, as in "copy game/a.dll" without an arrow. Removing
    // the target first would then delete the source, so the step counts as done.
    if (lstat(target, &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) return true;
    if (lstat(target, &to) == 0) {
        if (S_ISDIR(to.st_mode)) pathRemoveTree(target);
        else unlink(target);
    }
    return fileCopyPlain(source, target, from.st_mode & 07777);
}

}  // namespace

// Runs the steps in order, one per line, and stops at the first that fails or is unknown, with the
// line quoted in the error. Null or empty steps succeed. A failed registration is the exception:
// it is logged and the run goes on.
bool wineRuntimeStepsRun(const WineFolderTask* task, char* error, size_t errorSize) {
    char runtime[WINE_PREFIX_PATH_MAX], prefix[WINE_PREFIX_PATH_MAX];
    snprintf(runtime, sizeof runtime, "%s", task->runtimeFolder);
    snprintf(prefix, sizeof prefix, "%s", task->prefix);
    StepDisplay display = {};
    bool ok = true;
    const char* at = task->steps ? task->steps : "";
    while (ok && *at) {
        const char* end = strchr(at, '\n');
        size_t n = end ? (size_t)(end - at) : strlen(at);
        char line[WINE_PREFIX_STEP_MAX + 1];
        // An overlong line is cut to the buffer, while the position still moves on by its full
        // length, so the rest is not read as another step.
        size_t keep = n < WINE_PREFIX_STEP_MAX ? n : WINE_PREFIX_STEP_MAX;
        memcpy(line, at, keep);
        line[keep] = 0;
        // Lines that end in CR LF are accepted too.
        if (keep && line[keep - 1] == '\r') line[--keep] = 0;
        at = end ? end + 1 : at + n;
        if (!line[0]) continue;
        // These lines are valid but cause no work here.
        if (!strncmp(line, "windows ", 8) || !strncmp(line, "needs ", 6)) continue;
        if (!strncmp(line, "copy ", 5) || !strncmp(line, "syswow64 ", 9) || !strncmp(line, "system32 ", 9)) {
            if (!stepCopy(task->gameFolder, runtime, prefix, line)) {
                snprintf(error, errorSize, "the runtime step %.200s failed", line);
                ok = false;
            }
        } else if (!strncmp(line, "register game/", 14)) {
            const char* rel = line + 14;
            if (!relativePathSafe(rel)) {
                snprintf(error, errorSize, "the runtime step %.200s failed", line);
                ok = false;
                // Leaves the loop instead of returning, so a display that is already running is
                // still stopped below.
                break;
            }
            if (!display.started) {
                if (!wineXvfbStart(&display.display, runtime)) {
                    snprintf(error, errorSize, "%s", "Xvfb could not start for a registration");
                    ok = false;
                    break;
                }
                display.started = true;
            }
            char build[WINE_PREFIX_PATH_MAX], wine[WINE_PREFIX_PATH_MAX + 16], regsvr[WINE_PREFIX_PATH_MAX + 64];
            char windowsPath[WINE_PREFIX_PATH_MAX];
            wineFolderBuild(runtime, prefix, build, sizeof build);
            snprintf(wine, sizeof wine, "%s/bin/wine", build);
            // syswow64 holds the 32-bit programs of a 64-bit Windows folder, so this regsvr32
            // loads 32-bit libraries.
            snprintf(regsvr, sizeof regsvr, "%s/drive_c/windows/syswow64/regsvr32.exe", prefix);
            // With short name "GAME" and "bin/a.ocx" this gives C:\VNT\GAME\bin\a.ocx, which
            // resolves through the link made by winePrefixMake.
            snprintf(windowsPath, sizeof windowsPath, "C:\\VNT\\%s\\%s", task->shortName, rel);
            for (char* c = windowsPath; *c; c++)
                if (*c == '/') *c = '\\';
            // /s keeps regsvr32 silent; a message box on the private display would have nobody to
            // close it.
            const char* argv[] = {wine, regsvr, "/s", windowsPath, nullptr};
            WineCommand command = {};
            command.argv = argv;
            command.prefix = prefix;
            command.display = display.display.name;
            command.xauthority = display.display.xauth;
            command.logPath = task->installLog;
            command.timeLimit = WINE_PREFIX_REGISTER_LIMIT_S;
            int code = wineRunWait(&command);
            if (code != 0) LOGF(LOG_WARN, "wine: %s was not registered (code %d)", rel, code);
        } else {
            snprintf(error, errorSize, "unknown runtime step %.200s", line);
            ok = false;
        }
    }
    // Reached after a failed step as well. "-w" waits for the Wine server to end, so Wine
    // processes still using the display can finish before it is stopped.
    if (display.started) {
        wineServerRun(runtime, prefix, "-w", WINE_PREFIX_SERVER_WAIT_S, task->installLog);
        wineXvfbStop(&display.display);
    }
    return ok;
}

namespace {

// Stores its own copy of the path, which belongs to the list from then on. The array doubles when
// full, and an empty list starts through realloc on its initial pointer. If memory runs out, the
// entries already there stay valid.
bool listAppend(WinePathList* list, const char* path) {
    if (list->count == list->capacity) {
        uint32_t capacity = list->capacity ? list->capacity * 2 : WINE_PREFIX_LIST_FIRST;
        char** grown = (char**)realloc(list->paths, capacity * sizeof(char*));
        if (!grown) return false;
        list->paths = grown;
        list->capacity = capacity;
    }
    char* copy = strdup(path);
    if (!copy) return false;
    list->paths[list->count++] = copy;
    return true;
}

}  // namespace

// An empty XDG_DATA_HOME counts as unset. Game 42 then gets
// "<home>/.local/share/vnt-ruvva/prefixes/42", and without a HOME the path starts at the current
// folder.
void prefixDir(int32_t gameId, char* out, size_t size) {
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (xdg && xdg[0]) snprintf(out, size, "%s/vnt-ruvva/prefixes/%d", xdg, (int)gameId);
    else snprintf(out, size, "%s/.local/share/vnt-ruvva/prefixes/%d", home && home[0] ? home : ".", (int)gameId);
}

// Clones one entry and, for a folder, what lies below it. Links are made again with the same text,
// so a relative one resolves from its new place. A failure stops the walk and leaves what was
// already made for the caller to remove.
bool treeLink(const char* from, const char* to, bool useHardLinks) {
    struct stat st;
    if (lstat(from, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        // Hard links do not work across file systems, so a refused link falls back to a real copy.
        if (useHardLinks && link(from, to) == 0) return true;
        return fileCopyPlain(from, to, st.st_mode & 07777);
    }
    if (S_ISLNK(st.st_mode)) {
        char text[WINE_PREFIX_LINK_MAX + 1];
        ssize_t n = readlink(from, text, WINE_PREFIX_LINK_MAX);
        if (n < 0) return false;
        // readlink adds no terminator; the extra byte in the buffer leaves room for it.
        text[n] = 0;
        return symlink(text, to) == 0;
    }
    // Sockets, pipes and devices are passed over without failing the clone.
    if (!S_ISDIR(st.st_mode)) return true;
    if (!folderMake(to, 0755)) return false;
    DIR* dir = opendir(from);
    if (!dir) return false;
    bool ok = true;
    while (ok) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || endsInLock(name)) continue;
        char f[WINE_PREFIX_PATH_MAX], t[WINE_PREFIX_PATH_MAX];
        ok = fits(snprintf(f, sizeof f, "%s/%s", from, name), sizeof f) &&
             fits(snprintf(t, sizeof t, "%s/%s", to, name), sizeof t) && treeLink(f, t, useHardLinks);
    }
    closedir(dir);
    return ok;
}

// A regular marker file in the prefix selects the full build; without one, or without the prefix,
// it is the WOW64 build.
void wineFolderBuild(const char* runtimeFolder, const char* prefix, char* out, size_t size) {
    char marker[WINE_PREFIX_PATH_MAX];
    snprintf(marker, sizeof marker, "%s/%s", prefix, WINE_PREFIX_MARKER);
    struct stat st;
    bool full = lstat(marker, &st) == 0 && S_ISREG(st.st_mode);
    snprintf(out, size, "%s/%s", runtimeFolder, full ? WINE_PREFIX_BUILD_FULL : WINE_PREFIX_BUILD_WOW64);
}

// Wine can link a user's Desktop to the one in the real home folder. Each such link becomes an
// empty folder, so files put there stay inside the prefix. No users folder means nothing to do and
// counts as success; one failed user does not stop the others.
bool wineDesktopLinksFix(const char* prefix) {
    char users[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(users, sizeof users, "%s/drive_c/users", prefix), sizeof users)) return false;
    DIR* dir = opendir(users);
    if (!dir) return true;
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char user[WINE_PREFIX_PATH_MAX], desktop[WINE_PREFIX_PATH_MAX];
        if (!fits(snprintf(user, sizeof user, "%s/%s", users, entry->d_name), sizeof user) ||
            !fits(snprintf(desktop, sizeof desktop, "%s/Desktop", user), sizeof desktop)) {
            ok = false;
            continue;
        }
        // A user entry that is itself a link is left alone, since changes behind it would land
        // outside the prefix.
        if (!isRealFolder(user)) continue;
        struct stat st;
        if (lstat(desktop, &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        // unlink removes the link itself; the folder it pointed to keeps its files.
        if (unlink(desktop) != 0 || mkdir(desktop, 0755) != 0) ok = false;
    }
    closedir(dir);
    return ok;
}

// Collects file paths relative to root, walking down through rel; callers start with an empty rel.
// Folders that cannot be opened and paths that are too long are left out without a report, so the
// list can be incomplete.
void driveFileList(WinePathList* list, const char* root, const char* rel, bool topLevel) {
    char folder[WINE_PREFIX_PATH_MAX];
    if (rel && rel[0]) {
        if (!fits(snprintf(folder, sizeof folder, "%s/%s", root, rel), sizeof folder)) return;
    } else if (!fits(snprintf(folder, sizeof folder, "%s", root), sizeof folder)) {
        return;
    }
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        // The recursion passes false, so a folder such as "windows/users" further down is still
        // listed.
        if (topLevel && (!strcmp(name, "users") || !strcmp(name, "VNT"))) continue;
        char path[WINE_PREFIX_PATH_MAX], relPath[WINE_PREFIX_PATH_MAX];
        if (!fits(snprintf(path, sizeof path, "%s/%s", folder, name), sizeof path)) continue;
        int n = rel && rel[0] ? snprintf(relPath, sizeof relPath, "%s/%s", rel, name)
                              : snprintf(relPath, sizeof relPath, "%s", name);
        if (!fits(n, sizeof relPath)) continue;
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            driveFileList(list, root, relPath, false);
        } else if (S_ISLNK(st.st_mode)) {
            struct stat target;
            // A link to a folder is neither listed nor entered. Links to files are listed, and so
            // are dangling ones, because stat fails for them.
            if (stat(path, &target) == 0 && S_ISDIR(target.st_mode)) continue;
            listAppend(list, relPath);
        } else {
            listAppend(list, relPath);
        }
    }
    closedir(dir);
}

// Works by rename, so both paths have to be on the same file system. An existing target is removed
// first, because rename does not replace a folder that has content.
bool pathMoveInto(const char* from, const char* to) {
    // Without a source nothing at the target is given up.
    if (!exists(from) || !parentsMake(to, 0700)) return false;
    if (exists(to)) pathRemoveTree(to);
    return rename(from, to) == 0;
}

void winePrefixDelete(int32_t gameId) {
    char prefix[WINE_PREFIX_PATH_MAX];
    prefixDir(gameId, prefix, sizeof prefix);
    if (!exists(prefix)) return;
    // The server is stopped first, while the marker can still be read, so that it does not write
    // into a tree being deleted.
    if (isRealFolder(prefix)) {
        char runtime[WINE_PREFIX_PATH_MAX];
        wineRuntimeFolder(&g_wineRuntime, runtime, sizeof runtime);
        wineServerRun(runtime, prefix, "-k", WINE_PREFIX_KILL_LIMIT_S, nullptr);
    }
    if (!pathRemoveTree(prefix) || exists(prefix))
        LOGF(LOG_WARN, "remove: the Wine folder %s could not be deleted", prefix);
}

// Puts back the users tree and user.reg from the snapshot's _wine folder. The two are independent,
// and true means at least one came back. Without a kept users folder nothing is tried, not even
// the registry file.
bool winePrefixSavesRestore(const char* prefixFolder, const char* snapshot) {
    char kept[WINE_PREFIX_PATH_MAX], keptReg[WINE_PREFIX_PATH_MAX];
    if (!fits(snprintf(kept, sizeof kept, "%s/_wine/users", snapshot), sizeof kept)) return false;
    if (!isRealFolder(kept)) return false;
    snprintf(keptReg, sizeof keptReg, "%s/_wine/user.reg", snapshot);
    char prefix[WINE_PREFIX_PATH_MAX];
    snprintf(prefix, sizeof prefix, "%s", prefixFolder);
    char users[WINE_PREFIX_PATH_MAX], side[WINE_PREFIX_PATH_MAX + 16];
    snprintf(users, sizeof users, "%s/drive_c/users", prefix);
    // The side copy sits next to users in drive_c, on the same file system in the normal case, so
    // the final move can be a rename.
    snprintf(side, sizeof side, "%s.restore", users);
    bool any = false;
    // Copied beside first: a copy that fails part way leaves the folder's
    // own users in place, and the snapshot is only ever read.
    if (exists(side)) pathRemoveTree(side);
    // Copied without hard links, because a game writing to a shared file would change the snapshot
    // too.
    if (treeLink(kept, side, false) && pathMoveInto(side, users)) {
        any = true;
        // Kept Desktop links are cloned as links, so they have to be turned into folders again.
        wineDesktopLinksFix(prefix);
    } else {
        if (exists(side)) pathRemoveTree(side);
        LOGF(LOG_WARN, "install: the kept Windows users of %s could not be put back", snapshot);
    }
    struct stat st;
    if (lstat(keptReg, &st) == 0 && S_ISREG(st.st_mode)) {
        char reg[WINE_PREFIX_PATH_MAX], regSide[WINE_PREFIX_PATH_MAX + 16];
        snprintf(reg, sizeof reg, "%s/user.reg", prefix);
        snprintf(regSide, sizeof regSide, "%s.restore", reg);
        // The copy is completed beside user.reg and then renamed over it, so a failed copy leaves
        // the current registry file in place.
        if (fileCopyPlain(keptReg, regSide, st.st_mode & 07777) && rename(regSide, reg) == 0) any = true;
        else unlink(regSide);
    }
    return any;
}
