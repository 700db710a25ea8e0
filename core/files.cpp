// files.cpp: whole-file reads and writes, and the replacement of a file through a temporary.
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/descriptor.h"

namespace game {

namespace {

// Six letters, as mkstemp would choose; mkstemp itself creates files 0600 whatever the file-creation
// mask says, and reading the mask means changing it, for every thread at once.
std::string random_letters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator for each thread, seeded on its first use, so threads draw letters without a
    // lock.
    thread_local std::mt19937 random(std::random_device{}());
    // Both ends of the range are included: sizeof letters is 63 with the closing zero byte, so the
    // last index drawn is 61, the digit 9.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text(6, ' ');
    for (char& letter : text) letter = letters[pick(random)];
    return text;
}

// openat's flags for a new temporary: never through a link that someone put in its place.
constexpr int TEMPORARY_FLAGS = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
// Must agree with the length random_letters gives its text, or temporary_base would no longer
// recognise the names create_temporary makes.
constexpr size_t TEMPORARY_LETTERS = 6;

std::optional<std::vector<uint8_t>> read_regular_file(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return std::nullopt;
    // Folders, pipes and devices are refused before any read, with errno set here because fstat
    // succeeded and left no reason of its own.
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    size_t room = static_cast<size_t>(info.st_size) + 1;
    for (;;) {
        const size_t filled = bytes.size();
        bytes.resize(filled + room);
        const ssize_t got = read_up_to(fd, std::span(bytes).subspan(filled));
        if (got < 0) return std::nullopt;
        bytes.resize(filled + static_cast<size_t>(got));
        // read_up_to stops short only at the end of the file, so a full buffer means there may be
        // more and another pass follows, of at least 65536 bytes.
        if (static_cast<size_t>(got) < room) return bytes;
        room = std::max<size_t>(room, 65536);
    }
}

// Renames to `to`, relative to the folder `at`, making the folders of to first when asked and they are
// missing (only relative to the working directory); 0 or errno's value.
int rename_into_place(int folder, const std::string& name, int at, const std::string& to, bool make_folders) {
    // A rename within one filesystem replaces an existing file in one step, so a reader opening
    // the name finds either the old file or the new one.
    if (renameat(folder, name.c_str(), at, to.c_str()) == 0) return 0;
    if (errno != ENOENT || !make_folders || at != AT_FDCWD) return errno;
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), made);
    if (made) return made.value();
    return renameat(folder, name.c_str(), at, to.c_str()) == 0 ? 0 : errno;
}

// Whichever strerror_r the C library has: glibc's returns the text, the standard one fills the buffer.
[[maybe_unused]] const char* text_of(const char* result, const char*) { return result; }
// Overloading on the type strerror_r returns picks the right reading at compile time; the other
// overload then goes unused, hence maybe_unused.
[[maybe_unused]] const char* text_of(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }

}  // namespace

std::string flush_directory(const Disk& disk, int at, const std::string& directory) {
    const Descriptor folder(openat(at, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The text is built before the folder's destructor closes the descriptor, so that close cannot
    // change the errno reported.
    if (folder.fd < 0 || disk.flush(folder.fd) != 0) return error_text(errno);
    return {};
}

Disk system_disk() {
    // Callers read errno after a nonzero result, so any other flush put into a Disk has to set it
    // as fsync does.
    return {.flush = [](int fd) { return fsync(fd); }};
}

// With one of these numbers free, the next file opened would receive it, and whatever is printed
// to standard output or error would land in that file. It therefore has to run before other files
// are opened.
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

bool has_other_names(int fd) {
    struct stat info;
    // A link count above one means another hard link reaches the same bytes, so writing through
    // this descriptor would change that file too. A failed fstat answers false.
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

// Returns a descriptor to a file that did not exist before, or -1 with errno set. O_EXCL makes the
// creation fail rather than open what is already there; after 100 lost races errno is still
// EEXIST.
int create_afresh_at(int folder, const std::string& name, int flags, mode_t mode) {
    for (int attempt = 0; attempt < 100; attempt++) {
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
        const int fd = openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Something took the name between the two calls: removed again.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::string error_text(int error) {
    char buffer[256] = "";
    return text_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

// Fills the span unless the file ends first, since a single read may return less than asked. An
// error gives -1 even when earlier passes had read some bytes.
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

// Carries on after partial writes and interruptions. Empty input succeeds without calling write;
// on failure part of the bytes may already be in the file.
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

std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait indefinitely; with it the
    // open returns and read_regular_file turns the pipe away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = read_regular_file(fd);
    // close may overwrite errno, and the caller needs the reason the read failed.
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return bytes;
}

bool in_folder(int at, const std::string& path, const std::function<void(int, const std::vector<std::string>&)>& each) {
    const int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // From here the listing owns the descriptor and closedir closes it; only when fdopendir fails
    // is it still ours to close.
    DIR* listing = fdopendir(fd);
    if (!listing) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    // The names are collected first, so the callback may remove or rename entries without
    // disturbing the listing. The descriptor it is handed is valid only during the call.
    each(dirfd(listing), names);
    closedir(listing);
    return true;
}

// Undoes the naming of create_temporary: "a.Ab3xYz" gives "a", while ".Ab3xYz" is refused for
// having nothing before the dot. The result points into name's characters and must not outlive
// them.
std::optional<std::string_view> temporary_base(std::string_view name) {
    if (name.size() <= TEMPORARY_LETTERS + 1 || name[name.size() - TEMPORARY_LETTERS - 1] != '.') return std::nullopt;
    for (const char c : name.substr(name.size() - TEMPORARY_LETTERS)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    }
    return name.substr(0, name.size() - TEMPORARY_LETTERS - 1);
}

int open_temporaries_folder(const std::string& path, bool make, int at) {
    for (int attempt = 0; attempt < 2; attempt++) {
        const int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || !make) return fd;
        // EEXIST means someone else made the folder in the meantime, which serves as well: the
        // second pass opens it.
        if (mkdirat(at, path.c_str(), 0775) != 0 && errno != EEXIST) return -1;
    }
    return -1;
}

std::string create_temporary(int folder, const std::string& base, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = base + "." + random_letters();
        const int fd = openat(folder, name.c_str(), TEMPORARY_FLAGS | O_EXCL, mode);
        if (fd >= 0) {
            // The folder's descriptor is only borrowed: it must stay open until finish_temporary
            // or abandon_temporary, which rename or remove through it.
            temporary = {.folder = folder, .name = std::move(name), .fd = fd};
            return {};
        }
        if (errno != EEXIST) return error_text(errno);
    }
    return error_text(EEXIST);
}

std::string create_named_temporary(int folder, const std::string& name, mode_t mode, Temporary& temporary) {
    // The name is fixed, so a leftover from an earlier attempt is removed first. Two users of one
    // name at once would remove each other's file.
    const int fd = create_afresh_at(folder, name, TEMPORARY_FLAGS, mode);
    if (fd < 0) return error_text(errno);
    temporary = {.folder = folder, .name = name, .fd = fd};
    return {};
}

std::string finish_temporary(const Disk& disk, Temporary& temporary, const std::string& final_path, bool flush,
                             bool make_folders, int at) {
    int error = 0;
    // The bytes are flushed before the rename; the other way round, a power cut could leave the
    // final name on a file whose contents never reached the disk.
    if (flush && disk.flush(temporary.fd) != 0) error = errno;
    // A failed close also prevents the rename, but the first error is the one reported.
    if (close(temporary.fd) != 0 && error == 0) error = errno;
    temporary.fd = -1;
    if (error == 0) error = rename_into_place(temporary.folder, temporary.name, at, final_path, make_folders);
    if (error != 0) unlinkat(temporary.folder, temporary.name.c_str(), 0);
    // With the name empty and fd at -1, a later abandon_temporary does nothing.
    temporary.name.clear();
    return error == 0 ? std::string() : error_text(error);
}

void abandon_temporary(Temporary& temporary) {
    if (temporary.fd >= 0) close(temporary.fd);
    temporary.fd = -1;
    if (!temporary.name.empty()) unlinkat(temporary.folder, temporary.name.c_str(), 0);
    temporary.name.clear();
}

std::string write_whole_file_at(const Disk& disk, int at, const std::string& directory, const std::string& temporaries,
                                const std::string& name, std::span<const uint8_t> bytes, bool flush) {
    const int folder = open_temporaries_folder(temporaries, true, at);
    if (folder < 0) {
        if (errno == ELOOP) return temporaries + " is a link, not a folder of its own";
        return error_text(errno);
    }
    // 0644 less the file-creation mask, like any chunk file.
    Temporary temporary;
    std::string failure = create_temporary(folder, name, 0644, temporary);
    if (failure.empty() && !write_all(temporary.fd, bytes)) {
        failure = error_text(errno);
        abandon_temporary(temporary);
    }
    // Both paths are relative to at, and the temporaries folder must share a filesystem with the
    // directory, as a rename cannot cross between two. The directory itself has to exist already:
    // no folders are made here.
    if (failure.empty()) failure = finish_temporary(disk, temporary, directory + "/" + name, flush, false, at);
    close(folder);
    // The rename itself reaches the disk only with its directory.
    if (failure.empty() && flush) failure = flush_directory(disk, at, directory);
    return failure;
}

}  // namespace game
