// Colour model of the pickers: RGB to HSV and HSL and back.
#include "controls/color_model.h"

#include <cstring>

namespace {

// Keeps one colour as hue plus two saturation and brightness pairs, HSV and HSL, and converts
// between them and RGB. Whichever pair an edit sets is the source, and the other is derived from
// it at once. RGB edits go through the HSV pair. Where a conversion loses information, as at grey,
// black or white, the previously stored component is kept. Edits change only the state;
// colorPickerToRgba then hands the colour to the caller.
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

float max3(float a, float b, float c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
float min3(float a, float b, float c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// HSL saturation and lightness from the stored saturation and value.
void hsvToHsl(ColorPickerState* s) {
    // With value 0.8 and saturation 0.5 the lightness is 0.6, m is 0.4 and the HSL saturation is
    // 0.2 / 0.4 = 0.5.
    float l = s->value * (1 - s->saturation / 2);
    float m = l < 1 - l ? l : 1 - l;
    // Near black and white m approaches 0 and the quotient means nothing, so the old HSL
    // saturation stays.
    if (m > 0.0005f) s->hslSaturation = (s->value - l) / m;
    s->lightness = l;
}

// The inverse of hsvToHsl: lightness 0.6 and HSL saturation 0.5 give value 0.8 and saturation 0.5.
// At black the stored saturation stays, which also avoids dividing by zero.
void hslToHsv(ColorPickerState* s) {
    float l = s->lightness;
    float v = l + s->hslSaturation * (l < 1 - l ? l : 1 - l);
    if (v > 0.0005f) s->saturation = 2 * (1 - l / v);
    s->value = v;
}

ColorRgba stateColor(const ColorPickerState* s) {
    ColorRgba c = colorHsvToRgb(s->hue, s->saturation, s->value);
    c.a = s->alpha;
    return c;
}

}  // namespace

const char* colorChannelLabel(int32_t channel, int32_t hslMode) {
    static const char* const labels[COLOR_CHANNELS] = {"R", "G", "B", "H", "S", "V", "A"};
    if (channel < 0 || channel >= COLOR_CHANNELS) return "";
    if (channel == COLOR_CHANNEL_VALUE && hslMode) return "L";
    return labels[channel];
}

int32_t colorChannelMax(int32_t channel) {
    switch (channel) {
    case COLOR_CHANNEL_RED:
    case COLOR_CHANNEL_GREEN:
    case COLOR_CHANNEL_BLUE:
    case COLOR_CHANNEL_ALPHA: return 255;
    case COLOR_CHANNEL_HUE: return 359;
    case COLOR_CHANNEL_SATURATION:
    case COLOR_CHANNEL_VALUE: return 100;
    default: return 0;
    }
}

// Hue 0.5 at full saturation and value gives h6 = 3, f = 0 and sector 3, hence p = 0, q = 1 and
// cyan.
ColorRgba colorHsvToRgb(float h, float s, float v) {
    if (s < 0.001f) return {v, v, v, 1};
    float h6 = h * 6;
    int i = (int)h6;
    float f = h6 - (float)i;
    // Wraps the sector into 0..5, so hue 1 (h6 = 6) lands in sector 0 and is red like hue 0.
    int sector = ((i % 6) + 6) % 6;
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
    }
}

void colorPickerSetRgba(ColorPickerState* s, ColorRgba color) {
    if (!s) return;
    float r = clamp01(color.r), g = clamp01(color.g), b = clamp01(color.b);
    float mx = max3(r, g, b), mn = min3(r, g, b), d = mx - mn;
    float hue = 0, sat = 0;
    if (d >= 0.0001f) {
        float raw;
        // The added 6 keeps reds that lean to blue positive: (1, 0, 0.5) gives -0.5 + 6 = 5.5, a
        // hue of about 0.917.
        if (mx == r) raw = (g - b) / d + (g < b ? 6.0f : 0.0f);
        else if (mx == g) raw = (b - r) / d + 2;
        else raw = (r - g) / d + 4;
        hue = raw / 6;
        sat = d / mx;
    }
    // A grey has no hue, and black has no saturation either, so an initialised state keeps its old
    // ones. Raising the value from black then brings back the former colour.
    if (!s->initialised || (sat > 0.0005f && mx > 0.0005f)) s->hue = hue;
    if (!s->initialised || mx > 0.0005f) s->saturation = sat;
    s->value = mx;
    // Seeds the HSL saturation for a first colour near black or white, where hsvToHsl leaves it
    // alone.
    if (!s->initialised) s->hslSaturation = s->saturation;
    hsvToHsl(s);
    s->alpha = clamp01(color.a);
    // Stores the colour as passed, not clamped, so a byte comparison with the caller's own copy
    // still matches.
    s->cached = color;
    s->initialised = 1;
}

int32_t colorPickerToRgba(ColorPickerState* s, ColorRgba* color) {
    if (!s || !color) return 0;
    ColorRgba c = stateColor(s);
    // Compared before the write, which would otherwise hide the difference.
    int32_t changed = memcmp(&c, color, sizeof c) != 0;
    *color = c;
    s->cached = c;
    return changed;
}

void colorPickerSetChannel(ColorPickerState* s, int32_t hslMode, int32_t channel, float t) {
    if (!s) return;
    t = clamp01(t);
    switch (channel) {
    case COLOR_CHANNEL_RED:
    case COLOR_CHANNEL_GREEN:
    case COLOR_CHANNEL_BLUE: {
        // One RGB component is replaced in the current colour and the whole is converted back, so
        // the rules for greys and black apply here too.
        ColorRgba c = stateColor(s);
        float* slot = channel == COLOR_CHANNEL_RED ? &c.r : (channel == COLOR_CHANNEL_GREEN ? &c.g : &c.b);
        *slot = t;
        colorPickerSetRgba(s, c);
        break;
    }
    case COLOR_CHANNEL_HUE: s->hue = t; break;
    case COLOR_CHANNEL_ALPHA: s->alpha = t; break;
    case COLOR_CHANNEL_SATURATION:
    case COLOR_CHANNEL_VALUE:
        // Writes the pair of the active model and derives the other, so switching models shows the
        // same colour.
        if (hslMode) {
            if (channel == COLOR_CHANNEL_SATURATION) s->hslSaturation = t;
            else s->lightness = t;
            hslToHsv(s);
        } else {
            if (channel == COLOR_CHANNEL_SATURATION) s->saturation = t;
            else s->value = t;
            hsvToHsl(s);
        }
        break;
    default: break;
    }
}
