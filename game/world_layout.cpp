// world_layout.cpp: the paths of a world's folder.
#include "game/world_layout.h"

namespace game {

// Relative to the working directory; the other paths build on the result of this one.
std::string world_directory(const std::string& name) { return "data/worlds/" + name; }

std::string chunk_directory(const std::string& world_dir) { return world_dir + "/chunks"; }

std::string chunk_file_name(Vec2i position) {
    // (12, -3) gives 12_-3.chunk; the underscore keeps (1, 23) and (12, 3) apart.
    return std::to_string(position.x) + "_" + std::to_string(position.y) + ".chunk";
}

std::string chunk_file_path(const std::string& world_dir, Vec2i position) {
    return chunk_directory(world_dir) + "/" + chunk_file_name(position);
}

// Lies among the chunk files, but lacks their .chunk ending, so no position's name can match it.
std::string temporary_directory(const std::string& world_dir) { return chunk_directory(world_dir) + "/.temporary"; }

std::string lock_file_path(const std::string& world_dir) { return world_dir + "/lock"; }

}  // namespace game
