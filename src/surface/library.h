#pragma once
// A library of procedural surface materials read from one text file: each
// material a small graph of image operations with named params. The file is
// reloaded when it changes, and slider values are written back into it.
#include <cstddef>
#include <cstdint>

#include "surface/bake.h"
#include "surface/reader.h"

struct Renderer;

constexpr int SURFACE_PATH_MAX = 4096;
constexpr int SURFACE_LIBRARY_ERROR = 512;
constexpr int SURFACE_MATERIAL_ERROR = 256;
constexpr int SURFACE_LIST_INITIAL = 16;
constexpr int64_t SURFACE_POLL_NS = 250000000;
constexpr size_t SURFACE_FILE_MAX = 2147483646;
constexpr int SURFACE_EDIT_TEXT = 192;

struct GraphProperty {
    const char* name;
    const DocValue* value;
};

struct GraphNode {
    const char* opName;
    const char* name;        // output name
    const DocNode* node;     // the line that defined or last redefined it
    const DocNode* block;    // that line again when it has children
    GraphProperty* props;
    int32_t propCount, propCapacity;
    int32_t op;
};

struct SurfaceParam {
    const char* name;
    const DocValue* token;  // the number in the file
    float value;            // current slider value
    float stored;           // value written in the file
    float min, max;
    int32_t material;       // material whose line defined it
    int32_t line;
    uint8_t hasMin, hasMax;
};

struct SurfaceMaterial {
    const char* name;
    const DocNode* node;
    GraphNode* nodes;
    int32_t nodeCount, nodeCapacity;
    SurfaceParam* params;
    int32_t paramCount, paramCapacity;
    int32_t output;
    int32_t state;  // 0 unresolved, 1 resolving, 2 resolved
    int32_t version;
    char error[SURFACE_MATERIAL_ERROR];
};

struct SurfaceLibrary {
    char path[SURFACE_PATH_MAX];
    char* text;
    int64_t textLength;
    SurfaceDoc doc;
    SurfaceMaterial* materials;
    int32_t materialCount;
    char message[SURFACE_LIBRARY_ERROR];
    char error[SURFACE_LIBRARY_ERROR];
    uint64_t stamp;
    int64_t lastPoll;
    int32_t generation;
    // Bake cache, touched only by the caller's thread.
    BakeEntry* entries;
    int32_t entryCount, entryCapacity;
    BakeJob** orphans;
    int32_t orphanCount, orphanCapacity;
    uint64_t budget;
    uint64_t bytesHeld;
    Renderer* renderer;
};

// Null only when the record cannot be allocated; a bad file sets the error.
SurfaceLibrary* surfaceLibraryOpen(const char* path);
void surfaceReload(SurfaceLibrary* library);
// 1 when the file changed and was reloaded.
int surfacePoll(SurfaceLibrary* library);
void surfaceLibraryClose(SurfaceLibrary* library);
const char* surfaceLibraryPath(const SurfaceLibrary* library);
const char* surfaceLibraryError(const SurfaceLibrary* library);

int32_t surfaceMaterialCount(const SurfaceLibrary* library);
int32_t surfaceMaterialFind(const SurfaceLibrary* library, const char* name);
const char* surfaceMaterialName(const SurfaceLibrary* library, int32_t material);
const char* surfaceMaterialError(const SurfaceLibrary* library, int32_t material);
int32_t surfaceNodeCount(const SurfaceLibrary* library, int32_t material);
const char* surfaceNodeName(const SurfaceLibrary* library, int32_t material, int32_t node);
const char* surfaceNodeOp(const SurfaceLibrary* library, int32_t material, int32_t node);
int32_t surfaceNodeLine(const SurfaceLibrary* library, int32_t material, int32_t node);
int32_t surfaceOutputNode(const SurfaceLibrary* library, int32_t material);

int32_t surfaceParamCount(const SurfaceLibrary* library, int32_t material);
const char* surfaceParamName(const SurfaceLibrary* library, int32_t material, int32_t param);
int surfaceParamGet(const SurfaceLibrary* library, int32_t material, int32_t param, float* value, float* min,
                    float* max);
// -1 bad index, 0 unchanged, 1 changed.
int surfaceParamSet(SurfaceLibrary* library, int32_t material, int32_t param, float value);
int32_t surfaceParamDirty(const SurfaceLibrary* library);
// Number of values written, or -1 with the error set.
int surfaceParamCommit(SurfaceLibrary* library);

// Checks one material and fills its graph; 1 when it has an error.
int surfaceMaterialResolve(SurfaceLibrary* library, int32_t material);
