// chunk_writer.h: the one thread that makes chunk saves durable off the frame, in the order they were
// asked for; a newer save of a chunk replaces one that still waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/chunk_format.h"
#include "core/files.h"
#include "core/math.h"
#include "core/world_lock.h"

namespace game {

// A save the writer has carried out.
struct FinishedSave {
    Vec2i key = {};
    uint64_t ticket = 0;  // as queue_chunk_save gave it
    std::string failure;  // why it failed; empty when the file holds the bytes and so does the disk
};

// What a chunk's file will hold once the saves under way for it have landed.
struct PendingSave {
    ChunkBytes bytes;
    uint64_t ticket = 0;  // of the save that writes them
};

struct QueuedSave {
    Vec2i key = {};
    ChunkBytes bytes;
    uint64_t ticket = 0;
};

// Shared by the game's thread and the writer's; everything but `thread` under `mutex`. One thread asks
// for saves and never changes its working directory while they are under way.
struct ChunkWriter {
    std::string world_dir;
    Disk disk;
    // Closing waits this long for saves under way before it says that it waits.
    std::chrono::milliseconds notice_after{1000};
    // Kept until the writer stops, so that no save lands after another game may have taken the world;
    // null for a world nobody locked (tests, benchmarks).
    std::shared_ptr<const WorldLock> lock;
    // Where each queued save is appended before it is queued; -1: none. Closed when the writer stops.
    int journal = -1;

    std::mutex mutex;
    std::condition_variable changed;    // a save queued or finished, or the writer asked to stop
    std::deque<QueuedSave> waiting;     // oldest first, at most one per chunk
    std::optional<QueuedSave> writing;  // its bytes are read by both threads, changed by neither
    std::vector<FinishedSave> finished;
    bool stopping = false;
    bool journal_holds = false;   // records were appended since the journal was last cleared
    std::string journal_failure;  // why the last append failed; empty when it worked
    uint64_t last_ticket = 0;
    std::thread thread;
};

void start_chunk_writer(ChunkWriter& writer);
// Once every pending save has landed or failed; a line on standard output says so when that takes
// longer than notice_after.
void stop_chunk_writer(ChunkWriter& writer);
// A flushed save of the chunk's file, in the journal before this returns; its FinishedSave bears the
// ticket.
uint64_t queue_chunk_save(ChunkWriter& writer, Vec2i key, const ChunkBytes& bytes);
// Empties the journal when no save is pending: everything it held has landed.
void clear_journal_when_idle(ChunkWriter& writer);
// The newest bytes a save waiting for the chunk, or under way, will write.
std::optional<PendingSave> pending_chunk_save(ChunkWriter& writer, Vec2i key);
size_t pending_chunk_saves(ChunkWriter& writer);  // waiting or under way
// Until no save is pending, or the timeout has passed: whether none is.
bool wait_for_chunk_saves(ChunkWriter& writer, std::chrono::milliseconds timeout);
std::vector<FinishedSave> take_finished_saves(ChunkWriter& writer);  // oldest first, each once

}  // namespace game
