// slow_disk.c: an LD_PRELOAD stand-in for a slow disk (a hard disk, an SD card, a network share):
// every fsync and fdatasync waits TARNEL_FLUSH_DELAY_MS milliseconds (default 50) before it flushes,
// and each open and rename of a chunk file (a name with ".chunk" in it) waits TARNEL_CHUNK_CALL_DELAY_MS
// (default 0). With TARNEL_DISK_LOG set, each such call is logged there as "thread-id call name", the
// process's first thread being the one whose id is the process id.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void wait_ms(long ms) {
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (ms > 0 && nanosleep(&delay, &delay) != 0) {
    }
}

static long setting(const char* name, long fallback) {
    const char* value = getenv(name);
    return value ? atol(value) : fallback;
}

// One line per call, written whole with O_APPEND so that threads never interleave within a line.
static void log_call(const char* call, const char* name) {
    const char* path = getenv("TARNEL_DISK_LOG");
    if (!path) return;
    static int (*real_open)(const char*, int, ...);
    if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%ld %s %s\n", (long)syscall(SYS_gettid), call, name ? name : "");
    if (length > 0 && write(fd, line, (size_t)length) < 0) {
    }
    close(fd);
}

static void wait_for_the_disk(const char* call) {
    log_call(call, "");
    wait_ms(setting("TARNEL_FLUSH_DELAY_MS", 50));
}

static void chunk_call(const char* call, const char* name) {
    if (!name || !strstr(name, ".chunk")) return;
    log_call(call, name);
    wait_ms(setting("TARNEL_CHUNK_CALL_DELAY_MS", 0));
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_for_the_disk("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_for_the_disk("fdatasync");
    return real(fd);
}

int open(const char* name, int flags, ...) {
    static int (*real)(const char*, int, ...);
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;
    va_end(rest);
    chunk_call("open", name);
    return real(name, flags, mode);
}

int openat(int at, const char* name, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;
    va_end(rest);
    chunk_call("openat", name);
    return real(at, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;
    va_end(rest);
    return open(name, flags, mode);
}

int openat64(int at, const char* name, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;
    va_end(rest);
    return openat(at, name, flags, mode);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    chunk_call("rename", to);
    return real(from, to);
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    chunk_call("renameat", to);
    return real(from_at, from, to_at, to);
}
