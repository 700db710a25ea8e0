// chunk_writer.cpp: whole-file saves through a temporary, and the thread that carries out the flushed
// ones. The thread shares one queue, one mutex and one condition variable with the game's thread and
// touches nothing else of the game.
#include "game/chunk_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "game/text.h"

namespace game {

namespace {

// The text of an error, safe on any thread.
std::string reason_of(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// From the descriptor's current offset; false with errno set when a write fails.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A zero-byte write would loop forever; call it what it nearly always is.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

void flush_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Six letters, as mkstemp would choose; mkstemp itself creates files 0600 whatever the file-creation
// mask says, and reading the mask means changing it, for every thread at once.
std::string random_letters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text(6, ' ');
    for (char& letter : text) letter = letters[pick(random)];
    return text;
}

// A new temporary for name, created 0644 as reduced by the file-creation mask, like any chunk file;
// its path is left in `temporary`. -1 with errno set when it cannot be made.
int create_temporary(const std::string& directory, const std::string& name, std::string& temporary) {
    const std::string temporaries = temporary_directory(directory);
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = temporaries + "/" + name + "." + random_letters();
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) return fd;
        // Made at the first save, or again when someone removed it.
        if (errno == ENOENT && mkdir(temporaries.c_str(), 0775) != 0 && errno != EEXIST) return -1;
        if (errno != ENOENT && errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

struct Save {
    std::string directory, name, path;
    FileBytes bytes;
    uint64_t ticket = 0;
};

// Shared by the game's thread and the writer; everything but `thread` under `mutex`.
struct Writer {
    std::mutex mutex;
    std::condition_variable changed;  // a save queued or finished, or the writer asked to stop
    std::deque<Save> waiting;         // oldest first, at most one per path
    std::optional<Save> writing;      // its bytes are read by both threads, changed by neither
    std::vector<FinishedSave> finished;
    bool running = false;
    bool stopping = false;
    uint64_t last_ticket = 0;
    std::shared_ptr<const void> holding;
    std::thread thread;
};

// Never destroyed: a process that exits while the writer runs must not destroy a running thread.
Writer& writer() {
    static Writer* const shared = new Writer;
    return *shared;
}

bool idle(const Writer& w) { return w.waiting.empty() && !w.writing; }

void write_in_turn() {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return !w.waiting.empty() || w.stopping; });
        if (w.waiting.empty()) return;
        w.writing = std::move(w.waiting.front());
        w.waiting.pop_front();
        const Save& save = *w.writing;
        lock.unlock();
        std::string failure = write_whole_file(save.directory, save.name, save.bytes, true);
        lock.lock();
        w.finished.push_back({.path = save.path, .ticket = save.ticket, .failure = std::move(failure)});
        w.writing.reset();
        w.changed.notify_all();
    }
}

}  // namespace

std::string temporary_directory(const std::string& chunk_directory) { return chunk_directory + "/.temporary"; }

std::string write_whole_file(const std::string& directory, const std::string& name, std::span<const uint8_t> bytes,
                             bool flush) {
    std::string temporary;
    const int fd = create_temporary(directory, name, temporary);
    if (fd < 0) return reason_of(errno);
    bool ok = write_all(fd, bytes);
    // Without it a power loss after the rename can leave the final name on an empty file.
    ok = ok && (!flush || fsync(fd) == 0);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    const std::string path = directory + "/" + name;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        // The rename itself reaches the disk only with its directory.
        if (flush) flush_directory(directory);
        return {};
    }
    if (ok) saved_errno = errno;
    unlink(temporary.c_str());
    return reason_of(saved_errno);
}

void start_chunk_writer(std::shared_ptr<const void> holding) {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    if (w.running) return;
    // What an earlier run left untaken belongs to a world that is gone.
    w.finished.clear();
    w.running = true;
    w.stopping = false;
    w.holding = std::move(holding);
    w.thread = std::thread(write_in_turn);
}

void stop_chunk_writer() {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    if (!w.running) return;
    if (!w.changed.wait_for(lock, std::chrono::seconds(1), [&] { return idle(w); })) {
        const size_t count = w.waiting.size() + (w.writing ? 1 : 0);
        print_line(stdout, "Saving " + std::to_string(count) + (count == 1 ? " chunk file" : " chunk files") +
                               " to disk before closing");
    }
    w.stopping = true;
    w.changed.notify_all();
    lock.unlock();
    w.thread.join();
    lock.lock();
    w.running = false;
    w.holding.reset();
}

bool chunk_writer_running() {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    return w.running;
}

uint64_t queue_chunk_save(const std::string& directory, const std::string& name, FileBytes bytes) {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    const uint64_t ticket = ++w.last_ticket;
    const std::string path = directory + "/" + name;
    bool replaced = false;
    for (Save& save : w.waiting) {
        if (save.path != path) continue;
        save.bytes = std::move(bytes);
        save.ticket = ticket;
        replaced = true;
        break;
    }
    if (!replaced) {
        w.waiting.push_back(
            {.directory = directory, .name = name, .path = path, .bytes = std::move(bytes), .ticket = ticket});
    }
    w.changed.notify_all();
    return ticket;
}

std::optional<PendingSave> pending_chunk_save(const std::string& path) {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    // A waiting save is newer than the one under way.
    for (const Save& save : w.waiting)
        if (save.path == path) return PendingSave{save.bytes, save.ticket};
    if (w.writing && w.writing->path == path) return PendingSave{w.writing->bytes, w.writing->ticket};
    return std::nullopt;
}

size_t pending_chunk_saves() {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    return w.waiting.size() + (w.writing ? 1 : 0);
}

bool wait_for_chunk_saves(std::chrono::milliseconds timeout) {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, timeout, [&] { return idle(w); });
}

std::vector<FinishedSave> take_finished_saves() {
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    std::vector<FinishedSave> taken;
    taken.swap(w.finished);
    return taken;
}

}  // namespace game
