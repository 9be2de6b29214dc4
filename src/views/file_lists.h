#pragma once
// Lists the game page derives from its file array and the installed folder:
// the documents of the shown version, the Play and gear menu entries, the
// program files an administrator can pick as start files, and the
// case-blind lookup of a required file. Main thread only.
#include <cstddef>
#include <cstdint>

#include "play/start.h"

struct CatalogGame;
struct FileEntry;
struct LibraryEntry;

constexpr size_t DOC_ROW_NAME_SIZE = 201;
constexpr size_t DOC_ROW_LABEL_SIZE = 1201;
constexpr size_t DOC_ROW_LANGUAGE_SIZE = 9;
constexpr size_t DOC_KEY_VERSION_SIZE = 41;
constexpr int32_t DOC_ROWS_FIRST = 8;
constexpr int32_t DOC_ORDER_LAST = 1 << 30;  // a package description sorts after every document
constexpr int32_t START_CANDIDATE_DEPTH = 3;
constexpr size_t START_ROW_NAME_SIZE = 201;
constexpr size_t START_ROW_ARGUMENTS_SIZE = 128;
constexpr size_t START_ROW_LABEL_SIZE = 1025;
constexpr int32_t START_ROWS_MAX = 64;

// One document of the shown version.
struct DocumentRow {
    char name[DOC_ROW_NAME_SIZE];
    char label[DOC_ROW_LABEL_SIZE];
    char language[DOC_ROW_LANGUAGE_SIZE];
    uint64_t size;
    int32_t sizeKnown;
    int32_t visible;
    int32_t required;
    uint8_t onDisk;  // only filled when the build checks the disk
    int32_t order;
};

// What the game page keeps per shown document row between frames.
struct DocumentRowState {
    float hover;
    int32_t flags;
};

// The rows, the snapshot they were built as (an administrator's edits are
// told apart from it) and the key of the last build.
struct DocumentList {
    DocumentRow* rows;
    DocumentRow* snapshot;
    DocumentRowState* states;  // the game page's, one per row
    int32_t count;
    int32_t snapshotCount;
    int32_t capacity;
    int32_t keyGame;
    char keyVersion[DOC_KEY_VERSION_SIZE];
    int32_t keyCheckDisk;
    int32_t keyLibraryCount;
    uint32_t keyLoads;  // the file array's load counter
    int32_t saving;     // a save of the documents list is in flight
    uint32_t builds;    // counts the rebuilds, so that per-row views can follow
};

// One row of the administrator's start-file editor.
struct StartFileRow {
    char name[START_ROW_NAME_SIZE];
    char arguments[START_ROW_ARGUMENTS_SIZE];
    char label[START_ROW_LABEL_SIZE];
    int32_t place;
    int32_t fromFiles;  // an entry of the file array (else a program found on disk)
    int32_t onDisk;
};

struct StartFileRows {
    StartFileRow rows[START_ROWS_MAX];
    int32_t count;
    StartFileRow snapshot[START_ROWS_MAX];
    int32_t snapshotCount;
};

// The record fileNameMatchVisit fills.
struct FileNameMatch {
    const char* wanted;
    int32_t found;
};

extern DocumentList g_documentList;
extern StartFileRows g_startFileRows;

// (Re)builds the document rows of the game's current version when needed.
void documentsBuild(const CatalogGame* game, const LibraryEntry* entry, int checkDisk);
void documentListFree(DocumentList* list);
// The version's entries of one menu (FILES_MENU_PLAY or FILES_MENU_GEAR),
// sorted by order, then name without case; at most capacity.
int startEntriesForPlace(const char* version, uint32_t menu, const FileEntry** out, int capacity);
// Program files (.exe, .com, .bat) under folder, at most three folders deep,
// shallow ones first.
int startFileCandidates(const char* folder, StartGuessFile* out, int capacity);
int startFileCompare(const void* a, const void* b);
// dirWalk visitor; user is a FileNameMatch.
void fileNameMatchVisit(const char* name, int isFolder, void* user);
int startFilesChanged();
// Test seam: the nth allocation of the document rows from now on fails (0: none).
void fileListsTestFailAlloc(int nth);
