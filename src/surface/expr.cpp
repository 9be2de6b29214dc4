// Material expressions: a recursive-descent reader that emits math steps and
// folds every operation whose operands are all constant.
#include "surface/expr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns a formula such as 2*a+1 into math steps appended to the program being compiled, or into a
// plain constant when nothing in it varies. The reader descends from expression through term and
// unary to primary, so how tightly an operator binds follows from the function that reads it.
// Operators and calls meet in emit, which either folds with surfaceMathEval or adds an OP_MATH
// step, and an InputRef carries the result back up. Operands are compiled first, so their steps
// precede the step that reads them.
float surfaceMathEval(int code, float a, float b, float c) {
    switch (code) {
    case MATH_ADD: return a + b;
    case MATH_SUB: return a - b;
    case MATH_MUL: return a * b;
    case MATH_DIV: return b == 0 ? 0 : a / b;
    case MATH_MIN: return a < b ? a : b;  // a NaN operand gives the second
    case MATH_MAX: return a > b ? a : b;
    // A base of zero or below gives 0 whatever the exponent, so pow(-2, 2) is 0, not 4.
    case MATH_POW: return a > 0 ? powf(a, b) : 0;
    case MATH_NEG: return -a;
    case MATH_ABS: return fabsf(a);
    case MATH_SQRT: return a > 0 ? sqrtf(a) : 0;
    case MATH_FLOOR: return floorf(a);
    case MATH_FRACT: return a - floorf(a);
    case MATH_SIN: return sinf(a);
    case MATH_COS: return cosf(a);
    case MATH_SATURATE: return a < 0 ? 0 : a > 1 ? 1 : a;
    // The lower bound is tested first and wins when the bounds are crossed: clamp(5, 8, 2) gives
    // 8.
    case MATH_CLAMP: return a < b ? b : a > c ? c : a;
    case MATH_MIX: return a + (b - a) * c;
    case MATH_SMOOTHSTEP: {
        // Equal edges would divide by zero, so they act as a hard step that is already 1 at the
        // edge.
        if (b == a) return c >= b ? 1.0f : 0.0f;
        float t = (c - a) / (b - a);
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        return t * t * (3 - 2 * t);
    }
    case MATH_STEP: return a <= b ? 1.0f : 0.0f;
    case MATH_SIGN: return a < 0 ? -1.0f : a > 0 ? 1.0f : 0.0f;
    default: return 0;
    }
}

namespace {

struct Function {
    const char* name;
    uint8_t code;
    uint8_t args;
};

// clamp is listed in its one-argument form; primary switches it to MATH_CLAMP when three arguments
// are given.
const Function FUNCTIONS[] = {
    {"min", MATH_MIN, 2},     {"max", MATH_MAX, 2},     {"pow", MATH_POW, 2},         {"abs", MATH_ABS, 1},
    {"sqrt", MATH_SQRT, 1},   {"floor", MATH_FLOOR, 1}, {"fract", MATH_FRACT, 1},     {"sin", MATH_SIN, 1},
    {"cos", MATH_COS, 1},     {"clamp", MATH_SATURATE, 1}, {"mix", MATH_MIX, 3},      {"smoothstep", MATH_SMOOTHSTEP, 3},
    {"step", MATH_STEP, 2},   {"sign", MATH_SIGN, 1},
};

struct Parser {
    CompileContext* ctx;
    const char* text;
    const char* p;
};

void skip(Parser* s) {
    while (*s->p == ' ' || *s->p == '\t') s->p++;
}

// At the end of the text a space is printed, since a zero character would cut the message short.
int unexpected(Parser* s) {
    surfaceCompileError(s->ctx, "unexpected '%c' in \"%s\"", *s->p ? *s->p : ' ', s->text);
    return -1;
}

int emit(Parser* s, int code, InputRef a, InputRef b, InputRef c, InputRef* out) {
    // Unused operands arrive as constant 0, so they never prevent folding.
    if (surfaceIsConstant(a) && surfaceIsConstant(b) && surfaceIsConstant(c)) {
        *out = surfaceConstant(surfaceMathEval(code, a.c[0], b.c[0], c.c[0]));
        return 0;
    }
    ProgNode step;
    memset(&step, 0, sizeof step);
    // The zeroed step would otherwise have its unused inputs refer to buffer 0 instead of a
    // constant.
    for (int i = 0; i < SURFACE_INPUTS; i++) step.inputs[i] = surfaceConstant(0);
    step.inputs[0] = a;
    step.inputs[1] = b;
    step.inputs[2] = c;
    step.op = OP_MATH;
    step.mode = (uint8_t)code;
    step.scratch = -1;
    step.seed = s->ctx->program->seed;
    if (surfaceProgramAddStep(s->ctx, &step, 1, 0, 0) < 0) return -1;
    *out = InputRef{};
    // The new step is the last one in the program, and its single result sits in channel 0 of its
    // buffer.
    out->source = (uint16_t)s->ctx->program->nodes[s->ctx->program->count - 1].out;
    return 0;
}

int expression(Parser* s, InputRef* out);

int primary(Parser* s, InputRef* out) {
    skip(s);
    char c = *s->p;
    if (c == '(') {
        s->p++;
        if (expression(s, out) < 0) return -1;
        skip(s);
        if (*s->p != ')') {
            surfaceCompileError(s->ctx, "missing ')' in \"%s\"", s->text);
            return -1;
        }
        s->p++;
        return 0;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
        char* end = nullptr;
        // A sign never reaches this point because unary takes it, but exponents do: 2e3 reads as
        // 2000. A lone '.' consumes nothing and is refused.
        double v = strtod(s->p, &end);
        if (end == s->p) {
            surfaceCompileError(s->ctx, "malformed number in \"%s\"", s->text);
            return -1;
        }
        s->p = end;
        *out = surfaceConstant((float)v);
        return 0;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        char name[SURFACE_EXPR_NAME_MAX + 1];
        int n = 0;
        // The limit leaves room for the terminator. Dots belong to the name, so node.output is
        // looked up as one reference.
        while (n < SURFACE_EXPR_NAME_MAX) {
            char d = *s->p;
            if (!((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '_' || d == '.'))
                break;
            name[n++] = d;
            s->p++;
        }
        name[n] = 0;
        skip(s);
        // Only a following '(' makes the name a function, so a node called min can still be read
        // as min.
        if (*s->p != '(') return surfaceCompileField(s->ctx, name, out);
        const Function* f = nullptr;
        for (const Function& fn : FUNCTIONS)
            if (strcmp(fn.name, name) == 0) f = &fn;
        if (!f) {
            surfaceCompileError(s->ctx, "unknown function '%s' in \"%s\"", name, s->text);
            return -1;
        }
        s->p++;
        InputRef args[3] = {surfaceConstant(0), surfaceConstant(0), surfaceConstant(0)};
        int count = 0;
        skip(s);
        if (*s->p == ')') {
            s->p++;
        } else {
            for (;;) {
                // Checked before the next argument is parsed, which keeps args from being written
                // past its third entry.
                if (count == 3) {
                    surfaceCompileError(s->ctx, "too many arguments to %s()", name);
                    return -1;
                }
                if (expression(s, &args[count]) < 0) return -1;
                count++;
                skip(s);
                if (*s->p == ',') {
                    s->p++;
                    continue;
                }
                if (*s->p != ')') {
                    surfaceCompileError(s->ctx, "missing ')' after the arguments of %s()", name);
                    return -1;
                }
                s->p++;
                break;
            }
        }
        int code = f->code;
        if (code == MATH_SATURATE && count == 3) {
            code = MATH_CLAMP;
        } else if (count != f->args) {
            surfaceCompileError(s->ctx, "%s() takes %d arguments, got %d", name, f->args, count);
            return -1;
        }
        return emit(s, code, args[0], args[1], args[2], out);
    }
    return unexpected(s);
}

int unary(Parser* s, InputRef* out) {
    skip(s);
    if (*s->p == '-') {
        s->p++;
        // Each minus sign recurses, so a long run of them counts against the same limit as
        // parentheses.
        if (++s->ctx->depth > SURFACE_EXPR_MAX_DEPTH) {
            surfaceCompileError(s->ctx, "expression nested too deeply in \"%s\"", s->text);
            return -1;
        }
        InputRef a;
        int rc = unary(s, &a);
        s->ctx->depth--;
        if (rc < 0) return -1;
        return emit(s, MATH_NEG, a, surfaceConstant(0), surfaceConstant(0), out);
    }
    // One plus is dropped and primary follows directly, so -+a is accepted while +-a is refused.
    if (*s->p == '+') s->p++;
    return primary(s, out);
}

int term(Parser* s, InputRef* out) {
    if (unary(s, out) < 0) return -1;
    for (;;) {
        skip(s);
        char op = *s->p;
        if (op != '*' && op != '/') return 0;
        s->p++;
        InputRef b;
        if (unary(s, &b) < 0) return -1;
        // Folding the left side into out makes the operators group leftwards: 8/4/2 is 1. It also
        // means 2*3*a needs one step, while a*2*3 needs two.
        if (emit(s, op == '*' ? MATH_MUL : MATH_DIV, *out, b, surfaceConstant(0), out) < 0) return -1;
    }
}

int expression(Parser* s, InputRef* out) {
    // A refusal returns without undoing the increment; surfaceExprCompile puts the caller's depth
    // back in either case.
    if (++s->ctx->depth > SURFACE_EXPR_MAX_DEPTH) {
        surfaceCompileError(s->ctx, "expression nested too deeply in \"%s\"", s->text);
        return -1;
    }
    int rc = term(s, out);
    while (rc == 0) {
        skip(s);
        char op = *s->p;
        if (op != '+' && op != '-') break;
        s->p++;
        InputRef b;
        if (term(s, &b) < 0) {
            rc = -1;
            break;
        }
        rc = emit(s, op == '+' ? MATH_ADD : MATH_SUB, *out, b, surfaceConstant(0), out);
    }
    s->ctx->depth--;
    return rc;
}

}  // namespace

int surfaceExprCompile(CompileContext* ctx, const char* text, InputRef* out) {
    Parser s{ctx, text ? text : "", text ? text : ""};
    int saved = ctx->depth;
    // The count restarts for this text and is restored afterwards, so a compile nested inside
    // another expression neither uses up nor disturbs the outer one's allowance.
    ctx->depth = 0;
    int rc = expression(&s, out);
    ctx->depth = saved;
    if (rc < 0 || ctx->failed) return -1;
    skip(&s);
    // A complete expression followed by more text, as in "a b" or "2)", is an error and not a
    // partial result.
    if (*s.p) return unexpected(&s);
    return 0;
}
