// world_list.cpp: a folder counts as a world however it was made; only chunk files by their very
// names are counted, so that temporaries and files kept aside are not.
#include "core/world_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "core/files.h"
#include "core/world_file.h"
#include "core/world_layout.h"

namespace game {

// Lists the worlds under a folder and words each as one line, reading only. list_worlds gathers
// and sorts the folder names first, then for each reads the world file and adds up its chunk
// files. A world without a file shows the fixed seed only if world_has_chunks finds it was played.
// world_summary_line tells the remaining cases apart by whether problem is empty.
std::vector<WorldSummary> list_worlds(const std::string& worlds_dir) {
    std::vector<std::string> names;
    in_folder(AT_FDCWD, worlds_dir, [&](int folder, const std::vector<std::string>& found) {
        for (const std::string& name : found) {
            struct stat info;
            // Flag 0 follows links, so a link to a folder is listed as a world too.
            if (fstatat(folder, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) names.push_back(name);
        }
    });
    std::sort(names.begin(), names.end());
    std::vector<WorldSummary> worlds;
    for (const std::string& name : names) {
        const std::string world_dir = worlds_dir + "/" + name;
        const WorldFileRead read = read_world_file(world_dir);
        WorldSummary world = {.name = name, .seed = std::nullopt, .problem = read.problem, .chunks = 0, .bytes = 0};
        if (read.file) world.seed = read.file->seed;
        // A folder with no file and nothing played gets its seed when it is first played.
        if (read.missing && world_has_chunks(world_dir)) world.seed = WORLD_SEED;
        in_folder(AT_FDCWD, chunk_directory(world_dir), [&](int folder, const std::vector<std::string>& files) {
            for (const std::string& file : files) {
                struct stat info;
                // The name is tested first, which spares a stat for other files. Links are not
                // followed here, so a linked chunk fails the regular file test below and adds
                // nothing.
                if (!chunk_of_file_name(file) || fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISREG(info.st_mode)) continue;
                world.chunks++;
                world.bytes += static_cast<uint64_t>(info.st_size);
            }
        });
        worlds.push_back(std::move(world));
    }
    return worlds;
}

bool world_has_chunks(const std::string& world_dir) {
    bool found = false;
    in_folder(AT_FDCWD, chunk_directory(world_dir), [&](int, const std::vector<std::string>& files) {
        found = std::any_of(files.begin(), files.end(),
                            [](const std::string& file) { return chunk_of_file_name(file).has_value(); });
    });
    struct stat info;
    // A journal alone is enough, as it may hold changes that have not reached a chunk file yet.
    return found || lstat(journal_file_path(world_dir).c_str(), &info) == 0;
}

std::string world_summary_line(const WorldSummary& world) {
    // A seed is shown whenever there is one; without it, an empty problem means a new folder
    // rather than a damaged file.
    const std::string seed = world.seed              ? "seed " + std::to_string(*world.seed)
                             : world.problem.empty() ? "no seed yet"
                                                     : "world file damaged (" + world.problem + ")";
    char size[32];
    // Units are decimal: 300000 bytes give "300 KB" and 1000000 give "1.0 MB".
    if (world.bytes < 1000 * 1000) {
        std::snprintf(size, sizeof size, "%.0f KB", static_cast<double>(world.bytes) / 1e3);
    } else {
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(world.bytes) / 1e6);
    }
    return world.name + "  " + seed + "  " + std::to_string(world.chunks) +
           (world.chunks == 1 ? " chunk, " : " chunks, ") + size;
}

}  // namespace game
