// world_layout.h: where a world keeps what on disk, the one place that knows its folder's layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/math.h"

namespace game {

// The world the game plays unless told another, and the seed of every world without a world file.
constexpr const char* WORLD_NAME = "test_world";
constexpr int64_t WORLD_SEED = 10172020;

std::string worlds_directory();                             // data/worlds
std::string world_directory(const std::string& name);       // data/worlds/NAME
std::string chunk_directory(const std::string& world_dir);  // WORLD/chunks
std::string chunk_file_name(Vec2i position);                // e.g. -1_2.chunk
// The chunk a file name belongs to: only the very names chunk_file_name gives, so that 01_2.chunk,
// which the game never reads, is not taken for 1_2.chunk.
std::optional<Vec2i> chunk_of_file_name(std::string_view name);
// Whether name is a save's temporary: a chunk file's name, a dot and six letters or digits.
bool is_temporary_name(std::string_view name);
std::string chunk_file_path(const std::string& world_dir, Vec2i position);
// Where saves keep their temporaries: inside the chunk folder, so that the rename never crosses file
// systems, and apart from the chunk files, so that a sweep reads only temporaries.
std::string temporary_directory(const std::string& world_dir);
std::string journal_file_path(const std::string& world_dir);
std::string world_file_path(const std::string& world_dir);

// The same places relative to the world's folder, for a game that reaches them through the folder
// it locked: a rename of the folder moves its files with it.
std::string journal_file_name();                  // journal
std::string world_file_name();                    // world.txt
std::string chunk_folder_name();                  // chunks
std::string chunk_file_in_world(Vec2i position);  // chunks/X_Y.chunk
std::string temporary_folder_name();              // chunks/.temporary

}  // namespace game
