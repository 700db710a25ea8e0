// chunk_store.h: a world's chunk files by key, and what is known of them beyond their bytes: unsaved
// changes, unreadable files, failures. Knows nothing of the cache or the generator.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/chunk.h"
#include "core/chunk_format.h"
#include "core/chunk_journal.h"
#include "core/chunk_read.h"
#include "core/chunk_writer.h"
#include "core/descriptor.h"
#include "core/files.h"
#include "core/math.h"
#include "core/world_layout.h"

namespace game {

struct UnsavedChange {
    std::string why;      // why its last save failed, empty before the first failure
    uint64_t ticket = 0;  // the writer's save that holds the change, 0 while none does
};

// A chunk file as the store read it: its bytes, and its stamp then.
struct KnownFile {
    FileStamp stamp;
    ChunkBytes bytes;
};

// A chunk file read ahead of its chunk's load, while it still shows the stamp it had then.
struct ReadAhead {
    Vec2i key = {};
    std::unique_ptr<KnownFile> file;
    Chunk chunk;
};

// A store dropped with its writer running lets the saves under way land first.
struct StopWriter {
    void operator()(ChunkWriter* writer) const;
};

struct ChunkStore {
    std::string world_dir;  // the chunk files lie in chunk_directory(world_dir); named in every line
    // The world's folder, through which every file is reached, so that a rename of the folder moves
    // them with it; opened again by world_dir while it could not be opened.
    Descriptor folder;
    JournalWorld world;  // the world the journal is kept for
    Disk disk = system_disk();
    // Chunks that hold a change their file does not, or not durably yet.
    std::unordered_map<Vec2i, UnsavedChange> unsaved;
    // Files that exist but could not be read: the chunk is played as generated, so saving it over
    // them could destroy what they hold.
    std::unordered_set<Vec2i> unreadable;
    std::set<std::string> failures;  // reasons saves fail for, each reported once
    // Changes the journal of an earlier game held that could not be saved at start-up: served in place
    // of their files, and then unsaved changes like any other.
    std::unordered_map<Vec2i, JournalRecord> replayed;
    // Chunks whose record the journal still held when the writer stopped: it is kept until they are saved.
    std::unordered_set<Vec2i> journal_holds;
    bool journal_in_file = false;  // the world's journal is there, read or made by this store
    size_t journal_records = 0;    // whole records it holds, older ones of a chunk included
    // Changes of the last game handed to the writer at start-up, until their saves land or fail; and
    // how many landed, said in one line once all have.
    std::unordered_map<Vec2i, uint64_t> replaying;  // the ticket of each one's save
    size_t replay_saved = 0;
    // Files read that had stood unchanged for `settled` before: saving the same bytes again, while the
    // name still shows that stamp, leaves them alone after one look instead of reading them back. A
    // file written to just before could be written again unseen within the same tick of its clock.
    std::unordered_map<Vec2i, std::unique_ptr<KnownFile>> known;
    std::chrono::nanoseconds settled = std::chrono::seconds(2);  // below zero takes every file as settled
    size_t read_backs = 0;  // files read back to compare, for the tests and benchmarks
    std::vector<std::unique_ptr<ReadAhead>> ahead;  // oldest first, read_chunk_ahead's
    // Carries out the durable saves off the caller's thread; without one every save is done at once.
    std::unique_ptr<ChunkWriter, StopWriter> writer;
};

// How a save guards against a power cut.
enum SaveMode {
    // A generated chunk, unflushed: a power cut can leave its file short or empty, which the loader
    // reports and generates again bit for bit, so nothing is lost.
    NEW_FILE,
    // Anything else, a change above all: flushed, by the writer when there is one. A file that already
    // holds these bytes is left alone.
    DURABLE,
};

ChunkStore open_chunk_store(const std::string& world_dir, Disk disk = system_disk(), int64_t seed = WORLD_SEED);
// From now on every file is reached through this folder (a descriptor of the world's folder, kept
// by the store as a copy of its own).
void reach_through(ChunkStore& store, int folder);

// The bytes of a save under way for the chunk, else its file; nothing when it has to be generated. A
// file that cannot hold a chunk is moved aside first; one that cannot be read is left as it is and
// never saved over. Each is said in one line.
std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key);
// Reads the file of key in spare time, for the read_stored_chunk to come: served then, with no file
// read on its way, while the file still shows the same stamp. Only a file that had stood unchanged and
// holds a whole chunk is kept, and only the newest few; nothing is said of any other.
void read_chunk_ahead(ChunkStore& store, Vec2i key);
// To the file of key, whatever chunk.position says. False when it failed at once; a save left to the
// writer is reported by collect_finished_saves.
bool store_chunk(ChunkStore& store, Vec2i key, const Chunk& chunk, SaveMode mode);
// Removes what saves that a crash cut short left behind, reading only the temporary folder and only
// names saves make; a link or a file in the folder's place is moved aside, never followed. Worlds
// saved by other versions of the game keep temporaries beside the chunk files: those are swept once
// per world, which a mark in the world's folder remembers.
void sweep_temporaries(ChunkStore& store);
// Saves what the journal of a game that ended without saving it holds, each change as a save of the
// game would (a damaged file in its place kept aside first); before the writer starts. One line says
// how many changes that were not on disk it saved; a journal of another world, or one that is not a
// plain file, is moved aside unreplayed, in one line.
void replay_journal(ChunkStore& store);
// replay_journal in two halves, for a start-up that starts the writer in between: what the journal
// holds that is not on disk (its damaged files kept aside, a journal of another world moved aside),
// and its saves, handed to the writer when it runs (each chunk then read from the bytes its save is
// to write until they land) and carried out at once otherwise.
std::vector<JournalRecord> journal_to_replay(ChunkStore& store);
void replay_saved_changes(ChunkStore& store, const std::vector<JournalRecord>& records);
// Once every change is saved: the journal is removed, holding nothing that is not on disk.
void remove_journal_when_saved(ChunkStore& store);

// --- The writer ---
void start_store_writer(ChunkStore& store, std::shared_ptr<const WorldLock> lock,
                        std::chrono::milliseconds notice_after = std::chrono::seconds(1));
// Every save under way lands first; saves are then carried out at once again.
void stop_store_writer(ChunkStore& store);
// Takes in what the writer has carried out: a landed change is saved, a failed one is reported
// (once per reason) and kept to be tried again.
void collect_finished_saves(ChunkStore& store);
// Until the writer has carried out every pending save, then collect_finished_saves: whether it did
// within the timeout.
bool wait_for_saves(ChunkStore& store, std::chrono::milliseconds timeout = std::chrono::minutes(1));

// --- Changes not on disk yet ---
// The chunk of key now holds a change; the next successful save of it clears that.
void note_chunk_change(ChunkStore& store, Vec2i key);
bool holds_unsaved_change(const ChunkStore& store, Vec2i key);
void forget_chunk(ChunkStore& store, Vec2i key);  // the cache dropped it, and any change it held
std::vector<Vec2i> chunks_with_unsaved_changes(const ChunkStore& store);
// One line on stderr saying how many chunks lost their changes and why; nothing when none did.
void report_unsaved_changes(const ChunkStore& store);

}  // namespace game
