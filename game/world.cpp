// world.cpp: the world record and its chunk cache. A Tile& or Chunk& handed out here is valid only
// until the cache next inserts or erases. The cache saves each chunk under the key it was loaded by.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/text.h"
#include "game/world.h"

namespace game {

namespace {

// Why path is no directory, naming the first part of it that is not one.
std::string directory_problem(const std::string& path) {
    std::string parent = ".";
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat info;
        if (!part.empty() && stat(part.c_str(), &info) != 0) {
            if (errno != ENOENT) return part + ": " + std::strerror(errno);
            if (access(parent.c_str(), W_OK | X_OK) != 0) {
                return part + " does not exist and cannot be made (" + std::strerror(errno) + ")";
            }
            return part + " does not exist";
        }
        if (!part.empty() && !S_ISDIR(info.st_mode)) return part + " is not a directory";
        if (end == std::string::npos) return path + " is a directory";
        parent = part;
    }
}

}  // namespace

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

World create_world(const std::string& name, int64_t seed) {
    World world;
    world.data_path = "data/worlds/" + name;
    world.seed = seed;
    struct stat info;
    // Only when there is nothing of that name: a plain file there, or above, is named by save_world.
    if (stat(world.data_path.c_str(), &info) != 0 && errno == ENOENT) {
        print_line(stdout, "Data dir: " + world.data_path + " does not exist");
        mkdir(world.data_path.c_str(), 0775);
    }
    const std::string chunks = world.data_path + "/chunks";
    if (!is_directory(chunks)) mkdir(chunks.c_str(), 0775);
    return world;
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

void set_tile(World& world, const Tile& tile, Vec2i position) {
    const Vec2i key = tile_to_chunk_pos(position);
    Chunk& chunk = get_chunk(world, key);
    const Vec2i local = get_local_chunk_pos(position);
    set_chunk_tile(chunk, tile, local.x, local.y);
    note_chunk_change(world, key);
    save_chunk_at(chunk, key, world);
}

void unload_chunk(Vec2i position, World& world) {
    auto entry = world.chunks.find(position);
    if (entry == world.chunks.end()) return;
    // A change not on disk yet keeps its chunk in memory: its save is under way, or failed and is tried
    // again. Anything else is read or generated again when it is next needed.
    save_chunk_at(entry->second, position, world);
    if (holds_unsaved_change(world, position)) return;
    world.chunks.erase(entry);
    forget_chunk(world, position);
}

void save_world(World& world) {
    if (!is_directory(world.data_path)) {
        print_line(stderr,
                   "Cannot use the world directory " + world.data_path + ": " + directory_problem(world.data_path));
        print_line(stderr, "World has invalid data_path");
        std::exit(EXIT_FAILURE);
    }
    for (const auto& [key, chunk] : world.chunks) save_chunk_at(chunk, key, world);
}

void lock_world(World& world) {
    const std::string path = world.data_path + "/lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A world that cannot be written to can still be locked through the file an earlier game left.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        if (error == EWOULDBLOCK) {
            print_line(stderr, "World " + world.data_path + " is in use by another game");
            std::exit(EXIT_FAILURE);
        }
        print_line(stderr, "Cannot lock world " + world.data_path + " with " + path + " (" + std::strerror(error) +
                               "): nothing keeps a second game off it");
        return;
    }
    world.lock = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        close(*held);
        delete held;
    });
}

bool save_unsaved_changes(World& world) {
    for (const Vec2i key : chunks_with_unsaved_changes(world)) {
        const auto entry = world.chunks.find(key);
        if (entry == world.chunks.end()) {
            forget_chunk(world, key);
        } else {
            save_chunk_at(entry->second, key, world);
        }
    }
    return chunks_with_unsaved_changes(world).empty();
}

}  // namespace game
