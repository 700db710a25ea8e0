// overlay.cpp: the frame counter and the two status lines, drawn in screen space over the world.
#include "front/overlay.h"

#include "core/terrain.h"
#include "core/text.h"

namespace game {

namespace {

constexpr Color POSITION_COLOR = {230, 41, 55, 255};
constexpr Color GRID_COLOR = {253, 249, 0, 255};
constexpr int FONT_SIZE = 20;

}  // namespace

void draw_overlay(const Player& player, const World& world) {
    DrawFPS(5, 5);
    const Vector2 grid = get_player_grid_position(player);
    const Vec2i tile = vec2_to_vec2i(grid);
    const Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    const Vec2i local = get_local_chunk_pos(tile);
    // Only a frame drawn without its update finds the player's chunk missing; it shows no status then.
    if (const Chunk* chunk = find_chunk(world, chunk_pos)) {
        const TileType type = chunk->tiles[local.x][local.y].type;
        const Biome biome = get_biome_from_id(chunk->biome_id);
        DrawText(
            text_format("POS: [%lld,%lld] : %s | Chunk: [%lld,%lld] : %s | MODE: %s", static_cast<long long>(tile.x),
                        static_cast<long long>(tile.y), to_text(type), static_cast<long long>(chunk->position.x),
                        static_cast<long long>(chunk->position.y), biome.name.c_str(), to_text(player.mode)),
            5, 25, FONT_SIZE, POSITION_COLOR);
    }
    DrawText(text_format("Grid: (%.0f,%.0f) Chunk: (%lld,%lld) Local: (%lld,%lld)", grid.x, grid.y,
                         static_cast<long long>(chunk_pos.x), static_cast<long long>(chunk_pos.y),
                         static_cast<long long>(local.x), static_cast<long long>(local.y)),
             10, 45, FONT_SIZE, GRID_COLOR);
}

}  // namespace game
