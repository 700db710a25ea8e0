// chunk_file.cpp: the chunk files. A save never leaves a short or mixed file that loses a change: it
// leaves a file alone that already holds the chunk's bytes, and otherwise writes a temporary and renames
// it, flushed first unless the chunk was generated; while the chunk writer runs, a flushed save is its
// work. Only this file touches World::storage.
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "game/chunk_file.h"

#include "game/chunk_writer.h"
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

// The part after the final name in a temporary of the older layout: mkstemp's six letters.
constexpr const char* OLD_TEMPORARY_SUFFIX = ".XXXXXX";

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

Chunk decode_chunk(const uint8_t* bytes) {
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
        aside = path + ".damaged";
        if (copy > 0) aside += '.' + std::to_string(copy);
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

// A file was written: every reason saves failed for is over, unless a chunk that holds a change still
// fails for it.
void note_written(World& world) {
    ChunkStorage& files = world.storage;
    for (auto reason = files.failures.begin(); reason != files.failures.end();) {
        bool lasting = false;
        for (const auto& [key, change] : files.unsaved) lasting = lasting || change.why == *reason;
        if (lasting) {
            ++reason;
            continue;
        }
        print_line(stderr,
                   "Chunk files in " + chunk_directory(world) + " are saved again (they failed: " + *reason + ")");
        reason = files.failures.erase(reason);
    }
}

// One line per reason, not per file: on a full disk every chunk met would fail alike. change: the
// change the save was to hold, if any.
void note_failure(World& world, UnsavedChange* change, const std::string& path, const std::string& reason) {
    ChunkStorage& files = world.storage;
    if (change) {
        change->why = reason;
        change->ticket = 0;
    }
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
    // Anything else, a change above all: through a temporary, flushed, and a rename; by the writer
    // while it runs.
    DURABLE,
};

// A flushed save for the writer. What a save still under way will write is what the file is about to
// hold, so that is what the bytes are compared with; otherwise the file itself. A change stays unsaved
// until the writer reports that its bytes landed.
void leave_to_writer(const ChunkBytes& bytes, Vec2i position, const std::string& path, World& world) {
    ChunkStorage& files = world.storage;
    const auto change = files.unsaved.find(position);
    uint64_t ticket = 0;
    const std::optional<PendingSave> pending = pending_chunk_save(path);
    if (pending && std::equal(bytes.begin(), bytes.end(), pending->bytes.begin(), pending->bytes.end())) {
        ticket = pending->ticket;
    } else if (!pending && file_holds(path, bytes)) {
        if (change != files.unsaved.end()) files.unsaved.erase(change);
        return;
    } else {
        ticket =
            queue_chunk_save(chunk_directory(world), chunk_file_name(position), FileBytes(bytes.begin(), bytes.end()));
    }
    if (change != files.unsaved.end()) change->second.ticket = ticket;
}

// generated: made by load_chunk because no usable file existed.
bool save_chunk_file(const Chunk& chunk, Vec2i position, World& world, bool generated) {
    ChunkBytes bytes;
    encode_chunk(chunk, bytes);
    const std::string path = chunk_file_path(world, position);
    ChunkStorage& files = world.storage;
    if (files.unreadable.contains(path)) {
        // Said when the file could not be read; only a change kept in memory needs the reason.
        if (auto unsaved = files.unsaved.find(position); unsaved != files.unsaved.end()) {
            unsaved->second.why = "its file " + path + " could not be read, so it is not saved over";
        }
        return false;
    }
    if (!generated && chunk_writer_running()) {
        leave_to_writer(bytes, position, path, world);
        return true;
    }
    const SaveMode mode = generated ? NEW_FILE : file_holds(path, bytes) ? UNCHANGED : DURABLE;
    if (mode != UNCHANGED) {
        const std::string failure =
            write_whole_file(chunk_directory(world), chunk_file_name(position), bytes, mode == DURABLE);
        if (!failure.empty()) {
            const auto change = files.unsaved.find(position);
            note_failure(world, change == files.unsaved.end() ? nullptr : &change->second, path, failure);
            return false;
        }
    }
    files.unsaved.erase(position);
    if (mode != UNCHANGED) note_written(world);
    return true;
}

// The older layout kept temporaries beside the chunk files, as .NAME.chunk.XXXXXX: finding them means
// reading the whole chunk directory.
void remove_old_temporaries(const std::string& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t dot = name.rfind(".chunk.");
        const bool temporary = name[0] == '.' && dot != std::string::npos && dot > 1 &&
                               name.size() == dot + std::strlen(".chunk") + std::strlen(OLD_TEMPORARY_SUFFIX);
        std::error_code ignored;
        if (temporary) std::filesystem::remove(entry->path(), ignored);
    }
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
        result.chunk = decode_chunk(bytes.data());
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
    // A save under way holds newer bytes than the file.
    if (const std::optional<PendingSave> pending = pending_chunk_save(path)) return decode_chunk(pending->bytes.data());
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
    const std::string directory = chunk_directory(world);
    const std::string temporaries = temporary_directory(directory);
    std::error_code error;
    std::filesystem::directory_iterator entry(temporaries, error);
    if (error == std::errc::no_such_file_or_directory) {
        remove_old_temporaries(directory);
        // Made after the sweep, so that a crash in the middle of it leaves the sweep to the next start.
        mkdir(temporaries.c_str(), 0775);
        return;
    }
    // Everything in there is a save cut short.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove(entry->path(), ignored);
    }
}

void collect_finished_saves(World& world) {
    ChunkStorage& files = world.storage;
    for (const FinishedSave& save : take_finished_saves()) {
        // Only the newest save of a change settles it; an older one landing says nothing of it.
        const auto change = std::find_if(files.unsaved.begin(), files.unsaved.end(),
                                         [&](const auto& entry) { return entry.second.ticket == save.ticket; });
        if (save.failure.empty()) {
            if (change != files.unsaved.end()) files.unsaved.erase(change);
            note_written(world);
        } else {
            note_failure(world, change == files.unsaved.end() ? nullptr : &change->second, save.path, save.failure);
        }
    }
}

bool wait_for_saves(World& world, std::chrono::milliseconds timeout) {
    const bool done = wait_for_chunk_saves(timeout);
    collect_finished_saves(world);
    return done;
}

// A save queued before this change does not hold it.
void note_chunk_change(World& world, Vec2i position) { world.storage.unsaved[position].ticket = 0; }

bool holds_unsaved_change(const World& world, Vec2i position) { return world.storage.unsaved.contains(position); }

void forget_chunk(World& world, Vec2i position) { world.storage.unsaved.erase(position); }

std::vector<Vec2i> chunks_with_unsaved_changes(const World& world) {
    std::vector<Vec2i> keys;
    for (const auto& [key, change] : world.storage.unsaved) keys.push_back(key);
    return keys;
}

void report_unsaved_changes(const World& world) {
    const auto& unsaved = world.storage.unsaved;
    if (unsaved.empty()) return;
    std::set<std::string> reasons;
    for (const auto& [key, change] : unsaved) reasons.insert(change.why.empty() ? "not tried" : change.why);
    std::string why;
    for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
    const size_t count = unsaved.size();
    print_line(stderr, "Changes in " + std::to_string(count) + (count == 1 ? " chunk of " : " chunks of ") +
                           world.data_path + " could not be saved (" + why + ") and are lost");
}

}  // namespace game
