// store_said.h: what a chunk store handed over, as the lines the game prints for it, for tests that
// check what the store says.
#pragma once

#include <string>

#include "core/store.h"

// Every line the store said since it was last asked, each ending in a newline, and forgets them.
inline std::string said(game::ChunkStore& store) {
    std::string lines;
    for (const game::StoreEvent& event : game::take_store_events(store)) lines += game::store_event_line(event) + "\n";
    return lines;
}

// From here on: what the store said before is no business of the case.
inline void listen(game::ChunkStore& store) { game::take_store_events(store); }
