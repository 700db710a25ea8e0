// main.cpp: tarnel-map, the world map. Checks every input before it draws anything, so that bad input
// ends with one line, exit status 2 and no file; then draws the chunks on every core and writes the PNG.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "game/files.h"
#include "game/text.h"
#include "tools/map/atlas_image.h"
#include "tools/map/map_options.h"
#include "tools/map/map_render.h"
#include "tools/map/map_size.h"
#include "tools/map/map_world.h"
#include "tools/map/png_file.h"
#include "tools/map/progress_line.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_FAILED = 1;

int bad_input(const std::string& line) {
    game::print_line(stderr, "tarnel-map: " + line + " (tarnel-map --help shows the usage)");
    return EXIT_BAD_INPUT;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace game;
    const ParsedOptions parsed = parse_map_options(argc, argv);
    if (!parsed.help.empty()) {
        std::fputs(parsed.help.c_str(), stdout);
        return 0;
    }
    if (!parsed.options) return bad_input(parsed.error);
    const MapOptions& options = *parsed.options;

    const bool world_found = is_directory(options.world);
    if (!world_found && options.world_given) return bad_input("--world " + options.world + ": no such directory");
    const std::string size_error =
        check_map_size(options.from, options.to, options.scale, map_memory_limit(), "half of this machine's memory");
    if (!size_error.empty()) return bad_input(size_error);
    if (world_found && output_inside(options.output, options.world)) {
        return bad_input("-o " + options.output + " lies inside the world directory " + options.world +
                         ", which tarnel-map never writes to");
    }
    AtlasImage atlas;
    if (options.scale == TILE_SIZE && !options.biomes) {
        const std::string failure = load_atlas_image(options.atlas, atlas);
        if (!failure.empty()) {
            return bad_input("cannot read the tile atlas " + options.atlas + ": " + failure +
                             " (run tarnel-map from the project root, or name the atlas with --atlas)");
        }
    }
    PngOutput output;
    const std::string output_error = open_png_output(options.output, output);
    if (!output_error.empty()) return bad_input("-o " + options.output + ": cannot write it: " + output_error);

    if (!world_found) {
        print_line(stderr, "tarnel-map: no world at " + options.world + " yet: every chunk is generated from seed " +
                               std::to_string(options.seed));
    }
    const MapSize size = *map_size(options.from, options.to, options.scale);
    const MapRequest request = {.from = options.from,
                                .to = options.to,
                                .scale = options.scale,
                                .world = options.world,
                                .seed = options.seed,
                                .grid = options.grid,
                                .biomes = options.biomes,
                                .atlas = &atlas};
    MapImage image;
    try {
        image = make_map_image(size);
    } catch (const std::bad_alloc&) {
        abandon_png_output(output);
        print_line(stderr, "tarnel-map: cannot take the " + byte_text(size.bytes) + " the map needs in memory");
        return EXIT_FAILED;
    }
    MapCounts counts;
    std::atomic<uint64_t> rows_written = 0;
    ProgressLine progress;
    start_progress(progress, counts, size.chunks_x * size.chunks_y, rows_written, size.height);
    const MapReport report = [&progress](const std::string& line) { progress_report(progress, "tarnel-map: " + line); };
    // The PNG is written on this thread behind the drawing threads, a row of chunks at a time.
    MapDrawing drawing;
    // By default every core but the one this thread writes on draws.
    const int64_t threads = options.threads > 0 ? options.threads : std::max<int64_t>(1, processor_count() - 1);
    start_map_drawing(request, size, image, threads, counts, report, drawing);
    const uint64_t pixel_rows_per_chunk = CHUNK_SIZE * options.scale;
    const std::string failure = finish_png_output(
        output, image, [&](uint64_t row) { wait_for_chunk_row(drawing, row / pixel_rows_per_chunk); }, rows_written);
    if (!failure.empty()) cancel_map_drawing(drawing);
    finish_map_drawing(drawing);
    stop_progress(progress);
    if (!failure.empty()) {
        print_line(stderr, "tarnel-map: cannot write " + options.output + ": " + failure);
        return EXIT_FAILED;
    }
    const uint64_t total = size.chunks_x * size.chunks_y;
    const uint64_t from_files = counts.from_files.load();
    const uint64_t damaged = counts.damaged.load();
    std::string sources = options.biomes ? "their biomes from the seed"
                                         : std::to_string(from_files) + " from the world's files, " +
                                               std::to_string(total - from_files) + " generated";
    if (damaged > 0) sources += ", " + std::to_string(damaged) + " of them in place of damaged files";
    print_line(stdout, "tarnel-map: wrote " + options.output + ", " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels, " + std::to_string(total) + " chunks (" + sources +
                           ")");
    return 0;
}
