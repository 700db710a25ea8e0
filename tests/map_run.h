// map_run.h: the real tarnel-map run by the map tests in their temporary directory, with the
// surroundings a test sets up (closed or redirected descriptors, ignored signals, a small file size
// limit, the user nobody), and what they read back: its pictures, lines and the files it left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/test_dir.h"

// The program under test: TARNEL_MAP_UNDER_TEST in the environment names another build of it, so that
// a test can be shown to fail on an older program.
const char* map_binary();

struct MapRun {
    int status = -1;    // the exit status, or -1 when a signal ended it
    int signal = 0;     // the signal that ended it
    long peak_kib = 0;  // its peak resident memory
    std::string out;
    std::string err;
};

struct MapSurroundings {
    bool close_stderr = false;
    std::string stdout_path = "run.out";  // e.g. /dev/full
    std::string stderr_path = "run.err";
    std::vector<int> ignored_signals;      // SIG_IGN in the child, as nohup leaves them
    bool as_nobody = false;                // root gives up its rights first, so that permission bits apply
    const TestDir* dir = nullptr;          // needed with as_nobody
    std::vector<std::string> environment;  // NAME=VALUE set in the child
    mode_t file_mask = 022;                // the child's file-creation mask
};

pid_t start_map(const std::vector<std::string>& arguments, const MapSurroundings& surroundings = {});
MapRun finish_map(pid_t pid, const MapSurroundings& surroundings = {});
MapRun run_map(const std::vector<std::string>& arguments, const MapSurroundings& surroundings = {});

std::string read_text(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);
bool any_line_has(const std::string& text, const std::string& part);
std::vector<std::string> directory_names(const std::string& directory);

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    int colour_type = -1;  // as the file stores it: 2 RGB, 3 indexed
    int bit_depth = 0;
    std::vector<uint32_t> palette;  // r | g << 8 | b << 16, in the file's order; empty without one

    const uint8_t* at(int64_t x, int64_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture read_png(const std::string& path);  // a failure of the test when it is no PNG

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);
Rgb rgb_at(const Picture& picture, int64_t x, int64_t y);

// Everything a run could change in a directory tree: what each entry is, holds, and when it last
// changed (inode, modification and status-change times to the nanosecond). Access times are left out:
// reading a file may move them.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root);
