// map_render.cpp: one list of tasks in the order of the image: for each row of chunks, groups of its
// chunks (their looks into one of a few slots) and, a row or more later, its bands. Threads take tasks from one counter,
// so a task only ever waits for earlier ones: a band for its row's looks and for a free place among
// the bands not yet written, a row's looks for the slot that an earlier row is done with.
#include "tools/map/map_render.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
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

constexpr int64_t CHUNKS_PER_TASK = 8;
constexpr uint8_t FILTER_NONE = 0;

struct LookSlot {
    int64_t row = -1;  // the row of chunks it holds
    uint64_t chunks_done = 0;
    uint64_t bands_done = 0;
    std::unique_ptr<ChunkLooks[]> looks;  // one for each chunk of the row
};

// Band k is drawn, compressed and held in places[k % size] until written. The places own the buffers
// and compressors, so that what the bands take is bounded however many threads there are.
struct BandPlace {
    bool ready = false;
    std::vector<uint8_t> raw;
    PieceDeflater deflater;
    PngPiece piece;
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
    std::atomic<uint64_t> next_task = 0;

    std::mutex lock;  // guards what follows
    // Each kind of waiter on its own, so that an event wakes only those it can let go on.
    std::condition_variable slot_freed;     // chunk tasks: a row's bands are drawn
    std::condition_variable looks_or_room;  // band tasks: a row's looks are made, or a band is written
    std::condition_variable band_drawn;     // the writer
    std::vector<LookSlot> slots;    // row r in slots[r % size]
    std::vector<BandPlace> places;  // band k in places[k % size]
    uint64_t bands_written = 0;
    std::atomic<bool> cancelled = false;
};

Vec2i chunk_at(const MapRequest& request, uint64_t column, uint64_t row) {
    return {static_cast<int64_t>(static_cast<uint64_t>(request.from.x) + column),
            static_cast<int64_t>(static_cast<uint64_t>(request.from.y) + row)};
}

void run_chunk_task(Pipeline& pipe, uint64_t row, uint64_t group) {
    LookSlot& slot = pipe.slots[row % pipe.slots.size()];
    {
        std::unique_lock<std::mutex> held(pipe.lock);
        pipe.slot_freed.wait(held, [&] {
            return pipe.cancelled || row_may_take_slot(pipe.layout, slot.row, slot.bands_done, row);
        });
        if (pipe.cancelled) return;
        if (slot.row != static_cast<int64_t>(row)) {
            slot.row = static_cast<int64_t>(row);
            slot.chunks_done = 0;
            slot.bands_done = 0;
        }
    }
    const uint64_t first = group * CHUNKS_PER_TASK;
    const uint64_t last = std::min<uint64_t>(first + CHUNKS_PER_TASK, pipe.size->chunks_x);
    const bool cells = pipe.request->scale == TILE_SIZE && !pipe.request->biomes;
    // Each chunk's looks are made in this buffer, which stays in this thread's cache, and then copied
    // whole into the row's: a line that other threads last read is then taken over once, not per tile.
    ChunkLooks fresh;
    for (uint64_t column = first; column < last; column++) {
        load_chunk_looks(*pipe.request, *pipe.saved, chunk_at(*pipe.request, column, row), fresh, *pipe.counts,
                         *pipe.report);
        ChunkLooks& looks = slot.looks[column];
        std::memcpy(looks.tint.data(), fresh.tint.data(), sizeof looks.tint);
        if (cells) std::memcpy(looks.cell.data(), fresh.cell.data(), sizeof looks.cell);
    }
    std::lock_guard<std::mutex> held(pipe.lock);
    slot.chunks_done += last - first;
    if (slot.chunks_done == pipe.size->chunks_x) pipe.looks_or_room.notify_all();
}

void run_band_task(Pipeline& pipe, uint64_t row, uint64_t band) {
    const MapLayout& layout = pipe.layout;
    const uint64_t k = row * layout.bands_per_row + band;
    LookSlot& slot = pipe.slots[row % pipe.slots.size()];
    {
        std::unique_lock<std::mutex> held(pipe.lock);
        pipe.looks_or_room.wait(held, [&] {
            return pipe.cancelled ||
                   (slot.row == static_cast<int64_t>(row) && slot.chunks_done == pipe.size->chunks_x &&
                    k < pipe.bands_written + pipe.places.size());
        });
        if (pipe.cancelled) return;
    }
    const int64_t side = CHUNK_SIZE * pipe.request->scale;
    const uint64_t first_row = band * layout.band_rows;
    const uint64_t rows = std::min<uint64_t>(layout.band_rows, side - first_row);
    const uint64_t row_bytes = pipe.size->width * MAP_BYTES_PER_PIXEL;
    // Free: the band that held it before has been written.
    BandPlace& place = pipe.places[k % pipe.places.size()];
    std::vector<uint8_t>& raw = place.raw;
    raw.resize(rows * (row_bytes + 1));
    const AtlasImage* atlas = pipe.request->scale == TILE_SIZE && !pipe.request->biomes ? pipe.request->atlas : nullptr;
    for (uint64_t r = 0; r < rows; r++) raw[r * (row_bytes + 1)] = FILTER_NONE;
    // Chunk by chunk, so that the looks each chunk's thread left are read in one sweep.
    for (uint64_t column = 0; column < pipe.size->chunks_x; column++) {
        for (uint64_t r = 0; r < rows; r++) {
            draw_look_row(slot.looks[column], pipe.request->scale, atlas, pipe.request->grid,
                          static_cast<int64_t>(first_row + r), 0, CHUNK_SIZE,
                          &raw[r * (row_bytes + 1) + 1 + column * side * MAP_BYTES_PER_PIXEL]);
        }
    }
    const bool last = k + 1 == layout.bands_per_row * pipe.size->chunks_y;
    deflate_piece(place.deflater, raw.data(), raw.size(), last, place.piece);
    std::lock_guard<std::mutex> held(pipe.lock);
    place.ready = true;
    slot.bands_done++;
    pipe.slot_freed.notify_all();
    pipe.band_drawn.notify_all();
}

void run_tasks(Pipeline& pipe) {
    for (uint64_t t = pipe.next_task++; t < pipe.total_tasks; t = pipe.next_task++) {
        // Step s: the chunks of row s, then the bands of row s - band_lag, whose chunks were begun
        // that many steps before and are most likely done, so that a band seldom waits.
        const uint64_t step = t / pipe.tasks_per_row;
        const uint64_t within = t % pipe.tasks_per_row;
        if (within < pipe.layout.chunk_tasks_per_row) {
            if (step < pipe.size->chunks_y) run_chunk_task(pipe, step, within);
        } else if (step >= pipe.layout.band_lag) {
            run_band_task(pipe, step - pipe.layout.band_lag, within - pipe.layout.chunk_tasks_per_row);
        }
        if (pipe.cancelled) return;
    }
}

std::string write_bands(Pipeline& pipe, int fd) {
    PngWriter writer;
    std::string failure =
        png_begin(writer, fd, static_cast<uint32_t>(pipe.size->width), static_cast<uint32_t>(pipe.size->height));
    const uint64_t total = pipe.layout.bands_per_row * pipe.size->chunks_y;
    for (uint64_t k = 0; failure.empty() && k < total; k++) {
        BandPlace& place = pipe.places[k % pipe.places.size()];
        {
            std::unique_lock<std::mutex> held(pipe.lock);
            pipe.band_drawn.wait(held, [&] { return place.ready; });
        }
        failure = png_write_piece(writer, place.piece);
        {
            std::lock_guard<std::mutex> held(pipe.lock);
            place.ready = false;
            pipe.bands_written = k + 1;
            pipe.looks_or_room.notify_all();
        }
        const uint64_t band_in_row = k % pipe.layout.bands_per_row;
        const uint64_t rows_before = (k / pipe.layout.bands_per_row) * CHUNK_SIZE * pipe.request->scale;
        pipe.counts->rows_written.store(rows_before + std::min<uint64_t>((band_in_row + 1) * pipe.layout.band_rows,
                                                                         CHUNK_SIZE * pipe.request->scale),
                                        std::memory_order_relaxed);
    }
    if (failure.empty()) failure = png_end(writer);
    return failure;
}

}  // namespace

void load_chunk_looks(const MapRequest& request, const SavedChunks& saved, Vec2i position, ChunkLooks& looks,
                      MapCounts& counts, const MapReport& report) {
    const AtlasImage* atlas = request.scale == TILE_SIZE ? request.atlas : nullptr;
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
    pipe.slots.resize(pipe.layout.rows_in_flight);
    for (LookSlot& slot : pipe.slots) slot.looks = std::make_unique_for_overwrite<ChunkLooks[]>(size.chunks_x);
    pipe.places = std::vector<BandPlace>(pipe.layout.bands_in_flight);
    std::vector<std::thread> workers;
    for (int64_t t = 0; t < threads; t++) workers.emplace_back([&pipe] { run_tasks(pipe); });
    const std::string failure = write_bands(pipe, fd);
    if (!failure.empty()) {
        std::lock_guard<std::mutex> held(pipe.lock);
        pipe.cancelled = true;
        pipe.slot_freed.notify_all();
        pipe.looks_or_room.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    return failure;
}

int64_t processor_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace tarnel_map
