#pragma once
// A transfer curve's table of control points: count 2 to 16, x from 0 to 1
// strictly increasing, every y in 0..1.
#include <cstdint>

constexpr int CURVE_POINTS_MAX = 16;

struct CurveTable {
    int32_t count;
    float x[CURVE_POINTS_MAX];
    float y[CURVE_POINTS_MAX];
};

// The identity: count 2, points (0, 0) and (1, 1); every other slot zero.
void curveReset(CurveTable* curve);
// True when count is 2 and the points are exactly (0, 0) and (1, 1).
bool curveIsIdentity(const CurveTable* curve);
