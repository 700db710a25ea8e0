// files.h: the few file operations the store and the map share: whole reads and writes, a file
// replaced through a temporary (whole, or streamed into it and finished), and the disk's flush as a
// setting.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// Whether the open file has a name besides the one it was opened by (a hard link, as a `cp -al` backup
// makes): writing or truncating it would change that other file too. False when it cannot be told.
bool has_other_names(int fd);
// Creates name in folder for writing, never through a file of that name: whatever bears it is removed
// first, so that no other name's file is truncated. -1 with errno set.
int create_afresh_at(int folder, const std::string& name, int flags, mode_t mode);
std::string error_text(int error);           // strerror's text, safe on any thread

// Up to bytes.size() from the descriptor's offset: how many arrived, or -1 with errno set.
ssize_t read_up_to(int fd, std::span<uint8_t> bytes);
// From the descriptor's offset; false with errno set when a write fails.
bool write_all(int fd, std::span<const uint8_t> bytes);
std::string write_or_reason(int fd, std::span<const uint8_t> bytes);  // empty, or why it failed
// The whole of a regular file; nothing, with errno set, when it cannot be read or is no regular file
// (a FIFO in its place never blocks the reader).
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path);

// The names in the folder `path` of `at` but "." and "..", opened never through a link: each(the
// folder's descriptor, the names) while it is open. False, with errno set, when it cannot be listed.
bool in_folder(int at, const std::string& path, const std::function<void(int, const std::vector<std::string>&)>& each);

// Makes the names in directory (relative to the folder `at`) durable: empty, or why that failed.
std::string flush_directory(const Disk& disk, int at, const std::string& directory);

// --- A file replaced through a temporary ---
// Written under a temporary name and renamed over the final one only when whole, so that the final
// name always holds a whole file, old or new.
struct Temporary {
    int folder = -1;   // the folder it lies in, not owned
    std::string name;  // its name there
    int fd = -1;       // open for writing until finished or abandoned
};

// Temporaries are named after what they replace: that name, a dot and six letters or digits. The part
// before the suffix when name is one, else nothing.
std::optional<std::string_view> temporary_base(std::string_view name);
// The folder for temporaries, path relative to the folder `at`, never through a link; -1 with errno set
// (ELOOP for a link). make: create it (0775 less the file-creation mask) when it is missing.
int open_temporaries_folder(const std::string& path, bool make, int at = AT_FDCWD);
// A new temporary base.XXXXXX in folder, created with mode less the file-creation mask, as any file
// of the program; empty, or why it cannot be made.
std::string create_temporary(int folder, const std::string& base, mode_t mode, Temporary& temporary);
// The same with a fixed name, made anew when it is there: for a writer that reuses one per thread.
std::string create_named_temporary(int folder, const std::string& name, mode_t mode, Temporary& temporary);
// Flushed to disk when flush is set (else a power cut after the rename can leave the final name on an
// empty file), closed and renamed to final_path; make_folders: the folders of final_path made when
// missing (final_path relative to the working directory only). final_path is relative to the folder
// `at`. Empty on success, else the reason; the temporary is gone either way.
std::string finish_temporary(const Disk& disk, Temporary& temporary, const std::string& final_path, bool flush,
                             bool make_folders = false, int at = AT_FDCWD);
void abandon_temporary(Temporary& temporary);  // closed and removed

// Writes directory/name whole through a new file in temporaries and a rename, flushed before and after
// the rename when flush is set; makes temporaries when it is missing. Empty on success, else the
// reason; no temporary is left behind either way. Both paths are relative to the folder `at`, so that
// the file lands in that folder whatever it is called by now.
std::string write_whole_file_at(const Disk& disk, int at, const std::string& directory, const std::string& temporaries,
                                const std::string& name, std::span<const uint8_t> bytes, bool flush);

}  // namespace game
