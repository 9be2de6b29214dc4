/*
 * Turns colour text into four floats and back. The parser collects up to eight digits and writes
 * the result only after the whole text has passed, so a failed call leaves the caller's colour
 * alone. The formatter goes through bytes, so a round trip keeps 8 bits per channel.
 */
#include "ui/color.h"

#include <cstdio>

#include "core/string_util.h"

int colorParseHex(const char* text, ColorRgba* out) {
    if (!text || !out) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '#') p++;
    int digits[8];
    int count = 0;
    while (hexDigitValue(*p) >= 0) {
        if (count == 8) return 0;
        digits[count++] = hexDigitValue(*p);
        p++;
    }
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '\0') return 0;
    int v[4] = {0, 0, 0, 255};
    if (count == 3 || count == 4) {
        // 17 repeats the digit: 8 becomes 136, which is 0x88.
        for (int i = 0; i < count; i++) v[i] = digits[i] * 17;
    } else if (count == 6 || count == 8) {
        for (int i = 0; i < count / 2; i++) v[i] = digits[2 * i] * 16 + digits[2 * i + 1];
    } else {
        return 0;
    }
    out->r = (float)v[0] / 255.0f;
    out->g = (float)v[1] / 255.0f;
    out->b = (float)v[2] / 255.0f;
    out->a = (float)v[3] / 255.0f;
    return 1;
}

static int channelByte(float v) {
    if (!(v >= 0)) v = 0;  // NaN writes as 0
    if (v > 1) v = 1;
    // Adding a half rounds to nearest: 0.5 gives 128.
    return (int)(v * 255.0f + 0.5f);
}

int colorFormatHex(char* buffer, int capacity, ColorRgba color, int withAlpha) {
    if (!buffer || capacity <= 0) return 0;
    size_t cap = (size_t)capacity;
    int r = channelByte(color.r), g = channelByte(color.g), b = channelByte(color.b);
    if (withAlpha) return snprintf(buffer, cap, "#%02x%02x%02x%02x", r, g, b, channelByte(color.a));
    return snprintf(buffer, cap, "#%02x%02x%02x", r, g, b);
}
