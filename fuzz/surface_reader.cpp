// The material document reader on any bytes: every offset it records lies in
// the text, a number's bytes read back as its token, and a failed read
// always says where.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "surface/reader.h"

namespace {

// The input is parsed as a material document. On success the node tree is walked from the top, and
// each node, argument and property is compared with the text it came from; on failure the error
// text is examined instead. The document is freed on both paths.
void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

// The signs are checked before the casts, as a negative offset would turn into a huge size_t, and
// the sum is made in size_t so it cannot overflow an int. A number "0.5" must have length 3 and
// the same three bytes at its start; a string's start is its opening quote.
void checkValue(const DocValue& v, const char* text, size_t length) {
    check(v.start >= 0 && v.length >= 0 && (size_t)v.start + (size_t)v.length <= length, "value range");
    check(v.line >= 1 && v.column >= 1, "value position");
    if (v.kind == DOC_NUMBER)
        check(strlen(v.text) == (size_t)v.length && memcmp(v.text, text + v.start, (size_t)v.length) == 0,
              "number token");
    if (v.kind == DOC_STRING) check(text[v.start] == '"', "string quote");
}

// Top nodes are at depth 0. The call is made for a node's children even when it has none, so the
// deepest nodes still lead one level further, hence the limit plus one.
void checkNodes(const DocNode* nodes, int32_t count, const char* text, size_t length, int depth) {
    check(depth <= SURFACE_DOC_MAX_DEPTH + 1, "depth");
    for (int32_t i = 0; i < count; i++) {
        const DocNode& n = nodes[i];
        check(n.name != nullptr, "name");
        check(n.start >= 0 && (size_t)n.start <= length && n.end >= n.start && (size_t)n.end <= length, "node range");
        // The block starts just after its brace: in "a {" the brace is at 2 and blockStart is 3.
        // -1 means no block.
        check(n.blockStart == -1 || (n.blockStart > n.start && text[n.blockStart - 1] == '{'), "block start");
        for (int32_t a = 0; a < n.argCount; a++) checkValue(n.args[a], text, length);
        for (int32_t p = 0; p < n.propCount; p++) {
            check(n.props[p].name && n.props[p].name[0], "property name");
            checkValue(n.props[p].value, text, length);
        }
        checkNodes(n.children, n.childCount, text, length, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = (const char*)data;
    // The parser gets the full size, but offsets are held to the part before the first NUL.
    size_t length = strnlen(text, size);
    SurfaceDoc doc;
    int rc = surfaceDocParse(&doc, text, size);
    if (rc == 0) {
        check(doc.error[0] == 0, "error on success");
        checkNodes(doc.nodes, doc.count, text, length, 0);
    } else {
        int line = 0, column = 0;
        check(sscanf(doc.error, "%d:%d: ", &line, &column) == 2 && line >= 1 && column >= 1, "error position");
    }
    surfaceDocFree(&doc);
    return 0;
}
