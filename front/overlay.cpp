// overlay.cpp: the frame counter and the two status lines, drawn in screen space over the world.
#include "front/overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/terrain.h"

namespace game {

namespace {

constexpr Color POSITION_COLOR = {230, 41, 55, 255};
constexpr Color GRID_COLOR = {253, 249, 0, 255};
// Dark enough for yellow, red and green text on grass, sand and snow alike.
constexpr Color BACKDROP = {0, 0, 0, 170};
constexpr int FONT_SIZE = 20;
constexpr int FONT_BASE = 10;  // raylib's own font: a whole multiple of it draws every glyph sharp

// The parts from `from` up to `to` of a line, joined, cut to the buffer's length.
void join(char (&out)[128], const OverlayLine& line, int from, int to) {
    out[0] = '\0';
    for (int i = from; i < to; ++i) {
        const size_t used = std::strlen(out);
        std::snprintf(out + used, sizeof out - used, "%s%s", i > from ? line.separator : "", line.parts[i]);
    }
}

int part_count(const OverlayLine& line) {
    int count = 0;
    while (count < 3 && line.parts[count]) ++count;
    return count;
}

}  // namespace

int overlay_min_text = 0;

Color counter_color(int fps) {
    if (fps < 15) return {230, 41, 55, 255};
    if (fps < 30) return {255, 161, 0, 255};
    return {0, 158, 47, 255};
}

int overlay_text_size(int screen_width, int screen_height, int min_text) {
    const int scale = view_scale(screen_width, screen_height);
    if (scale > 0 && FONT_SIZE * scale >= min_text) return FONT_SIZE * scale;
    return std::max(FONT_SIZE, (min_text + FONT_BASE - 1) / FONT_BASE * FONT_BASE);
}

OverlayTexts overlay_layout(const OverlayText& counter, const OverlayLine* lines, int line_count, int screen_width,
                            int screen_height, int min_text, int (*measure)(const char* text, int size)) {
    OverlayTexts out = {};
    const int size = overlay_text_size(screen_width, screen_height, min_text);
    const int scale = view_scale(screen_width, screen_height);
    line_count = std::min(line_count, 2);
    if (scale > 0 && size == FONT_SIZE * scale) {
        for (int i = 0; i < line_count; ++i) {
            OverlayText& text = out.texts[out.count++];
            text = {.x = lines[i].x * scale, .y = lines[i].y * scale, .size = size, .color = lines[i].color};
            join(text.text, lines[i], 0, part_count(lines[i]));
        }
        // From the corner to the text's bottom, a margin on its right: the lines' pixels stay as they were.
        OverlayText& text = out.texts[out.count++];
        text = counter;
        text.x = counter.x * scale, text.y = counter.y * scale, text.size = size;
        text.backdrop = {0, 0, static_cast<float>(text.x * 2 + measure(text.text, size)),
                         static_cast<float>(text.y + size)};
        return out;
    }
    const int margin = size / 4;
    const int room = screen_width - 2 * margin;
    // Rows one under another, each on a backdrop from the screen's edge to a margin past its text.
    const auto row = [&](OverlayText& text, Color color) {
        const int top = (out.count - 1) * (size + margin);
        text.x = margin, text.y = top + margin / 2, text.size = size, text.color = color;
        text.backdrop = {0, static_cast<float>(top), static_cast<float>(measure(text.text, size) + 2 * margin),
                         static_cast<float>(size + margin)};
    };
    out.texts[out.count] = counter;
    row(out.texts[out.count++], counter.color);
    for (int i = 0; i < line_count; ++i) {
        const int parts = part_count(lines[i]);
        // As many parts to a row as fit; a part wider than the screen still gets a row of its own.
        for (int from = 0, to = 0; from < parts; from = to) {
            OverlayText& text = out.texts[out.count++];
            for (to = from + 1; to < parts; ++to) {
                join(text.text, lines[i], from, to + 1);
                if (measure(text.text, size) > room) break;
            }
            join(text.text, lines[i], from, to);
            row(text, lines[i].color);
        }
    }
    return out;
}

void draw_overlay(const Player& player, const World& world) {
    const Vector2 grid = get_player_grid_position(player);
    const Vec2i tile = vec2_to_vec2i(grid);
    const Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    const Vec2i local = get_local_chunk_pos(tile);
    char parts[6][64];
    OverlayLine lines[2];
    int count = 0;
    // Only a frame drawn without its update finds the player's chunk missing; it shows no status then.
    if (const Chunk* chunk = find_chunk(world, chunk_pos)) {
        const TileType type = chunk->tiles[local.x][local.y].type;
        const Biome biome = get_biome_from_id(chunk->biome_id);
        std::snprintf(parts[0], sizeof parts[0], "POS: [%lld,%lld] : %s", static_cast<long long>(tile.x),
                      static_cast<long long>(tile.y), to_text(type));
        std::snprintf(parts[1], sizeof parts[1], "Chunk: [%lld,%lld] : %s", static_cast<long long>(chunk->position.x),
                      static_cast<long long>(chunk->position.y), biome.name.c_str());
        std::snprintf(parts[2], sizeof parts[2], "MODE: %s", to_text(player.mode));
        lines[count++] = {{parts[0], parts[1], parts[2]}, " | ", POSITION_COLOR, 5, 25};
    }
    std::snprintf(parts[3], sizeof parts[3], "Grid: (%.0f,%.0f)", grid.x, grid.y);
    std::snprintf(parts[4], sizeof parts[4], "Chunk: (%lld,%lld)", static_cast<long long>(chunk_pos.x),
                  static_cast<long long>(chunk_pos.y));
    std::snprintf(parts[5], sizeof parts[5], "Local: (%lld,%lld)", static_cast<long long>(local.x),
                  static_cast<long long>(local.y));
    lines[count++] = {{parts[3], parts[4], parts[5]}, " ", GRID_COLOR, 10, 45};
    const int fps = GetFPS();
    OverlayText counter = {.x = 5, .y = 5, .size = FONT_SIZE, .color = counter_color(fps)};
    std::snprintf(counter.text, sizeof counter.text, "%2i FPS", fps);
    const OverlayTexts texts = overlay_layout(counter, lines, count, GetScreenWidth(), GetScreenHeight(),
                                              overlay_min_text, MeasureText);
    for (int i = 0; i < texts.count; ++i) {
        const OverlayText& text = texts.texts[i];
        if (text.backdrop.width > 0) DrawRectangleRec(text.backdrop, BACKDROP);
        DrawText(text.text, text.x, text.y, text.size, text.color);
    }
}

}  // namespace game
