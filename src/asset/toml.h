#pragma once
// A practical subset of TOML read into a flat list of entries that callers
// look up by table, table occurrence and key, and small writers that produce
// such files atomically through "<path>.tmp". No tree is built: dotted keys
// and dotted table names stay single names.
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum TomlType : uint8_t {
    TOML_STRING = 0,
    TOML_INTEGER = 1,
    TOML_FLOAT = 2,
    TOML_BOOL = 3,
    TOML_ARRAY = 4,
};

constexpr int TOML_NAME_SIZE = 64;        // table names and keys: 63 bytes and a NUL
constexpr int32_t TOML_LIST_START = 8;    // entry and table lists start here and double
constexpr size_t TOML_TMP_PATH_MAX = 1200;  // a good size for the temporary path buffer

struct TomlEntry {
    char table[TOML_NAME_SIZE];  // "" before the first header
    int32_t occurrence;          // array-of-tables occurrence, else -1
    char key[TOML_NAME_SIZE];
    TomlType type;
    char* value;     // scalar text (strings decoded, '_' removed); null for arrays
    char** items;    // array items as texts; their own types are not kept
    int32_t itemCount;
};

struct TomlTableArray {
    char name[TOML_NAME_SIZE];
    int32_t seen;  // headers of this name read so far
};

// A zero-filled document is empty.
struct TomlDoc {
    TomlEntry* entries;
    int32_t count;
    int32_t capacity;
    TomlTableArray* arrays;
    int32_t arrayCount;
    int32_t arrayCapacity;
};

// Reading. Unreadable lines are skipped with a warning naming path and line,
// and so are the key lines under a header that could not be read. Values are
// zero-terminated texts, so a string holding \u0000 is refused (its own
// warning). Only a JSON text (first significant character '{') is refused: -1.
int tomlParseText(TomlDoc* doc, const char* text, size_t length, const char* path);
// Zero-fills doc first; -1 when the file cannot be opened or read.
int tomlLoadFile(TomlDoc* doc, const char* path);
void tomlFree(TomlDoc* doc);

const TomlEntry* tomlFind(const TomlDoc* doc, const char* table, int occurrence, const char* key);
// Integer or float entries, base detected ("0x" hex, leading 0 octal), read
// up to the first character that does not fit: 1.5 gives 1.
int tomlGetInt(const TomlDoc* doc, const char* table, int occurrence, const char* key, int* out);
int tomlGetFloat(const TomlDoc* doc, const char* table, int occurrence, const char* key, float* out);
int tomlGetBool(const TomlDoc* doc, const char* table, int occurrence, const char* key, int* out);
// Copied and cut to the buffer.
int tomlGetString(const TomlDoc* doc, const char* table, int occurrence, const char* key, char* buffer,
                  size_t size);
int tomlTableCount(const TomlDoc* doc, const char* name);

// Writing to an open file. Keys and table names that the reader would not
// take bare are written as quoted strings.
void tomlWriteTable(FILE* file, const char* name);
void tomlWriteTableArray(FILE* file, const char* name);
void tomlWriteInt(FILE* file, const char* key, int value);
void tomlWriteBool(FILE* file, const char* key, int flag);
void tomlWriteFloat(FILE* file, const char* key, double value);
void tomlWriteKeyString(FILE* file, const char* key, const char* text);
void tomlWriteString(FILE* file, const char* text);
void tomlWriteStringArray(FILE* file, const char* key, const char* const* texts, int count);
void tomlWriteIntArray(FILE* file, const char* key, const int* values, int count);
void tomlWriteFloatArray(FILE* file, const char* key, const float* values, int count);

// Opens "<target>.tmp" for writing; null (logged) when it cannot.
FILE* tomlFileBegin(const char* target, char* tmpPath, size_t tmpSize);
// Flushes, closes and renames the temporary over the target; -1 (logged,
// temporary removed, target untouched) on any failure.
int tomlFileEnd(FILE* file, const char* tmpPath, const char* target);

// Test seam: the nth allocation of this module from now on fails (0: none).
void tomlTestFailAlloc(int nth);
