#include "controls/curve.h"

#include <cstring>

void curveReset(CurveTable* curve) {
    if (!curve) return;
    memset(curve, 0, sizeof(*curve));
    curve->count = 2;
    curve->x[1] = 1;
    curve->y[1] = 1;
}

bool curveIsIdentity(const CurveTable* curve) {
    return curve && curve->count == 2 && curve->x[0] == 0 && curve->y[0] == 0 && curve->x[1] == 1 &&
           curve->y[1] == 1;
}
