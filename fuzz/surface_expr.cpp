// Material expressions on any text: compiled in a small material with nodes
// and params to refer to, and when they compile, baked on a small image.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "surface/compiler.h"
#include "surface/library.h"

namespace {

// The material is loaded once from a temporary file, and each input then stands in for the
// expression of its node "e". The changed material is compiled for that node and for the output,
// and a small bake follows. Since the material is shared by all runs, the original value has to be
// put back before a run returns.
const char* MATERIAL =
    "material m {\n"
    "\tparam tone 0.5\n"
    "\tparam zero 0\n"
    "\tcoord c\n"
    "\tperlin n in=c channels=3\n"
    "\tcells k in=c\n"
    "\tmath other \"c.x * 2\"\n"
    "\tmath e \"0\"\n"
    "\toutput o color=0 height=e\n"
    "}\n";

SurfaceLibrary* g_lib = nullptr;
// Index of node "e" in the material; -1 until setUp finds it.
int32_t g_expr = -1;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

void setUp() {
    logSetLevel(LOG_FATAL);
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/surface-expr-XXXXXX";
    int fd = mkstemp(path);
    check(fd >= 0, "temporary file");
    check(write(fd, MATERIAL, strlen(MATERIAL)) == (ssize_t)strlen(MATERIAL), "write");
    close(fd);
    g_lib = surfaceLibraryOpen(path);
    unlink(path);
    check(g_lib && g_lib->materialCount == 1 && !g_lib->materials[0].error[0], "material");
    for (int32_t i = 0; i < g_lib->materials[0].nodeCount; i++)
        if (strcmp(g_lib->materials[0].nodes[i].name, "e") == 0) g_expr = i;
    check(g_expr >= 0, "expression node");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_lib) setUp();
    // Input bytes carry no terminator, so the length is the first NUL or the input's end: "c.x",
    // NUL, "y" becomes "c.x".
    std::string text((const char*)data, strnlen((const char*)data, size));
    SurfaceMaterial* m = &g_lib->materials[0];
    GraphNode* node = &m->nodes[g_expr];
    DocValue value{};
    value.text = text.c_str();
    value.kind = DOC_STRING;
    const DocValue* saved = node->props[0].value;
    node->props[0].value = &value;
    char error[SURFACE_COMPILE_ERROR];
    // The expression is compiled first on its own, then as part of the output, whose height input
    // is "e".
    for (int32_t target : {g_expr, m->output}) {
        SurfaceProgram* p = surfaceCompile(m, target, 1, error, 1);
        if (!p) {
            check(strncmp(error, "line ", 5) == 0, "error text");
            continue;
        }
        check(p->count < 100000 && p->channels >= 1 && p->channels <= 3, "program");
        surfaceProgramFree(p);
    }
    if (m->output >= 0) {
        BakeRequest q{0, -1, 8, 8, 1, 3};
        uint8_t pixels[8 * 8 * 4];
        BakeResult res;
        // The pixels are set by a successful bake only, so they are not read otherwise. Index 3 is
        // the fourth byte of the first pixel, its alpha.
        if (surfaceBakeInto(g_lib, &q, 8, 8, pixels, &res) == 0) check(pixels[3] == 255, "alpha");
    }
    // Both value and text end with this call; leaving the pointer in the node would have the next
    // run read freed memory.
    node->props[0].value = saved;
    return 0;
}
