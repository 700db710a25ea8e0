// check.cpp: every state a power cut may leave on the disk, at every point of a recorded run
// (record_disk.c), is built and the game's store started on it. Only what was flushed is sure: a file
// flushed holds what it held then, a folder flushed holds the names it held then; each folder's later
// name changes and each file's later writes may be kept in their order up to any one, the next write
// cut short or not (a rename between two folders never loses its old name without gaining the new).
// The states are bounded: at each point, everything kept (what a kill leaves), only what was flushed,
// and around each of those two, one folder or one file kept up to each of its later operations. A
// state met before, with the same lines printed by then, is checked once.
//
// A state passes when the game's store starts on it and closes, every tile of the walk's chunks is
// as generated or collected, the world file is whole or missing, a chunk file said to be damaged is
// one never flushed whole in that state, and, in the state a kill leaves, every change whose line was
// printed before the point is there.
//
// usage: check LOG TREES SCRATCH [--most N] [--printed-survive-power-cuts]
//   --most N: check at most N of the distinct states, spread evenly over the run (0: all).
//   --printed-survive-power-cuts: a printed change missing in any state is a fault; without it, one
//   missing after a power cut is counted and shown only (the line must follow the flush for this).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/chunk.h"
#include "core/math.h"
#include "core/store.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_file.h"
#include "core/world_layout.h"
#include "tests/power_cut/disk_states.h"
#include "tests/same_chunk.h"

using namespace game;
namespace fs = std::filesystem;
using namespace power_cut;

namespace {

// --- The game on one state ---

void materialise(const State& state, const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    for (const auto& [path, file] : state) {
        if (file.folder) {
            fs::create_directories(scratch / path);
            continue;
        }
        fs::create_directories((scratch / path).parent_path());
        std::ofstream(scratch / path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
}

struct Expected {
    std::vector<Vec2i> trees;                    // every tree the walk collects
    std::set<Vec2i> collected;                   // the same, as a set
    std::vector<Vec2i> chunks;                   // theirs
    std::unordered_map<Vec2i, Chunk> generated;  // each one's generated chunk
};

struct Findings {
    size_t lost_after_kill = 0;
    size_t lost_after_cut = 0;
    size_t damaged_tiles = 0;
    size_t damaged_flushed = 0;
    size_t refused = 0;
    size_t world_files = 0;
    size_t damaged_unflushed = 0;    // damaged chunk files met that were never flushed whole: allowed
    size_t states_losing = 0;        // states a power cut may leave that lack a printed change
    std::vector<std::string> shown;  // the first few of each kind

    void note(size_t& count, const std::string& what) {
        if (count++ < 3) shown.push_back(what);
    }
};

bool is_collected(const Tile& tile) { return same_tile(tile, collection_for(TREE).left); }

void check_state(const State& state, const Choice& choice, const std::set<Vec2i>& printed, const Expected& expected,
                 const fs::path& scratch, const std::string& where, Findings& findings) {
    materialise(state, scratch);
    const fs::path previous = fs::current_path();
    fs::current_path(scratch);
    fs::create_directories("data/worlds");
    World world = create_world(WORLD_NAME, WORLD_SEED);
    // What this check writes need not outlast a power cut of its own: its flushes return at once.
    world.store = open_folder_store(world.data_path, {.flush = [](int) { return 0; }}, WORLD_SEED);
    const std::string said = where + " (" + choice.said + ")";
    const WorldFileRead world_file = read_world_file(world.data_path);
    if (!world_file.missing &&
        (!world_file.file || world_file.file->name != WORLD_NAME || world_file.file->seed != WORLD_SEED))
        findings.note(findings.world_files, said + ": the world file is damaged (" + world_file.problem + ")");
    if (const std::string refusal = lock_world(world); !refusal.empty()) {
        findings.note(findings.refused, said + ": " + refusal);
    } else {
        open_world_store(world);
        for (const Vec2i key : expected.chunks) {
            const Chunk& chunk = get_chunk(world, key);
            const Chunk& fresh = expected.generated.at(key);
            bool whole = chunk.biome_id == fresh.biome_id && chunk.position == fresh.position;
            for (int64_t x = 0; x < CHUNK_SIZE && whole; x++)
                for (int64_t y = 0; y < CHUNK_SIZE && whole; y++) {
                    const Vec2i at = {key.x * CHUNK_SIZE + x, key.y * CHUNK_SIZE + y};
                    whole = same_tile(chunk.tiles[x][y], fresh.tiles[x][y]) ||
                            (expected.collected.contains(at) && is_collected(chunk.tiles[x][y]));
                }
            if (!whole)
                findings.note(findings.damaged_tiles, said + ": chunk (" + std::to_string(key.x) + ", " +
                                                          std::to_string(key.y) +
                                                          ") is neither generated nor collected");
        }
        bool losing = false;
        for (const Vec2i tree : printed) {
            const Vec2i key = {floor_div(tree.x, CHUNK_SIZE), floor_div(tree.y, CHUNK_SIZE)};
            const Chunk& chunk = get_chunk(world, key);
            if (is_collected(chunk.tiles[tree.x - key.x * CHUNK_SIZE][tree.y - key.y * CHUNK_SIZE])) continue;
            const std::string lost = said + ": the printed tree at (" + std::to_string(tree.x) + ", " +
                                     std::to_string(tree.y) + ") is not collected";
            findings.note(choice.kill ? findings.lost_after_kill : findings.lost_after_cut, lost);
            losing = losing || !choice.kill;
        }
        if (losing) findings.states_losing++;
        for (const StoreEvent& event : take_store_events(world.store)) {
            if (event.kind != CHUNK_DAMAGED && event.kind != CHUNK_TOO_LONG && event.kind != CHUNK_UNREADABLE &&
                event.kind != CHUNK_DAMAGED_REPLAYED)
                continue;
            const auto file = state.find(chunk_file_path(world_directory(WORLD_NAME), event.key));
            if (file != state.end() && file->second.flushed) {
                findings.note(findings.damaged_flushed,
                              said + ": " + store_event_line(event) + ", a file flushed whole");
            } else {
                findings.damaged_unflushed++;
            }
        }
        if (!close_world(world)) findings.note(findings.refused, said + ": closing lost changes");
    }
    fs::current_path(previous);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LOG TREES SCRATCH [--most N] [--printed-survive-power-cuts]\n", argv[0]);
        return 2;
    }
    size_t most = 0;
    bool printed_survive_cuts = false;
    for (int i = 4; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--most" && i + 1 < argc) most = std::stoul(argv[++i]);
        if (option == "--printed-survive-power-cuts") printed_survive_cuts = true;
    }
    // The game's own lines go nowhere; this report goes to standard error.
    if (!std::freopen("/dev/null", "w", stdout)) return 2;

    std::string root;
    const std::vector<Entry> log = read_log(argv[1], root);
    Expected expected;
    {
        std::ifstream in(argv[2]);
        Vec2i tree;
        while (in >> tree.x >> tree.y) {
            expected.trees.push_back(tree);
            expected.collected.insert(tree);
            const Vec2i key = {floor_div(tree.x, CHUNK_SIZE), floor_div(tree.y, CHUNK_SIZE)};
            if (!expected.generated.contains(key)) {
                expected.chunks.push_back(key);
                expected.generated.emplace(key, generate_chunk(key, WORLD_SEED));
            }
        }
    }
    const Collection& tree_collection = collection_for(TREE);
    // The replay's line, in the game's words, for any count.
    const auto is_replay_line = [](const std::string& line) {
        size_t count = 0;
        if (std::sscanf(line.c_str(), "Saved %zu ", &count) != 1) return false;
        const std::string journal = journal_file_path(world_directory(WORLD_NAME));
        return line == store_event_line({.kind = REPLAY_SAVED, .path = journal, .count = count});
    };

    // Two passes over the run: the distinct states first, so that a bound spreads them evenly over it.
    size_t points = 0;
    size_t built = 0;
    std::vector<std::pair<size_t, size_t>> distinct;  // each one's point and choice there
    std::set<std::pair<size_t, size_t>> chosen;
    size_t printed_lines = 0;
    size_t compactions = 0;
    size_t replays = 0;
    Findings findings;
    for (const int pass : {0, 1}) {
        RecordedDisk disk;
        std::set<Vec2i> printed;
        std::unordered_set<std::string> seen_choices;
        std::unordered_set<std::string> seen;
        if (pass == 1) {
            const size_t stride = most > 0 && distinct.size() > most ? (distinct.size() + most - 1) / most : 1;
            for (size_t i = 0; i < distinct.size(); i += stride) chosen.insert(distinct[i]);
        }
        for (size_t at = 0; at <= log.size(); at++) {
            if (pass == 0) points++;
            const std::vector<Choice> choices = choices_at(disk);
            for (size_t c = 0; c < choices.size(); c++) {
                const Choice& choice = choices[c];
                if (pass == 0) {
                    built++;
                    // A state met again once more lines are printed, or as a kill's, asks for more.
                    const std::string promise = std::to_string(printed.size()) + (choice.kill ? "k" : "") + '#';
                    if (!seen_choices.insert(promise + choice_key(disk, choice)).second) continue;
                    if (seen.insert(promise + state_key(disk, build(disk, choice, root))).second)
                        distinct.push_back({at, c});
                    continue;
                }
                if (!chosen.contains({at, c})) continue;
                State state = build(disk, choice, root);
                fill_bytes(disk, state);
                check_state(state, choice, printed, expected, argv[3], "after entry " + std::to_string(at), findings);
            }
            if (at == log.size()) break;
            const Entry& entry = log[at];
            disk.take(entry);
            if (entry.op == 'P') {
                const std::string text(entry.data.begin(), entry.data.end());
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    if (pass == 0 && is_replay_line(line)) replays++;
                    // The game's own words for the collection of one of the walk's trees.
                    for (const Vec2i tree : expected.trees) {
                        if (collected_line(tree_collection, tree) != line) continue;
                        printed.insert(tree);
                        if (pass == 0) printed_lines++;
                    }
                }
            }
            if (pass == 0 && entry.op == 'R' && entry.path2.ends_with("/" + journal_file_name())) compactions++;
        }
    }
    std::fprintf(stderr,
                 "%zu entries, %zu points, %zu states built, %zu distinct, %zu checked; %zu collection lines printed, "
                 "%zu journal rewrites, %zu replay lines\n",
                 log.size(), points, built, distinct.size(), chosen.size(), printed_lines, compactions, replays);
    std::fprintf(stderr,
                 "faults: %zu printed changes lost after a kill, %zu chunks damaged, %zu flushed chunk files damaged, "
                 "%zu world files damaged, %zu starts refused or closes failed\n",
                 findings.lost_after_kill, findings.damaged_tiles, findings.damaged_flushed, findings.world_files,
                 findings.refused);
    std::fprintf(stderr, "damaged chunk files never flushed whole, kept aside and regenerated: %zu\n",
                 findings.damaged_unflushed);
    std::fprintf(stderr, "printed changes lost after a power cut: %zu, in %zu states%s\n", findings.lost_after_cut,
                 findings.states_losing,
                 printed_survive_cuts ? "" : " (shown, not failed: --printed-survive-power-cuts)");
    for (const std::string& shown : findings.shown) std::fprintf(stderr, "  %s\n", shown.c_str());
    const bool walked = printed_lines > 0 && compactions > 0 && replays > 0;
    if (!walked) std::fprintf(stderr, "the run lacks a collection, a journal rewrite or a replay\n");
    const bool failed = findings.lost_after_kill + findings.damaged_tiles + findings.damaged_flushed +
                            findings.world_files + findings.refused +
                            (printed_survive_cuts ? findings.lost_after_cut : 0) >
                        0;
    return failed || !walked ? 1 : 0;
}
