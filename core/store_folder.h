// store_folder.h: the desktop's back end of the chunk store (store.h): a world's chunk files in its
// folder, its lock, the writer thread and the journal. Only store_folder.cpp and its tests read this.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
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
#include "core/store.h"
#include "core/world_layout.h"
#include "core/world_lock.h"

namespace game {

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

struct StoreBackEnd {
    // The world's folder, through which every file is reached, so that a rename of the folder moves
    // them with it; opened again by world_dir while it could not be opened.
    Descriptor folder;
    JournalWorld world;  // the world the journal is kept for
    Disk disk = system_disk();
    // Kept while the game plays, so that no other game takes the world; null until it is locked.
    std::shared_ptr<const WorldLock> lock;
    std::shared_ptr<WorldLock> claim;  // a start's hold before the lock (claim_chunk_store)
    // Files that exist but could not be read: the chunk is played as generated, so saving it over
    // them could destroy what they hold.
    std::unordered_set<Vec2i> unreadable;
    // Changes the journal of an earlier game held that could not be saved at start-up: served in place
    // of their files, and then unsaved changes like any other.
    std::unordered_map<Vec2i, JournalRecord> replayed;
    // Chunks whose record the journal still held when the writer stopped: it is kept until they are saved.
    std::unordered_set<Vec2i> journal_holds;
    bool journal_in_file = false;  // the world's journal is there, read or made by this store
    bool journal_made_anew = false;  // the journal read at start is not the one appended to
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
    size_t read_backs = 0;                          // files read back to compare, for the tests and benchmarks
    std::vector<std::unique_ptr<ReadAhead>> ahead;  // oldest first, read_chunk_ahead's
    // Carries out the durable saves off the caller's thread; without one every save is done at once.
    std::unique_ptr<ChunkWriter, StopWriter> writer;
    std::string journal_fails;  // why the writer's journal last failed; empty while it works
    // Closing waits this long for saves under way before it says that it waits.
    std::chrono::milliseconds notice_after{1000};
};

// The desktop's record, for what only this back end has.
inline StoreBackEnd& folder_of(ChunkStore& store) { return *store.back_end; }
inline const StoreBackEnd& folder_of(const ChunkStore& store) { return *store.back_end; }

// open_chunk_store with a disk of the test's, whose flush may be slow or fail.
ChunkStore open_folder_store(const std::string& world_dir, Disk disk = system_disk(), int64_t seed = WORLD_SEED);
// From now on every file is reached through this folder (a descriptor of the world's folder, kept
// by the store as a copy of its own).
void reach_through(ChunkStore& store, int folder);

// Removes what saves that a crash cut short left behind, reading only the temporary folder and only
// names saves make; a link or a file in the folder's place is moved aside, never followed.
void sweep_temporaries(ChunkStore& store);
// Saves what the journal of a game that ended without saving it holds, each change as a save of the
// game would (a damaged file in its place kept aside first); before the writer starts. REPLAY_SAVED
// says how many changes that were not on disk it saved; a journal of another world, or one that is
// not a plain file, is moved aside unreplayed (JOURNAL_FOREIGN).
void replay_journal(ChunkStore& store);
// replay_journal in two halves, for a start-up that starts the writer in between: what the journal
// holds that is not on disk (its damaged files kept aside, a journal of another world moved aside),
// and its saves, handed to the writer when it runs (each chunk then read from the bytes its save is
// to write until they land) and carried out at once otherwise.
std::vector<JournalRecord> journal_to_replay(ChunkStore& store);
void replay_saved_changes(ChunkStore& store, const std::vector<JournalRecord>& records);

// --- The writer ---
void start_store_writer(ChunkStore& store, std::shared_ptr<const WorldLock> lock,
                        std::chrono::milliseconds notice_after = std::chrono::seconds(1));

}  // namespace game
