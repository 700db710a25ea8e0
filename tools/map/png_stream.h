// png_stream.h: a PNG written as pieces of its zlib stream compressed apart, so that any number of
// threads can compress while one writes. Each piece is raw deflate data ending on a byte boundary (a
// sync flush), the last one finishing the stream; the pieces' checksums are combined in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace tarnel_map {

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

std::string png_begin(PngWriter& writer, int fd, uint32_t width, uint32_t height);  // RGB, 8 bits
std::string png_write_piece(PngWriter& writer, const PngPiece& piece);
std::string png_end(PngWriter& writer);  // the checksum and the end of the image

// A whole small RGB image in memory, one piece: rows are width * 3 bytes each, without filter bytes.
std::vector<uint8_t> png_in_memory(uint32_t width, uint32_t height, const uint8_t* rgb);

}  // namespace tarnel_map
