// A game's own "dosbox.conf" is outside input: the "[cpu]" reader must take
// any bytes and give short, terminated values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "play/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char cycles[DOS_CYCLES_BYTES], prot[DOS_CYCLES_BYTES];
    playConfCycles((const char*)data, size, cycles, prot);
    if (strnlen(cycles, sizeof cycles) >= sizeof cycles || strnlen(prot, sizeof prot) >= sizeof prot) abort();
    (void)playCyclesValid(cycles);
    (void)playCyclesValid(prot);
    return 0;
}
