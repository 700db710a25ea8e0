// store_folder.cpp: the desktop's chunk store. A save leaves a file alone that already holds the
// chunk's bytes (known from the read that loaded it while its stamp holds, else read back), and
// otherwise writes a temporary and renames it, flushed first unless the chunk was generated.
#include "core/store_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/chunk_format.h"
#include "core/chunk_read.h"
#include "core/put_aside.h"
#include "core/world_layout.h"

namespace game {

namespace {

// Whether saves go off the frame. A page without threads never starts the writer, so its build leaves
// the writer's code out, which keeps the page small; the page's own back end takes this one's place there.
bool writer_runs(const StoreBackEnd& own) {
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
    return own.writer != nullptr;
#else
    (void)own;
    return false;
#endif
}

// The folder names are reached through, and the name of a file of the world within it: relative to
// the world's folder, or while that could not be opened, the path by world_dir.
int at(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    if (own.folder.fd < 0) {
        own.folder.reset(open(store.world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return own.folder.fd >= 0 ? own.folder.fd : AT_FDCWD;
}

std::string in_world(const ChunkStore& store, const std::string& name) {
    return folder_of(store).folder.fd >= 0 ? name : store.world_dir + "/" + name;
}

// The path a line names for name, a file of the world.
std::string shown(const ChunkStore& store, const std::string& name) { return store.world_dir + "/" + name; }

// Puts a file of the world aside; the path it went to, or empty with errno set.
std::string put_aside(ChunkStore& store, const std::string& name, bool keep) {
    const int folder = at(store);
    const std::string aside = put_aside_at(folder, in_world(store, name), keep);
    if (aside.empty()) return {};
    return folder_of(store).folder.fd >= 0 ? shown(store, aside) : aside;
}

// Puts a file of the world aside and says so: the event then names where it went, or why it could not
// go. Whether it went.
bool put_aside_and_tell(ChunkStore& store, const std::string& name, bool keep, StoreEvent event) {
    event.aside = put_aside(store, name, keep);
    if (event.aside.empty()) event.error = error_text(errno);
    const bool went = !event.aside.empty();
    tell(store, std::move(event));
    return went;
}

// The line of the changes of the last game that the replay saved; none when it saved none.
void say_replayed(ChunkStore& store, size_t saved) {
    if (saved > 0) tell(store, {.kind = REPLAY_SAVED, .path = journal_file_path(store.world_dir), .count = saved});
}

// Keeps what the file held for whoever wants to look at it, out of the way of the fresh one.
void move_aside(ChunkStore& store, Vec2i key, const std::string& damage) {
    put_aside_and_tell(
        store, chunk_file_in_world(key), false,
        {.kind = CHUNK_DAMAGED, .key = key, .path = chunk_file_path(store.world_dir, key), .reason = damage});
}

// Whether the file of key holds these bytes as known from its read: its stamp is unchanged.
bool known_to_hold(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    StoreBackEnd& own = folder_of(store);
    const auto known = own.known.find(key);
    if (known == own.known.end() || !same_bytes(known->second->bytes, bytes)) return false;
    const std::optional<FileStamp> stamp = file_stamp_at(at(store), in_world(store, chunk_file_in_world(key)));
    return stamp && same_stamp(*stamp, known->second->stamp);
}

// Whether the file of key holds these bytes: known from its read when its stamp is unchanged,
// else read back.
bool file_holds_bytes(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    if (known_to_hold(store, key, bytes)) return true;
    folder_of(store).read_backs++;
    return file_holds_at(at(store), in_world(store, chunk_file_in_world(key)), bytes);
}

// Whether nothing changed the file in the `settled` before now (the process's clock against the file
// system's, which lags it by a tick at most): any later change then falls in a later tick of that
// clock, and shows on the stamp.
bool stood_unchanged(const ChunkStore& store, const FileStamp& stamp) {
    const auto since_epoch = [](const timespec& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    const auto last = std::max(since_epoch(stamp.modified), since_epoch(stamp.changed));
    return last + folder_of(store).settled < std::chrono::system_clock::now().time_since_epoch();
}

// What the writer's journal met, handed over on the game's thread.
void pass_on_writer_events(ChunkStore& store) {
    for (StoreEvent& event : take_writer_events(*folder_of(store).writer)) tell(store, std::move(event));
}

// Lets go of what was read ahead of key, as its file is about to change or has been served.
std::unique_ptr<ReadAhead> take_read_ahead(ChunkStore& store, Vec2i key) {
    StoreBackEnd& own = folder_of(store);
    if (writer_runs(own)) drop_read(*own.writer, key);
    const auto found =
        std::find_if(own.ahead.begin(), own.ahead.end(), [&](const auto& read) { return read->key == key; });
    if (found == own.ahead.end()) return nullptr;
    std::unique_ptr<ReadAhead> read = std::move(*found);
    own.ahead.erase(found);
    return read;
}

// The file of key as the reader read it ahead, when that read is good to play: a whole chunk, from a
// file that had settled then and is still the same. Waits only for that read, when it is under way.
std::optional<Chunk> take_read_off_frame(ChunkStore& store, Vec2i key) {
    StoreBackEnd& own = folder_of(store);
    const std::unique_ptr<FileRead> read = take_read(*own.writer, key);
    if (!read || !read->file.chunk || read->file.longer || !read->file.stamp) return std::nullopt;
    if (!stood_unchanged(store, *read->file.stamp)) return std::nullopt;
    const std::optional<FileStamp> stamp = file_stamp_at(at(store), in_world(store, chunk_file_in_world(key)));
    if (!stamp || !same_stamp(*stamp, *read->file.stamp)) return std::nullopt;
    own.unreadable.erase(key);
    own.known[key].reset(new KnownFile{.stamp = *stamp, .bytes = read->bytes});
    return read->file.chunk;
}

// A durable save for the writer. What a save still under way will write is what the file is about to
// hold, so that is what the bytes are compared with; otherwise the file itself. A change stays unsaved
// until the writer reports that its bytes landed.
void leave_to_writer(ChunkStore& store, Vec2i key, const ChunkBytes& bytes) {
    StoreBackEnd& own = folder_of(store);
    const auto change = store.unsaved.find(key);
    uint64_t ticket = 0;
    const std::optional<PendingSave> pending = pending_chunk_save(*own.writer, key);
    if (pending && pending->bytes == bytes) {
        ticket = pending->ticket;
    } else if (!pending && known_to_hold(store, key, bytes)) {
        if (change != store.unsaved.end()) store.unsaved.erase(change);
        note_on_disk(*own.writer, key, bytes);
        return;
    } else {
        own.known.erase(key);
        take_read_ahead(store, key);
        // Whether the file holds them already is the writer's to find out: a read on the frame waits
        // for the disk.
        ticket = queue_chunk_save(*own.writer, key, bytes, change != store.unsaved.end() ? CHANGE_SAVE : CHECKED_SAVE);
    }
    if (change != store.unsaved.end()) change->second.ticket = change->second.last = ticket;
}

// Before a replayed change is saved: a file in its place that is damaged, longer than a chunk or
// unreadable is kept aside, as reading it would, so that the save neither fails on it for ever nor
// destroys what it holds.
void clear_the_way(ChunkStore& store, Vec2i key) {
    const std::string name = chunk_file_in_world(key);
    const ChunkFileRead file = read_chunk_file_at(at(store), in_world(store, name));
    folder_of(store).unreadable.erase(key);
    if (file.chunk && !file.longer) return;
    if (!file.chunk && file.kind == NOT_DAMAGED) return;
    put_aside_and_tell(
        store, name, false,
        {.kind = CHUNK_DAMAGED_REPLAYED,
         .key = key,
         .path = chunk_file_path(store.world_dir, key),
         .reason = file.chunk ? "it holds more than " + std::to_string(CHUNK_FILE_SIZE) + " bytes" : file.damage});
}

}  // namespace

void StopWriter::operator()(ChunkWriter* writer) const {
    stop_chunk_writer(*writer);
    delete writer;
}

void DropBackEnd::operator()(StoreBackEnd* back_end) const { delete back_end; }

ChunkStore open_folder_store(const std::string& world_dir, Disk disk, int64_t seed) {
    ChunkStore store;
    store.world_dir = world_dir;
    store.seed = seed;
    store.back_end.reset(new StoreBackEnd);
    folder_of(store).folder.reset(open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder_of(store).world = {.seed = seed, .name = world_dir.substr(world_dir.rfind('/') + 1)};
    folder_of(store).disk = std::move(disk);
    return store;
}

ChunkStore open_chunk_store(const std::string& world_dir, int64_t seed) {
    return open_folder_store(world_dir, system_disk(), seed);
}

std::string lock_chunk_store(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    std::string refusal;
    own.lock = lock_world_folder(store.world_dir, refusal);
    // The folder locked is the world from now on, whatever it is called later.
    if (own.lock) reach_through(store, own.lock->folder);
    return refusal;
}

std::string claim_chunk_store(ChunkStore& store) {
    std::string refusal;
    folder_of(store).claim = claim_world_folder(store.world_dir, refusal);
    return refusal;
}

std::string keep_chunk_store_claim(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    std::shared_ptr<WorldLock> claim = std::move(own.claim);
    if (!claim) return lock_chunk_store(store);
    if (std::string refusal = keep_world_claim(*claim, store.world_dir); !refusal.empty()) return refusal;
    own.lock = std::move(claim);
    reach_through(store, own.lock->folder);
    return {};
}

std::string store_world_file(ChunkStore& store, const WorldFile& file) {
    StoreBackEnd& own = folder_of(store);
    return keep_world_file(own.disk, own.lock ? own.lock->folder : at(store), store.world_dir, file);
}

void open_store_for_play(ChunkStore& store) {
    // What the last game showed but did not save lands first, by the normal save, handed to the
    // writer so that the first frame need not wait for it; the sweep comes before the writer, whose
    // temporaries it would take for those of a save cut short.
    const std::vector<JournalRecord> replay = journal_to_replay(store);
    sweep_temporaries(store);
    // A page without threads carries out every save at once, on the frame; the page's own back end
    // takes this one's place there.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
    start_store_writer(store, folder_of(store).lock);
#endif
    replay_saved_changes(store, replay);
}

std::vector<Vec2i> list_stored_chunks(ChunkStore& store) {
    std::vector<Vec2i> keys;
    in_folder(at(store), in_world(store, chunk_folder_name()), [&](int, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (const std::optional<Vec2i> key = chunk_of_file_name(name)) keys.push_back(*key);
    });
    return keys;
}

bool remove_stored_chunk(ChunkStore& store, Vec2i key) {
    StoreBackEnd& own = folder_of(store);
    // A save under way would bring the file back.
    if (writer_runs(own)) wait_for_saves(store);
    own.known.erase(key);
    take_read_ahead(store, key);
    return unlinkat(at(store), in_world(store, chunk_file_in_world(key)).c_str(), 0) == 0 || errno == ENOENT;
}

void reach_through(ChunkStore& store, int folder) { folder_of(store).folder.reset(fcntl(folder, F_DUPFD_CLOEXEC, 0)); }

std::optional<Chunk> read_stored_chunk(ChunkStore& store, Vec2i key) {
    StoreBackEnd& own = folder_of(store);
    // A save under way holds newer bytes than the file.
    if (writer_runs(own)) {
        if (const std::optional<PendingSave> pending = pending_chunk_save(*own.writer, key)) {
            // Bytes of the last game not on disk yet: the cache keeps them as a change until they land.
            if (own.replaying.contains(key) && !store.unsaved.contains(key))
                store.unsaved[key] = {.why = {}, .ticket = pending->ticket, .last = pending->ticket, .kept = true};
            return decode_chunk(pending->bytes);
        }
    }
    if (const auto replayed = own.replayed.find(key); replayed != own.replayed.end()) {
        const Chunk chunk = decode_chunk(replayed->second.bytes);
        // The journal it came from keeps it.
        store.unsaved[key] = {.why = {}, .ticket = 0, .last = 0, .kept = true};
        own.replayed.erase(replayed);
        return chunk;
    }
    if (writer_runs(own)) {
        if (std::optional<Chunk> chunk = take_read_off_frame(store, key)) return chunk;
    }
    const std::string name = in_world(store, chunk_file_in_world(key));
    if (const std::unique_ptr<ReadAhead> read = take_read_ahead(store, key)) {
        const std::optional<FileStamp> stamp = file_stamp_at(at(store), name);
        if (stamp && same_stamp(*stamp, read->file->stamp)) {
            own.unreadable.erase(key);
            own.known[key] = std::move(read->file);
            return read->chunk;
        }
    }
    const std::string path = chunk_file_path(store.world_dir, key);
    // Its bytes are read into it, not zeroed first.
    std::unique_ptr<KnownFile> known(new KnownFile);
    ChunkFileRead file = read_chunk_file_at(at(store), name, known->bytes);
    if (file.stamp && stood_unchanged(store, *file.stamp)) {
        known->stamp = *file.stamp;
        own.known[key] = std::move(known);
    } else {
        own.known.erase(key);
    }
    if (file.chunk && file.longer) {
        // The chunk plays from the file's start; its tail would be gone with the next save.
        if (!put_aside_and_tell(store, chunk_file_in_world(key), true,
                                {.kind = CHUNK_TOO_LONG, .key = key, .path = path})) {
            own.unreadable.insert(key);
            return file.chunk;
        }
    }
    if (file.chunk) {
        own.unreadable.erase(key);
        return file.chunk;
    }
    if (file.kind == UNREADABLE && own.unreadable.insert(key).second) {
        tell(store, {.kind = CHUNK_UNREADABLE, .key = key, .path = path, .reason = file.damage});
    }
    if (file.kind == NOT_A_CHUNK) move_aside(store, key, file.damage);
    return std::nullopt;
}

void read_chunk_ahead(ChunkStore& store, Vec2i key) {
    StoreBackEnd& own = folder_of(store);
    // Enough for the ring of chunks around those a step can bring in, twice over.
    constexpr size_t KEPT = 48;
    if (own.unreadable.contains(key) || own.replayed.contains(key)) return;
    if (writer_runs(own) && pending_chunk_save(*own.writer, key)) return;
    // Off the frame where the writer runs.
    if (writer_runs(own)) {
        ask_to_read(*own.writer, key);
        return;
    }
    if (std::any_of(own.ahead.begin(), own.ahead.end(), [&](const auto& read) { return read->key == key; })) return;
    std::unique_ptr<ReadAhead> read(new ReadAhead);
    read->file.reset(new KnownFile);
    ChunkFileRead file = read_chunk_file_at(at(store), in_world(store, chunk_file_in_world(key)), read->file->bytes);
    if (!file.chunk || !file.stamp || !stood_unchanged(store, *file.stamp)) return;
    read->key = key;
    read->file->stamp = *file.stamp;
    read->chunk = *file.chunk;
    if (own.ahead.size() == KEPT) own.ahead.erase(own.ahead.begin());
    own.ahead.push_back(std::move(read));
}

bool store_chunk(ChunkStore& store, Vec2i key, const Chunk& chunk, SaveMode mode) {
    StoreBackEnd& own = folder_of(store);
    if (own.unreadable.contains(key)) {
        // Said when the file could not be read; only a change kept in memory needs the reason.
        if (auto unsaved = store.unsaved.find(key); unsaved != store.unsaved.end()) {
            unsaved->second.why =
                "its file " + chunk_file_path(store.world_dir, key) + " could not be read, so it is not saved over";
        }
        return false;
    }
    const ChunkBytes bytes = encode_chunk(chunk);
    if (mode == DURABLE && writer_runs(own)) {
        leave_to_writer(store, key, bytes);
        return true;
    }
    if (writer_runs(own)) {
        // A generated chunk: written plainly off the frame, and read from its save until that lands.
        own.known.erase(key);
        take_read_ahead(store, key);
        queue_chunk_save(*own.writer, key, bytes, GENERATED_SAVE);
        return true;
    }
    const bool unchanged = mode == DURABLE && file_holds_bytes(store, key, bytes);
    if (!unchanged) {
        own.known.erase(key);
        take_read_ahead(store, key);
        const std::string failure =
            write_whole_file_at(own.disk, at(store), in_world(store, chunk_folder_name()),
                                in_world(store, temporary_folder_name()), chunk_file_name(key), bytes, mode == DURABLE);
        if (!failure.empty()) {
            const auto change = store.unsaved.find(key);
            note_save_failure(store, change == store.unsaved.end() ? nullptr : &change->second,
                              chunk_file_path(store.world_dir, key), failure);
            return false;
        }
    }
    store.unsaved.erase(key);
    if (!unchanged) note_save_landed(store);
    return true;
}

void sweep_temporaries(ChunkStore& store) {
    const int folder = at(store);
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
        if (put_aside_and_tell(store, temporary_folder_name(), false,
                               {.kind = TEMPORARIES_NOT_A_FOLDER, .path = shown_path}))
            mkdirat(folder, temporaries.c_str(), 0775);
        return;
    }
    if (!listed) return;
    // What a rewrite of the journal cut short left.
    unlinkat(folder, in_world(store, journal_file_name() + ".new").c_str(), 0);
}

std::vector<JournalRecord> journal_to_replay(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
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
        read = read_journal(fd.fd, own.world);
    }
    own.journal_in_file = true;
    own.journal_records = read.whole;
    if (read.foreign > 0) {
        put_aside_and_tell(store, journal_file_name(), false,
                           {.kind = JOURNAL_FOREIGN,
                            .path = path,
                            .count = read.foreign,
                            .seed = own.world.seed,
                            .name = own.world.name});
        own.journal_in_file = false;
    }
    if (read.damaged) tell(store, {.kind = JOURNAL_DAMAGED, .path = path});
    // Already on disk: nothing the last game left unsaved.
    std::erase_if(read.records, [&](const JournalRecord& record) {
        return file_holds_at(folder, in_world(store, chunk_file_in_world(record.key)), record.bytes);
    });
    for (const JournalRecord& record : read.records) clear_the_way(store, record.key);
    return std::move(read.records);
}

void replay_saved_changes(ChunkStore& store, const std::vector<JournalRecord>& records) {
    StoreBackEnd& own = folder_of(store);
    if (writer_runs(own)) {
        // Landed in turn by the writer, before any save the game asks for; meanwhile each chunk is read
        // from the bytes its save is to write.
        if (own.journal_in_file && !own.journal_made_anew) {
            const std::vector<uint64_t> tickets = queue_replayed_saves(*own.writer, records);
            for (size_t i = 0; i < records.size(); i++) own.replaying[records[i].key] = tickets[i];
        } else {
            for (const JournalRecord& record : records)
                own.replaying[record.key] = queue_chunk_save(*own.writer, record.key, record.bytes);
            pass_on_writer_events(store);
        }
        return;
    }
    size_t saved = 0;
    for (const JournalRecord& record : records) {
        if (store_chunk(store, record.key, decode_chunk(record.bytes), DURABLE)) {
            saved++;
        } else {
            own.replayed[record.key] = record;
        }
    }
    say_replayed(store, saved);
    remove_journal_when_saved(store);
}

void replay_journal(ChunkStore& store) { replay_saved_changes(store, journal_to_replay(store)); }

void remove_journal_when_saved(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    if (!own.replayed.empty()) return;
    for (const Vec2i key : own.journal_holds)
        if (store.unsaved.contains(key)) return;
    if (own.journal_in_file) unlinkat(at(store), in_world(store, journal_file_name()).c_str(), 0);
    own.journal_in_file = false;
    own.journal_records = 0;
    own.journal_holds.clear();
}

void start_store_writer(ChunkStore& store, std::shared_ptr<const WorldLock> lock,
                        std::chrono::milliseconds notice_after) {
    if (folder_of(store).writer) return;
    folder_of(store).writer.reset(new ChunkWriter);
    folder_of(store).writer->world_dir = store.world_dir;
    folder_of(store).writer->folder.reset(fcntl(at(store), F_DUPFD_CLOEXEC, 0));
    folder_of(store).writer->disk = folder_of(store).disk;
    folder_of(store).writer->world = folder_of(store).world;
    folder_of(store).notice_after = notice_after;
    folder_of(store).writer->lock = std::move(lock);
    std::vector<JournalRecord> kept;
    for (const auto& [key, record] : folder_of(store).replayed) kept.push_back(record);
    folder_of(store).journal_made_anew = !open_writer_journal(
        *folder_of(store).writer, kept, folder_of(store).journal_in_file, folder_of(store).journal_records);
    folder_of(store).journal_in_file = true;
    pass_on_writer_events(store);
    start_chunk_writer(*folder_of(store).writer);
}

void stop_saving_off_frame(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    if (!writer_runs(own)) return;
    if (!wait_for_chunk_saves(*own.writer, own.notice_after)) {
        tell(store, {.kind = SAVING_BEFORE_CLOSING, .count = pending_chunk_saves(*own.writer)});
    }
    stop_chunk_writer(*own.writer);
    collect_finished_saves(store);
    const WriterJournal journal = writer_journal(*own.writer);
    own.journal_holds.insert(journal.holds.begin(), journal.holds.end());
    own.journal_records = journal.records;
    own.writer.reset();
}

void collect_finished_saves(ChunkStore& store) {
    StoreBackEnd& own = folder_of(store);
    if (!writer_runs(own)) return;
    pass_on_writer_events(store);
    const std::string journal = journal_file_path(store.world_dir);
    for (const FinishedSave& save : take_finished_saves(*own.writer)) {
        if (save.record) {
            // The journal fails as the files do, on a full disk above all: said once with them.
            if (!save.failure.empty()) {
                own.journal_fails = save.failure;
                note_save_failure(store, nullptr, journal, save.failure);
                continue;
            }
            note_change_kept(store, save.key, save.ticket);
            if (!own.journal_fails.empty()) {
                own.journal_fails.clear();
                note_save_landed(store);
            }
            continue;
        }
        if (const auto replay = own.replaying.find(save.key);
            replay != own.replaying.end() && save.ticket >= replay->second) {
            if (save.failure.empty()) {
                own.replay_saved++;
            } else if (save.ticket == replay->second && !store.unsaved.contains(save.key)) {
                // Served in place of the file from now on, and kept in the journal.
                if (std::optional<ChunkBytes> bytes = journaled_bytes(*own.writer, save.key)) {
                    own.replayed[save.key] = {.key = save.key, .bytes = *bytes};
                }
            }
            own.replaying.erase(replay);
            if (own.replaying.empty()) {
                say_replayed(store, own.replay_saved);
                own.replay_saved = 0;
            }
        }
        // Only the newest save of a change settles it; an older one landing says nothing of it.
        const auto change = store.unsaved.find(save.key);
        const bool newest = change != store.unsaved.end() && change->second.ticket == save.ticket;
        if (save.failure.empty()) {
            if (newest) store.unsaved.erase(change);
            note_save_landed(store, own.journal_fails);
        } else {
            note_save_failure(store, newest ? &change->second : nullptr, chunk_file_path(store.world_dir, save.key),
                              save.failure);
        }
    }
    // What the journal met on the way to a record is said before the record's line.
    pass_on_writer_events(store);
    release_kept_lines(store);
}

bool wait_for_saves(ChunkStore& store, std::chrono::milliseconds timeout) {
    StoreBackEnd& own = folder_of(store);
    const bool done =
        !writer_runs(own) || (wait_for_chunk_saves(*own.writer, timeout) && wait_for_records(*own.writer, timeout));
    collect_finished_saves(store);
    return done;
}

void forget_chunk(ChunkStore& store, Vec2i key) {
    store.unsaved.erase(key);
    folder_of(store).known.erase(key);
}

}  // namespace game
