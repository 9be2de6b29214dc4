// The DOS start: settings, the DOSBox command line and the start's order.
#include "play/dos.h"

#include <X11/Xlib.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asset/toml.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "catalog/documents.h"
#include "core/files.h"
#include "base/folders.h"
#include "play/capture.h"
#include "play/dos_packaged.h"
#include "play/sound.h"
#include "play/stop.h"
#include "prefs/prefs.h"
#include "install/dosbox_conf.h"
#include "install/unpack.h"
#include "xserver/child.h"
#include "xserver/xauth.h"

// Builds the DOSBox start out of a request and the game folder, then launches the process and
// leaves a running PlaySession. playStartIn drives it: playSettingsRead turns the request, the
// game's files and the release year into "key=value" texts, dosboxCommandsIn writes the DOS lines,
// and both end up in one argument list for childSpawn. The path checks refuse what cannot be put
// into a DOS command or what lies outside the game folder. PlaySession is the shared state: its
// fields are reset before the first step that can fail, because a failure after that goes through
// startFail, which hands the session to playStop.
const char* const DOS_OLD_CONF_CORE =
    "[sdl]\nfullscreen = false\n\n[dosbox]\nmachine = svga_s3\nmemsize = 16\n\n[cpu]\ncore = normal\n"
    "cputype = pentium\n\n[mixer]\nrate = 44100\n\n[sblaster]\nsbtype = sb16\nsbbase = 220\nirq = 7\ndma = 1\n"
    "hdma = 5\n\n[gus]\ngus = false\n";
// Matched byte for byte by sameText, so one changed character here means old files are no longer
// recognised. The text also has a second use: playSettingsRead ignores its "max" cycles, since
// they came from the launcher and not from a choice made for the game.
const char* const DOS_OLD_CONF_MAX =
    "[sdl]\nfullscreen = false\n\n[dosbox]\nmachine = svga_s3\nmemsize = 16\n\n[cpu]\ncore = normal\n"
    "cputype = pentium\ncpu_cycles = max\ncpu_cycles_protected = max\n\n[mixer]\nrate = 44100\n\n[sblaster]\n"
    "sbtype = sb16\nsbbase = 220\nirq = 7\ndma = 1\nhdma = 5\n\n[gus]\ngus = false\n";

// One row covers the years after the previous row's lastYear up to and including its own.
struct YearCycles {
    int lastYear;
    const char* cycles;
};
// The rows must stay in ascending order, because the lookup takes the first one that is not before
// the year. The last row has to match the upper limit of 2000 in playCyclesForYear.
static const YearCycles kYearTable[] = {
    {1983, "300"},   {1984, "1000"},  {1985, "1500"},  {1986, "2000"},  {1987, "2500"},   {1988, "3000"},
    {1989, "5000"},  {1990, "6500"},  {1991, "10000"}, {1992, "20000"}, {1993, "25000"},  {1994, "40000"},
    {1995, "60000"}, {1996, "90000"}, {1997, "120000"}, {1998, "200000"}, {1999, "280000"}, {2000, "400000"},
};

// The result points to a string literal, so the caller neither frees nor changes it. Years outside
// 1981 to 2000 are logged and get the value of the nearest end of the table.
const char* playCyclesForYear(int year) {
    if (year <= 1980) {
        LOGF(LOG_WARN, "play: year %d is before 1981 and the cycles are clamped to %s", year, "300");
        return "300";
    }
    if (year > 2000) {
        LOGF(LOG_WARN, "play: year %d is after 2000 and the cycles are clamped to %s", year, "400000");
        return "400000";
    }
    // The first row whose lastYear is not below the year wins: 1981 stops at the 1983 row and
    // gives "300", 1992 stops at its own row and gives "20000".
    for (const YearCycles& row : kYearTable)
        if (year <= row.lastYear) return row.cycles;
    return "400000";
}

// Null and empty texts are invalid, which lets callers pass optional request fields unchecked. The
// words are matched in lower case only, and a sign, blank or unit makes a number invalid.
bool playCyclesValid(const char* value) {
    if (!value || !value[0]) return false;
    if (strcmp(value, "auto") == 0 || strcmp(value, "max") == 0) return true;
    size_t n = strlen(value);
    // Nine digits keep the number below 2^31 and the text far below DOS_CYCLES_BYTES, so a value
    // that passed here is not cut when it is copied.
    if (n > 9) return false;
    for (size_t i = 0; i < n; i++)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

// The lengths are compared first, so memcmp does not read past the end of a shorter file. Null
// data matches nothing.
static bool sameText(const char* data, size_t length, const char* text) {
    return data && length == strlen(text) && memcmp(data, text, length) == 0;
}

// Only a file identical to one of the two old defaults is replaced; a single edited byte makes it
// the player's own file and it stays. A missing file is not created, and failures are silent
// because the start can go on with the file as it is.
void installConfigRefresh(const char* gameFolder) {
    char path[FILE_TMP_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/dosbox.conf", gameFolder);
    // The four bytes kept free are for the ".tmp" that fileWrite appends to this path.
    if (n < 0 || (size_t)n >= sizeof path - 4) return;
    size_t length = 0;
    char* data = fileReadAll(path, &length);
    if (!data) return;
    bool old = sameText(data, length, DOS_OLD_CONF_CORE) || sameText(data, length, DOS_OLD_CONF_MAX);
    free(data);
    if (!old) return;
    // fileWrite writes "%s.tmp" in full, syncs it and renames it over the
    // file; it removes the temporary file when anything fails.
    if (!fileWrite(path, UNPACK_DEFAULT_CONF, strlen(UNPACK_DEFAULT_CONF))) return;
    LOGF(LOG_INFO, "install: %s: the launcher config was replaced and the CPU core is auto", path);
}

// A value that is too long leaves out untouched, so an earlier accepted value of the same key
// stays in force. The longest value taken is 47 bytes plus the terminator.
static void copyValue(char out[DOS_CYCLES_BYTES], const char* value, size_t length) {
    if (length >= DOS_CYCLES_BYTES) return;  // longer values are not taken
    memcpy(out, value, length);
    out[length] = 0;
}

// Both results are emptied first, then each matching line overwrites the one before, so the last
// setting in the text counts. Section and key names match in any case. The values are copied
// unchecked: the caller must pass them to playCyclesValid.
void playConfCycles(const char* text, size_t length, char cycles[DOS_CYCLES_BYTES],
                    char cyclesProtected[DOS_CYCLES_BYTES]) {
    cycles[0] = 0;
    cyclesProtected[0] = 0;
    DosboxConfReader reader;
    dosboxConfOpen(&reader, text, length);
    DosboxConfLine line;
    while (dosboxConfNext(&reader, &line)) {
        if (line.kind != DOSBOX_CONF_SETTING || strcasecmp(line.section, "cpu") != 0) continue;
        if (strcasecmp(line.key, "cpu_cycles") == 0)
            copyValue(cycles, line.value, strlen(line.value));
        else if (strcasecmp(line.key, "cpu_cycles_protected") == 0)
            copyValue(cyclesProtected, line.value, strlen(line.value));
    }
}

// Pure ASCII or valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
static bool textIsUtf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int extra;
        uint32_t cp;
        // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII
        // characters. Each branch keeps the payload bits of the lead byte and notes how many
        // continuation bytes follow.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a character cut off by the end of
        // the text is refused before it is read.
        if (i + (size_t)extra >= n) return false;
        for (int k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 130 to 8364,
            // which is U+20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // A long form must need its length: E0 80 80 decodes to 0, which is below 0x800, and is
        // refused.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        // The lead byte F4 still allows too much: F4 90 80 80 gives 0x110000, one past the last
        // code point.
        if (cp > 0x10FFFF) return false;
        i += (size_t)extra + 1;
    }
    return true;
}

// Each text is built as "key=value", ready for the "--set" list. The memset matters: a field not
// filled here stays empty, and playStartIn then leaves that setting out. The request may be null,
// in which case the files and the defaults decide.
void playSettingsRead(const DosStartRequest* request, const char* gameFolder, int mouseIntervalMs,
                      DosSettings* settings) {
    memset(settings, 0, sizeof *settings);
    settings->mouseIntervalMs = mouseIntervalMs;
    char path[FILE_TREE_PATH_MAX];

    if (request && request->memsizeMb > 0) {
        snprintf(settings->memsize, sizeof settings->memsize, "memsize=%d", request->memsizeMb);
        LOGF(LOG_INFO, "play: memsize %d MB from the game entry", request->memsizeMb);
    } else {
        LOGF(LOG_INFO, "play: memsize from the game config");
    }

    snprintf(settings->rate, sizeof settings->rate, "rate=%d", DOS_SOUND_RATE);
    LOGF(LOG_INFO, "play: sound output is %d Hz stereo 16 bit", DOS_SOUND_RATE);

    snprintf(path, sizeof path, "%s/vnt-sound.done", gameFolder);
    size_t length = 0;
    char* marker = fileReadAll(path, &length);
    if (marker) {
        // The marker file has an effect only when its content begins with "sb2"; with other
        // content, or without the file, sbtype stays empty.
        if (length >= 3 && memcmp(marker, "sb2", 3) == 0)
            snprintf(settings->sbtype, sizeof settings->sbtype, "sbtype=sb2");
        free(marker);
    }

    snprintf(path, sizeof path, "%s/vnt.toml", gameFolder);
    TomlDoc doc;
    // The document is freed only after a successful load. A missing, non-integer or out-of-range
    // interval, outside 1 to DOS_MOUSE_INTERVAL_MAX, keeps the value passed in.
    if (tomlLoadFile(&doc, path) == 0) {
        int value = 0;
        if (tomlGetInt(&doc, "", -1, "mouse_interval_ms", &value) == 0 && value >= 1 &&
            value <= DOS_MOUSE_INTERVAL_MAX)
            settings->mouseIntervalMs = value;
        tomlFree(&doc);
    }

    // CPU cycles: the first source with a valid value.
    char cycles[DOS_CYCLES_BYTES] = "", prot[DOS_CYCLES_BYTES] = "";
    char source[32] = "";
    // The order is game entry, game config, release year, then "auto". An entry counts only if its
    // main value is valid: a valid cyclesProtected alone is ignored and the search goes on. If
    // just the protected value is bad, the main one serves for both.
    if (request && playCyclesValid(request->cycles)) {
        snprintf(cycles, sizeof cycles, "%s", request->cycles);
        snprintf(prot, sizeof prot, "%s", playCyclesValid(request->cyclesProtected) ? request->cyclesProtected
                                                                                    : request->cycles);
        snprintf(source, sizeof source, "game entry");
    } else {
        // This must run before the file is read below, so that the cycles come from the current
        // default and not from an old one.
        installConfigRefresh(gameFolder);
        snprintf(path, sizeof path, "%s/dosbox.conf", gameFolder);
        char* conf = fileReadAll(path, &length);
        if (conf) {
            // The old default can still be here if the refresh could not write. Its "max" is
            // skipped, so the release year gets its turn.
            if (!sameText(conf, length, DOS_OLD_CONF_MAX)) {
                char c[DOS_CYCLES_BYTES], p[DOS_CYCLES_BYTES];
                playConfCycles(conf, length, c, p);
                if (playCyclesValid(c)) {
                    snprintf(cycles, sizeof cycles, "%s", c);
                    snprintf(prot, sizeof prot, "%s", playCyclesValid(p) ? p : c);
                    snprintf(source, sizeof source, "game config");
                }
            }
            free(conf);
        }
        // An empty text means no source has matched so far. With year 1992 both settings become
        // 20000; with an unknown year both become "auto".
        if (!cycles[0]) {
            int year = request ? request->year : 0;
            if (year > 0) {
                const char* value = playCyclesForYear(year);
                snprintf(cycles, sizeof cycles, "%s", value);
                snprintf(prot, sizeof prot, "%s", value);
                snprintf(source, sizeof source, "year %d", year);
            } else {
                snprintf(cycles, sizeof cycles, "auto");
                snprintf(prot, sizeof prot, "auto");
                snprintf(source, sizeof source, "auto");
            }
        }
    }
    snprintf(settings->cycles, sizeof settings->cycles, "cpu_cycles=%s", cycles);
    snprintf(settings->cyclesProtected, sizeof settings->cyclesProtected, "cpu_cycles_protected=%s", prot);
    LOGF(LOG_INFO, "play: cpu_cycles %s, protected %s from %s", cycles, prot, source);

    // Keyboard code page.
    const TextCodePage* page = nullptr;
    const char* from = nullptr;
    // A code page named in the request settles the matter: if the lookup finds none, the start
    // file is not consulted and the keyboard setting stays out.
    if (request && request->codePage && request->codePage[0]) {
        page = textCodePageFind(request->codePage);
        from = "the game entry";
    } else if (request && request->command && request->command[0]) {
        char word[FILE_TREE_PATH_MAX];
        // Only the first word names the file. Its backslashes become slashes because it is opened
        // on the host, not in DOS.
        size_t w = strcspn(request->command, " ");
        if (w < sizeof word) {
            memcpy(word, request->command, w);
            word[w] = 0;
            for (char* q = word; *q; q++)
                if (*q == '\\') *q = '/';
            // Only batch and text files are examined, as their bytes are readable text. The length
            // must exceed 4 so that something stands before the extension.
            if (w > 4 && (strcasecmp(word + w - 4, ".bat") == 0 || strcasecmp(word + w - 4, ".txt") == 0)) {
                snprintf(path, sizeof path, "%s/%s", gameFolder, word);
                char* text = fileReadAll(path, &length);
                if (text) {
                    // Valid UTF-8, which includes pure ASCII, says nothing about a DOS code page,
                    // so no layout is set for it. Other text is guessed from its bytes, with 437
                    // as the fallback.
                    if (!textIsUtf8((const uint8_t*)text, length)) {
                        page = textCodePageGuess((const uint8_t*)text, length);
                        if (!page) page = textCodePageFind("437");
                        from = "the start file";
                    }
                    free(text);
                }
            }
        }
    }
    if (page) {
        snprintf(settings->keyboard, sizeof settings->keyboard, "keyboard_layout=us %u", page->number);
        LOGF(LOG_INFO, "play: text code page %u with the us layout from %s", page->number, from);
    }
}

// The bytes are read as unsigned so that those from 128 up, used by accented names, pass; as
// signed values they would fall below 32. The empty text passes, and the text must not be null.
bool dosTextSafe(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        if (*p < 32 || *p == 127 || *p == '"') return false;
    return true;
}

// A path argument of a DOS command: a blank would split it, so it is put
// in double quotation marks; a text that holds one itself is refused.
static bool dosPathArg(char* out, size_t size, const char* path) {
    if (!dosTextSafe(path)) return false;
    // A result that does not fit is refused, since a cut path would name another folder. CD ROM
    // becomes "CD ROM" in quotation marks, and CDROM stays bare.
    int n = strchr(path, ' ') ? snprintf(out, size, "\"%s\"", path) : snprintf(out, size, "%s", path);
    return n >= 0 && (size_t)n < size;
}

static void slashesToBack(char* out, size_t size, const char* in) {
    snprintf(out, size, "%s", in);
    for (char* p = out; *p; p++)
        if (*p == '/') *p = '\\';
}

// Adds one drive line and one PATH line, plus the DPMI host line when asked for. Missing runtime
// files are only logged: the result is then first itself, so the caller goes on as if nothing had
// been added.
int playRuntimeLinesIn(const char* exeFolder, const DosStartRequest* request, char lines[][DOS_LINE_BYTES],
                       int first) {
    char folder[FILE_TREE_PATH_MAX], probe[FILE_TREE_PATH_MAX];
    snprintf(folder, sizeof folder, "%s/../res/runtime", exeFolder);
    snprintf(probe, sizeof probe, "%s/CWSDPMI.VER", folder);
    if (access(probe, R_OK) != 0) {
        LOGF(LOG_WARN, "play: the runtime files are missing: %s", folder);
        return first;
    }
    // The line is written before it is checked. That does no harm, because returning first lets
    // the caller's next line overwrite this slot.
    int n = snprintf(lines[first], DOS_LINE_BYTES, "mount r \"%s\"", folder);
    if (!dosTextSafe(folder) || n < 0 || (size_t)n >= DOS_LINE_BYTES) {
        LOGF(LOG_WARN, "play: the runtime files are missing: %s", folder);
        return first;
    }
    int i = first + 1;
    // The doubled percent signs are for snprintf; DOS receives "set PATH=%PATH%;R:\". With R: at
    // the end, folders already on the path are searched first.
    snprintf(lines[i++], DOS_LINE_BYTES, "set PATH=%%PATH%%;R:\\");
    LOGF(LOG_INFO, "play: the runtime files are on R:\\");
    if (request && request->runDpmiHost) {
        snprintf(lines[i++], DOS_LINE_BYTES, "R:\\CWSDPMI.EXE -p -x");
        LOGF(LOG_INFO, "play: the DPMI host runs without null page protection");
    }
    return i;
}

int playRuntimeLines(const DosStartRequest* request, char lines[][DOS_LINE_BYTES], int first) {
    char exe[FOLDER_PATH_MAX];
    exeDir(exe, sizeof exe);
    return playRuntimeLinesIn(exe, request, lines, first);
}

// Writes at most ten lines in either layout, which fits DOS_LINES_MAX. Without separateC the game
// folder is C and mountD is D. With it, cFolder is C, the game folder moves to D and mountD to E.
// A null exeFolder means the program's own folder is looked up. The order is fixed: mounts, secure
// mode, program, exit.
static int dosboxCommandsIn(const char* exeFolder, const DosStartRequest* request, char lines[][DOS_LINE_BYTES]) {
    if (!request || !request->command) return 0;
    const char* command = request->command;
    // The length check also protects the copy into program further down, which has the same size
    // and no check of its own.
    if (!dosTextSafe(command) || strlen(command) >= DOS_LINE_BYTES) return -1;
    char mountD[DOS_LINE_BYTES] = "", work[DOS_LINE_BYTES] = "", arg[DOS_LINE_BYTES];
    if (request->mountD && request->mountD[0]) slashesToBack(mountD, sizeof mountD, request->mountD);
    if (request->workFolder && request->workFolder[0]) slashesToBack(work, sizeof work, request->workFolder);
    int count = 0;
    // count grows even when the text was cut, so a caller that passes variable text has to test
    // the result and give up. The fixed lines are short enough to ignore it.
    auto put = [&](const char* format, const char* a) {
        int n = snprintf(lines[count], DOS_LINE_BYTES, format, a);
        count++;
        return n >= 0 && (size_t)n < DOS_LINE_BYTES;
    };
    if (request->separateC) {
        if (!dosTextSafe(request->cFolder) || !put("mount c \"%s\"", request->cFolder)) return -1;
        put("%s", "mount d .");
        if (mountD[0] && !(dosPathArg(arg, sizeof arg, mountD) && put("mount e %s", arg))) return -1;
        count = exeFolder ? playRuntimeLinesIn(exeFolder, request, lines, count)
                          : playRuntimeLines(request, lines, count);
        put("%s", "c:");
        // Secure mode blocks further mounting, so it has to follow each mount line and come before
        // the game's command, which then cannot reach other host folders by mounting them.
        put("%s", "Z:\\CONFIG.COM -securemode");
        put("%s", command);
        put("%s", "exit");
        return count;
    }
    if (mountD[0] && !(dosPathArg(arg, sizeof arg, mountD) && put("mount d %s", arg))) return -1;
    // The dot is DOSBox's working folder, which playStartIn sets to the game folder.
    put("%s", "mount c .");
    count = exeFolder ? playRuntimeLinesIn(exeFolder, request, lines, count) : playRuntimeLines(request, lines, count);
    put("%s", "c:");
    put("%s", "Z:\\CONFIG.COM -securemode");
    // An empty command, unlike a null one, still mounts the drives, and without the "exit" line it
    // leaves the DOS prompt open.
    if (!command[0]) return count;
    if (work[0] && !(dosPathArg(arg, sizeof arg, work) && put("cd %s", arg))) return -1;
    char program[DOS_LINE_BYTES];
    const char* space = strchr(command, ' ');
    size_t plen = space ? (size_t)(space - command) : strlen(command);
    memcpy(program, command, plen);
    program[plen] = 0;
    for (char* p = program; *p; p++)
        if (*p == '/') *p = '\\';
    // The arguments keep their slashes, because DOS programs take switches such as /s; only the
    // program path was converted.
    const char* args = space ? space + 1 : "";
    char line[DOS_LINE_BYTES * 2];
    const char* name = program;
    // BIN/GAME.EXE -x without a work folder becomes "cd BIN" and "GAME.EXE -x". With the work
    // folder DATA it becomes "cd DATA" and "C:\BIN\GAME.EXE -x": the path has to start at the
    // root, since the current folder is no longer the one it is relative to.
    if (work[0]) {
        snprintf(line, sizeof line, "C:\\%s", program);
    } else {
        char* back = strrchr(program, '\\');
        if (back) {
            *back = 0;
            if (!(dosPathArg(arg, sizeof arg, program) && put("cd %s", arg))) return -1;
            name = back + 1;
        }
        snprintf(line, sizeof line, "%s", name);
    }
    if (args[0]) {
        size_t used = strlen(line);
        snprintf(line + used, sizeof line - used, " %s", args);
    }
    // line has double size so that the added "C:\" cannot cut it; the real limit is tested here,
    // before put would shorten it.
    if (strlen(line) >= DOS_LINE_BYTES) return -1;
    put("%s", line);
    put("%s", "exit");
    return count;
}

int dosboxCommands(const DosStartRequest* request, char lines[][DOS_LINE_BYTES]) {
    return dosboxCommandsIn(nullptr, request, lines);
}

// The text is checked first, then the file system. Both kinds of slash count as separators, as the
// value may be written in the DOS or the host manner. A folder that does not exist is refused too,
// because realpath fails on it.
bool dosMountAcceptable(const char* gameFolder, const char* mount) {
    if (!mount || !mount[0] || mount[0] == '/' || mount[0] == '\\') return false;
    for (const unsigned char* p = (const unsigned char*)mount; *p; p++)
        if (*p < 32 || *p == 127 || *p == '"' || *p == '\'' || *p == ':') return false;
    for (const char* p = mount; *p;) {
        size_t n = strcspn(p, "/\\");
        // Only a component that is exactly two dots is refused; a name such as "a..b" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        p += n;
        if (*p) p++;
    }
    char path[FILE_TREE_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", gameFolder, mount);
    if (n < 0 || (size_t)n >= sizeof path) return false;
    for (char* p = path; *p; p++)
        if (*p == '\\') *p = '/';
    // Every link resolved, the folder must still lie inside the game folder.
    char real[PATH_MAX], root[PATH_MAX];
    if (!realpath(path, real) || !realpath(gameFolder, root)) return false;
    size_t r = strlen(root);
    // The byte after the common prefix must end the path or be a slash. Otherwise a root of
    // /games/doom would also accept /games/doom2. The game folder itself is accepted.
    if (strncmp(real, root, r) != 0 || (real[r] != '/' && real[r] != 0)) return false;
    struct stat st;
    return stat(real, &st) == 0 && S_ISDIR(st.st_mode);
}

// The game's own configuration, read for the settings carried over: a
// regular file of at most 64 KiB, never through a link or a pipe.
static char* playGameConfRead(const char* path, size_t* length) {
    *length = 0;
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe; fstat then
    // turns the pipe away.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    char* text = nullptr;
    // The check is made on the open descriptor, so it describes the very file that is read, even
    // if the name is replaced meanwhile.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536) {
        text = (char*)malloc((size_t)st.st_size + 1);
        size_t got = 0;
        while (text && got < (size_t)st.st_size) {
            ssize_t n = read(fd, text + got, (size_t)st.st_size - got);
            // The file may shrink while it is read, or a read may fail. The text then ends early,
            // and length gives the bytes really read. The caller frees the result.
            if (n <= 0) break;
            got += (size_t)n;
        }
        if (text) {
            text[got] = 0;
            *length = got;
        }
    }
    close(fd);
    return text;
}

// A new file of mode 0600; an old one of the name (or a link) goes first.
static bool playConfWrite(const char* path, const char* text, size_t length) {
    unlink(path);
    // O_EXCL makes the open fail if something takes the name again after the unlink, so nothing is
    // written through a file or link placed there.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOGF(LOG_WARN, "play: %s could not be made: %s", path, strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    // close comes first so that it runs in each case, and an error it reports counts as a failed
    // write. The incomplete file is then removed, so no emulator can read half a configuration.
    bool ok = close(fd) == 0 && done == length;
    if (!ok) {
        LOGF(LOG_WARN, "play: %s could not be written: %s", path, strerror(errno));
        unlink(path);
    }
    return ok;
}

// Returns false so that callers can leave in one statement. A null format keeps the text already
// in session->error. The state is set after playStop, so it ends as PLAY_FAILED whatever playStop
// leaves there.
static bool startFail(PlaySession* session, const char* format, const char* arg = nullptr) {
    if (format) snprintf(session->error, sizeof session->error, format, arg);
    playStop(session);
    session->state = PLAY_FAILED;
    return false;
}

bool playStartIn(PlaySession* session, const char* gameFolder, const DosStartRequest* request,
                 const char* exeFolder) {
    session->launched = 1;
    session->modifierBits.store(0);
    memset(&session->mouse, 0, sizeof session->mouse);
    session->mouseIntervalMs = g_prefs.mouseInterval;

    DosSettings settings;
    // The interval passes through twice: the preference goes in as the default, and the value from
    // the game's folder, if there is a valid one, comes back.
    playSettingsRead(request, gameFolder, session->mouseIntervalMs, &settings);
    session->mouseIntervalMs = settings.mouseIntervalMs;

    char dosbox[FILE_TREE_PATH_MAX], conf[FILE_TREE_PATH_MAX];
    snprintf(dosbox, sizeof dosbox, "%s/../res/dosbox-staging/dosbox", exeFolder);
    snprintf(conf, sizeof conf, "%s/dosbox.conf", gameFolder);
    // The bundled build first; where it is absent, Debian's packaged one.
    char packaged[DOS_PACKAGED_PATH_BYTES] = "";
    const bool bundled = fileIsExecutable(dosbox) != 0;
    if (!bundled) dosPackagedFind(packaged);
    session->dosPackaged = !bundled && packaged[0] ? 1 : 0;

    // These resets must stay ahead of the first startFail, because playStop works on the same
    // session and would otherwise meet paths, process numbers and events of an earlier start.
    session->error[0] = 0;
    session->state = PLAY_FAILED;
    session->stopFlag.store(0);
    session->cropValid = 0;
    session->dosboxLog = nullptr;
    session->lastLogPollNs = 0;
    session->firstPid = session->xvfbPid = 0;
    session->fifoPath[0] = session->mapPath[0] = session->xauthPath[0] = session->shotsDir[0] = 0;
    session->confPath[0] = 0;
    session->pictureEvent = {-1, -1};
    session->soundEvent = {-1, -1};
    session->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    if (!session->frame) return startFail(session, "out of memory");
    if (!playEventOpen(&session->pictureEvent) || !playEventOpen(&session->soundEvent))
        return startFail(session, "out of memory");
    session->shareRing = (uint8_t*)calloc(1, PLAY_SHARE_RING_BYTES);
    session->shareWritten = 0;

    // The folder of drive D comes from the service: DOSBox must not be
    // handed a folder outside the game's.
    if (request && request->mountD && request->mountD[0] && !dosMountAcceptable(gameFolder, request->mountD))
        return startFail(session, "the folder for drive D is refused: %s", request->mountD);

    char runtime[PLAY_RUNTIME_DIR_BYTES];
    runtimeDir(runtime);
    char state[FOLDER_PATH_MAX], bin[FOLDER_PATH_MAX + 8];
    stateDirFor(exeFolder, state);
    snprintf(bin, sizeof bin, "%s/bin", state);
    dirMakeAll(bin);
    snprintf(session->dosboxLogPath, sizeof session->dosboxLogPath, "%s/dosbox.log", bin);
    LOGF(LOG_INFO, "play: DOSBox output is appended to %s", session->dosboxLogPath);

    // Key map: a fresh copy per session, checked by reading it back.
    const int pid = (int)getpid();
    char hostMap[FILE_TREE_PATH_MAX];
    snprintf(hostMap, sizeof hostMap, "%s/../res/host.map", exeFolder);
    snprintf(session->mapPath, sizeof session->mapPath, "%s/vnt-ruvva-%d.map", runtime, pid);
    unlink(session->mapPath);
    // The packaged emulator's mapper reads another form and needs no file.
    bool mapOk = session->dosPackaged ||
                 (access(hostMap, R_OK) == 0 && fileCopy(hostMap, session->mapPath) &&
                  access(session->mapPath, R_OK) == 0);
    // An empty path makes the "mapperfile" setting drop out of the list below.
    if (session->dosPackaged) session->mapPath[0] = 0;
    if (!mapOk) {
        unlink(session->mapPath);
        return startFail(session, "the DOSBox key map is missing");
    }

    snprintf(session->fifoPath, sizeof session->fifoPath, "%s/vnt-ruvva-%d.audio", runtime, pid);
    unlink(session->fifoPath);
    // The share ring allocated earlier is checked here too, so its failure is reported as a
    // missing sound pipe.
    if (mkfifo(session->fifoPath, 0600) != 0 || !session->shareRing) {
        if (!session->shareRing) unlink(session->fifoPath);
        return startFail(session, "the sound pipe could not be made");
    }
    // A sound reader that cannot start leaves the game silent, not stopped.
    try {
        // std::thread throws when no thread can be created, and soundRunning is set only once that
        // has succeeded.
        session->soundThread = std::thread(playAudio, session);
        session->soundRunning = 1;
    } catch (...) {
        LOGF(LOG_WARN, "play: the sound reader could not start, the game runs without sound");
    }

    if (!bundled && !session->dosPackaged)
        return startFail(session, "DOSBox Staging is missing: %s, and no dosbox program is on the PATH", dosbox);

    uint8_t cookie[XAUTH_COOKIE_BYTES];
    if (!xauthWrite(runtime, session->xauthPath, cookie))
        return startFail(session, "the display cookie could not be made");
    xauthUse(cookie);
    if (!xvfbStart(session, exeFolder)) return startFail(session, nullptr);
    // The capture looks at the packaged emulator's windows, which may go
    // between two requests: errors of the private display are not fatal.
    if (session->dosPackaged) playXErrorFilterInstall(session->display);

    // The argument lists hold pointers, not copies, so these lines, like settings, mapper and
    // capture, must stay alive until childSpawn has returned.
    char lines[DOS_LINES_MAX][DOS_LINE_BYTES];
    int lineCount = dosboxCommandsIn(exeFolder, request, lines);
    if (lineCount < 0) return startFail(session, "the start command cannot be given to DOS");
    for (int i = 0; i < lineCount; i++) LOGF(LOG_INFO, "play: command %s", lines[i]);

    char mapper[PLAY_FILE_PATH_BYTES + 16], capture[PLAY_FILE_PATH_BYTES + 16];
    // The "--set" list of the bundled build, in its order; the packaged
    // emulator gets the same list translated.
    const char* sets[DOS_ARGS_MAX / 2];
    int setCount = 0;
    // Skipping empty texts is what makes an unset DosSettings field fall back to the game's own
    // configuration.
    auto set = [&](const char* a) {
        if (a && a[0] && setCount < DOS_ARGS_MAX / 2) sets[setCount++] = a;
    };
    snprintf(mapper, sizeof mapper, "mapperfile=%s", session->mapPath);
    if (session->mapPath[0]) set(mapper);
    const char* const fixedFirst[] = {"output=texturenb", "aspect=off", "integer_scaling=vertical"};
    for (const char* a : fixedFirst) set(a);
    set(settings.cycles);
    set(settings.cyclesProtected);
    set(settings.sbtype);
    set(settings.rate);
    const char* const fixedSound[] = {"blocksize=1024", "prebuffer=20",  "shader=nearest",
                                      "deinterlacing=off", "dedithering=off", "vsync=off"};
    for (const char* a : fixedSound) set(a);
    set(settings.memsize);
    const char* const fixedWindow[] = {"fullscreen=false",         "window_size=720x480",
                                       "window_position=0,0",      "window_decorations=false",
                                       "mouse_capture=onstart",    "mouse_middle_release=off"};
    for (const char* a : fixedWindow) set(a);
    set(settings.keyboard);
    snprintf(session->shotsDir, sizeof session->shotsDir, "%s/vnt-ruvva-%d.shots", runtime, pid);
    // Leftovers of an earlier session with the same process number are removed first, since mkdir
    // fails on an existing folder. If it fails anyway, the game runs without captures.
    pathRemoveTree(session->shotsDir);
    if (mkdir(session->shotsDir, 0700) == 0) {
        snprintf(capture, sizeof capture, "capture_dir=%s", session->shotsDir);
        set(capture);
    } else {
        LOGF(LOG_WARN, "play: captures are off, %s could not be made", session->shotsDir);
        session->shotsDir[0] = 0;
    }

    // The bundled form needs at most 72 entries: 6 to begin with, 23 settings and 10 command lines
    // at two each. One slot is kept for the closing null.
    const char* argv[DOS_ARGS_MAX];
    int argc = 0;
    DosPackagedCommand* command = nullptr;
    if (session->dosPackaged) {
        command = (DosPackagedCommand*)calloc(1, sizeof(DosPackagedCommand));
        if (!command) return startFail(session, "out of memory");
        snprintf(session->confPath, sizeof session->confPath, "%s/vnt-ruvva-%d.conf", runtime, pid);
        size_t gameLength = 0;
        char* game = playGameConfRead(conf, &gameLength);
        // An unreadable game configuration arrives here as null with length 0 and does not stop
        // the start by itself.
        bool ok = dosPackagedTranslate(sets, setCount, game, gameLength, packaged, session->confPath, lines,
                                       lineCount, command);
        free(game);
        if (!ok || !playConfWrite(session->confPath, command->conf, command->confLength)) {
            free(command);
            return startFail(session, "the emulator's configuration could not be written");
        }
        LOGF(LOG_INFO, "play: %s runs in place of the bundled DOSBox, with the settings in %s", packaged,
             session->confPath);
        for (int i = 0; i < command->argc && i < DOS_ARGS_MAX - 1; i++) argv[argc++] = command->argv[i];
    } else {
        auto add = [&](const char* a) {
            if (argc < DOS_ARGS_MAX - 1) argv[argc++] = a;
        };
        add(dosbox);
        // The two switches keep out the user's own configuration and the automatic load from the
        // working folder. The game's file is then named once through "--conf", and the "--set"
        // values that follow override it.
        add("--noprimaryconf");
        add("--nolocalconf");
        // The game's configuration lies in the folder the game may write:
        // its autoexec section must never run.
        add("--noautoexec");
        add("--conf");
        add(conf);
        for (int i = 0; i < setCount; i++) {
            add("--set");
            add(sets[i]);
        }
        for (int i = 0; i < lineCount; i++) {
            add("-c");
            add(lines[i]);
        }
    }
    argv[argc] = nullptr;

    char displayName[32];
    snprintf(displayName, sizeof displayName, ":%d", session->display);
    pid_t child = 0;
    bool spawned = childSpawn(&child, (char* const*)argv, nullptr, displayName, gameFolder, session->fifoPath,
                              session->xauthPath, -1, session->dosboxLogPath);
    // argv may point into command, so it is freed only after the spawn. In the bundled case it is
    // null and free does nothing.
    free(command);
    if (!spawned) return startFail(session, "DOSBox could not start");
    // Stored before the next step that can fail, so that playStop finds the child in the session
    // if the display cannot be opened.
    session->firstPid = child;

    session->inputDisplay = playDisplayOpen(displayName, &session->inputLost);
    if (!session->inputDisplay) return startFail(session, "cannot open display %s", displayName);
    // Capture starts last, once the child runs and the input connection is open; only then does
    // the state become PLAY_RUNNING.
    session->captureThread = std::thread(playCapture, session);
    session->captureRunning = 1;
    session->state = PLAY_RUNNING;
    LOGF(LOG_INFO, "play: DOSBox runs on display %s for %s", displayName, gameFolder);
    return true;
}

bool playStart(PlaySession* session, const char* gameFolder, const DosStartRequest* request) {
    char exe[FOLDER_PATH_MAX];
    exeDir(exe, sizeof exe);
    return playStartIn(session, gameFolder, request, exe);
}
