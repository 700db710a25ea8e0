// png_stream.cpp: the PNG chunks by hand around zlib: signature, IHDR, one IDAT per piece, IEND.
// zlib's fastest level and no row filter: a map repeats a handful of tile colours and cells, which
// deflate finds as they are, so a filter would cost time and win no bytes.
#include "tools/map/png_stream.h"

#include "core/files.h"
#include "tools/map/adler32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tarnel_map {

namespace {

constexpr int COMPRESSION_LEVEL = 1;
constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// CMF 0x78 (deflate, 32 KiB window) and FLG 0x01 (fastest, no dictionary): 0x7801 is a multiple of 31.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x01};
constexpr uint8_t FILTER_NONE = 0;
constexpr uint64_t WRITE_BACK_BYTES = uint64_t{1} << 20;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, type, data and the CRC of type and data, in one buffer.
std::vector<uint8_t> png_chunk(const char type[4], const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length + 12);
    put_u32(out, static_cast<uint32_t>(length));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    // Never a null pointer to zlib, which takes it for a request of the initial value.
    static const uint8_t nothing = 0;
    const uLong crc = crc32_z(crc32_z(0, reinterpret_cast<const Bytef*>(type), 4), length ? data : &nothing, length);
    put_u32(out, static_cast<uint32_t>(crc));
    return out;
}

std::vector<uint8_t> header_data(uint32_t width, uint32_t height) {
    std::vector<uint8_t> data;
    put_u32(data, width);
    put_u32(data, height);
    // 8 bits, truecolour, deflate, adaptive filtering (here always None), no interlace.
    data.insert(data.end(), {8, 2, 0, 0, 0});
    return data;
}

std::string write_chunk(PngWriter& writer, const char type[4], const uint8_t* data, size_t length) {
    if (!writer.failure.empty()) return writer.failure;
    const std::vector<uint8_t> chunk = png_chunk(type, data, length);
    writer.failure = game::write_or_reason(writer.fd, chunk);
    writer.written += chunk.size();
    // Started on the disk while the rest is drawn, so that the flush before the rename finds little
    // left to do. Only a request: the flush itself reports what fails.
    if (writer.written - writer.sent_to_disk >= WRITE_BACK_BYTES) {
        sync_file_range(writer.fd, static_cast<off_t>(writer.sent_to_disk),
                        static_cast<off_t>(writer.written - writer.sent_to_disk), SYNC_FILE_RANGE_WRITE);
        writer.sent_to_disk = writer.written;
    }
    return writer.failure;
}

}  // namespace

PieceDeflater::~PieceDeflater() {
    if (started) deflateEnd(&stream);
}

void deflate_piece(PieceDeflater& deflater, const uint8_t* raw, size_t length, bool last, PngPiece& piece) {
    piece.adler = adler32_of(1, raw, length);
    compress_piece(deflater, raw, length, last, piece);
}

void compress_piece(PieceDeflater& deflater, const uint8_t* raw, size_t length, bool last, PngPiece& piece) {
    piece.raw_length = length;
    z_stream& stream = deflater.stream;
    if (deflater.started) {
        deflateReset(&stream);
    } else if (deflateInit2(&stream, COMPRESSION_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        // Raw deflate: the zlib header and checksum are the writer's, once for the whole image.
        deflater.started = true;
    } else {
        throw std::bad_alloc();
    }
    // The bound covers a finished stream; a sync flush adds an empty stored block of five bytes.
    const size_t room = deflateBound(&stream, static_cast<uLong>(length)) + 16;
    if (piece.deflated.size() < room) piece.deflated.resize(room);
    stream.next_in = const_cast<Bytef*>(raw);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = piece.deflated.data();
    stream.avail_out = static_cast<uInt>(room);
    // With room for the bound, one call takes it all.
    deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece.length = room - stream.avail_out;
}

std::string png_begin(PngWriter& writer, int fd, uint32_t width, uint32_t height) {
    writer = {.fd = fd, .adler = 1, .header_done = false, .failure = {}};
    writer.failure = game::write_or_reason(fd, SIGNATURE);
    const std::vector<uint8_t> header = header_data(width, height);
    return write_chunk(writer, "IHDR", header.data(), header.size());
}

std::string png_write_piece(PngWriter& writer, const PngPiece& piece) {
    const uint8_t* data = piece.deflated.data();
    size_t length = piece.length;
    if (!writer.header_done) {
        std::vector<uint8_t> first(ZLIB_HEADER, ZLIB_HEADER + 2);
        first.insert(first.end(), data, data + length);
        writer.header_done = true;
        writer.adler =
            static_cast<uint32_t>(adler32_combine(writer.adler, piece.adler, static_cast<z_off_t>(piece.raw_length)));
        return write_chunk(writer, "IDAT", first.data(), first.size());
    }
    writer.adler =
        static_cast<uint32_t>(adler32_combine(writer.adler, piece.adler, static_cast<z_off_t>(piece.raw_length)));
    // A chunk holds at most 2^31 - 1 bytes.
    constexpr size_t MAX_CHUNK = size_t{1} << 30;
    while (length > 0) {
        const size_t part = std::min(length, MAX_CHUNK);
        if (!write_chunk(writer, "IDAT", data, part).empty()) return writer.failure;
        data += part;
        length -= part;
    }
    return writer.failure;
}

std::string png_end(PngWriter& writer) {
    std::vector<uint8_t> trailer;
    put_u32(trailer, writer.adler);
    write_chunk(writer, "IDAT", trailer.data(), trailer.size());
    return write_chunk(writer, "IEND", nullptr, 0);
}

std::vector<uint8_t> png_in_memory(uint32_t width, uint32_t height, const uint8_t* rgb) {
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> raw((row + 1) * height);
    for (uint32_t y = 0; y < height; y++) {
        raw[y * (row + 1)] = FILTER_NONE;
        std::memcpy(&raw[y * (row + 1) + 1], rgb + y * row, row);
    }
    PieceDeflater deflater;
    PngPiece piece;
    deflate_piece(deflater, raw.data(), raw.size(), true, piece);
    std::vector<uint8_t> out(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    const std::vector<uint8_t> header = header_data(width, height);
    const std::vector<uint8_t> ihdr = png_chunk("IHDR", header.data(), header.size());
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    std::vector<uint8_t> data(ZLIB_HEADER, ZLIB_HEADER + 2);
    data.insert(data.end(), piece.deflated.begin(), piece.deflated.begin() + static_cast<ptrdiff_t>(piece.length));
    put_u32(data, piece.adler);
    const std::vector<uint8_t> idat = png_chunk("IDAT", data.data(), data.size());
    out.insert(out.end(), idat.begin(), idat.end());
    const std::vector<uint8_t> iend = png_chunk("IEND", nullptr, 0);
    out.insert(out.end(), iend.begin(), iend.end());
    return out;
}

}  // namespace tarnel_map
