/*
 * Reads a subset of TOML into a flat list of entries and writes the same kind of text back. One
 * cursor, Parser, moves through the text: tomlParseText hands headers to readHeader and other
 * lines to readKeyLine, which stores table name, occurrence number and key beside a value still
 * held as text. The tomlGet functions look entries up by those three and convert on request. A
 * refused line is logged and skipped, so a parse can succeed with part of its content. The writers
 * print straight to a FILE, and tomlFileBegin and tomlFileEnd bracket them when a file is to be
 * replaced whole.
 */
#include "asset/toml.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/string_util.h"

namespace {

// Countdown to one simulated allocation failure, set by tomlTestFailAlloc; 0 is off. Set to 3, two
// allocations pass, the third fails and the counter rests at 0 again.
int g_failNth = 0;

bool allocShouldFail() {
    if (g_failNth <= 0) return false;
    return --g_failNth == 0;
}

void* tomlAlloc(size_t size) { return allocShouldFail() ? nullptr : malloc(size); }

// A simulated failure leaves the old block untouched, just as realloc does, so callers still own
// it either way.
void* tomlRealloc(void* old, size_t size) { return allocShouldFail() ? nullptr : realloc(old, size); }

// One value as read, before it becomes an entry.
struct TomlValue {
    TomlType type;
    // Scalars use text, arrays use items. Both belong to the value until readKeyLine moves them
    // into an entry.
    char* text;
    char** items;
    int32_t count;
    int32_t capacity;
};

// Works on a half-read array too, since count covers just the items stored. Clearing afterwards
// makes a second call harmless.
void valueFree(TomlValue* value) {
    free(value->text);
    for (int32_t i = 0; i < value->count; i++) free(value->items[i]);
    free(value->items);
    memset(value, 0, sizeof *value);
}

// p stays between the start of the text and end, which is one past the last byte. Reading goes by
// end and not by a terminator, so the text need not be zero-terminated.
struct Parser {
    const char* p;
    const char* end;
    int line;
    const char* path;
    bool zeroEscape;  // the line just refused held \u0000
};

// The carriage return counts as blank, which lets files with CRLF line ends through.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The dot is an ordinary character here: a.b is one flat name, not a key b inside a table a.
bool isBareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

void skipSpaces(Parser* ps) {
    while (ps->p < ps->end && (*ps->p == ' ' || *ps->p == '\t')) ps->p++;
}

// Blanks, line feeds and comments: what may stand between lines and between
// the items of an array.
void skipGap(Parser* ps) {
    while (ps->p < ps->end) {
        char c = *ps->p;
        if (isBlank(c)) {
            ps->p++;
        } else if (c == '\n') {
            // Line feeds are counted here alone. Strings cannot cross a line and skipToLineFeed
            // stops in front of the line feed, so none is missed.
            ps->line++;
            ps->p++;
        } else if (c == '#') {
            while (ps->p < ps->end && *ps->p != '\n') ps->p++;
        } else {
            break;
        }
    }
}

void skipToLineFeed(Parser* ps) {
    const char* lf = (const char*)memchr(ps->p, '\n', (size_t)(ps->end - ps->p));
    ps->p = lf ? lf : ps->end;
}

// Expects a code the caller has checked, at most 0x10FFFF and no surrogate, and room for four
// bytes. 0x20AC becomes E2 82 AC.
size_t utf8Encode(uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = (char)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (char)(0xC0 | (code >> 6));
        out[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = (char)(0xE0 | (code >> 12));
        out[1] = (char)(0x80 | ((code >> 6) & 0x3F));
        out[2] = (char)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (code >> 18));
    out[1] = (char)(0x80 | ((code >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((code >> 6) & 0x3F));
    out[3] = (char)(0x80 | (code & 0x3F));
    return 4;
}

// A basic or literal string at ps->p that closes on its line. The decoded
// text is never longer than the raw one, so one buffer of the line's length
// holds it.
bool readQuoted(Parser* ps, char** out) {
    char quote = *ps->p;
    // The walk uses a local pointer and moves ps->p on success alone, so after a refusal the
    // caller still stands at the opening quote.
    const char* start = ps->p + 1;
    const char* lineEnd = (const char*)memchr(start, '\n', (size_t)(ps->end - start));
    if (!lineEnd) lineEnd = ps->end;
    char* buffer = (char*)tomlAlloc((size_t)(lineEnd - start) + 1);
    if (!buffer) return false;
    size_t n = 0;
    const char* c = start;
    for (;;) {
        if (c >= lineEnd) break;
        char ch = *c;
        // Three quotes in a row therefore read as an empty string, and the third one makes
        // readKeyLine refuse the line.
        if (ch == quote) {
            buffer[n] = 0;
            ps->p = c + 1;
            *out = buffer;
            return true;
        }
        // A NUL byte would silently cut the text.
        if (ch == 0) break;
        // Between single quotes a backslash is plain text.
        if (quote == '\'' || ch != '\\') {
            buffer[n++] = ch;
            c++;
            continue;
        }
        c++;
        if (c >= lineEnd) break;
        char escape = *c++;
        if (escape == '"' || escape == '\\') {
            buffer[n++] = escape;
        } else if (escape == 'n') {
            buffer[n++] = '\n';
        } else if (escape == 'r') {
            buffer[n++] = '\r';
        } else if (escape == 't') {
            buffer[n++] = '\t';
        } else if (escape == 'u' || escape == 'U') {
            int digits = escape == 'u' ? 4 : 8;
            // Without this check the digit loop could run over the line feed or past the end of
            // the text.
            if (lineEnd - c < digits) break;
            uint32_t code = 0;
            bool good = true;
            for (int i = 0; i < digits; i++) {
                int d = hexDigitValue(c[i]);
                if (d < 0) good = false;
                code = (code << 4) | (uint32_t)(d < 0 ? 0 : d);
            }
            // Only what UTF-8 can carry as a scalar value. Every value is
            // handed on as a zero-terminated text, so a zero would cut it:
            // that line is refused with its own warning.
            if (good && code == 0) ps->zeroEscape = true;
            // Surrogates are refused even in pairs, so a character above 0xFFFF has to be written
            // with \U and eight digits.
            if (!good || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) break;
            c += digits;
            n += utf8Encode(code, buffer + n);
        } else {
            break;
        }
    }
    free(buffer);
    return false;
}

// Lengths are treated differently by form: a quoted name that is too long is cut to TOML_NAME_SIZE
// - 1 bytes, a bare one is refused. In both cases out is terminated when the result is true.
bool readName(Parser* ps, char out[TOML_NAME_SIZE]) {
    if (ps->p >= ps->end) return false;
    if (*ps->p == '"' || *ps->p == '\'') {
        char* text = nullptr;
        if (!readQuoted(ps, &text)) return false;
        size_t length = strlen(text);
        if (length > TOML_NAME_SIZE - 1) length = TOML_NAME_SIZE - 1;
        memcpy(out, text, length);
        out[length] = 0;
        free(text);
        return true;
    }
    const char* start = ps->p;
    while (ps->p < ps->end && isBareChar(*ps->p)) {
        if (ps->p - start >= TOML_NAME_SIZE - 1) return false;
        ps->p++;
    }
    size_t length = (size_t)(ps->p - start);
    // Reached for a line that starts with '=' or another character no bare name may hold.
    if (length == 0) return false;
    memcpy(out, start, length);
    out[length] = 0;
    return true;
}

bool startsHex(const char* t) {
    if (*t == '+' || *t == '-') t++;
    return t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

// A bare scalar: up to a blank, line feed, '#', ',' or ']'.
bool readBare(Parser* ps, TomlValue* value) {
    const char* start = ps->p;
    while (ps->p < ps->end) {
        char c = *ps->p;
        if (isBlank(c) || c == '\n' || c == '#' || c == ',' || c == ']') break;
        ps->p++;
    }
    size_t length = (size_t)(ps->p - start);
    // A NUL byte inside is no value; it would also cut the text.
    if (length == 0 || memchr(start, 0, length)) return false;
    char* text = (char*)tomlAlloc(length + 1);
    if (!text) return false;
    // Underscores are digit separators and are dropped, so 1_000 is kept as 1000.
    size_t n = 0;
    for (size_t i = 0; i < length; i++)
        if (start[i] != '_') text[n++] = start[i];
    text[n] = 0;
    if (!strcmp(text, "true") || !strcmp(text, "false")) {
        value->type = TOML_BOOL;
        value->text = text;
        return true;
    }
    // strtod serves purely as a check that the whole text is a number. Its result is thrown away
    // and the text kept, so the getters can convert it to the type they need.
    char* stop = text;
    // strtod would step over a leading form feed or vertical tab.
    if (n > 0 && !isspace((unsigned char)text[0])) strtod(text, &stop);
    if (stop == text || *stop != 0) {
        free(text);
        return false;
    }
    // inf and nan are floats too, so that a float keeps its type when saved.
    bool hex = startsHex(text);
    // Hex digits include E, so without the hex test 0x1E would pass for a float. 1e5 and 2.0 are
    // floats, 17 is an integer.
    bool fractional = strpbrk(text, ".eE") != nullptr || strpbrk(text, "iInN") != nullptr;
    value->type = fractional && !hex ? TOML_FLOAT : TOML_INTEGER;
    value->text = text;
    return true;
}

// The caller makes sure that a character is left to look at; readValue and readArray both test for
// the end first.
bool readScalar(Parser* ps, TomlValue* value) {
    if (*ps->p == '"' || *ps->p == '\'') {
        value->type = TOML_STRING;
        return readQuoted(ps, &value->text);
    }
    return readBare(ps, value);
}

// Takes over text on success alone; after false the caller still has to free it. Capacity doubles,
// and the test before it keeps the doubling within int32_t.
bool arrayAppend(TomlValue* value, char* text) {
    if (value->count == value->capacity) {
        if (value->capacity > INT32_MAX / 2) return false;
        int32_t capacity = value->capacity ? value->capacity * 2 : TOML_LIST_START;
        char** grown = (char**)tomlRealloc(value->items, (size_t)capacity * sizeof(char*));
        if (!grown) return false;
        value->items = grown;
        value->capacity = capacity;
    }
    value->items[value->count++] = text;
    return true;
}

// Items and commas must alternate, which afterItem tracks. On failure the items read so far stay
// in value and readKeyLine frees them.
bool readArray(Parser* ps, TomlValue* value) {
    value->type = TOML_ARRAY;
    ps->p++;
    bool afterItem = false;
    for (;;) {
        skipGap(ps);
        // An array that is not closed swallows the text up to its end.
        if (ps->p >= ps->end) return false;
        char c = *ps->p;
        if (c == ']') {
            // Also after a trailing comma: the writer puts one after the last item.
            ps->p++;
            return true;
        }
        if (afterItem) {
            if (c != ',') return false;
            ps->p++;
            afterItem = false;
            continue;
        }
        // Nested arrays, inline tables and a comma without an item before it are not supported.
        // Item types are not kept either: [1, "a"] is stored as the two texts 1 and a.
        if (c == '[' || c == '{' || c == ',') return false;
        TomlValue item = {};
        if (!readScalar(ps, &item)) return false;
        if (!arrayAppend(value, item.text)) {
            free(item.text);
            return false;
        }
        afterItem = true;
    }
}

bool readValue(Parser* ps, TomlValue* value) {
    if (ps->p >= ps->end) return false;
    if (*ps->p == '[') return readArray(ps, value);
    return readScalar(ps, value);
}

// Returns the number of earlier headers with this name, which becomes the index of the new one:
// the first [[x]] gets 0, the second 1. The row's seen count ends up as the total that
// tomlTableCount reports.
int tableOccurrence(TomlDoc* doc, const char* name) {
    for (int32_t i = 0; i < doc->arrayCount; i++)
        if (!strcmp(doc->arrays[i].name, name)) return doc->arrays[i].seen++;
    if (doc->arrayCount == doc->arrayCapacity) {
        if (doc->arrayCapacity > INT32_MAX / 2) return -1;
        int32_t capacity = doc->arrayCapacity ? doc->arrayCapacity * 2 : TOML_LIST_START;
        TomlTableArray* grown =
            (TomlTableArray*)tomlRealloc(doc->arrays, (size_t)capacity * sizeof(TomlTableArray));
        if (!grown) return -1;
        doc->arrays = grown;
        doc->arrayCapacity = capacity;
    }
    TomlTableArray* row = &doc->arrays[doc->arrayCount++];
    memcpy(row->name, name, sizeof row->name);
    row->seen = 1;
    return 0;
}

bool readHeader(Parser* ps, char table[TOML_NAME_SIZE], int* occurrence, TomlDoc* doc) {
    bool isArray = ps->p + 1 < ps->end && ps->p[1] == '[';
    ps->p += isArray ? 2 : 1;
    skipSpaces(ps);
    char name[TOML_NAME_SIZE];
    if (!readName(ps, name)) return false;
    skipSpaces(ps);
    if (ps->p >= ps->end || *ps->p != ']') return false;
    ps->p++;
    if (isArray) {
        if (ps->p >= ps->end || *ps->p != ']') return false;
        ps->p++;
    }
    // Written once the brackets are known to close, so a bad header leaves the former table name
    // in place; tomlParseText then drops the keys below it.
    memcpy(table, name, TOML_NAME_SIZE);
    *occurrence = isArray ? tableOccurrence(doc, name) : -1;
    // Whatever follows the closing bracket on this line is passed over without a check.
    skipToLineFeed(ps);
    return true;
}

// 1 stored, 0 malformed line (or, without keep, read and dropped), -1 the
// entry list cannot grow.
int readKeyLine(Parser* ps, TomlDoc* doc, const char* table, int occurrence, bool keep) {
    char key[TOML_NAME_SIZE];
    if (!readName(ps, key)) return 0;
    skipSpaces(ps);
    if (ps->p >= ps->end || *ps->p != '=') return 0;
    ps->p++;
    skipSpaces(ps);
    // Starts zeroed so that valueFree is valid on each failing path, however far the reading got.
    TomlValue value = {};
    if (!readValue(ps, &value)) {
        valueFree(&value);
        return 0;
    }
    skipSpaces(ps);
    // After the value there may be just a comment or the end of the line; key = 1 2 is refused.
    if (ps->p < ps->end && *ps->p != '\n' && *ps->p != '\r' && *ps->p != '#') {
        valueFree(&value);
        return 0;
    }
    if (!keep) {
        // Read whole, so that an array spanning lines is passed over as one.
        valueFree(&value);
        skipToLineFeed(ps);
        return 0;
    }
    // Room is made before the value changes owner, so a failure here can still free it. The
    // entries already stored stay usable.
    if (doc->count == doc->capacity) {
        TomlEntry* grown = nullptr;
        int32_t capacity = doc->capacity ? doc->capacity * 2 : TOML_LIST_START;
        if (doc->capacity <= INT32_MAX / 2)
            grown = (TomlEntry*)tomlRealloc(doc->entries, (size_t)capacity * sizeof(TomlEntry));
        if (!grown) {
            valueFree(&value);
            return -1;
        }
        doc->entries = grown;
        doc->capacity = capacity;
    }
    TomlEntry* entry = &doc->entries[doc->count++];
    memset(entry, 0, sizeof *entry);
    memcpy(entry->table, table, TOML_NAME_SIZE);
    entry->occurrence = occurrence;
    memcpy(entry->key, key, TOML_NAME_SIZE);
    // Text and items now belong to the entry and tomlFree releases them, so value must not be
    // freed from here on. A repeated key is stored again as well; tomlFind returns the first.
    entry->type = value.type;
    entry->value = value.text;
    entry->items = value.items;
    entry->itemCount = value.count;
    skipToLineFeed(ps);
    return 1;
}

const char* pathText(const char* path) { return path ? path : "(text)"; }

}  // namespace

void tomlTestFailAlloc(int nth) { g_failNth = nth; }

// Adds to whatever doc already holds, so a new one has to be zeroed beforehand. The entries keep
// copies, and text may be released after the call.
int tomlParseText(TomlDoc* doc, const char* text, size_t length, const char* path) {
    if (!doc || !text) return 0;
    Parser ps = {text, text + length, 1, path, false};
    skipGap(&ps);
    // No TOML line can begin with a brace, so one in front of everything else marks JSON, and the
    // text is refused whole instead of line by line.
    if (ps.p < ps.end && *ps.p == '{') {
        LOGF(LOG_WARN, "toml: %s is JSON, not TOML; ignored", pathText(path));
        return -1;
    }
    char table[TOML_NAME_SIZE] = "";
    int occurrence = -1;
    // After a header that could not be read the keys below it belong to no
    // table we know: they are skipped until the next good header.
    bool underBadHeader = false;
    for (;;) {
        skipGap(&ps);
        if (ps.p >= ps.end) break;
        // Remembered before reading, because an array can move ps.line on; the warning then names
        // the line where the key stands.
        int line = ps.line;
        ps.zeroEscape = false;
        bool good;
        if (*ps.p == '[') {
            good = readHeader(&ps, table, &occurrence, doc);
            underBadHeader = !good;
        } else {
            int result = readKeyLine(&ps, doc, table, occurrence, !underBadHeader);
            if (result < 0) return 0;
            good = result > 0;
        }
        if (!good) {
            if (ps.zeroEscape)
                LOGF(LOG_WARN, "toml: %s:%d: \\u0000 in a string is not supported (values end at a zero byte); "
                     "line skipped", pathText(path), line);
            else
                LOGF(LOG_WARN, "toml: %s:%d: unsupported or malformed line skipped", pathText(path), line);
            // Continues from where reading stopped. If an array failed on a later line, its
            // remaining lines are tried as lines of their own.
            skipToLineFeed(&ps);
        }
    }
    return 0;
}

int tomlLoadFile(TomlDoc* doc, const char* path) {
    if (!doc) return -1;
    // Cleared before the first way out, so tomlFree may be called on doc even when loading fails.
    memset(doc, 0, sizeof *doc);
    if (!path) return -1;
    FILE* file = fopen(path, "rb");
    if (!file) return -1;
    size_t capacity = 4096;
    size_t length = 0;
    char* buffer = (char*)tomlAlloc(capacity);
    bool good = buffer != nullptr;
    while (good) {
        // One byte is held back for the terminating zero: the first buffer of 4,096 grows once
        // 4,095 bytes are in.
        if (length + 1 >= capacity) {
            char* grown = capacity <= SIZE_MAX / 2 ? (char*)tomlRealloc(buffer, capacity * 2) : nullptr;
            if (!grown) {
                good = false;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        size_t n = fread(buffer + length, 1, capacity - length - 1, file);
        length += n;
        // A read of nothing means either end of file or an error; the ferror test after the loop
        // tells them apart.
        if (n == 0) break;
    }
    if (ferror(file)) good = false;
    fclose(file);
    if (!good) {
        free(buffer);
        return -1;
    }
    buffer[length] = 0;
    int result = tomlParseText(doc, buffer, length, path);
    free(buffer);
    return result;
}

// Leaves doc zeroed, so it can be freed again or filled anew.
void tomlFree(TomlDoc* doc) {
    if (!doc) return;
    for (int32_t i = 0; i < doc->count; i++) {
        TomlEntry* entry = &doc->entries[i];
        free(entry->value);
        for (int32_t k = 0; k < entry->itemCount; k++) free(entry->items[k]);
        free(entry->items);
    }
    free(doc->entries);
    free(doc->arrays);
    memset(doc, 0, sizeof *doc);
}

// Keys above the first header have the table name "", and those and keys of plain [table] sections
// have occurrence -1; [[table]] sections count from 0. The search runs in file order, so of two
// equal keys the first wins.
const TomlEntry* tomlFind(const TomlDoc* doc, const char* table, int occurrence, const char* key) {
    if (!doc || !table || !key) return nullptr;
    for (int32_t i = 0; i < doc->count; i++) {
        const TomlEntry* entry = &doc->entries[i];
        if (entry->occurrence == occurrence && !strcmp(entry->key, key) && !strcmp(entry->table, table))
            return entry;
    }
    return nullptr;
}

// Floats are accepted and lose their fraction: 3.9 gives 3. Base 0 lets 0x10 read as 16, and
// values outside int are clamped, so 3000000000 gives 2147483647. On -1 out is untouched, which
// lets a caller set its default first.
int tomlGetInt(const TomlDoc* doc, const char* table, int occurrence, const char* key, int* out) {
    const TomlEntry* entry = tomlFind(doc, table, occurrence, key);
    if (!entry || (entry->type != TOML_INTEGER && entry->type != TOML_FLOAT) || !entry->value) return -1;
    long long value = strtoll(entry->value, nullptr, 0);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    if (out) *out = (int)value;
    return 0;
}

// Integers are accepted too, so a hand-written 2 serves where 2.0 is meant.
int tomlGetFloat(const TomlDoc* doc, const char* table, int occurrence, const char* key, float* out) {
    const TomlEntry* entry = tomlFind(doc, table, occurrence, key);
    if (!entry || (entry->type != TOML_INTEGER && entry->type != TOML_FLOAT) || !entry->value) return -1;
    if (out) *out = strtof(entry->value, nullptr);
    return 0;
}

int tomlGetBool(const TomlDoc* doc, const char* table, int occurrence, const char* key, int* out) {
    const TomlEntry* entry = tomlFind(doc, table, occurrence, key);
    if (!entry || entry->type != TOML_BOOL || !entry->value) return -1;
    if (out) *out = !strcmp(entry->value, "true") ? 1 : 0;
    return 0;
}

// Text that does not fit is cut to size - 1 bytes and still counts as found. Without a buffer the
// call just tells whether a string of that name exists.
int tomlGetString(const TomlDoc* doc, const char* table, int occurrence, const char* key, char* buffer,
                  size_t size) {
    const TomlEntry* entry = tomlFind(doc, table, occurrence, key);
    if (!entry || entry->type != TOML_STRING || !entry->value) return -1;
    if (!buffer || size == 0) return 0;
    size_t length = strlen(entry->value);
    if (length > size - 1) length = size - 1;
    memcpy(buffer, entry->value, length);
    buffer[length] = 0;
    return 0;
}

// Sections without a single key are counted as well, since the count is raised by the header.
// Valid occurrence numbers run from 0 to the result less one.
int tomlTableCount(const TomlDoc* doc, const char* name) {
    if (!doc || !name) return 0;
    for (int32_t i = 0; i < doc->arrayCount; i++)
        if (!strcmp(doc->arrays[i].name, name)) return doc->arrays[i].seen;
    return 0;
}

// ---- writing

namespace {

// Mirrors the limits of readName for bare names, the length included, so the two have to change
// together.
bool isBareName(const char* name) {
    size_t length = 0;
    for (const char* c = name; *c; c++, length++)
        if (!isBareChar(*c)) return false;
    return length > 0 && length < (size_t)TOML_NAME_SIZE;
}

// A name the reader would not take bare (empty, spaces, quotes, non-ASCII)
// goes out quoted, so that what is written can be read back.
void writeName(FILE* file, const char* name) {
    if (!name) name = "";
    if (isBareName(name))
        fputs(name, file);
    else
        tomlWriteString(file, name);
}

}  // namespace

void tomlWriteTable(FILE* file, const char* name) {
    if (!file) return;
    fputs("\n[", file);
    writeName(file, name);
    fputs("]\n", file);
}

// Each call opens one more occurrence of the table, and the keys written after it belong to that
// one until the next header.
void tomlWriteTableArray(FILE* file, const char* name) {
    if (!file) return;
    fputs("\n[[", file);
    writeName(file, name);
    fputs("]]\n", file);
}

void tomlWriteInt(FILE* file, const char* key, int value) {
    if (!file) return;
    writeName(file, key);
    fprintf(file, " = %d\n", value);
}

void tomlWriteBool(FILE* file, const char* key, int flag) {
    if (!file) return;
    writeName(file, key);
    fprintf(file, " = %s\n", flag ? "true" : "false");
}

// Four fixed decimals, so anything smaller than 0.00005 in size comes out as zero. The decimals
// also make a whole number read back as a float: 2 is written 2.0000.
void tomlWriteFloat(FILE* file, const char* key, double value) {
    if (!file) return;
    writeName(file, key);
    fprintf(file, " = %.4f\n", value);
}

void tomlWriteKeyString(FILE* file, const char* key, const char* text) {
    if (!file) return;
    writeName(file, key);
    fputs(" = ", file);
    tomlWriteString(file, text);
    fputc('\n', file);
}

// Plain characters are gathered into runs and written in one piece; a special one first flushes
// the run before it. For a"b that is a, then \", then b.
void tomlWriteString(FILE* file, const char* text) {
    if (!file) return;
    if (!text) text = "";
    fputc('"', file);
    const char* run = text;
    for (const char* c = text;; c++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up count as plain and are copied as they are,
        // not taken for control characters.
        unsigned char ch = (unsigned char)*c;
        bool plain = ch >= 32 && ch != 127 && ch != '"' && ch != '\\';
        if (ch != 0 && plain) continue;
        if (c > run) fwrite(run, 1, (size_t)(c - run), file);
        run = c + 1;
        // The terminator comes through the same path as a special character so that the last run
        // is flushed before the loop ends.
        if (ch == 0) break;
        if (ch == '\t')
            fputs("\\t", file);
        else if (ch == '\n')
            fputs("\\n", file);
        else if (ch == '\r')
            fputs("\\r", file);
        else if (ch == '"' || ch == '\\')
            fprintf(file, "\\%c", ch);
        else
            fprintf(file, "\\u%04x", ch);
    }
    fputc('"', file);
}

// One item per line, with a comma after the last one too, which readArray accepts. A null item is
// written as an empty string, and no items at all as [].
void tomlWriteStringArray(FILE* file, const char* key, const char* const* texts, int count) {
    if (!file) return;
    writeName(file, key);
    fputs(" = [", file);
    if (count <= 0 || !texts) {
        fputs("]\n", file);
        return;
    }
    for (int i = 0; i < count; i++) {
        fputs(i == 0 ? "\n\t" : ",\n\t", file);
        tomlWriteString(file, texts[i]);
    }
    fputs(",\n]\n", file);
}

void tomlWriteIntArray(FILE* file, const char* key, const int* values, int count) {
    if (!file) return;
    writeName(file, key);
    fputs(" = [", file);
    // A null list is written as an empty array, whatever the count.
    for (int i = 0; values && i < count; i++) fprintf(file, i ? ", %d" : "%d", values[i]);
    fputs("]\n", file);
}

void tomlWriteFloatArray(FILE* file, const char* key, const float* values, int count) {
    if (!file) return;
    writeName(file, key);
    fputs(" = [", file);
    for (int i = 0; values && i < count; i++) fprintf(file, i ? ", %.4f" : "%.4f", (double)values[i]);
    fputs("]\n", file);
}

// The temporary file lies beside the target, so the rename in tomlFileEnd stays within one
// directory. tmpPath must be kept and passed on to that call.
FILE* tomlFileBegin(const char* target, char* tmpPath, size_t tmpSize) {
    if (!target || !tmpPath || tmpSize == 0) return nullptr;
    int length = snprintf(tmpPath, tmpSize, "%s.tmp", target);
    // A cut temporary path would be some other file: refuse it.
    FILE* file = length >= 0 && (size_t)length < tmpSize ? fopen(tmpPath, "wb") : nullptr;
    if (!file) LOGF(LOG_ERROR, "toml: cannot write %s", tmpPath);
    return file;
}

// Takes over file and closes it on success and failure alike. Any failure removes the temporary
// file and leaves the target as it was.
int tomlFileEnd(FILE* file, const char* tmpPath, const char* target) {
    if (!file) return -1;
    bool good = ferror(file) == 0;
    // The call stands in front of good so that it runs even after an earlier error; for fclose
    // below the same order keeps the file from staying open.
    good = fflush(file) == 0 && good;
    // On disk before the rename, so a crash leaves the old file or the new one.
    int fd = fileno(file);
    if (fd >= 0 && fsync(fd) != 0) good = false;
    good = fclose(file) == 0 && good;
    if (!good) {
        if (tmpPath) remove(tmpPath);
        LOGF(LOG_ERROR, "toml: failed to write %s", target ? target : "");
        return -1;
    }
    // Renaming over an existing target replaces it in one step on POSIX systems, so a reader sees
    // the old content or the new, not a mixture.
    if (!tmpPath || !target || rename(tmpPath, target) != 0) {
        if (tmpPath) remove(tmpPath);
        LOGF(LOG_ERROR, "toml: failed to commit %s", target ? target : "");
        return -1;
    }
    return 0;
}
