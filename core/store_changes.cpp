// store_changes.cpp: what every back end of the chunk store keeps alike: the changes not saved yet,
// the reasons saves fail for, and where what happened goes.
#include <utility>

#include "core/store.h"
#include "core/text.h"
#include "core/world_layout.h"

namespace game {

void tell(ChunkStore& store, StoreEvent event) {
    if (store.tell) {
        store.tell(event);
    } else {
        store.events.push_back(std::move(event));
    }
}

std::vector<StoreEvent> take_store_events(ChunkStore& store) {
    std::vector<StoreEvent> taken;
    taken.swap(store.events);
    return taken;
}

// A save queued before this change does not hold it.
void note_chunk_change(ChunkStore& store, Vec2i key) {
    UnsavedChange& change = store.unsaved[key];
    change.ticket = 0;
    change.last = 0;
    change.kept = false;
}

bool holds_unsaved_change(const ChunkStore& store, Vec2i key) { return store.unsaved.contains(key); }

std::vector<Vec2i> chunks_with_unsaved_changes(const ChunkStore& store) {
    std::vector<Vec2i> keys;
    for (const auto& [key, change] : store.unsaved) keys.push_back(key);
    return keys;
}

void report_unsaved_changes(ChunkStore& store) {
    // A change whose record the journal keeps is not lost: the next start saves it from there.
    for (const bool kept : {false, true}) {
        std::set<std::string> reasons;
        size_t count = 0;
        for (const auto& [key, change] : store.unsaved) {
            if (change.kept != kept) continue;
            reasons.insert(change.why.empty() ? "not tried" : change.why);
            count++;
        }
        if (count == 0) continue;
        std::string why;
        for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
        tell(store, {.kind = kept ? CHANGES_KEPT_FOR_NEXT_START : CHANGES_LOST,
                     .path = store.world_dir,
                     .reason = why,
                     .count = count});
    }
}

void print_when_kept(ChunkStore& store, Vec2i key, std::string line) {
    store.held_lines.push_back({.key = key, .line = std::move(line)});
    release_kept_lines(store);
}

void release_kept_lines(ChunkStore& store) {
    // In the order the changes were made: a line waits for every change before its own, as they all
    // wait for the one journal.
    size_t released = 0;
    for (const HeldLine& held : store.held_lines) {
        const auto change = store.unsaved.find(held.key);
        if (change != store.unsaved.end() && !change->second.kept) break;
        print_line(stdout, held.line);
        released++;
    }
    store.held_lines.erase(store.held_lines.begin(), store.held_lines.begin() + static_cast<std::ptrdiff_t>(released));
}

void note_change_kept(ChunkStore& store, Vec2i key, uint64_t ticket) {
    const auto change = store.unsaved.find(key);
    // Its file may have failed first, which leaves the change to be tried again but kept all the same.
    if (change != store.unsaved.end() && ticket != 0 && change->second.last == ticket) change->second.kept = true;
}

// One line per reason, not per file: on a full disk every chunk met would fail alike.
void note_save_failure(ChunkStore& store, UnsavedChange* change, const std::string& first_path,
                       const std::string& reason) {
    if (change) {
        change->why = reason;
        change->ticket = 0;
    }
    if (store.failures.insert(reason).second) {
        tell(store,
             {.kind = SAVES_FAIL, .path = chunk_directory(store.world_dir), .reason = reason, .first = first_path});
    }
}

void note_save_landed(ChunkStore& store, const std::string& still_failing) {
    for (auto reason = store.failures.begin(); reason != store.failures.end();) {
        bool lasting = *reason == still_failing;
        for (const auto& [key, change] : store.unsaved) lasting = lasting || change.why == *reason;
        if (lasting) {
            ++reason;
            continue;
        }
        tell(store, {.kind = SAVES_WORK_AGAIN, .path = chunk_directory(store.world_dir), .reason = *reason});
        reason = store.failures.erase(reason);
    }
    release_kept_lines(store);
}

}  // namespace game
