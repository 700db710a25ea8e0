// text.h: the game's text forms, shared by diagnostics and the overlay. A Vec2i reads
// Vec2i{x = 12, y = -3}; enumeration values read by name.
#pragma once

#include <string>

#include "game/math.h"
#include "game/player.h"
#include "game/terrain.h"
#include "game/tiles.h"

namespace game {

std::string to_text(Vec2i v);
const char* to_text(TileType type);  // an unknown value (a damaged file) reads as its number
const char* to_text(InteractionType interaction);
const char* to_text(InteractMode mode);
const char* to_text(Direction direction);
const char* to_text(BiomeType type);

// printf-style formatting into one of four fixed 1024-byte buffers, used in turn; a longer line is cut.
const char* text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line on standard output, flushed at once so that a reader on a pipe sees it.
void print_line(const std::string& line);

}  // namespace game
