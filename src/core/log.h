#pragma once
// Process-wide log: one line per call, to standard error and, once opened,
// to "<state>/bin/log.txt". Safe to call from any thread.

enum LogLevel : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Longest formatted message; longer ones are cut to LOG_MESSAGE_MAX - 1 bytes.
constexpr int LOG_MESSAGE_MAX = 2048;

void logWrite(int level, const char* source, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Opens "<stateDir>/bin/log.txt" for appending (mode 0600, never through a
// symbolic link) and sets the threshold. A failed open leaves stderr only.
void logOpen(const char* stateDir, int threshold);
void logClose();
void logSetLevel(int level);
int logLevel();

// Callers pass their own source path, line and function with every line.
#define LOGF(level, ...) logWrite((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
