#pragma once
// JSON documents: a strict reader that builds a node tree in a caller's
// arena, and a writer that appends to a growable text buffer. The reader is
// bounded in depth, string size and arena use, so a hostile reply cannot
// exhaust the process. Both may run on any thread; a parse touches only its
// own arena.
#include <cstddef>
#include <cstdint>

struct Arena;

enum JsonType : uint8_t {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_NUMBER = 2,
    JSON_STRING = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5,
};

constexpr int JSON_MAX_DEPTH = 32;                    // containers that may enclose a value
constexpr size_t JSON_STRING_MAX = 16384;             // raw (escaped) bytes of one string
constexpr size_t JSON_BUDGET_BASE = 65536;            // budget: 8 x length + this ...
constexpr size_t JSON_BUDGET_MAX = 16u * 1024 * 1024; // ... but never more than this
constexpr size_t JSON_NODE_CHARGE = 48;               // budget charged per node
constexpr size_t JSON_NUMBER_MAX = 63;                // characters of one number run
constexpr size_t JSON_ERROR_MAX = 128;                // caller's error buffer, at least
constexpr size_t JSON_PARSER_ERROR = 96;              // the parser's own first-error text
constexpr size_t JSON_TOKEN_MAX = 40;                 // jsonMemberToken buffer
constexpr uint64_t JSON_BUFFER_FIRST = 65536;         // first capacity of a JsonBuffer
constexpr size_t JSON_CHUNK_MIN = 256;                // parser's first arena chunk, at least ...
constexpr size_t JSON_CHUNK_MAX = 65536;              // ... and its largest

// One node, zero-filled when made. Everything hangs in the parse's arena.
struct JsonValue {
    JsonType type;
    uint32_t count;       // children of an array or object
    double number;        // a bool stores 1 or 0 here
    const char* text;     // string node: NUL-terminated UTF-8
    JsonValue** values;   // children in document order; null when empty
    const char** keys;    // object member names, parallel to values; null for arrays
};

// State of one parse; lives on the parser's stack.
struct JsonParser {
    const char* start;
    const char* pos;
    const char* end;
    Arena* arena;
    size_t budget;                   // arena bytes still allowed
    // Nodes and texts are carved from chunks of the arena, so a value costs
    // a pointer bump rather than an arena call.
    char* chunk;
    size_t chunkLeft;
    size_t chunkNext;
    char error[JSON_PARSER_ERROR];   // the first error only
    // One scratch stack shared by every open container (heap, freed on every path).
    JsonValue** stackValues;
    const char** stackKeys;
    size_t stackCount;
    size_t stackCapacity;
};

// Parses length bytes (no NUL needed) into arena. Null on failure, with
// "%s at byte %zu" (or "text after the value at byte %zu") in error, which
// holds at least JSON_ERROR_MAX bytes; error is "" on success. Nodes made
// before a failure stay in the arena until the caller frees or resets it.
JsonValue* jsonParse(Arena* arena, const char* text, size_t length, char* error);

// First member with exactly that key; null for an absent value, a value that
// is not an object, or no such key.
JsonValue* jsonMember(const JsonValue* value, const char* key);
// Number member as int32: truncated, saturated, NaN 0; 0 for anything else.
int32_t jsonMemberInt(const JsonValue* value, const char* key);
// String member's text, else "" (never null).
const char* jsonMemberText(const JsonValue* value, const char* key);
// Copies a 1..39 character all-hex text into out (JSON_TOKEN_MAX bytes),
// else writes "". Returns the bytes written, the NUL not counted.
size_t jsonMemberToken(const JsonValue* value, const char* key, char* out);

// Growable text with a sticky failure flag: append freely, test once. An
// all-zero record is an empty valid buffer; the owner frees data.
struct JsonBuffer {
    char* data;        // NUL-terminated once allocated
    uint64_t length;
    uint64_t capacity;
    uint32_t failed;
};

void jsonBufferAppend(JsonBuffer* buffer, const char* text);
void jsonBufferAppendBytes(JsonBuffer* buffer, const char* bytes, size_t length);
// text as a quoted JSON string.
void jsonWriteString(JsonBuffer* buffer, const char* text);
// A tree as compact JSON.
void jsonWrite(JsonBuffer* buffer, const JsonValue* value);
// The tree as a fresh heap text the caller frees; null when memory ran out.
char* jsonText(const JsonValue* value);

// Test seam: when set, called before every allocation the reader and the
// writer make (arena, scratch stack, buffer growth); true makes it fail.
void jsonSetAllocHook(bool (*fail)());
