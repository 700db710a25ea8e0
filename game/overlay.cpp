// overlay.cpp: the frame counter and the two status lines, drawn in screen space over the world.
#include "game/overlay.h"

#include "game/terrain.h"
#include "game/text.h"

namespace game {

namespace {

constexpr Color POSITION_COLOR = {230, 41, 55, 255};
constexpr Color GRID_COLOR = {253, 249, 0, 255};
constexpr int FONT_SIZE = 20;

}  // namespace

void draw_overlay(const Player& player, World& world) {
    DrawFPS(5, 5);
    const Vector2 grid = get_player_grid_position(player);
    const Vec2i tile = vec2_to_vec2i(grid);
    // Copies the type out of the Tile&, because the chunk lookup below may insert into the cache
    // and end that reference.
    const TileType type = get_world_tile(world, tile).type;
    const Chunk& chunk = get_chunk_from_world_pos(world, grid);
    const Biome biome = get_biome_from_id(chunk.biome_id);
    // The two to_text fallbacks and this call take at most three of text_format's four buffers, so
    // no argument is overwritten before it is printed.
    DrawText(text_format("POS: [%lld,%lld] : %s | Chunk: [%lld,%lld] : %s | MODE: %s", static_cast<long long>(tile.x),
                         static_cast<long long>(tile.y), to_text(type), static_cast<long long>(chunk.position.x),
                         static_cast<long long>(chunk.position.y), biome.name.c_str(), to_text(player.mode)),
             5, 25, FONT_SIZE, POSITION_COLOR);

    // Computed from the player's position, while the first status line prints the position stored
    // in the chunk record, so the two can be compared on screen.
    const Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    const Vec2i local = get_local_chunk_pos(tile);
    DrawText(text_format("Grid: (%.0f,%.0f) Chunk: (%lld,%lld) Local: (%lld,%lld)", grid.x, grid.y,
                         static_cast<long long>(chunk_pos.x), static_cast<long long>(chunk_pos.y),
                         static_cast<long long>(local.x), static_cast<long long>(local.y)),
             10, 45, FONT_SIZE, GRID_COLOR);
}

}  // namespace game
