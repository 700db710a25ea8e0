// tile_manifest.cpp: a line-based text file, so that a person can read what the map knows.
#include "tools/map/tile_manifest.h"

#include <sstream>

namespace tarnel_map {

namespace {

// parse_manifest compares the whole first line with this text, so changing it makes manifests
// already on disk unreadable, and dirty_chunks then answers with all set.
constexpr const char* FIRST_LINE = "tarnel-map tiles manifest 1";
// Past this many chunks on a moved edge, listing them costs more than redrawing everything.
constexpr uint64_t MOST_LISTED = uint64_t{1} << 20;

// Counts both edges, so from 0 to 9 is 10 chunks wide. The coordinates are widened before the
// subtraction because the difference of two far-apart signed values could overflow.
uint64_t rect_area(const ChunkRect& rect) {
    const unsigned __int128 w = static_cast<unsigned __int128>(static_cast<__int128>(rect.to.x) - rect.from.x + 1);
    const unsigned __int128 h = static_cast<unsigned __int128>(static_cast<__int128>(rect.to.y) - rect.from.y + 1);
    const unsigned __int128 area = w * h;
    return area > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(area);
}

}  // namespace

bool in_rect(const ChunkRect& rect, Vec2i chunk) {
    return chunk.x >= rect.from.x && chunk.x <= rect.to.x && chunk.y >= rect.from.y && chunk.y <= rect.to.y;
}

ChunkRect rect_around(const ChunkRect& a, const ChunkRect& b) {
    return {.from = {std::min(a.from.x, b.from.x), std::min(a.from.y, b.from.y)},
            .to = {std::max(a.to.x, b.to.x), std::max(a.to.y, b.to.y)}};
}

// The order of the numbers on each line has to match the reads in parse_manifest. The drawing must
// fit on one line, since the parser splits the text at newlines. Files and pending chunks come out
// in hash order, so equal manifests need not give equal text.
std::string manifest_text(const TileManifest& manifest) {
    std::ostringstream out;
    out << FIRST_LINE << "\n";
    out << "drawing " << manifest.drawing << "\n";
    out << "rect " << manifest.rect.from.x << " " << manifest.rect.from.y << " " << manifest.rect.to.x << " "
        << manifest.rect.to.y << "\n";
    out << "extent " << manifest.extent.from.x << " " << manifest.extent.from.y << " " << manifest.extent.to.x << " "
        << manifest.extent.to.y << "\n";
    for (const auto& [chunk, state] : manifest.files) {
        out << "file " << chunk.x << " " << chunk.y << " " << state.device << " " << state.inode << " " << state.size
            << " " << state.modified_ns << " " << state.changed_ns << "\n";
    }
    for (const Vec2i& chunk : manifest.pending) out << "pending " << chunk.x << " " << chunk.y << "\n";
    // Written last, so that its absence shows the parser a text that was cut off.
    out << "end\n";
    return out.str();
}

std::optional<TileManifest> parse_manifest(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != FIRST_LINE) return std::nullopt;
    TileManifest manifest;
    bool has_drawing = false, has_rect = false, has_extent = false, ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "drawing") {
            // Skips the seven letters and one space of the keyword and keeps the rest of the line,
            // spaces included: "drawing a b" gives "a b".
            manifest.drawing = line.substr(8);
            has_drawing = true;
        } else if (kind == "rect") {
            words >> manifest.rect.from.x >> manifest.rect.from.y >> manifest.rect.to.x >> manifest.rect.to.y;
            has_rect = true;
        } else if (kind == "extent") {
            words >> manifest.extent.from.x >> manifest.extent.from.y >> manifest.extent.to.x >> manifest.extent.to.y;
            has_extent = true;
        } else if (kind == "file") {
            Vec2i chunk;
            ChunkFileState state;
            words >> chunk.x >> chunk.y >> state.device >> state.inode >> state.size >> state.modified_ns >>
                state.changed_ns;
            // If a chunk is listed twice, the later line wins.
            manifest.files[chunk] = state;
        } else if (kind == "pending") {
            Vec2i chunk;
            words >> chunk.x >> chunk.y;
            manifest.pending.insert(chunk);
        } else if (kind == "end") {
            ended = true;
            break;
        } else {
            return std::nullopt;
        }
        // Catches a number that is missing, malformed or out of range for its field. Further words
        // after the expected ones are ignored.
        if (words.fail()) return std::nullopt;
    }
    // A manifest cut short is no manifest, nor one whose rectangles could not have been drawn.
    if (!has_drawing || !has_rect || !has_extent || !ended) return std::nullopt;
    const auto ordered = [](const ChunkRect& r) { return r.from.x <= r.to.x && r.from.y <= r.to.y; };
    // With both rectangles ordered, testing two opposite corners is enough to know that the whole
    // rect lies inside the extent.
    if (!ordered(manifest.rect) || !ordered(manifest.extent) ||
        !(in_rect(manifest.extent, manifest.rect.from) && in_rect(manifest.extent, manifest.rect.to)))
        return std::nullopt;
    return manifest;
}

// The sets may name chunks outside now.rect, namely those that only the old rectangle or the old
// file list held.
DirtyChunks dirty_chunks(const std::optional<TileManifest>& old, const TileManifest& now) {
    DirtyChunks dirty;
    if (!old || old->drawing != now.drawing) {
        dirty.all = true;
        return dirty;
    }
    // Every chunk inside one rectangle and not the other: the tiles over the edge change.
    if (!(old->rect.from == now.rect.from && old->rect.to == now.rect.to)) {
        const ChunkRect both = rect_around(old->rect, now.rect);
        // The limit is on the rectangle around both, which the loops below walk in full, and not
        // on the chunks that differ. Single chunks at (0,0) and (2000,2000) span 2001 * 2001 =
        // 4004001, above 1048576, so everything is redrawn.
        if (rect_area(both) > MOST_LISTED) {
            dirty.all = true;
            return dirty;
        }
        for (int64_t y = both.from.y; y <= both.to.y; y++) {
            for (int64_t x = both.from.x; x <= both.to.x; x++) {
                // Moving x from 0..9 to 2..11 with y unchanged marks columns 0, 1, 10 and 11.
                if (in_rect(old->rect, {x, y}) != in_rect(now.rect, {x, y})) {
                    dirty.terrain.insert({x, y});
                    dirty.biomes.insert({x, y});
                }
            }
        }
    }
    // Pending chunks are taken from the old manifest even if their file state is unchanged,
    // because their tiles may be half drawn.
    for (const Vec2i& chunk : old->pending) {
        dirty.terrain.insert(chunk);
        dirty.biomes.insert(chunk);
    }
    for (const auto& [chunk, state] : now.files) {
        const auto before = old->files.find(chunk);
        if (before == old->files.end() || !(before->second == state)) dirty.terrain.insert(chunk);
    }
    // A second pass is needed because a file that is gone appears only in the old list.
    for (const auto& [chunk, state] : old->files) {
        if (!now.files.contains(chunk)) dirty.terrain.insert(chunk);
    }
    return dirty;
}

}  // namespace tarnel_map
