/*
 * Formats each accepted line on the stack, then writes it to standard error and, when one is open,
 * to the log file. Threshold, file and colour choice form one global state behind one mutex, held
 * from the level check to the last write, so lines from different threads do not mix and the file
 * cannot be closed under a writer. Logging works before logOpen: the zeroed state passes each
 * valid level, with plain names, to standard error alone.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LogState {
    int threshold;  // lines below it are dropped; 0 until logOpen
    FILE* file;     // the log file, or null
    bool colour;    // stderr was a terminal when the log was opened
};

pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;
LogState g_log;

const char* const kPlainNames[6] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
const char* const kColourNames[6] = {
    "\x1b[90mTRACE\x1b[0m", "\x1b[36mDEBUG\x1b[0m", "\x1b[32mINFO\x1b[0m",
    "\x1b[33mWARN\x1b[0m",  "\x1b[31mERROR\x1b[0m", "\x1b[41;37mFATAL\x1b[0m",
};

}  // namespace

void logWrite(int level, const char* source, int line, const char* function, const char* format, ...) {
    pthread_mutex_lock(&g_logMutex);
    // A level outside 0..5 is dropped whatever the threshold, which also keeps the index into the
    // name tables in range.
    if (level < 0 || level > LOG_FATAL || level < g_log.threshold) {
        pthread_mutex_unlock(&g_logMutex);
        return;
    }

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    size_t used = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The suffix needs five bytes: a dot, three digits and the terminator. With 19 of the 32 bytes
    // used it fits, and 7 ms becomes ".007".
    if (used + 5 <= sizeof stamp) snprintf(stamp + used, sizeof stamp - used, ".%03ld", now.tv_nsec / 1000000L);

    char message[LOG_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    if (format) vsnprintf(message, sizeof message, format, args);
    else message[0] = 0;
    va_end(args);

    const char* name = g_log.colour ? kColourNames[level] : kPlainNames[level];
    if (!source) source = "?";
    if (!function) function = "?";
    fprintf(stderr, "%s [%s] %s:%d %s  %s\n", stamp, name, source, line, function, message);
    if (g_log.file) {
        fprintf(g_log.file, "%s [%s] %s:%d %s  %s\n", stamp, name, source, line, function, message);
        fflush(g_log.file);
    }
    pthread_mutex_unlock(&g_logMutex);
}

void logOpen(const char* stateDir, int threshold) {
    pthread_mutex_lock(&g_logMutex);
    size_t length = stateDir ? strlen(stateDir) : 0;
    // 12 is a possible slash plus the 11 characters of "bin/log.txt"; 1023 leaves room for the
    // terminator.
    if (length > 0 && length + 12 <= 1023) {
        const char* slash = stateDir[length - 1] == '/' ? "" : "/";
        char folder[1024];
        char path[1024];
        snprintf(folder, sizeof folder, "%s%sbin", stateDir, slash);
        snprintf(path, sizeof path, "%s%sbin/log.txt", stateDir, slash);
        mkdir(folder, 0755);
        // Never through a planted link, and private from the first byte.
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The mode given to open counts only for a new file, so an existing one is narrowed
            // here.
            fchmod(fd, 0600);
            FILE* file = fdopen(fd, "a");
            if (file) {
                // The earlier file is closed only once its successor is ready.
                if (g_log.file) fclose(g_log.file);
                g_log.file = file;
            } else {
                close(fd);
            }
        }
    }
    g_log.threshold = threshold;
    g_log.colour = isatty(STDERR_FILENO) == 1;
    pthread_mutex_unlock(&g_logMutex);
}

void logClose() {
    pthread_mutex_lock(&g_logMutex);
    if (g_log.file) fclose(g_log.file);
    g_log.file = nullptr;
    pthread_mutex_unlock(&g_logMutex);
}

void logSetLevel(int level) {
    pthread_mutex_lock(&g_logMutex);
    g_log.threshold = level;
    pthread_mutex_unlock(&g_logMutex);
}

int logLevel() {
    pthread_mutex_lock(&g_logMutex);
    int level = g_log.threshold;
    pthread_mutex_unlock(&g_logMutex);
    return level;
}
