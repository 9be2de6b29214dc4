#include "base/date.h"

// A date's numbers stop growing here; a year or day this large is no date.
constexpr int64_t DATE_NUMBER_MAX = 100000000;

int64_t dateParseIso(const char* text) {
    if (!text) return 0;
    // The six numbers of "%d-%d-%dT%d:%d:%d", each read as scanf's %d reads
    // one (blanks, a sign, digits), without its overflow.
    static const char kSeparators[6] = {'-', '-', 'T', ':', ':', 0};
    int64_t n[6];
    const char* p = text;
    for (int i = 0; i < 6; i++) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') p++;
        if (*p < '0' || *p > '9') return 0;
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (v < DATE_NUMBER_MAX) v = v * 10 + (*p - '0');
        n[i] = negative ? -v : v;
        if (kSeparators[i]) {
            if (*p != kSeparators[i]) return 0;
            p++;
        }
    }
    int64_t year = n[0], month = n[1], day = n[2];
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    // Days since 1970-01-01 in the proleptic Gregorian calendar, the year
    // starting in March so that a leap day falls at its end.
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = month > 2 ? month - 3 : month + 9;
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + n[3] * 3600 + n[4] * 60 + n[5];
}
