// disk_states.cpp: the states are built by name first, so that one met before costs no bytes.
#include "tests/power_cut/disk_states.h"

#include <fstream>
#include <sstream>

namespace power_cut {

// An entry is a head line, "op a b size path", a tab, path2 and a newline. For W and P exactly
// size raw bytes follow, and the next head starts right after them. The caller's root is set only
// when an X entry is met.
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
        // The path starts after the fourth space, so it may hold spaces itself; the tab ends it.
        const size_t space = head.find(' ', head.find(' ', head.find(' ', head.find(' ') + 1) + 1) + 1);
        const size_t tab = head.find('\t');
        if (space != std::string::npos && tab != std::string::npos) {
            entry.path = head.substr(space + 1, tab - space - 1);
            entry.path2 = head.substr(tab + 1);
        }
        // The data may hold newlines, so it is read by its length. Skipping it would make the next
        // getline take data for a head.
        if (op == 'W' || op == 'P') {
            entry.data.resize(size);
            in.read(reinterpret_cast<char*>(entry.data.data()), static_cast<std::streamsize>(size));
        }
        if (op == 'X') root = entry.path;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Names are settled first, then each reachable one becomes a File that only counts its kept
// writes. The bytes stay empty until fill_bytes, so a caller can compare states by state_key
// before paying for contents.
State build(const RecordedDisk& disk, const Choice& choice, const std::string& root) {
    // A count given for the folder wins over rest_kept, which decides for every folder not named
    // in the choice.
    const auto kept_of_folder = [&](const std::string& folder) {
        const size_t all = disk.pending.count(folder) ? disk.pending.at(folder).size() : 0;
        if (const auto chosen = choice.folders.find(folder); chosen != choice.folders.end()) return chosen->second;
        return choice.rest_kept ? all : size_t{0};
    };
    const auto kept = [&](size_t seq) {
        const auto& [folder, index] = disk.where.at(seq);
        // What is kept is always a prefix: with a count of 2, the changes at index 0 and 1 are
        // kept and the one at 2 is not.
        return index < kept_of_folder(folder);
    };
    std::vector<const MetaOp*> ops;
    for (const auto& [folder, list] : disk.pending)
        for (const MetaOp& op : list)
            if (kept(op.seq)) ops.push_back(&op);
    // The changes were gathered folder by folder. Sorting by seq puts them back in recorded order
    // across folders, so the last kept change to a name wins.
    std::sort(ops.begin(), ops.end(), [](const MetaOp* a, const MetaOp* b) { return a->seq < b->seq; });
    std::map<std::string, int> names = disk.sure;
    for (const MetaOp* op : ops) {
        switch (op->kind) {
            case MetaOp::ADD: names[op->path] = op->node; break;
            case MetaOp::REMOVE:
                // A removal with a partner takes effect only if the partner is kept too. If not,
                // the old name stays; if the partner is kept without the removal, both names are
                // there.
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
        // One missing parent, or one that is not a folder, drops the name, since nothing could
        // lead to it on a real disk.
        for (std::string up = parent_of(path); up.size() > root.size(); up = parent_of(up)) {
            const auto folder = names.find(up);
            if (folder == names.end() || !disk.nodes[static_cast<size_t>(folder->second)].folder) reachable = false;
        }
        if (!reachable) continue;
        const Node& n = disk.nodes[static_cast<size_t>(node)];
        // A file with any write since its last flush does not count as flushed here, whatever the
        // choice keeps of those writes.
        File file{.folder = n.folder, .node = node, .bytes = {}, .flushed = n.pending.empty() && n.sure_version > 0};
        if (!n.folder) {
            size_t count = choice.rest_kept ? n.pending.size() : 0;
            bool cut = false;
            if (const auto chosen = choice.files.find(node); chosen != choice.files.end()) {
                count = chosen->second.first;
                cut = chosen->second.second;
            }
            file.writes = count;
            // A cut is dropped where it would change nothing or cannot be made: no next write, a
            // truncation, or a write of at most one byte, whose half is empty. The state then gets
            // the same key as the uncut one.
            file.cut =
                cut && count < n.pending.size() && !n.pending[count].truncate && n.pending[count].bytes.size() > 1;
        }
        state[path.substr(root.size() + 1)] = std::move(file);
    }
    return state;
}

// Writes are counted from the last flush, so sure_version has to be in the key: one write kept
// after version 2 is not one kept after version 3. A file may read "a/b=5:2:1c;", for node 5,
// version 2, one write and the next cut.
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

// The state must come from build on the same disk, before it takes another entry, because
// file.writes indexes the pending writes as they stood then.
void fill_bytes(const RecordedDisk& disk, State& state) {
    for (auto& [path, file] : state) {
        if (file.folder) continue;
        const Node& n = disk.nodes[static_cast<size_t>(file.node)];
        file.bytes = n.sure;
        for (size_t i = 0; i < file.writes; i++) RecordedDisk::apply(file.bytes, n.pending[i]);
        if (file.cut) {
            DataOp half = n.pending[file.writes];
            // The first half is kept, rounded down: of 5 bytes, 2 are written.
            half.bytes.resize(half.bytes.size() / 2);
            RecordedDisk::apply(file.bytes, half);
        }
    }
}

// This key needs no build, so a repeated choice is dropped before any names are worked out. It
// starts with disk.flushes because the counts after it are relative to what was flushed. Choices
// that come to the same counts share a key, however they were described.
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

// The order must depend on the disk alone: the check notes a choice by its index in one pass and
// looks it up by that index in the next.
std::vector<Choice> choices_at(const RecordedDisk& disk) {
    std::vector<Choice> choices;
    choices.push_back({.kill = true, .folders = {}, .files = {}, .rest_kept = true, .said = "everything kept"});
    choices.push_back({.kill = false, .folders = {}, .files = {}, .rest_kept = false, .said = "only what was flushed"});
    for (const bool rest : {true, false}) {
        const std::string others = rest ? ", the rest kept" : ", the rest dropped";
        for (const auto& [folder, ops] : disk.pending)
            for (size_t k = 0; k < ops.size() + (rest ? 0 : 1); k++) {
                // Skips the choice equal to one of the two above. With 3 changes, 0 to 2 are tried
                // with the rest kept, and 1 to 3 with the rest dropped.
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
                    // There is no next write to cut after the last one, and the two choices at the
                    // top are not repeated. With 2 writes and the rest dropped, this leaves 0 cut,
                    // 1, 1 cut and 2; with the rest kept, 0, 0 cut, 1 and 1 cut.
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

}  // namespace power_cut
