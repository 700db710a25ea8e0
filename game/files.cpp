// files.cpp: whole-file reads and writes, and the replacement of a file through a temporary.
#include "game/files.h"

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

// A new temporary for name, created 0644 as reduced by the file-creation mask, like any chunk file;
// its path is left in `temporary`. -1 with errno set when it cannot be made.
int create_temporary(const std::string& temporaries, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = temporaries + "/" + name + "." + random_letters();
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) return fd;
        // Made at the first save, or again when someone removed it.
        if (errno == ENOENT && mkdir(temporaries.c_str(), 0775) != 0 && errno != EEXIST) return -1;
        if (errno != ENOENT && errno != EEXIST) return -1;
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

}  // namespace

Disk system_disk() {
    return {.flush = [](int fd) { return fsync(fd); }};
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

std::string write_whole_file(const Disk& disk, const std::string& directory, const std::string& temporaries,
                             const std::string& name, std::span<const uint8_t> bytes, bool flush) {
    std::string temporary;
    const int fd = create_temporary(temporaries, name, temporary);
    if (fd < 0) return error_text(errno);
    bool ok = write_all(fd, bytes);
    // Without it a power loss after the rename can leave the final name on an empty file.
    ok = ok && (!flush || disk.flush(fd) == 0);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    const std::string path = directory + "/" + name;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        // The rename itself reaches the disk only with its directory.
        if (flush) flush_directory(disk, directory);
        return {};
    }
    if (ok) saved_errno = errno;
    unlink(temporary.c_str());
    return error_text(saved_errno);
}

}  // namespace game
