// text.cpp: text forms of values, the fixed-buffer formatter and the one-line printer.
#include "game/text.h"

#include <cstdarg>
#include <cstdio>

namespace game {

// The longest text, with two 20-character numbers, is 57 characters, so the buffer never cuts it.
std::string to_text(Vec2i v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Vec2i{x = %lld, y = %lld}", static_cast<long long>(v.x),
                  static_cast<long long>(v.y));
    return buffer;
}

const char* to_text(TileType type) {
    switch (type) {
        case NOTHING: return "NOTHING";
        case SOLID: return "SOLID";
        case FOLIAGE: return "FOLIAGE";
        case WATER: return "WATER";
    }
    // The names above are literals that last; this number lies in a text_format buffer and is
    // overwritten by the fourth later call, so use or copy it before then. The other fallbacks
    // here behave alike.
    return text_format("%d", static_cast<int>(type));
}

const char* to_text(InteractionType interaction) {
    switch (interaction) {
        case NONE: return "NONE";
        case TREE: return "TREE";
    }
    return text_format("%d", static_cast<int>(interaction));
}

const char* to_text(InteractMode mode) {
    switch (mode) {
        case INTERACT: return "INTERACT";
        case ATTACK: return "ATTACK";
        case STEAL: return "STEAL";
    }
    return text_format("%lld", static_cast<long long>(mode));
}

const char* to_text(Direction direction) {
    switch (direction) {
        case UP: return "UP";
        case DOWN: return "DOWN";
        case LEFT: return "LEFT";
        case RIGHT: return "RIGHT";
    }
    return text_format("%d", static_cast<int>(direction));
}

const char* to_text(BiomeType type) {
    switch (type) {
        case GRASSLANDS: return "GRASSLANDS";
        case FOREST: return "FOREST";
        case LAKE: return "LAKE";
        case DESERT: return "DESERT";
    }
    return text_format("%lld", static_cast<long long>(type));
}

const char* text_format(const char* format, ...) {
    constexpr int BUFFERS = 4;
    constexpr int LENGTH = 1024;
    // Shared by all callers without a lock, so calls must not overlap between threads.
    static char buffers[BUFFERS][LENGTH];
    static int next = 0;
    char* buffer = buffers[next];
    // Moves on before formatting, 3 wrapping to 0, so arguments that are themselves one of the
    // last three results stay intact while they are read.
    next = (next + 1) % BUFFERS;
    va_list args;
    va_start(args, format);
    // LENGTH counts the closing zero, so at most 1023 characters remain.
    std::vsnprintf(buffer, LENGTH, format, args);
    va_end(args);
    return buffer;
}

void print_line(const std::string& line) {
    // Stops at the first zero byte in the line, if it holds one.
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace game
