// JSON reader: one recursive pass, every node and text charged to a budget.
#include "base/json.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/arena.h"
#include "core/string_util.h"

// Turns JSON text into a tree of nodes in the caller's arena and offers lookups that give a
// default instead of failing. jsonParse sets up one JsonParser, and valueRead chooses the reader
// by the first character; containerRead calls valueRead again for each child. The readers share
// the position, the budget, the current arena chunk and a stack of children whose containers are
// still open. A reader that fails records an error and returns null, and each caller passes the
// null up, so a failed parse yields no partial tree. The lookups accept a null or wrongly typed
// value, so they can be chained.
static std::atomic<bool (*)()> g_allocHook{nullptr};

void jsonSetAllocHook(bool (*fail)()) { g_allocHook.store(fail); }

// Shared with the writer (json_write.cpp).
bool jsonAllocFails() {
    // The hook is read once into a local, so a change by another thread cannot come between the
    // null test and the call.
    bool (*hook)() = g_allocHook.load(std::memory_order_relaxed);
    return hook && hook();
}

static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

static inline void skipBlanks(JsonParser* p) {
    while (p->pos < p->end && isBlank(*p->pos)) p->pos++;
}

// First quote or backslash in [s, end), or end. Sixteen bytes a step.
static inline const char* quoteOrBackslash(const char* s, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // A full 16 bytes must remain, so the load never passes end; the plain loop below handles the
    // rest. Bit i of mask stands for byte i, and counting trailing zeros therefore finds the first
    // match: a quote at byte 5 sets bit 5 and gives s + 5.
    while (end - s >= 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)s);
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (mask) return s + __builtin_ctz((unsigned)mask);
        s += 16;
    }
#endif
    while (s < end && *s != '"' && *s != '\\') s++;
    return s;
}

static void fail(JsonParser* p, const char* message, const char* at) {
    if (p->error[0]) return;  // the first error wins
    // at must point into the text being parsed, because the message gives its distance from the
    // start.
    snprintf(p->error, sizeof p->error, "%s at byte %zu", message, (size_t)(at - p->start));
}

// A new chunk (or, for a large request, memory of its own) from the arena.
static void* takeSlow(JsonParser* p, size_t need) {
    // A large request leaves the current chunk alone, so the space left in it still serves the
    // small nodes that follow.
    if (need > JSON_CHUNK_MAX / 4) return arenaAlloc(p->arena, need);
    size_t size = need > p->chunkNext ? need : p->chunkNext;
    char* chunk = (char*)arenaAlloc(p->arena, size);
    if (!chunk) return nullptr;
    // Chunks double up to JSON_CHUNK_MAX, which keeps the number of arena calls small for long
    // documents. Whatever was left in the previous chunk is given up.
    p->chunkNext = size < JSON_CHUNK_MAX / 2 ? size * 2 : JSON_CHUNK_MAX;
    p->chunk = chunk + need;
    p->chunkLeft = size - need;
    return chunk;
}

// Charges charge bytes and allocates size; null (with the error recorded)
// when either the budget or the arena says no.
static inline void* take(JsonParser* p, size_t charge, size_t size) {
    // The budget is checked before anything is allocated and is never paid back, so it bounds the
    // whole document however the memory is laid out.
    if (charge > p->budget) {
        fail(p, "document too large", p->pos);
        return nullptr;
    }
    p->budget -= charge;
    void* memory = nullptr;
    // The hook is asked on each request, even one that the current chunk could serve, so a test
    // can make any single node, text or list fail.
    if (!jsonAllocFails()) {
        size_t need = (size + 7) & ~(size_t)7;  // every node and list stays pointer-aligned
        if (need <= p->chunkLeft) {
            memory = p->chunk;
            p->chunk += need;
            p->chunkLeft -= need;
        } else {
            memory = takeSlow(p, need);
        }
    }
    if (!memory) fail(p, "out of memory", p->pos);
    return memory;
}

static inline JsonValue* nodeMake(JsonParser* p, JsonType type) {
    JsonValue* node = (JsonValue*)take(p, JSON_NODE_CHARGE, sizeof(JsonValue));
    if (!node) return nullptr;
    // The readers rely on the zeros: an empty container keeps count 0 and null lists, and null and
    // false keep number 0.
    memset(node, 0, sizeof *node);
    node->type = type;
    return node;
}

// Four hex digits at s, all before limit; -1 otherwise.
static int hex4(const char* s, const char* limit) {
    if (limit - s < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; i++) {
        int d = hexDigitValue(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Writes one to four bytes and returns the place after them, without a terminator. 0x20AC falls in
// the three-byte range and becomes E2 82 AC.
static char* utf8Put(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = (char)cp;
    } else if (cp < 0x800) {
        *out++ = (char)(0xC0 | (cp >> 6));
        *out++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = (char)(0xE0 | (cp >> 12));
        *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (char)(0x80 | (cp & 0x3F));
    } else {
        *out++ = (char)(0xF0 | (cp >> 18));
        *out++ = (char)(0x80 | ((cp >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (char)(0x80 | (cp & 0x3F));
    }
    return out;
}

// The position is at the opening quote. Returns the decoded text in the arena.
static const char* stringRead(JsonParser* p) {
    const char* open = p->pos + 1;
    const char* end = p->end;
    // The closing quote is the first one that no backslash escapes.
    const char* close = quoteOrBackslash(open, end);
    const char* firstEscape = close;
    while (close < end && *close == '\\') {
        // A backslash, the byte it escapes and a closing quote need three bytes. With two or fewer
        // left the string cannot end, and close + 2 could pass the end.
        if (end - close <= 2) {
            close = end;
            break;
        }
        close = quoteOrBackslash(close + 2, end);
    }
    if (close >= end) {
        fail(p, "unterminated string", open);
        return nullptr;
    }
    bool escaped = firstEscape < close;
    size_t raw = (size_t)(close - open);
    if (raw > JSON_STRING_MAX) {
        fail(p, "string over 16384 bytes", open);
        return nullptr;
    }
    char* text = (char*)take(p, raw + 1, raw + 1);
    if (!text) return nullptr;
    if (!escaped) {
        memcpy(text, open, raw);
        text[raw] = 0;
        p->pos = close + 1;
        return text;
    }
    memcpy(text, open, (size_t)(firstEscape - open));
    char* out = text + (firstEscape - open);
    const char* s = firstEscape;
    while (s < close) {
        // No bare quote lies before close, so this finds the next backslash.
        const char* b = quoteOrBackslash(s, close);
        memcpy(out, s, (size_t)(b - s));
        out += b - s;
        s = b;
        if (s >= close) break;
        char c = s[1];  // the scan proved a byte follows every backslash
        s += 2;
        switch (c) {
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'b':
        case 'f': *out++ = ' '; break;
        case 'u': {
            int v = hex4(s, close);
            if (v < 0) {
                fail(p, "bad unicode escape", s);
                return nullptr;
            }
            s += 4;
            uint32_t cp = (uint32_t)v;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // A high surrogate counts only with a low one right behind it: D83D and DE00 give
                // 0x10000 + 0xF400 + 0x200 = 0x1F600. Otherwise it becomes U+FFFD and s stays put,
                // so the text that follows is decoded on its own.
                int low = (close - s >= 6 && s[0] == '\\' && s[1] == 'u') ? hex4(s + 2, close) : -1;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + ((uint32_t)low - 0xDC00);
                    s += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            out = utf8Put(out, cp);
            break;
        }
        // Covers the quote, the backslash and the slash; any other escaped character is also kept
        // as itself, without its backslash.
        default: *out++ = c; break;
        }
    }
    *out = 0;
    p->pos = close + 1;
    return text;
}

static locale_t numericLocale() {
    // Created once, on first use, and kept for the life of the program; the language makes this
    // initialization thread-safe.
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

static bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

static JsonValue* numberRead(JsonParser* p) {
    const char* s = p->pos;
    // Fast path: a plain integer of up to 15 digits is exact as a double,
    // the same value the full conversion gives.
    {
        const char* d = s + (*s == '-');
        const char* e = d;
        uint64_t whole = 0;
        while (e < p->end && e - d < 16 && (unsigned)(*e - '0') < 10) whole = whole * 10 + (uint64_t)(*e++ - '0');
        // The loop reads up to 16 digits so that a number of 16 or more is seen to be too long. 15
        // digits stay below 2^53, where a double holds each integer exactly. In 1.5 the dot after
        // the first digit sends it to the full conversion.
        size_t digits = (size_t)(e - d);
        if (digits >= 1 && digits <= 15 && (e == p->end || !isNumberChar(*e))) {
            JsonValue* node = nodeMake(p, JSON_NUMBER);
            if (!node) return nullptr;
            node->number = *s == '-' ? -(double)whole : (double)whole;
            p->pos = e;
            return node;
        }
    }
    const char* e = s;
    while (e < p->end && (size_t)(e - s) < JSON_NUMBER_MAX) {
        if (isNumberChar(*e)) {
            e++;
        } else {
            break;
        }
    }
    double v = 0;
    std::from_chars_result r = std::from_chars(s, e, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow and underflow keep the C library's answer (inf, 0 or a
        // denormal), and the C locale keeps '.' the decimal point.
        char run[JSON_NUMBER_MAX + 1];
        // The run needs its own terminator because strtod_l stops at a zero byte and the source
        // text has no such end. The scan above stops at JSON_NUMBER_MAX characters, so it fits.
        memcpy(run, s, (size_t)(e - s));
        run[e - s] = 0;
        char* stop = run;
        locale_t c = numericLocale();
        v = c ? strtod_l(run, &stop, c) : strtod(run, &stop);
        r.ptr = s + (stop - run);
    } else if (r.ec != std::errc()) {
        r.ptr = s;
    }
    // Nothing was converted, as with a lone minus. If only part of the run was, as in 1-2, the
    // position stops after the 1 and the caller rejects the rest.
    if (r.ptr == s) {
        fail(p, "bad number", s);
        return nullptr;
    }
    JsonValue* node = nodeMake(p, JSON_NUMBER);
    if (!node) return nullptr;
    node->number = v;
    p->pos = r.ptr;
    return node;
}

static bool stackPush(JsonParser* p, const char* key, JsonValue* value) {
    if (p->stackCount == p->stackCapacity) {
        size_t cap = p->stackCapacity ? p->stackCapacity * 2 : 64;
        JsonValue** values = jsonAllocFails() ? nullptr : (JsonValue**)realloc(p->stackValues, cap * sizeof *values);
        if (!values) return false;
        // Stored at once, because realloc may have freed the old block. If the keys then fail to
        // grow, the capacity keeps its old value, which both lists still satisfy, and jsonParse
        // frees them.
        p->stackValues = values;
        const char** keys = jsonAllocFails() ? nullptr : (const char**)realloc(p->stackKeys, cap * sizeof *keys);
        if (!keys) return false;
        p->stackKeys = keys;
        p->stackCapacity = cap;
    }
    p->stackValues[p->stackCount] = value;
    p->stackKeys[p->stackCount] = key;
    p->stackCount++;
    return true;
}

static JsonValue* valueRead(JsonParser* p, int depth);

static JsonValue* containerRead(JsonParser* p, int depth, bool object) {
    JsonValue* node = nodeMake(p, object ? JSON_OBJECT : JSON_ARRAY);
    if (!node) return nullptr;
    const char closer = object ? '}' : ']';
    p->pos++;
    skipBlanks(p);
    if (p->pos < p->end && *p->pos == closer) {
        p->pos++;
        return node;
    }
    // Open containers share one stack, each owning the entries from its base up. In [1,[2,3],4]
    // the outer base is 0 and the inner one 1; the inner array copies 2 and 3 out and drops the
    // count back to 1 before it is pushed as a single child itself.
    size_t base = p->stackCount;
    for (;;) {
        const char* key = nullptr;
        if (object) {
            if (p->pos >= p->end || *p->pos != '"') {
                fail(p, "object key expected", p->pos);
                return nullptr;
            }
            key = stringRead(p);
            if (!key) return nullptr;
            skipBlanks(p);
            if (p->pos >= p->end || *p->pos != ':') {
                fail(p, "colon expected", p->pos);
                return nullptr;
            }
            p->pos++;
        }
        JsonValue* child = valueRead(p, depth + 1);
        if (!child) return nullptr;
        if (!stackPush(p, key, child)) {
            fail(p, "out of memory", p->pos);
            return nullptr;
        }
        skipBlanks(p);
        // After a comma another child is required: in [1,] valueRead meets the bracket and fails,
        // and in an object the key check does.
        if (p->pos < p->end && *p->pos == ',') {
            p->pos++;
            skipBlanks(p);
            continue;
        }
        if (p->pos < p->end && *p->pos == closer) break;
        fail(p, object ? "comma or closing brace expected" : "comma or closing bracket expected", p->pos);
        return nullptr;
    }
    size_t count = p->stackCount - base;
    if (count > UINT32_MAX) {
        fail(p, "document too large", p->pos);
        return nullptr;
    }
    size_t bytes = count * sizeof(JsonValue*);
    // The charge is 8 bytes an entry whatever the size of a pointer, so the same document meets
    // the same limit on each platform.
    node->values = (JsonValue**)take(p, 8 * count, bytes);
    if (!node->values) return nullptr;
    memcpy(node->values, p->stackValues + base, bytes);
    if (object) {
        node->keys = (const char**)take(p, 8 * count, count * sizeof(const char*));
        if (!node->keys) return nullptr;
        memcpy(node->keys, p->stackKeys + base, count * sizeof(const char*));
    }
    node->count = (uint32_t)count;
    p->stackCount = base;
    p->pos++;
    return node;
}

static JsonValue* valueRead(JsonParser* p, int depth) {
    skipBlanks(p);
    if (p->pos >= p->end) {
        fail(p, "unexpected end", p->pos);
        return nullptr;
    }
    // The root has depth 0, and scalars are checked like containers. This bounds the recursion,
    // and with it the call stack, whatever the input.
    if (depth > JSON_MAX_DEPTH) {
        fail(p, "nesting too deep", p->pos);
        return nullptr;
    }
    size_t left = (size_t)(p->end - p->pos);
    char c = *p->pos;
    switch (c) {
    case '[': return containerRead(p, depth, false);
    case '{': return containerRead(p, depth, true);
    case '"': {
        JsonValue* node = nodeMake(p, JSON_STRING);
        if (!node) return nullptr;
        node->text = stringRead(p);
        return node->text ? node : nullptr;
    }
    case 't':
    case 'f':
    case 'n': {
        JsonType type = JSON_NULL;
        double number = 0;
        size_t n = 0;
        if (left >= 4 && memcmp(p->pos, "true", 4) == 0) {
            type = JSON_BOOL, number = 1, n = 4;
        } else if (left >= 5 && memcmp(p->pos, "false", 5) == 0) {
            type = JSON_BOOL, n = 5;
        } else if (left >= 4 && memcmp(p->pos, "null", 4) == 0) {
            n = 4;
        }
        // Only the literal's own bytes are compared, so truex passes here with n = 4 and its x is
        // refused by the container or by the check for text after the root.
        if (!n) break;
        JsonValue* node = nodeMake(p, type);
        if (!node) return nullptr;
        node->number = number;
        p->pos += n;
        return node;
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9')) return numberRead(p);
        break;
    }
    fail(p, "unexpected character", p->pos);
    return nullptr;
}

// The returned tree lives in the arena and is valid as long as that memory is. On failure the
// result is null and error, if given, holds the message in up to JSON_ERROR_MAX bytes; what was
// already taken from the arena is not handed back. A null text is read as an empty document and
// fails with an unexpected end.
JsonValue* jsonParse(Arena* arena, const char* text, size_t length, char* error) {
    if (error) error[0] = 0;
    JsonParser p;
    memset(&p, 0, sizeof p);
    static const char empty[1] = {0};
    p.start = text ? text : empty;
    p.pos = p.start;
    p.end = p.start + (text ? length : 0);
    p.arena = arena;
    size_t budget = JSON_BUDGET_MAX;
    // The budget grows with the text, 8 bytes for each byte plus a base, up to JSON_BUDGET_MAX.
    // Comparing by division first keeps 8 * length from overflowing.
    if (length < (JSON_BUDGET_MAX - JSON_BUDGET_BASE) / 8) budget = 8 * length + JSON_BUDGET_BASE;
    p.budget = budget;
    size_t first = length < JSON_CHUNK_MAX / 2 ? 2 * length : JSON_CHUNK_MAX;
    p.chunkNext = first < JSON_CHUNK_MIN ? JSON_CHUNK_MIN : (first + 15) & ~(size_t)15;

    JsonValue* root = valueRead(&p, 0);
    if (root) {
        skipBlanks(&p);
        if (p.pos < p.end) {
            snprintf(p.error, sizeof p.error, "text after the value at byte %zu", (size_t)(p.pos - p.start));
            root = nullptr;
        }
    }
    free(p.stackValues);
    free(p.stackKeys);
    if (!root && error) snprintf(error, JSON_ERROR_MAX, "%s", p.error);
    return root;
}

// Searches in document order, so the first of two equal keys wins. The cost grows with the number
// of members.
JsonValue* jsonMember(const JsonValue* value, const char* key) {
    if (!value || value->type != JSON_OBJECT || !key || !value->keys) return nullptr;
    for (uint32_t i = 0; i < value->count; i++) {
        const char* k = value->keys[i];
        if (k && strcmp(k, key) == 0) return value->values[i];
    }
    return nullptr;
}

int32_t jsonMemberInt(const JsonValue* value, const char* key) {
    const JsonValue* m = jsonMember(value, key);
    if (!m || m->type != JSON_NUMBER) return 0;
    double v = m->number;
    // Converting a double that int32_t cannot hold is undefined, so NaN gives 0 and values out of
    // range, infinities included, are clamped first. The cast then cuts towards zero: 2.9 gives 2
    // and -2.9 gives -2.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v > 2147483647.0) return INT32_MAX;
    return (int32_t)v;
}

const char* jsonMemberText(const JsonValue* value, const char* key) {
    const JsonValue* m = jsonMember(value, key);
    // A missing member, one of another type and an empty string all give the same empty text, so
    // callers cannot tell them apart but never get null.
    if (!m || m->type != JSON_STRING || !m->text) return "";
    return m->text;
}

// Accepts only a text made wholly of hex digits and copies it unchanged. out must have room for
// JSON_TOKEN_MAX bytes, terminator included; on a refusal it holds an empty text and the result is
// 0.
size_t jsonMemberToken(const JsonValue* value, const char* key, char* out) {
    out[0] = 0;
    const char* text = jsonMemberText(value, key);
    size_t n = strlen(text);
    if (n < 1 || n >= JSON_TOKEN_MAX) return 0;
    for (size_t i = 0; i < n; i++) {
        if (hexDigitValue(text[i]) < 0) return 0;
    }
    memcpy(out, text, n + 1);
    return n;
}
