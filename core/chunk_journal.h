// chunk_journal.h: every change handed to the writer is first appended whole to the world's journal,
// so that a game that dies before the writer has saved it loses nothing: the next start replays it.
// Each record names its world, and tells its own length and checksum, so that a reader finds every
// whole record past a damaged one and keeps apart those of another world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_format.h"
#include "core/math.h"

namespace game {

// The world a journal belongs to: a journal copied in from another one is not replayed.
struct JournalWorld {
    int64_t seed = 0;
    std::string name;  // the world's folder name, e.g. test_world
};

struct JournalRecord {
    Vec2i key = {};
    ChunkBytes bytes;
};

struct JournalRead {
    std::vector<JournalRecord> records;  // this world's newest whole record of each chunk
    size_t whole = 0;                    // this world's whole records, older ones of a chunk included
    size_t foreign = 0;                  // whole records of another world, left out of records
    bool damaged = false;                // bytes that are no whole record were passed over
};

// One write of one whole record at the journal's end, unflushed: it survives the process at once, and
// a power cut is the flushed chunk file's business. False with errno set when it failed, the journal
// then cut back to end at its last whole record, so that a torn one never hides the next.
bool append_to_journal(int fd, const JournalWorld& world, const JournalRecord& record);
// Every whole record from the descriptor's offset on.
JournalRead read_journal(int fd, const JournalWorld& world);

}  // namespace game
