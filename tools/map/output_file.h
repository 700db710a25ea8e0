// output_file.h: what tarnel-map writes goes to a temporary first and is renamed over its final name
// only when whole, so that a failed or interrupted run never leaves half a file. The temporaries are
// removed on SIGINT, SIGTERM, SIGHUP and SIGQUIT (a signal the caller ignored stays ignored), and the
// ones a killed run left are swept by the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/files.h"

namespace tarnel_map {

// --- The process's surroundings ---
// The handlers that remove the temporaries and clear the progress line, for every one of those
// signals not ignored.
void install_cleanup();

// --- One file beside its final name, as for the single PNG ---
struct OutputFile {
    std::string path;           // the final name
    int folder = -1;            // the folder it lies in
    game::Temporary temporary;  // beside it, while open: .NAME.XXXXXX, locked while in use; written through its fd
};

// Empty on success, else why path cannot be written. Sweeps the temporaries of earlier runs for the
// same name (only regular files of that very pattern that no running tarnel-map holds, never a link)
// and creates its own at once: a map is drawn only when it can be saved.
std::string open_output_file(const std::string& path, OutputFile& output);
// Flushes the temporary to disk and renames it to the final name; empty on success, else the cause.
// The temporary is gone afterwards in either case.
std::string finish_output_file(OutputFile& output);
void abandon_output_file(OutputFile& output);

// --- Many files in a directory, as for the tiles ---
// Temporaries in DIR/.temporary (slot i: i.tmp), renamed into place; the directory is locked for the
// run, so that two runs never write the same files.
struct OutputTree {
    std::string root;
    std::string temporary_directory;
    int lock_fd = -1;
    int temporaries = -1;  // DIR/.temporary, open
};

// Empty on success, else the cause (DIR in use by another run, not writable, ...). Creates DIR when
// missing, and removes what an earlier run left in DIR/.temporary.
std::string open_output_tree(const std::string& root, int64_t slots, OutputTree& tree);
// Writes bytes to relative (e.g. "tiles/4/-3/2.png", its directories made as needed) through slot's
// temporary. flush: to disk before the rename, for the file that vouches for the others.
std::string write_tree_file(const OutputTree& tree, int64_t slot, const std::string& relative,
                            const std::vector<uint8_t>& bytes, bool flush = false);
void close_output_tree(OutputTree& tree);

}  // namespace tarnel_map
