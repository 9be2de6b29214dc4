#pragma once
// Colours as four floats 0..1 and the hexadecimal colour text of theme files
// and colour fields.

struct ColorRgba {
    float r, g, b, a;
};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional, spaces and
// tabs allowed around). Short forms scale each digit by 17; alpha is 1 when
// absent. Returns 1 and fills out, or 0 and leaves out untouched.
int colorParseHex(const char* text, ColorRgba* out);
// "#rrggbb", or "#rrggbbaa" when withAlpha is non-zero, each channel clamped
// to 0..1 and rounded; snprintf semantics (callers pass 16 bytes).
int colorFormatHex(char* buffer, int capacity, ColorRgba color, int withAlpha);
