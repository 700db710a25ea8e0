// map_run.cpp: fork and exec rather than posix_spawn, since a child may have to give up root first.
#include "tests/map_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>
#include <spng.h>

namespace fs = std::filesystem;

// Unistd.h need not declare this. The child changes it through putenv and then hands it to execve.
extern char** environ;

const char* map_binary() {
    const char* other = std::getenv("TARNEL_MAP_UNDER_TEST");
    // A variable set to the empty string counts as unset, so the built-in path is used.
    return other && *other ? other : TARNEL_MAP_BINARY;
}

// Returns at once with the child's pid, so a test can signal the child while it draws; finish_map
// must then collect it.
pid_t start_map(const std::vector<std::string>& arguments, const MapSurroundings& surroundings) {
    std::vector<std::string> words = {map_binary()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must stay unchanged until execve. The
    // null pointer ends the list, as execve requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(surroundings.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(surroundings.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Leaves by _exit so that the forked copy of the test runs no exit handlers and flushes no
        // inherited buffers. 126 means the output files could not be opened, 127 below that the
        // program could not be started.
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        // Closed only after the redirection, so the file at stderr_path still exists for
        // finish_map to read.
        if (surroundings.close_stderr) close(STDERR_FILENO);
        // An ignored signal stays ignored across execve, whereas a handler would be reset.
        for (int signal_number : surroundings.ignored_signals) signal(signal_number, SIG_IGN);
        umask(surroundings.file_mask);
        // putenv keeps the pointer itself, so the strings must live until execve has copied them.
        for (const std::string& setting : surroundings.environment) putenv(const_cast<char*>(setting.c_str()));
        // Comes after the output files are opened, which therefore needs only the test's own
        // rights. dir must not be null here.
        if (surroundings.as_nobody) become_nobody(*surroundings.dir);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (pid < 0) ADD_FAILURE() << "cannot start " << map_binary();
    return pid;
}

// Blocks until the child ends. Pass the surroundings given to start_map, since their paths decide
// what is read back. After a failed fork the status stays -1.
MapRun finish_map(pid_t pid, const MapSurroundings& surroundings) {
    MapRun run;
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, where getrusage would mix in earlier ones.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.peak_kib = usage.ru_maxrss;
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    // Only the default files are read and removed, which keeps them out of a test's later
    // directory listing. With another path, such as a device, out stays empty.
    if (surroundings.stdout_path == "run.out") {
        run.out = read_text("run.out");
        fs::remove("run.out");
    }
    if (surroundings.stderr_path == "run.err") {
        run.err = read_text("run.err");
        fs::remove("run.err");
    }
    return run;
}

MapRun run_map(const std::vector<std::string>& arguments, const MapSurroundings& surroundings) {
    return finish_map(start_map(arguments, surroundings), surroundings);
}

std::string read_text(const std::string& path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A final newline starts no further line, but empty lines between are kept: "a\n\nb" gives "a", ""
// and "b", and "a\n" gives only "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool any_line_has(const std::string& text, const std::string& part) {
    for (const std::string& line : lines_of(text)) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> directory_names(const std::string& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Picture read_png(const std::string& path) {
    Picture picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "no " << path;
        return picture;
    }
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_file(context, file);
    // Maps larger than libspng's default limits are still maps.
    spng_set_image_limits(context, 1 << 24, 1 << 24);
    spng_set_chunk_limits(context, 1u << 31, 1u << 31);
    spng_ihdr header = {};
    size_t size = 0;
    // Asking for RGB8 expands palette indices to three bytes a pixel, so indexed and RGB pictures
    // compare byte by byte.
    if (spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
        picture.rgb.resize(size);
        if (spng_decode_image(context, picture.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            picture.width = header.width;
            picture.height = header.height;
            picture.colour_type = header.color_type;
            picture.bit_depth = header.bit_depth;
            spng_plte plte = {};
            // Fails when the file has no palette, which leaves the vector empty.
            if (spng_get_plte(context, &plte) == 0) {
                for (uint32_t i = 0; i < plte.n_entries; i++) {
                    const spng_plte_entry& e = plte.entries[i];
                    // Red 1, green 2, blue 3 becomes 0x030201.
                    picture.palette.push_back(e.red | static_cast<uint32_t>(e.green) << 8 |
                                              static_cast<uint32_t>(e.blue) << 16);
                }
            }
        }
    }
    spng_ctx_free(context);
    std::fclose(file);
    // The width is set only after a full decode, so 0 stands for every earlier failure.
    if (picture.width == 0) ADD_FAILURE() << path << " is not a PNG";
    return picture;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// x and y must lie inside the picture, as at() checks no bounds. At width 128, pixel (31, 127)
// starts at byte (127 * 128 + 31) * 3 = 48861.
Rgb rgb_at(const Picture& picture, int64_t x, int64_t y) {
    const uint8_t* p = picture.at(x, y);
    return {p[0], p[1], p[2]};
}

Snapshot snapshot(const std::string& root) {
    Snapshot entries;
    // The root is added by hand because the iterator yields only what is below it.
    std::vector<fs::path> paths = {root};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    for (const fs::path& path : paths) {
        struct stat info;
        // lstat records a symbolic link itself, not its target.
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string record = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " " +
                             std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                             std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
                             std::to_string(info.st_ctim.tv_nsec);
        // Contents are read from regular files only. A file rewritten with the same bytes still
        // differs by its times or inode.
        if (S_ISREG(info.st_mode)) record += " " + read_text(path.string());
        entries[path.string()] = record;
    }
    return entries;
}
