// Sound and mouse configuration files from a game archive: the change never
// alters a file's length (an empty MSE.CFG aside) and the walk stays in the
// game folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/log.h"
#include "install/dos_sound.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        logSetLevel(LOG_ERROR);
        fuzzScratchInit("dos-sound");
        ready = true;
    }
    if (size == 0) return 0;
    static const char* const names[] = {"SOUND.CFG", "sound.cfg", "MSE.CFG", "X.MSE", "OTHER.CFG"};
    uint8_t buffer[SOUND_READ_MAX];
    size_t length = size - 1 < SOUND_READ_MAX ? size - 1 : SOUND_READ_MAX;
    memcpy(buffer, data + 1, length);
    const char* name = names[data[0] % 5];
    size_t before = length;
    bool limited = (data[0] & 0x80) != 0;
    if (soundFileFix(name, buffer, &length, limited) && length != before && !(before == 0 && length == SOUND_MSE_SIZE))
        abort();
    // The same bytes in a folder of the game, walked for real.
    mkdir(g_fuzzScratch.dest, 0700);
    char folder[400], path[500];
    snprintf(folder, sizeof folder, "%s/%s", g_fuzzScratch.dest, (data[0] & 0x40) ? "SUB" : ".");
    mkdir(folder, 0700);
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    soundConfigApply(g_fuzzScratch.dest);
    fuzzScratchCheckAndClear();
    return 0;
}
