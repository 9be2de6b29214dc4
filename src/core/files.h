#pragma once
// Blocking helpers for whole files, folder trees and child processes. They
// keep no state and may run on any thread; only fileWrite logs.
#include <cstddef>
#include <sys/types.h>

constexpr size_t FILE_TMP_PATH_MAX = 1200;   // "%s.tmp", cut at 1,199 bytes
constexpr size_t FILE_TREE_PATH_MAX = 1400;  // "%s/%s" of the tree walkers
constexpr size_t FILE_COPY_BLOCK = 65536;
constexpr size_t DIR_MAKE_PATH_MAX = 1100;  // dirMakeAll cuts longer paths

// Atomic whole-file write: "<path>.tmp", flushed to disk, renamed over path.
int fileWrite(const char* path, const void* data, size_t length);
// As fileWrite, but the temporary is created with mode 0600 (so the file
// ends 0600, whatever it was before), and nothing is logged: the caller
// names the failure in its own area.
int fileWriteAtomicPrivate(const char* path, const void* data, size_t length);
// In place, created with mode 0600 (an existing file keeps its mode).
int fileWritePrivate(const char* path, const void* data, size_t length);
// The whole file plus a NUL after it; null for missing, empty or unreadable.
char* fileReadAll(const char* path, size_t* length);
// Makes the folder and its missing parents with mode 0700; errors ignored.
void dirMakeAll(const char* path);
int fileCopy(const char* source, const char* target);
int treeCopy(const char* source, const char* target);
int pathRemoveTree(const char* path);
void pathRemoveIfPresent(const char* path);
int pathRenameOver(const char* source, const char* target);

typedef void (*DirVisitor)(const char* name, int isFolder, void* user);
int dirWalk(const char* folder, DirVisitor visitor, void* user);

// Starts program (argument list: the program path alone) in its own process
// group; 0 when the fork fails.
pid_t processSpawnDetached(const char* program, const char* workingFolder, int pending);
int processAlive(pid_t pid);
// 1 when path is a regular file this process may execute.
int fileIsExecutable(const char* path);
void helperLogAppend(const char* logPath, const char* text);

// Test seam: called between the last write and the rename of fileWrite and
// fileWriteAtomicPrivate.
void fileWriteSetHook(void (*beforeRename)(const char* tmpPath));
