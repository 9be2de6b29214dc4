#pragma once
// A transfer curve's table of control points: count 2 to 16, x from 0 to 1
// strictly increasing, every y in 0..1. Evaluated as a monotone cubic
// Hermite curve; edited by a square control.
#include <cstdint>

struct UiContext;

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
// 1 for a valid table; an invalid one is reset to the identity and 0 returned.
int32_t curveValidate(CurveTable* curve);
// The output for x; rising and falling stretches of the points stay monotone.
float curveEval(const CurveTable* curve, float x);
// The square editor of side `side` at the layout cursor; `selected` is the
// caller's selection (-1 none) and its address the control's id. 1 when the
// table changed this frame.
int32_t curveEditor(UiContext* ctx, int32_t* selected, CurveTable* curve, float side);
