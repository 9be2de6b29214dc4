#pragma once
// Starting a DOS game: the settings gathered from the start request, the
// game's own files and its release year, the DOSBox command line with its
// "--set" list and "-c" lines, and the order of the start.
#include <cstddef>
#include <cstdint>

#include "play/session.h"

constexpr size_t DOS_LINE_BYTES = 320;
constexpr int DOS_LINES_MAX = 16;
constexpr size_t DOS_CFOLDER_BYTES = 300;
constexpr size_t DOS_SETTING_BYTES = 96;
constexpr size_t DOS_CYCLES_BYTES = 48;       // a value of at most 47 bytes
constexpr size_t DOS_CONF_LINE_MAX = 511;
constexpr int DOS_ARGS_MAX = 96;
constexpr int DOS_SOUND_RATE = 44100;
constexpr int DOS_MOUSE_INTERVAL_MAX = 200;
constexpr size_t DOS_OLD_CONF_CORE_LENGTH = 210;
constexpr size_t DOS_OLD_CONF_MAX_LENGTH = 254;

// Built by the caller, read only during the start.
struct DosStartRequest {
    const char* command;  // relative program and arguments; null: no command lines
    int32_t year;         // 0 unknown
    int32_t memsizeMb;    // 0 keeps the game's configuration
    uint32_t runDpmiHost;
    const char* cycles;
    const char* cyclesProtected;
    const char* workFolder;
    const char* mountD;
    const char* codePage;
    char cFolder[DOS_CFOLDER_BYTES];
    int32_t separateC;
};

// What the settings step found; empty texts are settings left out.
struct DosSettings {
    char memsize[DOS_SETTING_BYTES];
    char rate[DOS_SETTING_BYTES];
    char sbtype[DOS_SETTING_BYTES];
    char cycles[DOS_SETTING_BYTES];
    char cyclesProtected[DOS_SETTING_BYTES];
    char keyboard[DOS_SETTING_BYTES];
    int32_t mouseIntervalMs;
};

// The older launcher defaults that are replaced by the current one.
extern const char* const DOS_OLD_CONF_CORE;
extern const char* const DOS_OLD_CONF_MAX;

// Cycles text of a release year.
const char* playCyclesForYear(int year);
// "auto", "max" or 1 to 9 decimal digits.
bool playCyclesValid(const char* value);
// Reads cpu_cycles and cpu_cycles_protected of the "[cpu]" section of a
// configuration text (the game's own file: outside input). Empty when absent.
void playConfCycles(const char* text, size_t length, char cycles[DOS_CYCLES_BYTES],
                    char cyclesProtected[DOS_CYCLES_BYTES]);
// Replaces an older launcher default "dosbox.conf" with the current one.
void installConfigRefresh(const char* gameFolder);
// Fills the settings; mouseIntervalMs starts from the given value.
void playSettingsRead(const DosStartRequest* request, const char* gameFolder, int mouseIntervalMs,
                      DosSettings* settings);
// Text that can go into a DOS command: no control byte, no DEL, no '"'.
bool dosTextSafe(const char* text);
// The folder of drive D: relative, no "..", ":", quotation mark or control
// byte, and a folder inside the game folder once links are resolved.
bool dosMountAcceptable(const char* gameFolder, const char* mount);
// Fills lines and returns their count (0 for no request or command); -1
// when a path or the command cannot be put into a DOS command safely.
int dosboxCommands(const DosStartRequest* request, char lines[][DOS_LINE_BYTES]);
// The runtime drive lines; returns the next free index.
int playRuntimeLines(const DosStartRequest* request, char lines[][DOS_LINE_BYTES], int first);
int playRuntimeLinesIn(const char* exeFolder, const DosStartRequest* request, char lines[][DOS_LINE_BYTES],
                       int first);

// True when DOSBox runs; false with session->error set and everything the
// start made taken down again (playStop). The game folder is DOSBox's
// working folder.
bool playStart(PlaySession* session, const char* gameFolder, const DosStartRequest* request);
// The same with the executable folder given (playStart passes exeDir).
bool playStartIn(PlaySession* session, const char* gameFolder, const DosStartRequest* request,
                 const char* exeFolder);
