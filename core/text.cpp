// text.cpp: the text form of a Vec2i, the fixed-buffer formatter and the one-line printer.
#include "core/text.h"

#include <cstdarg>

namespace game {

// Coordinates become an owned string, while general formatting lends out static buffers that later
// calls overwrite.
std::string to_text(Vec2i v) {
    char buffer[64];
    // At most 17 fixed characters, two 20-character numbers and the terminator: 58 bytes, so it
    // fits.
    std::snprintf(buffer, sizeof buffer, "Vec2i{x = %lld, y = %lld}", static_cast<long long>(v.x),
                  static_cast<long long>(v.y));
    return buffer;
}

const char* text_format(const char* format, ...) {
    constexpr int BUFFERS = 4;
    constexpr int LENGTH = 1024;
    static char buffers[BUFFERS][LENGTH];
    static int next = 0;
    char* buffer = buffers[next];
    // The fourth call after this one reuses this buffer.
    next = (next + 1) % BUFFERS;
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters.
    std::vsnprintf(buffer, LENGTH, format, args);
    va_end(args);
    return buffer;
}

void print_line(std::FILE* stream, const std::string& line) {
    // Joined first, so text and newline go in one fwrite.
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace game
