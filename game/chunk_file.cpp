// chunk_file.cpp: the chunk files. A save never leaves a short or mixed file that loses a change: it
// leaves a file alone that already holds the chunk's bytes, and otherwise writes a temporary and renames
// it, flushed first unless the chunk was generated. Only this file touches World::storage.
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "game/chunk_file.h"

#include "game/terrain.h"
#include "game/text.h"
#include "game/world.h"

namespace game {

namespace {

using ChunkBytes = std::array<uint8_t, CHUNK_FILE_SIZE>;

constexpr size_t TILE_RECORD_SIZE = 23;
constexpr size_t TILES_OFFSET = 16;
constexpr size_t BIOME_OFFSET = TILES_OFFSET + TILE_RECORD_SIZE * CHUNK_SIZE * CHUNK_SIZE;
static_assert(BIOME_OFFSET + 4 == CHUNK_FILE_SIZE);

// The part after the final name in a temporary: mkstemp's six letters.
constexpr const char* TEMPORARY_SUFFIX = ".XXXXXX";

std::string chunk_directory(const World& world) { return world.data_path + "/chunks"; }

// The low `bytes` bytes, low byte first, in one copy on any host: a loop over single bytes cost
// more than all the rest of a save.
void put_u64(uint8_t* out, uint64_t value, int bytes) {
    const uint64_t little = htole64(value);
    std::memcpy(out, &little, static_cast<size_t>(bytes));
}

uint64_t get_u64(const uint8_t* in, int bytes) {
    uint64_t little = 0;
    std::memcpy(&little, in, static_cast<size_t>(bytes));
    return le64toh(little);
}

void encode_chunk(const Chunk& chunk, ChunkBytes& bytes) {
    put_u64(&bytes[0], static_cast<uint64_t>(chunk.position.x), 8);
    put_u64(&bytes[8], static_cast<uint64_t>(chunk.position.y), 8);
    uint8_t* out = &bytes[TILES_OFFSET];
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++, out += TILE_RECORD_SIZE) {
            const Tile& tile = chunk.tiles[x][y];
            put_u64(out + 0, static_cast<uint64_t>(tile.atlas_pos.x), 8);
            put_u64(out + 8, static_cast<uint64_t>(tile.atlas_pos.y), 8);
            out[16] = tile.color.r;
            out[17] = tile.color.g;
            out[18] = tile.color.b;
            out[19] = tile.color.a;
            out[20] = tile.type;
            out[21] = tile.interactable ? 1 : 0;
            out[22] = tile.interaction;
        }
    }
    put_u64(&bytes[BIOME_OFFSET], static_cast<uint32_t>(chunk.biome_id), 4);
}

Chunk decode_chunk(const ChunkBytes& bytes) {
    Chunk chunk;
    chunk.position.x = static_cast<int64_t>(get_u64(&bytes[0], 8));
    chunk.position.y = static_cast<int64_t>(get_u64(&bytes[8], 8));
    const uint8_t* in = &bytes[TILES_OFFSET];
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++, in += TILE_RECORD_SIZE) {
            Tile& tile = chunk.tiles[x][y];
            tile.atlas_pos.x = static_cast<int64_t>(get_u64(in + 0, 8));
            tile.atlas_pos.y = static_cast<int64_t>(get_u64(in + 8, 8));
            tile.color = {in[16], in[17], in[18], in[19]};
            tile.type = static_cast<TileType>(in[20]);
            // Any other byte is false; a bool must never be loaded from it directly.
            tile.interactable = in[21] == 1;
            tile.interaction = static_cast<InteractionType>(in[22]);
        }
    }
    chunk.biome_id = static_cast<int32_t>(static_cast<uint32_t>(get_u64(&bytes[BIOME_OFFSET], 4)));
    return chunk;
}

// Up to bytes.size() from the descriptor's current offset: how many arrived, or -1 with errno set.
ssize_t read_up_to(int fd, ChunkBytes& bytes) {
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

ChunkFileRead not_a_chunk(std::string why) { return {.chunk = {}, .damage = std::move(why), .kind = NOT_A_CHUNK}; }
ChunkFileRead unreadable(int error) { return {.chunk = {}, .damage = std::strerror(error), .kind = UNREADABLE}; }

// Keeps what the file held for whoever wants to look at it, out of the way of the fresh one, and
// never over an earlier copy.
void move_aside(const std::string& path, const std::string& damage) {
    std::string aside;
    int error = 0;
    for (int copy = 0;; copy++) {
        aside = path + ".damaged" + (copy == 0 ? "" : "." + std::to_string(copy));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
        error = errno;
        // A file system without the no-replace rename: look first, then rename.
        if (error == EINVAL || error == ENOSYS) {
            struct stat taken;
            if (lstat(aside.c_str(), &taken) == 0) continue;
            if (rename(path.c_str(), aside.c_str()) == 0) break;
            error = errno;
        }
        if (error != EEXIST) break;
        error = 0;
    }
    if (error == 0) {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + "): moved to " + aside +
                               ", generating the chunk afresh");
    } else {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + ") and cannot be moved aside (" +
                               std::strerror(error) + "), generating the chunk afresh over it");
    }
}

// From the descriptor's current offset; false with errno set when a write fails.
bool write_all(int fd, const ChunkBytes& bytes) {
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

// Whether the name is a regular file of its own, not a link, that holds exactly these bytes and no
// more: then a save has nothing to write. Reading back costs less than any write, and unlike a
// remembered size or time it cannot be fooled by a file changed or linked behind the game's back.
bool file_holds(const std::string& path, const ChunkBytes& bytes) {
    // Non-blocking so that a FIFO put in the file's place cannot hang the game.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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

void flush_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Empty on success, else the reason. The temporary is gone afterwards in either case.
std::string write_whole_file(const std::string& directory, const std::string& name, const ChunkBytes& bytes,
                             bool flush) {
    std::string temporary = directory + "/." + name + TEMPORARY_SUFFIX;
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // mkstemp creates 0600; chunk files are 0644 as reduced by the file-creation mask.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0644 & ~mask) == 0 && write_all(fd, bytes);
    // Without it a power loss after the rename can leave the final name on an empty file.
    ok = ok && (!flush || fsync(fd) == 0);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    const std::string path = directory + "/" + name;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        // The rename itself reaches the disk only with its directory.
        if (flush) flush_directory(directory);
        return {};
    }
    if (ok) saved_errno = errno;
    unlink(temporary.c_str());
    return std::strerror(saved_errno);
}

// A file was written: every reason saves failed for is over, unless a chunk that holds a change still
// fails for it.
void note_written(World& world) {
    ChunkStorage& files = world.storage;
    for (auto reason = files.failures.begin(); reason != files.failures.end();) {
        bool lasting = false;
        for (const auto& [key, why] : files.unsaved) lasting = lasting || why == *reason;
        if (lasting) {
            ++reason;
            continue;
        }
        print_line(stderr,
                   "Chunk files in " + chunk_directory(world) + " are saved again (they failed: " + *reason + ")");
        reason = files.failures.erase(reason);
    }
}

// One line per reason, not per file: on a full disk every chunk met would fail alike.
void note_failure(World& world, Vec2i position, const std::string& path, const std::string& reason) {
    ChunkStorage& files = world.storage;
    if (auto unsaved = files.unsaved.find(position); unsaved != files.unsaved.end()) unsaved->second = reason;
    if (files.failures.insert(reason).second) {
        print_line(stderr, "Cannot save chunk files in " + chunk_directory(world) + ": " + reason + " (first " + path +
                               "); a chunk that holds a change stays in memory and is tried again");
    }
}

// How a save guards against a power loss, from least to most expensive.
enum SaveMode {
    // The file already holds exactly these bytes: there is nothing to write.
    UNCHANGED,
    // A generated chunk, through a temporary and a rename, unflushed: a power loss can leave its file
    // short or empty, which the loader reports and generates again bit for bit, so nothing is lost.
    NEW_FILE,
    // Anything else, a change above all: through a temporary, flushed, and a rename.
    DURABLE,
};

// generated: made by load_chunk because no usable file existed.
bool save_chunk_file(const Chunk& chunk, Vec2i position, World& world, bool generated) {
    ChunkBytes bytes;
    encode_chunk(chunk, bytes);
    const std::string path = chunk_file_path(world, position);
    ChunkStorage& files = world.storage;
    if (files.unreadable.contains(path)) {
        // Said when the file could not be read; only a change kept in memory needs the reason.
        if (auto unsaved = files.unsaved.find(position); unsaved != files.unsaved.end()) {
            unsaved->second = "its file " + path + " could not be read, so it is not saved over";
        }
        return false;
    }
    const SaveMode mode = generated ? NEW_FILE : file_holds(path, bytes) ? UNCHANGED : DURABLE;
    if (mode != UNCHANGED) {
        const std::string failure =
            write_whole_file(chunk_directory(world), chunk_file_name(position), bytes, mode == DURABLE);
        if (!failure.empty()) {
            note_failure(world, position, path, failure);
            return false;
        }
    }
    files.unsaved.erase(position);
    if (mode != UNCHANGED) note_written(world);
    return true;
}

}  // namespace

ChunkFileRead read_chunk_file(const std::string& path) {
    // Looked at before it is opened: opening a FIFO or a device can block, or do something.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR: "chunks" is not a directory, so there is no file of that name either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        // A link in a loop leads to no file at all.
        if (errno == ELOOP) return not_a_chunk(std::strerror(errno));
        return unreadable(errno);
    }
    if (S_ISDIR(info.st_mode)) return not_a_chunk("it is a directory");
    if (!S_ISREG(info.st_mode)) return not_a_chunk("it is not a regular file");
    // Non-blocking in case a FIFO takes the file's place in between; it is rejected below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    }
    close(fd);
    return result;
}

std::string chunk_file_name(Vec2i position) {
    return std::to_string(position.x) + "_" + std::to_string(position.y) + ".chunk";
}

std::string chunk_file_path(const World& world, Vec2i position) {
    return chunk_directory(world) + "/" + chunk_file_name(position);
}

bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world) {
    return save_chunk_file(chunk, position, world, false);
}

bool save_chunk(const Chunk& chunk, World& world) { return save_chunk_at(chunk, chunk.position, world); }

Chunk load_chunk(Vec2i position, World& world) {
    const std::string path = chunk_file_path(world, position);
    ChunkFileRead file = read_chunk_file(path);
    if (file.chunk) {
        world.storage.unreadable.erase(path);
        return *file.chunk;
    }
    if (file.kind == UNREADABLE) {
        if (world.storage.unreadable.insert(path).second) {
            print_line(stderr, "Cannot read chunk file " + path + " (" + file.damage +
                                   "): playing the chunk as generated; the file stays as it is and is not "
                                   "saved over in this run");
        }
        return generate_chunk(position, world.seed);
    }
    if (file.kind == NOT_A_CHUNK) move_aside(path, file.damage);
    const Chunk chunk = generate_chunk(position, world.seed);
    save_chunk_file(chunk, position, world, true);
    return chunk;
}

void remove_chunk_temporaries(const World& world) {
    std::error_code error;
    std::filesystem::directory_iterator entry(chunk_directory(world), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t dot = name.rfind(".chunk.");
        const bool temporary = name[0] == '.' && dot != std::string::npos && dot > 1 &&
                               name.size() == dot + std::strlen(".chunk") + std::strlen(TEMPORARY_SUFFIX);
        std::error_code ignored;
        if (temporary) std::filesystem::remove(entry->path(), ignored);
    }
}

void note_chunk_change(World& world, Vec2i position) { world.storage.unsaved.try_emplace(position); }

bool holds_unsaved_change(const World& world, Vec2i position) { return world.storage.unsaved.contains(position); }

void forget_chunk(World& world, Vec2i position) { world.storage.unsaved.erase(position); }

std::vector<Vec2i> chunks_with_unsaved_changes(const World& world) {
    std::vector<Vec2i> keys;
    for (const auto& [key, why] : world.storage.unsaved) keys.push_back(key);
    return keys;
}

void report_unsaved_changes(const World& world) {
    const auto& unsaved = world.storage.unsaved;
    if (unsaved.empty()) return;
    std::set<std::string> reasons;
    for (const auto& [key, why] : unsaved) reasons.insert(why.empty() ? "not tried" : why);
    std::string why;
    for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
    const size_t count = unsaved.size();
    print_line(stderr, "Changes in " + std::to_string(count) + (count == 1 ? " chunk of " : " chunks of ") +
                           world.data_path + " could not be saved (" + why + ") and are lost");
}

}  // namespace game
