#pragma once
// Small text helpers. Texts are NUL-terminated UTF-8; nothing here validates
// UTF-8 beyond what each helper states.
#include <cstddef>
#include <cstdint>

struct PlatformWindow;

// Copies at most size - 1 bytes and a NUL; returns the full source length, so
// a result >= size means the copy was cut.
size_t strCopy(char* dst, const char* src, size_t size);

// Removes leading and trailing white space (blank, tab, line feed, vertical
// tab, form feed, carriage return) in place.
void strTrim(char* text);

// One code point at *cursor, advancing it. A byte that starts no valid
// sequence comes back as itself and advances by one.
uint32_t utf8Decode(const char** cursor);
const char* utf8Next(const char* position);
const char* utf8Prev(const char* start, const char* position);
int utf8SeqLen(unsigned char lead);
int utf8Count(const char* text);

// Case fold for search: ASCII and the Latin-1 letters U+00E0..U+00FE (but
// U+00F7) to upper case. Returns the bytes written.
int strFoldUpper(const char* src, char* dst, int size);

// The process-local clipboard, mirrored to the system clipboard of the bound
// window when there is one.
void clipSetWindow(PlatformWindow* window);
PlatformWindow* clipWindow();
void clipCopy(const char* text, int length);
// The internal copy (never null; empty when nothing was copied) and its length.
const char* clipInternalText(int* length);
void clipInternalFree();

// The value of one hex digit (0-9, a-f, A-F), or -1.
int hexDigitValue(char c);
