#pragma once
// Reader of the material library's text: nodes with values, name=value
// properties and braced child blocks, read into one arena. Knows nothing of
// materials.
#include <cstddef>
#include <cstdint>

struct Arena;

constexpr int SURFACE_DOC_ERROR = 256;
constexpr size_t SURFACE_DOC_BLOCK = 65536;
constexpr int SURFACE_DOC_LIST_INITIAL = 8;
// Child blocks nested deeper than this are refused instead of exhausting the stack.
constexpr int SURFACE_DOC_MAX_DEPTH = 200;

enum DocValueKind : uint8_t { DOC_NUMBER = 0, DOC_STRING = 1, DOC_BARE = 2 };

struct DocValue {
    const char* text;  // unescaped contents of a string, the token otherwise
    double number;     // set for a number
    int32_t start;     // byte offset (a string's opening quote)
    int32_t length;    // bytes in the text, quotes included
    int32_t line, column;
    uint8_t kind;
};

struct DocProperty {
    const char* name;
    DocValue value;
};

struct DocNode {
    const char* name;
    DocValue* args;
    DocProperty* props;
    DocNode* children;
    int32_t argCount, propCount, childCount;
    int32_t line, column;
    int32_t start;       // offset of the name
    int32_t end;         // where the node stopped, before what ended it
    int32_t blockStart;  // just after the '{', -1 without a block
};

struct SurfaceDoc {
    DocNode* nodes;
    int32_t count;
    Arena* arena;
    char error[SURFACE_DOC_ERROR];  // "line:column: message" of the first error
};

// 0, or -1 with error set; what was read before the error stays in doc.
// The caller frees doc either way. A NUL byte ends the text.
int surfaceDocParse(SurfaceDoc* doc, const char* text, size_t length);
void surfaceDocFree(SurfaceDoc* doc);
// The last property of that name, or null.
const DocValue* surfaceDocProperty(const DocNode* node, const char* name);
// Test seam: the Nth allocation of the reader from now on fails (0 turns it off).
void surfaceDocTestFailAlloc(int nth);
