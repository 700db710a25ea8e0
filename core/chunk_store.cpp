// chunk_store.cpp: a save leaves a file alone that already holds the chunk's bytes, and otherwise
// writes a temporary and renames it, flushed first unless the chunk was generated.
#include "core/chunk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/chunk_format.h"
#include "core/chunk_read.h"
#include "core/text.h"
#include "core/world_layout.h"

namespace game {

namespace {

// The part after the final name in a temporary of the older layout: mkstemp's six letters.
constexpr const char* OLD_TEMPORARY_SUFFIX = ".XXXXXX";

// Renames from to to unless to exists: false with errno EEXIST when it does.
bool rename_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // Without the no-replace rename: look first, then rename.
    struct stat taken;
    if (lstat(to.c_str(), &taken) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

// Puts path aside as path.damaged, then .damaged.1, ..., never over an earlier copy: moved, or when
// keep is set linked, so that the name stays and only a save replaces it. Where it went, or empty
// with errno set.
std::string put_aside(const std::string& path, bool keep) {
    for (int copy = 0;; copy++) {
        std::string aside = path + ".damaged";
        if (copy > 0) aside += '.' + std::to_string(copy);
        if (keep ? link(path.c_str(), aside.c_str()) == 0 : rename_no_replace(path, aside)) return aside;
        if (errno != EEXIST) return {};
    }
}

// Keeps what the file held for whoever wants to look at it, out of the way of the fresh one.
void move_aside(const std::string& path, const std::string& damage) {
    const std::string aside = put_aside(path, false);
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

// A durable save for the writer. What a save still under way will write is what the file is about to
// hold, so that is what the bytes are compared with; otherwise the file itself. A change stays unsaved
// until the writer reports that its bytes landed.
void leave_to_writer(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    const auto change = store.unsaved.find(key);
    uint64_t ticket = 0;
    const std::optional<PendingSave> pending = pending_chunk_save(*store.writer, key);
    if (pending && pending->bytes == bytes) {
        ticket = pending->ticket;
    } else if (!pending && file_holds(chunk_file_path(store.world_dir, key), bytes)) {
        if (change != store.unsaved.end()) store.unsaved.erase(change);
        return;
    } else {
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

// The older layout kept temporaries beside the chunk files, as .NAME.chunk.XXXXXX: finding them means
// reading the whole chunk directory.
void remove_old_temporaries(const std::string& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t dot = name.rfind(".chunk.");
        const bool temporary = name[0] == '.' && dot != std::string::npos && dot > 1 &&
                               name.size() == dot + std::strlen(".chunk") + std::strlen(OLD_TEMPORARY_SUFFIX);
        std::error_code ignored;
        if (temporary) std::filesystem::remove(entry->path(), ignored);
    }
}

}  // namespace

void StopWriter::operator()(ChunkWriter* writer) const {
    stop_chunk_writer(*writer);
    delete writer;
}

ChunkStore open_chunk_store(const std::string& world_dir, Disk disk) {
    ChunkStore store;
    store.world_dir = world_dir;
    store.disk = std::move(disk);
    return store;
}

std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key) {
    // A save under way holds newer bytes than the file.
    if (store.writer) {
        if (const std::optional<PendingSave> pending = pending_chunk_save(*store.writer, key)) {
            return decode_chunk(pending->bytes);
        }
    }
    if (const auto replayed = store.replayed.find(key); replayed != store.replayed.end()) {
        const Chunk chunk = decode_chunk(replayed->second.bytes);
        store.unsaved[key] = {};
        store.replayed.erase(replayed);
        return chunk;
    }
    const std::string path = chunk_file_path(store.world_dir, key);
    ChunkFileRead file = read_chunk_file(path);
    if (file.chunk && file.longer) {
        // The chunk plays from the file's start; its tail would be gone with the next save.
        const std::string aside = put_aside(path, true);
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
    if (file.kind == NOT_A_CHUNK) move_aside(path, file.damage);
    return std::nullopt;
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
    const bool unchanged = mode == DURABLE && file_holds(chunk_file_path(store.world_dir, key), bytes);
    if (!unchanged) {
        const std::string failure =
            write_whole_file(store.disk, chunk_directory(store.world_dir), temporary_directory(store.world_dir),
                             chunk_file_name(key), bytes, mode == DURABLE);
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

void sweep_temporaries(const ChunkStore& store) {
    const std::string temporaries = temporary_directory(store.world_dir);
    int fd = open(temporaries.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        remove_old_temporaries(chunk_directory(store.world_dir));
        // Made after the sweep, so that a crash in the middle of it leaves the sweep to the next start.
        mkdir(temporaries.c_str(), 0775);
        return;
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        const std::string aside = put_aside(temporaries, false);
        print_line(stderr, "The temporary folder " + temporaries +
                               " is a link or a file, not a folder of the game's: " +
                               (aside.empty() ? "it cannot be moved aside (" + error_text(errno) + ")"
                                              : "moved to " + aside + " without following it, and made anew"));
        if (!aside.empty()) mkdir(temporaries.c_str(), 0775);
        return;
    }
    if (fd < 0) return;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    // Only names that saves make: a save cut short.
    std::vector<std::string> cut_short;
    while (const dirent* entry = readdir(folder))
        if (is_temporary_name(entry->d_name)) cut_short.push_back(entry->d_name);
    for (const std::string& name : cut_short) unlinkat(dirfd(folder), name.c_str(), 0);
    closedir(folder);
}

void replay_journal(ChunkStore& store) {
    const std::string path = journal_file_path(store.world_dir);
    const std::vector<JournalRecord> records = read_journal(path);
    // The newest change of each chunk holds all the older ones.
    std::unordered_map<Vec2i, const JournalRecord*> newest;
    for (const JournalRecord& record : records) newest[record.key] = &record;
    for (const auto& [key, record] : newest)
        if (!store_chunk(store, key, decode_chunk(record->bytes), DURABLE)) store.replayed[key] = *record;
    const size_t count = newest.size() - store.replayed.size();
    if (count > 0) {
        print_line(stderr, "Saved " + std::to_string(count) +
                               (count == 1 ? " change that the last game left unsaved, from "
                                           : " changes that the last game left unsaved, from ") +
                               path);
    }
    remove_journal_when_saved(store);
}

void remove_journal_when_saved(ChunkStore& store) {
    if (store.unsaved.empty() && store.replayed.empty()) unlink(journal_file_path(store.world_dir).c_str());
}

void start_store_writer(ChunkStore& store, std::shared_ptr<const WorldLock> lock,
                        std::chrono::milliseconds notice_after) {
    if (store.writer) return;
    store.writer.reset(new ChunkWriter);
    store.writer->world_dir = store.world_dir;
    store.writer->disk = store.disk;
    store.writer->notice_after = notice_after;
    store.writer->lock = std::move(lock);
    store.writer->journal = open_journal(journal_file_path(store.world_dir));
    start_chunk_writer(*store.writer);
}

void stop_store_writer(ChunkStore& store) {
    if (!store.writer) return;
    stop_chunk_writer(*store.writer);
    collect_finished_saves(store);
    store.writer.reset();
}

void collect_finished_saves(ChunkStore& store) {
    if (!store.writer) return;
    for (const FinishedSave& save : take_finished_saves(*store.writer)) {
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
    if (store.unsaved.empty() && store.replayed.empty()) clear_journal_when_idle(*store.writer);
}

bool wait_for_saves(ChunkStore& store, std::chrono::milliseconds timeout) {
    const bool done = !store.writer || wait_for_chunk_saves(*store.writer, timeout);
    collect_finished_saves(store);
    return done;
}

// A save queued before this change does not hold it.
void note_chunk_change(ChunkStore& store, Vec2i key) { store.unsaved[key].ticket = 0; }

bool holds_unsaved_change(const ChunkStore& store, Vec2i key) { return store.unsaved.contains(key); }

void forget_chunk(ChunkStore& store, Vec2i key) { store.unsaved.erase(key); }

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
