// Surface material library: loading, checking, polling and writing slider
// values back into the file's text.
#include "surface/library.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "surface/noise.h"

namespace {

// Turns a text file of material blocks into node lists and adjustable parameters, and can write
// changed parameter values back into that text. Opening runs a reload, which reads, parses and
// resolves into fresh storage and replaces the library's current data only once the whole file has
// been accepted. Resolving copies the parent material first and then applies the child's own lines
// over it. Names and values point into the parsed document, so text, document and materials are
// replaced and freed together. Polling reloads when the file's stamp changes; committing splices
// numbers into the kept text, renames a temporary file over the original and reloads.
const char* const EMPTY = "";

// Keeps only the first error of a material; later calls return at once. Loops elsewhere test
// m->error[0] to stop early, and resolve derives its result from it, so a non-empty string is what
// marks a material as failed.
void materialError(SurfaceMaterial* m, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void materialError(SurfaceMaterial* m, int32_t line, const char* format, ...) {
    if (m->error[0]) return;
    char text[SURFACE_MATERIAL_ERROR];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    snprintf(m->error, sizeof m->error, "line %d: %s", line, text);
}

// Doubles the capacity until needed fits, starting from SURFACE_LIST_INITIAL. The array may move,
// so callers take element pointers after the call. New slots are uninitialised, and the caller
// must fill or clear them.
bool growArray(void** items, int32_t* capacity, int32_t needed, size_t itemSize) {
    if (needed <= *capacity) return true;
    int32_t next = *capacity ? *capacity : SURFACE_LIST_INITIAL;
    while (next < needed) next *= 2;
    void* grown = realloc(*items, (size_t)next * itemSize);
    // When realloc fails the old block still exists and *items still points to it, so the owner
    // can free it as usual.
    if (!grown) return false;
    *items = grown;
    *capacity = next;
    return true;
}

// Releases only the property list, which the node owns. The names and values in it are borrowed.
// Resetting the counts lets the same node be filled again, as readOperationLine does when the
// operation changes.
void graphNodeFree(GraphNode* g) {
    free(g->props);
    g->props = nullptr;
    g->propCount = g->propCapacity = 0;
}

void materialFree(SurfaceMaterial* m) {
    for (int32_t i = 0; i < m->nodeCount; i++) graphNodeFree(&m->nodes[i]);
    free(m->nodes);
    free(m->params);
    m->nodes = nullptr;
    m->params = nullptr;
    m->nodeCount = m->nodeCapacity = m->paramCount = m->paramCapacity = 0;
}

void materialsFree(SurfaceMaterial* materials, int32_t count) {
    for (int32_t i = 0; i < count; i++) materialFree(&materials[i]);
    free(materials);
}

// Replaces the value of a property that already exists, or appends a new one. This is how a
// child's line overrides single inherited properties and keeps the rest. The value pointer is
// stored, not copied, so the document must outlive the node. False means out of memory.
bool setProperty(GraphNode* g, const char* name, const DocValue* value) {
    for (int32_t i = 0; i < g->propCount; i++)
        if (strcmp(g->props[i].name, name) == 0) {
            g->props[i].value = value;
            return true;
        }
    if (!growArray((void**)&g->props, &g->propCapacity, g->propCount + 1, sizeof(GraphProperty))) return false;
    g->props[g->propCount++] = GraphProperty{name, value};
    return true;
}

bool isName(const DocValue* v) { return v->kind == DOC_STRING || v->kind == DOC_BARE; }

int resolve(SurfaceMaterial* all, int32_t count, int32_t index);

// Copies the resolved nodes and params of the parent into a material that has none yet. Each node
// gets its own property array, because the child may replace or free entries without touching the
// parent. On false the nodes copied so far stay counted, so materialFree still releases them.
bool inheritFrom(SurfaceMaterial* m, const SurfaceMaterial* parent) {
    if (!growArray((void**)&m->nodes, &m->nodeCapacity, m->nodeCount + parent->nodeCount, sizeof(GraphNode)))
        return false;
    for (int32_t i = 0; i < parent->nodeCount; i++) {
        // The struct copy also copies the parent's props pointer. It is cleared right away so that
        // two nodes never own, and later free, the same array.
        GraphNode copy = parent->nodes[i];
        copy.props = nullptr;
        copy.propCount = copy.propCapacity = 0;
        if (parent->nodes[i].propCount) {
            copy.props = (GraphProperty*)malloc((size_t)parent->nodes[i].propCount * sizeof(GraphProperty));
            if (!copy.props) return false;
            memcpy(copy.props, parent->nodes[i].props, (size_t)parent->nodes[i].propCount * sizeof(GraphProperty));
            copy.propCount = copy.propCapacity = parent->nodes[i].propCount;
        }
        m->nodes[m->nodeCount++] = copy;
    }
    if (!growArray((void**)&m->params, &m->paramCapacity, parent->paramCount, sizeof(SurfaceParam))) return false;
    // Copied params keep the parent's token and material index. surfaceParamCommit uses that index
    // to tell an inherited value from one written in the child's own block.
    if (parent->paramCount) memcpy(m->params, parent->params, (size_t)parent->paramCount * sizeof(SurfaceParam));
    m->paramCount = parent->paramCount;
    return true;
}

// Adds a param or overrides the one with the same name. An overridden entry keeps an inherited min
// or max unless this line gives its own, while value, token, material and line move to this line.
void readParamLine(SurfaceMaterial* m, int32_t index, const DocNode* line) {
    if (line->argCount != 2 || !isName(&line->args[0]) || line->args[1].kind != DOC_NUMBER) {
        materialError(m, line->line, "a param needs a name and one number, for example: param scale 1.2");
        return;
    }
    const char* name = line->args[0].text;
    SurfaceParam* p = nullptr;
    for (int32_t i = 0; i < m->paramCount; i++)
        if (strcmp(m->params[i].name, name) == 0) p = &m->params[i];
    if (!p) {
        if (!growArray((void**)&m->params, &m->paramCapacity, m->paramCount + 1, sizeof(SurfaceParam))) {
            materialError(m, line->line, "out of memory");
            return;
        }
        p = &m->params[m->paramCount++];
        // The slot comes from realloc and holds garbage. Clearing it makes hasMin and hasMax start
        // at 0, which resolve reads as "derive the range".
        memset(p, 0, sizeof *p);
    }
    p->name = name;
    // value is the live setting and stored is what the file says; a param is dirty while they
    // differ.
    p->value = p->stored = (float)line->args[1].number;
    p->token = &line->args[1];
    p->material = index;
    p->line = line->line;
    for (int32_t i = 0; i < line->propCount; i++) {
        const DocProperty* prop = &line->props[i];
        if (prop->value.kind != DOC_NUMBER) {
            materialError(m, line->line, "param '%s': '%s' must be a number", name, prop->name);
            return;
        }
        if (strcmp(prop->name, "min") == 0) {
            p->min = (float)prop->value.number;
            p->hasMin = 1;
        } else if (strcmp(prop->name, "max") == 0) {
            p->max = (float)prop->value.number;
            p->hasMax = 1;
        } else {
            materialError(m, line->line, "param '%s': unknown property '%s', only min and max exist", name,
                          prop->name);
            return;
        }
    }
}

// Adds a node, or changes the one that already has the same output name, whether inherited or from
// an earlier line. A changed node keeps its place in the list. Property names are not checked here
// but in resolve, after all lines are merged.
void readOperationLine(SurfaceMaterial* m, const DocNode* line) {
    int op = surfaceOpFind(line->name);
    if (op < 0) {
        materialError(m, line->line, "unknown operation '%s'", line->name);
        return;
    }
    const SurfaceOp* row = &SURFACE_OPS[op];
    // Without an argument the output takes the operation's own name, so two unnamed lines of the
    // same operation address one node.
    const char* outName = row->name;
    if (line->argCount > 0) {
        if (line->args[0].kind != DOC_BARE) {
            materialError(m, line->line, "'%s' needs an output name first, for example: %s tone", row->name,
                          row->name);
            return;
        }
        outName = line->args[0].text;
    }
    // An operation with a positional property accepts the output name plus one value; the others
    // accept the name alone.
    if (line->argCount > (row->positional ? 2 : 1)) {
        materialError(m, line->line, "'%s %s' has values without a property name", row->name, outName);
        return;
    }
    GraphNode* g = nullptr;
    for (int32_t i = 0; i < m->nodeCount; i++)
        if (strcmp(m->nodes[i].name, outName) == 0) {
            g = &m->nodes[i];
            break;
        }
    if (g) {
        // With the same operation the old properties stay and the new line overrides them one by
        // one. With a different operation the old properties and block belong to the former
        // operation, so they are dropped.
        if (g->op != op) {
            graphNodeFree(g);
            g->block = nullptr;
        }
    } else {
        if (!growArray((void**)&m->nodes, &m->nodeCapacity, m->nodeCount + 1, sizeof(GraphNode))) {
            materialError(m, line->line, "out of memory");
            return;
        }
        g = &m->nodes[m->nodeCount++];
        memset(g, 0, sizeof *g);
    }
    g->op = op;
    g->opName = row->name;
    g->name = outName;
    g->node = line;
    // A line without children leaves the block as it was, so an override that only changes a
    // property keeps the inherited block.
    if (line->childCount > 0) g->block = line;
    bool ok = true;
    // The positional value is stored under its property name first, so the same property written
    // out by name on the line replaces it.
    if (row->positional && line->argCount == 2) ok = setProperty(g, row->positional, &line->args[1]);
    for (int32_t i = 0; ok && i < line->propCount; i++) ok = setProperty(g, line->props[i].name, &line->props[i].value);
    if (!ok) materialError(m, line->line, "out of memory");
}

// The params table of an operation ends at the first entry without a name or after
// SURFACE_OP_PARAMS entries, whichever comes first.
bool opHasParam(const SurfaceOp* row, const char* name) {
    if (row->positional && strcmp(row->positional, name) == 0) return true;
    for (int i = 0; i < SURFACE_OP_PARAMS && row->params[i].name; i++)
        if (strcmp(row->params[i].name, name) == 0) return true;
    return false;
}

// Resolves one material, and its parents first by recursion; returns 1 if it has an error. state
// is 0 before the visit, 1 while in progress and 2 when done, so each material is worked out once
// whatever the order of calls.
int resolve(SurfaceMaterial* all, int32_t count, int32_t index) {
    SurfaceMaterial* m = &all[index];
    const int32_t line = m->node->line;
    // Meeting state 1 again means the extends chain came back here. If a extends b and b extends
    // a, resolving a visits b, which visits a again: a records the cycle, b then reports that a
    // has errors, and a's outer call keeps its first message.
    if (m->state == 1) {
        materialError(m, line, "'%s' extends itself through a cycle", m->name);
        return 1;
    }
    if (m->state == 2) return m->error[0] ? 1 : 0;
    m->state = 1;
    m->output = -1;
    const DocValue* extends = nullptr;
    for (int32_t i = 0; i < m->node->propCount; i++) {
        const DocProperty* p = &m->node->props[i];
        if (strcmp(p->name, "extends") == 0) extends = &p->value;
        else materialError(m, line, "unknown material property '%s', only extends exists", p->name);
    }
    if (extends && !m->error[0]) {
        int32_t parent = -1;
        // parent stays -1 both for an unknown name and for a value that is not a name, so one
        // message covers both cases.
        if (isName(extends))
            for (int32_t i = 0; i < count && parent < 0; i++)
                if (strcmp(all[i].name, extends->text) == 0) parent = i;
        if (parent < 0) {
            materialError(m, line, "extends names '%s', which is not a material in this file",
                          isName(extends) ? extends->text : "?");
        } else if (resolve(all, count, parent)) {
            materialError(m, line, "the material it extends, '%s', has errors", all[parent].name);
        } else if (!inheritFrom(m, &all[parent])) {
            materialError(m, line, "out of memory");
        }
    }
    // Own lines run after the inheritance copy, in file order, so they override the parent and a
    // later line overrides an earlier one. The loop ends at the first error.
    for (int32_t i = 0; i < m->node->childCount && !m->error[0]; i++) {
        const DocNode* child = &m->node->children[i];
        if (strcmp(child->name, "param") == 0) readParamLine(m, index, child);
        else readOperationLine(m, child);
    }
    for (int32_t i = 0; i < m->paramCount && !m->error[0]; i++) {
        SurfaceParam* p = &m->params[i];
        // Derives missing limits from the value: 2 gives 0 to 8, -0.5 gives -2 to 2, and 0 gives 0
        // to 1. hasMin and hasMax stay 0, so a child that inherits the param gets limits derived
        // anew from its own value.
        if (!p->hasMin) p->min = p->value < 0 ? -4 * fabsf(p->value) : 0;
        if (!p->hasMax) p->max = p->value != 0 ? 4 * fabsf(p->value) : 1;
        // Keeps max above min when one limit is given and the other derived: value 2 with min 10
        // derives max 8, which becomes 11.
        if (p->max <= p->min) p->max = p->min + 1;
        // Params and node outputs must not share a name within a material. The check waits until
        // here because either one may have been inherited.
        for (int32_t j = 0; j < m->nodeCount; j++)
            if (strcmp(m->nodes[j].name, p->name) == 0) {
                materialError(m, p->line, "'%s' is both a param and an output name", p->name);
                break;
            }
    }
    // Outputs are counted on the merged list, so an inherited output node counts and one
    // overridden by the same name counts once.
    int32_t outputs = 0;
    for (int32_t i = 0; i < m->nodeCount && !m->error[0]; i++) {
        const GraphNode* g = &m->nodes[i];
        const SurfaceOp* row = &SURFACE_OPS[g->op];
        for (int32_t j = 0; j < g->propCount; j++)
            if (!opHasParam(row, g->props[j].name)) {
                materialError(m, g->node->line, "'%s' has no property '%s'", row->name, g->props[j].name);
                break;
            }
        if (g->op == OP_OUTPUT) {
            outputs++;
            m->output = i;
        }
    }
    if (!m->error[0] && outputs != 1)
        materialError(m, line, "a material needs exactly one output node, '%s' has %d", m->name, outputs);
    // State 2 is set on failure too, so later calls return the recorded result instead of
    // repeating the work.
    m->state = 2;
    return m->error[0] ? 1 : 0;
}

// Discards a failed load attempt and leaves the library's current text, document and materials in
// place, so the last good load stays usable. Callers must fill lib->message first, since its text
// may quote names from the document freed here.
void loadFailed(SurfaceLibrary* lib, char* text, SurfaceDoc* doc, SurfaceMaterial* mats, int32_t count) {
    free(text);
    surfaceDocFree(doc);
    materialsFree(mats, count);
    snprintf(lib->error, sizeof lib->error, "%s", lib->message);
    LOGF(LOG_WARN, "surface library not reloaded: %s", lib->error);
}

// The whole file, NUL-terminated; null on any failure.
char* readWhole(const char* path, int64_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    char* text = nullptr;
    // size stays -1 when seeking to the end fails, and ftell also returns -1 on failure, so one
    // test below rejects both, along with files above SURFACE_FILE_MAX.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && (uint64_t)size <= SURFACE_FILE_MAX && fseek(f, 0, SEEK_SET) == 0) {
        // The extra byte holds the terminator. It also keeps the request above zero for an empty
        // file, which therefore loads as an empty string and not as a failure.
        text = (char*)malloc((size_t)size + 1);
        if (text && fread(text, 1, (size_t)size, f) != (size_t)size) {
            free(text);
            text = nullptr;
        }
        if (text) {
            text[size] = 0;
            *length = size;
        }
    }
    fclose(f);
    return text;
}

// Writes up to four decimals without trailing zeros: 1.5 gives "1.5" and 2 gives "2". Smaller
// fractions are lost, so 0.00001 gives "0".
void formatNumber(float value, char* out, size_t size) {
    snprintf(out, size, "%.4f", (double)value);
    char* dot = strchr(out, '.');
    if (dot) {
        char* end = out + strlen(out);
        while (end > dot + 1 && end[-1] == '0') *--end = 0;
        // Only the dot is left after the zeros were stripped, so "2." becomes "2".
        if (end == dot + 1) *dot = 0;
    }
    // Small negative values round to "-0.0000", which is stripped to "-0"; this writes them as
    // plain "0".
    if (strcmp(out, "-0") == 0) snprintf(out, size, "0");
}

// One replacement in the file text: replaced bytes at offset give way to length bytes of text. A
// replaced count of 0 makes it an insertion. The text is owned and released by editsFree.
struct Edit {
    int64_t offset;
    int64_t replaced;
    char* text;
    size_t length;
};

void editsFree(Edit* edits, int32_t count) {
    for (int32_t i = 0; i < count; i++) free(edits[i].text);
    free(edits);
}

bool validMaterial(const SurfaceLibrary* lib, int32_t m) { return lib && m >= 0 && m < lib->materialCount; }

std::once_flag g_tablesOnce;

}  // namespace

// Returns null only when out of memory. A file that cannot be read or parsed still yields a
// library, with the reason in its error text, and a later poll picks up the corrected file.
SurfaceLibrary* surfaceLibraryOpen(const char* path) {
    SurfaceLibrary* lib = (SurfaceLibrary*)calloc(1, sizeof(SurfaceLibrary));
    if (!lib) {
        LOGF(LOG_ERROR, "surface library: out of memory opening '%s'", path ? path : "");
        return nullptr;
    }
    // The tables are shared by all libraries in the process, so they are set up once even if
    // several threads open libraries together.
    std::call_once(g_tablesOnce, [] {
        surfaceNoiseInit();
        surfaceSrgbInit();
    });
    snprintf(lib->path, sizeof lib->path, "%s", path ? path : "");
    lib->budget = SURFACE_DEFAULT_BUDGET;
    // The stamp is taken before the file is read. A change that lands in between then differs from
    // it and triggers another reload at a later poll.
    lib->stamp = fileStamp(lib->path);
    lib->lastPoll = (int64_t)clockNowNs();
    surfaceReload(lib);
    return lib;
}

// Loads the file into local text, document and materials, and installs them only at the end.
// Errors at the top level of the file reject the whole load, while an error inside one material is
// kept on that material and the others remain usable. A successful reload discards slider values
// that were not committed.
void surfaceReload(SurfaceLibrary* lib) {
    if (!lib) return;
    int64_t length = 0;
    char* text = readWhole(lib->path, &length);
    SurfaceDoc doc{};
    if (!text) {
        snprintf(lib->message, sizeof lib->message, "cannot read '%s'", lib->path);
        return loadFailed(lib, nullptr, &doc, nullptr, 0);
    }
    if (surfaceDocParse(&doc, text, (size_t)length) != 0) {
        snprintf(lib->message, sizeof lib->message, "%s:%s", lib->path, doc.error);
        return loadFailed(lib, text, &doc, nullptr, 0);
    }
    for (int32_t i = 0; i < doc.count; i++) {
        const DocNode* n = &doc.nodes[i];
        if (strcmp(n->name, "material") != 0) {
            snprintf(lib->message, sizeof lib->message,
                     "%s:%d: only material blocks may stand at the top of the file, found '%s'", lib->path, n->line,
                     n->name);
            return loadFailed(lib, text, &doc, nullptr, 0);
        }
        if (n->argCount != 1 || n->args[0].kind != DOC_BARE) {
            snprintf(lib->message, sizeof lib->message,
                     "%s:%d: a material needs one name, for example: material marble { ... }", lib->path, n->line);
            return loadFailed(lib, text, &doc, nullptr, 0);
        }
        // Earlier nodes have already passed the argument check above, so their args[0] can be
        // read. Names must be unique because extends and surfaceMaterialFind look materials up by
        // name.
        for (int32_t j = 0; j < i; j++)
            if (strcmp(doc.nodes[j].args[0].text, n->args[0].text) == 0) {
                snprintf(lib->message, sizeof lib->message, "%s:%d: material '%s' is defined twice", lib->path,
                         n->line, n->args[0].text);
                return loadFailed(lib, text, &doc, nullptr, 0);
            }
    }
    SurfaceMaterial* mats = nullptr;
    if (doc.count > 0) {
        mats = (SurfaceMaterial*)calloc((size_t)doc.count, sizeof(SurfaceMaterial));
        if (!mats) {
            snprintf(lib->message, sizeof lib->message, "out of memory");
            return loadFailed(lib, text, &doc, nullptr, 0);
        }
    }
    // All names must be set before the first resolve, since extends may refer to a material
    // further down the file.
    for (int32_t i = 0; i < doc.count; i++) {
        mats[i].name = doc.nodes[i].args[0].text;
        mats[i].node = &doc.nodes[i];
        mats[i].output = -1;
    }
    for (int32_t i = 0; i < doc.count; i++) resolve(mats, doc.count, i);
    // From here nothing can fail. The old materials point into the old document, so all three are
    // released together, and any name or error pointer a caller got earlier from a material is no
    // longer valid.
    materialsFree(lib->materials, lib->materialCount);
    surfaceDocFree(&lib->doc);
    free(lib->text);
    lib->text = text;
    lib->textLength = length;
    lib->doc = doc;
    lib->materials = mats;
    lib->materialCount = doc.count;
    lib->error[0] = 0;
    lib->generation++;
    for (int32_t i = 0; i < lib->materialCount; i++)
        if (mats[i].error[0]) LOGF(LOG_WARN, "surface material '%s': %s", mats[i].name, mats[i].error);
}

// surfaceReload has already resolved every material, so this normally just returns the recorded
// outcome: 0 for a usable material, 1 for an error or an index out of range.
int surfaceMaterialResolve(SurfaceLibrary* lib, int32_t material) {
    if (!validMaterial(lib, material)) return 1;
    return resolve(lib->materials, lib->materialCount, material);
}

// Returns 1 when a reload was attempted, even if it failed; surfaceLibraryError tells which. Calls
// that come before SURFACE_POLL_NS has passed return 0 without looking at the file.
int surfacePoll(SurfaceLibrary* lib) {
    if (!lib) return 0;
    int64_t now = (int64_t)clockNowNs();
    if (now - lib->lastPoll <= SURFACE_POLL_NS - 1) return 0;
    lib->lastPoll = now;
    uint64_t stamp = fileStamp(lib->path);
    if (stamp == lib->stamp) return 0;
    // Stored before the reload, so a broken file is tried once and not again at each poll until it
    // changes.
    lib->stamp = stamp;
    surfaceReload(lib);
    return 1;
}

// Turns all entries into orphans and then blocks, collecting and sleeping, until no orphan is
// left. Materials, document and text are freed only after that.
void surfaceLibraryClose(SurfaceLibrary* lib) {
    if (!lib) return;
    for (int32_t i = lib->entryCount - 1; i >= 0; i--) surfaceOrphan(lib, i);
    while (lib->orphanCount > 0) {
        surfaceCollect(lib);
        if (lib->orphanCount > 0) sleepNs(1000000);
    }
    free(lib->entries);
    free(lib->orphans);
    materialsFree(lib->materials, lib->materialCount);
    surfaceDocFree(&lib->doc);
    free(lib->text);
    free(lib);
}

const char* surfaceLibraryPath(const SurfaceLibrary* lib) { return lib ? lib->path : EMPTY; }
const char* surfaceLibraryError(const SurfaceLibrary* lib) { return lib ? lib->error : EMPTY; }
int32_t surfaceMaterialCount(const SurfaceLibrary* lib) { return lib ? lib->materialCount : 0; }

int32_t surfaceMaterialFind(const SurfaceLibrary* lib, const char* name) {
    if (!lib || !name) return -1;
    for (int32_t i = 0; i < lib->materialCount; i++)
        if (strcmp(lib->materials[i].name, name) == 0) return i;
    return -1;
}

const char* surfaceMaterialName(const SurfaceLibrary* lib, int32_t m) {
    return validMaterial(lib, m) ? lib->materials[m].name : EMPTY;
}
const char* surfaceMaterialError(const SurfaceLibrary* lib, int32_t m) {
    return validMaterial(lib, m) ? lib->materials[m].error : EMPTY;
}
int32_t surfaceNodeCount(const SurfaceLibrary* lib, int32_t m) {
    return validMaterial(lib, m) ? lib->materials[m].nodeCount : 0;
}

// Bounds check shared by the node accessors; null makes them return an empty string or 0.
static const GraphNode* graphNode(const SurfaceLibrary* lib, int32_t m, int32_t n) {
    if (!validMaterial(lib, m) || n < 0 || n >= lib->materials[m].nodeCount) return nullptr;
    return &lib->materials[m].nodes[n];
}

const char* surfaceNodeName(const SurfaceLibrary* lib, int32_t m, int32_t n) {
    const GraphNode* g = graphNode(lib, m, n);
    return g ? g->name : EMPTY;
}
const char* surfaceNodeOp(const SurfaceLibrary* lib, int32_t m, int32_t n) {
    const GraphNode* g = graphNode(lib, m, n);
    return g ? g->opName : EMPTY;
}
int32_t surfaceNodeLine(const SurfaceLibrary* lib, int32_t m, int32_t n) {
    const GraphNode* g = graphNode(lib, m, n);
    return g ? g->node->line : 0;
}
int32_t surfaceOutputNode(const SurfaceLibrary* lib, int32_t m) {
    return validMaterial(lib, m) ? lib->materials[m].output : -1;
}

static SurfaceParam* paramAt(const SurfaceLibrary* lib, int32_t m, int32_t p) {
    if (!validMaterial(lib, m) || p < 0 || p >= lib->materials[m].paramCount) return nullptr;
    return &lib->materials[m].params[p];
}

int32_t surfaceParamCount(const SurfaceLibrary* lib, int32_t m) {
    return validMaterial(lib, m) ? lib->materials[m].paramCount : 0;
}
const char* surfaceParamName(const SurfaceLibrary* lib, int32_t m, int32_t p) {
    const SurfaceParam* param = paramAt(lib, m, p);
    return param ? param->name : EMPTY;
}

// Returns -1 for a bad index and leaves the outputs untouched. Each output pointer may be null if
// the caller does not need that number.
int surfaceParamGet(const SurfaceLibrary* lib, int32_t m, int32_t p, float* value, float* min, float* max) {
    const SurfaceParam* param = paramAt(lib, m, p);
    if (!param) return -1;
    if (value) *value = param->value;
    if (min) *min = param->min;
    if (max) *max = param->max;
    return 0;
}

// Returns 1 if the value changed, 0 if it was already set and -1 for a bad index. The value is not
// clamped to min and max. Each change raises the material's version, while the file stays as it is
// until surfaceParamCommit.
int surfaceParamSet(SurfaceLibrary* lib, int32_t m, int32_t p, float value) {
    SurfaceParam* param = paramAt(lib, m, p);
    if (!param) return -1;
    if (value == param->value) return 0;  // NaN never compares equal
    param->value = value;
    lib->materials[m].version++;
    return 1;
}

static bool paramDirty(const SurfaceParam* p) { return !(p->value == p->stored); }

int32_t surfaceParamDirty(const SurfaceLibrary* lib) {
    if (!lib) return 0;
    int32_t n = 0;
    for (int32_t m = 0; m < lib->materialCount; m++)
        for (int32_t p = 0; p < lib->materials[m].paramCount; p++) n += paramDirty(&lib->materials[m].params[p]);
    return n;
}

// Writes all dirty values into the file and returns how many were written, 0 if there were none,
// or -1 with the reason in the library's error text. On success the reload at the end makes the
// stored values match the file again.
int surfaceParamCommit(SurfaceLibrary* lib) {
    if (!lib) return -1;
    int32_t dirty = surfaceParamDirty(lib);
    if (dirty == 0) return 0;
    uint64_t stamp = fileStamp(lib->path);
    // Token offsets refer to the text loaded last. If the file has changed since, splicing would
    // overwrite someone else's edit, so nothing is written. The message is set after the reload
    // because a successful reload clears the error.
    if (stamp != lib->stamp) {
        lib->stamp = stamp;
        surfaceReload(lib);
        snprintf(lib->error, sizeof lib->error,
                 "%s changed on disk, it was reloaded and the slider values were not written", lib->path);
        return -1;
    }
    Edit* edits = (Edit*)calloc((size_t)dirty, sizeof(Edit));
    int32_t count = 0;
    bool ok = edits != nullptr;
    for (int32_t m = 0; ok && m < lib->materialCount; m++) {
        const SurfaceMaterial* mat = &lib->materials[m];
        for (int32_t p = 0; ok && p < mat->paramCount; p++) {
            const SurfaceParam* param = &mat->params[p];
            if (!paramDirty(param)) continue;
            char number[64];
            formatNumber(param->value, number, sizeof number);
            Edit* e = &edits[count];
            // Names come from the file and may be long, so each text is sized to fit.
            size_t need = strlen(param->name) + strlen(number) + 16;
            // The longest wrapping text adds 13 characters and the terminator, which fits in the
            // 16 spare bytes.
            e->text = (char*)malloc(need);
            if (!e->text) {
                ok = false;
                break;
            }
            count++;
            // The param's token lies in this material's own block, so just the number is replaced.
            // An inherited token belongs to the parent: if b extends a and only b's scale was
            // moved, a new param line goes into b and a's number stays.
            if (param->material == m && param->token) {
                e->offset = param->token->start;
                e->replaced = param->token->length;
                snprintf(e->text, need, "%s", number);
            } else if (mat->node->blockStart >= 0) {
                // replaced stays 0 from calloc, so this inserts and removes nothing.
                e->offset = mat->node->blockStart;
                snprintf(e->text, need, "\n\tparam %s %s", param->name, number);
            } else {
                e->offset = mat->node->end;
                snprintf(e->text, need, " {\n\tparam %s %s\n}", param->name, number);
            }
            e->length = strlen(e->text);
        }
    }
    if (!ok) {
        editsFree(edits, count);
        snprintf(lib->error, sizeof lib->error, "out of memory writing %s", lib->path);
        return -1;
    }
    // Highest offset first, stable, so earlier offsets stay valid while applying.
    for (int32_t i = 1; i < count; i++) {
        Edit e = edits[i];
        int32_t j = i - 1;
        while (j >= 0 && edits[j].offset < e.offset) {
            edits[j + 1] = edits[j];
            j--;
        }
        edits[j + 1] = e;
    }
    // Room for the text at its longest while the edits are applied.
    int64_t size = lib->textLength;
    // Counts only edits that grow the text. With 100 bytes and edits of +4 and -6 the result is 98
    // bytes, but the buffer holds 104 because the growing edit may be applied first.
    for (int32_t i = 0; i < count; i++)
        if ((int64_t)edits[i].length > edits[i].replaced) size += (int64_t)edits[i].length - edits[i].replaced;
    char* out = (char*)malloc((size_t)size + 1);
    if (!out) {
        editsFree(edits, count);
        snprintf(lib->error, sizeof lib->error, "out of memory writing %s", lib->path);
        return -1;
    }
    memcpy(out, lib->text, (size_t)lib->textLength);
    int64_t used = lib->textLength;
    for (int32_t i = 0; i < count; i++) {
        const Edit* e = &edits[i];
        int64_t tail = e->offset + e->replaced;
        // Shifts everything behind the replaced bytes, then the new text fills the gap. Replacing
        // "1.2" at offset 40 with "0.75" moves the tail from 43 to 44 and used grows by 1. The
        // ranges overlap, hence memmove.
        memmove(out + e->offset + e->length, out + tail, (size_t)(used - tail));
        memcpy(out + e->offset, e->text, e->length);
        used += (int64_t)e->length - e->replaced;
    }
    editsFree(edits, count);
    char tmp[SURFACE_PATH_MAX + 8];
    // The new text goes to a file next to the original and is renamed over it, so a failed write
    // leaves the original as it was.
    snprintf(tmp, sizeof tmp, "%s.tmp", lib->path);
    FILE* f = fopen(tmp, "wb");
    bool written = f && fwrite(out, 1, (size_t)used, f) == (size_t)used;
    // Buffered data may reach the disk only at fclose, so its failure counts as a failed write.
    if (f && fclose(f) != 0) written = false;
    free(out);
    if (!written || rename(tmp, lib->path) != 0) {
        remove(tmp);
        snprintf(lib->error, sizeof lib->error, "could not write %s", lib->path);
        LOGF(LOG_ERROR, "surface library: could not write '%s'", lib->path);
        return -1;
    }
    // Recording the stamp of the file just written keeps the next poll from treating it as an
    // outside change. The reload is needed because the edits moved the token offsets.
    lib->stamp = fileStamp(lib->path);
    surfaceReload(lib);
    return count;
}
