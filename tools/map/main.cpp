// main.cpp: tarnel-map, the world map. Checks every input before it draws anything, so that bad input
// ends with one line, exit status 2 and no file; then draws the chunks on every core and writes the PNG.
#include <cstdio>
#include <string>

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
    MapImage image = make_map_image(size);
    MapCounts counts;
    std::atomic<uint64_t> rows_written = 0;
    ProgressLine progress;
    start_progress(progress, counts, size.chunks_x * size.chunks_y, rows_written, size.height);
    const MapReport report = [&progress](const std::string& line) { progress_report(progress, "tarnel-map: " + line); };
    draw_map(request, size, image, options.threads > 0 ? options.threads : processor_count(), counts, report);
    const std::string failure = finish_png_output(output, image, rows_written);
    stop_progress(progress);
    if (!failure.empty()) {
        print_line(stderr, "tarnel-map: cannot write " + options.output + ": " + failure);
        return EXIT_FAILED;
    }
    const uint64_t total = size.chunks_x * size.chunks_y;
    const uint64_t from_files = counts.from_files.load();
    print_line(stdout, "tarnel-map: wrote " + options.output + ", " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels, " + std::to_string(total) + " chunks (" +
                           std::to_string(from_files) + " from the world's files, " +
                           std::to_string(total - from_files) + " generated)");
    return 0;
}
