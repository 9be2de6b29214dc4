#pragma once
// Seeded lattice gradient noise and the four noise kernels.
#include <cstdint>

#include "surface/kernels.h"

constexpr uint32_t SURFACE_NOISE_NORM_SEED = 0x51ED270B;
constexpr int SURFACE_NOISE_NORM_SIDE = 64;

// Noise at eight points at once; 0 at every lattice point.
void surfaceNoise(uint32_t seed, const float x[8], const float y[8], const float z[8], float out[8]);
// Scales fractal noise to a standard deviation near 0.4; computed once per process.
void surfaceNoiseInit();
float surfaceNoiseScale();
// Fractal sum at eight points (perlin and ridge).
void surfaceFractal(uint32_t seed, const float x[8], const float y[8], const float z[8], float frequency,
                    float octaves, float lacunarity, float gain, float footprint, float out[8]);

void kernelPerlin(const ProgNode* s, const KernelContext* k);
void kernelRidge(const ProgNode* s, const KernelContext* k);
void kernelCells(const ProgNode* s, const KernelContext* k);
void kernelHash(const ProgNode* s, const KernelContext* k);
