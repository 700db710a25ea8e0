// chunk_file.cpp: the chunk files. A save never leaves a short or mixed file that loses a change: it
// rewrites the file in place only with the bytes it already holds, and otherwise writes a temporary and
// renames it, flushed first unless the chunk was generated. Only this file touches World::storage.
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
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

struct FileRead {
    std::optional<ChunkBytes> bytes;  // set when the file was whole
    bool exact = false;               // and exactly the format's length, no longer
    std::string damage;               // set when a file is there but cannot be used
};

std::string chunk_directory(const World& world) { return world.data_path + "/chunks"; }

// The low `bytes` bytes, low byte first, in one copy on any host: a loop over single bytes cost
// more than all the rest of an in-place save.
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

// What a file holds, in 64 bits. Enough: only contents of one and the same file are ever compared, and
// the odds of two of them colliding are near 2^-64 per save, at the cost of one in-place write of
// different bytes. Four independent lanes of multiply and rotate, merged and mixed at the end.
uint64_t digest_bytes(const ChunkBytes& bytes) {
    constexpr uint64_t K1 = 0x9E3779B185EBCA87, K2 = 0xC2B2AE3D27D4EB4F, K3 = 0x165667B19E3779F9;
    const auto mix = [](uint64_t lane, uint64_t word) { return std::rotl(lane + word * K2, 31) * K1; };
    uint64_t a = K1, b = K2, c = K3, d = K1 ^ K2;
    size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32) {
        a = mix(a, get_u64(&bytes[i], 8));
        b = mix(b, get_u64(&bytes[i + 8], 8));
        c = mix(c, get_u64(&bytes[i + 16], 8));
        d = mix(d, get_u64(&bytes[i + 24], 8));
    }
    // The length is fixed, so the 20 bytes left need no padding rule of their own.
    static_assert(CHUNK_FILE_SIZE % 32 == 20);
    a = mix(a, get_u64(&bytes[i], 8));
    b = mix(b, get_u64(&bytes[i + 8], 8));
    c = mix(c, get_u64(&bytes[i + 16], 4));
    uint64_t digest = std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
    digest = (digest ^ (digest >> 33)) * K2;
    digest = (digest ^ (digest >> 29)) * K3;
    return digest ^ (digest >> 32);
}

// Reads at most the first CHUNK_FILE_SIZE bytes; a missing file is neither a chunk nor damage.
FileRead read_file(const std::string& path) {
    // Non-blocking so that a FIFO bearing the name cannot hang the game; it is rejected below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR: "chunks" is not a directory, so there is no file of that name either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return {.bytes = {}, .exact = false, .damage = std::strerror(errno)};
    }
    FileRead result;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        result.damage = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        result.damage = "it is a directory";
    } else if (!S_ISREG(info.st_mode)) {
        result.damage = "it is not a regular file";
    } else {
        ChunkBytes& bytes = result.bytes.emplace();
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result.damage = std::strerror(errno);
                break;
            }
            if (got == 0) {
                result.damage =
                    "it holds " + std::to_string(filled) + " of " + std::to_string(CHUNK_FILE_SIZE) + " bytes";
                break;
            }
            filled += static_cast<size_t>(got);
        }
        if (filled == bytes.size()) {
            result.exact = info.st_size == static_cast<off_t>(CHUNK_FILE_SIZE);
        } else {
            result.bytes.reset();
        }
    }
    close(fd);
    return result;
}

// Keeps the damaged file for whoever wants to look at it, out of the way of the fresh one.
void move_aside(const std::string& path, const std::string& damage) {
    const std::string aside = path + ".damaged";
    if (rename(path.c_str(), aside.c_str()) == 0) {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + "): moved to " + aside +
                               ", generating the chunk afresh");
    } else {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + ") and cannot be moved aside (" +
                               std::strerror(errno) + "), generating the chunk afresh over it");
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

// Only for bytes the file already holds: every block then receives what it has, so no interruption
// can tear it, and no flush is needed. False when the file is gone or no longer of the format's length.
bool overwrite_in_place(const std::string& path, const ChunkBytes& bytes) {
    // Non-blocking so that a FIFO put in the file's place fails instead of waiting for a reader.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(CHUNK_FILE_SIZE);
    ok = ok && write_all(fd, bytes);
    return close(fd) == 0 && ok;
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

// How a save guards against a power loss, from least to most expensive.
enum SaveMode {
    // The bytes the file is known to hold, written over themselves: there is nothing to tear.
    IN_PLACE,
    // A generated chunk, through a temporary and a rename, unflushed: a power loss can leave its file
    // short or empty, which the loader reports and generates again bit for bit, so nothing is lost.
    NEW_FILE,
    // Anything else, a change above all: through a temporary, flushed, and a rename.
    DURABLE,
};

// generated: made by load_chunk because no usable file existed. Records what the file holds after a
// success and forgets it after a failure.
bool save_chunk_file(const Chunk& chunk, Vec2i position, World& world, bool generated) {
    ChunkBytes bytes;
    encode_chunk(chunk, bytes);
    const uint64_t digest = digest_bytes(bytes);
    const std::string path = chunk_file_path(world, position);
    ChunkStorage& files = world.storage;
    const auto known = files.digests.find(path);
    SaveMode mode = known != files.digests.end() && known->second == digest ? IN_PLACE : generated ? NEW_FILE : DURABLE;
    if (mode == IN_PLACE && !overwrite_in_place(path, bytes)) mode = DURABLE;
    std::string failure;
    if (mode != IN_PLACE) {
        failure = write_whole_file(chunk_directory(world), chunk_file_name(position), bytes, mode == DURABLE);
    }
    if (failure.empty()) {
        files.digests[path] = digest;
        files.failing.erase(path);
        return true;
    }
    files.digests.erase(path);
    // Sweeps retry a failed chunk at every step; one line per failing file is enough.
    if (files.failing.insert(path).second) {
        print_line(stderr, "Cannot save chunk file " + path + ": " + failure + " (the chunk stays in memory)");
    }
    return false;
}

}  // namespace

ChunkFileRead read_chunk_file(const std::string& path) {
    const FileRead file = read_file(path);
    if (file.bytes) return {.chunk = decode_chunk(*file.bytes), .damage = {}};
    return {.chunk = {}, .damage = file.damage};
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
    const FileRead file = read_file(path);
    // A longer file is not known: saving over it must cut it back, so through a temporary.
    if (file.exact) {
        world.storage.digests[path] = digest_bytes(*file.bytes);
    } else {
        world.storage.digests.erase(path);
    }
    if (file.bytes) return decode_chunk(*file.bytes);
    if (!file.damage.empty()) move_aside(path, file.damage);
    const Chunk chunk = generate_chunk(position, world.seed);
    save_chunk_file(chunk, position, world, true);
    return chunk;
}

void forget_chunk_file(World& world, Vec2i position) { world.storage.digests.erase(chunk_file_path(world, position)); }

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

}  // namespace game
