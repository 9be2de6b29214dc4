#pragma once
// The kernel contract: each program step runs over one tile's work area
// (the 64 x 64 tile plus the program's margin on every side), reading and
// writing planar float buffers.
#include <cstdint>

#include "surface/compiler.h"

constexpr int SURFACE_TILE = 64;
constexpr int SURFACE_LANES = 8;

struct KernelContext {
    const SurfaceProgram* program;
    float** buffers;     // channel k of buffer b: buffers[b] + k * perChannel
    int32_t stride;      // floats per row, a multiple of 8
    int32_t rows;
    int32_t perChannel;  // stride * rows
    int32_t originX, originY;  // image pixel of element 0
};

// Floats per row of a work area with margin m.
inline int32_t surfaceStride(int32_t margin) { return (2 * margin + SURFACE_TILE + 7) / 8 * 8; }

// Component k of an input for element i.
inline float surfaceInput(const KernelContext* k, const InputRef& in, int comp, int32_t i) {
    if (in.source & 0x8000) return in.c[comp];
    return k->buffers[in.source][(in.channel + comp) * k->perChannel + i];
}

void kernelCoord(const ProgNode* s, const KernelContext* k);
void kernelStretch(const ProgNode* s, const KernelContext* k);
void kernelRotate(const ProgNode* s, const KernelContext* k);
void kernelWarp(const ProgNode* s, const KernelContext* k);
void kernelDisplace(const ProgNode* s, const KernelContext* k);
void kernelMix(const ProgNode* s, const KernelContext* k);
void kernelPlanar(const ProgNode* s, const KernelContext* k);
void kernelPolar(const ProgNode* s, const KernelContext* k);
void kernelPixelDistance(const ProgNode* s, const KernelContext* k);
void kernelMath(const ProgNode* s, const KernelContext* k);
void kernelLevels(const ProgNode* s, const KernelContext* k);
void kernelEdge(const ProgNode* s, const KernelContext* k);
void kernelLine(const ProgNode* s, const KernelContext* k);
void kernelBlur(const ProgNode* s, const KernelContext* k);
void kernelGradientMap(const ProgNode* s, const KernelContext* k);
void kernelBlend(const ProgNode* s, const KernelContext* k);
void kernelOutput(const ProgNode* s, const KernelContext* k);
