#pragma once
// The dates in the service's replies ("YYYY-MM-DDTHH:MM:SS"), which the
// discussion boards and the profiles show.
#include <cstdint>

// "YYYY-MM-DDTHH:MM:SS" as seconds since 1970 (taken as UTC, anything after
// the seconds ignored); 0 when the text does not read as a date.
int64_t dateParseIso(const char* text);
