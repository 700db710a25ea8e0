// chunk_journal.h: every change handed to the writer is first appended whole to the world's journal,
// so that a game that dies before the writer has saved it loses nothing: the next start replays it.
#pragma once

#include <string>
#include <vector>

#include "core/chunk_format.h"
#include "core/math.h"

namespace game {

struct JournalRecord {
    Vec2i key = {};
    ChunkBytes bytes;
};

// The journal for appending, made when missing; -1 with errno set when it cannot be opened.
int open_journal(const std::string& path);
// One write of one whole record, unflushed: it survives the process at once, and a power cut is the
// flushed chunk file's business. False with errno set when it failed.
bool append_to_journal(int fd, const JournalRecord& record);
// The whole records in the order they were appended, up to the first torn or damaged one.
std::vector<JournalRecord> read_journal(const std::string& path);

}  // namespace game
