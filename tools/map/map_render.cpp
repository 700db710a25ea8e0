// map_render.cpp: each thread takes whole rows of chunks in turn and does all of a row's work itself:
// it makes the row's looks, draws its bands and compresses each as an independent piece of the zlib
// stream, so that no thread waits for another's chunk or band, and one put aside by the scheduler holds
// up only its own row; only the last rows' chunks are shared with the threads that have none left. The
// pieces are written in order by whichever thread finds the next one done. A thread waits only when its
// piece would pass the memory the pieces ahead of the writer may take, or for a last row's chunk that a
// helper has begun, and then sleeps on a futex rather than spinning.
#include "tools/map/map_render.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

constexpr uint8_t FILTER_NONE = 0;
constexpr uint64_t NO_BAND = UINT64_MAX;
constexpr uint64_t PLACES_PER_CHUNK = CHUNK_SIZE * CHUNK_SIZE;
// The chunks of a row a thread takes at once: the last rows' chunks are shared among the threads with
// none left, so that the map ends about when its last chunk is made, not a row's time later.
constexpr uint64_t MAP_CHUNKS_PER_GROUP = 16;

// Slots for bands handed in and not yet written, whatever their bytes.
constexpr uint64_t MOST_SLOTS = 16384;

// Band k waits in slots[k % size] from when it is compressed until it is written.
struct PieceSlot {
    std::atomic<uint64_t> ready = NO_BAND;  // the band it holds, until written
    PngPiece piece;
};

struct Worker;

struct Pipeline {
    const MapRequest* request;
    const SavedChunks* saved;
    const MapSize* size;
    MapCounts* counts;
    const MapReport* report;
    MapLayout layout;
    const AtlasImage* atlas = nullptr;    // the looks are cells and tints of it
    const PngPalette* palette = nullptr;  // null: RGB
    bool by_place = false;                // a palette and flat squares: the looks hold places, not colours
    std::array<int16_t, 256> brighter{};  // with the grid, the place of each place's colour brightened
    uint64_t look_bytes = 0;              // of one chunk in a row below the atlas scale: its places or pixels
    // At scale 1 with a palette a row keeps its scanlines rather than its looks: they take no more
    // room, and each band is then compressed where it lies.
    bool scanlines = false;
    uint64_t total_bands = 0;
    std::atomic<uint64_t> next_row = 0;
    std::vector<PieceSlot> slots;
    // The compressed bytes of the bands in the slots, and the most they may be: as many as the layout
    // allows its bands in flight before compression, which a piece seldom comes near.
    std::atomic<uint64_t> held_bytes = 0;
    uint64_t held_budget = 0;
    std::atomic<uint64_t> bands_written = 0;
    // Moves whenever a band is written and when the work ends: what a thread waiting for a slot sleeps on.
    std::atomic<uint32_t> turn = 0;
    std::atomic<bool> writing = false;  // a thread is writing bands
    std::atomic<bool> cancelled = false;
    // A colour that is not in the palette: the map is drawn again in RGB.
    std::atomic<bool> off_palette = false;
    PngWriter writer;
    std::string failure;           // why the file could not be written: set by the writer, read once the threads end
    std::vector<Worker*> workers;  // whose rows a thread with none left helps to make
    uint64_t groups_per_row = 0;
};

constexpr int GROUP_BITS = 24;
constexpr uint64_t GROUP_MASK = (uint64_t{1} << GROUP_BITS) - 1;

// What a thread keeps from row to row: the looks of its row, in which it draws, and what it draws and
// compresses a band with.
struct Worker {
    // The row whose chunks are being made (bits 24 and up) and the next group of its chunks not yet
    // taken: in one word, so that a helper never takes a group of one row for another.
    std::atomic<uint64_t> claim = ~uint64_t{0};
    std::atomic<uint64_t> groups_done = 0;  // of that row, by this thread and its helpers
    std::unique_ptr<ChunkLooks[]> looks;    // at the atlas scale
    std::unique_ptr<uint8_t[]> flat;        // below it: look_bytes for each chunk
    ChunkLooks fresh;                       // a chunk's looks as made, in this thread's cache
    std::vector<uint8_t> pixels;            // a band's RGB pixels before they become indices, with an atlas
    std::vector<uint8_t> raw;
    std::vector<uint8_t> segment;  // one chunk's row of places before they are packed
    PieceDeflater deflater;
    PngPiece piece;
};

Vec2i chunk_at(const MapRequest& request, uint64_t column, uint64_t row) {
    return {static_cast<int64_t>(static_cast<uint64_t>(request.from.x) + column),
            static_cast<int64_t>(static_cast<uint64_t>(request.from.y) + row)};
}

// The atlas the looks are made with and drawn from: only at TILE_SIZE, and not for the biomes.
const AtlasImage* looks_atlas(const MapRequest& request) {
    return request.scale == TILE_SIZE && !request.biomes ? request.atlas : nullptr;
}

// Ends the work from any thread: every thread stops at its next chunk or band, and none sleeps on.
void stop(Pipeline& pipe) {
    pipe.cancelled = true;
    pipe.turn++;
    pipe.turn.notify_all();
}

// Writes the bands done in order from the next one, unless another thread is at it. A band put in its
// slot after that thread's last look and before it lets go is seen by one of them: each looks after the
// other's store, in one order of all.
void write_ready(Pipeline& pipe) {
    const MapLayout& layout = pipe.layout;
    const uint64_t side = static_cast<uint64_t>(CHUNK_SIZE * pipe.request->scale);
    for (;;) {
        if (pipe.writing.exchange(true)) return;
        uint64_t k = pipe.bands_written.load();
        while (!pipe.cancelled && k < pipe.total_bands) {
            PieceSlot& slot = pipe.slots[k % pipe.slots.size()];
            if (slot.ready.load() != k) break;
            const std::string failure = png_write_piece(pipe.writer, slot.piece);
            const uint64_t rows_before = (k / layout.bands_per_row) * side;
            pipe.counts->rows_written.store(
                rows_before + std::min<uint64_t>((k % layout.bands_per_row + 1) * layout.band_rows, side),
                std::memory_order_relaxed);
            pipe.held_bytes -= slot.piece.length;
            std::vector<uint8_t>().swap(slot.piece.deflated);
            slot.ready = NO_BAND;
            pipe.bands_written = ++k;
            pipe.turn++;
            pipe.turn.notify_all();
            if (!failure.empty()) {
                pipe.failure = failure;
                stop(pipe);
            }
        }
        pipe.writing = false;
        k = pipe.bands_written.load();
        if (pipe.cancelled || k >= pipe.total_bands || pipe.slots[k % pipe.slots.size()].ready.load() != k) return;
    }
}

// Puts band k, compressed in the worker's piece, in its slot once the band there before it is written,
// and writes what can be written.
void hand_in(Pipeline& pipe, Worker& worker, uint64_t k) {
    const uint64_t length = worker.piece.length;
    for (;;) {
        const uint32_t seen = pipe.turn.load();
        if (pipe.cancelled) return;
        const uint64_t written = pipe.bands_written.load();
        if (k < written + pipe.slots.size()) {
            // The band the writer needs next is always taken, so that the file goes on whatever is held.
            if (k == written) {
                pipe.held_bytes += length;
                break;
            }
            uint64_t held = pipe.held_bytes.load();
            bool taken = false;
            while (!taken && held + length <= pipe.held_budget)
                taken = pipe.held_bytes.compare_exchange_weak(held, held + length);
            if (taken) break;
        }
        pipe.turn.wait(seen);
    }
    PieceSlot& slot = pipe.slots[k % pipe.slots.size()];
    // Its own bytes, of their size: the worker's room is as large as the band before compression.
    const uint8_t* bytes = worker.piece.deflated.data();
    slot.piece.deflated.assign(bytes, bytes + length);
    slot.piece.length = length;
    slot.piece.adler = worker.piece.adler;
    slot.piece.raw_length = worker.piece.raw_length;
    slot.ready = k;
    write_ready(pipe);
}

// At scale 1 with a palette: a chunk's places packed straight into its part of each of the row's
// scanlines, while they are still in the first cache.
void pack_chunk_scanlines(Pipeline& pipe, Worker& owner, const ChunkLooks& looks, uint64_t column) {
    const uint64_t line = png_row_bytes(pipe.size->width, pipe.palette) + 1;
    const uint64_t chunk_bytes = CHUNK_SIZE * static_cast<uint64_t>(pipe.palette->bits) / 8;
    const int16_t* brighter = pipe.request->grid ? pipe.brighter.data() : nullptr;
    uint8_t places[CHUNK_SIZE];
    bool in_palette = true;
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        in_palette &= draw_place_row(looks.place.data(), 1, brighter, y, places);
        pack_places(places, CHUNK_SIZE, pipe.palette->bits, &owner.flat[y * line + 1 + column * chunk_bytes]);
    }
    if (!in_palette) {
        pipe.off_palette = true;
        stop(pipe);
    }
}

// Makes group of the chunks of row into owner's looks, with this thread's own buffer, and counts it
// done even when the work ends first.
void make_group(Pipeline& pipe, Worker& owner, Worker& self, uint64_t row, uint64_t group) {
    const PngPalette* places = pipe.by_place ? pipe.palette : nullptr;
    const uint64_t first = group * MAP_CHUNKS_PER_GROUP;
    const uint64_t last = std::min(first + MAP_CHUNKS_PER_GROUP, pipe.size->chunks_x);
    for (uint64_t column = first; column < last && !pipe.cancelled; column++) {
        ChunkLooks& looks = pipe.atlas ? owner.looks[column] : self.fresh;
        if (!load_chunk_looks(*pipe.request, *pipe.saved, chunk_at(*pipe.request, column, row), looks, *pipe.counts,
                              *pipe.report, places)) {
            pipe.off_palette = true;
            stop(pipe);
        }
        if (pipe.scanlines) {
            pack_chunk_scanlines(pipe, owner, self.fresh, column);
            continue;
        }
        // Below the atlas scale only the tiles' places or pixels are kept, so that a row takes little
        // memory: made in the thread's cache and copied there whole.
        if (!pipe.atlas) {
            const uint8_t* made = pipe.by_place ? self.fresh.place.data() : self.fresh.rgb.data();
            std::memcpy(&owner.flat[column * pipe.look_bytes], made, pipe.look_bytes);
        }
    }
    owner.groups_done++;
    owner.groups_done.notify_one();
}

// Takes the next group of owner's row: false when none is left.
bool take_group(Worker& owner, uint64_t groups, uint64_t& row, uint64_t& group) {
    uint64_t claim = owner.claim.load();
    do {
        if ((claim & GROUP_MASK) >= groups) return false;
    } while (!owner.claim.compare_exchange_weak(claim, claim + 1));
    row = claim >> GROUP_BITS;
    group = claim & GROUP_MASK;
    return true;
}

// The looks of every chunk of the row, made by this thread and by any with no row left to take. It
// waits for a helper only for a group the helper has begun, once no other is left.
void make_row_looks(Pipeline& pipe, Worker& worker, uint64_t row) {
    worker.groups_done = 0;
    worker.claim = row << GROUP_BITS;
    uint64_t taken_row = 0, group = 0;
    while (take_group(worker, pipe.groups_per_row, taken_row, group)) make_group(pipe, worker, worker, row, group);
    for (uint64_t done = worker.groups_done.load(); done < pipe.groups_per_row; done = worker.groups_done.load())
        worker.groups_done.wait(done);
}

// With no row left to take: makes the chunks of others' rows that are not yet taken, until none is.
void help_others(Pipeline& pipe, Worker& self) {
    for (bool found = true; found && !pipe.cancelled;) {
        found = false;
        for (Worker* owner : pipe.workers) {
            uint64_t row = 0, group = 0;
            if (owner == &self || !take_group(*owner, pipe.groups_per_row, row, group)) continue;
            make_group(pipe, *owner, self, row, group);
            found = true;
        }
    }
}

// Draws band k of the row whose looks the worker holds into its raw scanlines, filter bytes
// included: false when a pixel's colour is not in the palette.
bool draw_band(Pipeline& pipe, Worker& worker, uint64_t k) {
    const MapLayout& layout = pipe.layout;
    const int64_t scale = pipe.request->scale;
    const int64_t side = CHUNK_SIZE * scale;
    const uint64_t first_row = (k % layout.bands_per_row) * layout.band_rows;
    const uint64_t rows = std::min<uint64_t>(layout.band_rows, static_cast<uint64_t>(side) - first_row);
    const uint64_t row_bytes = png_row_bytes(pipe.size->width, pipe.palette);
    const uint64_t line = row_bytes + 1;
    std::vector<uint8_t>& raw = worker.raw;
    raw.resize(rows * line);
    for (uint64_t r = 0; r < rows; r++) raw[r * line] = FILTER_NONE;
    const int16_t* brighter = pipe.request->grid ? pipe.brighter.data() : nullptr;
    bool in_palette = true;
    if (pipe.by_place) {
        // A chunk's row of places spans a whole number of bytes at any bits, so each is packed as it is
        // drawn, while it is still in the processor's first cache.
        const uint64_t chunk_bytes = static_cast<uint64_t>(side) * static_cast<uint64_t>(pipe.palette->bits) / 8;
        worker.segment.resize(static_cast<size_t>(side));
        for (uint64_t column = 0; column < pipe.size->chunks_x; column++) {
            const uint8_t* places = &worker.flat[column * pipe.look_bytes];
            for (uint64_t r = 0; r < rows; r++) {
                in_palette &=
                    draw_place_row(places, scale, brighter, static_cast<int64_t>(first_row + r), worker.segment.data());
                pack_places(worker.segment.data(), static_cast<uint64_t>(side), pipe.palette->bits,
                            &raw[r * line + 1 + column * chunk_bytes]);
            }
        }
        return in_palette;
    }
    // RGB pixels: drawn in place without a palette, else apart and then turned into indices.
    uint8_t* pixels = raw.data() + 1;
    uint64_t stride = line;
    if (pipe.palette) {
        worker.pixels.resize(rows * pipe.size->width * MAP_BYTES_PER_PIXEL);
        pixels = worker.pixels.data();
        stride = pipe.size->width * MAP_BYTES_PER_PIXEL;
    }
    // Chunk by chunk, so that each chunk's looks are read in one sweep.
    for (uint64_t column = 0; column < pipe.size->chunks_x; column++) {
        for (uint64_t r = 0; r < rows; r++) {
            uint8_t* out = &pixels[r * stride + column * static_cast<uint64_t>(side) * MAP_BYTES_PER_PIXEL];
            const int64_t y = static_cast<int64_t>(first_row + r);
            if (pipe.atlas) {
                draw_look_row(worker.looks[column], scale, pipe.atlas, pipe.request->grid, y, 0, CHUNK_SIZE, out);
            } else {
                draw_rgb_row(&worker.flat[column * pipe.look_bytes], scale, pipe.request->grid, y, 0, CHUNK_SIZE, out);
            }
        }
    }
    for (uint64_t r = 0; pipe.palette && in_palette && r < rows; r++)
        in_palette = index_row(*pipe.palette, &pixels[r * stride], pipe.size->width, &raw[r * line + 1]);
    return in_palette;
}

void run_rows(Pipeline& pipe, Worker& worker) {
    worker.deflater.runs_only = !pipe.atlas;
    if (pipe.atlas) {
        worker.looks = std::make_unique_for_overwrite<ChunkLooks[]>(pipe.size->chunks_x);
    } else if (pipe.scanlines) {
        const uint64_t line = png_row_bytes(pipe.size->width, pipe.palette) + 1;
        worker.flat = std::make_unique_for_overwrite<uint8_t[]>(CHUNK_SIZE * line);
        for (uint64_t y = 0; y < CHUNK_SIZE; y++) worker.flat[y * line] = FILTER_NONE;
    } else {
        worker.flat = std::make_unique_for_overwrite<uint8_t[]>(pipe.size->chunks_x * pipe.look_bytes);
    }
    const uint64_t bands_per_row = pipe.layout.bands_per_row;
    const uint64_t line = png_row_bytes(pipe.size->width, pipe.palette) + 1;
    for (uint64_t row = pipe.next_row++; row < pipe.size->chunks_y && !pipe.cancelled; row = pipe.next_row++) {
        make_row_looks(pipe, worker, row);
        for (uint64_t band = 0; band < bands_per_row && !pipe.cancelled; band++) {
            const uint64_t k = row * bands_per_row + band;
            const bool last = k + 1 == pipe.total_bands;
            if (pipe.scanlines) {
                const uint64_t first_row = band * pipe.layout.band_rows;
                const uint64_t rows = std::min<uint64_t>(pipe.layout.band_rows, CHUNK_SIZE - first_row);
                deflate_piece(worker.deflater, &worker.flat[first_row * line], rows * line, last, worker.piece);
            } else if (draw_band(pipe, worker, k)) {
                deflate_piece(worker.deflater, worker.raw.data(), worker.raw.size(), last, worker.piece);
            } else {
                pipe.off_palette = true;
                stop(pipe);
                return;
            }
            if (pipe.cancelled) return;
            hand_in(pipe, worker, k);
        }
    }
    help_others(pipe, worker);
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
    pipe.atlas = looks_atlas(request);
    pipe.by_place = palette && !pipe.atlas;
    pipe.look_bytes = pipe.by_place ? PLACES_PER_CHUNK : sizeof(ChunkLooks::rgb);
    pipe.scanlines = pipe.by_place && request.scale == 1;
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
    pipe.total_bands = pipe.layout.bands_per_row * size.chunks_y;
    // Slots enough for the bands of a map of many rows, so that the threads go on while the disk holds
    // the writer up; what they hold is bounded by its bytes.
    const uint64_t band_bytes = pipe.layout.band_rows * (size.width * MAP_BYTES_PER_PIXEL + 1);
    pipe.held_budget = request.held_ahead > 0 ? request.held_ahead : pipe.layout.bands_in_flight * band_bytes;
    pipe.slots =
        std::vector<PieceSlot>(std::min(pipe.total_bands, std::max<uint64_t>(pipe.layout.bands_in_flight, MOST_SLOTS)));
    pipe.failure =
        png_begin(pipe.writer, fd, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), palette);
    if (!pipe.failure.empty()) return {.failure = pipe.failure};
    // No more threads than rows: each works a row alone.
    const uint64_t workers = std::min<uint64_t>(pipe.layout.rows_in_flight, size.chunks_y);
    pipe.groups_per_row = (size.chunks_x + MAP_CHUNKS_PER_GROUP - 1) / MAP_CHUNKS_PER_GROUP;
    std::vector<std::unique_ptr<Worker>> all_workers;
    for (uint64_t t = 0; t < workers; t++) {
        all_workers.push_back(std::make_unique<Worker>());
        pipe.workers.push_back(all_workers.back().get());
    }
    std::vector<std::thread> helpers;
    for (uint64_t t = 1; t < workers; t++)
        helpers.emplace_back([&pipe, &all_workers, t] { run_rows(pipe, *all_workers[t]); });
    run_rows(pipe, *all_workers[0]);
    for (std::thread& helper : helpers) helper.join();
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
