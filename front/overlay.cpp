// overlay.cpp: the frame counter and the two status lines, drawn in screen space over the world.
#include "front/overlay.h"

#include <algorithm>

#include "core/terrain.h"
#include "core/text.h"

namespace game {

namespace {

constexpr Color POSITION_COLOR = {230, 41, 55, 255};
constexpr Color GRID_COLOR = {253, 249, 0, 255};
// Dark enough for yellow, red and green text on grass, sand and snow alike.
constexpr Color BACKDROP = {0, 0, 0, 170};
constexpr int FONT_SIZE = 20;
constexpr int FONT_BASE = 10;  // raylib's own font: a whole multiple of it draws every glyph sharp

std::string joined(const OverlayLine& line, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += (i > from ? line.separator : "") + line.parts[i];
    return text;
}

}  // namespace

int overlay_min_text = 0;

Color counter_color(int fps) {
    if (fps < 15) return {230, 41, 55, 255};
    if (fps < 30) return {255, 161, 0, 255};
    return {0, 158, 47, 255};
}

std::vector<OverlayText> overlay_layout(const OverlayText& counter, const std::vector<OverlayLine>& lines,
                                        int screen_width, int screen_height, int min_text,
                                        int (*measure)(const char* text, int size)) {
    std::vector<OverlayText> texts;
    const int scale = view_scale(screen_width, screen_height);
    if (scale > 0 && FONT_SIZE * scale >= min_text) {
        for (const OverlayLine& line : lines) {
            texts.push_back(
                {joined(line, 0, line.parts.size()), line.x * scale, line.y * scale, FONT_SIZE * scale, line.color});
        }
        // From the corner to the text's bottom, a margin on its right: the lines' pixels stay as they were.
        const int size = FONT_SIZE * scale;
        const float right = static_cast<float>(counter.x * scale * 2 + measure(counter.text.c_str(), size));
        const float bottom = static_cast<float>(counter.y * scale + size);
        texts.push_back(
            {counter.text, counter.x * scale, counter.y * scale, size, counter.color, {0, 0, right, bottom}});
        return texts;
    }
    const int size = std::max(FONT_SIZE, (min_text + FONT_BASE - 1) / FONT_BASE * FONT_BASE);
    const int margin = size / 4;
    const int room = screen_width - 2 * margin;
    // Rows one under another, each on a backdrop from the screen's edge to a margin past its text.
    const auto row = [&](std::string text, Color color) {
        const int top = static_cast<int>(texts.size()) * (size + margin);
        const float width = static_cast<float>(measure(text.c_str(), size) + 2 * margin);
        texts.push_back({std::move(text),
                         margin,
                         top + margin / 2,
                         size,
                         color,
                         {0, static_cast<float>(top), width, static_cast<float>(size + margin)}});
    };
    row(counter.text, counter.color);
    for (const OverlayLine& line : lines) {
        // As many parts to a row as fit; a part wider than the screen still gets a row of its own.
        for (size_t from = 0, to = 0; from < line.parts.size(); from = to) {
            to = from + 1;
            while (to < line.parts.size() && measure(joined(line, from, to + 1).c_str(), size) <= room) ++to;
            row(joined(line, from, to), line.color);
        }
    }
    return texts;
}

void draw_overlay(const Player& player, const World& world) {
    const Vector2 grid = get_player_grid_position(player);
    const Vec2i tile = vec2_to_vec2i(grid);
    const Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    const Vec2i local = get_local_chunk_pos(tile);
    std::vector<OverlayLine> lines;
    // Only a frame drawn without its update finds the player's chunk missing; it shows no status then.
    if (const Chunk* chunk = find_chunk(world, chunk_pos)) {
        const TileType type = chunk->tiles[local.x][local.y].type;
        const Biome biome = get_biome_from_id(chunk->biome_id);
        lines.push_back({{text_format("POS: [%lld,%lld] : %s", static_cast<long long>(tile.x),
                                      static_cast<long long>(tile.y), to_text(type)),
                          text_format("Chunk: [%lld,%lld] : %s", static_cast<long long>(chunk->position.x),
                                      static_cast<long long>(chunk->position.y), biome.name.c_str()),
                          std::string("MODE: ") + to_text(player.mode)},
                         " | ",
                         POSITION_COLOR,
                         5,
                         25});
    }
    lines.push_back(
        {{text_format("Grid: (%.0f,%.0f)", grid.x, grid.y),
          text_format("Chunk: (%lld,%lld)", static_cast<long long>(chunk_pos.x), static_cast<long long>(chunk_pos.y)),
          text_format("Local: (%lld,%lld)", static_cast<long long>(local.x), static_cast<long long>(local.y))},
         " ",
         GRID_COLOR,
         10,
         45});
    const int fps = GetFPS();
    const OverlayText counter = {text_format("%2i FPS", fps), 5, 5, FONT_SIZE, counter_color(fps)};
    const int width = GetScreenWidth(), height = GetScreenHeight();
    for (const OverlayText& text : overlay_layout(counter, lines, width, height, overlay_min_text, MeasureText)) {
        if (text.backdrop.width > 0) DrawRectangleRec(text.backdrop, BACKDROP);
        DrawText(text.text.c_str(), text.x, text.y, text.size, text.color);
    }
}

}  // namespace game
