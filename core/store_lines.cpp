// store_lines.cpp: the line each thing the chunk store says is printed as, word for word the same on
// every back end, for the front end and the tools to print.
#include <string>

#include "core/chunk_format.h"
#include "core/store.h"
#include "core/world_layout.h"

namespace game {

namespace {

// The number runs straight into the word, so both forms must bring their own leading space:
// plural(1, " change", " changes") gives "1 change", and a count of 0 takes the plural, "0
// changes".
std::string plural(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

// Appended directly to a path, hence the leading space.
const std::string TOO_LONG = " holds more than " + std::to_string(CHUNK_FILE_SIZE) + " bytes";

}  // namespace

// False does not mean failure: SAVES_WORK_AGAIN and REPLAY_SAVED, which tell of success, give
// false too.
bool is_notice(const StoreEvent& event) { return event.kind == SAVING_BEFORE_CLOSING; }

// Each kind reads only some of the event's fields, and what path stands for changes with the kind:
// a chunk file, the folder of the chunk files, the journal or the temporary folder. The line comes
// back without a line break at its end.
std::string store_event_line(const StoreEvent& e) {
    // An empty aside means the file could not be moved; the lines for that case print error
    // instead, so the event has to carry it or the brackets stay empty.
    const bool moved = !e.aside.empty();
    switch (e.kind) {
        case CHUNK_DAMAGED:
            if (moved) {
                return "Chunk file " + e.path + " is damaged (" + e.reason + "): moved to " + e.aside +
                       ", generating the chunk afresh";
            }
            return "Chunk file " + e.path + " is damaged (" + e.reason + ") and cannot be moved aside (" + e.error +
                   "), generating the chunk afresh over it";
        case CHUNK_DAMAGED_REPLAYED:
            if (moved) {
                return "Chunk file " + e.path + " is damaged (" + e.reason + "): moved to " + e.aside +
                       ", the last game's change to it saved in its place";
            }
            return "Chunk file " + e.path + " is damaged (" + e.reason + ") and cannot be moved aside (" + e.error +
                   "): the last game's change to it is saved over it";
        case CHUNK_TOO_LONG:
            if (moved) {
                return "Chunk file " + e.path + TOO_LONG + ": playing its first " + std::to_string(CHUNK_FILE_SIZE) +
                       ", the whole file kept as " + e.aside;
            }
            // Unlike a damaged file that cannot be moved, this one is not saved over: its bytes
            // past the limit exist nowhere else.
            return "Chunk file " + e.path + TOO_LONG + " and cannot be kept aside (" + e.error +
                   "): playing its first bytes; the file stays as it is and is not saved over";
        case CHUNK_UNREADABLE:
            return "Cannot read chunk file " + e.path + " (" + e.reason +
                   "): playing the chunk as generated; the file stays as it is and is not saved over in this run";
        case SAVES_FAIL:
            // One line covers a run of failures: path is where the chunk files lie, and first
            // names the one that failed first.
            return "Cannot save chunk files in " + e.path + ": " + e.reason + " (first " + e.first +
                   "); a chunk that holds a change stays in memory and is tried again";
        // The reason is that of the failure now over, not of a present one.
        case SAVES_WORK_AGAIN: return "Chunk files in " + e.path + " are saved again (they failed: " + e.reason + ")";
        case CHANGES_LOST:
            return "Changes in " + plural(e.count, " chunk of ", " chunks of ") + e.path + " could not be saved (" +
                   e.reason + ") and are lost";
        case CHANGES_KEPT_FOR_NEXT_START:
            // The journal's path is derived from path, which therefore has to be the world's
            // folder here, while the JOURNAL kinds below carry the journal's own path.
            return "Changes in " + plural(e.count, " chunk of ", " chunks of ") + e.path +
                   " could not be saved to their files (" + e.reason + "): the journal " + journal_file_path(e.path) +
                   " keeps them, and the next start saves them";
        case REPLAY_SAVED:
            return "Saved " +
                   plural(e.count, " change that the last game left unsaved, from ",
                          " changes that the last game left unsaved, from ") +
                   e.path;
        case JOURNAL_FOREIGN:
            // The brackets around the choice are needed: + binds tighter than ?:, and the closing
            // words must follow either outcome.
            return "The journal " + e.path + " holds " + plural(e.count, " change", " changes") +
                   " of another world, not this one's (seed " + std::to_string(e.seed) + ", " + e.name +
                   "): " + (moved ? "moved to " + e.aside : "left as it is (" + e.error + ")") + ", and not replayed";
        case JOURNAL_DAMAGED: return "The journal " + e.path + " holds damaged records: passed over";
        case JOURNAL_NOT_THE_GAMES:
            // The name completes "is ...", so it has to be a phrase that reads on from there,
            // saying what stands in the journal's place.
            if (moved) return "The journal " + e.path + " is " + e.name + ": moved to " + e.aside + ", and made anew";
            return "The journal " + e.path + " is " + e.name + " and cannot be moved aside (" + e.error + ")";
        case JOURNAL_MADE_ANEW: {
            std::string line = "The journal " + e.path;
            // No name means nothing stands at the path any more, so there is nothing to move and
            // aside is not looked at.
            if (e.name.empty()) {
                line += " was removed while the game ran";
            } else if (moved) {
                line += " is " + e.name + ": moved to " + e.aside;
            } else {
                line += " is " + e.name + " and cannot be moved aside (" + e.error + ")";
            }
            // Whether the new journal could be made is told apart from what became of the old one:
            // a file may be moved aside and the making still fail. An empty reason means it was
            // made, and only then is count printed.
            return line + (e.reason.empty()
                               ? "; made anew with the " + plural(e.count, " change", " changes") + " not on disk yet"
                               : "; it cannot be made anew (" + e.reason + ")");
        }
        case TEMPORARIES_NOT_A_FOLDER:
            return "The temporary folder " + e.path + " is a link or a file, not a folder of the game's: " +
                   (moved ? "moved to " + e.aside + " without following it, and made anew"
                          : "it cannot be moved aside (" + e.error + ")");
        case SAVING_BEFORE_CLOSING:
            return "Saving " + plural(e.count, " chunk file", " chunk files") + " to disk before closing";
    }
    // Reached only by a kind that no case handles, which gives an empty line. Without a default
    // label, a compiler that warns of unhandled enumerators can point out a new kind.
    return {};
}

}  // namespace game
