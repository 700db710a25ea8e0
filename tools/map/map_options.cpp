// map_options.cpp: the command line through CLI11. Numbers are taken as text and read here, strictly:
// CLI11 clamps an integer out of range to the nearest limit, and a map of the wrong place is worse
// than an error.
#include "tools/map/map_options.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "tools/map/atlas_path.h"

namespace tarnel_map {

namespace {

// Turns the words of the command line into either a filled MapOptions, a one-line error or the
// help text, and returns just one of the three. parse_map_options drives it: missing_value first
// looks over the raw words, CLI11 then sorts them into strings, flags and numbers kept as text,
// and the small parsers check that text and store the values. A chain of checks follows in which
// the first error found is the one reported. Nothing is shared between calls, and the options
// leave only when every check has passed.
constexpr const char* DESCRIPTION =
    "tarnel-map: draws the chunks from --from to --to (chunk coordinates, both included) to a PNG (-o), or\n"
    "as a zoomable map for the browser (--tiles), x to the right and y down as on the game's screen. Without\n"
    "--from and --to, the rectangle of the chunks saved in the world. A chunk saved in the world is drawn\n"
    "from its file, every other one is generated from the seed; the world directory is only read, never\n"
    "changed.";

// The rule on the order of --from and --to told here is enforced by the last check of
// parse_map_options, so the two have to change together.
constexpr const char* FOOTER =
    "--from names the top-left chunk and --to the bottom-right one; a --to left of or above --from is an\n"
    "error, not swapped. Exit status: 0 done, 1 the map could not be read, drawn or written, 2 bad input\n"
    "(one line on standard error, no output file). The PNG is written to a temporary beside FILE.png and\n"
    "renamed when complete; --tiles DIR redraws only the tiles over chunks that changed since the last\n"
    "run into DIR, then opens in a browser as DIR/index.html.";

// Takes decimal digits with an optional leading minus, and nothing else: std::from_chars skips no
// spaces and knows no plus sign, so " 5" and "+5" give nothing. A number beyond int64_t sets error
// and gives nothing either.
std::optional<int64_t> parse_integer(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The stop test refuses text that merely begins with a number: "12x" parses as 12 but stops at
    // the x.
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

// Empty on success, else the error line.
std::string parse_chunk(const std::string& option, const std::string& text, Vec2i& chunk) {
    // Splits at the first comma, so a second one lands in the text for y and is refused there:
    // "1,2,3" gives x "1" and y "2,3", and parse_integer stops at the comma.
    const size_t comma = text.find(',');
    const std::string expected = option + ": expected chunk coordinates CX,CY such as -3,-2, got \"" + text + "\"";
    if (comma == std::string::npos) return expected;
    const std::optional<int64_t> x = parse_integer(std::string_view(text).substr(0, comma));
    const std::optional<int64_t> y = parse_integer(std::string_view(text).substr(comma + 1));
    if (!x || !y) return expected;
    // Written only once both halves are read, so chunk is never left half changed.
    chunk = {*x, *y};
    return {};
}

// Both low and high are allowed values. On failure value keeps what it had and the returned line
// names the option, the range and the text as typed.
std::string parse_bounded(const std::string& option, const std::string& text, int64_t low, int64_t high,
                          const std::string& meaning, int64_t& value) {
    const std::optional<int64_t> parsed = parse_integer(text);
    if (!parsed || *parsed < low || *parsed > high) {
        return option + ": expected " + meaning + " from " + std::to_string(low) + " to " + std::to_string(high) +
               ", got \"" + text + "\"";
    }
    value = *parsed;
    return {};
}

// Bytes, or with K, M, G or T after the number, KiB, MiB, GiB or TiB; at least one.
std::string parse_byte_count(const std::string& text, uint64_t& bytes) {
    const std::string expected = "--max-bytes: expected a number of bytes such as 500M or 20G, got \"" + text + "\"";
    std::string_view digits = text;
    int shift = 0;
    if (!digits.empty()) {
        // The place in "KMGT" gives the shift: K is at 0, so 10 bits, and T at 3, so 40 bits.
        // Lower-case letters are not found, stay among the digits and make parse_integer refuse
        // the text, as does a unit with no number before it.
        const size_t unit = std::string_view("KMGT").find(digits.back());
        if (unit != std::string_view::npos) {
            shift = 10 * static_cast<int>(unit + 1);
            digits.remove_suffix(1);
        }
    }
    const std::optional<int64_t> count = parse_integer(digits);
    // The limit is tested before shifting, since bits shifted out of a uint64_t are lost silently.
    // With T the most is UINT64_MAX >> 40 = 16777215, so 16777216T is refused. Refusing 0 also
    // keeps it free to mean that no limit was given.
    if (!count || *count < 1 || static_cast<uint64_t>(*count) > (UINT64_MAX >> shift)) return expected;
    bytes = static_cast<uint64_t>(*count) << shift;
    return {};
}

std::string chunk_text(Vec2i chunk) { return std::to_string(chunk.x) + "," + std::to_string(chunk.y); }

// An option that takes a value and is followed by another option or by nothing: CLI11 would take the
// words that follow for something else and blame the wrong one.
std::string missing_value(int argc, const char* const* argv) {
    // Lists the options that take a value, in both spellings of the output, and leaves the flags
    // out. A new option with a value belongs here as well as in parse_map_options, or its missing
    // value is left to CLI11 to report.
    const std::pair<std::string_view, const char*> takes_value[] = {{"--from", "chunk coordinates CX,CY"},
                                                                    {"--to", "chunk coordinates CX,CY"},
                                                                    {"-o", "the name of the PNG to write"},
                                                                    {"--output", "the name of the PNG to write"},
                                                                    {"--tiles", "a directory"},
                                                                    {"--scale", "pixels per tile"},
                                                                    {"--world", "a directory"},
                                                                    {"--seed", "a whole number"},
                                                                    {"--threads", "a number of threads"},
                                                                    {"--atlas", "a PNG file"},
                                                                    {"--leaflet", "a directory"},
                                                                    {"--max-bytes", "a number of bytes"}};
    for (int i = 1; i < argc; i++) {
        const std::string_view word = argv[i];
        // Words after a bare "--" are not options, so the search ends there.
        if (word == "--") break;
        for (const auto& [option, meaning] : takes_value) {
            // Compares the whole word, so a value joined to its option, as in --scale=4, is passed
            // over and left to CLI11.
            if (word != option) continue;
            if (i + 1 >= argc) return std::string(option) + ": expected " + meaning + " after it, got nothing";
            const std::string_view next = argv[i + 1];
            // A single dash does not make a word an option here, apart from -o itself, because
            // values may be negative: --from -3,-2 and --seed -5 have to get through.
            if (next.starts_with("--") || next == "-o") {
                return std::string(option) + ": expected " + meaning + " after it, got the option " + std::string(next);
            }
            i++;
        }
    }
    return {};
}

}  // namespace

// CLI11 keeps references to the strings and to the fields of options, so these locals have to live
// until app.parse has run. Fields bound directly keep their MapOptions default when their option
// is absent; the strings are read only after parsing.
ParsedOptions parse_map_options(int argc, const char* const* argv) {
    CLI::App app(DESCRIPTION, "tarnel-map");
    app.footer(FOOTER);
    std::string from, to, scale, seed, threads, max_bytes;
    MapOptions options;
    app.add_option("--from", from, "top-left chunk, CX,CY (default: of the saved chunks)")->type_name("CX,CY");
    app.add_option("--to", to, "bottom-right chunk, CX,CY (default: of the saved chunks)")->type_name("CX,CY");
    app.add_option("-o,--output", options.output, "the PNG to write")->type_name("FILE.png");
    app.add_option("--tiles", options.tiles,
                   "write the zoomable map into DIR instead: tiles, index.html and Leaflet beside it")
        ->type_name("DIR");
    app.add_option("--leaflet", options.leaflet,
                   std::string("Leaflet's directory, copied into DIR (default ") + DEFAULT_LEAFLET_PATH + ")")
        ->type_name("DIR");
    // The numbers 15 and 16 are written out in this text, while the bound tested below is
    // MAX_SCALE, so a change of TILE_SIZE concerns both.
    app.add_option("--scale", scale,
                   "pixels per tile: 1 (default) to 15, a square of the tile's tint; 16, its tinted atlas cell as "
                   "the game draws it at zoom 1")
        ->type_name("N");
    app.add_option("--world", options.world, "the world directory (default " + DEFAULT_WORLD_DIR + ")")
        ->type_name("DIR");
    app.add_option("--seed", seed,
                   "the seed of a world without a world file (default " + std::to_string(DEFAULT_SEED) +
                       "); refused when it disagrees with the world file's")->type_name("N");
    app.add_flag("--grid", options.grid, "mark the chunk borders");
    app.add_flag("--biomes", options.biomes, "colour each tile by the biome of its own position");
    app.add_flag("--truecolour", options.truecolour,
                 "write 8-bit RGB pictures; by default a picture of at most 256 colours has a palette");
    app.add_option("--threads", threads, "threads drawing and compressing (default: one per processor core)")
        ->type_name("N");
    app.add_option("--max-bytes", max_bytes,
                   "the most --tiles may add to the disk, e.g. 500M or 20G (default: 3/4 of the space free there); a "
                   "larger map is refused before anything is written")
        ->type_name("N");
    app.add_option("--atlas", options.atlas,
                   std::string("the tile atlas for --scale 16 (default ") + DEFAULT_ATLAS_PATH +
                       " when there is one, else the atlas installed with tarnel-map)")
        ->type_name("FILE.png");
    // A request for help anywhere on the line holds back the missing-value error, and the words go
    // on to CLI11.
    bool help = false;
    for (int i = 1; i < argc; i++)
        help = help || std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h";
    if (const std::string missing = missing_value(argc, argv); !missing.empty() && !help) {
        return {.options = {}, .error = missing, .help = {}};
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return {.options = {}, .error = {}, .help = app.help()};
    } catch (const CLI::ParseError& error) {
        return {.options = {}, .error = error.what(), .help = {}};
    }
    // Counts the option rather than comparing values, so that naming the default directory or seed
    // explicitly still counts as given.
    options.world_given = app.count("--world") > 0;
    options.seed_given = app.count("--seed") > 0;
    if (app.count("--atlas") == 0) options.atlas = default_atlas_path(running_program_path());
    const bool has_from = app.count("--from") > 0, has_to = app.count("--to") > 0;
    // One corner alone sets this too, but is refused just below, so in returned options it means
    // that both corners were given.
    options.rect_given = has_from || has_to;

    std::string error;
    if (has_from != has_to) {
        error = has_from ? "--from " + from + " needs --to as well" : "--to " + to + " needs --from as well";
        error += ": give both, or neither for the rectangle of the saved chunks";
    }
    if (error.empty() && has_from) error = parse_chunk("--from", from, options.from);
    if (error.empty() && has_to) error = parse_chunk("--to", to, options.to);
    // Tests the count, not the text: an absent option keeps its default, while one given as empty
    // text is still parsed and refused.
    if (error.empty() && app.count("--scale") > 0) {
        error = parse_bounded("--scale", scale, 1, MAX_SCALE, "pixels per tile", options.scale);
    }
    // The bounds are the whole of int64_t, so only text that is no whole number, or one too large
    // to hold, fails: 9223372036854775808 is refused rather than clamped.
    if (error.empty() && app.count("--seed") > 0) {
        error = parse_bounded("--seed", seed, INT64_MIN, INT64_MAX, "a whole number", options.seed);
    }
    if (error.empty() && app.count("--threads") > 0) {
        error = parse_bounded("--threads", threads, 1, MAX_THREADS, "a number of threads", options.threads);
    }
    if (error.empty() && app.count("--max-bytes") > 0) error = parse_byte_count(max_bytes, options.max_bytes);
    // -o and --output are two names of one option, so this count covers both.
    const bool has_output = app.count("--output") > 0, has_tiles = app.count("--tiles") > 0;
    if (error.empty() && !has_output && !has_tiles) error = "-o FILE.png or --tiles DIR is required";
    if (error.empty() && has_output && has_tiles) error = "-o and --tiles: give one of them, not both";
    if (error.empty() && has_output && options.output.empty()) {
        error = "-o: expected the name of the PNG to write, got \"\"";
    }
    if (error.empty() && has_tiles && options.tiles.empty()) error = "--tiles: expected a directory, got \"\"";
    // The checks above let through exactly one of the two outputs, so has_output here means that
    // no tiles are written and the limit would have no use.
    if (error.empty() && has_output && app.count("--max-bytes") > 0) {
        error = "--max-bytes is for the tiles (--tiles DIR), not the PNG";
    }
    if (error.empty() && options.world.empty()) error = "--world: expected a directory, got \"\"";
    // Equal corners pass and give a single chunk. With --from 0,0, a --to of -1,5 is reported as
    // left of it and 5,-1 as above it; when both hold, left is the one named. It comes after both
    // corners are parsed, and error.empty() keeps it from judging a corner that failed.
    if (error.empty() && options.rect_given && (options.to.x < options.from.x || options.to.y < options.from.y)) {
        error = "--to " + chunk_text(options.to) + " lies " + (options.to.x < options.from.x ? "left of" : "above") +
                " --from " + chunk_text(options.from) + ": --from is the top-left chunk, --to the bottom-right one";
    }
    if (!error.empty()) return {.options = {}, .error = error, .help = {}};
    return {.options = options, .error = {}, .help = {}};
}

}  // namespace tarnel_map
