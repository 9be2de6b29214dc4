// The TOML reader on any bytes, and the writers on what it read: writing the
// parsed entries back and reading that text again must give the same
// entries (numbers as the writers format them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asset/toml.h"
#include "core/log.h"

namespace {

// The first call, with a null buffer, only measures. The second call prints into a string of that
// length, and its terminating null lands on the string's own terminator.
std::string format(const char* fmt, double value) {
    int n = snprintf(nullptr, 0, fmt, value);
    std::string out((size_t)n, 0);
    snprintf(out.data(), (size_t)n + 1, fmt, value);
    return out;
}

// Base 0 lets strtoll take a prefix such as 0x. Values outside int are clamped, so 99999999999
// gives 2147483647. The writing pass and the comparison both go through here, so they clamp alike.
int intOf(const char* text) {
    long long v = strtoll(text, nullptr, 0);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

struct Emitted {
    std::string name;
    int next;  // the next occurrence to emit
};

// Writes headers for one array of tables up to and including occurrence upTo, so occurrences
// without entries are written too. A name first met with upTo 2 gets three headers and next
// becomes 3; a second call with upTo 2 then writes nothing.
void emitOccurrences(FILE* file, std::vector<Emitted>& emitted, const char* name, int upTo) {
    Emitted* row = nullptr;
    for (Emitted& e : emitted)
        if (e.name == name) row = &e;
    if (!row) {
        emitted.push_back({name, 0});
        // Taken after the push, which may move the vector's rows.
        row = &emitted.back();
    }
    while (row->next <= upTo) {
        tomlWriteTableArray(file, name);
        row->next++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logSetLevel(LOG_FATAL);
    TomlDoc first = {};
    int result = tomlParseText(&first, (const char*)data, size, "fuzz");
    for (int i = 0; i < first.count; i++) {
        const TomlEntry& e = first.entries[i];
        // Both names are arrays inside the entry, so their terminator must lie within the array
        // itself; the string calls below depend on it.
        check(memchr(e.key, 0, sizeof e.key) && memchr(e.table, 0, sizeof e.table), "names end");
        check((e.type == TOML_ARRAY) == (e.value == nullptr), "value or items");
    }
    if (result != 0) {
        check(first.count == 0, "JSON leaves nothing");
        tomlFree(&first);
        return 0;
    }

    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    std::vector<Emitted> emitted;
    std::string table;
    int occurrence = -1;
    for (int i = 0; i < first.count; i++) {
        const TomlEntry& e = first.entries[i];
        // A header is due only when the table or its occurrence changes. The starting values, an
        // empty name and -1, match entries that stand before any header, so those get none.
        if (table != e.table || occurrence != e.occurrence) {
            // A negative occurrence marks a plain table; from 0 up it counts the headers of an
            // array of tables.
            if (e.occurrence < 0)
                tomlWriteTable(file, e.table);
            else
                emitOccurrences(file, emitted, e.table, e.occurrence);
            table = e.table;
            occurrence = e.occurrence;
        }
        if (e.type == TOML_STRING) tomlWriteKeyString(file, e.key, e.value);
        if (e.type == TOML_INTEGER) tomlWriteInt(file, e.key, intOf(e.value));
        if (e.type == TOML_FLOAT) tomlWriteFloat(file, e.key, strtod(e.value, nullptr));
        if (e.type == TOML_BOOL) tomlWriteBool(file, e.key, !strcmp(e.value, "true"));
        if (e.type == TOML_ARRAY) tomlWriteStringArray(file, e.key, e.items, e.itemCount);
    }
    // Headers after the last one that holds entries are still owed. An array seen 3 times with
    // entries only in occurrence 0 gets its last two here.
    for (int i = 0; i < first.arrayCount; i++)
        emitOccurrences(file, emitted, first.arrays[i].name, first.arrays[i].seen - 1);
    // The stream's text and length are final only once it is closed, so the second parse has to
    // wait for this.
    fclose(file);

    TomlDoc second = {};
    check(tomlParseText(&second, text, length, "rewritten") == 0, "rewritten parses");
    check(second.count == first.count, "entry count");
    for (int i = 0; i < first.count; i++) {
        const TomlEntry& a = first.entries[i];
        const TomlEntry& b = second.entries[i];
        check(!strcmp(a.table, b.table) && a.occurrence == b.occurrence && !strcmp(a.key, b.key), "names");
        check(a.type == b.type, "type");
        if (a.type == TOML_STRING || a.type == TOML_BOOL) check(!strcmp(a.value, b.value), "text");
        if (a.type == TOML_INTEGER) check(std::to_string(intOf(a.value)) == b.value, "integer");
        // The original number is rounded to the four decimals expected of the writer before
        // comparing: 0.123456 must come back as 0.1235.
        if (a.type == TOML_FLOAT) check(format("%.4f", strtod(a.value, nullptr)) == b.value, "float");
        if (a.type == TOML_ARRAY) {
            check(a.itemCount == b.itemCount, "item count");
            for (int k = 0; k < a.itemCount; k++) check(!strcmp(a.items[k], b.items[k]), "item");
        }
    }
    for (int i = 0; i < first.arrayCount; i++)
        check(tomlTableCount(&second, first.arrays[i].name) == first.arrays[i].seen, "table count");
    tomlFree(&second);
    tomlFree(&first);
    free(text);
    return 0;
}
