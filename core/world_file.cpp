// world_file.cpp: the world file is lines of "key value" under a first line naming the game, so that a
// player can read it and a file of something else is told apart from a damaged one.
#include "core/world_file.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include "core/world_layout.h"

namespace game {

namespace {

// Turns a world's text file into a WorldFileRead and back, and settles which seed a start plays.
// read_world_file sorts a folder into missing, understood or damaged, with parse_world_file
// judging the bytes. choose_world works on that result alone and reads no disk. keep_world_file
// reads the file again before it writes, since another start may have made one in between.
// format_world_file and parse_world_file must agree on keys and line ends, or the game would
// refuse its own files.
constexpr std::string_view FIRST_LINE = "tarnel world";
// Far above any file the game writes: a larger one is not read whole into memory.
constexpr size_t LARGEST_WORLD_FILE = 4096;

// Neither missing nor holding a file: choose_world and keep_world_file know a damaged file by
// exactly this pair.
WorldFileRead damaged(std::string problem) {
    return {.missing = false, .file = std::nullopt, .problem = std::move(problem)};
}

std::string seed_text(int64_t seed) { return std::to_string(seed); }

}  // namespace

std::string format_world_file(const WorldFile& file) {
    return std::string(FIRST_LINE) + "\nname " + file.name + "\nseed " + seed_text(file.seed) + "\nformat " +
           std::to_string(file.format) + "\n";
}

WorldFileRead parse_world_file(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Every line must end in a newline, the last one too: without this, "seed 123" cut to
        // "seed 12" would pass as another seed.
        if (end == std::string_view::npos) return damaged("its last line is cut short");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.empty() || lines[0] != FIRST_LINE) return damaged("it is not a Tarnel world file");
    std::optional<std::string_view> name, seed, format;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string_view line = lines[i];
        const size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        // Only the first space splits, so "name my world" gives "my world". A line without a space
        // is all key with an empty value, which the checks below refuse.
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        // Pointing at the optional itself lets one test catch a repeat of whichever key it is. The
        // keys may come in any order.
        std::optional<std::string_view>* slot = key == "name"     ? &name
                                                : key == "seed"   ? &seed
                                                : key == "format" ? &format
                                                                  : nullptr;
        if (!slot) return damaged("line " + std::to_string(i + 1) + " is not name, seed or format");
        if (*slot) return damaged("it names its " + std::string(key) + " twice");
        *slot = value;
    }
    if (!name || !seed || !format)
        return damaged(std::string("it has no ") + (!name ? "name" : !seed ? "seed" : "format") + " line");
    if (const std::string problem = world_name_problem(*name); !problem.empty()) return damaged("its name " + problem);
    const std::optional<int64_t> seed_value = parse_seed(*seed);
    if (!seed_value) return damaged("its seed \"" + std::string(*seed) + "\" is not a whole number within 64 bits");
    const std::optional<int64_t> format_value = parse_seed(*format);
    // An optional without a value is unequal to every number, so a format that does not parse is
    // refused here together with a wrong one.
    if (format_value != WORLD_FORMAT) {
        return damaged("its format \"" + std::string(*format) + "\" is not " + std::to_string(WORLD_FORMAT) +
                       ", the one this game reads");
    }
    return {.missing = false,
            .file = WorldFile{.name = std::string(*name), .seed = *seed_value, .format = *format_value},
            .problem = {}};
}

WorldFileRead read_world_file(const std::string& world_dir) {
    const std::optional<std::vector<uint8_t>> bytes = read_whole_file(world_file_path(world_dir));
    if (!bytes) {
        // No file, or no folder to hold one: world_folder_problem names the latter.
        if (errno == ENOENT || errno == ENOTDIR) return {.missing = true, .file = std::nullopt, .problem = {}};
        // errno still has to be the one read_whole_file left, so no other call may come between.
        return damaged("it cannot be read: " + error_text(errno));
    }
    if (bytes->size() > LARGEST_WORLD_FILE)
        return damaged("it holds more than " + std::to_string(LARGEST_WORLD_FILE) + " bytes");
    return parse_world_file(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string write_world_file(const Disk& disk, int at, const WorldFile& file) {
    const std::string text = format_world_file(file);
    // The span only borrows the bytes of text, which has to stay a named local until the write
    // returns.
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return write_whole_file_at(disk, at, ".", ".", world_file_name(), bytes, true);
}

std::string keep_world_file(const Disk& disk, int folder, const std::string& world_dir, const WorldFile& file) {
    const WorldFileRead now = read_world_file(world_dir);
    // Only the seed is compared, since a chunk generated from another seed would not fit the
    // world. A file that agrees is left as it is.
    if (now.file && now.file->seed == file.seed) return {};
    // A file is there but is damaged or has another seed. It is never overwritten: the start is
    // refused instead.
    if (!now.missing) {
        return "World " + file.name + " was made by another game while this one started (" +
               world_file_path(world_dir) +
               (now.file ? " has the seed " + seed_text(now.file->seed) : " is damaged: " + now.problem) +
               "): start again";
    }
    if (const std::string failure = write_world_file(disk, folder, file); !failure.empty()) {
        return "Cannot write the world file " + world_file_path(world_dir) + ": " + failure;
    }
    return {};
}

// Gives the end of a sentence: parse_world_file puts "its name " before it, so an empty name reads
// "its name is empty".
std::string world_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > WORLD_NAME_MAX) return "is longer than " + std::to_string(WORLD_NAME_MAX) + " bytes";
    for (const char c : name) {
        if (c == '/' || c == '\\') return "holds a path separator";
        // Without the cast, a char that is signed would make the bytes of UTF-8 letters negative,
        // and names with accents would be refused. Refusing newlines also keeps a name on its one
        // line in the file.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
    }
    // "." and "..", and names the listing would hide.
    if (name[0] == '.') return "starts with a dot";
    return {};
}

std::optional<int64_t> parse_seed(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12x" gives 12 without an error
    // and only stop != end refuses it. It takes no plus sign or leading space, and a number beyond
    // 64 bits sets error.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

WorldChoice choose_world(const std::string& name, const std::string& world_dir, std::optional<int64_t> asked_seed,
                         bool folder_exists, const WorldFileRead& read, int64_t random_seed) {
    const std::string path = world_file_path(world_dir);
    // Comes first, so that an asked seed cannot get past a damaged file either.
    if (!read.missing && !read.file) {
        return {.seed = 0,
                .make_file = false,
                .said = {},
                .refusal =
                    "World file " + path + " is damaged (" + read.problem +
                    "): the world is not played, so that it is never reseeded; mend the file or move the world away"};
    }
    if (read.file || folder_exists) {
        // A file's seed wins; a folder without one falls back to the fixed seed. Asking for 5
        // where the file says 7 is refused, asking for 7 plays on.
        const int64_t seed = read.file ? read.file->seed : WORLD_SEED;
        if (asked_seed && *asked_seed != seed) {
            return {.seed = 0,
                    .make_file = false,
                    .said = {},
                    .refusal = "World " + name + " has the seed " + seed_text(seed) + ", not " +
                               seed_text(*asked_seed) + ": a world keeps its seed; give another --world for a new one"};
        }
        return {.seed = seed, .make_file = false, .said = {}, .refusal = {}};
    }
    if (asked_seed) {
        return {.seed = *asked_seed,
                .make_file = true,
                .said = "New world " + name + " with the seed " + seed_text(*asked_seed),
                .refusal = {}};
    }
    // The default world gets its fixed seed even when new, so random_seed is used only for another
    // name with no seed asked for.
    if (name == WORLD_NAME) return {.seed = WORLD_SEED, .make_file = true, .said = {}, .refusal = {}};
    return {.seed = random_seed,
            .make_file = true,
            .said = "New world " + name + " with the random seed " + seed_text(random_seed) + " (--seed chooses one)",
            .refusal = {}};
}

}  // namespace game
