// record_disk.c: an LD_PRELOAD that logs, in the order they happened, the file operations a run makes
// under TARNEL_RECORD_ROOT (opens, writes with their bytes, truncations, renames, links, removals, new
// folders, flushes) and every line written to standard output or error, to TARNEL_RECORD_LOG. While
// the file TARNEL_RECORD_GATE exists, flushes off the main thread of paths holding TARNEL_RECORD_HELD
// wait: the run holds its saves back at will.
//
// Each entry is one header line "op a b c path\tpath2\n", followed by c bytes for a write (W) or a
// printed line (P). A process's start is entry X, so that the reader forgets its descriptors.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Wrappers stand in front of the C library's file calls, pass each on to the real function and
// append an entry to the log when it succeeded on a path under the root. `start` finds the real
// functions and opens the log. Each logging wrapper takes one lock across both the real call and
// its entry, so the log's order is the order of the calls, and gives the caller back the real
// call's errno. Plain forms such as `open` and `rename` go through their `at` forms, so that one
// call makes one entry. Flushes may first wait at the gate, outside the lock.
static pthread_mutex_t logging = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Stays -1 until `start` has opened the log; `under_root` then refuses every path, so no file
// operation is logged.
static int log_fd = -1;
static char root[PATH_MAX];
static size_t root_size;
static const char* gate;
static const char* held_part;

// The definitions next in line after this library, looked up with RTLD_NEXT. Calling the plain
// names from a wrapper would lead back into the wrapper.
static int (*real_openat)(int, const char*, int, ...);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static int (*real_ftruncate)(int, off_t);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_mkdirat)(int, const char*, mode_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_close)(int);

// Raw system calls for the log itself, so that logging never logs.
static void put(const void* bytes, size_t size) {
    const char* at = bytes;
    // A write may take only part of the bytes, so the rest is sent again. An error ends the entry
    // where it stands, without telling the caller.
    while (size > 0) {
        const ssize_t done = syscall(SYS_write, log_fd, at, size);
        if (done <= 0) return;
        at += done;
        size -= (size_t)done;
    }
}

// The header and the bytes go out in separate writes, so callers hold `logging` to keep another
// thread's entry from landing between them. `size` is also a plain number where `bytes` is null:
// an open passes its folder flag there.
static void entry(char op, long long a, long long b, size_t size, const char* path, const char* path2,
                  const void* bytes) {
    char head[2 * PATH_MAX + 96];
    const int length =
        snprintf(head, sizeof head, "%c %lld %lld %zu %s\t%s\n", op, a, b, size, path ? path : "", path2 ? path2 : "");
    put(head, (size_t)length);
    if (bytes) put(bytes, size);
}

__attribute__((constructor)) static void start(void) {
    real_openat = dlsym(RTLD_NEXT, "openat");
    real_write = dlsym(RTLD_NEXT, "write");
    real_pwrite = dlsym(RTLD_NEXT, "pwrite");
    real_ftruncate = dlsym(RTLD_NEXT, "ftruncate");
    real_renameat2 = dlsym(RTLD_NEXT, "renameat2");
    real_linkat = dlsym(RTLD_NEXT, "linkat");
    real_unlinkat = dlsym(RTLD_NEXT, "unlinkat");
    real_mkdirat = dlsym(RTLD_NEXT, "mkdirat");
    real_fsync = dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = dlsym(RTLD_NEXT, "fdatasync");
    real_close = dlsym(RTLD_NEXT, "close");
    const char* log_path = getenv("TARNEL_RECORD_LOG");
    const char* root_path = getenv("TARNEL_RECORD_ROOT");
    gate = getenv("TARNEL_RECORD_GATE");
    held_part = getenv("TARNEL_RECORD_HELD");
    // `realpath` resolves links in the root, as /proc/self/fd does in the paths it gives, so the
    // two can be compared as text.
    if (!log_path || !root_path || !realpath(root_path, root)) return;
    root_size = strlen(root);
    // O_APPEND lets one run after another add to the same log, each behind its own X entry.
    // O_CLOEXEC keeps the descriptor from a program started by exec.
    log_fd = (int)syscall(SYS_openat, AT_FDCWD, log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd >= 0) entry('X', getpid(), 0, 0, root, "", NULL);
}

// The path of an open descriptor, or empty.
static void path_of_fd(int fd, char* out) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, out, PATH_MAX - 1);
    // `readlink` adds no ending zero; the size passed to it leaves room for this one.
    out[size > 0 ? size : 0] = 0;
}

// name relative to the folder at, made absolute and with "." parts taken out (no ".." is ever used).
static void path_at(int at, const char* name, char* out) {
    char base[PATH_MAX] = "";
    if (name[0] != '/') {
        if (at == AT_FDCWD) {
            if (!getcwd(base, sizeof base)) base[0] = 0;
        } else {
            path_of_fd(at, base);
        }
    }
    char joined[2 * PATH_MAX + 2];
    snprintf(joined, sizeof joined, "%s/%s", base, name);
    size_t size = 0;
    for (const char* part = joined; *part;) {
        while (*part == '/') part++;
        const char* end = part;
        while (*end && *end != '/') end++;
        const size_t length = (size_t)(end - part);
        // Empty parts and "." are left out. The last test leaves room for the slash and for the
        // ending zero.
        if (length > 0 && !(length == 1 && part[0] == '.') && size + length + 1 < PATH_MAX) {
            out[size++] = '/';
            memcpy(out + size, part, length);
            size += length;
        }
        part = end;
    }
    out[size] = 0;
}

static int under_root(const char* path) {
    // The character after the root must be a slash or the end: with root /r, /r/a and /r itself
    // pass, /rx doesn't.
    return log_fd >= 0 && strncmp(path, root, root_size) == 0 && (path[root_size] == '/' || path[root_size] == 0);
}

static int fd_under_root(int fd, char* path) {
    path_of_fd(fd, path);
    return under_root(path);
}

int openat(int at, const char* name, int flags, ...) {
    mode_t mode = 0;
    // The mode is there to be read only when the flags call for one.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list list;
        va_start(list, flags);
        mode = va_arg(list, mode_t);
        va_end(list);
    }
    pthread_mutex_lock(&logging);
    const int fd = real_openat(at, name, flags, mode);
    const int error = errno;
    char path[PATH_MAX];
    // The path comes from the descriptor, not from `name`, so it is absolute and has its links
    // resolved.
    if (fd >= 0 && fd_under_root(fd, path)) {
        struct stat info;
        const int folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        entry('O', fd, flags, folder, path, "", NULL);
    }
    pthread_mutex_unlock(&logging);
    errno = error;
    return fd;
}

// Callers built for 64-bit file offsets use this name; the alias takes them through the same body.
int openat64(int at, const char* name, int flags, ...) __attribute__((alias("openat")));

int open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list list;
        va_start(list, flags);
        mode = va_arg(list, mode_t);
        va_end(list);
    }
    return openat(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) __attribute__((alias("open")));

// A write's bytes as they landed, at the offset they landed at.
static void log_write(int fd, const void* bytes, ssize_t done, off_t offset) {
    char path[PATH_MAX];
    if (done <= 0) return;
    // Printed lines are logged whatever the root, in the same log as the file operations, so that
    // it shows which operations came before a line. They carry no path.
    if (fd == 1 || fd == 2) {
        entry('P', fd, 0, (size_t)done, "", "", bytes);
    } else if (fd_under_root(fd, path)) {
        entry('W', fd, offset, (size_t)done, path, "", bytes);
    }
}

ssize_t write(int fd, const void* bytes, size_t size) {
    pthread_mutex_lock(&logging);
    const ssize_t done = real_write(fd, bytes, size);
    const int error = errno;
    // The offset is worked out back from the position after the write, since with O_APPEND the
    // position before it says nothing of where the bytes go. Appending 4 bytes to a file of 10
    // leaves the position at 14, so the offset is 10.
    if (done > 0) log_write(fd, bytes, done, lseek(fd, 0, SEEK_CUR) - done);
    pthread_mutex_unlock(&logging);
    errno = error;
    return done;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    pthread_mutex_lock(&logging);
    const ssize_t done = real_pwrite(fd, bytes, size, offset);
    const int error = errno;
    // `pwrite` doesn't move the file's position, so the caller's offset is logged as given. A
    // failed or empty write is dropped in `log_write`.
    log_write(fd, bytes, done, offset);
    pthread_mutex_unlock(&logging);
    errno = error;
    return done;
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) __attribute__((alias("pwrite")));

int ftruncate(int fd, off_t length) {
    pthread_mutex_lock(&logging);
    const int result = real_ftruncate(fd, length);
    const int error = errno;
    char path[PATH_MAX];
    if (result == 0 && fd_under_root(fd, path)) entry('T', fd, length, 0, path, "", NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

int ftruncate64(int fd, off_t length) __attribute__((alias("ftruncate")));

int renameat2(int from_at, const char* from, int to_at, const char* to, unsigned flags) {
    pthread_mutex_lock(&logging);
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    // Both paths are worked out before the call, while the old name is still in place.
    path_at(from_at, from, from_path);
    path_at(to_at, to, to_path);
    const int result = real_renameat2(from_at, from, to_at, to, flags);
    const int error = errno;
    if (result == 0 && under_root(to_path)) entry('R', 0, 0, 0, from_path, to_path, NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
    return renameat2(from_at, from, to_at, to, 0);
}

int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int from_at, const char* from, int to_at, const char* to, int flags) {
    pthread_mutex_lock(&logging);
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    path_at(from_at, from, from_path);
    path_at(to_at, to, to_path);
    const int result = real_linkat(from_at, from, to_at, to, flags);
    const int error = errno;
    // The reader gives the new name the same node as the old, so what is written through one shows
    // under the other.
    if (result == 0 && under_root(to_path)) entry('L', 0, 0, 0, from_path, to_path, NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

int unlinkat(int at, const char* name, int flags) {
    pthread_mutex_lock(&logging);
    char path[PATH_MAX];
    path_at(at, name, path);
    const int result = real_unlinkat(at, name, flags);
    const int error = errno;
    // A file and a folder removed get different letters, though the reader handles both as a name
    // taken away.
    if (result == 0 && under_root(path)) entry((flags & AT_REMOVEDIR) ? 'D' : 'U', 0, 0, 0, path, "", NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

int unlink(const char* name) { return unlinkat(AT_FDCWD, name, 0); }
int rmdir(const char* name) { return unlinkat(AT_FDCWD, name, AT_REMOVEDIR); }

int mkdirat(int at, const char* name, mode_t mode) {
    pthread_mutex_lock(&logging);
    char path[PATH_MAX];
    path_at(at, name, path);
    const int result = real_mkdirat(at, name, mode);
    const int error = errno;
    if (result == 0 && under_root(path)) entry('M', 0, 0, 0, path, "", NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

int mkdir(const char* name, mode_t mode) { return mkdirat(AT_FDCWD, name, mode); }

// Whether a flush of fd waits for the gate: one of a path holding TARNEL_RECORD_HELD (all when unset),
// on any thread but the main one, which holds the gate's key.
static int held(int fd) {
    // On Linux only the main thread's id equals the process's. The gate is looked for on every
    // call, so removing the file frees the waiting flushes.
    if (!gate || gettid() == getpid() || access(gate, F_OK) != 0) return 0;
    char path[PATH_MAX];
    path_of_fd(fd, path);
    return !held_part || strstr(path, held_part) != NULL;
}

// Logged only once it has returned, as only then is it sure.
static int flush(int fd, int (*real)(int)) {
    // One millisecond between looks at the gate. The wait comes before the lock, so that other
    // threads can go on working and logging while a flush is held.
    struct timespec pause = {0, 1000000};
    while (held(fd)) nanosleep(&pause, NULL);
    pthread_mutex_lock(&logging);
    // Run under the lock, so no logged write can fall between the flush and its entry: the reader
    // takes everything logged before S as sure.
    const int result = real(fd);
    const int error = errno;
    char path[PATH_MAX];
    if (result == 0 && fd_under_root(fd, path)) entry('S', fd, 0, 0, path, "", NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}

// Both kinds of flush give the same S entry, and the reader makes no difference between them.
int fsync(int fd) { return flush(fd, real_fsync); }
int fdatasync(int fd) { return flush(fd, real_fdatasync); }

int close(int fd) {
    pthread_mutex_lock(&logging);
    char path[PATH_MAX];
    // Read before closing, as the descriptor's path can't be looked up afterwards.
    const int tracked = fd != log_fd && fd_under_root(fd, path);
    const int result = real_close(fd);
    const int error = errno;
    // Logged under the same lock as the close: otherwise another thread could open a file, be
    // given this number and log it first, and the reader would then forget the new file's
    // descriptor.
    if (tracked) entry('C', fd, 0, 0, path, "", NULL);
    pthread_mutex_unlock(&logging);
    errno = error;
    return result;
}
