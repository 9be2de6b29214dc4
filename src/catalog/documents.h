#pragma once
// Game documents: the DOS and Windows code pages that old texts and archive
// member names come in, and the loader that turns a game's manual or readme
// into UTF-8 for the document tab. The loader runs on the main thread.
#include <cstddef>
#include <cstdint>

// One code page: the Unicode code points of the bytes 128 to 255 (bytes
// below 128 are ASCII). Bytes a page leaves undefined map to U+FFFD.
constexpr int TEXT_CODE_PAGE_HIGH = 128;

struct TextCodePage {
    const char* name;  // "437", "850", "865" or "1252"
    uint32_t number;
    uint16_t map[TEXT_CODE_PAGE_HIGH];
};

// The code page of a name such as "437", "cp850" or "IBM865" (prefix and
// case ignored). Empty or missing means 437; an unknown name warns and gives
// 437. Never null; the tables are constant and safe to read from any thread.
const TextCodePage* textCodePageFind(const char* name);

struct FileEntry;
struct GameFiles;

// Windows-1252 when the bytes look like it rather than code page 437, else
// null. Only texts of 1 to DOCUMENT_GUESS_MAX bytes are guessed.
const TextCodePage* textCodePageGuess(const uint8_t* bytes, size_t length);

constexpr size_t DOCUMENT_SHOW_MAX = 524288;    // larger files are not shown
constexpr size_t DOCUMENT_SNIFF_MAX = 4096;     // bytes the text test looks at
constexpr size_t DOCUMENT_GUESS_MAX = 262144;
constexpr int DOCUMENT_TAB_WIDTH = 4;
constexpr size_t DOCUMENT_NAME_SIZE = 201;
constexpr size_t DOCUMENT_LABEL_SIZE = 1025;
constexpr size_t DOCUMENT_VERSION_SIZE = 41;
constexpr size_t DOCUMENT_ENCODING_SIZE = 40;
constexpr size_t DOCUMENT_LANGUAGE_SIZE = 9;
constexpr size_t DOCUMENT_PATH_SIZE = 1400;
constexpr size_t DOCUMENT_KIND_SIZE = 24;
constexpr uint32_t DOCUMENT_LINES_FIRST = 128;  // first capacity of the line index
constexpr uint32_t DOCUMENT_LINE_SHOWN_MAX = 1023;

enum DocumentState : uint32_t {
    DOCUMENT_NONE = 0,
    DOCUMENT_TEXT = 1,     // text shown
    DOCUMENT_OUTSIDE = 2,  // not text: opened with the desktop
    DOCUMENT_TOO_BIG = 3,
    DOCUMENT_UNREADABLE = 4,
};

// The document tab's one record. Filled by documentLoad; the line index is
// the view's, built over text on demand and cleared by every load.
struct DocumentView {
    uint32_t state;  // DocumentState
    int32_t gameId;
    char name[DOCUMENT_NAME_SIZE];
    char label[DOCUMENT_LABEL_SIZE];
    char version[DOCUMENT_VERSION_SIZE];
    char encoding[DOCUMENT_ENCODING_SIZE];  // "utf-8" or "cpNNN" once shown
    char language[DOCUMENT_LANGUAGE_SIZE];
    uint32_t mandatory;                      // the entry's mark
    uint64_t size;                           // the entry's size until the file's is known
    char path[DOCUMENT_PATH_SIZE];           // "%s/%s" of game folder and name
    char kind[DOCUMENT_KIND_SIZE];           // "PDF", "Word", "RTF", "ZIP", "EXE", "UTF-16" or "binary"
    char* text;                              // UTF-8, tabs expanded, "\n" line ends
    size_t textLength;
    uint32_t* lineOffsets;
    uint32_t* lineLengths;                   // whole lines; drawn cut at DOCUMENT_LINE_SHOWN_MAX bytes
    uint32_t lineCount;
    uint32_t lineCapacity;
};

// The process's document record.
DocumentView* documentView();
// Loads an entry's file from the game folder into the record; the outcome
// is its state.
void documentLoad(int32_t gameId, const char* gameFolder, const FileEntry* entry);
// True when name is relative without ".." and gameFolder/name, links
// resolved, lies inside gameFolder; resolved is then that path.
bool documentPathConfined(const char* gameFolder, const char* name, char resolved[DOCUMENT_PATH_SIZE]);
// Frees the text and the line index and zeroes the record.
void documentFree();
// Splits the text into the line index (once per load). False when memory
// ran out; the index then holds the lines made so far.
bool documentLinesBuild(DocumentView* view);
// The "open outside" button: hands path to the desktop opener, or the
// folder that holds it when the file is a program, a script or a launcher
// that the opener could start; warns and returns false when that cannot
// start.
bool documentOpenOutside(const DocumentView* view);
// The document entry of a row: role document, the shown version and the
// row's name (the name compared without regard to case).
const FileEntry* documentEntryFind(const GameFiles* files, const char* version, const char* name);
