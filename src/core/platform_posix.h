#pragma once
// Operating-system helpers that every build shares: where the program and its
// resources are, per-user folders, the desktop opener, sleeping, processor
// count, file change stamps and the USB HID / Linux key code table.
#include <cstddef>
#include <cstdint>

constexpr int KEY_TABLE_SIZE = 105;

// Folder of the running executable; "." when unknown, in the root folder, or
// too long for the buffer.
void exeDir(char* buffer, size_t size);
// The executable's file name, cut to 127 bytes; "talvo" when unknown.
void exeName(char* buffer, size_t size);
// First readable of: <exe>/path, <exe>/../path, then the path as given
// (working folder; an absolute path only as given). For data files only:
// programs to run are never looked up in the working folder.
char* resourcePath(char* buffer, size_t size, const char* relative);
void configDir(char* buffer, size_t size);
void documentsDir(char* buffer, size_t size);

// The first executable of that name in an absolute folder of $PATH into out.
// Empty and relative entries (".", "bin") are skipped: they name the working
// folder. An entry whose joined path would not fit in out ends the search.
// With PATH unset, the system's default search path is walked instead, as
// exec does. 0 when nothing was found.
int programSearch(const char* name, char* out, size_t size);

int openUrl(const char* address);
int openPath(const char* path);
// Starts the desktop opener (xdg-open from an absolute folder of PATH)
// detached; 0 when there is none or the fork fails.
int desktopOpen(const char* target);

// Removes from a colon list variable every element that is empty, equal to
// the folder, or inside it. Nothing left removes the variable.
void envStripPrefix(const char* name, const char* folder);
// The same on a text: writes the kept elements joined with ':' into out and
// returns their length; -1 when out is too small.
int envStripList(const char* list, const char* folder, char* out, size_t size);

void sleepNs(uint64_t nanoseconds);
int cpuCount();
uint64_t fileStamp(const char* path);

int keyHidToEvdev(int usage);
int keyEvdevToHid(int code);

// The event ring of a top-level window and the keysym table are declared
// with the window-system contract in core/platform.h and defined here, so
// every window-system layer shares them.
