#pragma once
// The native file dialog: the desktop's dialog program (zenity or kdialog)
// asks for a file to open, a file name to save to or a folder, in one
// detached worker thread; the application polls for the chosen path from
// its frame loop. At most one dialog exists at a time. The program is
// started with an argument vector, so no caller text is ever read by a
// shell.
#include <cstdint>

enum FileDialogKind : int32_t {
    FILE_DIALOG_OPEN = 0,
    FILE_DIALOG_SAVE = 1,
    FILE_DIALOG_FOLDER = 2,  // any other value too
};

constexpr int FILE_DIALOG_ARGS_BYTES = 4096;  // all arguments together
constexpr int FILE_DIALOG_ARGS_MAX = 64;
constexpr int FILE_DIALOG_FILTER_BYTES = 512;
constexpr int FILE_DIALOG_LINE_MAX = 4095;
constexpr int FILE_DIALOG_PATH_ENTRY_MAX = 256;

struct FileDialogFilter {
    const char* name;
    const char* pattern;  // null means "*"
};

// 1 when the dialog started; 0 while one runs or waits, or on failure.
int32_t fileDialogStart(int32_t kind, const char* title, const char* suggestedName, const FileDialogFilter* filters,
                        int32_t filterCount);
// 1 while a dialog runs or its result waits.
int32_t fileDialogBusy();
// 0 until the dialog is done; then *path gets the chosen path (the caller
// frees it; null when cancelled or failed), the state turns idle and 1 is
// returned.
int32_t fileDialogPoll(char** path);
// True when an absolute folder of PATH holds an executable of that name
// (programSearch of core/platform_posix.h, joined paths under
// FILE_DIALOG_PATH_ENTRY_MAX bytes).
int32_t pathHasProgram(const char* name);
// Tests: the next dialog chooses its program again (call while idle).
void fileDialogForgetTool();
