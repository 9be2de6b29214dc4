#pragma once
// Colours as four floats 0..1 and the hexadecimal colour text of theme files
// and colour fields.

struct ColorRgba {
    float r, g, b, a;
};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional, spaces and
// tabs allowed around). Short forms scale each digit by 17; alpha is 1 when
// absent. Returns 1 and fills out, or 0 (out is then unusable).
int colorParseHex(const char* text, ColorRgba* out);
