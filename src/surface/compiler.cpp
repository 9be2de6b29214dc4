// Material graph compiler: one graph node and everything it reads become a
// flat list of kernel steps in dependency order.
#include "surface/compiler.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/string_util.h"
#include "surface/expr.h"
#include "surface/kernels.h"
#include "surface/library.h"
#include "surface/noise.h"

namespace {

// Larger radii would make work areas no tile could hold.
constexpr float SURFACE_MAX_RADIUS = 512;

// Each entry is a name, its first channel and its channel count. The empty name stands for the
// output read when a graph gives no ".suffix", and the trailing {} entries leave the name null,
// which is what stops the loops over outputs.
constexpr OpOutput XYZ[SURFACE_OP_OUTPUTS] = {{"", 0, 3}, {"x", 0, 1}, {"y", 1, 1}, {"z", 2, 1}, {}, {}};
constexpr OpOutput RGB[SURFACE_OP_OUTPUTS] = {{"", 0, 3}, {"r", 0, 1}, {"g", 1, 1}, {"b", 2, 1}, {}, {}};
constexpr OpOutput ONE[SURFACE_OP_OUTPUTS] = {{"", 0, 1}, {}, {}, {}, {}, {}};

// An array member cannot be initialised from another array, so the macro spells out the elements.
// It has to list as many as SURFACE_OP_OUTPUTS holds.
#define OUTS3(o) {o[0], o[1], o[2], o[3], o[4], o[5]}

}  // namespace

// A row's position is its op number: surfaceOpFind returns the index and the compiler compares it
// with OP_ constants, so rows and constants must stay in the same order. After the kernel and the
// positional property come channels (0 means chosen by the node), color, footprint rule, margin,
// radius slot (255 means none), scratch channels and noise. A param row holds name, kind, slot,
// required, default and options; PARAM_NUMBER slots index the step's numbers, while field,
// coordinate and color slots index its inputs, so the two may share a slot number.
const SurfaceOp SURFACE_OPS[SURFACE_OP_COUNT] = {
    {"coord", kernelCoord, nullptr, 3, 0, 1, 0, 255, 0, 0, 0,
     {{"scale", PARAM_NUMBER, 0, 0, 1, nullptr}, {"unit", PARAM_NUMBER, 1, 0, 256, nullptr},
      {"offsetX", PARAM_NUMBER, 2, 0, 0, nullptr}, {"offsetY", PARAM_NUMBER, 3, 0, 0, nullptr},
      {"offsetZ", PARAM_NUMBER, 4, 0, 0, nullptr}},
     OUTS3(XYZ)},
    {"stretch", kernelStretch, nullptr, 3, 0, 2, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"factor", PARAM_NUMBER, 0, 0, 1, nullptr},
      {"angle", PARAM_NUMBER, 1, 0, 0, nullptr}, {"tilt", PARAM_NUMBER, 2, 0, 0, nullptr}},
     OUTS3(XYZ)},
    {"rotate", kernelRotate, nullptr, 3, 0, 2, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"angle", PARAM_NUMBER, 0, 0, 0, nullptr}},
     OUTS3(XYZ)},
    {"warp", kernelWarp, nullptr, 3, 0, 2, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"by", PARAM_COORD, 1, 1, 0, nullptr},
      {"amount", PARAM_FIELD, 2, 0, 1, nullptr}},
     OUTS3(XYZ)},
    {"displace", kernelDisplace, nullptr, 3, 0, 3, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"byX", PARAM_FIELD, 1, 0, 0, nullptr},
      {"byY", PARAM_FIELD, 2, 0, 0, nullptr}, {"byZ", PARAM_FIELD, 3, 0, 0, nullptr},
      {"amount", PARAM_FIELD, 4, 0, 1, nullptr}, {"scale", PARAM_NUMBER, 0, 0, 1, nullptr}},
     OUTS3(XYZ)},
    {"mix", kernelMix, nullptr, 3, 0, 4, 0, 255, 0, 0, 0,
     {{"a", PARAM_COORD, 0, 1, 0, nullptr}, {"b", PARAM_COORD, 1, 1, 0, nullptr},
      {"amount", PARAM_FIELD, 2, 0, 0.5f, nullptr}},
     OUTS3(XYZ)},
    {"planar", kernelPlanar, nullptr, 1, 0, 0, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"angle", PARAM_NUMBER, 0, 0, 0, nullptr},
      {"offset", PARAM_NUMBER, 1, 0, 0, nullptr}, {"tilt", PARAM_NUMBER, 2, 0, 0, nullptr}},
     OUTS3(ONE)},
    {"polar", kernelPolar, nullptr, 3, 0, 2, 0, 255, 0, 0, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"centerX", PARAM_NUMBER, 0, 0, 0, nullptr},
      {"centerY", PARAM_NUMBER, 1, 0, 0, nullptr}},
     {{"", 0, 3}, {"angle", 0, 1}, {"radius", 1, 1}, {"z", 2, 1}, {}, {}}},
    {"perlin", kernelPerlin, nullptr, 0, 0, 0, 0, 255, 0, 1, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"frequency", PARAM_NUMBER, 0, 0, 1, nullptr},
      {"octaves", PARAM_NUMBER, 1, 0, 1, nullptr}, {"lacunarity", PARAM_NUMBER, 2, 0, 2.03f, nullptr},
      {"gain", PARAM_NUMBER, 3, 0, 0.5f, nullptr}, {"channels", PARAM_NUMBER, 4, 0, 1, nullptr}},
     OUTS3(XYZ)},
    {"ridge", kernelRidge, nullptr, 1, 0, 0, 0, 255, 0, 1, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"frequency", PARAM_NUMBER, 0, 0, 1, nullptr},
      {"octaves", PARAM_NUMBER, 1, 0, 1, nullptr}, {"lacunarity", PARAM_NUMBER, 2, 0, 2.03f, nullptr},
      {"gain", PARAM_NUMBER, 3, 0, 0.5f, nullptr}, {"width", PARAM_NUMBER, 4, 0, 0.12f, nullptr}},
     OUTS3(ONE)},
    {"cells", kernelCells, nullptr, 5, 0, 0, 0, 255, 0, 1, 0,
     {{"in", PARAM_COORD, 0, 0, 0, nullptr}, {"frequency", PARAM_NUMBER, 0, 0, 1, nullptr},
      {"jitter", PARAM_NUMBER, 1, 0, 1, nullptr}},
     {{"", 0, 1}, {"edge", 0, 1}, {"f1", 1, 1}, {"f2", 2, 1}, {"cellHash", 3, 1}, {"pairHash", 4, 1}}},
    {"hash", kernelHash, nullptr, 1, 0, 0, 0, 255, 0, 1, 0, {}, OUTS3(ONE)},
    {"pixelDistance", kernelPixelDistance, nullptr, 2, 0, 0, 1, 255, 0, 0, 0,
     {{"in", PARAM_FIELD, 0, 1, 0, nullptr}},
     {{"", 0, 1}, {"rate", 1, 1}, {}, {}, {}, {}}},
    {"math", kernelMath, "expr", 1, 0, 0, 0, 255, 0, 0, 0, {}, OUTS3(ONE)},
    {"levels", kernelLevels, nullptr, 1, 0, 0, 0, 255, 0, 0, 0,
     {{"in", PARAM_FIELD, 0, 1, 0, nullptr}, {"inLow", PARAM_NUMBER, 0, 0, 0, nullptr},
      {"inHigh", PARAM_NUMBER, 1, 0, 1, nullptr}, {"gamma", PARAM_NUMBER, 2, 0, 1, nullptr},
      {"outLow", PARAM_NUMBER, 3, 0, 0, nullptr}, {"outHigh", PARAM_NUMBER, 4, 0, 1, nullptr}},
     OUTS3(ONE)},
    {"edge", kernelEdge, nullptr, 1, 0, 0, 0, 255, 0, 0, 0,
     {{"in", PARAM_FIELD, 0, 1, 0, nullptr}, {"soft", PARAM_FIELD, 1, 0, 1, nullptr}},
     OUTS3(ONE)},
    {"line", kernelLine, nullptr, 1, 0, 0, 0, 255, 0, 0, 0,
     {{"distance", PARAM_FIELD, 0, 1, 0, nullptr}, {"width", PARAM_FIELD, 1, 0, 1, nullptr},
      {"alpha", PARAM_FIELD, 2, 0, 1, nullptr}},
     OUTS3(ONE)},
    {"blur", kernelBlur, nullptr, 1, 0, 0, 0, 0, 1, 0, 0,
     {{"in", PARAM_FIELD, 0, 1, 0, nullptr}, {"radius", PARAM_NUMBER, 0, 0, 2, nullptr}},
     OUTS3(ONE)},
    {"gradientMap", kernelGradientMap, nullptr, 3, 1, 0, 0, 255, 0, 0, 0,
     {{"in", PARAM_FIELD, 0, 1, 0, nullptr}},
     OUTS3(RGB)},
    {"blend", kernelBlend, nullptr, 3, 1, 0, 0, 255, 0, 0, 0,
     {{"base", PARAM_COLOR, 0, 1, 0, nullptr}, {"color", PARAM_COLOR, 1, 1, 0, nullptr},
      {"mask", PARAM_FIELD, 2, 0, 1, nullptr}, {"opacity", PARAM_FIELD, 3, 0, 1, nullptr},
      {"mode", PARAM_CHOICE, 0, 0, 0, "normal|multiply|screen|overlay|add|darken|lighten"}},
     OUTS3(RGB)},
    {"output", kernelOutput, nullptr, 3, 1, 0, 1, 255, 0, 0, 0,
     {{"color", PARAM_COLOR, 0, 1, 0, nullptr}, {"height", PARAM_FIELD, 1, 0, 0, nullptr},
      {"roughness", PARAM_NUMBER, 0, 0, 0.5f, nullptr}, {"metal", PARAM_NUMBER, 1, 0, 0, nullptr},
      {"bump", PARAM_NUMBER, 2, 0, 1, nullptr}, {"lightAngle", PARAM_NUMBER, 3, 0, 135, nullptr},
      {"lightElevation", PARAM_NUMBER, 4, 0, 45, nullptr}, {"specular", PARAM_NUMBER, 5, 0, 0.5f, nullptr},
      {"ambient", PARAM_NUMBER, 6, 0, 0.35f, nullptr}},
     OUTS3(RGB)},
};

#undef OUTS3

// Returns the row index in SURFACE_OPS, or -1 for a null or unknown name. The match is exact,
// including case.
int surfaceOpFind(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < SURFACE_OP_COUNT; i++)
        if (strcmp(SURFACE_OPS[i].name, name) == 0) return i;
    return -1;
}

// The values travel inside the reference itself. SURFACE_CONSTANT takes the place of a buffer
// index, so source must not index a buffer array until surfaceIsConstant has ruled this case out.
InputRef surfaceConstant(float a, float b, float c) {
    InputRef r{};
    r.c[0] = a;
    r.c[1] = b;
    r.c[2] = c;
    r.source = SURFACE_CONSTANT;
    return r;
}

// Only the first error is kept, so the deepest cause survives when callers further up report their
// own while unwinding. The message is prefixed with ctx->line, which therefore has to point at the
// offending text before the call. failed is never cleared here, and surfaceCompile gives up the
// program once it is set.
void surfaceCompileError(CompileContext* ctx, const char* format, ...) {
    if (ctx->failed) return;
    ctx->failed = 1;
    char text[SURFACE_COMPILE_ERROR];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    snprintf(ctx->error, (size_t)ctx->errorSize, "line %d: %s", ctx->line, text);
}

namespace {

// Reads the text as unsigned bytes, so names with bytes above 127 hash the same whether or not
// plain char is signed. An empty string gives the starting value.
uint32_t fnv32(const char* text) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

// Doubles the capacity until needed fits. On failure the old block and capacity are left untouched
// and still owned by the caller. On success the block may have moved, so pointers into it must be
// fetched again.
bool grow(void** items, int32_t* capacity, int32_t needed, size_t itemSize) {
    if (needed <= *capacity) return true;
    int32_t next = *capacity ? *capacity : SURFACE_PROGRAM_INITIAL;
    while (next < needed) next *= 2;
    void* p = realloc(*items, (size_t)next * itemSize);
    if (!p) return false;
    *items = p;
    *capacity = next;
    return true;
}

// Registers a buffer and returns its index, or -1 with the error set. No pixels are allocated
// here, only the channel count and footprint are recorded.
int32_t addBuffer(CompileContext* ctx, uint8_t channels, float footprint) {
    SurfaceProgram* p = ctx->program;
    // Steps store buffer indices as int16_t, so the highest index handed out is 0x7FFE.
    if (p->bufCount >= 0x7FFF) {
        surfaceCompileError(ctx, "out of memory");
        return -1;
    }
    // Two arrays share one stored capacity. Each grow works on a local copy, because a capacity
    // already raised by the first call would make the second skip its realloc and leave
    // bufFootprint too short. The shared value is written only after both have succeeded.
    int32_t cap = p->bufCapacity;
    if (!grow((void**)&p->bufChannels, &cap, p->bufCount + 1, 1)) goto failed;
    cap = p->bufCapacity;
    if (!grow((void**)&p->bufFootprint, &cap, p->bufCount + 1, sizeof(float))) goto failed;
    p->bufCapacity = cap;
    p->bufChannels[p->bufCount] = channels;
    p->bufFootprint[p->bufCount] = footprint;
    return p->bufCount++;
failed:
    surfaceCompileError(ctx, "out of memory");
    return -1;
}

const GraphProperty* findProperty(const GraphNode* g, const char* name) {
    for (int32_t i = 0; i < g->propCount; i++)
        if (strcmp(g->props[i].name, name) == 0) return &g->props[i];
    return nullptr;
}

// Takes a length because the name may continue with ".output": for "rust.x" only the first 4
// characters are compared. Requiring equal lengths keeps "rust" from matching a node called
// "rusty".
int32_t findNode(const SurfaceMaterial* m, const char* name, size_t length) {
    for (int32_t i = 0; i < m->nodeCount; i++)
        if (strlen(m->nodes[i].name) == length && memcmp(m->nodes[i].name, name, length) == 0) return i;
    return -1;
}

// "#rrggbb" or "#rrggbbaa" to linear; false when it is not one.
bool parseColor(const char* text, float out[3]) {
    // The length includes the '#', so 7 is three pairs of digits and 9 is four. The loop reads
    // just the first three pairs, so alpha does not reach the result.
    size_t n = strlen(text);
    if (text[0] != '#' || (n != 7 && n != 9)) return false;
    for (int i = 0; i < 3; i++) {
        int v = 0;
        for (int d = 0; d < 2; d++) {
            char c = text[1 + i * 2 + d];
            int x = hexDigitValue(c);
            if (x < 0) return false;
            v = v * 16 + x;
        }
        // Undoes the sRGB curve, since constants and gradient stops are held as linear values. For
        // example "80" is 128, 128 / 255 is about 0.502, and the power branch gives about 0.216.
        float f = (float)v / 255.0f;
        out[i] = f <= 0.04045f ? f / 12.92f : powf((f + 0.055f) / 1.055f, 2.4f);
    }
    return true;
}

// Supplies the coordinate for nodes that leave theirs out. The step is added on first use and its
// buffer index kept in ctx->defaultCoord, so later nodes in the same compile share one buffer. Its
// numbers match the defaults of the coord row, scale 1 and unit 256, and its footprint follows the
// same formula.
int defaultCoordinate(CompileContext* ctx, InputRef* out) {
    if (ctx->defaultCoord < 0) {
        ProgNode step{};
        for (int i = 0; i < SURFACE_INPUTS; i++) step.inputs[i] = surfaceConstant(0);
        step.numbers[0] = 1;
        step.numbers[1] = 256;
        step.op = OP_COORD;
        step.seed = fnv32("coord") ^ ctx->program->seed;
        step.scratch = -1;
        if (surfaceProgramAddStep(ctx, &step, 3, 1.0f / (256.0f * ctx->program->scale), 0) < 0) return -1;
        ctx->defaultCoord = ctx->program->nodes[ctx->program->count - 1].out;
    }
    *out = InputRef{};
    out->source = (uint16_t)ctx->defaultCoord;
    return 0;
}

// A field value from a property (number, expression or one-channel reference).
int fieldValue(CompileContext* ctx, const DocValue* v, InputRef* out) {
    if (v->kind == DOC_NUMBER) {
        *out = surfaceConstant((float)v->number);
        return 0;
    }
    // A quoted string goes to the expression compiler, while a bare word must name a one-channel
    // output or a param.
    if (v->kind == DOC_STRING) return surfaceExprCompile(ctx, v->text, out);
    return surfaceCompileField(ctx, v->text, out);
}

// Appends this node's stops to the array shared by the whole program and records them as a start
// index and a count, not a pointer, because a later gradientMap may move the array. Without
// children the node gets a black to white ramp. p->stopCount advances only at the end, so a failed
// read leaves it as it was.
int readStops(CompileContext* ctx, const GraphNode* g, ProgNode* step) {
    SurfaceProgram* p = ctx->program;
    int32_t first = p->stopCount;
    const DocNode* block = g->block;
    int32_t n = block ? block->childCount : 0;
    GradientStop fallback[2] = {{0, 0, 0, 0}, {1, 1, 1, 1}};
    int32_t total = n > 0 ? n : 2;
    // Room for all of the stops is made up front, so the shifting below can write up to first + n
    // - 1 without further checks.
    if (!grow((void**)&p->stops, &p->stopCapacity, p->stopCount + total, sizeof(GradientStop))) {
        surfaceCompileError(ctx, "out of memory");
        return -1;
    }
    if (n == 0) {
        memcpy(p->stops + first, fallback, sizeof fallback);
    } else {
        int32_t saved = ctx->line;
        for (int32_t i = 0; i < n; i++) {
            const DocNode* c = &block->children[i];
            // Errors inside the block should name the line of the stop, not that of the node. The
            // node's line is put back after the loop.
            ctx->line = c->line;
            GradientStop s{};
            bool ok = strcmp(c->name, "stop") == 0 && c->argCount == 2 && c->args[0].kind == DOC_NUMBER;
            if (ok) {
                s.position = (float)c->args[0].number;
                const DocValue* colour = &c->args[1];
                // A plain number is a grey that is already linear, so it skips the sRGB conversion
                // that "#rrggbb" goes through.
                if (colour->kind == DOC_NUMBER) {
                    s.r = s.g = s.b = (float)colour->number;
                } else {
                    float rgb[3];
                    if (!parseColor(colour->text, rgb)) {
                        surfaceCompileError(ctx, "'%s' is not a color, write \"#rrggbb\"", colour->text);
                        return -1;
                    }
                    s.r = rgb[0];
                    s.g = rgb[1];
                    s.b = rgb[2];
                }
            }
            if (!ok) {
                surfaceCompileError(ctx, "a gradientMap child must be: stop <position> \"#rrggbb\"");
                return -1;
            }
            // Stable insertion: equal positions keep the order of the text.
            int32_t j = first + i - 1;
            // Moves later positions one place up until s fits. Positions 0.5, 0, 1 become 0, 0.5,
            // 1. The first bound keeps the sort from reaching into stops of an earlier
            // gradientMap.
            while (j >= first && p->stops[j].position > s.position) {
                p->stops[j + 1] = p->stops[j];
                j--;
            }
            p->stops[j + 1] = s;
        }
        ctx->line = saved;
    }
    step->stopStart = first;
    step->stopCount = total;
    p->stopCount += total;
    return 0;
}

// Builds the hint for surfaceCompileField, such as "a.edge, a.f1" for a cells node named a.
// Unnamed and multi-channel outputs are skipped, and so are those past the channels the node
// really produced. The node must already be compiled, since its channel count is read from
// ctx->nodes. A full buffer ends the list early but still terminated.
void listOneChannel(CompileContext* ctx, int32_t node, char* out, size_t size) {
    out[0] = 0;
    if (node < 0) return;
    const GraphNode* g = &ctx->material->nodes[node];
    const SurfaceOp* row = &SURFACE_OPS[g->op];
    size_t used = 0;
    for (int i = 0; i < SURFACE_OP_OUTPUTS && row->outputs[i].name; i++) {
        const OpOutput* o = &row->outputs[i];
        if (!o->name[0] || o->count != 1 || o->first + o->count > ctx->nodes[node].channels) continue;
        int w = snprintf(out + used, size - used, "%s%s.%s", used ? ", " : "", g->name, o->name);
        if (w < 0 || (size_t)w >= size - used) {
            out[size - 1] = 0;
            return;
        }
        used += (size_t)w;
    }
}

}  // namespace

// Appends a copy of the step and gives it an output buffer, plus a scratch buffer when
// scratchChannels is not 0. The out and scratch values in the passed step are ignored. Steps must
// be added after those they read, because the list order is the dependency order. p->nodes may
// move, so callers read the new step back through p->nodes[p->count - 1].
int surfaceProgramAddStep(CompileContext* ctx, const ProgNode* step, uint8_t channels, float footprint,
                          uint8_t scratchChannels) {
    SurfaceProgram* p = ctx->program;
    if (!grow((void**)&p->nodes, &p->capacity, p->count + 1, sizeof(ProgNode))) {
        surfaceCompileError(ctx, "out of memory");
        return -1;
    }
    int32_t out = addBuffer(ctx, channels, footprint);
    if (out < 0) return -1;
    int32_t scratch = -1;
    if (scratchChannels) {
        scratch = addBuffer(ctx, scratchChannels, 0);
        if (scratch < 0) return -1;
    }
    ProgNode* n = &p->nodes[p->count++];
    memcpy(n, step, sizeof *n);
    n->out = (int16_t)out;
    n->scratch = (int16_t)scratch;
    return 0;
}

// Turns "node", "node.output" or a param name into a reference and its channel count. A named node
// is compiled first if needed, so its steps land in the program ahead of the reader's. A node
// hides a param of the same name, and a name with a dot is never looked up as a param.
int surfaceCompileResolve(CompileContext* ctx, const char* name, InputRef* out, int32_t* channels) {
    const char* dot = strchr(name, '.');
    size_t nodeLength = dot ? (size_t)(dot - name) : strlen(name);
    const char* outName = dot ? dot + 1 : "";
    // This must precede the copy below, which needs room for the name and its terminator.
    if (nodeLength >= SURFACE_NAME_MAX) {
        surfaceCompileError(ctx, "name '%s' is too long", name);
        return -1;
    }
    char nodeName[SURFACE_NAME_MAX];
    memcpy(nodeName, name, nodeLength);
    nodeName[nodeLength] = 0;
    const SurfaceMaterial* m = ctx->material;
    int32_t index = findNode(m, name, nodeLength);
    if (index >= 0) {
        // Compiling the other node moves ctx->line to that node. Restoring it makes later errors
        // point at the reader again.
        int32_t saved = ctx->line;
        // The compiler recurses once per node read along a chain, so this limit bounds the stack
        // depth. A cycle is caught separately by the node state.
        if (ctx->nesting >= SURFACE_COMPILE_MAX_NESTING) {
            surfaceCompileError(ctx, "'%s' reads through more than %d nodes", nodeName, SURFACE_COMPILE_MAX_NESTING);
            return -1;
        }
        ctx->nesting++;
        int rc = surfaceCompileNode(ctx, index);
        ctx->nesting--;
        ctx->line = saved;
        if (rc < 0) return -1;
        const GraphNode* g = &m->nodes[index];
        const SurfaceOp* row = &SURFACE_OPS[g->op];
        const CompileNodeState* st = &ctx->nodes[index];
        // Math is kept out because its reference may be a constant or may already point at one
        // channel of another node's buffer. Adding a table offset to it would select the wrong
        // data.
        if (!surfaceIsConstant(st->ref) && g->op != OP_MATH) {
            for (int i = 0; i < SURFACE_OP_OUTPUTS && row->outputs[i].name; i++) {
                const OpOutput* o = &row->outputs[i];
                if (strcmp(o->name, outName) != 0) continue;
                // An op with 0 channels in its row picks the count per node, so its unnamed output
                // is as wide as the node was compiled, not the 3 given in the table.
                int32_t count = (!o->name[0] && row->channels == 0) ? st->channels : o->count;
                // The table lists the widest case. A perlin node with channels=1 has x, but y
                // would need 1 + 1 = 2 channels, so it is reported as having no such output.
                if (o->first + count > st->channels) break;
                *out = st->ref;
                // Selects a channel within the interleaved result without adding a step: "f2" of a
                // cells node keeps the same source and sets channel to 2.
                out->channel = (int16_t)(out->channel + o->first);
                *channels = count;
                return 0;
            }
            surfaceCompileError(ctx, "'%s' has no output '%s'", nodeName, outName);
            return -1;
        }
        if (dot) {
            surfaceCompileError(ctx, "'%s' has no output '%s'", nodeName, outName);
            return -1;
        }
        *out = st->ref;
        *channels = st->channels;
        return 0;
    }
    if (!dot) {
        // The param's current value is baked into the program as a constant, so a changed param
        // takes effect only through a new compile.
        for (int32_t i = 0; i < m->paramCount; i++)
            if (strcmp(m->params[i].name, name) == 0) {
                *out = surfaceConstant(m->params[i].value);
                *channels = 1;
                return 0;
            }
    }
    surfaceCompileError(ctx, "'%s' is neither an output name nor a param of this material", nodeName);
    return -1;
}

// Resolves a name where exactly one channel is allowed. On a wider result the message lists the
// node's single-channel outputs to use instead.
int surfaceCompileField(CompileContext* ctx, const char* name, InputRef* out) {
    int32_t channels = 0;
    if (surfaceCompileResolve(ctx, name, out, &channels) < 0) return -1;
    if (channels == 1) return 0;
    const char* dot = strchr(name, '.');
    size_t length = dot ? (size_t)(dot - name) : strlen(name);
    char list[SURFACE_COMPILE_ERROR];
    listOneChannel(ctx, findNode(ctx->material, name, length), list, sizeof list);
    surfaceCompileError(ctx, "'%s' has %d channels where one is needed, use one of: %s", name, channels, list);
    return -1;
}

// Depth-first walk: the inputs are resolved before the node's own step is added, which yields the
// dependency order. State 0 is untouched, 1 is in progress and 2 is done, so a node read by
// several others is compiled once and shared. After an error the state stays 1, which is harmless
// because the whole compile is then abandoned.
int surfaceCompileNode(CompileContext* ctx, int32_t index) {
    CompileNodeState* st = &ctx->nodes[index];
    const GraphNode* g = &ctx->material->nodes[index];
    if (st->state == 2) return 0;
    // Reaching a node still in progress means its inputs lead back to it. If a reads b and b reads
    // a, compiling a marks it 1, and the read from b arrives here.
    if (st->state == 1) {
        surfaceCompileError(ctx, "'%s' depends on itself", g->name);
        return -1;
    }
    st->state = 1;
    ctx->line = g->node->line;
    const SurfaceOp* row = &SURFACE_OPS[g->op];
    SurfaceProgram* p = ctx->program;
    // Such a node adds no step under its own name. It simply takes over the reference its
    // expression compiled to, which may be a constant or another node's output.
    if (row->positional) {
        const GraphProperty* expr = findProperty(g, row->positional);
        if (!expr) {
            surfaceCompileError(ctx, "'%s' needs an expression, for example: math %s \"tone * 0.5\"", g->name,
                                g->name);
            return -1;
        }
        InputRef r;
        if (fieldValue(ctx, expr->value, &r) < 0) return -1;
        st = &ctx->nodes[index];
        st->ref = r;
        st->channels = 1;
        st->state = 2;
        return 0;
    }
    ProgNode step;
    // surfaceProgramHash reads steps as raw bytes, so whatever the params do not set must start
    // from a known value.
    memset(&step, 0, sizeof step);
    // A zeroed source would name buffer 0, so unused inputs are marked as constants explicitly.
    for (int i = 0; i < SURFACE_INPUTS; i++) step.inputs[i] = surfaceConstant(0);
    step.scratch = -1;
    step.op = (uint8_t)g->op;
    // Footprints of the coordinate inputs in slots 0 and 1, taken from the buffers they read. They
    // stay 0 for an op without coordinates.
    float footprints[2] = {0, 0};
    for (int i = 0; i < SURFACE_OP_PARAMS && row->params[i].name; i++) {
        const OpParam* prm = &row->params[i];
        const GraphProperty* prop = findProperty(g, prm->name);
        if (!prop && prm->required) {
            surfaceCompileError(ctx, "'%s %s' needs %s=", row->name, g->name, prm->name);
            return -1;
        }
        const DocValue* v = prop ? prop->value : nullptr;
        switch (prm->kind) {
        case PARAM_FIELD:
            if (!v) step.inputs[prm->slot] = surfaceConstant(prm->def);
            else if (fieldValue(ctx, v, &step.inputs[prm->slot]) < 0) return -1;
            break;
        // Numbers are fixed at compile time. An expression or param is welcome as long as it folds
        // to a constant, and anything that varies per pixel is refused.
        case PARAM_NUMBER: {
            if (!v) {
                step.numbers[prm->slot] = prm->def;
                break;
            }
            InputRef r;
            if (fieldValue(ctx, v, &r) < 0) return -1;
            if (!surfaceIsConstant(r)) {
                surfaceCompileError(ctx, "%s= of '%s' must be the same everywhere, it cannot follow a field",
                                    prm->name, g->name);
                return -1;
            }
            step.numbers[prm->slot] = r.c[0];
            break;
        }
        case PARAM_COORD: {
            InputRef r;
            if (!v) {
                if (defaultCoordinate(ctx, &r) < 0) return -1;
            } else {
                if (v->kind != DOC_BARE) {
                    surfaceCompileError(ctx, "%s= of '%s' must name a coordinate output", prm->name, g->name);
                    return -1;
                }
                int32_t channels = 0;
                if (surfaceCompileResolve(ctx, v->text, &r, &channels) < 0) return -1;
                // Rejecting constants also matters for the footprint lookup below, which uses
                // r.source as a buffer index.
                if (channels != 3 || surfaceIsConstant(r)) {
                    surfaceCompileError(ctx, "%s= of '%s' needs a three channel output such as coord or warp",
                                        prm->name, g->name);
                    return -1;
                }
            }
            step.inputs[prm->slot] = r;
            if (prm->slot < 2) footprints[prm->slot] = p->bufFootprint[r.source];
            break;
        }
        case PARAM_COLOR: {
            if (!v) {
                step.inputs[prm->slot] = surfaceConstant(0, 0, 0);
            } else if (v->kind == DOC_NUMBER) {
                // A number is a linear grey used as written: 0.5 stays 0.5, while "#808080"
                // becomes about 0.216.
                float f = (float)v->number;
                step.inputs[prm->slot] = surfaceConstant(f, f, f);
            } else if (v->text[0] == '#') {
                float rgb[3];
                if (!parseColor(v->text, rgb)) {
                    surfaceCompileError(ctx, "'%s' is not a color, write \"#rrggbb\"", v->text);
                    return -1;
                }
                step.inputs[prm->slot] = surfaceConstant(rgb[0], rgb[1], rgb[2]);
            } else {
                InputRef r;
                int32_t channels = 0;
                if (surfaceCompileResolve(ctx, v->text, &r, &channels) < 0) return -1;
                // A one-channel field is not spread over three channels here. It has to pass
                // through an op that makes a color, such as gradientMap.
                if (channels != 3) {
                    surfaceCompileError(ctx, "%s= of '%s' needs a color", prm->name, g->name);
                    return -1;
                }
                step.inputs[prm->slot] = r;
            }
            break;
        }
        case PARAM_CHOICE: {
            if (!v) {
                step.mode = 0;
                break;
            }
            // The mode is the position in the '|' separated list, so "screen" in blend gives 2.
            // Reordering the options changes what the kernel receives, and the first one is the
            // default.
            int found = -1;
            if (v->kind != DOC_NUMBER) {
                size_t n = strlen(v->text);
                const char* o = prm->options;
                for (int k = 0; o && *o; k++) {
                    const char* bar = strchr(o, '|');
                    size_t len = bar ? (size_t)(bar - o) : strlen(o);
                    if (len == n && memcmp(o, v->text, n) == 0) {
                        found = k;
                        break;
                    }
                    o = bar ? bar + 1 : o + len;
                }
            }
            if (found < 0) {
                surfaceCompileError(ctx, "%s= of '%s' must be one of %s", prm->name, g->name, prm->options);
                return -1;
            }
            step.mode = (uint8_t)found;
            break;
        }
        default:
            break;
        }
        ctx->line = g->node->line;
    }
    uint8_t channels = row->channels;
    if (channels == 0) {
        float n = step.numbers[4];
        // Converting NaN or a value out of int range is undefined in C++, so those become 0 first
        // and then fail the check below.
        int c = std::isfinite(n) && fabsf(n) < 1e6f ? (int)n : 0;
        if (c != 1 && c != 3) {
            surfaceCompileError(ctx, "channels= of '%s' must be 1 or 3", g->name);
            return -1;
        }
        channels = (uint8_t)c;
    }
    float footprint = 0;
    // Rule 1 starts a footprint: scale 1, unit 256 and a program scale of 2 give 1 / 512. Rule 2
    // passes on that of input 0, rule 3 multiplies it by the size of numbers[0], and rule 4 takes
    // the larger of two inputs. Other rows leave it 0.
    switch (row->footprint) {
    case 1: footprint = step.numbers[0] / (step.numbers[1] * p->scale); break;
    case 2: footprint = footprints[0]; break;
    case 3: footprint = fabsf(step.numbers[0]) * footprints[0]; break;
    case 4: footprint = footprints[0] > footprints[1] ? footprints[0] : footprints[1]; break;
    default: break;
    }
    // Noise steps carry their input's footprint with them, which also brings it into the program
    // hash; the bufFootprint array is not hashed.
    if (row->noise) step.footprint = footprints[0];
    if (row->radiusSlot == 255) {
        step.margin = row->margin;
    } else {
        float r = step.numbers[row->radiusSlot];
        if (r < 0) {
            surfaceCompileError(ctx, "radius of '%s' cannot be negative", g->name);
            return -1;
        }
        // Written as a negated comparison so that NaN, which passes the test for negative values,
        // is refused here.
        if (!(r <= SURFACE_MAX_RADIUS)) {
            surfaceCompileError(ctx, "radius of '%s' cannot be above %d", g->name, (int)SURFACE_MAX_RADIUS);
            return -1;
        }
        // The radius is rounded to whole pixels before the margin is derived from it, so both
        // agree. A radius of 2.5 becomes 3 and needs a margin of 6.
        r = floorf(r + 0.5f);
        step.numbers[row->radiusSlot] = r;
        step.margin = 2 * (int32_t)r;
    }
    if (g->op == OP_PIXEL_DISTANCE && surfaceIsConstant(step.inputs[0])) {
        surfaceCompileError(ctx, "pixelDistance needs a field that changes across the image, '%s' is constant",
                            g->name);
        return -1;
    }
    // The seed depends on the node's name and the program seed, not on its place in the graph.
    // Reordering nodes keeps their patterns, and renaming one changes its own.
    step.seed = fnv32(g->name) ^ p->seed;
    // The stop range has to be in the step before surfaceProgramAddStep copies it.
    if (g->op == OP_GRADIENT_MAP && readStops(ctx, g, &step) < 0) return -1;
    if (surfaceProgramAddStep(ctx, &step, channels, footprint, row->scratch) < 0) return -1;
    st = &ctx->nodes[index];
    st->ref = InputRef{};
    st->ref.source = (uint16_t)p->nodes[p->count - 1].out;
    st->channels = channels;
    st->state = 2;
    return 0;
}

// Compiles one node with everything it reads. The caller owns the returned program and releases it
// with surfaceProgramFree. Null means failure, with the reason in error, which must hold
// SURFACE_COMPILE_ERROR bytes. A negative node is refused here, so a request for the material's
// output node must be turned into its index beforehand.
SurfaceProgram* surfaceCompile(const SurfaceMaterial* material, int32_t node, uint32_t seed, char* error,
                               float scale) {
    error[0] = 0;
    if (!material) {
        snprintf(error, SURFACE_COMPILE_ERROR, "no such material");
        return nullptr;
    }
    if (material->error[0]) {
        snprintf(error, SURFACE_COMPILE_ERROR, "%s", material->error);
        return nullptr;
    }
    if (node < 0 || node >= material->nodeCount) {
        snprintf(error, SURFACE_COMPILE_ERROR, "no such node");
        return nullptr;
    }
    SurfaceProgram* p = (SurfaceProgram*)calloc(1, sizeof(SurfaceProgram));
    CompileNodeState* states = (CompileNodeState*)calloc((size_t)material->nodeCount, sizeof(CompileNodeState));
    if (!p || !states) {
        free(p);
        free(states);
        snprintf(error, SURFACE_COMPILE_ERROR, "out of memory");
        return nullptr;
    }
    // The comparison is false for NaN as well, so zero, negative and NaN scales all become 1.
    p->scale = scale > 0 ? scale : 1;
    // Scrambles the seed so that neighbouring seeds give unrelated values. The arithmetic is
    // unsigned and wraps by definition.
    uint32_t h = seed * 0x9E3779B9u + 0x632BE59Bu;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    p->seed = h ^ (h >> 16);
    for (uint32_t k = 1; k <= 3; k++) {
        uint32_t u = (h ^ k) * 0x7FEB352Du;
        u = (u ^ (u >> 15)) * 0x846CA68Bu;
        // Folds the 32 bits to 16 and maps them to an offset from 0 up to, but not including, 512,
        // in steps of 1 / 128. Each axis gets its own through k.
        p->offset[k - 1] = (float)((u & 0xFFFF) ^ (u >> 16)) / 65536.0f * 512.0f;
    }
    CompileContext ctx{};
    ctx.material = material;
    ctx.program = p;
    ctx.nodes = states;
    ctx.defaultCoord = -1;
    ctx.error = error;
    ctx.errorSize = SURFACE_COMPILE_ERROR;
    ctx.line = material->nodes[node].node->line;
    int rc = surfaceCompileNode(&ctx, node);
    if (rc == 0 && !ctx.failed) {
        const SurfaceOp* row = &SURFACE_OPS[material->nodes[node].op];
        p->output = states[node].ref;
        p->channels = states[node].channels;
        // The baked image takes the default output, not every channel in the buffer. A cells node
        // computes 5 channels but is baked as 1, its edge. An op that picks its own count, such as
        // perlin, keeps that count.
        if (!surfaceIsConstant(p->output) && row->channels != 0) p->channels = row->outputs[0].count;
        p->encoding = row->color ? ENCODING_COLOR : p->channels == 3 ? ENCODING_DATA3 : ENCODING_DATA1;
        if (p->channels != 1 && p->channels != 3) p->channels = 1;
        // need[b] will hold how many pixels beyond the tile the readers of buffer b require. A
        // program that is just a constant has no buffers, hence the minimum of one element.
        int32_t* need = (int32_t*)calloc((size_t)(p->bufCount > 0 ? p->bufCount : 1), sizeof(int32_t));
        if (!need) {
            snprintf(error, SURFACE_COMPILE_ERROR, "out of memory");
            rc = -1;
        } else {
            int32_t widest = 0;
            // Walking backwards visits every reader of a buffer before the step that fills it, so
            // need[n->out] is final when used. With a blur of radius 3 feeding output, output asks
            // for 1 pixel around the blur, and the blur asks for 6 + 1 = 7 around its own input.
            for (int32_t i = p->count - 1; i >= 0; i--) {
                const ProgNode* n = &p->nodes[i];
                int32_t want = n->margin + need[n->out];
                for (int s = 0; s < SURFACE_INPUTS; s++)
                    if (!surfaceIsConstant(n->inputs[s]) && need[n->inputs[s].source] < want)
                        need[n->inputs[s].source] = want;
            }
            for (int32_t b = 0; b < p->bufCount; b++)
                if (need[b] > widest) widest = need[b];
            // A step with only constant inputs passes its margin on to no buffer, so its own
            // margin is counted here.
            for (int32_t i = 0; i < p->count; i++)
                if (p->nodes[i].margin > widest) widest = p->nodes[i].margin;
            p->margin = widest;
            free(need);
            if (widest > SURFACE_MAX_MARGIN) {
                // The walk left ctx.line at some other point of the compile, while this error
                // concerns the node that was asked for.
                ctx.line = material->nodes[node].node->line;
                surfaceCompileError(&ctx, "'%s' reads a neighbourhood of %d pixels, at most %d are possible",
                                    material->nodes[node].name, widest, SURFACE_MAX_MARGIN);
                rc = -1;
            }
        }
    }
    free(states);
    if (rc < 0 || ctx.failed) {
        surfaceProgramFree(p);
        return nullptr;
    }
    return p;
}

namespace {

// Takes and returns the running hash so that calls can be chained. With n at 0 the data pointer is
// not read, which allows the null arrays of a constant program.
uint64_t fnv64(uint64_t h, const void* data, size_t n) {
    const uint8_t* b = (const uint8_t*)data;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace

// Hashes the steps, stops and output settings, which include the seeds and offsets, so any change
// to them is meant to give another value. The margin is left out because it follows from the
// steps. Null gives 0. A new program field that affects the image independently of these has to be
// added here.
uint64_t surfaceProgramHash(const SurfaceProgram* p) {
    if (!p) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    h = fnv64(h, p->nodes, (size_t)p->count * sizeof(ProgNode));
    h = fnv64(h, p->bufChannels, (size_t)p->bufCount);
    h = fnv64(h, p->stops, (size_t)p->stopCount * sizeof(GradientStop));
    h = fnv64(h, &p->output, sizeof p->output);
    h = fnv64(h, &p->channels, 1);
    h = fnv64(h, &p->encoding, 1);
    h = fnv64(h, &p->scale, sizeof p->scale);
    h = fnv64(h, p->offset, sizeof p->offset);
    return h;
}

// Accepts null and half-built programs: surfaceCompile allocates the struct zeroed, and free
// ignores null members.
void surfaceProgramFree(SurfaceProgram* p) {
    if (!p) return;
    free(p->nodes);
    free(p->bufChannels);
    free(p->bufFootprint);
    free(p->stops);
    free(p);
}
