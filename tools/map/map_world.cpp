// map_world.cpp: the chunk directory's listing with readdir, and path comparisons with std::filesystem,
// by whole components, so that a world named test_world does not contain test_world.png beside it.
#include "tools/map/map_world.h"
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/world_layout.h"

namespace tarnel_map {

namespace fs = std::filesystem;

namespace {

int64_t nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

}  // namespace

SavedChunks list_saved_chunks(const std::string& world, bool with_states) {
    SavedChunks saved;
    const std::string directory = game::chunk_directory(world);
    DIR* listing = opendir(directory.c_str());
    if (!listing) {
        // No chunk directory: no saved chunk. Anything else is the world being unreadable.
        if (errno != ENOENT && errno != ENOTDIR) saved.failure = game::error_text(errno);
        return saved;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            if (errno != 0) saved.failure = game::error_text(errno);
            break;
        }
        const std::optional<Vec2i> position = game::chunk_of_file_name(entry->d_name);
        if (!position) continue;
        ChunkFileState state;
        struct stat info;
        // The reader follows a link, so the state is of what it reads.
        if (with_states && fstatat(dirfd(listing), entry->d_name, &info, 0) == 0) {
            state = {.device = info.st_dev,
                     .inode = info.st_ino,
                     .size = static_cast<uint64_t>(info.st_size),
                     .modified_ns = nanoseconds(info.st_mtim),
                     .changed_ns = nanoseconds(info.st_ctim)};
        }
        saved.files[*position] = state;
    }
    closedir(listing);
    return saved;
}

bool has_file(const SavedChunks& saved, Vec2i position) { return saved.files.contains(position); }

ChunkRect saved_rect(const SavedChunks& saved) {
    ChunkRect rect = {.from = {INT64_MAX, INT64_MAX}, .to = {INT64_MIN, INT64_MIN}};
    for (const auto& [position, state] : saved.files) {
        rect.from = {std::min(rect.from.x, position.x), std::min(rect.from.y, position.y)};
        rect.to = {std::max(rect.to.x, position.x), std::max(rect.to.y, position.y)};
    }
    return rect;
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

}  // namespace tarnel_map
