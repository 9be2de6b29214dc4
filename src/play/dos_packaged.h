#pragma once
// Debian's packaged DOS emulator (0.74), used where the bundled build under
// res/ is absent: the start's settings become a configuration file of its
// own keys, written afresh for every start outside the game folder, and a
// command line of "-conf FILE", "-noautoexec" and the "-c" lines. The game's
// own dosbox.conf is never handed to it: the few settings worth keeping are
// read out of it and checked against what 0.74 accepts.
#include <cstddef>
#include <cstdint>

#include "play/dos.h"

constexpr size_t DOS_PACKAGED_CONF_BYTES = 4096;
constexpr int DOS_PACKAGED_ENTRIES_MAX = 48;
constexpr size_t DOS_PACKAGED_KEY_BYTES = 24;
constexpr size_t DOS_PACKAGED_VALUE_BYTES = 256;
constexpr size_t DOS_PACKAGED_PATH_BYTES = 1024;

struct DosPackagedCommand {
    char conf[DOS_PACKAGED_CONF_BYTES];  // the configuration text
    size_t confLength;
    char keyb[DOS_LINE_BYTES];            // "keyb us N" for a code page, else empty
    const char* argv[DOS_ARGS_MAX];       // null-terminated; points into this record and the inputs
    int argc;
};

// The translation. sets: the bundled build's "--set" texts ("key=value",
// empty ones skipped); gameConf: the game's dosbox.conf (outside input;
// null when none); program and confPath: the emulator and the file the
// text will be written to; lines: the "-c" lines. False when the text or
// the arguments do not fit.
bool dosPackagedTranslate(const char* const* sets, int setCount, const char* gameConf, size_t gameConfLength,
                          const char* program, const char* confPath, const char (*lines)[DOS_LINE_BYTES],
                          int lineCount, DosPackagedCommand* out);
// 0.74's cycles value for the start's real and protected mode values.
void dosPackagedCycles(const char* cycles, const char* cyclesProtected, char out[DOS_SETTING_BYTES]);
// The first executable "dosbox" in an absolute folder of PATH
// (programSearch; the system's search path when PATH is unset), when it
// is a regular file; false when none.
bool dosPackagedFind(char out[DOS_PACKAGED_PATH_BYTES]);
