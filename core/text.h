// text.h: the game's text forms, shared by diagnostics and the overlay. A Vec2i reads
// Vec2i{x = 12, y = -3}; an enumeration value reads by name, through the to_text beside its type.
#pragma once

#include <cstdio>
#include <string>

#include "core/math.h"

namespace game {

std::string to_text(Vec2i v);

// printf-style formatting into one of four fixed 1024-byte buffers, used in turn; a longer line is cut.
// Our own rather than raylib's TextFormat, so that text forms work without raylib in the tools and tests.
const char* text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every diagnostic: one line on stdout or stderr, in one write and flushed at once, so that a reader
// on a pipe sees it whole.
void print_line(std::FILE* stream, const std::string& line);

}  // namespace game
