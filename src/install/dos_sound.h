#pragma once
// DOS sound configuration: sets the sound and mouse-driver data files that a
// DOS game's own setup program would write to the Sound Blaster that DOSBox
// emulates (port 220h, IRQ 7, DMA 1), since those setup programs are never
// run during an install. A marker in the game folder limits later runs to
// the missing or empty "MSE.CFG" check.
#include <cstddef>
#include <cstdint>

constexpr size_t SOUND_FOLDER_SIZE = 1100;   // the game folder
constexpr size_t SOUND_RELATIVE_SIZE = 200;  // current folder, "" or ending in "/"
constexpr size_t SOUND_RELATIVE_LIMIT = 198; // relative path plus name stays below this
constexpr int SOUND_DEPTH_MAX = 2;           // deepest record that still enters folders
constexpr size_t SOUND_READ_MAX = 4096;      // longer files are left alone
constexpr size_t SOUND_MSE_SIZE = 10;
constexpr const char* SOUND_MARKER = "vnt-sound.done";

struct SoundWalk {
    char gameFolder[SOUND_FOLDER_SIZE];
    char relative[SOUND_RELATIVE_SIZE];
    int depth;
    int changed;
    int limited;
    int mseSeen;  // this folder holds ".MSE" files
    int cfgSeen;  // this folder holds an "MSE.CFG"
};

// Walks the game folder once; returns the number of files changed or
// written in this run.
int soundConfigApply(const char* gameFolder);
// The folder walk's visitor; user is the SoundWalk of the folder walked.
void soundVisit(const char* name, int isFolder, void* user);
// Writes the default "MSE.CFG" into the walked folder when it has ".MSE"
// files and no "MSE.CFG".
void soundMseMissing(SoundWalk* walk);

// The change of one recognised file's bytes, in place: name is the file's
// own name, data holds length bytes. True when the bytes should be written
// back (length may grow from 0 to SOUND_MSE_SIZE for an empty "MSE.CFG";
// data must hold SOUND_READ_MAX bytes).
bool soundFileFix(const char* name, uint8_t* data, size_t* length, bool limited);
