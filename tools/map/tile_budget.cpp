// tile_budget.cpp: statvfs on DIR, or on the nearest folder above it that exists when DIR is still to
// be made.
#include "tools/map/tile_budget.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "core/files.h"
#include "tools/map/map_size.h"

namespace tarnel_map {

namespace {

// The folder whose file system DIR will be on.
std::string existing_folder(const std::string& output) {
    // Made absolute first, so that a relative name such as maps/new has parents to climb through.
    // The climb ends at the root at the latest, which has no relative part left.
    std::filesystem::path path = std::filesystem::absolute(output).lexically_normal();
    while (!game::is_directory(path.string()) && path.has_relative_path()) path = path.parent_path();
    return path.string();
}

// Saturates instead of wrapping: a product past 64 bits comes back as UINT64_MAX, so a huge disk
// never looks nearly full.
uint64_t times(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return product > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(product);
}

}  // namespace

// Empty when the tiles fit, else the refusal to show. A max_bytes of 0 means no limit was given,
// and the default share of the free space applies.
std::string check_tile_budget(const TileBudget& budget, const std::string& output, uint64_t max_bytes) {
    if (budget.files == 0) return {};
    const std::string folder = existing_folder(output);
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0)
        return "cannot see how much space " + folder + " has: " + game::error_text(errno);
    // f_bavail counts what unprivileged users may take, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes.
    const uint64_t free_bytes = times(disk.f_bavail, disk.f_frsize);
    const std::string needs = "--tiles " + output + " would write about " + grouped_digits(budget.files) + " files, " +
                              byte_text(budget.bytes);
    // Some file systems have no fixed number of inodes and report 0 in f_files; the file count is
    // not checked there.
    if (disk.f_files > 0 && budget.files > disk.f_favail) {
        return needs + ", more files than the " + grouped_digits(disk.f_favail) + " the file system there has left";
    }
    // Tested before max_bytes, so a generous limit cannot lift it.
    if (budget.bytes > free_bytes) return needs + ", more than the " + byte_text(free_bytes) + " free there";
    if (max_bytes == 0) {
        // Divided first, to keep the intermediate value small; the remainder dropped is
        // negligible.
        const uint64_t share = free_bytes / DEFAULT_SHARE_DENOMINATOR * DEFAULT_SHARE_NUMERATOR;
        if (budget.bytes > share) {
            return needs + ", more than " + std::to_string(DEFAULT_SHARE_NUMERATOR) + "/" +
                   std::to_string(DEFAULT_SHARE_DENOMINATOR) + " of the " + byte_text(free_bytes) +
                   " free there (--max-bytes allows more)";
        }
    } else if (budget.bytes > max_bytes) {
        return needs + ", more than --max-bytes " + byte_text(max_bytes);
    }
    return {};
}

}  // namespace tarnel_map
