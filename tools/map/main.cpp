// main.cpp: tarnel-map, the world map. Checks every input before it draws anything, so that bad input
// ends with one line, exit status 2 and no file; then draws the chunks on every core and writes the PNG
// or the tiles.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/world_file.h"
#include "core/world_layout.h"
#include "tools/map/atlas_image.h"
#include "tools/map/map_options.h"
#include "tools/map/map_render.h"
#include "tools/map/map_size.h"
#include "tools/map/map_tiles.h"
#include "tools/map/map_world.h"
#include "tools/map/output_file.h"
#include "tools/map/progress_line.h"

namespace {

// For input the user can correct. A run that was set up rightly and then could not be carried out
// ends with EXIT_FAILED instead.
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_FAILED = 1;

// Returns the status as well as printing, so that main can refuse in one statement, return
// bad_input(...).
int bad_input(const std::string& line) {
    game::print_line(stderr, "tarnel-map: " + line + " (tarnel-map --help shows the usage)");
    return EXIT_BAD_INPUT;
}

int failed(const std::string& line) {
    game::print_line(stderr, "tarnel-map: " + line);
    return EXIT_FAILED;
}

// What goes to standard output must arrive: a full disk or a closed pipe there is a failure too.
int finish_output(int status) {
    // Output to stdout is buffered, so a full disk may show only at the flush; ferror also catches
    // a write that failed earlier, when the flush itself has nothing left to do.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Kept at once, because building and printing the message may change errno.
        const int cause = errno;
        failed(std::string("cannot write to standard output: ") + std::strerror(cause));
        return EXIT_FAILED;
    }
    return status;
}

// Size and CRC-32 of the atlas file: tiles drawn with another atlas are redrawn.
std::string file_digest(const std::string& path) {
    // A file that cannot be read counts as empty and gives 0:0 rather than an error. A file
    // holding the nine bytes 123456789 gives 9:3421780262.
    const std::vector<uint8_t> bytes = game::read_whole_file(path).value_or(std::vector<uint8_t>());
    const uLong crc = crc32_z(0, bytes.data(), bytes.size());
    return std::to_string(bytes.size()) + ":" + std::to_string(crc);
}

std::string chunk_text(game::Vec2i chunk) { return std::to_string(chunk.x) + "," + std::to_string(chunk.y); }

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnel_map;
    game::open_standard_descriptors();
    install_cleanup();
    const ParsedOptions parsed = parse_map_options(argc, argv);
    // Help is tested before the options and their error, and ends with status 0 unless standard
    // output fails.
    if (!parsed.help.empty()) {
        std::fputs(parsed.help.c_str(), stdout);
        return finish_output(0);
    }
    if (!parsed.options) return bad_input(parsed.error);
    // A copy, since the seed and the rectangle may still be replaced below by what the world
    // holds; the requests further down must be built from this copy, not from parsed.
    MapOptions options = *parsed.options;
    const bool tiles = !options.tiles.empty();

    // A missing world is refused only when --world named it. The default directory may be absent:
    // then every chunk comes from the seed, and note_missing_world says so.
    const bool world_found = game::is_directory(options.world);
    if (!world_found && options.world_given) return bad_input("--world " + options.world + ": no such directory");
    // A world that records its seed is drawn with it; --seed is for folders without one.
    if (world_found) {
        const game::WorldFileRead read = game::read_world_file(options.world);
        // Three outcomes: no world file leaves options.seed as it was, a damaged one ends the run,
        // and a readable one decides the seed. Missing must be told from damaged, since a folder
        // without a world file is allowed.
        if (!read.missing && !read.file) {
            return failed("the world file " + game::world_file_path(options.world) + " is damaged (" + read.problem +
                          "): without its seed the map would be of another world");
        }
        // A --seed equal to the recorded one is accepted; only a different one is refused.
        if (read.file && options.seed_given && options.seed != read.file->seed) {
            return bad_input("--seed " + std::to_string(options.seed) + " disagrees with the seed " +
                             std::to_string(read.file->seed) + " that " + game::world_file_path(options.world) +
                             " records");
        }
        if (read.file) options.seed = read.file->seed;
    }
    // Listed once, before anything is drawn: an unreadable world is one line, not one per chunk. The
    // biomes come from the seed alone and need the listing only for the rectangle.
    const bool listed = world_found && !(options.biomes && options.rect_given);
    // When nothing is listed, the empty SavedChunks has no failure and no files: the next test
    // passes, and a run without --from and --to is refused below for want of a rectangle.
    const SavedChunks saved = listed ? list_saved_chunks(options.world, tiles) : SavedChunks{};
    if (!saved.failure.empty()) {
        return failed("cannot read the world's chunk directory " + game::chunk_directory(options.world) + " (" +
                      saved.failure + ")");
    }
    if (!options.rect_given) {
        if (saved.files.empty()) {
            return bad_input("no chunk is saved in " + options.world +
                             " to take the rectangle from: name it with --from and --to");
        }
        // Taken only after the test for an empty listing, as no files span no rectangle. Both
        // corners belong to the map.
        const ChunkRect rect = saved_rect(saved);
        options.from = rect.from;
        options.to = rect.to;
    }
    // Zero or less means one thread for each processor counted.
    const int64_t threads = options.threads > 0 ? options.threads : processor_count();
    // The message names the first offending option only, in the order scale, grid, biomes: --scale
    // 4 with --grid complains of --scale.
    if (tiles && (options.scale != 1 || options.grid || options.biomes)) {
        return bad_input(std::string(options.scale != 1 ? "--scale"
                                     : options.grid     ? "--grid"
                                                        : "--biomes") +
                         " is for the PNG (-o): the tiles have every scale as levels and the grid and biomes as "
                         "layers of their page");
    }
    if (tiles) {
        // Halved before std::abs, because the most negative integer has no positive counterpart
        // and its absolute value would overflow. The limit is halved to match: were it 1000, chunk
        // 999 would give 499 and pass, and chunk -1000 would give 500 and be refused.
        const int64_t far = std::max({std::abs(options.from.x / 2), std::abs(options.from.y / 2),
                                      std::abs(options.to.x / 2), std::abs(options.to.y / 2)});
        if (far >= TILES_MAX_CHUNK / 2) {
            return bad_input("the chunks from " + chunk_text(options.from) + " to " + chunk_text(options.to) +
                             " lie beyond " + std::to_string(TILES_MAX_CHUNK) +
                             " chunks from the start, past what the page can place: draw them with -o");
        }
        // Asked both ways, since either directory may contain the other. The names index.html and
        // x only stand for a file in each directory, as output_inside is asked about a file's
        // path.
        if (world_found && (output_inside(options.tiles + "/index.html", options.world) ||
                            output_inside(options.world + "/x", options.tiles))) {
            return bad_input("--tiles " + options.tiles + " and the world directory " + options.world +
                             " overlap, and tarnel-map never writes to the world");
        }
    } else {
        const std::string size_error = check_map_size(options.from, options.to, options.scale, threads);
        if (!size_error.empty()) return bad_input(size_error);
        // One direction is enough here: the PNG is a single file and cannot contain the world.
        if (world_found && output_inside(options.output, options.world)) {
            return bad_input("-o " + options.output + " lies inside the world directory " + options.world +
                             ", which tarnel-map never writes to");
        }
    }
    AtlasImage atlas;
    // Only drawings that show atlas cells load the atlas: the tiles, and a PNG at scale TILE_SIZE
    // without --biomes. Otherwise it stays 0 by 0 with no pixels, though the PNG request still
    // points to it.
    if ((tiles || options.scale == TILE_SIZE) && !options.biomes) {
        const std::string failure = load_atlas_image(options.atlas, atlas);
        if (!failure.empty()) {
            return bad_input(
                "cannot read the tile atlas " + options.atlas + ": " + failure +
                " (without --atlas, assets/tiles.png here is read, else the atlas installed with tarnel-map)");
        }
    }
    if (tiles && !game::is_directory(options.leaflet)) {
        return bad_input("--leaflet " + options.leaflet +
                         ": no such directory (Debian's libjs-leaflet puts Leaflet in " + DEFAULT_LEAFLET_PATH + ")");
    }

    // Called only once the tiles are written or the PNG's output file is open, so that a refused
    // run prints its one line and not this note too.
    const auto note_missing_world = [&] {
        if (world_found) return;
        game::print_line(stderr, "tarnel-map: no world at " + options.world +
                                     " yet: every chunk is generated from seed " + std::to_string(options.seed));
    };
    MapCounts counts;
    ProgressLine progress;
    // Lines reported during the drawing go through the progress line, which is held by reference
    // and so must outlive report.
    const MapReport report = [&progress](const std::string& line) { progress_report(progress, "tarnel-map: " + line); };
    // Both ends count, hence the + 1. Subtracting as unsigned avoids signed overflow between far
    // corners and still gives the right distance from a negative one: x from -3 to 4 is 8 columns,
    // and with y from 0 to 1 the total is 16.
    const uint64_t total = (static_cast<uint64_t>(options.to.x) - static_cast<uint64_t>(options.from.x) + 1) *
                           (static_cast<uint64_t>(options.to.y) - static_cast<uint64_t>(options.from.y) + 1);

    if (tiles) {
        // The request holds a pointer to the atlas, not its pixels, so atlas must live until
        // write_tiles returns. The digest reads the file a second time, since the decoded image no
        // longer has the file's bytes.
        const TilesRequest request = {.rect = {.from = options.from, .to = options.to},
                                      .world = options.world,
                                      .seed = options.seed,
                                      .atlas = &atlas,
                                      .atlas_digest = file_digest(options.atlas),
                                      .leaflet = options.leaflet,
                                      .output = options.tiles,
                                      .threads = threads,
                                      .max_bytes = options.max_bytes,
                                      .truecolour = options.truecolour};
        start_progress(progress, counts, total, 0);
        const TilesResult result = write_tiles(request, saved, counts, report);
        // Stopped before the result is looked at, so that every way out below prints its line
        // after the progress line has ended.
        stop_progress(progress);
        // Tested before the plain failure: a refusal also carries its text in failure, and would
        // otherwise end with status 1 instead of 2.
        if (result.refused) return bad_input(result.failure);
        if (!result.failure.empty()) return failed(result.failure);
        note_missing_world();
        const uint64_t drawn = counts.drawn.load();
        std::string line = "tarnel-map: wrote the map of chunks " + chunk_text(options.from) + " to " +
                           chunk_text(options.to) + " into " + options.tiles + ": " +
                           std::to_string(result.tiles_written) + " tiles written (" + std::to_string(drawn) +
                           " chunks drawn, " + std::to_string(counts.from_files.load()) + " from the world's files";
        if (counts.damaged.load() > 0)
            line += ", " + std::to_string(counts.damaged.load()) + " in place of damaged files";
        // new_format is tested before everything, so when both hold the line gives the more exact
        // reason for drawing all tiles again.
        line += "), " + std::to_string(result.tiles_removed) + " removed, " + std::to_string(result.files_written) +
                " other files written" +
                (result.new_format   ? " (every tile drawn again: the earlier run's tiles are RGB, these have palettes)"
                 : result.everything ? " (every tile drawn: no earlier run of this drawing)"
                                     : "") +
                "; open " + options.tiles + "/index.html";
        game::print_line(stdout, line);
        return finish_output(0);
    }

    // Dereferenced without a test: this relies on check_map_size having accepted the same corners
    // and scale above.
    const MapSize size = *map_size(options.from, options.to, options.scale);
    OutputFile output;
    // Opened before the drawing starts, so that an output that cannot be written ends the run
    // before any chunk is drawn.
    const std::string output_error = open_output_file(options.output, output);
    if (!output_error.empty()) return failed("-o " + options.output + ": cannot write it: " + output_error);
    note_missing_world();
    const MapRequest request = {.from = options.from,
                                .to = options.to,
                                .scale = options.scale,
                                .world = options.world,
                                .seed = options.seed,
                                .grid = options.grid,
                                .biomes = options.biomes,
                                .atlas = &atlas,
                                .truecolour = options.truecolour};
    start_progress(progress, counts, total, size.height);
    std::string failure;
    // Running out of memory becomes an ordinary failure text, so that the output file is still
    // abandoned below and the progress line stopped.
    try {
        failure = render_png(request, saved, size, threads, output.temporary.fd, counts, report);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    // Exactly one of the two runs. After a good drawing, finish_output_file gives the outcome, and
    // its own error lands in failure; after a bad one the file is abandoned, and the comma keeps
    // the drawing's error as the value.
    failure = failure.empty() ? finish_output_file(output) : (abandon_output_file(output), failure);
    stop_progress(progress);
    if (!failure.empty()) return failed("cannot write " + options.output + ": " + failure);
    const uint64_t from_files = counts.from_files.load();
    const uint64_t damaged = counts.damaged.load();
    // Chunks not read from files count as generated, those replacing damaged files among them: 16
    // chunks with 10 from files and 1 damaged read as 10 from the world's files, 6 generated, 1 of
    // them in place of damaged files.
    std::string sources = options.biomes ? "their biomes from the seed"
                                         : std::to_string(from_files) + " from the world's files, " +
                                               std::to_string(total - from_files) + " generated";
    if (damaged > 0) sources += ", " + std::to_string(damaged) + " of them in place of damaged files";
    game::print_line(stdout, "tarnel-map: wrote " + options.output + ", " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " pixels, " + std::to_string(total) + " chunks (" +
                                 sources + ")");
    // The PNG is already finished here; if the summary cannot be written, the status is still 1.
    return finish_output(0);
}
