// store_lines_tests.cpp: the line each thing the chunk store says is printed as, word for word: the
// end-to-end and page tests, and whoever reads the game's output, know them by these words.
#include <gtest/gtest.h>

#include <string>

#include "core/store.h"

namespace {

using namespace game;

// Works through a table with no store or disk: a row pairs an event, built by hand, with the full
// text it has to give, and the loop at the end formats the event and compares. The match is on the
// whole string, so a moved comma or a lost bracket fails. A reworded line has to change here
// together with whatever else matches on its words.
TEST(StoreLines, EachEventReadsAsTheGamesLine) {
    // A wording that depends on which fields are filled needs a row for each form, since a row
    // proves only the one path its event takes.
    struct Row {
        // Rows name just the fields their line needs and leave the others at their defaults.
        // Designated initializers have to follow the order in which StoreEvent declares its
        // members, so reordering that struct can stop this table from compiling.
        StoreEvent event;
        // Without a closing newline: said() in store_said.h adds one per event, so the text
        // compared here ends at its last word or bracket.
        const char* line;
    };
    // The expected lines spell this path out instead of building it from the constant, so a change
    // here has to be made in them too. The negative coordinate shows that the minus sign is
    // printed unchanged.
    const std::string chunk = "w/chunks/1_-2.chunk";
    // Rows that share a kind differ in what decides the wording. A filled aside gives "moved to"
    // or "kept as"; a filled error gives the form that could not move or keep the file, with the
    // error in brackets. Counts of 1 beside larger ones pin the plural: 1 gives "1 chunk of w", 3
    // gives "3 chunks of w". JOURNAL_MADE_ANEW combines these: no name reads as a removed journal,
    // a name says what stood in its place, error tells why that was not moved, and reason why no
    // new journal could be made.
    const Row rows[] = {
        {{.kind = CHUNK_DAMAGED, .path = chunk, .reason = "too short", .aside = chunk + ".damaged"},
         "Chunk file w/chunks/1_-2.chunk is damaged (too short): moved to w/chunks/1_-2.chunk.damaged, generating "
         "the chunk afresh"},
        {{.kind = CHUNK_DAMAGED, .path = chunk, .reason = "too short", .error = "Permission denied"},
         "Chunk file w/chunks/1_-2.chunk is damaged (too short) and cannot be moved aside (Permission denied), "
         "generating the chunk afresh over it"},
        {{.kind = CHUNK_DAMAGED_REPLAYED, .path = chunk, .reason = "too short", .aside = chunk + ".damaged"},
         "Chunk file w/chunks/1_-2.chunk is damaged (too short): moved to w/chunks/1_-2.chunk.damaged, the last "
         "game's change to it saved in its place"},
        {{.kind = CHUNK_DAMAGED_REPLAYED, .path = chunk, .reason = "too short", .error = "Permission denied"},
         "Chunk file w/chunks/1_-2.chunk is damaged (too short) and cannot be moved aside (Permission denied): the "
         "last game's change to it is saved over it"},
        {{.kind = CHUNK_TOO_LONG, .path = chunk, .aside = chunk + ".damaged"},
         "Chunk file w/chunks/1_-2.chunk holds more than 23572 bytes: playing its first 23572, the whole file kept "
         "as w/chunks/1_-2.chunk.damaged"},
        {{.kind = CHUNK_TOO_LONG, .path = chunk, .error = "Permission denied"},
         "Chunk file w/chunks/1_-2.chunk holds more than 23572 bytes and cannot be kept aside (Permission denied): "
         "playing its first bytes; the file stays as it is and is not saved over"},
        {{.kind = CHUNK_UNREADABLE, .path = chunk, .reason = "Too many open files"},
         "Cannot read chunk file w/chunks/1_-2.chunk (Too many open files): playing the chunk as generated; the "
         "file stays as it is and is not saved over in this run"},
        {{.kind = SAVES_FAIL, .path = "w/chunks", .reason = "File too large", .first = chunk},
         "Cannot save chunk files in w/chunks: File too large (first w/chunks/1_-2.chunk); a chunk that holds a "
         "change stays in memory and is tried again"},
        {{.kind = SAVES_WORK_AGAIN, .path = "w/chunks", .reason = "File too large"},
         "Chunk files in w/chunks are saved again (they failed: File too large)"},
        {{.kind = CHANGES_LOST, .path = "w", .reason = "not tried", .count = 1},
         "Changes in 1 chunk of w could not be saved (not tried) and are lost"},
        {{.kind = CHANGES_LOST, .path = "w", .reason = "File too large; not tried", .count = 3},
         "Changes in 3 chunks of w could not be saved (File too large; not tried) and are lost"},
        {{.kind = CHANGES_KEPT_FOR_NEXT_START, .path = "w", .reason = "No space left on device", .count = 1},
         "Changes in 1 chunk of w could not be saved to their files (No space left on device): the journal "
         "w/journal keeps them, and the next start saves them"},
        {{.kind = CHANGES_KEPT_FOR_NEXT_START, .path = "w", .reason = "File too large", .count = 2},
         "Changes in 2 chunks of w could not be saved to their files (File too large): the journal w/journal "
         "keeps them, and the next start saves them"},
        {{.kind = REPLAY_SAVED, .path = "w/journal", .count = 1},
         "Saved 1 change that the last game left unsaved, from w/journal"},
        {{.kind = REPLAY_SAVED, .path = "w/journal", .count = 4},
         "Saved 4 changes that the last game left unsaved, from w/journal"},
        {{.kind = JOURNAL_FOREIGN,
          .path = "w/journal",
          .aside = "w/journal.damaged",
          .count = 2,
          .seed = -5,
          .name = "w"},
         "The journal w/journal holds 2 changes of another world, not this one's (seed -5, w): moved to "
         "w/journal.damaged, and not replayed"},
        {{.kind = JOURNAL_FOREIGN,
          .path = "w/journal",
          .error = "Read-only file system",
          .count = 2,
          .seed = 7,
          .name = "w"},
         "The journal w/journal holds 2 changes of another world, not this one's (seed 7, w): left as it is "
         "(Read-only file system), and not replayed"},
        {{.kind = JOURNAL_DAMAGED, .path = "w/journal"}, "The journal w/journal holds damaged records: passed over"},
        {{.kind = JOURNAL_NOT_THE_GAMES, .path = "w/journal", .aside = "w/journal.damaged", .name = "not a plain file"},
         "The journal w/journal is not a plain file: moved to w/journal.damaged, and made anew"},
        {{.kind = JOURNAL_NOT_THE_GAMES, .path = "w/journal", .error = "Permission denied", .name = "not a plain file"},
         "The journal w/journal is not a plain file and cannot be moved aside (Permission denied)"},
        {{.kind = JOURNAL_MADE_ANEW, .path = "w/journal", .count = 3},
         "The journal w/journal was removed while the game ran; made anew with the 3 changes not on disk yet"},
        {{.kind = JOURNAL_MADE_ANEW,
          .path = "w/journal",
          .reason = "No space left on device",
          .aside = "w/journal.damaged",
          .name = "a file the game did not write"},
         "The journal w/journal is a file the game did not write: moved to w/journal.damaged; it cannot be made "
         "anew (No space left on device)"},
        {{.kind = JOURNAL_MADE_ANEW,
          .path = "w/journal",
          .error = "Permission denied",
          .count = 1,
          .name = "not a plain file"},
         "The journal w/journal is not a plain file and cannot be moved aside (Permission denied); made anew with "
         "the 1 change not on disk yet"},
        {{.kind = TEMPORARIES_NOT_A_FOLDER, .path = "w/chunks/.temporary", .aside = "w/chunks/.temporary.damaged"},
         "The temporary folder w/chunks/.temporary is a link or a file, not a folder of the game's: moved to "
         "w/chunks/.temporary.damaged without following it, and made anew"},
        {{.kind = TEMPORARIES_NOT_A_FOLDER, .path = "w/chunks/.temporary", .error = "Permission denied"},
         "The temporary folder w/chunks/.temporary is a link or a file, not a folder of the game's: it cannot be "
         "moved aside (Permission denied)"},
        {{.kind = SAVING_BEFORE_CLOSING, .count = 1}, "Saving 1 chunk file to disk before closing"},
        {{.kind = SAVING_BEFORE_CLOSING, .count = 12}, "Saving 12 chunk files to disk before closing"},
    };
    // The checks inside are EXPECTs, which do not end the test, so one run reports every row whose
    // wording differs.
    for (const Row& row : rows) {
        // Names the failing row by its expected text; a failed is_notice check would otherwise
        // show only two booleans.
        SCOPED_TRACE(row.line);
        // The formatted line is a string object, not a bare pointer, so this compares characters
        // and not addresses.
        EXPECT_EQ(store_event_line(row.event), row.line);
        // Comparing two booleans checks both directions: the two SAVING_BEFORE_CLOSING rows must
        // be notices, and a row of another kind, such as CHUNK_DAMAGED, must not be. A further
        // kind of notice added to the table fails here until this condition names it.
        EXPECT_EQ(is_notice(row.event), row.event.kind == SAVING_BEFORE_CLOSING)
            << "only the closing notice is on stdout";
    }
}

}  // namespace
