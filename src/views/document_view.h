#pragma once
// The document viewer the game page shows in its place while a game
// document is open: a back button, the document's name and details, and
// its text in the mono face wrapped to the width (or a message and a
// button that opens the file with a desktop program). Main thread only.
#include <cstdint>

struct DocumentView;
struct LauncherApp;
struct UiContext;
struct UiFont;

constexpr float DOCUMENT_WRAP_MIN = 40.0f;  // narrower text is not laid out
constexpr uint32_t DOCUMENT_MEASURE_MAX = 1023;

// The width of one code point's bytes (n of them).
typedef float (*DocumentMeasure)(void* user, const char* bytes, int n);

// Wraps the text character by character to width into the record's line
// arrays, unless lines for that width exist already. False when no line
// could be stored at all.
bool documentWrap(DocumentView* view, float width, DocumentMeasure measure, void* user);
// The wrap width and line height of the last wrap (0 before any).
float documentWrapWidth();
// One frame of the viewer in the page rectangle.
void documentPage(UiContext* ctx, LauncherApp* launcher, const float rect[4]);
// Closes the document: text and lines freed, the record zeroed.
void documentClose();
// Whether a document is open (of any game).
bool documentIsOpen();
