// store.h: the chunk store as the world sees it: a chunk's bytes by key, saved plainly or durably, and
// what happened handed over as values. Its back end is one file picked by the build: store_folder.cpp
// on the desktop, the page's file for the browser, store_memory.cpp for tests of what lies above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/chunk.h"
#include "core/math.h"
#include "core/world_file.h"

namespace game {

// --- What happened ---
enum StoreEventKind {
    // Problems, each one line on standard error.
    CHUNK_DAMAGED,                // path's file held no chunk (reason): moved to aside, or not (error)
    CHUNK_DAMAGED_REPLAYED,       // the same met by a replayed change, which is saved in its place
    CHUNK_TOO_LONG,               // path's file holds more than a chunk: kept whole as aside, or not (error)
    CHUNK_UNREADABLE,             // path's file cannot be read (reason): played as generated, never saved over
    SAVES_FAIL,                   // saves in path fail for reason (first on the file `first`); once per reason
    SAVES_WORK_AGAIN,             // saves in path that failed for reason work again
    CHANGES_LOST,                 // changes in count chunks of path could not be saved (reason) and are lost
    CHANGES_KEPT_FOR_NEXT_START,  // the same, but the journal path holds them and the next start saves them
    REPLAY_SAVED,                 // count changes the last game left unsaved were saved, from the journal path
    JOURNAL_FOREIGN,              // the journal path holds count changes of another world: moved to aside, or not
    JOURNAL_DAMAGED,              // the journal path holds damaged records, passed over
    // At start, the journal path was `name` (not a plain file, or a file the game did not write):
    // moved to aside and made anew, or not (error).
    JOURNAL_NOT_THE_GAMES,
    // While the game ran, the journal path was `name`, or removed when name is empty: moved to aside,
    // or not (error); made anew with the count changes not on disk yet, or not (reason).
    JOURNAL_MADE_ANEW,
    TEMPORARIES_NOT_A_FOLDER,  // the temporary folder path is a link or a file: moved to aside, or not
    // Notices, each one line on standard output.
    SAVING_BEFORE_CLOSING,  // count saves still under way when the game closes
};

struct StoreEvent {
    StoreEventKind kind = CHUNK_DAMAGED;
    Vec2i key = {};      // the chunk it concerns, when it concerns one
    std::string path;    // the file or folder, as the line names it
    std::string reason;  // why: a damage found, or a failure's text
    std::string aside;   // where a file was moved or kept; empty when that failed
    std::string error;   // why moving or keeping it aside, or making it anew, failed
    std::string first;   // SAVES_FAIL: the first file a save failed on
    size_t count = 0;
    int64_t seed = 0;  // JOURNAL_FOREIGN: this world's
    std::string name;  // JOURNAL_FOREIGN: this world's; JOURNAL_NOT_THE_GAMES, _MADE_ANEW: what bore its name
};

// Where events go, on the game's thread, as they happen.
using TellStore = void (*)(const StoreEvent& event);

// The line an event is printed as, word for word, and whether it goes to standard output.
std::string store_event_line(const StoreEvent& event);
bool is_notice(const StoreEvent& event);

// --- The store's record ---
struct UnsavedChange {
    std::string why;      // why its last save failed, empty before the first failure
    uint64_t ticket = 0;  // the back end's save that holds the change, 0 while none does
    uint64_t last = 0;    // the newest save that held it, kept when that save fails
    bool kept = false;    // that save's record is on the disk for good, though its file may not be yet
};

// A line that speaks of a change, printed once the change is kept.
struct HeldLine {
    Vec2i key = {};
    std::string line;
};

struct StoreBackEnd;  // each back end's own record, defined and touched by its own files only
struct DropBackEnd {
    void operator()(StoreBackEnd* back_end) const;  // a save under way lands first
};

struct ChunkStore {
    std::string world_dir;  // e.g. data/worlds/test_world, named in every line
    int64_t seed = 0;
    // Chunks that hold a change their file does not, or not durably yet.
    std::unordered_map<Vec2i, UnsavedChange> unsaved;
    std::set<std::string> failures;  // reasons saves fail for, each said once
    TellStore tell = nullptr;        // where events go; while none is set, they are kept in `events`
    std::vector<StoreEvent> events;
    std::vector<HeldLine> held_lines;  // oldest first
    std::unique_ptr<StoreBackEnd, DropBackEnd> back_end;
};

// How a save guards against a power cut.
enum SaveMode {
    // A generated chunk: a power cut may leave it short or empty, which the loader reports and
    // generates again bit for bit, so nothing is lost.
    NEW_FILE,
    // Anything else, a change above all: it survives a power cut once the back end says it landed.
    DURABLE,
};

// --- Each back end's procedures ---
ChunkStore open_chunk_store(const std::string& world_dir, int64_t seed);
// Empty once the world is this game's; else the one line saying why not, having written nothing.
std::string lock_chunk_store(ChunkStore& store);
// The same in two steps, for a start that makes nothing before it may play: the claim writes nothing,
// even when the world's folder is not there yet, and keeps another start from making it too; once the
// folder is made, the claim is kept as the lock. Each empty, or the line saying why not.
std::string claim_chunk_store(ChunkStore& store);
std::string keep_chunk_store_claim(ChunkStore& store);
// Once locked, for a new world: its world file kept beside its chunks, so that a power cut leaves the
// old file or the new one. Empty, or the line saying why the start cannot go on.
std::string store_world_file(ChunkStore& store, const WorldFile& file);
// After the lock, before the first frame: what the last game left unsaved is saved, what interrupted
// saves left is removed, and durable saves go off the frame where the back end can do that.
void open_store_for_play(ChunkStore& store);
// The newest bytes saved for the chunk; nothing when it has to be generated. A stored chunk that
// cannot be read is said once and never saved over.
std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key);
// In spare time, for the read_stored_chunk to come; says nothing.
void read_chunk_ahead(ChunkStore& store, Vec2i key);
// Saves the chunk under key, whatever chunk.position says. False when it failed at once; a save left
// to go on off the frame is settled by collect_finished_saves.
bool store_chunk(ChunkStore& store, Vec2i key, const Chunk& chunk, SaveMode mode);
std::vector<Vec2i> list_stored_chunks(ChunkStore& store);  // every chunk a file holds, in no order
bool remove_stored_chunk(ChunkStore& store, Vec2i key);    // false when it was there and stays
// Takes in the saves carried out off the frame: a landed change is saved, a failed one said (once
// per reason) and kept to be tried again.
void collect_finished_saves(ChunkStore& store);
// Until every save under way has landed or failed, then collect_finished_saves: whether it did in time.
bool wait_for_saves(ChunkStore& store, std::chrono::milliseconds timeout = std::chrono::minutes(1));
// Every save under way lands (SAVING_BEFORE_CLOSING when that takes a while); saves are then done at once.
void stop_saving_off_frame(ChunkStore& store);
// Once every change is saved, what the store kept to replay them is let go of.
void remove_journal_when_saved(ChunkStore& store);
void forget_chunk(ChunkStore& store, Vec2i key);  // the cache dropped it, and any change it held

// --- Shared by every back end (store_changes.cpp) ---
void tell(ChunkStore& store, StoreEvent event);
std::vector<StoreEvent> take_store_events(ChunkStore& store);  // those kept, oldest first
// The chunk of key now holds a change; the next successful save of it clears that.
void note_chunk_change(ChunkStore& store, Vec2i key);
bool holds_unsaved_change(const ChunkStore& store, Vec2i key);
std::vector<Vec2i> chunks_with_unsaved_changes(const ChunkStore& store);
// CHANGES_LOST for the changes still unsaved, CHANGES_KEPT_FOR_NEXT_START for those only the journal
// keeps; nothing when there are none.
void report_unsaved_changes(ChunkStore& store);
// The line is printed on standard output once the change the chunk of key holds is kept: at once when
// it is already, else by release_kept_lines.
void print_when_kept(ChunkStore& store, Vec2i key, std::string line);
// Prints, oldest first, every held line whose change is kept (saved, or its save's record kept).
void release_kept_lines(ChunkStore& store);
// The back end's save of ticket is kept for good before its file is written: its change is kept.
void note_change_kept(ChunkStore& store, Vec2i key, uint64_t ticket);
// A save failed for reason: the change it was to hold, if any, keeps the reason for its next try;
// SAVES_FAIL once per reason.
void note_save_failure(ChunkStore& store, UnsavedChange* change, const std::string& first_path,
                       const std::string& reason);
// A save wrote its file: every reason saves failed for is over (SAVES_WORK_AGAIN) unless a chunk that
// holds a change still fails for it, or it is `still_failing` (what the back end's journal fails for).
// Held lines of changes now saved are printed.
void note_save_landed(ChunkStore& store, const std::string& still_failing = {});

}  // namespace game
