// chunk_read.cpp: a chunk file read whole, looked at before it is opened so that a FIFO or a device in
// its place can neither block nor be set off.
#include "core/chunk_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

namespace game {

namespace {

ChunkFileRead not_a_chunk(std::string why) { return {.chunk = {}, .damage = std::move(why), .kind = NOT_A_CHUNK}; }
ChunkFileRead unreadable(int error) { return {.chunk = {}, .damage = error_text(error), .kind = UNREADABLE}; }

}  // namespace

ChunkFileRead read_chunk_file(const std::string& path) { return read_chunk_file_at(AT_FDCWD, path); }

ChunkFileRead read_chunk_file_at(int at, const std::string& path) {
    struct stat info;
    if (fstatat(at, path.c_str(), &info, 0) != 0) {
        // ENOTDIR: "chunks" is not a directory, so there is no file of that name either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        // A link in a loop leads to no file at all.
        if (errno == ELOOP) return not_a_chunk(error_text(errno));
        return unreadable(errno);
    }
    if (S_ISDIR(info.st_mode)) return not_a_chunk("it is a directory");
    if (!S_ISREG(info.st_mode)) return not_a_chunk("it is not a regular file");
    // Non-blocking in case a FIFO takes the file's place in between; it is rejected below.
    const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ChunkFileRead{} : unreadable(errno);
    ChunkFileRead result;
    ChunkBytes bytes;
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
    } else {
        result.chunk = decode_chunk(bytes);
        uint8_t more;
        result.longer = read(fd, &more, 1) > 0;
    }
    close(fd);
    return result;
}

// Reading back costs less than any write, and unlike a remembered size or time it cannot be fooled by
// a file changed or linked behind the game's back.
bool file_holds(const std::string& path, const ChunkBytes& bytes) { return file_holds_at(AT_FDCWD, path, bytes); }

bool file_holds_at(int at, const std::string& path, const ChunkBytes& bytes) {
    // Non-blocking so that a FIFO put in the file's place cannot hang the game.
    const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(CHUNK_FILE_SIZE);
    if (same) {
        ChunkBytes held;
        same = read_up_to(fd, held) == static_cast<ssize_t>(held.size()) && held == bytes;
    }
    close(fd);
    return same;
}

}  // namespace game
