// files.h: the few file operations the store and the map share: whole reads and writes on a
// descriptor, a whole file replaced through a temporary, and the disk's flush as a setting.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace game {

// What the store asks of the disk beyond plain writes; a test hands in a slow or failing one.
struct Disk {
    // Makes what was written to fd durable: 0, or -1 with errno set, as fsync.
    std::function<int(int fd)> flush;
};

Disk system_disk();

// Gives /dev/null to whichever of standard input, output and error is closed, before anything else is
// opened: else the first file opened would take its number, and the program's lines would land in it.
void open_standard_descriptors();

bool is_directory(const std::string& path);  // follows links: a link to a directory counts as one
std::string error_text(int error);           // strerror's text, safe on any thread

// Up to bytes.size() from the descriptor's offset: how many arrived, or -1 with errno set.
ssize_t read_up_to(int fd, std::span<uint8_t> bytes);
// From the descriptor's offset; false with errno set when a write fails.
bool write_all(int fd, std::span<const uint8_t> bytes);
std::string write_or_reason(int fd, std::span<const uint8_t> bytes);  // empty, or why it failed

// Writes directory/name whole through a new file in temporaries and a rename, flushed before and after
// the rename when flush is set; makes temporaries when it is missing. Empty on success, else the
// reason; no temporary is left behind either way.
std::string write_whole_file(const Disk& disk, const std::string& directory, const std::string& temporaries,
                             const std::string& name, std::span<const uint8_t> bytes, bool flush);
// The same with directory and temporaries relative to the folder `at`, so that the file lands in that
// folder whatever it is called by now.
std::string write_whole_file_at(const Disk& disk, int at, const std::string& directory, const std::string& temporaries,
                                const std::string& name, std::span<const uint8_t> bytes, bool flush);

}  // namespace game
