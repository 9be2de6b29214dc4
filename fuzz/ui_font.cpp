// Font files are outside input: build a font from the bytes (also as the icon
// font), then measure and rasterise through the base and an alternate atlas.
#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FixedArena* arena = fixedArenaCreate(8u << 20);
    static Renderer* renderer = rendererCreateDeferred();
    static UiFont* font = fontNew();
    if (!arena || !font) return 0;
    if (fontBuild(renderer, arena, font, data, size, data, 14, size)) {
        textWidthStr(font, "ABC abc \xC3\xA9\xC3\xA4 \xCE\xB1\xE2\x80\x94\xE2\x94\x82");
        fontBaseGlyph(font, 0xE001);
        FontView v;
        fontViewAt(font, &v, 2);
        textWidth(font, &v, "ABC\xC3\xA9", nullptr, 1);
    }
    return 0;
}
