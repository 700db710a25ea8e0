// chunk_writer.cpp: the writer's thread, and the journal that the game's thread appends to. They share
// one queue, one mutex and one condition variable and touch nothing else of the game.
#include "core/chunk_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/chunk_read.h"
#include "core/put_aside.h"
#include "core/world_layout.h"

namespace game {

namespace {

// A journal rewritten holds only the newest record of each chunk; it is rewritten once older ones
// make up most of it, so that it never grows past 32 records and twice the chunks that have not landed.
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

// Empties the journal; one with another name (a backup's hard link) is replaced by an empty one
// instead, so that the other name keeps what it held.
bool empty_journal(ChunkWriter& w) {
    if (!has_other_names(w.journal.fd)) return ftruncate(w.journal.fd, 0) == 0;
    Descriptor fresh(create_afresh_at(w.folder.fd, journal_file_name(), O_WRONLY | O_APPEND | O_NONBLOCK, 0644));
    if (fresh.fd < 0) return false;
    w.journal = std::move(fresh);
    return true;
}

// A record for the journal: the chunk, its bytes and the save they are of.
struct Record {
    Vec2i key = {};
    SharedBytes bytes;
    uint64_t ticket = 0;
};

// The records a journal made anew holds: the newest one on the disk of each chunk not landed yet.
std::vector<Record> records_to_keep(const ChunkWriter& w) {
    std::vector<Record> records;
    for (const auto& [key, journaled] : w.journaled)
        if (journaled.record)
            records.push_back({.key = key, .bytes = journaled.record, .ticket = journaled.record_ticket});
    return records;
}

// A new journal holding `records`, written beside the old one, flushed and renamed over it with its
// folder flushed, so that the journal is whole at every moment. Empty, or why it failed, the old one
// kept. Touches only the journal's descriptor of the writer.
std::string rewrite_journal(ChunkWriter& w, const std::vector<Record>& records) {
    const std::string fresh = journal_file_name() + ".new";
    Descriptor file(create_afresh_at(w.folder.fd, fresh, O_WRONLY | O_APPEND, 0644));
    if (file.fd < 0) return error_text(errno);
    std::string failure;
    for (const Record& record : records) {
        if (!append_to_journal(file.fd, w.world, {.key = record.key, .bytes = *record.bytes})) {
            failure = error_text(errno);
            break;
        }
    }
    if (failure.empty() && w.disk.flush(file.fd) != 0) failure = error_text(errno);
    if (failure.empty() && renameat(w.folder.fd, fresh.c_str(), w.folder.fd, journal_file_name().c_str()) != 0) {
        failure = error_text(errno);
    }
    if (!failure.empty()) {
        unlinkat(w.folder.fd, fresh.c_str(), 0);
        return failure;
    }
    w.journal = std::move(file);
    w.journal_made = false;
    // Until its folder is flushed, a power cut may bring back the old journal, which holds them too.
    return flush_directory(w.disk, w.folder.fd, ".");
}

// On the journal's thread: records every change waiting or under way that has none yet, flushed
// in one go, making the journal anew first when it was removed, replaced, left short by a failure or
// mostly old records. The mutex is let go of while the disk works.
void record_in_journal(ChunkWriter& w, std::unique_lock<std::mutex>& lock) {
    std::vector<Record> appends;
    const auto wanted = [&](const QueuedSave& save) {
        if (save.kind == CHANGE_SAVE && !save.recorded)
            appends.push_back({.key = save.key, .bytes = save.bytes, .ticket = save.ticket});
    };
    if (w.writing) wanted(*w.writing);
    for (const QueuedSave& save : w.waiting) wanted(save);
    if (appends.empty()) return;
    // A name given to it meanwhile (a backup's hard link) keeps what it holds: the journal is made anew.
    const bool compact = w.journal_short || w.journal.fd < 0 || has_other_names(w.journal.fd) ||
                         w.journal_records + appends.size() > RECORDS_BEFORE_REWRITE + 2 * w.journaled.size();
    const std::vector<Record> kept = records_to_keep(w);
    const bool had_journal = w.journal.fd >= 0;
    w.recording = true;
    lock.unlock();

    const bool in_place = journal_in_place(w);
    // Said only of a journal the game had open: nothing bearing its name means it was removed.
    const bool replaced = !in_place && had_journal;
    StoreEvent event{.kind = JOURNAL_MADE_ANEW, .path = journal_path(w)};
    if (replaced) clear_journal_name(w, true, event);
    std::string failure;
    bool rewritten = false;
    if (compact || !in_place) {
        failure = rewrite_journal(w, kept);
        rewritten = failure.empty();
        if (!rewritten && !in_place) w.journal.reset();
    }
    size_t appended = 0;
    if (failure.empty()) {
        for (const Record& record : appends) {
            if (!append_to_journal(w.journal.fd, w.world, {.key = record.key, .bytes = *record.bytes})) {
                failure = error_text(errno);
                break;
            }
            appended++;
        }
    }
    if (appended > 0 && w.disk.flush(w.journal.fd) != 0) failure = error_text(errno);
    // A journal new to the folder is there after a power cut only once the folder is flushed.
    if (appended > 0 && failure.empty() && w.journal_made) {
        failure = flush_directory(w.disk, w.folder.fd, ".");
        w.journal_made = !failure.empty();
    }

    lock.lock();
    if (replaced) {
        if (!rewritten) event.reason = failure;
        event.count = kept.size() + appends.size();
        w.events.push_back(std::move(event));
    }
    if (rewritten) w.journal_records = kept.size();
    w.journal_records += appended;
    w.journal_short = !failure.empty();
    w.journal_failure = failure;
    w.recording = false;
    w.changed.notify_all();
    // A failed record is tried again with the next change, not in a loop against a full disk.
    for (const Record& record : appends) {
        if (w.writing && w.writing->ticket == record.ticket) w.writing->record_tried = true;
        for (QueuedSave& save : w.waiting)
            if (save.ticket == record.ticket) save.record_tried = true;
    }
    if (!failure.empty()) {
        w.finished.push_back({.key = {}, .ticket = 0, .failure = failure, .record = true});
        return;
    }
    for (const Record& record : appends) {
        const auto journaled = w.journaled.find(record.key);
        if (journaled != w.journaled.end() && journaled->second.record_ticket < record.ticket) {
            journaled->second.record = record.bytes;
            journaled->second.record_ticket = record.ticket;
        }
        if (w.writing && w.writing->ticket == record.ticket) w.writing->recorded = true;
        for (QueuedSave& save : w.waiting)
            if (save.ticket == record.ticket) save.recorded = true;
        w.finished.push_back({.key = record.key, .ticket = record.ticket, .failure = {}, .record = true});
    }
}

// On the journal's thread, once every save it holds has landed: the journal emptied, the mutex let go
// of meanwhile. A power cut that undoes it leaves records whose files hold them, which replay passes over.
void empty_journal_when_idle(ChunkWriter& w, std::unique_lock<std::mutex>& lock) {
    if (w.journal_records == 0 || !w.journaled.empty() || !idle(w) || w.journal.fd < 0) return;
    lock.unlock();
    const bool emptied = empty_journal(w);
    lock.lock();
    // Counted as empty either way: a journal that cannot be cut holds only records whose files landed.
    w.journal_records = 0;
    if (emptied) w.journal_short = false;
    w.changed.notify_all();
}

void write_in_turn(ChunkWriter& w) {
    const std::string directory = chunk_folder_name();
    const std::string temporaries = temporary_folder_name();
    std::unique_lock lock(w.mutex);
    for (;;) {
        // A change's file comes after its record's try, so that the record is there if the file fails.
        const auto ready = [&] {
            return !w.waiting.empty() && (w.waiting.front().kind != CHANGE_SAVE || w.waiting.front().record_tried);
        };
        w.changed.wait(lock, [&] { return ready() || (w.stopping && w.waiting.empty()); });
        if (w.waiting.empty()) return;
        w.writing = std::move(w.waiting.front());
        w.waiting.pop_front();
        const QueuedSave save = *w.writing;
        lock.unlock();
        const bool durable = save.kind != GENERATED_SAVE;
        std::string failure;
        if (save.kind != CHECKED_SAVE || !file_holds_at(w.folder.fd, chunk_file_in_world(save.key), *save.bytes)) {
            failure = write_whole_file_at(w.disk, w.folder.fd, directory, temporaries, chunk_file_name(save.key),
                                          *save.bytes, durable);
        }
        lock.lock();
        const auto journaled = w.journaled.find(save.key);
        if (durable && failure.empty() && journaled != w.journaled.end()) {
            if (journaled->second.ticket == save.ticket) {
                w.journaled.erase(journaled);
            } else if (journaled->second.record_ticket <= save.ticket) {
                // The file holds what the record did, or newer.
                journaled->second.record.reset();
                journaled->second.record_ticket = 0;
            }
        }
        w.finished.push_back({.key = save.key, .ticket = save.ticket, .failure = std::move(failure), .record = false});
        w.writing.reset();
        w.changed.notify_all();
    }
}

// The journal holds only records whose files have landed.
bool to_empty(const ChunkWriter& w) {
    return w.journal_records > 0 && w.journaled.empty() && idle(w) && w.journal.fd >= 0 && w.thread.joinable();
}

bool unrecorded(const ChunkWriter& w) {
    const auto wanted = [](const QueuedSave& save) { return save.kind == CHANGE_SAVE && !save.record_tried; };
    return (w.writing && wanted(*w.writing)) || std::any_of(w.waiting.begin(), w.waiting.end(), wanted);
}

// The journal's thread: each change recorded as soon as it is asked for, a failed record tried again
// with the next change; the journal emptied once every save has landed.
void record_in_turn(ChunkWriter& w) {
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return unrecorded(w) || w.stopping || to_empty(w); });
        if (unrecorded(w)) {
            record_in_journal(w, lock);
            continue;
        }
        empty_journal_when_idle(w, lock);
        if (w.stopping && !unrecorded(w)) return;
    }
}

// The reader's thread: one file at a time, the oldest asked for first; the newest reads are kept.
void read_in_turn(ChunkWriter& w) {
    // Enough for the ring of chunks a step can bring in, twice over.
    constexpr size_t KEPT = 48;
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return !w.to_read.empty() || w.stopping; });
        if (w.stopping) return;
        const Vec2i key = w.to_read.front();
        w.to_read.pop_front();
        w.reading = key;
        lock.unlock();
        std::unique_ptr<FileRead> read(new FileRead);
        read->key = key;
        read->file = read_chunk_file_at(w.folder.fd, chunk_file_in_world(key), read->bytes);
        lock.lock();
        w.reading.reset();
        if (w.reads.size() == KEPT) w.reads.erase(w.reads.begin());
        if (!w.reading_stale) w.reads.push_back(std::move(read));
        w.reading_stale = false;
        w.changed.notify_all();
    }
}

}  // namespace

void ask_to_read(ChunkWriter& w, Vec2i key) {
    std::lock_guard lock(w.mutex);
    if (w.reading == key || std::find(w.to_read.begin(), w.to_read.end(), key) != w.to_read.end()) return;
    if (std::any_of(w.reads.begin(), w.reads.end(), [&](const auto& read) { return read->key == key; })) return;
    w.to_read.push_back(key);
    w.changed.notify_all();
}

std::unique_ptr<FileRead> take_read(ChunkWriter& w, Vec2i key) {
    std::unique_lock lock(w.mutex);
    if (const auto asked = std::find(w.to_read.begin(), w.to_read.end(), key); asked != w.to_read.end()) {
        w.to_read.erase(asked);
        return nullptr;
    }
    w.changed.wait(lock, [&] { return w.reading != key; });
    const auto found = std::find_if(w.reads.begin(), w.reads.end(), [&](const auto& read) { return read->key == key; });
    if (found == w.reads.end()) return nullptr;
    std::unique_ptr<FileRead> read = std::move(*found);
    w.reads.erase(found);
    return read;
}

void drop_read(ChunkWriter& w, Vec2i key) {
    std::unique_lock lock(w.mutex);
    std::erase(w.to_read, key);
    // A read under way may have seen the file before the change: it is dropped when it ends.
    if (w.reading == key) w.reading_stale = true;
    std::erase_if(w.reads, [&](const auto& read) { return read->key == key; });
}

bool open_writer_journal(ChunkWriter& w, const std::vector<JournalRecord>& kept, bool in_file, size_t records) {
    std::lock_guard lock(w.mutex);
    if (StoreEvent event{.kind = JOURNAL_NOT_THE_GAMES, .path = journal_path(w)}; clear_journal_name(w, false, event)) {
        w.events.push_back(std::move(event));
        in_file = false;
    }
    for (const JournalRecord& record : kept) {
        w.journaled[record.key] = {
            .record = std::make_shared<const ChunkBytes>(record.bytes), .record_ticket = 0, .ticket = 0};
    }
    struct stat named;
    w.journal_made = fstatat(w.folder.fd, journal_file_name().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0;
    w.journal.reset(open_journal(w));
    // One name of a file with others (a hard link): appending or emptying it would change them too.
    if (w.journal.fd >= 0 && has_other_names(w.journal.fd)) {
        w.journal.reset();
        StoreEvent event{.kind = JOURNAL_NOT_THE_GAMES, .path = journal_path(w)};
        clear_journal_name(w, true, event);
        event.name = "a file with another name (a hard link)";
        // Left unopened when it could not be moved: no append then, rather than one through the link.
        if (!event.aside.empty()) {
            w.journal_made = true;
            w.journal.reset(open_journal(w));
        }
        w.events.push_back(std::move(event));
        in_file = false;
    }
    w.journal_records = in_file ? records : 0;
    w.journal_short = !in_file && !kept.empty();
    // Before the first frame: what the last game left unsaved is in the journal before anything else.
    if (w.journal_short) {
        const std::string failure = rewrite_journal(w, records_to_keep(w));
        w.journal_short = !failure.empty();
        w.journal_failure = failure;
        if (failure.empty()) w.journal_records = kept.size();
    }
    return in_file;
}

void start_chunk_writer(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    w.stopping = false;
    w.thread = std::thread(write_in_turn, std::ref(w));
    w.journal_thread = std::thread(record_in_turn, std::ref(w));
    w.reader = std::thread(read_in_turn, std::ref(w));
}

void stop_chunk_writer(ChunkWriter& w) {
    std::unique_lock lock(w.mutex);
    if (!w.thread.joinable()) return;
    w.stopping = true;
    w.changed.notify_all();
    lock.unlock();
    w.thread.join();
    w.journal_thread.join();
    w.reader.join();
    lock.lock();
    if (w.journaled.empty() && w.journal.fd >= 0 && w.journal_records > 0 && empty_journal(w)) {
        w.journal_records = 0;
    }
    w.journal.reset();
    w.lock.reset();
}

uint64_t queue_chunk_save(ChunkWriter& w, Vec2i key, const ChunkBytes& bytes, WriterSave kind) {
    SharedBytes shared = std::make_shared<const ChunkBytes>(bytes);
    std::lock_guard lock(w.mutex);
    const uint64_t ticket = ++w.last_ticket;
    QueuedSave* queued = nullptr;
    for (QueuedSave& save : w.waiting)
        if (save.key == key) queued = &save;
    if (queued) {
        queued->bytes = std::move(shared);
        queued->ticket = ticket;
        queued->kind = std::min(queued->kind, kind);
        queued->recorded = false;
        queued->record_tried = false;
    } else {
        queued =
            &w.waiting.emplace_back(QueuedSave{.key = key, .bytes = std::move(shared), .ticket = ticket, .kind = kind});
    }
    if (queued->kind == CHANGE_SAVE) w.journaled[key].ticket = ticket;
    w.changed.notify_all();
    return ticket;
}

std::vector<uint64_t> queue_replayed_saves(ChunkWriter& w, const std::vector<JournalRecord>& records) {
    std::lock_guard lock(w.mutex);
    std::vector<uint64_t> tickets;
    tickets.reserve(records.size());
    for (const JournalRecord& record : records) {
        const uint64_t ticket = ++w.last_ticket;
        SharedBytes bytes = std::make_shared<const ChunkBytes>(record.bytes);
        w.journaled[record.key] = {.record = bytes, .record_ticket = ticket, .ticket = ticket};
        w.waiting.push_back({.key = record.key,
                             .bytes = std::move(bytes),
                             .ticket = ticket,
                             .kind = CHANGE_SAVE,
                             .record_tried = true,
                             .recorded = true});
        tickets.push_back(ticket);
    }
    w.changed.notify_all();
    return tickets;
}

std::optional<ChunkBytes> journaled_bytes(ChunkWriter& w, Vec2i key) {
    std::lock_guard lock(w.mutex);
    const auto journaled = w.journaled.find(key);
    if (journaled == w.journaled.end() || !journaled->second.record) return std::nullopt;
    return *journaled->second.record;
}

void note_on_disk(ChunkWriter& w, Vec2i key, const ChunkBytes& bytes) {
    std::lock_guard lock(w.mutex);
    const auto journaled = w.journaled.find(key);
    // Only when no save of it is waiting or under way, which would still write its own bytes.
    if (journaled != w.journaled.end() && (!journaled->second.record || *journaled->second.record == bytes)) {
        w.journaled.erase(journaled);
    }
}

std::optional<PendingSave> pending_chunk_save(ChunkWriter& w, Vec2i key) {
    std::lock_guard lock(w.mutex);
    // A waiting save is newer than the one under way.
    for (const QueuedSave& save : w.waiting)
        if (save.key == key) return PendingSave{*save.bytes, save.ticket};
    if (w.writing && w.writing->key == key) return PendingSave{*w.writing->bytes, w.writing->ticket};
    return std::nullopt;
}

size_t pending_chunk_saves(ChunkWriter& w) {
    std::lock_guard lock(w.mutex);
    return w.waiting.size() + (w.writing ? 1 : 0);
}

bool wait_for_records(ChunkWriter& w, std::chrono::milliseconds timeout) {
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, timeout, [&] { return !unrecorded(w) && !w.recording && !to_empty(w); });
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
