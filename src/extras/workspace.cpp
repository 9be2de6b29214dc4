/*
 * Stores a dock layout as JSON strings inside a TOML file and applies it again. Saving serialises
 * all three trees in memory, then creates the folders, writes through a temporary path and ends
 * with tomlFileEnd. Loading parses the whole file first and then applies the sides, the outer
 * sizes and the panels one by one, so a bad part is skipped and the others still take effect. Both
 * directions share SIDE_KEYS and the same check of the name.
 */
#include "extras/workspace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "asset/toml.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "extras/dock.h"

namespace {

// Refusing '/' and '.' keeps the name a single path component inside the workspaces folder. Bytes
// outside ASCII are refused too.
bool nameAllowed(const char* name) {
    if (!name || !name[0]) return false;
    for (const char* c = name; *c; c++) {
        char ch = *c;
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                  ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

void folderFor(char* out, size_t size) {
    char config[WORKSPACE_PATH_MAX];
    configDir(config, sizeof config);
    snprintf(out, size, "%s/workspaces", config);
}

// Creates each parent in turn by ending the string at every slash: "/a/b" makes "/a", then "/a/b".
// Results are ignored because existing folders also fail; a folder that is really absent shows
// when the file is opened.
void makeFolders(const char* folder) {
    char buffer[WORKSPACE_PATH_MAX];
    snprintf(buffer, sizeof buffer, "%s", folder);
    // Starts after the first character so that a leading slash does not yield an empty path.
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(buffer, 0755);
        *p = '/';
    }
    mkdir(buffer, 0755);
}

struct SideKey {
    const char* key;
    Dock* DockSides::*dock;
};

// workspaceSave uses the index here for its trees array and has the count 3 written out, so
// another side needs changes there too.
const SideKey SIDE_KEYS[] = {
    {"left", &DockSides::left},
    {"right", &DockSides::right},
    {"bottom", &DockSides::bottom},
};

// Callback for panelForEach; user is the open file. Each call starts a new "panel" table, which
// workspaceLoad reads back by index.
void writePanel(const PanelDesc* descriptor, int, uint32_t visible, void* user) {
    FILE* file = (FILE*)user;
    tomlWriteTableArray(file, "panel");
    tomlWriteKeyString(file, "type", descriptor->name);
    tomlWriteBool(file, "visible", visible ? 1 : 0);
}

// The file of a name; false when the name is refused or the path too long.
bool workspacePath(const char* name, char* out, size_t size) {
    if (!nameAllowed(name) || !out || size == 0) return false;
    char folder[WORKSPACE_PATH_MAX];
    folderFor(folder, sizeof folder);
    int n = snprintf(out, size, "%s/%s.workspace", folder, name);
    // snprintf returns the length it wanted to write, so a value of size or more means the path
    // was cut.
    return n > 0 && (size_t)n < size;
}

}  // namespace

int workspaceSave(const char* name, const DockSides* layout) {
    char path[WORKSPACE_PATH_MAX];
    if (!layout || !workspacePath(name, path, sizeof path)) return -1;
    // The trees are written out first: a text that ran out of memory must
    // not replace a good file.
    DockText trees[3] = {};
    bool good = true;
    for (int i = 0; i < 3; i++) {
        const Dock* dock = layout->*SIDE_KEYS[i].dock;
        // An absent dock is written as a null root, so its key is still present in the file.
        dockWriteJson(&trees[i], dock ? dock->root : nullptr);
        if (trees[i].failed || !trees[i].data) good = false;
    }
    int result = -1;
    if (good) {
        char folder[WORKSPACE_PATH_MAX];
        folderFor(folder, sizeof folder);
        makeFolders(folder);
        char tmpPath[WORKSPACE_PATH_MAX + 8];
        // If the file cannot be begun, result keeps its -1.
        if (FILE* file = tomlFileBegin(path, tmpPath, sizeof tmpPath)) {
            for (int i = 0; i < 3; i++) tomlWriteKeyString(file, SIDE_KEYS[i].key, trees[i].data);
            char outer[320];
            dockSidesWriteJson(layout, outer, sizeof outer);
            tomlWriteKeyString(file, "outer", outer);
            panelForEach(writePanel, file);
            result = tomlFileEnd(file, tmpPath, path);
        }
    } else {
        LOGF(LOG_ERROR, "toml: failed to write %s", path);
    }
    // Runs after success and failure alike; entries that were never filled are null, which free
    // accepts.
    for (DockText& text : trees) free(text.data);
    return result;
}

int workspaceLoad(const char* name, DockSides* layout) {
    char path[WORKSPACE_PATH_MAX];
    if (!layout || !workspacePath(name, path, sizeof path)) return -1;
    TomlDoc doc;
    if (tomlLoadFile(&doc, path) != 0) {
        tomlFree(&doc);
        return -1;
    }
    for (const SideKey& side : SIDE_KEYS) {
        Dock* dock = layout->*side.dock;
        const TomlEntry* entry = tomlFind(&doc, "", -1, side.key);
        if (!dock || !entry || entry->type != TOML_STRING || !entry->value) continue;
        const char* text = entry->value;
        // An empty or "null" tree leaves the dock as it is; it does not clear it.
        if (!text[0] || !strcmp(text, "null")) continue;
        if (dockLoadJson(dock, text, text + strlen(text)) != 0)
            LOGF(LOG_WARN, "workspace: %s in %s could not be parsed", side.key, path);
    }
    const TomlEntry* outer = tomlFind(&doc, "", -1, "outer");
    if (outer && outer->type == TOML_STRING && outer->value) {
        if (dockSidesReadJson(layout, outer->value, outer->value + strlen(outer->value)) != 0)
            LOGF(LOG_WARN, "workspace: outer in %s could not be parsed", path);
    }
    int panels = tomlTableCount(&doc, "panel");
    for (int i = 0; i < panels; i++) {
        const TomlEntry* type = tomlFind(&doc, "panel", i, "type");
        if (!type || type->type != TOML_STRING || !type->value) continue;
        const PanelDesc* descriptor = panelFind(type->value);
        int visible = 0;
        // A panel that is no longer registered, or has no readable "visible" value, keeps its
        // present state.
        if (descriptor && tomlGetBool(&doc, "panel", i, "visible", &visible) == 0)
            panelSetVisible(descriptor, visible ? 1 : 0);
    }
    tomlFree(&doc);
    return 0;
}
