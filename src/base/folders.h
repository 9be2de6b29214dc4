#pragma once
// The launcher's folders. Each is a text of at most 1,099 bytes; a longer
// result is cut and the cut path used as it is.
#include <cstddef>

#include "core/files.h"  // dirMakeAll

constexpr size_t FOLDER_PATH_MAX = 1100;

// The portable "<exe>/.." when the running user owns it and no one else may
// write it; else $XDG_STATE_HOME/vnt-ruvva; else ~/.local/state/vnt-ruvva.
void stateDir(char out[FOLDER_PATH_MAX]);
void stateDirFor(const char* exeFolder, char out[FOLDER_PATH_MAX]);
void dataDir(char out[FOLDER_PATH_MAX]);
void cacheDir(char out[FOLDER_PATH_MAX]);
