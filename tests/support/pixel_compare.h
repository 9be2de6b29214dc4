#pragma once
// Two drawings of one scene compared pixel for pixel: how many differ and
// where the first one is, in words for a failure message.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Random scenes for the fast-against-plain comparisons.
struct RasterRng {
    std::mt19937 gen;
    explicit RasterRng(uint32_t seed) : gen(seed) {}
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    int whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    // Whole, half and arbitrary positions, so centres fall exactly on edges
    // as often as between them.
    float coord(float lo, float hi) {
        float v = real(lo, hi);
        switch (whole(0, 2)) {
        case 0: return std::floor(v);
        case 1: return std::floor(v) + 0.5f;
        default: return v;
        }
    }
};

struct PixelDiff {
    size_t count = 0, first = 0;
};

inline PixelDiff pixelsDiffer(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    PixelDiff d;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i] && d.count++ == 0) d.first = i;
    return d;
}

// "first at x,y plain P fast F" for rows width pixels wide.
inline std::string pixelDiffText(const PixelDiff& d, const std::vector<uint32_t>& plain,
                                 const std::vector<uint32_t>& fast, int width) {
    if (!d.count || width <= 0) return "";
    std::ostringstream s;
    s << "first at " << d.first % (size_t)width << "," << d.first / (size_t)width << std::hex << " plain "
      << plain[d.first] << " fast " << fast[d.first];
    return s.str();
}
