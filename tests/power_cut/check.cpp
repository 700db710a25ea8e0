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
#include "tests/same_chunk.h"

using namespace game;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// --- The recorded run ---

struct Entry {
    char op = 0;
    size_t size = 0;
    long long a = 0;
    long long b = 0;
    std::string path;
    std::string path2;
    Bytes data;
};

std::vector<Entry> read_log(const std::string& file, std::string& root) {
    std::ifstream in(file, std::ios::binary);
    std::vector<Entry> entries;
    std::string head;
    while (std::getline(in, head)) {
        Entry entry;
        size_t size = 0;
        char op = 0;
        std::istringstream fields(head.substr(0, head.find('\t')));
        fields >> op >> entry.a >> entry.b >> size;
        entry.op = op;
        entry.size = size;
        const size_t space = head.find(' ', head.find(' ', head.find(' ', head.find(' ') + 1) + 1) + 1);
        const size_t tab = head.find('\t');
        if (space != std::string::npos && tab != std::string::npos) {
            entry.path = head.substr(space + 1, tab - space - 1);
            entry.path2 = head.substr(tab + 1);
        }
        if (op == 'W' || op == 'P') {
            entry.data.resize(size);
            in.read(reinterpret_cast<char*>(entry.data.data()), static_cast<std::streamsize>(size));
        }
        if (op == 'X') root = entry.path;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// --- The disk as flushes leave it ---

struct DataOp {
    bool truncate = false;
    uint64_t offset = 0;  // or the length truncated to
    Bytes bytes;
};

struct Node {
    bool folder = false;
    Bytes live;
    Bytes sure;
    int sure_version = 0;
    std::vector<DataOp> pending;  // since the last flush
};

// A change to a folder's names: a name added, or removed, or (one folder) one renamed to another.
struct MetaOp {
    enum Kind { ADD, REMOVE, RENAME } kind = ADD;
    size_t seq = 0;
    std::string path;
    std::string from;  // RENAME
    int node = -1;
    long long partner = -1;  // REMOVE half of a rename between folders: the seq of its ADD
};

struct RecordedDisk {
    std::vector<Node> nodes;
    std::map<std::string, int> live;
    std::map<std::string, int> sure;
    std::map<std::string, std::vector<MetaOp>> pending;  // by folder
    std::unordered_map<long long, int> fds;
    std::set<int> unflushed;  // files written since their last flush
    size_t flushes = 0;       // so far: between two, the same choice gives the same state
    size_t seq = 0;
    std::unordered_map<size_t, std::pair<std::string, size_t>> where;  // seq -> folder, index there

    int new_node(bool folder) {
        nodes.push_back({.folder = folder, .live = {}, .sure = {}, .sure_version = 0, .pending = {}});
        return static_cast<int>(nodes.size()) - 1;
    }
    void meta(MetaOp op) {
        op.seq = seq++;
        const std::string folder = parent_of(op.path);
        where[op.seq] = {folder, pending[folder].size()};
        pending[folder].push_back(std::move(op));
    }
    void data(int node, DataOp op) {
        Node& n = nodes[static_cast<size_t>(node)];
        apply(n.live, op);
        n.pending.push_back(std::move(op));
        unflushed.insert(node);
    }
    static void apply(Bytes& bytes, const DataOp& op) {
        if (op.truncate) {
            bytes.resize(op.offset);
            return;
        }
        if (bytes.size() < op.offset + op.bytes.size()) bytes.resize(op.offset + op.bytes.size());
        std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(op.offset));
    }
    std::string root;
    std::string shown(const std::string& path) const {
        return path.size() > root.size() ? path.substr(root.size() + 1) : path;
    }
    std::string name_of(int node) const {
        for (const auto& [path, named] : live)
            if (named == node) return shown(path);
        return "a file removed since";
    }
    int node_of(long long fd, const std::string& path) {
        if (const auto open = fds.find(fd); open != fds.end()) return open->second;
        const auto named = live.find(path);
        return named == live.end() ? -1 : named->second;
    }

    // A folder the run uses but never made was there before it, as sure as the root.
    void known_before(const std::string& path) {
        if (path.size() <= root.size() || live.contains(path)) return;
        known_before(parent_of(path));
        const int node = new_node(true);
        live[path] = node;
        sure[path] = node;
    }

    void take(const Entry& e) {
        if (!root.empty() && e.op != 'X' && e.op != 'P' && !e.path.empty()) {
            known_before(parent_of(e.path));
            if (!e.path2.empty()) known_before(parent_of(e.path2));
        }
        switch (e.op) {
            case 'X':
                fds.clear();
                if (live.empty()) {
                    root = e.path;
                    const int top = new_node(true);
                    live[e.path] = top;
                    sure[e.path] = top;
                }
                break;
            case 'O': {
                auto named = live.find(e.path);
                int node;
                if (named != live.end()) {
                    node = named->second;
                    if ((e.b & O_TRUNC) && !nodes[static_cast<size_t>(node)].folder)
                        data(node, {.truncate = true, .offset = 0, .bytes = {}});
                } else {
                    node = new_node(e.size != 0);
                    live[e.path] = node;
                    meta({.kind = MetaOp::ADD, .seq = 0, .path = e.path, .from = {}, .node = node, .partner = -1});
                }
                fds[e.a] = node;
                break;
            }
            case 'W':
                if (const int node = node_of(e.a, e.path); node >= 0)
                    data(node, {.truncate = false, .offset = static_cast<uint64_t>(e.b), .bytes = e.data});
                break;
            case 'T':
                if (const int node = node_of(e.a, e.path); node >= 0)
                    data(node, {.truncate = true, .offset = static_cast<uint64_t>(e.b), .bytes = {}});
                break;
            case 'S': {
                const int node = node_of(e.a, e.path);
                if (node < 0) break;
                flushes++;
                Node& n = nodes[static_cast<size_t>(node)];
                if (n.folder) {
                    std::erase_if(sure, [&](const auto& name) { return parent_of(name.first) == e.path; });
                    for (const auto& [path, child] : live)
                        if (parent_of(path) == e.path) sure[path] = child;
                    pending[e.path].clear();
                } else {
                    n.sure = n.live;
                    n.sure_version++;
                    n.pending.clear();
                    unflushed.erase(node);
                }
                break;
            }
            case 'C': fds.erase(e.a); break;
            case 'R': {
                const auto from = live.find(e.path);
                if (from == live.end()) break;
                const int node = from->second;
                live.erase(from);
                live[e.path2] = node;
                if (parent_of(e.path) == parent_of(e.path2)) {
                    meta({.kind = MetaOp::RENAME,
                          .seq = 0,
                          .path = e.path2,
                          .from = e.path,
                          .node = node,
                          .partner = -1});
                } else {
                    const long long added = static_cast<long long>(seq);
                    meta({.kind = MetaOp::ADD, .seq = 0, .path = e.path2, .from = {}, .node = node, .partner = -1});
                    meta(
                        {.kind = MetaOp::REMOVE, .seq = 0, .path = e.path, .from = {}, .node = node, .partner = added});
                }
                break;
            }
            case 'L': {
                const auto from = live.find(e.path);
                if (from == live.end()) break;
                live[e.path2] = from->second;
                meta({.kind = MetaOp::ADD, .seq = 0, .path = e.path2, .from = {}, .node = from->second, .partner = -1});
                break;
            }
            case 'U':
            case 'D':
                live.erase(e.path);
                meta({.kind = MetaOp::REMOVE, .seq = 0, .path = e.path, .from = {}, .node = -1, .partner = -1});
                break;
            case 'M': {
                const int node = new_node(true);
                live[e.path] = node;
                meta({.kind = MetaOp::ADD, .seq = 0, .path = e.path, .from = {}, .node = node, .partner = -1});
                break;
            }
            default: break;
        }
    }
};

// How much of what followed the flushes one state keeps.
struct Choice {
    bool kill = false;                             // everything kept: the disk as a killed game leaves it
    std::map<std::string, size_t> folders;         // operations kept of each folder's; absent: all or none
    std::map<int, std::pair<size_t, bool>> files;  // writes kept of each file's, and the next cut short
    bool rest_kept = true;                         // what is absent from both maps
    std::string said;                              // for the report
};

struct File {
    bool folder = false;
    int node = -1;
    size_t writes = 0;     // of those since its last flush
    bool cut = false;      // and the next one cut short
    Bytes bytes;           // filled in by fill_bytes
    bool flushed = false;  // holds what it held at its last flush, and nothing was written since
};

using State = std::map<std::string, File>;  // by path relative to the root

// The state's files, by their paths under the root, without their bytes.
State build(const RecordedDisk& disk, const Choice& choice, const std::string& root) {
    const auto kept_of_folder = [&](const std::string& folder) {
        const size_t all = disk.pending.count(folder) ? disk.pending.at(folder).size() : 0;
        if (const auto chosen = choice.folders.find(folder); chosen != choice.folders.end()) return chosen->second;
        return choice.rest_kept ? all : size_t{0};
    };
    const auto kept = [&](size_t seq) {
        const auto& [folder, index] = disk.where.at(seq);
        return index < kept_of_folder(folder);
    };
    std::vector<const MetaOp*> ops;
    for (const auto& [folder, list] : disk.pending)
        for (const MetaOp& op : list)
            if (kept(op.seq)) ops.push_back(&op);
    std::sort(ops.begin(), ops.end(), [](const MetaOp* a, const MetaOp* b) { return a->seq < b->seq; });
    std::map<std::string, int> names = disk.sure;
    for (const MetaOp* op : ops) {
        switch (op->kind) {
            case MetaOp::ADD: names[op->path] = op->node; break;
            case MetaOp::REMOVE:
                if (op->partner < 0 || kept(static_cast<size_t>(op->partner))) names.erase(op->path);
                break;
            case MetaOp::RENAME:
                names.erase(op->from);
                names[op->path] = op->node;
                break;
        }
    }
    State state;
    for (const auto& [path, node] : names) {
        if (path == root || path.size() <= root.size()) continue;
        // Reachable only through folders that are there.
        bool reachable = true;
        for (std::string up = parent_of(path); up.size() > root.size(); up = parent_of(up)) {
            const auto folder = names.find(up);
            if (folder == names.end() || !disk.nodes[static_cast<size_t>(folder->second)].folder) reachable = false;
        }
        if (!reachable) continue;
        const Node& n = disk.nodes[static_cast<size_t>(node)];
        File file{.folder = n.folder, .node = node, .bytes = {}, .flushed = n.pending.empty() && n.sure_version > 0};
        if (!n.folder) {
            size_t count = choice.rest_kept ? n.pending.size() : 0;
            bool cut = false;
            if (const auto chosen = choice.files.find(node); chosen != choice.files.end()) {
                count = chosen->second.first;
                cut = chosen->second.second;
            }
            file.writes = count;
            file.cut =
                cut && count < n.pending.size() && !n.pending[count].truncate && n.pending[count].bytes.size() > 1;
        }
        state[path.substr(root.size() + 1)] = std::move(file);
    }
    return state;
}

// The same for the same files: each one's name, what it is, and what it keeps of its writes.
std::string state_key(const RecordedDisk& disk, const State& state) {
    std::string key;
    for (const auto& [path, file] : state) {
        key += path + '=' + std::to_string(file.node);
        if (!file.folder)
            key += ':' + std::to_string(disk.nodes[static_cast<size_t>(file.node)].sure_version) + ':' +
                   std::to_string(file.writes) + (file.cut ? "c" : "");
        key += ';';
    }
    return key;
}

void fill_bytes(const RecordedDisk& disk, State& state) {
    for (auto& [path, file] : state) {
        if (file.folder) continue;
        const Node& n = disk.nodes[static_cast<size_t>(file.node)];
        file.bytes = n.sure;
        for (size_t i = 0; i < file.writes; i++) RecordedDisk::apply(file.bytes, n.pending[i]);
        if (file.cut) {
            DataOp half = n.pending[file.writes];
            half.bytes.resize(half.bytes.size() / 2);
            RecordedDisk::apply(file.bytes, half);
        }
    }
}

// A name for the state a choice builds, cheap to make: what it keeps of each folder's and file's
// operations since the last flush. Two points with no flush between them give one state for one name.
std::string choice_key(const RecordedDisk& disk, const Choice& choice) {
    std::string key = std::to_string(disk.flushes);
    for (const auto& [folder, ops] : disk.pending) {
        if (ops.empty()) continue;
        const auto chosen = choice.folders.find(folder);
        key += ';' + folder + '=' +
               std::to_string(chosen != choice.folders.end() ? chosen->second
                              : choice.rest_kept             ? ops.size()
                                                             : 0);
    }
    for (const int node : disk.unflushed) {
        const auto chosen = choice.files.find(node);
        const size_t all = disk.nodes[static_cast<size_t>(node)].pending.size();
        const auto [count, cut] =
            chosen != choice.files.end() ? chosen->second : std::pair<size_t, bool>{choice.rest_kept ? all : 0, false};
        key += ';' + std::to_string(node) + '=' + std::to_string(count) + (cut ? "c" : "");
    }
    return key;
}

// The states of one point of the run, as the header's bounds say.
std::vector<Choice> choices_at(const RecordedDisk& disk) {
    std::vector<Choice> choices;
    choices.push_back({.kill = true, .folders = {}, .files = {}, .rest_kept = true, .said = "everything kept"});
    choices.push_back({.kill = false, .folders = {}, .files = {}, .rest_kept = false, .said = "only what was flushed"});
    for (const bool rest : {true, false}) {
        const std::string others = rest ? ", the rest kept" : ", the rest dropped";
        for (const auto& [folder, ops] : disk.pending)
            for (size_t k = 0; k < ops.size() + (rest ? 0 : 1); k++) {
                if (rest ? k == ops.size() : k == 0) continue;
                choices.push_back({.kill = false,
                                   .folders = {{folder, k}},
                                   .files = {},
                                   .rest_kept = rest,
                                   .said = std::to_string(k) + " of " + std::to_string(ops.size()) +
                                           " name changes in " + disk.shown(folder) + others});
            }
        for (const int node : disk.unflushed) {
            const size_t count = disk.nodes[static_cast<size_t>(node)].pending.size();
            for (size_t k = 0; k <= count; k++)
                for (const bool cut : {false, true}) {
                    if ((k == count && cut) || (rest ? (k == count) : (k == 0 && !cut))) continue;
                    choices.push_back({.kill = false,
                                       .folders = {},
                                       .files = {{node, {k, cut}}},
                                       .rest_kept = rest,
                                       .said = std::to_string(k) + " of " + std::to_string(count) + " writes to " +
                                               disk.name_of(node) + (cut ? ", the next cut short" : "") + others});
                }
        }
    }
    return choices;
}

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
