// The one reader of a game's DOS emulator configuration.
#include "install/dosbox_conf.h"

#include <cstring>

// Splits a configuration text into lines and sorts each into header, setting or other. The reader
// keeps the position and the current section between calls, so dosboxConfOpen must come before the
// first dosboxConfNext. A header replaces the reader's section, and each line gets a copy of it.
// The text itself is never modified: raw points into it, so it must outlive the lines.
bool dosboxConfBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0;
}

void dosboxConfOpen(DosboxConfReader* reader, const char* text, size_t length) {
    reader->text = text;
    reader->length = text ? length : 0;
    reader->pos = 0;
    reader->section[0] = 0;
}

// The header's name into section (blanks trimmed, cut to fit); false when
// the line is no header. The whole line counts, however long.
static bool headerName(const char* line, size_t n, char section[DOSBOX_CONF_SECTION_BYTES]) {
    size_t i = 0;
    while (i < n && dosboxConfBlank(line[i])) i++;
    if (i >= n || line[i] != '[') return false;
    const char* close = (const char*)memchr(line + i, ']', n - i);
    if (!close) return false;
    const char* name = line + i + 1;
    const char* end = close;
    while (name < end && dosboxConfBlank(*name)) name++;
    while (end > name && dosboxConfBlank(end[-1])) end--;
    size_t length = (size_t)(end - name);
    if (length > DOSBOX_CONF_SECTION_BYTES - 1) length = DOSBOX_CONF_SECTION_BYTES - 1;
    // An embedded NUL becomes a space so that it cannot end the stored name early.
    for (size_t k = 0; k < length; k++) section[k] = name[k] ? name[k] : ' ';
    section[length] = 0;
    return true;
}

// Writes a terminator at the trimmed end, so end itself must be a writable byte of the buffer.
static char* trimEnd(char* start, char* end) {
    while (end > start && dosboxConfBlank(end[-1])) end--;
    *end = 0;
    return start;
}

bool dosboxConfNext(DosboxConfReader* reader, DosboxConfLine* line) {
    if (reader->pos >= reader->length) return false;
    const char* start = reader->text + reader->pos;
    const size_t left = reader->length - reader->pos;
    const char* feed = (const char*)memchr(start, '\n', left);
    const size_t content = feed ? (size_t)(feed - start) : left;
    // Counting the line feed makes even an empty line advance pos by one, so the loop over lines
    // ends.
    const size_t n = feed ? content + 1 : content;
    reader->pos += n;

    line->kind = DOSBOX_CONF_OTHER;
    line->raw = start;
    line->rawLength = n;
    line->key = nullptr;
    line->value = nullptr;
    line->text[0] = 0;
    if (headerName(start, content, reader->section)) {
        memcpy(line->section, reader->section, sizeof line->section);
        line->kind = DOSBOX_CONF_HEADER;
        return true;
    }
    memcpy(line->section, reader->section, sizeof line->section);

    // A setting is read from the first DOSBOX_CONF_LINE_MAX bytes; the rest
    // of a longer line is dropped.
    size_t take = content < DOSBOX_CONF_LINE_MAX ? content : DOSBOX_CONF_LINE_MAX;
    for (size_t k = 0; k < take; k++) line->text[k] = start[k] ? start[k] : ' ';
    line->text[take] = 0;
    char* p = line->text;
    while (*p && dosboxConfBlank(*p)) p++;
    char* eq = strchr(p, '=');
    if (*p == '#' || !eq) return true;
    char* value = eq + 1;
    // The terminator may land on the "=", which is why value was taken first. "cycles = 3000 #
    // fast" gives key "cycles" and value "3000". Both point into line->text, so a copied
    // DosboxConfLine still refers to the original's buffer.
    line->key = trimEnd(p, eq);
    while (*value && dosboxConfBlank(*value)) value++;
    char* hash = strchr(value, '#');
    line->value = trimEnd(value, hash ? hash : value + strlen(value));
    line->kind = DOSBOX_CONF_SETTING;
    return true;
}
