// atlas_path.cpp: the atlas without --atlas. The installed layout (the program in games/, the atlas in
// share/games/tarnel/) comes from the install rules as TARNEL_ATLAS_FROM_PROGRAM.
#include "tools/map/atlas_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tools/map/map_options.h"

#ifndef TARNEL_ATLAS_FROM_PROGRAM
#error \
    "TARNEL_ATLAS_FROM_PROGRAM, the installed atlas's path from the program's directory, is set by cmake/install.cmake"
#endif

namespace tarnel_map {

namespace {

bool is_file(const std::string& path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string default_atlas_path(const std::string& program) {
    if (is_file(DEFAULT_ATLAS_PATH) || program.empty()) return DEFAULT_ATLAS_PATH;
    const std::filesystem::path directory = std::filesystem::path(program).parent_path();
    const std::string installed = (directory / TARNEL_ATLAS_FROM_PROGRAM).lexically_normal().string();
    return is_file(installed) ? installed : DEFAULT_ATLAS_PATH;
}

std::string running_program_path() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace tarnel_map
