// disk_states_tests.cpp: the power-cut checker's reckoning of what a disk may hold after a cut, over
// small runs written out by hand: no state it builds is one a disk could not hold, and it reaches the
// ones that matter.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/power_cut/disk_states.h"

using namespace power_cut;

namespace {

// Small hand-written runs are played through the reader, and every state it would allow after a
// cut is compared with a list worked out by hand. The helpers make log entries in the form the
// recorder writes, `held_after` feeds them to a `RecordedDisk`, builds and fills each choice's
// state and reduces it to text. Entries depend on order: a start comes first to set the root, and
// an open must come before the writes, which find their file by descriptor. The second test checks
// the two ways of naming a state instead of its contents.
Entry start() { return {.op = 'X', .path = "/r"}; }
Entry made(const std::string& folder) { return {.op = 'M', .path = folder}; }
// For an open, `size` is no length but the folder flag, and `b` holds the flags. Without O_TRUNC,
// opening a file that exists leaves its contents alone.
Entry opened(long long fd, const std::string& path, bool folder = false) {
    return {.op = 'O', .size = folder ? 1u : 0u, .a = fd, .b = O_WRONLY | O_CREAT, .path = path};
}
// No path is given, so the descriptor must be open in the run: `take` drops a write whose file it
// can't find.
Entry wrote(long long fd, long long at, const std::string& text) {
    return {.op = 'W', .size = text.size(), .a = fd, .b = at, .data = Bytes(text.begin(), text.end())};
}
Entry truncated(long long fd, long long length) { return {.op = 'T', .a = fd, .b = length}; }
// For a folder the path matters as well as the descriptor: `take` makes sure the names whose
// parent equals this path.
Entry flushed(long long fd, const std::string& path) { return {.op = 'S', .a = fd, .path = path}; }
Entry renamed(const std::string& from, const std::string& to) { return {.op = 'R', .path = from, .path2 = to}; }
Entry removed(const std::string& path) { return {.op = 'U', .path = path}; }

// What the files hold in every state the checker builds after the whole run: each file's text, or
// "-" when it is not there, joined by "|".
std::set<std::string> held_after(const std::vector<Entry>& run, const std::vector<std::string>& files) {
    RecordedDisk disk;
    for (const Entry& entry : run) disk.take(entry);
    std::set<std::string> held;
    // Several choices may leave the same text; the set folds them into one.
    for (const Choice& choice : choices_at(disk)) {
        State state = build(disk, choice, "/r");
        // `build` gives the files without their bytes, so this has to come before any are read.
        fill_bytes(disk, state);
        std::string seen;
        for (const std::string& file : files) {
            const auto found = state.find(file);
            seen += (seen.empty() ? "" : "|") +
                    (found == state.end() ? "-" : std::string(found->second.bytes.begin(), found->second.bytes.end()));
        }
        held.insert(seen);
    }
    return held;
}

}  // namespace

TEST(DiskStates, OnlyWhatFlushesAllowAndTheStatesThatMatter) {
    struct Row {
        const char* name;
        std::vector<Entry> run;
        std::vector<std::string> files;
        std::set<std::string> held;  // exactly these
    };
    // Flushing /r makes the name d sure, so the rows built on this differ only in what follows.
    // Descriptor 9 stays open on /r for rows that flush it again.
    const std::vector<Entry> folder_d = {start(), made("/r/d"), opened(9, "/r", true), flushed(9, "/r")};
    const auto after = [&](std::vector<Entry> more) {
        std::vector<Entry> run = folder_d;
        run.insert(run.end(), more.begin(), more.end());
        return run;
    };
    // In the row of appends, "ab" is sure while "cd" and "ef" are pending. Keeping none gives
    // "ab", the first cut short "abc", the first whole "abcd", the second cut short "abcde", both
    // "abcdef"; "ef" without "cd" must not appear. In the rename between folders, "abcd|abcd" is
    // the new name kept with the old one not yet removed, and "-|-" would be a lost file.
    const Row rows[] = {
        {"a file flushed, then its folder: sure",
         after({opened(3, "/r/d/f"), wrote(3, 0, "abcd"), flushed(3, "/r/d/f"), opened(4, "/r/d", true),
                flushed(4, "/r/d")}),
         {"d/f"},
         {"abcd"}},
        {"a file renamed into place before its flush: empty, cut short or whole, never gone",
         after({opened(3, "/r/d/t"), wrote(3, 0, "abcd"), renamed("/r/d/t", "/r/d/f"), opened(4, "/r/d", true),
                flushed(4, "/r/d")}),
         {"d/f"},
         {"", "ab", "abcd"}},
        {"a file flushed and renamed into place before its folder's flush: old name or new, never neither",
         after({made("/r/e"), flushed(9, "/r"), opened(3, "/r/d/t"), wrote(3, 0, "abcd"), flushed(3, "/r/d/t"),
                opened(4, "/r/d", true), flushed(4, "/r/d"), renamed("/r/d/t", "/r/e/f")}),
         {"d/t", "e/f"},
         {"abcd|-", "abcd|abcd", "-|abcd"}},
        {"appends since the flush: kept in order up to any one, the next cut short or not",
         after({opened(3, "/r/d/f"), wrote(3, 0, "ab"), flushed(3, "/r/d/f"), opened(4, "/r/d", true),
                flushed(4, "/r/d"), wrote(3, 2, "cd"), wrote(3, 4, "ef")}),
         {"d/f"},
         {"ab", "abc", "abcd", "abcde", "abcdef"}},
        {"a truncation since the flush: before it or after",
         after({opened(3, "/r/d/f"), wrote(3, 0, "abcd"), flushed(3, "/r/d/f"), opened(4, "/r/d", true),
                flushed(4, "/r/d"), truncated(3, 0)}),
         {"d/f"},
         {"abcd", ""}},
        {"a new folder its parent never flushed: its files with it or not at all",
         {start(), made("/r/n"), opened(3, "/r/n/f"), wrote(3, 0, "abcd"), flushed(3, "/r/n/f"),
          opened(4, "/r/n", true), flushed(4, "/r/n")},
         {"n/f"},
         {"-", "abcd"}},
        {"a removal since the folder's flush: there or not",
         after({opened(3, "/r/d/f"), wrote(3, 0, "abcd"), flushed(3, "/r/d/f"), opened(4, "/r/d", true),
                flushed(4, "/r/d"), removed("/r/d/f")}),
         {"d/f"},
         {"abcd", "-"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Equality fails both ways: on a state no disk could hold and on one the checker doesn't
        // reach.
        EXPECT_EQ(held_after(row.run, row.files), row.held);
    }
}

// The same state met at two points with no flush between them bears one name, and a state with more
// kept bears another.
TEST(DiskStates, AStateIsNamedByWhatItKeeps) {
    RecordedDisk disk;
    for (const Entry& entry : {start(), opened(3, "/r/f"), wrote(3, 0, "ab")}) disk.take(entry);
    // The first choice has to keep whatever is pending at the point it is applied to, not a fixed
    // count: used again after the next write, it must give a different state.
    const Choice everything = choices_at(disk).front();
    const std::string before = state_key(disk, build(disk, everything, "/r"));
    const std::string cheap_before = choice_key(disk, everything);
    disk.take(wrote(3, 2, "cd"));
    EXPECT_NE(state_key(disk, build(disk, everything, "/r")), before);
    EXPECT_NE(choice_key(disk, everything), cheap_before);
    Choice first_write = everything;
    // One write kept and the next not cut short: f holds "ab" again although "cd" is now pending,
    // which is the state named before "cd" was taken.
    first_write.files = {{disk.live.at("/r/f"), {1, false}}};
    EXPECT_EQ(state_key(disk, build(disk, first_write, "/r")), before);
    EXPECT_EQ(choice_key(disk, first_write), cheap_before);
}
