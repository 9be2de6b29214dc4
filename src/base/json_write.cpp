// JSON writer: compact text into a growable buffer whose failure sticks, so
// a writer appends freely and tests once at the end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/json.h"

bool jsonAllocFails();  // json.cpp: the allocation test seam

// Makes room for more bytes and the closing NUL, so an append can write its terminator without a
// second test. The capacity doubles from 65,536 until it holds the need: 70,000 bytes in an empty
// buffer need 70,001 and get 131,072. False means failed is set and nothing may be written.
static bool bufferReserve(JsonBuffer* b, size_t more) {
    if (b->failed) return false;
    uint64_t need = b->length + more + 1;
    if (need < b->length) {  // wrapped
        b->failed = 1;
        return false;
    }
    if (need <= b->capacity) return true;
    uint64_t cap = b->capacity ? b->capacity : JSON_BUFFER_FIRST;
    while (cap < need) {
        if (cap > UINT64_MAX / 2) {
            b->failed = 1;
            return false;
        }
        cap *= 2;
    }
    // The result goes into a local first, because a failed realloc leaves the old block allocated.
    // The buffer keeps owning it and its owner can still free data.
    char* data = jsonAllocFails() ? nullptr : (char*)realloc(b->data, (size_t)cap);
    if (!data) {
        b->failed = 1;
        return false;
    }
    b->data = data;
    b->capacity = cap;
    return true;
}

void jsonBufferAppendBytes(JsonBuffer* buffer, const char* bytes, size_t length) {
    if (!bufferReserve(buffer, length)) return;
    if (length) memcpy(buffer->data + buffer->length, bytes, length);
    buffer->length += length;
    buffer->data[buffer->length] = 0;
}

void jsonBufferAppend(JsonBuffer* buffer, const char* text) {
    jsonBufferAppendBytes(buffer, text ? text : "", text ? strlen(text) : 0);
}

void jsonWriteString(JsonBuffer* buffer, const char* text) {
    if (!text) text = "";
    jsonBufferAppendBytes(buffer, "\"", 1);
    const char* run = text;
    const char* s = text;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c >= 32 && c != '"' && c != '\\') continue;
        jsonBufferAppendBytes(buffer, run, (size_t)(s - run));
        if (c == '"') {
            jsonBufferAppendBytes(buffer, "\\\"", 2);
        } else if (c == '\\') {
            jsonBufferAppendBytes(buffer, "\\\\", 2);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            jsonBufferAppendBytes(buffer, escape, 6);
        }
        run = s + 1;
    }
    jsonBufferAppendBytes(buffer, run, (size_t)(s - run));
    jsonBufferAppendBytes(buffer, "\"", 1);
}

static void numberWrite(JsonBuffer* buffer, double v) {
    char text[40];
    if (std::isnan(v)) {
        // JSON has no NaN; null keeps the document readable.
        snprintf(text, sizeof text, "null");
    } else if (std::isinf(v)) {
        // A number too large for a double reads back as infinity, so write
        // one that does the same rather than the unreadable "inf".
        snprintf(text, sizeof text, v > 0 ? "1e999" : "-1e999");
    } else if (std::fabs(v) < 9e15 && v == std::trunc(v)) {
        // Below 9e15 each whole double is exact and fits a long long, so 3.0 is written as 3
        // without a point or exponent.
        snprintf(text, sizeof text, "%lld", (long long)v);
    } else {
        // Seventeen significant digits are enough to read the same double back.
        snprintf(text, sizeof text, "%.17g", v);
    }
    jsonBufferAppend(buffer, text);
}

// Recurses once per container level, so the stack used grows with the depth of the tree. A null
// pointer and a JSON_NULL node both write null, which keeps the commas and brackets around them
// valid.
void jsonWrite(JsonBuffer* buffer, const JsonValue* value) {
    if (!value) {
        jsonBufferAppendBytes(buffer, "null", 4);
        return;
    }
    switch (value->type) {
    case JSON_BOOL: jsonBufferAppend(buffer, value->number != 0 ? "true" : "false"); break;
    case JSON_NUMBER: numberWrite(buffer, value->number); break;
    case JSON_STRING: jsonWriteString(buffer, value->text); break;
    case JSON_ARRAY:
        jsonBufferAppendBytes(buffer, "[", 1);
        for (uint32_t i = 0; i < value->count && value->values; i++) {
            if (i) jsonBufferAppendBytes(buffer, ",", 1);
            jsonWrite(buffer, value->values[i]);
        }
        jsonBufferAppendBytes(buffer, "]", 1);
        break;
    case JSON_OBJECT:
        jsonBufferAppendBytes(buffer, "{", 1);
        for (uint32_t i = 0; i < value->count && value->values; i++) {
            if (i) jsonBufferAppendBytes(buffer, ",", 1);
            jsonWriteString(buffer, value->keys ? value->keys[i] : "");
            jsonBufferAppendBytes(buffer, ":", 1);
            jsonWrite(buffer, value->values[i]);
        }
        jsonBufferAppendBytes(buffer, "}", 1);
        break;
    default: jsonBufferAppendBytes(buffer, "null", 4); break;
    }
}

char* jsonText(const JsonValue* value) {
    JsonBuffer buffer = {};
    jsonWrite(&buffer, value);
    // A null value still yields the text "null"; a null return therefore means that memory ran
    // out.
    if (buffer.failed || !buffer.data) {
        free(buffer.data);
        return nullptr;
    }
    return buffer.data;
}
