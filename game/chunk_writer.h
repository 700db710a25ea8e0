// chunk_writer.h: the one thread that makes chunk files durable off the frame, and the save itself.
// A save writes a temporary in the chunk directory's own temporary directory, flushes it, renames it
// over the file and flushes the directory, so that a kill or a power cut at any moment leaves the old
// file or the new one, whole. Saves of one file land in the order they were asked for; a newer save of
// a file replaces one that still waits. Saves are asked for by one thread, the game's, which never
// changes its working directory while they are under way; every procedure here may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace game {

using FileBytes = std::vector<uint8_t>;

// A save the writer has carried out.
struct FinishedSave {
    std::string path;
    uint64_t ticket = 0;  // as queue_chunk_save gave it
    std::string failure;  // why it failed; empty when the file holds the bytes and so does the disk
};

// What a file will hold once the saves under way for it have landed.
struct PendingSave {
    FileBytes bytes;
    uint64_t ticket = 0;  // of the save that writes them
};

// --- The save itself ---
// Where saves into a chunk directory keep their temporaries: inside it, so that the rename never
// crosses file systems, and apart from the chunk files, so that a sweep reads only temporaries.
std::string temporary_directory(const std::string& chunk_directory);
// Writes directory/name whole through a temporary and a rename, flushed before and after the rename
// when flush is set; makes the temporary directory when it is missing. Empty on success, else the
// reason; no temporary is left behind either way.
std::string write_whole_file(const std::string& directory, const std::string& name, std::span<const uint8_t> bytes,
                             bool flush);

// --- The writer thread ---
// Whatever `holding` owns (the world's lock) is kept until the writer stops, so that no save lands
// after another game may have taken the world.
void start_chunk_writer(std::shared_ptr<const void> holding);
// Once every pending save has landed or failed; a line on standard output says so when that takes
// longer than about a second. Saves are then their callers' to carry out again.
void stop_chunk_writer();
bool chunk_writer_running();
// A flushed save of directory/name, carried out by the writer; its FinishedSave bears the ticket.
uint64_t queue_chunk_save(const std::string& directory, const std::string& name, FileBytes bytes);
// The newest bytes a save waiting for path, or under way, will write.
std::optional<PendingSave> pending_chunk_save(const std::string& path);
size_t pending_chunk_saves();  // waiting or under way
// Until no save is pending, or the timeout has passed: whether none is.
bool wait_for_chunk_saves(std::chrono::milliseconds timeout);
std::vector<FinishedSave> take_finished_saves();  // oldest first, each once

}  // namespace game
