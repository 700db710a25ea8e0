// chunk_writer.cpp: the writer's thread. It shares one queue, one mutex and one condition variable
// with the game's thread and touches nothing else of the game.
#include "core/chunk_writer.h"

#include <unistd.h>

#include <cerrno>

#include "core/chunk_journal.h"
#include "core/text.h"
#include "core/world_layout.h"

namespace game {

namespace {

bool idle(const ChunkWriter& w) { return w.waiting.empty() && !w.writing; }

void write_in_turn(ChunkWriter& w) {
    const std::string directory = chunk_directory(w.world_dir);
    const std::string temporaries = temporary_directory(w.world_dir);
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return !w.waiting.empty() || w.stopping; });
        if (w.waiting.empty()) return;
        w.writing = std::move(w.waiting.front());
        w.waiting.pop_front();
        const QueuedSave& save = *w.writing;
        lock.unlock();
        std::string failure =
            write_whole_file(w.disk, directory, temporaries, chunk_file_name(save.key), save.bytes, true);
        lock.lock();
        w.finished.push_back({.key = save.key, .ticket = save.ticket, .failure = std::move(failure)});
        w.writing.reset();
        w.changed.notify_all();
    }
}

}  // namespace

void start_chunk_writer(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    w.stopping = false;
    w.thread = std::thread(write_in_turn, std::ref(w));
}

void stop_chunk_writer(ChunkWriter& w) {
    std::unique_lock lock(w.mutex);
    if (!w.thread.joinable()) return;
    if (!w.changed.wait_for(lock, w.notice_after, [&] { return idle(w); })) {
        const size_t count = w.waiting.size() + (w.writing ? 1 : 0);
        print_line(stdout, "Saving " + std::to_string(count) + (count == 1 ? " chunk file" : " chunk files") +
                               " to disk before closing");
    }
    w.stopping = true;
    w.changed.notify_all();
    lock.unlock();
    w.thread.join();
    lock.lock();
    if (w.journal >= 0) close(w.journal);
    w.journal = -1;
    w.lock.reset();
}

uint64_t queue_chunk_save(ChunkWriter& w, Vec2i key, const ChunkBytes& bytes) {
    std::lock_guard lock(w.mutex);
    if (w.journal >= 0) {
        const bool appended = append_to_journal(w.journal, {.key = key, .bytes = bytes});
        w.journal_holds = w.journal_holds || appended;
        w.journal_failure = appended ? "" : error_text(errno);
    }
    const uint64_t ticket = ++w.last_ticket;
    bool replaced = false;
    for (QueuedSave& save : w.waiting) {
        if (save.key != key) continue;
        save.bytes = bytes;
        save.ticket = ticket;
        replaced = true;
        break;
    }
    if (!replaced) w.waiting.push_back({.key = key, .bytes = bytes, .ticket = ticket});
    w.changed.notify_all();
    return ticket;
}

void clear_journal_when_idle(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    if (!w.journal_holds || !idle(w)) return;
    if (ftruncate(w.journal, 0) == 0) w.journal_holds = false;
}

std::optional<PendingSave> pending_chunk_save(ChunkWriter& w, Vec2i key) {
    std::lock_guard lock(w.mutex);
    // A waiting save is newer than the one under way.
    for (const QueuedSave& save : w.waiting)
        if (save.key == key) return PendingSave{save.bytes, save.ticket};
    if (w.writing && w.writing->key == key) return PendingSave{w.writing->bytes, w.writing->ticket};
    return std::nullopt;
}

size_t pending_chunk_saves(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    return w.waiting.size() + (w.writing ? 1 : 0);
}

bool wait_for_chunk_saves(ChunkWriter& w, std::chrono::milliseconds timeout) {
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, timeout, [&] { return idle(w); });
}

std::vector<FinishedSave> take_finished_saves(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    std::vector<FinishedSave> taken;
    taken.swap(w.finished);
    return taken;
}

}  // namespace game
