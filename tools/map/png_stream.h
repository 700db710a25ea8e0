// png_stream.h: a PNG written as pieces of its zlib stream compressed apart, so that any number of
// threads can compress while one writes. Each piece is raw deflate data ending on a byte boundary (a
// sync flush), the last one finishing the stream; the pieces' checksums are combined in order. An
// image of at most 256 colours is written with a palette, at the fewest bits an index needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace tarnel_map {

// --- Palettes ---
// The colours of an indexed image in the palette's order, each as r | g << 8 | b << 16, and a table
// that finds a colour's place: a hash of its 24 bits, probed in turn.
struct PngPalette {
    static constexpr size_t SLOTS = 1024;  // four times the most colours, so that probes stay short
    std::vector<uint32_t> colours;
    int bits = 8;                        // of an index: 1, 2, 4 or 8
    std::array<uint32_t, SLOTS> keys{};  // colour | 1 << 24; 0 for a free slot
    std::array<uint8_t, SLOTS> places{};
    // Once every colour is in: each of the 2^24 colours' place + 1, or 0 (see index_every_colour).
    std::shared_ptr<const uint16_t> direct;
};

// The place of a colour, or -1: most colours sit in their first slot.
int probed_place(const PngPalette& palette, uint32_t colour);
inline size_t palette_slot(uint32_t colour) { return (colour * 2654435761u) >> 22; }
inline int palette_place(const PngPalette& palette, uint32_t colour) {
    if (palette.direct) return static_cast<int>(palette.direct.get()[colour]) - 1;
    const size_t slot = palette_slot(colour);
    if (palette.keys[slot] == (colour | uint32_t{1} << 24)) [[likely]]
        return palette.places[slot];
    return probed_place(palette, colour);
}

// Puts a colour at the palette's end unless it is in it already: false when it would be the 257th.
bool add_colour(PngPalette& palette, uint32_t colour);
// For a large image: a place found by one load rather than a hash, from a table of 32 MiB of address
// space that the kernel gives as pages of zeros, of which only those of the palette's colours are written.
void index_every_colour(PngPalette& palette);
// The colour of an RGB pixel, as a palette holds it.
inline uint32_t colour_at(const uint8_t* pixel) {
    return pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 | static_cast<uint32_t>(pixel[2]) << 16;
}
// A row of RGB pixels as the palette's indices, packed as the PNG holds them (the first pixel in the
// highest bits, the last byte padded with zeros): false when a pixel's colour is not in the palette.
bool index_row(const PngPalette& palette, const uint8_t* rgb, uint64_t pixels, uint8_t* out);
// The same, a byte for each pixel's place, unpacked.
bool places_of(const PngPalette& palette, const uint8_t* rgb, uint64_t pixels, uint8_t* out);
// Places, a byte each, packed at the palette's bits as index_row packs them.
void pack_places(const uint8_t* places, uint64_t pixels, int bits, uint8_t* out);
// The bytes of a row of pixels, without its filter byte: RGB without a palette.
uint64_t png_row_bytes(uint64_t width, const PngPalette* palette);

// One piece of the image's scanlines (filter bytes included), compressed on its own.
struct PngPiece {
    std::vector<uint8_t> deflated;  // room for the largest piece yet; the first length bytes are this one
    size_t length = 0;
    uint32_t adler = 1;       // Adler-32 of the raw bytes
    uint64_t raw_length = 0;  // bytes before compression
};

// A compressor kept for piece after piece, so that each starts afresh without allocating and clearing
// a new one.
struct PieceDeflater {
    z_stream stream = {};
    bool started = false;
    // Runs alone for flat squares of colour, which repeat at a distance of one; the atlas's cells repeat
    // further off, where only the full search finds them.
    bool runs_only = false;

    PieceDeflater() = default;
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    ~PieceDeflater();
};

// Compresses raw into piece, reusing its room, and takes its checksum. Length below 1 GiB; last: the
// piece that ends the image.
void deflate_piece(PieceDeflater& deflater, const uint8_t* raw, size_t length, bool last, PngPiece& piece);
// The compression alone, without the checksum: what the file's fixed bytes cost, whatever else is cut.
void compress_piece(PieceDeflater& deflater, const uint8_t* raw, size_t length, bool last, PngPiece& piece);

// Writes to a file descriptor, each piece as it comes. Every procedure returns empty on success, else
// the cause, e.g. "No space left on device"; after a failure nothing more is written.
struct PngWriter {
    int fd = -1;
    uint32_t adler = 1;
    bool header_done = false;  // the zlib header goes in front of the first piece
    std::string failure;
    uint64_t written = 0;      // bytes so far
    uint64_t sent_to_disk = 0;  // of which the disk has been asked to take
};

// Indexed with the palette, or 8-bit RGB without one.
std::string png_begin(PngWriter& writer, int fd, uint32_t width, uint32_t height, const PngPalette* palette);
std::string png_write_piece(PngWriter& writer, const PngPiece& piece);
std::string png_end(PngWriter& writer);  // the checksum and the end of the image

// A whole small RGB image in memory, one piece: rows are width * 3 bytes each, without filter bytes;
// with a palette of its colours in the order they first come when it has at most 256, unless truecolour.
std::vector<uint8_t> png_in_memory(uint32_t width, uint32_t height, const uint8_t* rgb, bool truecolour = false);

}  // namespace tarnel_map
