// A game's own "dosbox.conf" is outside input: the "[cpu]" reader must take
// any bytes and give short, terminated values, and the packaged emulator's
// configuration made from it holds only whole lines of checked settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "play/dos.h"
#include "play/dos_packaged.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char cycles[DOS_CYCLES_BYTES], prot[DOS_CYCLES_BYTES];
    playConfCycles((const char*)data, size, cycles, prot);
    if (strnlen(cycles, sizeof cycles) >= sizeof cycles || strnlen(prot, sizeof prot) >= sizeof prot) abort();
    (void)playCyclesValid(cycles);
    (void)playCyclesValid(prot);

    static DosPackagedCommand command;
    const char* sets[] = {"cpu_cycles=3000", "capture_dir=/run/shots"};
    const char lines[1][DOS_LINE_BYTES] = {"exit"};
    if (!dosPackagedTranslate(sets, 2, (const char*)data, size, "dosbox", "/run/x.conf", lines, 1, &command)) abort();
    if (command.confLength >= sizeof command.conf) abort();
    for (size_t i = 0; i < command.confLength; i++) {
        unsigned char c = (unsigned char)command.conf[i];
        if ((c < 32 && c != '\n') || c == 127) abort();
    }
    if (memmem(command.conf, command.confLength, "autoexec", 8)) abort();
    return 0;
}
