// map_render.cpp: one list of tasks in the order of the image: for each row of chunks, groups of its
// chunks and, a row or more later, its bands. Threads take tasks from one counter, so a task only ever
// waits for earlier ones: a band for its row's looks and for a free place among the bands not yet
// written, a row's looks for the slot that an earlier row is done with. A thread held up by the
// scheduler must not hold the others up: a waiting thread keeps its processor, spinning, and once it
// has waited as long as the work it waits for takes, makes that work again itself (it is a pure
// function of the world); the first copy done is the one kept, so the bytes are the same whoever draws
// what. The bands are written in order by whichever thread finds the next one done.
#include "tools/map/map_render.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/chunk_read.h"
#include "core/terrain.h"
#include "core/world_layout.h"
#include "tools/map/png_stream.h"

namespace tarnel_map {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t FILTER_NONE = 0;
constexpr uint64_t NO_BAND = UINT64_MAX;
// The lock is held for a few microseconds at a time.
constexpr std::chrono::microseconds SPIN_FOR_LOCK{50};

// One chunk's looks, made by one thread in a block of its own and handed to its row when it is the
// first made; only that one counts the chunk and reports its file, so that each is counted once. On a
// page of its own: below the atlas scale only the first of its two pages is ever written, and the second
// is never touched.
struct alignas(4096) ChunkBlock {
    ChunkLooks looks;
};

// The looks of one row of chunks. A thread making a chunk or drawing a band holds the row (users), so
// that it passes to no other row and its blocks go back to the pool only when no thread uses them, even
// one held up after its work was made again. A chunk is handed over without the lock, so that threads
// seldom meet there: the lock's holder may be the thread the scheduler puts aside.
struct RowLooks {
    int64_t row = -1;
    uint64_t room = 0;  // chunks the arrays below hold
    std::unique_ptr<std::atomic<ChunkBlock*>[]> chunks;  // null until made
    std::unique_ptr<std::atomic<uint32_t>[]> makers;     // threads making each chunk
    std::unique_ptr<std::atomic<int64_t>[]> begun;       // when its last maker began, steady nanoseconds
    std::atomic<uint64_t> chunks_done = 0;
    uint64_t bands_done = 0;
    uint32_t users = 0;
    bool retired = false;  // its slot has passed to a later row
};

// What drawing and compressing one band takes: a thread's while it works; its piece is then swapped
// with the one in the band's place.
struct BandWork {
    std::vector<uint8_t> raw;
    PieceDeflater deflater;
    PngPiece piece;
};

// Band k is held in places[k % size] until written.
struct BandPlace {
    uint64_t band = NO_BAND;  // the band it holds, once ready
    bool ready = false;
    uint64_t making = NO_BAND;  // the band a thread began to make last, and when
    Clock::time_point begun;
    PngPiece piece;
};

// Row r's looks lie in slots[r % size]; null once the row there is done with and no looks are free
// for the next, since a thread held up still reads some.
struct LookSlot {
    RowLooks* looks = nullptr;
    int64_t done_row = -1;  // the row last there, while looks is null
};

// What a thread keeps between tasks: blocks to make chunks in, taken from the pool a group at a time.
struct Worker {
    std::vector<ChunkBlock*> blocks;
};

// The pipeline's lock. While the threads are no more than the processors a thread waits for it spinning a
// while first: its holder lets go within microseconds, while a waiter that sleeps is woken on a busy
// machine only a time slice later, and every thread that comes meanwhile queues behind it.
struct PipeLock {
    std::mutex mutex;
    bool spin = false;

    void lock();
    void unlock() { mutex.unlock(); }
    bool try_lock() { return mutex.try_lock(); }
};

struct Pipeline {
    const MapRequest* request;
    const SavedChunks* saved;
    const MapSize* size;
    MapCounts* counts;
    const MapReport* report;
    MapLayout layout;
    uint64_t tasks_per_row;
    uint64_t total_tasks;
    uint64_t total_bands;
    uint64_t most_rows;  // row looks that may exist at once
    std::atomic<uint64_t> next_task = 0;

    std::atomic<uint64_t> changes = 0;  // counts every change a waiting thread may look for
    bool sleep_when_waiting = false;    // more threads than processors: a spinning one would starve the rest
    std::condition_variable_any woken;  // then they sleep, and each change wakes them
    PngWriter writer;

    PipeLock lock;                  // guards what follows
    std::vector<LookSlot> slots;    // row r in slots[r % size]
    std::vector<BandPlace> places;  // band k in places[k % size]
    uint64_t bands_written = 0;
    bool writing = false;  // a thread is writing bands
    std::string failure;   // why the file could not be written
    std::atomic<bool> cancelled = false;
    // How long one chunk and one band take, as lately seen: how long a thread waits before it makes
    // what it waits for itself.
    std::atomic<double> chunk_seconds = 100e-6;
    double band_seconds = 1e-3;
    std::vector<std::unique_ptr<RowLooks>> all_rows;
    std::vector<RowLooks*> free_rows;
    std::vector<std::unique_ptr<ChunkBlock[]>> all_blocks;  // a task's worth at a time
    std::vector<ChunkBlock*> free_blocks;
    std::vector<std::unique_ptr<BandWork>> all_works;
    std::vector<BandWork*> free_works;
};

using Held = std::unique_lock<PipeLock>;

// A pause in a spinning wait, so that the processor's other thread and the memory bus go on.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 16; i++) _mm_pause();
#endif
}

void PipeLock::lock() {
    if (spin) {
        // Long enough for any holder that runs; one that does not may be queued behind this very thread.
        const Clock::time_point until = Clock::now() + SPIN_FOR_LOCK;
        while (Clock::now() < until) {
            if (mutex.try_lock()) return;
            relax();
        }
    }
    mutex.lock();
}

Vec2i chunk_at(const MapRequest& request, uint64_t column, uint64_t row) {
    return {static_cast<int64_t>(static_cast<uint64_t>(request.from.x) + column),
            static_cast<int64_t>(static_cast<uint64_t>(request.from.y) + row)};
}

// The atlas the looks are made with and drawn from: only at TILE_SIZE, and not for the biomes.
const AtlasImage* looks_atlas(const MapRequest& request) {
    return request.scale == TILE_SIZE && !request.biomes ? request.atlas : nullptr;
}

// A time seen counts at most half as much again as the estimate, so that the work of a thread the
// scheduler held up does not teach the others to wait that long.
double learnt(double estimate, Clock::time_point start) {
    const double seen = std::chrono::duration<double>(Clock::now() - start).count();
    return 0.875 * estimate + 0.125 * std::min(seen, 1.5 * estimate);
}

void changed(Pipeline& pipe) {
    pipe.changes.fetch_add(1, std::memory_order_relaxed);
    if (pipe.sleep_when_waiting) pipe.woken.notify_all();
}

int64_t steady_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A wait for work that should take about seconds: it ends when that time has passed since it began,
// however often other changes end a wait before. It spins with the lock let go: on a machine whose
// processors are all busy, a thread that sleeps is woken only a time slice later. With more threads
// than processors it sleeps instead, and lets the others run.
struct Patience {
    Clock::time_point deadline = Clock::time_point::max();

    // True on a change; false once the time is up, and the next wait then begins afresh.
    bool wait(Pipeline& pipe, Held& held, double seconds) {
        const Clock::time_point now = Clock::now();
        if (deadline == Clock::time_point::max())
            deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const uint64_t seen = pipe.changes.load(std::memory_order_relaxed);
        if (pipe.sleep_when_waiting) {
            // A change made without the lock may come unseen: the deadline ends the wait then.
            if (pipe.woken.wait_until(held, deadline) == std::cv_status::no_timeout) return true;
            deadline = Clock::time_point::max();
            return false;
        }
        held.unlock();
        bool changed = false;
        while (!changed && Clock::now() < deadline) {
            for (int i = 0; i < 4; i++) relax();
            changed = pipe.changes.load(std::memory_order_relaxed) != seen;
        }
        held.lock();
        if (changed) return true;
        deadline = Clock::time_point::max();
        return false;
    }
};

bool band_done(const Pipeline& pipe, uint64_t k) {
    const BandPlace& place = pipe.places[k % pipe.places.size()];
    return k < pipe.bands_written || (place.ready && place.band == k);
}

bool in_window(const Pipeline& pipe, uint64_t k) { return k < pipe.bands_written + pipe.places.size(); }

// Whether work that a thread began then, and that takes about seconds, may be held up: only then is it
// made again.
bool overdue(Clock::time_point begun, double seconds) {
    return Clock::now() - begun > std::chrono::duration<double>(2 * seconds);
}

bool chunk_wanted(const Pipeline& pipe, const RowLooks& looks, uint64_t column) {
    if (looks.chunks[column].load(std::memory_order_acquire)) return false;
    if (looks.makers[column].load(std::memory_order_relaxed) == 0) return true;
    const double since = 1e-9 * static_cast<double>(steady_ns() - looks.begun[column].load(std::memory_order_relaxed));
    return since > 2 * pipe.chunk_seconds.load(std::memory_order_relaxed);
}

bool band_wanted(const Pipeline& pipe, uint64_t k) {
    const BandPlace& place = pipe.places[k % pipe.places.size()];
    return !band_done(pipe, k) && (place.making != k || overdue(place.begun, pipe.band_seconds));
}

// The blocks go back once the row is retired and nobody reads it.
void release_row(Pipeline& pipe, RowLooks* looks) {
    if (!looks->retired || looks->users > 0) return;
    for (uint64_t c = 0; c < pipe.size->chunks_x; c++) {
        if (ChunkBlock* block = looks->chunks[c].exchange(nullptr)) pipe.free_blocks.push_back(block);
    }
    pipe.free_rows.push_back(looks);
}

// Row's looks, when its slot holds it or may pass to it now; else null.
RowLooks* row_looks(Pipeline& pipe, uint64_t row) {
    LookSlot& slot = pipe.slots[row % pipe.slots.size()];
    if (slot.looks && slot.looks->row == static_cast<int64_t>(row)) return slot.looks;
    // The row itself was there and is done with: a task of it found late must not take it again.
    if (!slot.looks && slot.done_row >= static_cast<int64_t>(row)) return nullptr;
    const int64_t there = slot.looks ? slot.looks->row : slot.done_row;
    const uint64_t done = slot.looks ? slot.looks->bands_done : pipe.layout.bands_per_row;
    if (!row_may_take_slot(pipe.layout, there, done, row)) return nullptr;
    if (slot.looks) {
        slot.done_row = slot.looks->row;
        slot.looks->retired = true;
        release_row(pipe, slot.looks);
        slot.looks = nullptr;
    }
    if (pipe.free_rows.empty() && pipe.all_rows.size() < pipe.most_rows) {
        pipe.all_rows.push_back(std::make_unique<RowLooks>());
        pipe.free_rows.push_back(pipe.all_rows.back().get());
    }
    // None free: a thread held up still reads an old row, and memory allows no other.
    if (pipe.free_rows.empty()) return nullptr;
    RowLooks* looks = pipe.free_rows.back();
    pipe.free_rows.pop_back();
    looks->row = static_cast<int64_t>(row);
    if (looks->room < pipe.size->chunks_x) {
        looks->room = pipe.size->chunks_x;
        looks->chunks = std::make_unique<std::atomic<ChunkBlock*>[]>(looks->room);
        looks->makers = std::make_unique<std::atomic<uint32_t>[]>(looks->room);
        looks->begun = std::make_unique<std::atomic<int64_t>[]>(looks->room);
    }
    for (uint64_t c = 0; c < pipe.size->chunks_x; c++) looks->makers[c].store(0, std::memory_order_relaxed);
    looks->chunks_done = 0;
    looks->bands_done = 0;
    looks->users = 0;
    looks->retired = false;
    slot.looks = looks;
    return looks;
}

// Gives the worker blocks for a group of chunks: from the pool, and those it lacks made with the lock let
// go, since a new block's first touch is a page fault that would hold every other thread up. The lock is
// held on entry and on return.
void stock_blocks(Pipeline& pipe, Held& held, Worker& worker) {
    while (worker.blocks.size() < MAP_CHUNKS_PER_TASK && !pipe.free_blocks.empty()) {
        worker.blocks.push_back(pipe.free_blocks.back());
        pipe.free_blocks.pop_back();
    }
    if (worker.blocks.size() == MAP_CHUNKS_PER_TASK) return;
    const uint64_t missing = MAP_CHUNKS_PER_TASK - worker.blocks.size();
    held.unlock();
    // Its looks untouched, so that their pages are first written by the thread that fills them.
    std::unique_ptr<ChunkBlock[]> made = std::make_unique_for_overwrite<ChunkBlock[]>(missing);
    held.lock();
    for (uint64_t b = 0; b < missing; b++) worker.blocks.push_back(&made[b]);
    pipe.all_blocks.push_back(std::move(made));
}

// Makes chunk column of the row into one of the worker's blocks and hands it to the row if it is the
// first. Runs without the lock, on a row the caller holds (users) and a worker with a block.
void make_chunk(Pipeline& pipe, Worker& worker, RowLooks* looks, uint64_t row, uint64_t column) {
    looks->makers[column].fetch_add(1, std::memory_order_relaxed);
    looks->begun[column].store(steady_ns(), std::memory_order_relaxed);
    ChunkBlock* block = worker.blocks.back();
    const Clock::time_point start = Clock::now();
    MapCounts counts;
    std::string report;
    // Made in this buffer, which stays in this thread's cache, and then copied whole into the block:
    // a line that other threads last read is then taken over once, not per tile.
    ChunkLooks fresh;
    load_chunk_looks(*pipe.request, *pipe.saved, chunk_at(*pipe.request, column, row), fresh, counts,
                     [&report](const std::string& line) { report = line; });
    if (looks_atlas(*pipe.request)) {
        std::memcpy(block->looks.tint.data(), fresh.tint.data(), sizeof fresh.tint);
        std::memcpy(block->looks.cell.data(), fresh.cell.data(), sizeof fresh.cell);
    } else {
        std::memcpy(block->looks.rgb.data(), fresh.rgb.data(), sizeof fresh.rgb);
    }
    pipe.chunk_seconds.store(learnt(pipe.chunk_seconds.load(std::memory_order_relaxed), start),
                             std::memory_order_relaxed);
    ChunkBlock* none = nullptr;
    if (!looks->chunks[column].compare_exchange_strong(none, block, std::memory_order_acq_rel)) return;
    worker.blocks.pop_back();
    pipe.counts->from_files.fetch_add(counts.from_files.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pipe.counts->damaged.fetch_add(counts.damaged.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pipe.counts->drawn.fetch_add(1, std::memory_order_relaxed);
    if (looks->chunks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == pipe.size->chunks_x) changed(pipe);
    if (!report.empty()) (*pipe.report)(report);
}

// Makes the chunks of columns first to last - 1 that are still wanted, on a row the caller found
// under the lock; returns with the lock held.
void make_chunks(Pipeline& pipe, Held& held, Worker& worker, RowLooks* looks, uint64_t row, uint64_t first,
                 uint64_t last) {
    looks->users++;
    stock_blocks(pipe, held, worker);
    held.unlock();
    for (uint64_t column = first; column < last && !worker.blocks.empty(); column++) {
        if (chunk_wanted(pipe, *looks, column)) make_chunk(pipe, worker, looks, row, column);
    }
    held.lock();
    looks->users--;
    release_row(pipe, looks);
}

// Writes the bands done, in order from the next one; the lock is held, and let go while writing.
void write_ready(Pipeline& pipe, Held& held) {
    if (pipe.writing) return;
    pipe.writing = true;
    const MapLayout& layout = pipe.layout;
    const uint64_t side = static_cast<uint64_t>(CHUNK_SIZE * pipe.request->scale);
    while (!pipe.cancelled && pipe.bands_written < pipe.total_bands) {
        const uint64_t k = pipe.bands_written;
        BandPlace& place = pipe.places[k % pipe.places.size()];
        if (!(place.ready && place.band == k)) break;
        held.unlock();
        // Nobody touches a place that holds a band done until it is written.
        const std::string failure = png_write_piece(pipe.writer, place.piece);
        const uint64_t rows_before = (k / layout.bands_per_row) * side;
        pipe.counts->rows_written.store(
            rows_before + std::min<uint64_t>((k % layout.bands_per_row + 1) * layout.band_rows, side),
            std::memory_order_relaxed);
        held.lock();
        place.ready = false;
        pipe.bands_written = k + 1;
        changed(pipe);
        if (!failure.empty()) pipe.failure = failure, pipe.cancelled = true;
    }
    // Under the same hold as the last look: a band done from now on is written by its maker.
    pipe.writing = false;
}

// Draws and compresses band k and puts it in its place if it is the first. The row's looks must all
// be there and k within the places. Called with the lock held, returns with it held; false when no
// room to work in is free.
bool make_band(Pipeline& pipe, Held& held, RowLooks* looks, uint64_t k) {
    if (pipe.free_works.empty()) {
        if (pipe.all_works.size() >= pipe.places.size()) return false;
        pipe.all_works.push_back(std::make_unique<BandWork>());
        pipe.free_works.push_back(pipe.all_works.back().get());
    }
    BandWork* work = pipe.free_works.back();
    pipe.free_works.pop_back();
    BandPlace& place = pipe.places[k % pipe.places.size()];
    place.making = k;
    place.begun = Clock::now();
    looks->users++;
    held.unlock();
    const Clock::time_point start = Clock::now();
    const MapLayout& layout = pipe.layout;
    const uint64_t band = k % layout.bands_per_row;
    const int64_t side = CHUNK_SIZE * pipe.request->scale;
    const uint64_t first_row = band * layout.band_rows;
    const uint64_t rows = std::min<uint64_t>(layout.band_rows, side - first_row);
    const uint64_t row_bytes = pipe.size->width * MAP_BYTES_PER_PIXEL;
    std::vector<uint8_t>& raw = work->raw;
    raw.resize(rows * (row_bytes + 1));
    const AtlasImage* atlas = looks_atlas(*pipe.request);
    for (uint64_t r = 0; r < rows; r++) raw[r * (row_bytes + 1)] = FILTER_NONE;
    // Chunk by chunk, so that the looks each chunk's thread left are read in one sweep.
    for (uint64_t column = 0; column < pipe.size->chunks_x; column++) {
        for (uint64_t r = 0; r < rows; r++) {
            draw_look_row(looks->chunks[column].load(std::memory_order_relaxed)->looks, pipe.request->scale, atlas, pipe.request->grid,
                          static_cast<int64_t>(first_row + r), 0, CHUNK_SIZE,
                          &raw[r * (row_bytes + 1) + 1 + column * side * MAP_BYTES_PER_PIXEL]);
        }
    }
    deflate_piece(work->deflater, raw.data(), raw.size(), k + 1 == pipe.total_bands, work->piece);
    held.lock();
    pipe.band_seconds = learnt(pipe.band_seconds, start);
    looks->users--;
    if (!band_done(pipe, k)) {
        std::swap(place.piece, work->piece);
        place.band = k;
        place.ready = true;
        looks->bands_done++;
        changed(pipe);
    }
    release_row(pipe, looks);
    pipe.free_works.push_back(work);
    write_ready(pipe, held);
    return true;
}

// What holds band k up, made by this thread: one of its row's chunks, or the band itself, or what
// holds up the band its place waits for. The lock is held. False when nothing could be done.
bool help_toward(Pipeline& pipe, Held& held, Worker& worker, uint64_t k) {
    for (int depth = 0; depth < 4; depth++) {
        if (band_done(pipe, k)) return false;
        if (!in_window(pipe, k)) {
            k = pipe.bands_written;  // its place waits for the writer, who waits for this band
            continue;
        }
        const uint64_t row = k / pipe.layout.bands_per_row;
        RowLooks* looks = row_looks(pipe, row);
        if (!looks) {
            // The slot still holds an earlier row: its first band not yet made.
            const RowLooks* earlier = pipe.slots[row % pipe.slots.size()].looks;
            if (!earlier) return false;
            const uint64_t first = static_cast<uint64_t>(earlier->row) * pipe.layout.bands_per_row;
            uint64_t next = first;
            while (next < first + pipe.layout.bands_per_row && band_done(pipe, next)) next++;
            if (next == first + pipe.layout.bands_per_row || next >= k) return false;
            k = next;
            continue;
        }
        if (looks->chunks_done < pipe.size->chunks_x) {
            // The chunk fewest threads are making, from the end of the row, where its makers come last.
            uint64_t best = pipe.size->chunks_x;
            for (uint64_t c = pipe.size->chunks_x; c-- > 0;) {
                if (chunk_wanted(pipe, *looks, c) &&
                    (best == pipe.size->chunks_x || looks->makers[c].load() < looks->makers[best].load()))
                    best = c;
            }
            if (best == pipe.size->chunks_x) return false;
            make_chunks(pipe, held, worker, looks, row, best, best + 1);
            return true;
        }
        return band_wanted(pipe, k) && make_band(pipe, held, looks, k);
    }
    return false;
}

// Each task takes the lock if the one before let it go and returns with it held, so that a thread going
// from task to task meets the others there once, not twice.
void run_chunk_task(Pipeline& pipe, Held& held, Worker& worker, uint64_t row, uint64_t group) {
    if (!held.owns_lock()) held.lock();
    RowLooks* looks = nullptr;
    Patience patience;
    while (!pipe.cancelled && !(looks = row_looks(pipe, row))) {
        // Made and drawn already by threads that found this task late.
        const LookSlot& slot = pipe.slots[row % pipe.slots.size()];
        if (slot.looks ? slot.looks->row > static_cast<int64_t>(row) : slot.done_row >= static_cast<int64_t>(row))
            return;
        if (patience.wait(pipe, held, pipe.band_seconds)) continue;
        // The band that frees the slot: the first of the row there not yet made.
        const RowLooks* earlier = pipe.slots[row % pipe.slots.size()].looks;
        if (earlier) {
            uint64_t k = static_cast<uint64_t>(earlier->row) * pipe.layout.bands_per_row;
            while (band_done(pipe, k)) k++;
            while (!pipe.cancelled && help_toward(pipe, held, worker, k)) {
            }
        }
    }
    if (pipe.cancelled) return;
    const uint64_t first = group * MAP_CHUNKS_PER_TASK;
    const uint64_t last = std::min<uint64_t>(first + MAP_CHUNKS_PER_TASK, pipe.size->chunks_x);
    make_chunks(pipe, held, worker, looks, row, first, last);
}

void run_band_task(Pipeline& pipe, Held& held, Worker& worker, uint64_t row, uint64_t band) {
    const uint64_t k = row * pipe.layout.bands_per_row + band;
    if (!held.owns_lock()) held.lock();
    Patience patience;
    while (!pipe.cancelled && !band_done(pipe, k)) {
        RowLooks* looks = in_window(pipe, k) ? row_looks(pipe, row) : nullptr;
        if (looks && looks->chunks_done == pipe.size->chunks_x && band_wanted(pipe, k) &&
            make_band(pipe, held, looks, k))
            return;
        const double awaited = looks && looks->chunks_done < pipe.size->chunks_x ? pipe.chunk_seconds.load() : pipe.band_seconds;
        if (!patience.wait(pipe, held, awaited)) {
            while (!pipe.cancelled && help_toward(pipe, held, worker, k)) {
            }
        }
    }
}

void run_tasks(Pipeline& pipe) {
    Worker worker;
    Held held(pipe.lock, std::defer_lock);
    for (uint64_t t = pipe.next_task++; t < pipe.total_tasks && !pipe.cancelled; t = pipe.next_task++) {
        // Step s: the chunks of row s, then the bands of row s - band_lag, whose chunks were begun
        // that many steps before and are most likely done, so that a band seldom waits.
        const uint64_t step = t / pipe.tasks_per_row;
        const uint64_t within = t % pipe.tasks_per_row;
        if (within < pipe.layout.chunk_tasks_per_row) {
            if (step < pipe.size->chunks_y) run_chunk_task(pipe, held, worker, step, within);
        } else if (step >= pipe.layout.band_lag) {
            run_band_task(pipe, held, worker, step - pipe.layout.band_lag, within - pipe.layout.chunk_tasks_per_row);
        }
    }
    if (!held.owns_lock()) held.lock();
    pipe.free_blocks.insert(pipe.free_blocks.end(), worker.blocks.begin(), worker.blocks.end());
}

}  // namespace

void load_chunk_looks(const MapRequest& request, const SavedChunks& saved, Vec2i position, ChunkLooks& looks,
                      MapCounts& counts, const MapReport& report) {
    const AtlasImage* atlas = looks_atlas(request);
    if (request.biomes) {
        looks_of_biomes(position, request.seed, looks);
    } else if (!has_file(saved, position)) {
        looks_of_chunk(game::generate_chunk(position, request.seed), atlas, looks);
    } else {
        const std::string path = game::chunk_file_path(request.world, position);
        const ChunkFileRead file = game::read_chunk_file(path);
        if (file.chunk) {
            looks_of_chunk(*file.chunk, atlas, looks);
            counts.from_files.fetch_add(1, std::memory_order_relaxed);
        } else {
            if (!file.damage.empty()) {
                const char* what = file.kind == game::UNREADABLE ? "cannot be read" : "is damaged";
                report("chunk file " + path + " " + what + " (" + file.damage +
                       "): drawn as generated, the file left as it is");
                counts.damaged.fetch_add(1, std::memory_order_relaxed);
            }
            looks_of_chunk(game::generate_chunk(position, request.seed), atlas, looks);
        }
    }
    counts.drawn.fetch_add(1, std::memory_order_relaxed);
}

std::string render_png(const MapRequest& request, const SavedChunks& saved, const MapSize& size, int64_t threads,
                       int fd, MapCounts& counts, const MapReport& report) {
    Pipeline pipe;
    pipe.request = &request;
    pipe.saved = &saved;
    pipe.size = &size;
    pipe.counts = &counts;
    pipe.report = &report;
    pipe.layout = map_layout(size, request.scale, threads);
    pipe.tasks_per_row = pipe.layout.chunk_tasks_per_row + pipe.layout.bands_per_row;
    pipe.total_tasks = pipe.tasks_per_row * (size.chunks_y + pipe.layout.band_lag);
    pipe.total_bands = pipe.layout.bands_per_row * size.chunks_y;
    pipe.slots.resize(pipe.layout.rows_in_flight);
    // Beyond the slots, rows that a thread held up may still read, within the looks' share of memory.
    const uint64_t row_bytes = size.chunks_x * sizeof(ChunkBlock);
    pipe.most_rows = std::max<uint64_t>(pipe.layout.rows_in_flight, LOOK_BYTES / std::max<uint64_t>(row_bytes, 1));
    pipe.places = std::vector<BandPlace>(pipe.layout.bands_in_flight);
    pipe.sleep_when_waiting = threads > processor_count();
    pipe.lock.spin = !pipe.sleep_when_waiting;
    pipe.failure = png_begin(pipe.writer, fd, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
    if (!pipe.failure.empty()) return pipe.failure;
    std::vector<std::thread> workers;
    for (int64_t t = 0; t < threads; t++) workers.emplace_back([&pipe] { run_tasks(pipe); });
    for (std::thread& worker : workers) worker.join();
    if (pipe.failure.empty()) pipe.failure = png_end(pipe.writer);
    return pipe.failure;
}

int64_t processor_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace tarnel_map
