#pragma once
// The launcher's one-line status line: the latest short message for the
// player, shown for a moment by the main window. Main thread only; worker
// threads never write it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr size_t STATUS_TEXT_SIZE = 256;  // texts are cut to 255 bytes

struct StatusLine {
    char text[STATUS_TEXT_SIZE];  // "" when nothing is shown
    int64_t time;                 // clockNowNs when the text was set
};

// Formats the text onto the status line, stamps it with the raw monotonic
// clock and logs INFO "launcher: <text>".
void statusSet(const char* format, ...) __attribute__((format(printf, 1, 2)));
void statusSetV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// The line itself: the views read it and empty the text when it has been
// shown long enough.
StatusLine* statusLine();
