#pragma once
// What the OpenGL build answers for the backend operations only the Vulkan
// backend implements (meshes, render targets, imported images, material
// pipelines): the same names, answering none, 0 or nothing, so a program
// that asks first runs on either backend. Draws that would break the span
// order still draw the pending spans first.
#include <cstdint>

struct Renderer;
struct Texture;
struct Mesh;
struct RenderTarget;
struct MaterialPipeline;
// The Vulkan handle types by their own names, so both builds' names agree.
struct VkImage_T;
struct VkImageView_T;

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
Texture* textureImport(Renderer* r, VkImage_T* image, VkImageView_T* view, int32_t width, int32_t height);
Texture* gpuTexImport(Renderer* r, VkImage_T* image, VkImageView_T* view, int32_t width, int32_t height);

int32_t rendererMaterialsSupported(Renderer* r);
int32_t gpuMaterialsSupported(Renderer* r);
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
