// chunk_read.cpp: a chunk file read whole, looked at before it is opened so that a FIFO or a device in
// its place can neither block nor be set off.
#include "core/chunk_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/files.h"

namespace game {

namespace {

ChunkFileRead not_a_chunk(std::string why) { return {.chunk = {}, .damage = std::move(why), .kind = NOT_A_CHUNK, .longer = false, .stamp = {}}; }
ChunkFileRead unreadable(int error) { return {.chunk = {}, .damage = error_text(error), .kind = UNREADABLE, .longer = false, .stamp = {}}; }

FileStamp stamp_of(const struct stat& info) {
    return {.device = info.st_dev, .inode = info.st_ino, .size = info.st_size, .modified = info.st_mtim,
            .changed = info.st_ctim};
}

}  // namespace

ChunkFileRead read_chunk_file(const std::string& path) { return read_chunk_file_at(AT_FDCWD, path); }

ChunkFileRead read_chunk_file_at(int at, const std::string& path) {
    ChunkBytes bytes;
    return read_chunk_file_at(at, path, bytes);
}

ChunkFileRead read_chunk_file_at(int at, const std::string& path, ChunkBytes& bytes) {
    // The name itself first, so that a stamp is only ever taken of a file of its own; a link is
    // followed as any reader would.
    struct stat named;
    struct stat info;
    const int looked = fstatat(at, path.c_str(), &named, AT_SYMLINK_NOFOLLOW);
    const bool linked = looked == 0 && S_ISLNK(named.st_mode);
    if (looked != 0 || (linked && fstatat(at, path.c_str(), &info, 0) != 0)) {
        // ENOTDIR: "chunks" is not a directory, so there is no file of that name either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        // A link in a loop leads to no file at all.
        if (errno == ELOOP) return not_a_chunk(error_text(errno));
        return unreadable(errno);
    }
    if (!linked) info = named;
    if (S_ISDIR(info.st_mode)) return not_a_chunk("it is a directory");
    if (!S_ISREG(info.st_mode)) return not_a_chunk("it is not a regular file");
    // Non-blocking in case a FIFO takes the file's place in between; it is rejected below.
    const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ChunkFileRead{} : unreadable(errno);
    ChunkFileRead result;
    ssize_t filled = -1;
    if (fstat(fd, &info) != 0) {
        result = unreadable(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result = not_a_chunk("it is not a regular file");
    } else if ((filled = read_up_to(fd, bytes)) < 0) {
        result = unreadable(errno);
    } else if (filled < static_cast<ssize_t>(bytes.size())) {
        result =
            not_a_chunk("it holds " + std::to_string(filled) + " of " + std::to_string(CHUNK_FILE_SIZE) + " bytes");
    } else if (std::string why = chunk_bytes_damage(bytes); !why.empty()) {
        result = not_a_chunk(std::move(why));
    } else {
        result.chunk = decode_chunk(bytes);
        // Only a file whose size said otherwise is asked for more: one that grew while it was read.
        uint8_t more;
        result.longer = info.st_size != static_cast<off_t>(CHUNK_FILE_SIZE) && read(fd, &more, 1) > 0;
        if (!linked && !result.longer && info.st_dev == named.st_dev && info.st_ino == named.st_ino) {
            result.stamp = stamp_of(info);
        }
    }
    close(fd);
    return result;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

std::optional<FileStamp> file_stamp_at(int at, const std::string& name) {
    struct stat info;
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return stamp_of(info);
}

// Reading back costs less than any write, and unlike a remembered stamp it cannot be fooled by a file
// written behind the game's back within one tick of the file system's clock.
bool file_holds_at(int at, const std::string& path, const ChunkBytes& bytes) {
    // Non-blocking so that a FIFO put in the file's place cannot hang the game.
    const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(CHUNK_FILE_SIZE);
    if (same) {
        ChunkBytes held;
        same = read_up_to(fd, held) == static_cast<ssize_t>(held.size()) && same_bytes(held, bytes);
    }
    close(fd);
    return same;
}

}  // namespace game
