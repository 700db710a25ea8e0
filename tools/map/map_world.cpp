// map_world.cpp: the chunk directory's listing and path comparisons with std::filesystem, by whole
// components, so that a world named test_world does not contain test_world.png beside it.
#include "tools/map/map_world.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "game/world_layout.h"

namespace game {

namespace fs = std::filesystem;

namespace {

// The chunk a file name belongs to: only the very names chunk_file_name gives, so that 01_2.chunk, which
// the game never reads, is not taken for 1_2.chunk.
std::optional<Vec2i> chunk_of_name(const std::string& name) {
    const size_t underscore = name.find('_', 1);
    if (underscore == std::string::npos) return std::nullopt;
    Vec2i position = {};
    const char* begin = name.data();
    const auto x = std::from_chars(begin, begin + underscore, position.x);
    const auto y = std::from_chars(begin + underscore + 1, begin + name.size(), position.y);
    if (x.ec != std::errc() || y.ec != std::errc()) return std::nullopt;
    if (chunk_file_name(position) != name) return std::nullopt;
    return position;
}

}  // namespace

SavedChunks list_saved_chunks(const std::string& world) {
    SavedChunks saved;
    std::error_code error;
    fs::directory_iterator entry(chunk_directory(world), error);
    if (error) {
        // No chunk directory: no saved chunk. Anything else: look for each file itself.
        saved.listed = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
        return saved;
    }
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) return {};
        if (const std::optional<Vec2i> position = chunk_of_name(entry->path().filename().string())) {
            saved.positions.insert(*position);
        }
    }
    if (error) return {};
    saved.listed = true;
    return saved;
}

bool may_have_file(const SavedChunks& saved, Vec2i position) {
    return !saved.listed || saved.positions.contains(position);
}

bool output_inside(const std::string& path, const std::string& directory) {
    std::error_code error;
    const fs::path file = fs::absolute(path, error);
    if (error) return false;
    const fs::path place = fs::weakly_canonical(file.parent_path(), error);
    if (error) return false;
    const fs::path world = fs::canonical(directory, error);
    if (error) return false;
    const auto [stop, ignored] = std::mismatch(world.begin(), world.end(), place.begin(), place.end());
    return stop == world.end();
}

}  // namespace game
