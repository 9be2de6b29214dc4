#pragma once
// Reading a DOS emulator configuration text (a game's dosbox.conf: outside
// input) line by line, the way the emulator reads it. A line that, after
// blanks, starts with "[" and holds a "]" is a section header; its name is
// what lies between them with the blanks around it trimmed ("[ cpu ]" is
// "[cpu]"), and callers compare it without case. Any other line with "="
// that does not start with "#" is a setting "key = value # comment" of the
// section it is in. Blanks are space, tab, CR, LF, FF, VT and NUL.
#include <cstddef>
#include <cstdint>

constexpr size_t DOSBOX_CONF_LINE_MAX = 511;      // bytes of a line a setting is read from
constexpr size_t DOSBOX_CONF_SECTION_BYTES = 32;  // longer names are cut

enum DosboxConfKind : int32_t {
    DOSBOX_CONF_OTHER = 0,    // empty, a comment, or neither of the two below
    DOSBOX_CONF_HEADER = 1,
    DOSBOX_CONF_SETTING = 2,
};

struct DosboxConfLine {
    int32_t kind;
    const char* raw;   // the whole line in the text, its line feed included when it has one
    size_t rawLength;
    char section[DOSBOX_CONF_SECTION_BYTES];  // a header's own name, else the section the line is in ("" before any)
    const char* key;    // settings only: trimmed, pointing into text
    const char* value;  // settings only: trimmed, without its comment
    char text[DOSBOX_CONF_LINE_MAX + 1];
};

struct DosboxConfReader {
    const char* text;
    size_t length;
    size_t pos;
    char section[DOSBOX_CONF_SECTION_BYTES];
};

// A blank byte of a configuration line.
bool dosboxConfBlank(char c);
// Starts reading text (length bytes; NULs inside are blanks).
void dosboxConfOpen(DosboxConfReader* reader, const char* text, size_t length);
// The next line; false at the end of the text.
bool dosboxConfNext(DosboxConfReader* reader, DosboxConfLine* line);
