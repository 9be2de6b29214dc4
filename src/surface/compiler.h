#pragma once
// The material language's operations and the compiler that turns one graph
// node into a flat program of kernel steps over planar float buffers.
#include <cstddef>
#include <cstdint>

struct SurfaceMaterial;
struct ProgNode;
struct KernelContext;

constexpr int SURFACE_OP_COUNT = 21;
constexpr int SURFACE_OP_PARAMS = 10;
constexpr int SURFACE_OP_OUTPUTS = 6;
constexpr int SURFACE_INPUTS = 8;
constexpr int SURFACE_NUMBERS = 7;
constexpr int SURFACE_COMPILE_ERROR = 256;
constexpr int SURFACE_PROGRAM_INITIAL = 16;
constexpr int SURFACE_NAME_MAX = 128;  // a reference's node part must be shorter
constexpr uint16_t SURFACE_CONSTANT = 0xFFFF;
// Nodes reading through longer chains are refused instead of exhausting the stack.
constexpr int SURFACE_COMPILE_MAX_NESTING = 512;
// Wider neighbourhoods would make a tile's work area overflow its indices.
constexpr int SURFACE_MAX_MARGIN = 2048;

enum SurfaceOpRow : uint8_t {
    OP_COORD, OP_STRETCH, OP_ROTATE, OP_WARP, OP_DISPLACE, OP_MIX, OP_PLANAR, OP_POLAR, OP_PERLIN, OP_RIDGE,
    OP_CELLS, OP_HASH, OP_PIXEL_DISTANCE, OP_MATH, OP_LEVELS, OP_EDGE, OP_LINE, OP_BLUR, OP_GRADIENT_MAP,
    OP_BLEND, OP_OUTPUT
};

enum ParamKind : uint8_t { PARAM_NONE = 0, PARAM_FIELD = 1, PARAM_NUMBER = 2, PARAM_COORD = 3, PARAM_COLOR = 4,
                           PARAM_CHOICE = 5 };

typedef void (*SurfaceKernel)(const ProgNode* step, const KernelContext* k);

struct OpParam {
    const char* name;  // null ends the list
    uint8_t kind;
    uint8_t slot;
    uint8_t required;
    float def;
    const char* options;  // "|"-separated, for a choice
};

struct OpOutput {
    const char* name;  // null ends the list; "" is the default output
    uint8_t first;
    uint8_t count;
};

struct SurfaceOp {
    const char* name;
    SurfaceKernel kernel;
    const char* positional;
    uint8_t channels;     // 0: from the channels number (1 or 3)
    uint8_t color;        // the result is a linear colour
    uint8_t footprint;    // 0 none, 1 coordinate source, 2 input 0, 3 |number 0| x input 0, 4 larger of 0, 1
    uint8_t margin;
    uint8_t radiusSlot;   // 255 none
    uint8_t scratch;      // scratch buffer channels
    uint8_t noise;
    uint8_t spare;
    OpParam params[SURFACE_OP_PARAMS];
    OpOutput outputs[SURFACE_OP_OUTPUTS];
};

extern const SurfaceOp SURFACE_OPS[SURFACE_OP_COUNT];
// Row of the operation of that name, -1 when none.
int surfaceOpFind(const char* name);

struct InputRef {
    float c[3];
    uint16_t source;  // buffer index, or SURFACE_CONSTANT
    int16_t channel;
};

// Field order and explicit padding keep the bytes the hash reads defined.
struct ProgNode {
    InputRef inputs[SURFACE_INPUTS];
    float numbers[SURFACE_NUMBERS];
    float footprint;
    uint32_t seed;
    int32_t stopStart, stopCount;
    int32_t margin;
    int16_t out;
    int16_t scratch;
    uint8_t op;
    uint8_t mode;
    uint8_t pad[2];
};

struct GradientStop {
    float position, r, g, b;
};

enum SurfaceEncoding : uint8_t { ENCODING_COLOR = 0, ENCODING_DATA1 = 1, ENCODING_DATA3 = 2 };

struct SurfaceProgram {
    ProgNode* nodes;
    int32_t count, capacity;
    uint8_t* bufChannels;
    float* bufFootprint;
    int32_t bufCount, bufCapacity;
    GradientStop* stops;
    int32_t stopCount, stopCapacity;
    InputRef output;
    uint8_t channels;
    uint8_t encoding;
    int32_t margin;
    float scale;
    float offset[3];
    uint32_t seed;
};

struct CompileNodeState {
    InputRef ref;
    uint8_t channels;
    uint8_t state;  // 0 not compiled, 1 compiling, 2 compiled
};

struct CompileContext {
    const SurfaceMaterial* material;
    SurfaceProgram* program;
    CompileNodeState* nodes;
    int32_t defaultCoord;  // buffer, -1 until made
    char* error;
    int32_t errorSize;
    int32_t failed;
    int32_t line;
    int32_t depth;    // nested expression levels
    int32_t nesting;  // nodes being compiled inside each other
};

// A program for one node (the caller maps a negative index to the output
// node first), or null with the message in error (SURFACE_COMPILE_ERROR bytes).
SurfaceProgram* surfaceCompile(const SurfaceMaterial* material, int32_t node, uint32_t seed, char* error,
                               float scale);
uint64_t surfaceProgramHash(const SurfaceProgram* program);
void surfaceProgramFree(SurfaceProgram* program);

// Shared with the expression compiler.
int surfaceCompileNode(CompileContext* ctx, int32_t node);
void surfaceCompileError(CompileContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A reference (node, node.output or param): 0 with its value and channel count, or -1.
int surfaceCompileResolve(CompileContext* ctx, const char* name, InputRef* out, int32_t* channels);
// A reference that must give one channel (the channels error otherwise).
int surfaceCompileField(CompileContext* ctx, const char* name, InputRef* out);
// Appends a step with a fresh output buffer; -1 on allocation failure.
int surfaceProgramAddStep(CompileContext* ctx, const ProgNode* step, uint8_t channels, float footprint,
                          uint8_t scratchChannels);
InputRef surfaceConstant(float a, float b = 0, float c = 0);
inline bool surfaceIsConstant(const InputRef& r) { return (r.source & 0x8000) != 0; }
