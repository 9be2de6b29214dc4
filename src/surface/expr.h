#pragma once
// Arithmetic expressions of the material language, compiled into math steps
// with every all-constant operation folded.
#include <cstdint>

#include "surface/compiler.h"

constexpr int SURFACE_EXPR_NAME_MAX = 127;
// Parentheses and calls nested deeper than this are refused instead of exhausting the stack.
constexpr int SURFACE_EXPR_MAX_DEPTH = 64;

enum SurfaceMathCode : uint8_t {
    MATH_ADD, MATH_SUB, MATH_MUL, MATH_DIV, MATH_MIN, MATH_MAX, MATH_POW, MATH_NEG, MATH_ABS, MATH_SQRT,
    MATH_FLOOR, MATH_FRACT, MATH_SIN, MATH_COS, MATH_SATURATE, MATH_CLAMP, MATH_MIX, MATH_SMOOTHSTEP, MATH_STEP,
    MATH_SIGN
};

// The scalar value of an operation code; any other code gives 0.
float surfaceMathEval(int code, float a, float b, float c);
// One channel, or -1 with the compile's error set.
int surfaceExprCompile(CompileContext* ctx, const char* text, InputRef* out);
