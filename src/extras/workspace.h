#pragma once
// Named workspaces: the dock trees of a window's three side areas, their
// sizes and which registered panels are shown, kept as small TOML files
// "<config>/workspaces/<name>.workspace". A name holds only ASCII letters,
// digits, space, '-' and '_'.
#include <cstddef>

struct DockSides;

constexpr size_t WORKSPACE_PATH_MAX = 1200;

// 0, or -1 for an absent layout, a refused name or a failed write (the old
// file stays).
int workspaceSave(const char* name, const DockSides* layout);
// -1 for an absent name or layout, a refused name or an unreadable file;
// otherwise 0 after applying what could be read.
int workspaceLoad(const char* name, DockSides* layout);
