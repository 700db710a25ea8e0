// disk_states.h: a recorded run (record_disk.c) read back, the disk it leaves as its flushes make it
// sure, and the states a power cut may leave at one of its points, for the power-cut checker and the
// tests of its reckoning.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace power_cut {

using Bytes = std::vector<uint8_t>;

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

std::vector<Entry> read_log(const std::string& file, std::string& root);

inline std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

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
State build(const RecordedDisk& disk, const Choice& choice, const std::string& root);

// The same for the same files: each one's name, what it is, and what it keeps of its writes.
std::string state_key(const RecordedDisk& disk, const State& state);

void fill_bytes(const RecordedDisk& disk, State& state);

// A name for the state a choice builds, cheap to make: what it keeps of each folder's and file's
// operations since the last flush. Two points with no flush between them give one state for one name.
std::string choice_key(const RecordedDisk& disk, const Choice& choice);

// The states of one point of the run, as the header's bounds say.
std::vector<Choice> choices_at(const RecordedDisk& disk);

}  // namespace power_cut
