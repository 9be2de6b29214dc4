#pragma once
// The Wine runtime's assembly worker: unpacks one runtime part from its
// checked sources and stamps it, or makes one clean Wine folder, and hands
// the result back through the runtime record (threadOk, error, threadDone).
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct WineRuntime;

constexpr size_t WINE_DISPLAY_NAME_SIZE = 16;
constexpr size_t WINE_XAUTH_PATH_SIZE = 1200;
constexpr int WINE_BOOT_LIMIT_S = 300;
constexpr int WINE_SERVER_LIMIT_S = 120;
constexpr size_t WINE_ELF_HEADER_MIN = 53;
constexpr uint32_t WINE_ELF_PHENT_SIZE = 32;

// A private X server for Wine tools.
struct WineDisplay {
    pid_t pid;
    int number;                         // the display number
    char name[WINE_DISPLAY_NAME_SIZE];  // ":%d"
    char xauth[WINE_XAUTH_PATH_SIZE];   // "%s/wine-%d.xauth"
};

// Thread body; the argument is the WineRuntime.
void* wineAssemble(void* runtime);
// Starts Xvfb (xvfbFind, 1024 x 768) with a new cookie file
// "<folder>/wine-<pid>.xauth"; the record is cleared first.
bool wineXvfbStart(WineDisplay* display, const char* folder);
// Stops the server (xserverStop) and removes its cookie file.
void wineXvfbStop(WineDisplay* display);
// The zip extractor's after-write callback: counts the member, sets its mode.
void wineUnzipMember(const char* folder, const char* name);
// Cabinet member callback; user is a WineCabinetPick.
struct WineCabinetPick {
    const char* wanted;
    uint8_t* data;  // malloc'd copy of the member once found
    size_t size;
    bool found;
};
int wineCabinetMember(void* pick, const char* name, const uint8_t* data, size_t length);
// Clears the write bits of every regular file under a folder tree.
void wineWriteProtect(const char* path);
// Points the 32-bit loader of an unpacked full build at "<build>/lib32/ld-linux.so.2".
bool wineLoaderRepoint(const char* buildFolder);
// The unpack progress: members written so far and the archive's total.
void wineAssemblyProgress(uint32_t* done, uint32_t* total);
