// store_memory.cpp: a save writes the map at once or fails with the reason the test set; nothing
// outlives the process, so there is no lock, no journal and nothing to replay.
#include "core/store_memory.h"

#include "core/world_layout.h"

namespace game {

// StoreBackEnd is a complete type here, so the delete runs the destructors of its map and strings.
void DropBackEnd::operator()(StoreBackEnd* back_end) const { delete back_end; }

// Follows back_end unchecked, so the store must come from open_chunk_store.
StoreBackEnd& memory_of(ChunkStore& store) { return *store.back_end; }

// Nothing is read from world_dir, which only serves to name paths; each call starts with an empty
// map, so two stores opened on one folder share nothing.
ChunkStore open_chunk_store(const std::string& world_dir, int64_t seed) {
    ChunkStore store;
    store.world_dir = world_dir;
    store.seed = seed;
    store.back_end.reset(new StoreBackEnd);
    return store;
}

std::string lock_chunk_store(ChunkStore&) { return {}; }

std::string claim_chunk_store(ChunkStore&) { return {}; }

std::string keep_chunk_store_claim(ChunkStore&) { return {}; }

// The test's failure is not consulted here; it stops chunk saves alone.
std::string store_world_file(ChunkStore& store, const WorldFile& file) {
    memory_of(store).world_file = file;
    return {};
}

void open_store_for_play(ChunkStore&) {}

// Gives the bytes of the last save that landed, decoded anew on each call; a change still in
// store.unsaved is not seen.
std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key) {
    const auto stored = memory_of(store).chunks.find(key);
    if (stored == memory_of(store).chunks.end()) return std::nullopt;
    return decode_chunk(stored->second);
}

void read_chunk_ahead(ChunkStore&, Vec2i) {}

bool store_chunk(ChunkStore& store, Vec2i key, const Chunk& chunk, SaveMode) {
    StoreBackEnd& memory = memory_of(store);
    // Checked before anything is written, so a failed save leaves the earlier bytes and the
    // unsaved change as they were.
    if (!memory.failure.empty()) {
        const auto change = store.unsaved.find(key);
        // A chunk may be saved without an entry in unsaved; null then stands for the missing
        // change.
        note_save_failure(store, change == store.unsaved.end() ? nullptr : &change->second,
                          chunk_file_path(store.world_dir, key), memory.failure);
        return false;
    }
    memory.chunks[key] = encode_chunk(chunk);
    memory.saves++;
    store.unsaved.erase(key);
    note_save_landed(store);
    return true;
}

// The order is the hash map's, so callers cannot rely on it.
std::vector<Vec2i> list_stored_chunks(ChunkStore& store) {
    std::vector<Vec2i> keys;
    for (const auto& [key, bytes] : memory_of(store).chunks) keys.push_back(key);
    return keys;
}

// True even when the key was not stored; an unsaved change to it stays.
bool remove_stored_chunk(ChunkStore& store, Vec2i key) {
    memory_of(store).chunks.erase(key);
    return true;
}

void collect_finished_saves(ChunkStore&) {}

// store_chunk has finished by the time it returns, so there is nothing to wait for.
bool wait_for_saves(ChunkStore&, std::chrono::milliseconds) { return true; }

void stop_saving_off_frame(ChunkStore&) {}

void remove_journal_when_saved(ChunkStore&) {}

// Drops only the pending change; bytes already stored remain readable.
void forget_chunk(ChunkStore& store, Vec2i key) { store.unsaved.erase(key); }

}  // namespace game
