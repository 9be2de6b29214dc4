#pragma once
// Backend operations beyond the span renderer: meshes, render targets,
// imported images, material pipelines and the selection overlay. The Vulkan
// backend implements them; the OpenGL build answers none, 0 or nothing
// under the same names, so a program that asks first runs on either.
// Each backend defines Mesh, RenderTarget and MaterialPipeline itself.
#include <cstdint>

struct Renderer;
struct Texture;
struct Mesh;
struct RenderTarget;
struct MaterialPipeline;
// Vulkan's own handle types (VkImage, VkImageView on 64-bit builds), named
// so without its header for the OpenGL build.
struct VkImage_T;
struct VkImageView_T;

// ---- meshes and render targets ----
int32_t rendererMeshSupported(Renderer* r);
int32_t gpuMeshSupported(Renderer* r);
Mesh* rendererMeshCreate(Renderer* r, const void* vertices, int32_t count);
Mesh* gpuMeshCreate(Renderer* r, const void* vertices, int32_t count);
void rendererMeshDestroy(Mesh* m);
void gpuMeshDestroy(Mesh* m);
int32_t meshVertexCount(const Mesh* m);
int32_t gpuMeshVertexCount(const Mesh* m);
RenderTarget* rendererTargetCreate(Renderer* r, int32_t width, int32_t height);
RenderTarget* gpuTargetCreate(Renderer* r, int32_t width, int32_t height);
int32_t rendererTargetResize(RenderTarget* t, int32_t width, int32_t height);
int32_t gpuTargetResize(RenderTarget* t, int32_t width, int32_t height);
void rendererTargetDestroy(RenderTarget* t);
void gpuTargetDestroy(RenderTarget* t);
Texture* rendererTargetTexture(RenderTarget* t);
Texture* gpuTargetTexture(RenderTarget* t);
void rendererDrawMesh(Renderer* r, RenderTarget* t, Mesh* m, const float a[16], const float b[16],
                      const float clear[4]);
void gpuDrawMesh(Renderer* r, RenderTarget* t, Mesh* m, const float a[16], const float b[16], const float clear[4]);

// ---- imported images ----
Texture* textureImport(Renderer* r, VkImage_T* image, VkImageView_T* view, int32_t width, int32_t height);
Texture* gpuTexImport(Renderer* r, VkImage_T* image, VkImageView_T* view, int32_t width, int32_t height);

// ---- material pipelines ----
int32_t rendererMaterialsSupported(Renderer* r);
int32_t gpuMaterialsSupported(Renderer* r);
// code may be null (or words 0) for the built-in material.
MaterialPipeline* rendererMaterialCreate(Renderer* r, const uint32_t* code, int32_t words);
MaterialPipeline* gpuMaterialCreate(Renderer* r, const uint32_t* code, int32_t words);
void rendererMaterialDestroy(MaterialPipeline* m);
void gpuMaterialDestroy(MaterialPipeline* m);
void materialSetFloat(MaterialPipeline* m, uint32_t index, float value);
void materialSetVector(MaterialPipeline* m, uint32_t index, const float v[4]);
void materialSetMatrix(MaterialPipeline* m, uint32_t index, const float v[16]);
void materialSetTexture(MaterialPipeline* m, uint32_t index, Texture* t);
void gpuMaterialSetFloat(MaterialPipeline* m, uint32_t index, float value);
void gpuMaterialSetVector(MaterialPipeline* m, uint32_t index, const float v[4]);
void gpuMaterialSetMatrix(MaterialPipeline* m, uint32_t index, const float v[16]);
void gpuMaterialSetTexture(MaterialPipeline* m, uint32_t index, Texture* t);
int32_t rendererDrawMaterial(Renderer* r, RenderTarget* t, MaterialPipeline* m, const float rect[4],
                             const float vec[4]);
int32_t gpuDrawMaterial(Renderer* r, RenderTarget* t, MaterialPipeline* m, const float rect[4], const float vec[4]);

// ---- the selection overlay ----
struct SelectionParams {
    float x, y, w, h;
    float maskWidth, maskHeight;
    float time, speed, freq;
    float smoothing;
    float width, pixelScale;
    float light[4], dark[4];
    int32_t isStatic;
};
void rendererDrawSelection(Renderer* r, Texture* mask, const SelectionParams* params);
