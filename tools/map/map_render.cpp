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
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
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
#include "tools/map/map_palette.h"
#include "tools/map/png_stream.h"

namespace tarnel_map {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t FILTER_NONE = 0;
constexpr uint64_t NO_BAND = UINT64_MAX;
// The lock is held for a few microseconds at a time.
constexpr std::chrono::microseconds SPIN_FOR_LOCK{50};

// One chunk's looks, made by one thread in a block of its own and handed to its row when it is the
// first made; only that one counts the chunk and reports its file, so that each is counted once. The
// row gives it back the block it kept for that chunk, so that blocks change hands without a pool. On a
// page of its own: below the atlas scale only the first of its two pages is ever written, and the second
// is never touched.
struct alignas(4096) ChunkBlock {
    ChunkLooks looks;
};

// The looks of one row of chunks. A thread making a chunk or drawing a band holds the row (users), so
// that it passes to no other row, and is reused only when no thread uses it, even one held up after its
// work was made again. A chunk task takes, fills and lets go of its row without the lock, so that threads
// seldom meet there: the lock's holder may be the thread the scheduler puts aside. A thread may count
// itself a user of a row it then finds is not the one it wants, and lets go at once: users is therefore
// never reset, and a row is given back only once however many find it retired.
struct RowLooks {
    std::atomic<int64_t> row = -1;
    uint64_t room = 0;  // chunks the arrays below hold
    std::unique_ptr<std::atomic<ChunkBlock*>[]> chunks;  // null until made
    std::unique_ptr<ChunkBlock*[]> spare;                // the block a chunk's first maker takes for its own
    std::unique_ptr<std::atomic<uint32_t>[]> makers;     // threads making each chunk
    std::unique_ptr<std::atomic<int64_t>[]> begun;       // when its last maker began, steady nanoseconds
    std::atomic<uint64_t> chunks_done = 0;
    std::atomic<uint64_t> bands_done = 0;
    std::atomic<uint32_t> users = 0;
    std::atomic<bool> retired = false;  // its slot has passed to a later row
    bool given_back = false;            // among the free rows
};

// What drawing and compressing one band takes: a thread's while it works; its piece is then swapped
// with the one in the band's place.
struct BandWork {
    std::vector<uint8_t> rgb;  // the band's pixels before they become indices, with a palette
    std::vector<uint8_t> raw;
    PieceDeflater deflater;
    PngPiece piece;
};

// Band k is held in places[k % size] until written.
struct BandPlace {
    std::atomic<uint64_t> ready_band = NO_BAND;  // the band it holds done, until written
    uint64_t making = NO_BAND;  // the band a thread began to make last, and when
    Clock::time_point begun;
    PngPiece piece;
};

// Row r's looks lie in slots[r % size]; null once the row there is done with and no looks are free
// for the next, since a thread held up still reads some.
struct LookSlot {
    std::atomic<RowLooks*> looks = nullptr;  // written under the lock, read also without it
    int64_t done_row = -1;  // the row last there, while looks is null
};

// What a thread keeps between tasks: the block it makes its next chunk in.
struct Worker {
    ChunkBlock* block = nullptr;
};

// The pipeline's lock. While the threads are no more than the processors a thread waits for it spinning a
// while, then yielding, and never sleeps on it: its holder lets go within microseconds, while a waiter that
// sleeps is woken on a busy machine only a time slice later, and every thread that comes meanwhile queues
// behind it.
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

    bool sleep_when_waiting = false;    // more threads than processors: a spinning one would starve the rest
    std::condition_variable_any woken;  // then they sleep, and each change wakes them
    PngWriter writer;
    const PngPalette* palette = nullptr;  // null: RGB
    bool by_place = false;                // a palette and flat squares: the looks hold places, not colours
    std::array<int16_t, 256> brighter{};  // with the grid, the place of each place's colour brightened
    // A colour that is not in the palette: the map is drawn again in RGB.
    std::atomic<bool> off_palette = false;

    PipeLock lock;                  // guards what follows
    std::vector<LookSlot> slots;    // row r in slots[r % size]
    std::vector<BandPlace> places;  // band k in places[k % size]
    std::atomic<uint64_t> bands_written = 0;  // written under the lock, like the atomics below; read also without it
    bool writing = false;  // a thread is writing bands
    std::string failure;   // why the file could not be written
    std::atomic<bool> cancelled = false;
    // How long one chunk and one band take, as lately seen: how long a thread waits before it makes
    // what it waits for itself.
    std::atomic<double> chunk_seconds = 100e-6;
    double band_seconds = 1e-3;
    std::vector<std::unique_ptr<RowLooks>> all_rows;
    std::vector<RowLooks*> free_rows;
    std::vector<std::unique_ptr<ChunkBlock[]>> all_blocks;  // a row's worth at a time, and one per thread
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
        // Its holder is not running: give the processor up, maybe to it, rather than sleep on the mutex,
        // from which a busy machine wakes a thread only a time slice after the holder lets go.
        while (!mutex.try_lock()) sched_yield();
        return;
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
    if (pipe.sleep_when_waiting) pipe.woken.notify_all();
}

int64_t steady_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A wait for work that should take about seconds: it ends when that time has passed since it began,
// however often the thing awaited moves before. It spins with the lock let go, watching only what it
// waits for (moved, read without the lock), so that threads waiting for other things do not all come
// back to the lock at each change: on a machine whose processors are all busy, a thread that sleeps is
// woken only a time slice later. With more threads than processors it sleeps instead, and lets the
// others run.
struct Patience {
    Clock::time_point deadline = Clock::time_point::max();

    // True once moved; false once the time is up, and the next wait then begins afresh.
    template <typename Moved>
    bool wait(Pipeline& pipe, Held& held, double seconds, const Moved& moved) {
        const Clock::time_point now = Clock::now();
        if (deadline == Clock::time_point::max())
            deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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
            changed = moved();
        }
        held.lock();
        if (changed) return true;
        deadline = Clock::time_point::max();
        return false;
    }
};

bool band_done(const Pipeline& pipe, uint64_t k) {
    const BandPlace& place = pipe.places[k % pipe.places.size()];
    return k < pipe.bands_written.load() || place.ready_band.load() == k;
}

bool in_window(const Pipeline& pipe, uint64_t k) { return k < pipe.bands_written + pipe.places.size(); }

// What band k waits for, as far as it can be read without the lock: when it changes, the band may be done,
// or be made, or its row's looks may take their slot.
struct BandView {
    bool done = false;
    bool has_place = false;           // among the places of the bands not yet written
    const RowLooks* there = nullptr;  // in the slot of the band's row
    bool there_drawn = false;         // all the bands of the row there
    bool chunks_made = false;         // all the chunks of the band's row, if it is there

    bool operator==(const BandView&) const = default;
};

BandView view_of(const Pipeline& pipe, uint64_t k) {
    const uint64_t row = k / pipe.layout.bands_per_row;
    BandView view = {.done = band_done(pipe, k),
                     .has_place = in_window(pipe, k),
                     .there = pipe.slots[row % pipe.slots.size()].looks.load()};
    if (view.there) {
        view.there_drawn = view.there->bands_done.load() == pipe.layout.bands_per_row;
        view.chunks_made = view.there->row.load() == static_cast<int64_t>(row) &&
                           view.there->chunks_done.load() == pipe.size->chunks_x;
    }
    return view;
}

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

// The row goes back once it is retired and nobody reads it. The lock is held.
void release_row(Pipeline& pipe, RowLooks* looks) {
    if (!looks->retired.load() || looks->users.load() > 0 || looks->given_back) return;
    looks->given_back = true;
    pipe.free_rows.push_back(looks);
}

// Lets go of a row held without the lock; the last user of a retired row gives it back.
void let_go(Pipeline& pipe, RowLooks* looks) {
    if (looks->users.fetch_sub(1) != 1 || !looks->retired.load()) return;
    const Held held(pipe.lock);
    release_row(pipe, looks);
}

// Row's looks, held, when its slot holds it already: found without the lock; else null. The row is
// counted held before it is checked again, so that whoever retires it meanwhile either sees this user or
// is seen.
RowLooks* hold_row_unlocked(Pipeline& pipe, uint64_t row) {
    const LookSlot& slot = pipe.slots[row % pipe.slots.size()];
    RowLooks* looks = slot.looks.load();
    if (!looks || looks->row.load() != static_cast<int64_t>(row)) return nullptr;
    looks->users.fetch_add(1);
    if (slot.looks.load() == looks && looks->row.load() == static_cast<int64_t>(row) && !looks->retired.load())
        return looks;
    let_go(pipe, looks);
    return nullptr;
}

// Row's looks, when its slot holds it or may pass to it now; else null.
RowLooks* row_looks(Pipeline& pipe, uint64_t row) {
    LookSlot& slot = pipe.slots[row % pipe.slots.size()];
    RowLooks* there_now = slot.looks.load();
    if (there_now && there_now->row == static_cast<int64_t>(row)) return there_now;
    // The row itself was there and is done with: a task of it found late must not take it again.
    if (!there_now && slot.done_row >= static_cast<int64_t>(row)) return nullptr;
    const int64_t there = there_now ? there_now->row.load() : slot.done_row;
    const uint64_t done = there_now ? there_now->bands_done.load() : pipe.layout.bands_per_row;
    if (!row_may_take_slot(pipe.layout, there, done, row)) return nullptr;
    if (there_now) {
        slot.done_row = there;
        slot.looks = nullptr;
        there_now->retired = true;
        release_row(pipe, there_now);
    }
    if (pipe.free_rows.empty() && pipe.all_rows.size() < pipe.most_rows) {
        pipe.all_rows.push_back(std::make_unique<RowLooks>());
        pipe.free_rows.push_back(pipe.all_rows.back().get());
    }
    // None free: a thread held up still reads an old row, and memory allows no other.
    if (pipe.free_rows.empty()) return nullptr;
    RowLooks* looks = pipe.free_rows.back();
    pipe.free_rows.pop_back();
    if (looks->room < pipe.size->chunks_x) {
        looks->room = pipe.size->chunks_x;
        looks->chunks = std::make_unique<std::atomic<ChunkBlock*>[]>(looks->room);
        looks->spare = std::make_unique<ChunkBlock*[]>(looks->room);
        looks->makers = std::make_unique<std::atomic<uint32_t>[]>(looks->room);
        looks->begun = std::make_unique<std::atomic<int64_t>[]>(looks->room);
        // Untouched, so that their pages are first written by the threads that fill them.
        std::unique_ptr<ChunkBlock[]> made = std::make_unique_for_overwrite<ChunkBlock[]>(looks->room);
        for (uint64_t c = 0; c < looks->room; c++) looks->spare[c] = &made[c];
        pipe.all_blocks.push_back(std::move(made));
    }
    for (uint64_t c = 0; c < pipe.size->chunks_x; c++) {
        // A chunk made holds the block its maker gave; one never made still has its spare.
        if (ChunkBlock* block = looks->chunks[c].exchange(nullptr, std::memory_order_relaxed)) looks->spare[c] = block;
        looks->makers[c].store(0, std::memory_order_relaxed);
    }
    looks->chunks_done = 0;
    looks->bands_done = 0;
    looks->retired = false;
    looks->given_back = false;
    looks->row = static_cast<int64_t>(row);
    slot.looks = looks;
    return looks;
}

// Ends the pass from any thread, with the lock or without: the waits all end by their deadlines.
void give_up_palette(Pipeline& pipe) {
    pipe.off_palette = true;
    pipe.cancelled = true;
    changed(pipe);
}

// Makes chunk column of the row into the worker's block and hands it to the row if it is the first.
// Runs without the lock, on a row the caller holds (users).
void make_chunk(Pipeline& pipe, Worker& worker, RowLooks* looks, uint64_t row, uint64_t column) {
    looks->makers[column].fetch_add(1, std::memory_order_relaxed);
    looks->begun[column].store(steady_ns(), std::memory_order_relaxed);
    ChunkBlock* block = worker.block;
    const Clock::time_point start = Clock::now();
    MapCounts counts;
    std::string report;
    // Made in this buffer, which stays in this thread's cache, and then copied whole into the block:
    // a line that other threads last read is then taken over once, not per tile.
    ChunkLooks fresh;
    if (!load_chunk_looks(
            *pipe.request, *pipe.saved, chunk_at(*pipe.request, column, row), fresh, counts,
            [&report](const std::string& line) { report = line; }, pipe.by_place ? pipe.palette : nullptr))
        give_up_palette(pipe);
    if (looks_atlas(*pipe.request)) {
        std::memcpy(block->looks.tint.data(), fresh.tint.data(), sizeof fresh.tint);
        std::memcpy(block->looks.cell.data(), fresh.cell.data(), sizeof fresh.cell);
    } else if (pipe.by_place) {
        std::memcpy(block->looks.place.data(), fresh.place.data(), sizeof fresh.place);
    } else {
        std::memcpy(block->looks.rgb.data(), fresh.rgb.data(), sizeof fresh.rgb);
    }
    pipe.chunk_seconds.store(learnt(pipe.chunk_seconds.load(std::memory_order_relaxed), start),
                             std::memory_order_relaxed);
    ChunkBlock* none = nullptr;
    if (!looks->chunks[column].compare_exchange_strong(none, block, std::memory_order_acq_rel)) return;
    // Only this thread won the chunk, and the row is not reused while it holds it.
    worker.block = looks->spare[column];
    pipe.counts->from_files.fetch_add(counts.from_files.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pipe.counts->damaged.fetch_add(counts.damaged.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pipe.counts->drawn.fetch_add(1, std::memory_order_relaxed);
    if (looks->chunks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == pipe.size->chunks_x) changed(pipe);
    if (!report.empty()) (*pipe.report)(report);
}

// Makes the chunks of columns first to last - 1 that are still wanted, on a row the caller holds, and
// lets go of it. Runs without the lock.
void make_chunks(Pipeline& pipe, Worker& worker, RowLooks* looks, uint64_t row, uint64_t first, uint64_t last) {
    for (uint64_t column = first; column < last; column++) {
        if (chunk_wanted(pipe, *looks, column)) make_chunk(pipe, worker, looks, row, column);
    }
    let_go(pipe, looks);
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
        if (place.ready_band.load() != k) break;
        held.unlock();
        // Nobody touches a place that holds a band done until it is written.
        const std::string failure = png_write_piece(pipe.writer, place.piece);
        const uint64_t rows_before = (k / layout.bands_per_row) * side;
        pipe.counts->rows_written.store(
            rows_before + std::min<uint64_t>((k % layout.bands_per_row + 1) * layout.band_rows, side),
            std::memory_order_relaxed);
        held.lock();
        pipe.bands_written = k + 1;
        place.ready_band = NO_BAND;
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
        pipe.all_works.back()->deflater.runs_only = !looks_atlas(*pipe.request);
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
    const uint64_t row_bytes = png_row_bytes(pipe.size->width, pipe.palette);
    std::vector<uint8_t>& raw = work->raw;
    raw.resize(rows * (row_bytes + 1));
    // With a palette the pixels (or the looks' places) are drawn apart, then packed row by row; without,
    // in place.
    const uint64_t drawn_bytes = pipe.by_place ? 1 : MAP_BYTES_PER_PIXEL;
    uint8_t* pixels = raw.data() + 1;
    uint64_t pixel_stride = row_bytes + 1;
    if (pipe.palette) {
        work->rgb.resize(rows * pipe.size->width * drawn_bytes);
        pixels = work->rgb.data();
        pixel_stride = pipe.size->width * drawn_bytes;
    }
    const AtlasImage* atlas = looks_atlas(*pipe.request);
    const int16_t* brighter = pipe.request->grid ? pipe.brighter.data() : nullptr;
    for (uint64_t r = 0; r < rows; r++) raw[r * (row_bytes + 1)] = FILTER_NONE;
    bool in_palette = true;
    // Chunk by chunk, so that the looks each chunk's thread left are read in one sweep.
    for (uint64_t column = 0; column < pipe.size->chunks_x; column++) {
        const ChunkLooks& chunk = looks->chunks[column].load(std::memory_order_relaxed)->looks;
        for (uint64_t r = 0; r < rows; r++) {
            uint8_t* out = &pixels[r * pixel_stride + column * side * drawn_bytes];
            if (pipe.by_place) {
                in_palette &=
                    draw_place_row(chunk, pipe.request->scale, brighter, static_cast<int64_t>(first_row + r), out);
            } else {
                draw_look_row(chunk, pipe.request->scale, atlas, pipe.request->grid,
                              static_cast<int64_t>(first_row + r), 0, CHUNK_SIZE, out);
            }
        }
    }
    for (uint64_t r = 0; pipe.palette && in_palette && r < rows; r++) {
        uint8_t* out = &raw[r * (row_bytes + 1) + 1];
        if (pipe.by_place) {
            pack_places(&pixels[r * pixel_stride], pipe.size->width, pipe.palette->bits, out);
        } else {
            in_palette = index_row(*pipe.palette, &pixels[r * pixel_stride], pipe.size->width, out);
        }
    }
    if (in_palette) deflate_piece(work->deflater, raw.data(), raw.size(), k + 1 == pipe.total_bands, work->piece);
    held.lock();
    pipe.band_seconds = learnt(pipe.band_seconds, start);
    looks->users--;
    if (!in_palette) {
        give_up_palette(pipe);
    } else if (!band_done(pipe, k)) {
        std::swap(place.piece, work->piece);
        place.ready_band = k;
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
            const RowLooks* earlier = pipe.slots[row % pipe.slots.size()].looks.load();
            if (!earlier) return false;
            const uint64_t first = static_cast<uint64_t>(earlier->row) * pipe.layout.bands_per_row;
            uint64_t next = first;
            while (next < first + pipe.layout.bands_per_row && band_done(pipe, next)) next++;
            if (next == first + pipe.layout.bands_per_row || next >= k) return false;
            k = next;
            continue;
        }
        if (looks->chunks_done < pipe.size->chunks_x) {
            // The chunk fewest threads are making, from the end of the row, where its makers come last;
            // looked for with the lock let go, since the row is long.
            looks->users++;
            held.unlock();
            uint64_t best = pipe.size->chunks_x;
            for (uint64_t c = pipe.size->chunks_x; c-- > 0;) {
                if (chunk_wanted(pipe, *looks, c) &&
                    (best == pipe.size->chunks_x || looks->makers[c].load() < looks->makers[best].load()))
                    best = c;
            }
            // With no chunk wanted, make_chunks only lets go of the row.
            make_chunks(pipe, worker, looks, row, best, std::min(best + 1, pipe.size->chunks_x));
            held.lock();
            return best < pipe.size->chunks_x;
        }
        return band_wanted(pipe, k) && make_band(pipe, held, looks, k);
    }
    return false;
}

// A task takes the lock only if the one before let it go, so that a thread going from task to task meets
// the others there once, not twice; a chunk task whose row is in its slot already takes it not at all,
// and returns without it.
void run_chunk_task(Pipeline& pipe, Held& held, Worker& worker, uint64_t row, uint64_t group) {
    const uint64_t first = group * MAP_CHUNKS_PER_TASK;
    const uint64_t last = std::min<uint64_t>(first + MAP_CHUNKS_PER_TASK, pipe.size->chunks_x);
    if (!held.owns_lock()) {
        if (RowLooks* looks = hold_row_unlocked(pipe, row)) {
            make_chunks(pipe, worker, looks, row, first, last);
            return;
        }
        held.lock();
    }
    RowLooks* looks = nullptr;
    Patience patience;
    while (!pipe.cancelled && !(looks = row_looks(pipe, row))) {
        // Made and drawn already by threads that found this task late.
        const LookSlot& slot = pipe.slots[row % pipe.slots.size()];
        const RowLooks* there = slot.looks.load();
        if (there ? there->row > static_cast<int64_t>(row) : slot.done_row >= static_cast<int64_t>(row)) return;
        const uint64_t first_band = row * pipe.layout.bands_per_row;
        const BandView seen = view_of(pipe, first_band);
        if (patience.wait(pipe, held, pipe.band_seconds, [&] { return view_of(pipe, first_band) != seen; })) continue;
        // The band that frees the slot: the first of the row there not yet made.
        const RowLooks* earlier = slot.looks.load();
        if (earlier) {
            uint64_t k = static_cast<uint64_t>(earlier->row) * pipe.layout.bands_per_row;
            while (band_done(pipe, k)) k++;
            while (!pipe.cancelled && help_toward(pipe, held, worker, k)) {
            }
        }
    }
    if (pipe.cancelled) return;
    looks->users++;
    held.unlock();
    make_chunks(pipe, worker, looks, row, first, last);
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
        const BandView seen = view_of(pipe, k);
        if (!patience.wait(pipe, held, awaited, [&] { return view_of(pipe, k) != seen; })) {
            while (!pipe.cancelled && help_toward(pipe, held, worker, k)) {
            }
        }
    }
}

void run_tasks(Pipeline& pipe, ChunkBlock* block) {
    Worker worker = {.block = block};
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
}

}  // namespace

bool load_chunk_looks(const MapRequest& request, const SavedChunks& saved, Vec2i position, ChunkLooks& looks,
                      MapCounts& counts, const MapReport& report, const PngPalette* places) {
    const AtlasImage* atlas = looks_atlas(request);
    bool found = true;
    const auto looks_of_chunk = [&](const Chunk& chunk, const AtlasImage* atlas, ChunkLooks& looks) {
        if (places) {
            found = places_of_chunk(chunk, *places, looks);
        } else {
            tarnel_map::looks_of_chunk(chunk, atlas, looks);
        }
    };
    if (request.biomes) {
        looks_of_biomes(position, request.seed, looks);
        if (places) {
            uint8_t of_tiles[CHUNK_SIZE * CHUNK_SIZE];
            found = places_of(*places, looks.rgb.data(), CHUNK_SIZE * CHUNK_SIZE, of_tiles);
            std::memcpy(looks.place.data(), of_tiles, sizeof of_tiles);
        }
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
    return found;
}

namespace {

struct Pass {
    std::string failure;
    bool off_palette = false;
};

Pass render_pass(const MapRequest& request, const SavedChunks& saved, const MapSize& size, int64_t threads, int fd,
                 MapCounts& counts, const MapReport& report, const PngPalette* palette) {
    Pipeline pipe;
    pipe.palette = palette;
    pipe.by_place = palette && !looks_atlas(request);
    for (size_t place = 0; palette && place < palette->colours.size(); place++) {
        const uint32_t colour = palette->colours[place];
        uint8_t pixel[3] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour >> 16)};
        brighten(pixel);
        uint8_t found = 0;
        pipe.brighter[place] = places_of(*palette, pixel, 1, &found) ? found : -1;
    }
    pipe.request = &request;
    pipe.saved = &saved;
    pipe.size = &size;
    pipe.counts = &counts;
    pipe.report = &report;
    pipe.layout = map_layout(size, request.scale, threads);
    pipe.tasks_per_row = pipe.layout.chunk_tasks_per_row + pipe.layout.bands_per_row;
    pipe.total_tasks = pipe.tasks_per_row * (size.chunks_y + pipe.layout.band_lag);
    pipe.total_bands = pipe.layout.bands_per_row * size.chunks_y;
    pipe.slots = std::vector<LookSlot>(pipe.layout.rows_in_flight);
    // Beyond the slots, rows that a thread held up may still read, within the looks' share of memory.
    const uint64_t row_bytes = size.chunks_x * sizeof(ChunkBlock);
    pipe.most_rows = std::max<uint64_t>(pipe.layout.rows_in_flight, LOOK_BYTES / std::max<uint64_t>(row_bytes, 1));
    pipe.places = std::vector<BandPlace>(pipe.layout.bands_in_flight);
    pipe.sleep_when_waiting = threads > processor_count();
    pipe.lock.spin = !pipe.sleep_when_waiting;
    pipe.failure =
        png_begin(pipe.writer, fd, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), palette);
    if (!pipe.failure.empty()) return {.failure = pipe.failure};
    // A block for each thread's first chunk; after that a thread takes the one its chunk's row kept.
    pipe.all_blocks.push_back(std::make_unique_for_overwrite<ChunkBlock[]>(threads));
    ChunkBlock* first_blocks = pipe.all_blocks.back().get();
    std::vector<std::thread> workers;
    for (int64_t t = 0; t < threads; t++)
        workers.emplace_back([&pipe, block = &first_blocks[t]] { run_tasks(pipe, block); });
    for (std::thread& worker : workers) worker.join();
    if (pipe.off_palette) return {.failure = {}, .off_palette = true};
    if (pipe.failure.empty()) pipe.failure = png_end(pipe.writer);
    return {.failure = pipe.failure};
}

}  // namespace

std::string render_png(const MapRequest& request, const SavedChunks& saved, const MapSize& size, int64_t threads,
                       int fd, MapCounts& counts, const MapReport& report) {
    std::optional<PngPalette> palette = map_palette(request);
    if (palette) index_every_colour(*palette);
    if (!palette) return render_pass(request, saved, size, threads, fd, counts, report, nullptr).failure;
    // Held until the pass is kept: a pass drawn again in RGB reports its chunks again.
    std::mutex lock;
    std::vector<std::string> lines;
    const MapReport held = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    };
    const Pass pass = render_pass(request, saved, size, threads, fd, counts, held, &*palette);
    if (!pass.off_palette) {
        for (const std::string& line : lines) report(line);
        return pass.failure;
    }
    // A chunk file's tile that no kind of the catalogue has: the whole map again, in RGB.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
    for (std::atomic<uint64_t>* count : {&counts.drawn, &counts.from_files, &counts.damaged, &counts.rows_written})
        count->store(0);
    return render_pass(request, saved, size, threads, fd, counts, report, nullptr).failure;
}

int64_t processor_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace tarnel_map
