// world_layout.cpp: the paths of a world's folder.
#include "core/world_layout.h"
#include "core/files.h"

#include <charconv>

namespace game {

// Builds each path by joining fixed names, and reads a chunk's position back out of its file name.
// Full paths and those relative to the world's folder come from the same name functions, so a
// changed name changes both. chunk_of_file_name has to stay the inverse of chunk_file_name.
std::string worlds_directory() { return "data/worlds"; }

std::string world_directory(const std::string& name) { return worlds_directory() + "/" + name; }

std::string chunk_directory(const std::string& world_dir) { return world_dir + "/" + chunk_folder_name(); }

std::string chunk_file_name(Vec2i position) {
    return std::to_string(position.x) + "_" + std::to_string(position.y) + ".chunk";
}

std::optional<Vec2i> chunk_of_file_name(std::string_view name) {
    // The search starts at 1, so that x has at least one character: "_2.chunk" has no separator
    // and is refused.
    const size_t underscore = name.find('_', 1);
    if (underscore == std::string_view::npos) return std::nullopt;
    Vec2i position = {};
    const char* begin = name.data();
    const auto x = std::from_chars(begin, begin + underscore, position.x);
    const auto y = std::from_chars(begin + underscore + 1, begin + name.size(), position.y);
    if (x.ec != std::errc() || y.ec != std::errc()) return std::nullopt;
    // Parsing y stops at the dot and x may stop early, so writing the name again checks the rest:
    // "1x_2.chunk" and "1_2.chunk.bak" both parse as 1 and 2 but differ from "1_2.chunk".
    if (chunk_file_name(position) != name) return std::nullopt;
    return position;
}

bool is_temporary_name(std::string_view name) {
    const std::optional<std::string_view> base = temporary_base(name);
    // What is left without the suffix must itself name a chunk, so a temporary of world.txt does
    // not count.
    return base && chunk_of_file_name(*base).has_value();
}

std::string chunk_file_path(const std::string& world_dir, Vec2i position) {
    return chunk_directory(world_dir) + "/" + chunk_file_name(position);
}

std::string temporary_directory(const std::string& world_dir) { return world_dir + "/" + temporary_folder_name(); }

std::string journal_file_path(const std::string& world_dir) { return world_dir + "/" + journal_file_name(); }

std::string world_file_path(const std::string& world_dir) { return world_dir + "/" + world_file_name(); }

std::string journal_file_name() { return "journal"; }

std::string world_file_name() { return "world.txt"; }

std::string chunk_folder_name() { return "chunks"; }

std::string chunk_file_in_world(Vec2i position) { return chunk_folder_name() + "/" + chunk_file_name(position); }

std::string temporary_folder_name() { return chunk_folder_name() + "/.temporary"; }

}  // namespace game
