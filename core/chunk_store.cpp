// chunk_store.cpp: a save leaves a file alone that already holds the chunk's bytes (known from the read
// that loaded it while its stamp holds, else read back), and otherwise writes a temporary and renames
// it, flushed first unless the chunk was generated.
#include "core/chunk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/chunk_format.h"
#include "core/chunk_read.h"
#include "core/put_aside.h"
#include "core/text.h"
#include "core/world_layout.h"

namespace game {

namespace {

// The folder names are reached through, and the name of a file of the world within it: relative to
// the world's folder, or while that could not be opened, the path by world_dir.
int at(ChunkStore& store) {
    if (store.folder.fd < 0) {
        store.folder.reset(open(store.world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return store.folder.fd >= 0 ? store.folder.fd : AT_FDCWD;
}

std::string in_world(const ChunkStore& store, const std::string& name) {
    return store.folder.fd >= 0 ? name : store.world_dir + "/" + name;
}

// The path a line names for name, a file of the world.
std::string shown(const ChunkStore& store, const std::string& name) { return store.world_dir + "/" + name; }

// Puts a file of the world aside; the path it went to, or empty with errno set.
std::string put_aside(ChunkStore& store, const std::string& name, bool keep) {
    const int folder = at(store);
    const std::string aside = put_aside_at(folder, in_world(store, name), keep);
    if (aside.empty()) return {};
    return store.folder.fd >= 0 ? shown(store, aside) : aside;
}

// The line of the changes of the last game that the replay saved; none when it saved none.
void say_replayed(const ChunkStore& store, size_t saved) {
    if (saved == 0) return;
    print_line(stderr, "Saved " + std::to_string(saved) +
                           (saved == 1 ? " change that the last game left unsaved, from "
                                       : " changes that the last game left unsaved, from ") +
                           journal_file_path(store.world_dir));
}

// Keeps what the file held for whoever wants to look at it, out of the way of the fresh one.
void move_aside(ChunkStore& store, Vec2i key, const std::string& damage) {
    const std::string path = chunk_file_path(store.world_dir, key);
    const std::string aside = put_aside(store, chunk_file_in_world(key), false);
    const int error = aside.empty() ? errno : 0;
    if (error == 0) {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + "): moved to " + aside +
                               ", generating the chunk afresh");
    } else {
        print_line(stderr, "Chunk file " + path + " is damaged (" + damage + ") and cannot be moved aside (" +
                               error_text(error) + "), generating the chunk afresh over it");
    }
}

// A file was written: every reason saves failed for is over, unless a chunk that holds a change still
// fails for it; each one over is said once.
void end_failures_after_a_write(ChunkStore& store) {
    for (auto reason = store.failures.begin(); reason != store.failures.end();) {
        bool lasting = false;
        for (const auto& [key, change] : store.unsaved) lasting = lasting || change.why == *reason;
        if (lasting) {
            ++reason;
            continue;
        }
        print_line(stderr, "Chunk files in " + chunk_directory(store.world_dir) +
                               " are saved again (they failed: " + *reason + ")");
        reason = store.failures.erase(reason);
    }
}

// One line per reason, not per file: on a full disk every chunk met would fail alike.
void report_failure(ChunkStore& store, const std::string& path, const std::string& reason) {
    if (store.failures.insert(reason).second) {
        print_line(stderr, "Cannot save chunk files in " + chunk_directory(store.world_dir) + ": " + reason +
                               " (first " + path + "); a chunk that holds a change stays in memory and is tried again");
    }
}

// A save of key failed: the change it was to hold, if any, keeps the reason and waits for its next try.
void note_failure(ChunkStore& store, UnsavedChange* change, Vec2i key, const std::string& reason) {
    if (change) {
        change->why = reason;
        change->ticket = 0;
    }
    report_failure(store, chunk_file_path(store.world_dir, key), reason);
}

// Whether the file of key holds these bytes: known from its read when its stamp is unchanged,
// else read back.
bool file_holds_bytes(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    const std::string name = in_world(store, chunk_file_in_world(key));
    if (const auto known = store.known.find(key); known != store.known.end() && same_bytes(known->second->bytes, bytes)) {
        const std::optional<FileStamp> stamp = file_stamp_at(at(store), name);
        if (stamp && same_stamp(*stamp, known->second->stamp)) return true;
    }
    store.read_backs++;
    return file_holds_at(at(store), name, bytes);
}

// Whether nothing changed the file in the `settled` before now (the process's clock against the file
// system's, which lags it by a tick at most): any later change then falls in a later tick of that
// clock, and shows on the stamp.
bool stood_unchanged(const ChunkStore& store, const FileStamp& stamp) {
    const auto since_epoch = [](const timespec& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    const auto last = std::max(since_epoch(stamp.modified), since_epoch(stamp.changed));
    return last + store.settled < std::chrono::system_clock::now().time_since_epoch();
}

// Lets go of what was read ahead of key, as its file is about to change or has been served.
std::unique_ptr<ReadAhead> take_read_ahead(ChunkStore& store, Vec2i key) {
    const auto found = std::find_if(store.ahead.begin(), store.ahead.end(), [&](const auto& read) { return read->key == key; });
    if (found == store.ahead.end()) return nullptr;
    std::unique_ptr<ReadAhead> read = std::move(*found);
    store.ahead.erase(found);
    return read;
}

// A durable save for the writer. What a save still under way will write is what the file is about to
// hold, so that is what the bytes are compared with; otherwise the file itself. A change stays unsaved
// until the writer reports that its bytes landed.
void leave_to_writer(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    const auto change = store.unsaved.find(key);
    uint64_t ticket = 0;
    const std::optional<PendingSave> pending = pending_chunk_save(*store.writer, key);
    if (pending && pending->bytes == bytes) {
        ticket = pending->ticket;
    } else if (!pending && file_holds_bytes(store, key, bytes)) {
        if (change != store.unsaved.end()) store.unsaved.erase(change);
        note_on_disk(*store.writer, key, bytes);
        return;
    } else {
        store.known.erase(key);
        take_read_ahead(store, key);
        ticket = queue_chunk_save(*store.writer, key, bytes);
        // The journal fails as the files do, on a full disk above all: said once with them.
        std::string journal_failure;
        {
            std::lock_guard lock(store.writer->mutex);
            journal_failure = store.writer->journal_failure;
        }
        if (!journal_failure.empty()) report_failure(store, journal_file_path(store.world_dir), journal_failure);
    }
    if (change != store.unsaved.end()) change->second.ticket = ticket;
}

// Worlds saved by other versions keep temporaries beside the chunk files, as .NAME.chunk.XXXXXX with
// mkstemp's six letters: only plain files of exactly such names are removed.
void remove_old_temporaries(ChunkStore& store) {
    in_folder(at(store), in_world(store, chunk_folder_name()), [](int folder, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (name.size() <= 1 || name[0] != '.' || !is_temporary_name(std::string_view(name).substr(1))) continue;
            struct stat info;
            if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                unlinkat(folder, name.c_str(), 0);
        }
    });
}

// Before a replayed change is saved: a file in its place that is damaged, longer than a chunk or
// unreadable is kept aside, as reading it would, so that the save neither fails on it for ever nor
// destroys what it holds.
void clear_the_way(ChunkStore& store, Vec2i key) {
    const std::string name = chunk_file_in_world(key);
    const std::string path = chunk_file_path(store.world_dir, key);
    const ChunkFileRead file = read_chunk_file_at(at(store), in_world(store, name));
    store.unreadable.erase(key);
    if (file.chunk && !file.longer) return;
    if (!file.chunk && file.kind == NOT_DAMAGED) return;
    const std::string why = file.chunk ? "it holds more than " + std::to_string(CHUNK_FILE_SIZE) + " bytes"
                                       : file.damage;
    const std::string aside = put_aside(store, name, false);
    if (aside.empty()) {
        print_line(stderr, "Chunk file " + path + " is damaged (" + why + ") and cannot be moved aside (" +
                               error_text(errno) + "): the last game's change to it is saved over it");
    } else {
        print_line(stderr, "Chunk file " + path + " is damaged (" + why + "): moved to " + aside +
                               ", the last game's change to it saved in its place");
    }
}

}  // namespace

void StopWriter::operator()(ChunkWriter* writer) const {
    stop_chunk_writer(*writer);
    delete writer;
}

ChunkStore open_chunk_store(const std::string& world_dir, Disk disk, int64_t seed) {
    ChunkStore store;
    store.world_dir = world_dir;
    store.folder.reset(open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    store.world = {.seed = seed, .name = world_dir.substr(world_dir.rfind('/') + 1)};
    store.disk = std::move(disk);
    return store;
}

void reach_through(ChunkStore& store, int folder) { store.folder.reset(fcntl(folder, F_DUPFD_CLOEXEC, 0)); }

std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key) {
    // A save under way holds newer bytes than the file.
    if (store.writer) {
        if (const std::optional<PendingSave> pending = pending_chunk_save(*store.writer, key)) {
            // Bytes of the last game not on disk yet: the cache keeps them as a change until they land.
            if (store.replaying.contains(key) && !store.unsaved.contains(key)) store.unsaved[key] = {.why = {}, .ticket = pending->ticket};
            return decode_chunk(pending->bytes);
        }
    }
    if (const auto replayed = store.replayed.find(key); replayed != store.replayed.end()) {
        const Chunk chunk = decode_chunk(replayed->second.bytes);
        store.unsaved[key] = {};
        store.replayed.erase(replayed);
        return chunk;
    }
    const std::string name = in_world(store, chunk_file_in_world(key));
    if (const std::unique_ptr<ReadAhead> read = take_read_ahead(store, key)) {
        const std::optional<FileStamp> stamp = file_stamp_at(at(store), name);
        if (stamp && same_stamp(*stamp, read->file->stamp)) {
            store.unreadable.erase(key);
            store.known[key] = std::move(read->file);
            return read->chunk;
        }
    }
    const std::string path = chunk_file_path(store.world_dir, key);
    // Its bytes are read into it, not zeroed first.
    std::unique_ptr<KnownFile> known(new KnownFile);
    ChunkFileRead file = read_chunk_file_at(at(store), name, known->bytes);
    if (file.stamp && stood_unchanged(store, *file.stamp)) {
        known->stamp = *file.stamp;
        store.known[key] = std::move(known);
    } else {
        store.known.erase(key);
    }
    if (file.chunk && file.longer) {
        // The chunk plays from the file's start; its tail would be gone with the next save.
        const std::string aside = put_aside(store, chunk_file_in_world(key), true);
        if (!aside.empty()) {
            print_line(stderr, "Chunk file " + path + " holds more than " + std::to_string(CHUNK_FILE_SIZE) +
                                   " bytes: playing its first " + std::to_string(CHUNK_FILE_SIZE) +
                                   ", the whole file kept as " + aside);
        } else {
            print_line(stderr, "Chunk file " + path + " holds more than " + std::to_string(CHUNK_FILE_SIZE) +
                                   " bytes and cannot be kept aside (" + error_text(errno) +
                                   "): playing its first bytes; the file stays as it is and is not saved over");
            store.unreadable.insert(key);
            return file.chunk;
        }
    }
    if (file.chunk) {
        store.unreadable.erase(key);
        return file.chunk;
    }
    if (file.kind == UNREADABLE && store.unreadable.insert(key).second) {
        print_line(stderr, "Cannot read chunk file " + path + " (" + file.damage +
                               "): playing the chunk as generated; the file stays as it is and is not "
                               "saved over in this run");
    }
    if (file.kind == NOT_A_CHUNK) move_aside(store, key, file.damage);
    return std::nullopt;
}

void read_chunk_ahead(ChunkStore& store, Vec2i key) {
    // Enough for the ring of chunks around those a step can bring in, twice over.
    constexpr size_t KEPT = 48;
    if (store.unreadable.contains(key) || store.replayed.contains(key)) return;
    if (store.writer && pending_chunk_save(*store.writer, key)) return;
    if (std::any_of(store.ahead.begin(), store.ahead.end(), [&](const auto& read) { return read->key == key; })) return;
    std::unique_ptr<ReadAhead> read(new ReadAhead);
    read->file.reset(new KnownFile);
    ChunkFileRead file = read_chunk_file_at(at(store), in_world(store, chunk_file_in_world(key)), read->file->bytes);
    if (!file.chunk || !file.stamp || !stood_unchanged(store, *file.stamp)) return;
    read->key = key;
    read->file->stamp = *file.stamp;
    read->chunk = *file.chunk;
    if (store.ahead.size() == KEPT) store.ahead.erase(store.ahead.begin());
    store.ahead.push_back(std::move(read));
}

bool store_chunk(ChunkStore& store, Vec2i key, const Chunk& chunk, SaveMode mode) {
    if (store.unreadable.contains(key)) {
        // Said when the file could not be read; only a change kept in memory needs the reason.
        if (auto unsaved = store.unsaved.find(key); unsaved != store.unsaved.end()) {
            unsaved->second.why =
                "its file " + chunk_file_path(store.world_dir, key) + " could not be read, so it is not saved over";
        }
        return false;
    }
    const ChunkBytes bytes = encode_chunk(chunk);
    if (mode == DURABLE && store.writer) {
        leave_to_writer(store, key, bytes);
        return true;
    }
    const bool unchanged = mode == DURABLE && file_holds_bytes(store, key, bytes);
    if (!unchanged) {
        store.known.erase(key);
        take_read_ahead(store, key);
        const std::string failure =
            write_whole_file_at(store.disk, at(store), in_world(store, chunk_folder_name()),
                                in_world(store, temporary_folder_name()), chunk_file_name(key), bytes, mode == DURABLE);
        if (!failure.empty()) {
            const auto change = store.unsaved.find(key);
            note_failure(store, change == store.unsaved.end() ? nullptr : &change->second, key, failure);
            return false;
        }
    }
    store.unsaved.erase(key);
    if (!unchanged) end_failures_after_a_write(store);
    return true;
}

void sweep_temporaries(ChunkStore& store) {
    const int folder = at(store);
    const std::string mark = in_world(store, old_layout_mark_name());
    struct stat info;
    if (fstatat(folder, mark.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        remove_old_temporaries(store);
        // Made after the sweep, so that a crash in the middle of it leaves the sweep to the next start.
        const int made = openat(folder, mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made >= 0) close(made);
    }
    const std::string temporaries = in_world(store, temporary_folder_name());
    const std::string shown_path = temporary_directory(store.world_dir);
    // Only names that saves make: a save cut short.
    const bool listed = in_folder(folder, temporaries, [](int fd, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (is_temporary_name(name)) unlinkat(fd, name.c_str(), 0);
    });
    if (!listed && errno == ENOENT) {
        mkdirat(folder, temporaries.c_str(), 0775);
        return;
    }
    if (!listed && (errno == ELOOP || errno == ENOTDIR)) {
        const std::string aside = put_aside(store, temporary_folder_name(), false);
        print_line(stderr, "The temporary folder " + shown_path +
                               " is a link or a file, not a folder of the game's: " +
                               (aside.empty() ? "it cannot be moved aside (" + error_text(errno) + ")"
                                              : "moved to " + aside + " without following it, and made anew"));
        if (!aside.empty()) mkdirat(folder, temporaries.c_str(), 0775);
        return;
    }
    if (!listed) return;
    // What a rewrite of the journal cut short left.
    unlinkat(folder, in_world(store, journal_file_name() + ".new").c_str(), 0);
}

std::vector<JournalRecord> journal_to_replay(ChunkStore& store) {
    const std::string path = journal_file_path(store.world_dir);
    const std::string name = in_world(store, journal_file_name());
    const int folder = at(store);
    struct stat info;
    // A journal that is not a plain file is moved aside by the writer, which makes a real one.
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return {};
    JournalRead read;
    {
        const Descriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.fd < 0) return {};
        read = read_journal(fd.fd, store.world);
    }
    store.journal_in_file = true;
    store.journal_records = read.whole;
    if (read.foreign > 0) {
        const std::string aside = put_aside(store, journal_file_name(), false);
        print_line(stderr, "The journal " + path + " holds " + std::to_string(read.foreign) +
                               " changes of another world, not this one's (seed " + std::to_string(store.world.seed) +
                               ", " + store.world.name + "): " +
                               (aside.empty() ? "left as it is (" + error_text(errno) + ")" : "moved to " + aside) +
                               ", and not replayed");
        store.journal_in_file = false;
    }
    if (read.damaged) print_line(stderr, "The journal " + path + " holds damaged records: passed over");
    // Already on disk: nothing the last game left unsaved.
    std::erase_if(read.records, [&](const JournalRecord& record) {
        return file_holds_at(folder, in_world(store, chunk_file_in_world(record.key)), record.bytes);
    });
    for (const JournalRecord& record : read.records) clear_the_way(store, record.key);
    return std::move(read.records);
}

void replay_saved_changes(ChunkStore& store, const std::vector<JournalRecord>& records) {
    if (store.writer) {
        // Landed in turn by the writer, before any save the game asks for; meanwhile each chunk is read
        // from the bytes its save is to write.
        if (store.journal_in_file) {
            const std::vector<uint64_t> tickets = queue_replayed_saves(*store.writer, records);
            for (size_t i = 0; i < records.size(); i++) store.replaying[records[i].key] = tickets[i];
        } else {
            for (const JournalRecord& record : records)
                store.replaying[record.key] = queue_chunk_save(*store.writer, record.key, record.bytes);
        }
        return;
    }
    size_t saved = 0;
    for (const JournalRecord& record : records) {
        if (store_chunk(store, record.key, decode_chunk(record.bytes), DURABLE)) {
            saved++;
        } else {
            store.replayed[record.key] = record;
        }
    }
    say_replayed(store, saved);
    remove_journal_when_saved(store);
}

void replay_journal(ChunkStore& store) { replay_saved_changes(store, journal_to_replay(store)); }

void remove_journal_when_saved(ChunkStore& store) {
    if (!store.replayed.empty()) return;
    for (const Vec2i key : store.journal_holds)
        if (store.unsaved.contains(key)) return;
    if (store.journal_in_file) unlinkat(at(store), in_world(store, journal_file_name()).c_str(), 0);
    store.journal_in_file = false;
    store.journal_records = 0;
    store.journal_holds.clear();
}

void start_store_writer(ChunkStore& store, std::shared_ptr<const WorldLock> lock,
                        std::chrono::milliseconds notice_after) {
    if (store.writer) return;
    store.writer.reset(new ChunkWriter);
    store.writer->world_dir = store.world_dir;
    store.writer->folder.reset(fcntl(at(store), F_DUPFD_CLOEXEC, 0));
    store.writer->disk = store.disk;
    store.writer->world = store.world;
    store.writer->notice_after = notice_after;
    store.writer->lock = std::move(lock);
    std::vector<JournalRecord> kept;
    for (const auto& [key, record] : store.replayed) kept.push_back(record);
    open_writer_journal(*store.writer, kept, store.journal_in_file, store.journal_records);
    store.journal_in_file = true;
    start_chunk_writer(*store.writer);
}

void stop_store_writer(ChunkStore& store) {
    if (!store.writer) return;
    stop_chunk_writer(*store.writer);
    collect_finished_saves(store);
    for (const auto& [key, pending] : store.writer->journaled) store.journal_holds.insert(key);
    store.journal_records = store.writer->journal_records;
    store.writer.reset();
}

void collect_finished_saves(ChunkStore& store) {
    if (!store.writer) return;
    for (const FinishedSave& save : take_finished_saves(*store.writer)) {
        if (const auto replay = store.replaying.find(save.key);
            replay != store.replaying.end() && save.ticket >= replay->second) {
            if (save.failure.empty()) {
                store.replay_saved++;
            } else if (save.ticket == replay->second && !store.unsaved.contains(save.key)) {
                // Served in place of the file from now on, and kept in the journal.
                if (std::optional<ChunkBytes> bytes = journaled_bytes(*store.writer, save.key)) {
                    store.replayed[save.key] = {.key = save.key, .bytes = *bytes};
                }
            }
            store.replaying.erase(replay);
            if (store.replaying.empty()) {
                say_replayed(store, store.replay_saved);
                store.replay_saved = 0;
            }
        }
        // Only the newest save of a change settles it; an older one landing says nothing of it.
        const auto change = store.unsaved.find(save.key);
        const bool newest = change != store.unsaved.end() && change->second.ticket == save.ticket;
        if (save.failure.empty()) {
            if (newest) store.unsaved.erase(change);
            end_failures_after_a_write(store);
        } else {
            note_failure(store, newest ? &change->second : nullptr, save.key, save.failure);
        }
    }
    clear_journal_when_idle(*store.writer);
}

bool wait_for_saves(ChunkStore& store, std::chrono::milliseconds timeout) {
    const bool done = !store.writer || wait_for_chunk_saves(*store.writer, timeout);
    collect_finished_saves(store);
    return done;
}

// A save queued before this change does not hold it.
void note_chunk_change(ChunkStore& store, Vec2i key) { store.unsaved[key].ticket = 0; }

bool holds_unsaved_change(const ChunkStore& store, Vec2i key) { return store.unsaved.contains(key); }

void forget_chunk(ChunkStore& store, Vec2i key) {
    store.unsaved.erase(key);
    store.known.erase(key);
}

std::vector<Vec2i> chunks_with_unsaved_changes(const ChunkStore& store) {
    std::vector<Vec2i> keys;
    for (const auto& [key, change] : store.unsaved) keys.push_back(key);
    return keys;
}

void report_unsaved_changes(const ChunkStore& store) {
    if (store.unsaved.empty()) return;
    std::set<std::string> reasons;
    for (const auto& [key, change] : store.unsaved) reasons.insert(change.why.empty() ? "not tried" : change.why);
    std::string why;
    for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
    const size_t count = store.unsaved.size();
    print_line(stderr, "Changes in " + std::to_string(count) + (count == 1 ? " chunk of " : " chunks of ") +
                           store.world_dir + " could not be saved (" + why + ") and are lost");
}

}  // namespace game
