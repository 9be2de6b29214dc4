#pragma once
// A monospaced measuring font for the text editing tests: every character the
// tests use has the same advance, so row breaks and points can be stated in
// character widths.
#include <gtest/gtest.h>

#include <string>

#include "core/arena.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace textedit {

inline const char* MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct MonoFont {
    FixedArena* arena = fixedArenaCreate(8u << 20);
    UiFont* font = fontNew();
    std::string bytes;
    float w = 0;  // one character's advance
    explicit MonoFont(float pixel = 16) {
        bytes = readFile(MONO);
        EXPECT_TRUE(fontBuild(nullptr, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, pixel, 0));
        w = textWidthStr(font, "a");
    }
    ~MonoFont() {
        fontFree(font);
        fixedArenaFree(arena);
    }
};

}  // namespace textedit
