// The theme reader on any bytes; what it accepts, the writer writes back as
// text that the reader accepts again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "ui/skin.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int quiet = (logSetLevel(LOG_FATAL), 1);
    (void)quiet;
    if (size > 256 * 1024) return 0;
    char* text = (char*)malloc(size + 1);
    if (!text) return 0;
    memcpy(text, data, size);
    text[size] = 0;
    Theme* theme = (Theme*)calloc(1, sizeof(Theme));
    Theme* again = (Theme*)calloc(1, sizeof(Theme));
    if (themeParseText(theme, text, size, "fuzz") == 0) {
        // The merge doubles the work of a run; a quarter of the inputs is enough.
        if (size % 4 == 0) themeMergeAbsentSkins(theme);
        ThemeTextOut out;
        if (themeSerialize(theme, &out) == 0) {
            if (themeParseText(again, out.data, out.length, "fuzz-again") != 0) {
                fprintf(stderr, "written theme text was refused:\n%.*s\n", (int)out.length, out.data);
                abort();
            }
        }
        free(out.data);
        // Editing on whatever forest came out of the file.
        if (theme->layerCount > 0) {
            int last = theme->layerCount - 1;
            skinLayerDuplicate(theme, 0);
            skinLayerReorder(theme, last, -1, 1);
            skinLayerRemove(theme, theme->layerCount / 2);
        }
    }
    themeFree(theme);
    themeFree(again);
    free(theme);
    free(again);
    free(text);
    return 0;
}
