// chunk_writer.cpp: the writer's thread, and the journal that the game's thread appends to. They share
// one queue, one mutex and one condition variable and touch nothing else of the game.
#include "core/chunk_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/put_aside.h"
#include "core/world_layout.h"

namespace game {

namespace {

// A journal rewritten holds only the newest record of each chunk; it is rewritten once older ones
// make up most of it, so that it never grows past about twice what has not landed.
constexpr size_t RECORDS_BEFORE_REWRITE = 32;

bool idle(const ChunkWriter& w) { return w.waiting.empty() && !w.writing; }

std::string journal_path(const ChunkWriter& w) { return journal_file_path(w.world_dir); }

// Whether the journal open for appending is the plain file of the journal's name.
bool journal_in_place(const ChunkWriter& w) {
    struct stat open_file;
    struct stat named;
    return w.journal.fd >= 0 && fstat(w.journal.fd, &open_file) == 0 &&
           fstatat(w.folder.fd, journal_file_name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// Moves whatever bears the journal's name aside, when it is not a plain file or not the one the game
// has open: whether there was something to move, `event` then saying what it was and where it went.
bool clear_journal_name(const ChunkWriter& w, bool plain_files_too, StoreEvent& event) {
    struct stat named;
    if (fstatat(w.folder.fd, journal_file_name().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(named.st_mode) && !plain_files_too) return false;
    event.name = S_ISREG(named.st_mode) ? "a file the game did not write" : "not a plain file";
    event.aside = put_aside_at(w.folder.fd, journal_file_name(), false);
    if (event.aside.empty()) {
        event.error = error_text(errno);
    } else {
        event.aside = w.world_dir + "/" + event.aside;
    }
    return true;
}

int open_journal(const ChunkWriter& w) {
    return openat(w.folder.fd, journal_file_name().c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
}

// A new journal holding every record `journaled` has, written beside the old one and renamed over it,
// so that the journal is whole at every moment. False with errno set, the old one kept.
bool rewrite_journal(ChunkWriter& w) {
    const std::string fresh = journal_file_name() + ".new";
    Descriptor file(create_afresh_at(w.folder.fd, fresh, O_WRONLY | O_APPEND, 0644));
    if (file.fd < 0) return false;
    for (const auto& [key, journaled] : w.journaled) {
        const ChunkBytes* bytes = journaled.bytes.get();
        for (const QueuedSave& save : w.waiting)
            if (!bytes && save.key == key) bytes = &save.bytes;
        if (!bytes && w.writing && w.writing->key == key) bytes = &w.writing->bytes;
        if (!bytes) continue;
        if (!append_to_journal(file.fd, w.world, {.key = key, .bytes = *bytes})) {
            const int error = errno;
            unlinkat(w.folder.fd, fresh.c_str(), 0);
            errno = error;
            return false;
        }
    }
    if (renameat(w.folder.fd, fresh.c_str(), w.folder.fd, journal_file_name().c_str()) != 0) {
        const int error = errno;
        unlinkat(w.folder.fd, fresh.c_str(), 0);
        errno = error;
        return false;
    }
    w.journal = std::move(file);
    w.journal_records = w.journaled.size();
    w.journal_short = false;
    return true;
}

// Before an append, under the mutex: a journal removed or replaced behind the game's back is made
// anew with what the old one held and has not landed, said in one line.
void keep_journal_whole(ChunkWriter& w) {
    const bool in_place = journal_in_place(w);
    // A name given to it meanwhile (a backup's hard link) keeps what it holds: the journal is made anew.
    if (in_place && !w.journal_short && w.journal_records < RECORDS_BEFORE_REWRITE + 2 * w.journaled.size() &&
        !has_other_names(w.journal.fd))
        return;
    // Said only of a journal the game had open: nothing bearing its name means it was removed.
    const bool replaced = !in_place && w.journal.fd >= 0;
    StoreEvent event{.kind = JOURNAL_MADE_ANEW, .path = journal_path(w)};
    if (replaced) clear_journal_name(w, true, event);
    const bool made = rewrite_journal(w);
    if (replaced) {
        if (!made) event.reason = error_text(errno);
        event.count = w.journaled.size();
        w.events.push_back(std::move(event));
    }
    if (!made && !in_place) w.journal.reset();
}

// Empties the journal; one with another name (a backup's hard link) is replaced by an empty one
// instead, so that the other name keeps what it held.
bool empty_journal(ChunkWriter& w) {
    if (!has_other_names(w.journal.fd)) return ftruncate(w.journal.fd, 0) == 0;
    Descriptor fresh(create_afresh_at(w.folder.fd, journal_file_name(), O_WRONLY | O_APPEND | O_NONBLOCK, 0644));
    if (fresh.fd < 0) return false;
    w.journal = std::move(fresh);
    return true;
}

void write_in_turn(ChunkWriter& w) {
    const std::string directory = chunk_folder_name();
    const std::string temporaries = temporary_folder_name();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return !w.waiting.empty() || w.stopping; });
        if (w.waiting.empty()) return;
        w.writing = std::move(w.waiting.front());
        w.waiting.pop_front();
        const QueuedSave& save = *w.writing;
        lock.unlock();
        std::string failure = write_whole_file_at(w.disk, w.folder.fd, directory, temporaries,
                                                  chunk_file_name(save.key), save.bytes, true);
        lock.lock();
        const auto journaled = w.journaled.find(save.key);
        if (journaled != w.journaled.end() && journaled->second.ticket == save.ticket) {
            if (failure.empty()) {
                w.journaled.erase(journaled);
            } else {
                journaled->second.bytes = std::make_unique<ChunkBytes>(save.bytes);
            }
        }
        w.finished.push_back({.key = save.key, .ticket = save.ticket, .failure = std::move(failure)});
        w.writing.reset();
        w.changed.notify_all();
    }
}

}  // namespace

bool open_writer_journal(ChunkWriter& w, const std::vector<JournalRecord>& kept, bool in_file, size_t records) {
    std::lock_guard lock(w.mutex);
    if (StoreEvent event{.kind = JOURNAL_NOT_THE_GAMES, .path = journal_path(w)}; clear_journal_name(w, false, event)) {
        w.events.push_back(std::move(event));
        in_file = false;
    }
    for (const JournalRecord& record : kept) {
        w.journaled[record.key] = {.bytes = std::make_unique<ChunkBytes>(record.bytes), .ticket = 0};
    }
    w.journal.reset(open_journal(w));
    // One name of a file with others (a hard link): appending or emptying it would change them too.
    if (w.journal.fd >= 0 && has_other_names(w.journal.fd)) {
        w.journal.reset();
        StoreEvent event{.kind = JOURNAL_NOT_THE_GAMES, .path = journal_path(w)};
        clear_journal_name(w, true, event);
        event.name = "a file with another name (a hard link)";
        // Left unopened when it could not be moved: no append then, rather than one through the link.
        if (!event.aside.empty()) w.journal.reset(open_journal(w));
        w.events.push_back(std::move(event));
        in_file = false;
    }
    w.journal_records = in_file ? records : 0;
    w.journal_short = !in_file && !kept.empty();
    if (w.journal_short) keep_journal_whole(w);
    return in_file;
}

void start_chunk_writer(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    w.stopping = false;
    w.thread = std::thread(write_in_turn, std::ref(w));
}

void stop_chunk_writer(ChunkWriter& w) {
    std::unique_lock lock(w.mutex);
    if (!w.thread.joinable()) return;
    w.stopping = true;
    w.changed.notify_all();
    lock.unlock();
    w.thread.join();
    lock.lock();
    if (w.journaled.empty() && w.journal.fd >= 0 && w.journal_records > 0 && empty_journal(w)) {
        w.journal_records = 0;
    }
    w.journal.reset();
    w.lock.reset();
}

uint64_t queue_chunk_save(ChunkWriter& w, Vec2i key, const ChunkBytes& bytes, bool journal) {
    std::lock_guard lock(w.mutex);
    const uint64_t ticket = ++w.last_ticket;
    w.journaled[key] = {.bytes = nullptr, .ticket = ticket};
    if (journal) {
        keep_journal_whole(w);
        const bool appended = w.journal.fd >= 0 && append_to_journal(w.journal.fd, w.world, {.key = key, .bytes = bytes});
        if (w.journal.fd < 0) errno = EBADF;
        w.journal_failure = appended ? "" : error_text(errno);
        w.journal_records += appended ? 1 : 0;
        w.journal_short = w.journal_short || !appended;
    }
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

std::vector<uint64_t> queue_replayed_saves(ChunkWriter& w, const std::vector<JournalRecord>& records) {
    std::lock_guard lock(w.mutex);
    std::vector<uint64_t> tickets;
    tickets.reserve(records.size());
    for (const JournalRecord& record : records) {
        const uint64_t ticket = ++w.last_ticket;
        w.journaled[record.key] = {.bytes = nullptr, .ticket = ticket};
        w.waiting.push_back({.key = record.key, .bytes = record.bytes, .ticket = ticket});
        tickets.push_back(ticket);
    }
    w.changed.notify_all();
    return tickets;
}

std::optional<ChunkBytes> journaled_bytes(ChunkWriter& w, Vec2i key) {
    std::lock_guard lock(w.mutex);
    const auto journaled = w.journaled.find(key);
    if (journaled == w.journaled.end() || !journaled->second.bytes) return std::nullopt;
    return *journaled->second.bytes;
}

void note_on_disk(ChunkWriter& w, Vec2i key, const ChunkBytes& bytes) {
    std::lock_guard lock(w.mutex);
    const auto journaled = w.journaled.find(key);
    if (journaled != w.journaled.end() && (!journaled->second.bytes || *journaled->second.bytes == bytes)) {
        w.journaled.erase(journaled);
    }
}

void clear_journal_when_idle(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    if (w.journal_records == 0 || !w.journaled.empty() || !idle(w) || w.journal.fd < 0) return;
    if (empty_journal(w)) {
        w.journal_records = 0;
        w.journal_short = false;
    }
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

std::vector<StoreEvent> take_writer_events(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    std::vector<StoreEvent> taken;
    taken.swap(w.events);
    return taken;
}

std::string journal_failure(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    return w.journal_failure;
}

WriterJournal writer_journal(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    WriterJournal journal{.holds = {}, .records = w.journal_records};
    for (const auto& [key, journaled] : w.journaled) journal.holds.push_back(key);
    return journal;
}

std::vector<FinishedSave> take_finished_saves(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    std::vector<FinishedSave> taken;
    taken.swap(w.finished);
    return taken;
}

}  // namespace game
