// tile_manifest.h: what a run of tarnel-map --tiles leaves in DIR/tarnel-map.manifest to tell the next
// run what changed: how the tiles were drawn (seed, atlas, format), the rectangle of chunks, and the
// state of every chunk file in it. Chunks whose redrawing was begun and not finished are marked
// pending, so that an interrupted run is taken up by the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tools/map/core_types.h"
#include "tools/map/map_world.h"

namespace tarnel_map {

struct TileManifest {
    std::string drawing;  // seed, atlas and format: tiles drawn otherwise are all redrawn
    ChunkRect rect;
    // Where tiles may lie: the rectangle, and while a run that moves it is under way, the old one too.
    ChunkRect extent;
    std::unordered_map<Vec2i, ChunkFileState> files;
    std::unordered_set<Vec2i> pending;
};

std::string manifest_text(const TileManifest& manifest);
// Empty when the text is not a manifest this program wrote: then every tile is redrawn.
std::optional<TileManifest> parse_manifest(const std::string& text);

// The chunks of the new rectangle whose tiles must be redrawn, since the old manifest; empty with
// all set when everything must be (no manifest, another drawing, or too many to list).
struct DirtyChunks {
    bool all = false;
    std::unordered_set<Vec2i> terrain;  // files new, gone or changed, pending, or the rectangle's edge moved
    std::unordered_set<Vec2i> biomes;   // the rectangle's edge moved, or pending
};

DirtyChunks dirty_chunks(const std::optional<TileManifest>& old, const TileManifest& now);

bool in_rect(const ChunkRect& rect, Vec2i chunk);
ChunkRect rect_around(const ChunkRect& a, const ChunkRect& b);  // the smallest holding both

}  // namespace tarnel_map
