// chunk_writer.h: the one thread that makes chunk saves durable off the frame, in the order they were
// asked for; a newer save of a chunk replaces one that still waits. Every save is in the world's
// journal before it is queued, and the journal holds, one record per chunk, whatever has not landed.
// Part of the desktop's store (store_folder.cpp): nothing else locks its mutex or reads its fields.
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
#include <unordered_map>
#include <vector>

#include "core/chunk_format.h"
#include "core/chunk_journal.h"
#include "core/chunk_read.h"
#include "core/descriptor.h"
#include "core/files.h"
#include "core/math.h"
#include "core/store.h"
#include "core/world_lock.h"

namespace game {

// What the writer has done: a save carried out, or the journal records of saves made durable.
struct FinishedSave {
    Vec2i key = {};
    uint64_t ticket = 0;  // as queue_chunk_save gave it
    std::string failure;  // why it failed; empty when the file holds the bytes and so does the disk
    // A record of the save is in the journal and flushed (or, with a failure, the journal failed and
    // key and ticket say nothing): the change survives a power cut before its file is written.
    bool record = false;
};

// What a chunk's file will hold once the saves under way for it have landed.
struct PendingSave {
    ChunkBytes bytes;
    uint64_t ticket = 0;  // of the save that writes them
};

using SharedBytes = std::shared_ptr<const ChunkBytes>;

// A chunk with a durable save that has not landed. The journal's newest whole record of it stays in
// every journal made anew until a newer record, or its file, is on the disk.
struct Journaled {
    SharedBytes record;  // what that record holds; null while the journal holds none
    uint64_t record_ticket = 0;
    uint64_t ticket = 0;  // of the newest save asked for; 0 for a record of the last game
};

// What a save is of, and so how it is carried out.
enum WriterSave {
    CHANGE_SAVE,     // a change: recorded in the journal, then its file written and flushed
    CHECKED_SAVE,    // no change: the file written and flushed only when it does not hold the bytes
    GENERATED_SAVE,  // a generated chunk: the file written plainly
};

struct QueuedSave {
    Vec2i key = {};
    SharedBytes bytes;
    uint64_t ticket = 0;
    WriterSave kind = CHANGE_SAVE;
    bool record_tried = false;  // its journal record was written, or failed to be
    bool recorded = false;      // its journal record is flushed
};

// A chunk file read ahead off the frame, and its first bytes.
struct FileRead {
    Vec2i key = {};
    ChunkFileRead file;
    ChunkBytes bytes;
};

// Shared by the game's thread and the writer's three; everything but the threads under `mutex`, and the
// journal's descriptor touched only by the journal's thread while it runs. One thread asks for saves.
struct ChunkWriter {
    std::string world_dir;  // for the paths its events name
    Descriptor folder;      // the world's folder, through which every file is reached
    Disk disk;
    JournalWorld world;
    // Kept until the writer stops, so that no save lands after another game may have taken the world;
    // null for a world nobody locked (tests, benchmarks).
    std::shared_ptr<const WorldLock> lock;
    Descriptor journal;         // where each durable save is recorded before its file is written; -1: none
    bool journal_made = false;  // created by this game: its folder is flushed with its first record

    std::mutex mutex;
    std::condition_variable changed;    // a save queued or finished, or the writer asked to stop
    std::deque<QueuedSave> waiting;     // oldest first, at most one per chunk
    std::optional<QueuedSave> writing;  // its bytes are read by both threads, changed by neither
    std::vector<FinishedSave> finished;
    bool stopping = false;
    std::unordered_map<Vec2i, Journaled> journaled;
    size_t journal_records = 0;   // whole records in the journal, older ones of a chunk included
    bool journal_short = false;   // a record failed: the journal lacks one `journaled` has
    std::string journal_failure;  // why the journal last failed; empty when it worked
    uint64_t last_ticket = 0;
    bool recording = false;          // the journal's thread is at the disk
    std::vector<StoreEvent> events;  // what the journal met, until take_writer_events
    // Chunk files the game will soon ask for, read ahead by the reader's thread.
    std::deque<Vec2i> to_read;                     // oldest first
    std::optional<Vec2i> reading;                  // under way
    bool reading_stale = false;                    // its file changed meanwhile: the read is dropped
    std::vector<std::unique_ptr<FileRead>> reads;  // done, oldest first
    std::thread thread;                            // writes the files
    std::thread journal_thread;  // records changes, so that a slow file never holds up a change's record
    std::thread reader;          // reads ahead, so that a frame never waits for a file it could have had
};

// Opens the journal for appending (a thing of its name that is not a plain file is moved aside:
// JOURNAL_NOT_THE_GAMES), holding `kept`, the records of the last game that have not landed: appended afresh unless
// `in_file` says the journal holds them already, with `records` whole records in all. False when the
// journal read at start was moved aside (one name of a file with others): it holds none of its records.
bool open_writer_journal(ChunkWriter& writer, const std::vector<JournalRecord>& kept, bool in_file, size_t records);
void start_chunk_writer(ChunkWriter& writer);
// Once every pending save has landed or failed.
void stop_chunk_writer(ChunkWriter& writer);
// A save of the chunk's file, never touching the disk on the caller's thread. A change is recorded in
// the journal and flushed first (a FinishedSave with `record`; a journal removed or replaced meanwhile
// is noticed and made anew: JOURNAL_MADE_ANEW). Its FinishedSave bears the ticket. A newer save of a
// chunk takes the place of one that waits, carried out as the more careful of the two.
uint64_t queue_chunk_save(ChunkWriter& writer, Vec2i key, const ChunkBytes& bytes, WriterSave kind = CHANGE_SAVE);
// queue_chunk_save for each of the records of the last game's journal, which the journal holds already:
// they go to the writer in one hand-over, its tickets in the records' order.
std::vector<uint64_t> queue_replayed_saves(ChunkWriter& writer, const std::vector<JournalRecord>& records);
// The bytes the journal holds for a chunk whose save failed.
std::optional<ChunkBytes> journaled_bytes(ChunkWriter& writer, Vec2i key);
// The chunk's file holds these bytes already: the journal need not keep them.
void note_on_disk(ChunkWriter& writer, Vec2i key, const ChunkBytes& bytes);
// The newest bytes a save waiting for the chunk, or under way, will write.
std::optional<PendingSave> pending_chunk_save(ChunkWriter& writer, Vec2i key);
size_t pending_chunk_saves(ChunkWriter& writer);  // waiting or under way
// Until every change asked for so far has been tried in the journal (kept or failed), or the timeout
// has passed: whether it has.
bool wait_for_records(ChunkWriter& writer, std::chrono::milliseconds timeout);
// Until no save is pending, or the timeout has passed: whether none is.
bool wait_for_chunk_saves(ChunkWriter& writer, std::chrono::milliseconds timeout);
std::vector<FinishedSave> take_finished_saves(ChunkWriter& writer);  // oldest first, each once
std::vector<StoreEvent> take_writer_events(ChunkWriter& writer);     // oldest first, each once
// Why the journal last failed; empty when it worked.
std::string journal_failure(ChunkWriter& writer);

// The chunk's file to be read ahead, unless it is already asked for or read.
void ask_to_read(ChunkWriter& writer, Vec2i key);
// The read ahead of key, waiting for it when it is under way; null when it was not asked for or not
// started yet (the caller then reads the file itself: the one read it waits for either way).
std::unique_ptr<FileRead> take_read(ChunkWriter& writer, Vec2i key);
// Forgets a read ahead of key and any asked for, as its file is about to change.
void drop_read(ChunkWriter& writer, Vec2i key);

// What the journal holds once the writer has stopped: the chunks whose records have not landed, and
// how many whole records it has in all.
struct WriterJournal {
    std::vector<Vec2i> holds;
    size_t records = 0;
};
WriterJournal writer_journal(ChunkWriter& writer);

}  // namespace game
