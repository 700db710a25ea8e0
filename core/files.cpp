// files.cpp: whole-file reads and writes, and the replacement of a file through a temporary.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace game {

namespace {

// Six letters, as mkstemp would choose; mkstemp itself creates files 0600 whatever the file-creation
// mask says, and reading the mask means changing it, for every thread at once.
std::string random_letters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text(6, ' ');
    for (char& letter : text) letter = letters[pick(random)];
    return text;
}

// The temporaries' folder, never through a link: one put in its place would have the save write
// into a folder that is not the world's. Made at the first save, or again when someone removed it.
int open_temporaries(const std::string& temporaries) {
    for (int attempt = 0; attempt < 2; attempt++) {
        const int fd = open(temporaries.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        if (mkdir(temporaries.c_str(), 0775) != 0 && errno != EEXIST) return -1;
    }
    return -1;
}

// A new temporary for name in the folder `at`, created 0644 as reduced by the file-creation mask, like
// any chunk file; its name is left in `temporary`. -1 with errno set when it cannot be made.
int create_temporary(int at, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = name + "." + random_letters();
        const int fd = openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void flush_directory(const Disk& disk, const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    disk.flush(fd);
    close(fd);
}

// Whichever strerror_r the C library has: glibc's returns the text, the standard one fills the buffer.
[[maybe_unused]] const char* text_of(const char* result, const char*) { return result; }
[[maybe_unused]] const char* text_of(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }

// open_temporaries for a folder relative to `at`.
int open_temporaries_at(int at, const std::string& temporaries) {
    for (int attempt = 0; attempt < 2; attempt++) {
        const int fd = openat(at, temporaries.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        if (mkdirat(at, temporaries.c_str(), 0775) != 0 && errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

Disk system_disk() {
    return {.flush = [](int fd) { return fsync(fd); }};
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        // The lowest free number is taken, so a closed one is filled in turn.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
    }
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string error_text(int error) {
    char buffer[256] = "";
    return text_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

ssize_t read_up_to(int fd, std::span<uint8_t> bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A zero-byte write would loop forever; call it what it nearly always is.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

std::string write_or_reason(int fd, std::span<const uint8_t> bytes) {
    return write_all(fd, bytes) ? std::string() : error_text(errno);
}

std::string write_whole_file(const Disk& disk, const std::string& directory, const std::string& temporaries,
                             const std::string& name, std::span<const uint8_t> bytes, bool flush) {
    const int at = open_temporaries(temporaries);
    if (at < 0) {
        if (errno == ELOOP) return temporaries + " is a link, not a folder of its own";
        return error_text(errno);
    }
    std::string temporary;
    const int fd = create_temporary(at, name, temporary);
    if (fd < 0) {
        const int error = errno;
        close(at);
        return error_text(error);
    }
    bool ok = write_all(fd, bytes);
    // Without it a power loss after the rename can leave the final name on an empty file.
    ok = ok && (!flush || disk.flush(fd) == 0);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    const std::string path = directory + "/" + name;
    if (ok && renameat(at, temporary.c_str(), AT_FDCWD, path.c_str()) == 0) {
        close(at);
        // The rename itself reaches the disk only with its directory.
        if (flush) flush_directory(disk, directory);
        return {};
    }
    if (ok) saved_errno = errno;
    unlinkat(at, temporary.c_str(), 0);
    close(at);
    return error_text(saved_errno);
}

std::string write_whole_file_at(const Disk& disk, int at, const std::string& directory, const std::string& temporaries,
                                const std::string& name, std::span<const uint8_t> bytes, bool flush) {
    const int into = open_temporaries_at(at, temporaries);
    if (into < 0) {
        if (errno == ELOOP) return temporaries + " is a link, not a folder of its own";
        return error_text(errno);
    }
    std::string temporary;
    const int fd = create_temporary(into, name, temporary);
    if (fd < 0) {
        const int error = errno;
        close(into);
        return error_text(error);
    }
    bool ok = write_all(fd, bytes);
    // Without it a power loss after the rename can leave the final name on an empty file.
    ok = ok && (!flush || disk.flush(fd) == 0);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    const std::string path = directory + "/" + name;
    if (ok && renameat(into, temporary.c_str(), at, path.c_str()) == 0) {
        close(into);
        // The rename itself reaches the disk only with its directory.
        if (flush) {
            const int folder = openat(at, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                disk.flush(folder);
                close(folder);
            }
        }
        return {};
    }
    if (ok) saved_errno = errno;
    unlinkat(into, temporary.c_str(), 0);
    close(into);
    return error_text(saved_errno);
}

}  // namespace game
