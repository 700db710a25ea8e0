// world.cpp: the chunk cache, which saves each chunk under the key it was loaded by: when generated,
// changed or dropped, and again while a change is not on disk.
#include "core/world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/world_layout.h"

namespace game {

namespace {

// Why path is no directory, naming the first part of it that is not one; `makeable` tells whether
// it is one after all, or its first missing part can be made.
std::string directory_problem(const std::string& path, bool& makeable) {
    makeable = false;
    std::string parent = ".";
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat info;
        if (!part.empty() && stat(part.c_str(), &info) != 0) {
            if (errno != ENOENT) return part + ": " + std::strerror(errno);
            // As the game's own user: a root game that gave up its rights could not make it either.
            if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
                return part + " does not exist and cannot be made (" + std::strerror(errno) + ")";
            }
            makeable = true;
            return part + " does not exist";
        }
        if (!part.empty() && !S_ISDIR(info.st_mode)) return part + " is not a directory";
        makeable = end == std::string::npos;
        if (makeable) return path + " is a directory";
        parent = part;
    }
}

// Tries again every cached chunk that holds a change not yet on disk; true when none is left.
bool save_unsaved_changes(World& world) {
    bool saved = true;
    for (const Vec2i key : chunks_with_unsaved_changes(world.store)) {
        const auto entry = world.chunks.find(key);
        if (entry == world.chunks.end()) {
            forget_chunk(world.store, key);
        } else {
            saved = save_chunk_at(entry->second, key, world) && saved;
        }
    }
    return saved && chunks_with_unsaved_changes(world.store).empty();
}

}  // namespace

World world_at(const std::string& data_path, int64_t seed) {
    World world;
    world.data_path = data_path;
    world.seed = seed;
    world.store = open_chunk_store(data_path, seed);
    return world;
}

namespace {

// A folder made, and its name flushed in its parent: a power cut after a change kept in it must not
// take the folder away. Whether it was made; a failed flush is noted in `unflushed`, the first only.
bool make_folder_durably(const std::string& path, std::string& unflushed) {
    if (mkdir(path.c_str(), 0775) != 0) return false;
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    if (std::string failure = flush_directory(system_disk(), AT_FDCWD, parent); !failure.empty() && unflushed.empty())
        unflushed = "cannot flush the folder " + parent + " to the disk (" + failure + ")";
    return true;
}

}  // namespace

bool make_world_folders(const World& world, std::string* unflushed) {
    std::string failure;
    for (size_t end = world.data_path.find('/', 1); end != std::string::npos;
         end = world.data_path.find('/', end + 1)) {
        const std::string part = world.data_path.substr(0, end);
        if (!is_directory(part)) make_folder_durably(part, failure);
    }
    struct stat info;
    const bool made =
        stat(world.data_path.c_str(), &info) != 0 && errno == ENOENT && make_folder_durably(world.data_path, failure);
    const std::string chunks = chunk_directory(world.data_path);
    if (!is_directory(chunks)) make_folder_durably(chunks, failure);
    if (unflushed) *unflushed = failure;
    return made;
}

namespace {

void say_made(const World& world) { print_line(stdout, "Data dir: " + world.data_path + " does not exist"); }

}  // namespace

World create_world(const std::string& name, int64_t seed) {
    World world = world_at(world_directory(name), seed);
    if (make_world_folders(world)) say_made(world);
    return world;
}

std::string world_folder_cannot_be_made(const World& world) {
    bool makeable = false;
    const std::string problem = directory_problem(world.data_path, makeable);
    return makeable ? "" : "Cannot use the world directory " + world.data_path + ": " + problem;
}

std::string claim_world(World& world) { return claim_chunk_store(world.store); }

std::string keep_claimed_world(World& world, bool made) {
    if (std::string refusal = keep_chunk_store_claim(world.store); !refusal.empty()) return refusal;
    // Said once the world is this game's: a start refused on a world another made says nothing of it.
    if (made) say_made(world);
    return {};
}

Chunk load_chunk(Vec2i position, World& world) {
    if (std::optional<Chunk> stored = read_stored_chunk(world.store, position)) return *stored;
    const Chunk chunk = generate_chunk(position, world.seed);
    // Whether its save worked matters to nobody: a chunk that could not be saved is generated again,
    // bit for bit, when next needed, and the store says why it failed.
    store_chunk(world.store, position, chunk, NEW_FILE);
    return chunk;
}

Chunk& get_chunk(World& world, Vec2i position) {
    auto entry = world.chunks.find(position);
    if (entry == world.chunks.end()) entry = world.chunks.emplace(position, load_chunk(position, world)).first;
    return entry->second;
}

Chunk& get_chunk_from_world_pos(World& world, Vector2 pos) { return get_chunk(world, world_pos_to_chunk_pos(pos)); }

Tile& get_world_tile(World& world, Vec2i position) {
    const Vec2i local = get_local_chunk_pos(position);
    return get_chunk_tile(get_chunk(world, tile_to_chunk_pos(position)), local.x, local.y);
}

Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y) { return chunk.tiles[x][y]; }

void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y) { chunk.tiles[x][y] = tile; }

bool set_tile(World& world, const Tile& tile, Vec2i position) {
    const Vec2i key = tile_to_chunk_pos(position);
    Chunk& chunk = get_chunk(world, key);
    const Vec2i local = get_local_chunk_pos(position);
    set_chunk_tile(chunk, tile, local.x, local.y);
    note_chunk_change(world.store, key);
    return save_chunk_at(chunk, key, world);
}

const Chunk* find_chunk(const World& world, Vec2i position) {
    const auto entry = world.chunks.find(position);
    return entry == world.chunks.end() ? nullptr : &entry->second;
}

bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world) {
    return store_chunk(world.store, position, chunk, DURABLE);
}

bool save_chunk(const Chunk& chunk, World& world) { return save_chunk_at(chunk, chunk.position, world); }

bool unload_chunk(Vec2i position, World& world) {
    auto entry = world.chunks.find(position);
    if (entry == world.chunks.end()) return true;
    // A change not on disk yet keeps its chunk in memory: its save is under way, or failed and is tried
    // again. Anything else is read or generated again when it is next needed, so its failed save is
    // only the store's to say.
    save_chunk_at(entry->second, position, world);
    if (holds_unsaved_change(world.store, position)) return false;
    world.chunks.erase(entry);
    forget_chunk(world.store, position);
    return true;
}

void keep_chunks_around(World& world, Vec2i centre, int64_t radius) {
    std::unordered_set<Vec2i> block;
    for (int64_t i = -radius; i <= radius; ++i) {
        for (int64_t j = -radius; j <= radius; ++j) {
            const Vec2i key = {centre.x + j, centre.y + i};
            get_chunk(world, key);
            block.insert(key);
        }
    }
    // Collected first, so that unloading cannot disturb the walk over the cache.
    std::vector<Vec2i> outside;
    for (const auto& [key, chunk] : world.chunks)
        if (!block.contains(key)) outside.push_back(key);
    for (const Vec2i& key : outside) unload_chunk(key, world);
    // A change not on disk yet is tried again at every step, also while its chunk stays near; one
    // outside the block was tried just now by unload_chunk.
    for (const Vec2i& key : block)
        if (holds_unsaved_change(world.store, key)) save_chunk_at(world.chunks.at(key), key, world);
}

void read_ring_ahead(World& world, Vec2i centre, int64_t radius) {
    for (int64_t i = -radius - 1; i <= radius + 1; ++i) {
        for (int64_t j = -radius - 1; j <= radius + 1; ++j) {
            const Vec2i key = {centre.x + j, centre.y + i};
            if (!world.chunks.contains(key)) read_chunk_ahead(world.store, key);
        }
    }
}

void retry_failed_saves(World& world, std::chrono::steady_clock::time_point now) {
    if (now < world.next_retry) return;
    world.next_retry = now + std::chrono::seconds(1);
    for (const Vec2i key : chunks_with_unsaved_changes(world.store)) {
        const UnsavedChange& change = world.store.unsaved.at(key);
        const auto entry = world.chunks.find(key);
        // A save under way settles it without help.
        if (change.why.empty() || change.ticket != 0 || entry == world.chunks.end()) continue;
        save_chunk_at(entry->second, key, world);
    }
}

std::string world_folder_problem(const World& world) {
    if (is_directory(world.data_path)) return {};
    bool makeable = false;
    return "Cannot use the world directory " + world.data_path + ": " + directory_problem(world.data_path, makeable);
}

bool save_world(World& world) {
    if (!is_directory(world.data_path)) return false;
    bool saved = true;
    for (const auto& [key, chunk] : world.chunks) saved = save_chunk_at(chunk, key, world) && saved;
    return saved;
}

std::string lock_world(World& world) { return lock_chunk_store(world.store); }

void open_world_store(World& world) { open_store_for_play(world.store); }

bool close_world(World& world) {
    // Every save under way lands before the process ends.
    stop_saving_off_frame(world.store);
    // A last try for changes a failing disk kept in memory; losing them is no success.
    const bool saved = save_unsaved_changes(world);
    if (saved) remove_journal_when_saved(world.store);
    report_unsaved_changes(world.store);
    return saved;
}

}  // namespace game
