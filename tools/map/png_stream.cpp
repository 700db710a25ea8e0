// png_stream.cpp: the PNG chunks by hand around zlib: signature, IHDR, PLTE for an indexed image, one
// IDAT per piece, IEND. zlib's fastest level and no row filter: a map repeats a handful of tile colours
// and cells, which deflate finds as they are, so a filter would cost time and win no bytes; packed
// indices give it a half to a sixth of the bytes of RGB to look through.
#include "tools/map/png_stream.h"

#include "core/files.h"
#include "tools/map/adler32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
constexpr uint8_t COLOUR_RGB = 2, COLOUR_INDEXED = 3;
constexpr uint32_t KEY_MARK = uint32_t{1} << 24;

size_t slot_of(uint32_t colour) { return palette_slot(colour); }
static_assert(PngPalette::SLOTS == size_t{1} << 10);

// The place of a colour in the palette, or -1.
int place_of(const PngPalette& palette, uint32_t colour) {
    const uint32_t key = colour | KEY_MARK;
    for (size_t slot = slot_of(colour);; slot = (slot + 1) % PngPalette::SLOTS) {
        if (palette.keys[slot] == key) return palette.places[slot];
        if (palette.keys[slot] == 0) return -1;
    }
}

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

std::vector<uint8_t> header_data(uint32_t width, uint32_t height, const PngPalette* palette) {
    std::vector<uint8_t> data;
    put_u32(data, width);
    put_u32(data, height);
    // Bits a sample, colour type, deflate, adaptive filtering (here always None), no interlace.
    const uint8_t bits = palette ? static_cast<uint8_t>(palette->bits) : 8;
    data.insert(data.end(), {bits, palette ? COLOUR_INDEXED : COLOUR_RGB, 0, 0, 0});
    return data;
}

std::vector<uint8_t> palette_data(const PngPalette& palette) {
    std::vector<uint8_t> data;
    for (const uint32_t colour : palette.colours) {
        data.insert(data.end(), {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                 static_cast<uint8_t>(colour >> 16)});
    }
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

// The place of the pixel's colour, or -1, looked for without a branch on the colour, which changes from
// pixel to pixel too often to be foreseen.
int place_at(const PngPalette& palette, const uint8_t* pixel) { return palette_place(palette, colour_at(pixel)); }

// A whole byte's pixels at a time, and the row's last byte padded.
template <int BITS>
bool index_pixels(const PngPalette& palette, const uint8_t* rgb, uint64_t pixels, uint8_t* out) {
    constexpr uint64_t PER_BYTE = 8 / BITS;
    const uint64_t whole = pixels / PER_BYTE;
    bool found = true;
    for (uint64_t b = 0; b < whole; b++, rgb += 3 * PER_BYTE) {
        unsigned byte = 0;
        for (uint64_t k = 0; k < PER_BYTE; k++) {
            const int place = place_at(palette, rgb + 3 * k);
            found &= place >= 0;
            byte = byte << BITS | static_cast<unsigned>(place & 0xFF);
        }
        out[b] = static_cast<uint8_t>(byte);
    }
    const uint64_t left = pixels - whole * PER_BYTE;
    if (left == 0) return found;
    unsigned byte = 0;
    for (uint64_t k = 0; k < PER_BYTE; k++) {
        const int place = k < left ? place_at(palette, rgb + 3 * k) : 0;
        found &= place >= 0;
        byte = byte << BITS | static_cast<unsigned>(place & 0xFF);
    }
    out[whole] = static_cast<uint8_t>(byte);
    return found;
}

// Whole bytes in a loop of a known count, which the compiler unrolls; then the padded last one.
template <int BITS>
void pack_bits(const uint8_t* places, uint64_t pixels, uint8_t* out) {
    constexpr uint64_t PER_BYTE = 8 / BITS;
    const uint64_t whole = pixels / PER_BYTE;
    for (uint64_t b = 0; b < whole; b++, places += PER_BYTE) {
        unsigned byte = 0;
        for (uint64_t k = 0; k < PER_BYTE; k++) byte = byte << BITS | places[k];
        out[b] = static_cast<uint8_t>(byte);
    }
    const uint64_t left = pixels - whole * PER_BYTE;
    if (left == 0) return;
    unsigned byte = 0;
    for (uint64_t k = 0; k < PER_BYTE; k++) byte = byte << BITS | (k < left ? places[k] : 0u);
    out[whole] = static_cast<uint8_t>(byte);
}

}  // namespace

int probed_place(const PngPalette& palette, uint32_t colour) { return place_of(palette, colour); }

void index_every_colour(PngPalette& palette) {
    // calloc, not new[]: a block this large comes straight from mmap, untouched and so unbacked.
    uint16_t* table = static_cast<uint16_t*>(std::calloc(size_t{1} << 24, sizeof(uint16_t)));
    if (!table) throw std::bad_alloc();
    for (size_t place = 0; place < palette.colours.size(); place++)
        table[palette.colours[place]] = static_cast<uint16_t>(place + 1);
    palette.direct =
        std::shared_ptr<const uint16_t>(table, [](const uint16_t* t) { std::free(const_cast<uint16_t*>(t)); });
}

bool add_colour(PngPalette& palette, uint32_t colour) {
    palette.direct.reset();
    if (place_of(palette, colour) >= 0) return true;
    if (palette.colours.size() == 256) return false;
    size_t slot = slot_of(colour);
    while (palette.keys[slot] != 0) slot = (slot + 1) % PngPalette::SLOTS;
    palette.keys[slot] = colour | KEY_MARK;
    palette.places[slot] = static_cast<uint8_t>(palette.colours.size());
    palette.colours.push_back(colour);
    const size_t count = palette.colours.size();
    palette.bits = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    return true;
}

bool index_row(const PngPalette& palette, const uint8_t* rgb, uint64_t pixels, uint8_t* out) {
    switch (palette.bits) {
        case 1: return index_pixels<1>(palette, rgb, pixels, out);
        case 2: return index_pixels<2>(palette, rgb, pixels, out);
        case 4: return index_pixels<4>(palette, rgb, pixels, out);
        default: return index_pixels<8>(palette, rgb, pixels, out);
    }
}

bool places_of(const PngPalette& palette, const uint8_t* rgb, uint64_t pixels, uint8_t* out) {
    bool found = true;
    for (uint64_t i = 0; i < pixels; i++) {
        const int place = place_at(palette, rgb + 3 * i);
        found &= place >= 0;
        out[i] = static_cast<uint8_t>(place);
    }
    return found;
}

void pack_places(const uint8_t* places, uint64_t pixels, int bits, uint8_t* out) {
    switch (bits) {
        case 1: return pack_bits<1>(places, pixels, out);
        case 2: return pack_bits<2>(places, pixels, out);
        case 4: return pack_bits<4>(places, pixels, out);
        default: std::memcpy(out, places, pixels);
    }
}

uint64_t png_row_bytes(uint64_t width, const PngPalette* palette) {
    if (!palette) return width * 3;
    return (width * static_cast<uint64_t>(palette->bits) + 7) / 8;
}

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
    } else if (deflateInit2(&stream, COMPRESSION_LEVEL, Z_DEFLATED, -15, 8,
                            deflater.runs_only ? Z_RLE : Z_DEFAULT_STRATEGY) == Z_OK) {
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

std::string png_begin(PngWriter& writer, int fd, uint32_t width, uint32_t height, const PngPalette* palette) {
    writer = {.fd = fd, .adler = 1, .header_done = false, .failure = {}};
    writer.failure = game::write_or_reason(fd, SIGNATURE);
    const std::vector<uint8_t> header = header_data(width, height, palette);
    write_chunk(writer, "IHDR", header.data(), header.size());
    if (!palette) return writer.failure;
    const std::vector<uint8_t> colours = palette_data(*palette);
    return write_chunk(writer, "PLTE", colours.data(), colours.size());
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

std::vector<uint8_t> png_in_memory(uint32_t width, uint32_t height, const uint8_t* rgb, bool truecolour) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    std::optional<PngPalette> palette;
    if (!truecolour) palette.emplace();
    uint32_t last = UINT32_MAX;
    for (uint64_t i = 0; i < pixels && palette; i++) {
        const uint32_t colour = colour_at(rgb + i * 3);
        if (colour == last) continue;
        last = colour;
        if (!add_colour(*palette, colour)) palette.reset();
    }
    const PngPalette* indexed = palette ? &*palette : nullptr;
    const size_t row = png_row_bytes(width, indexed);
    std::vector<uint8_t> raw((row + 1) * height);
    for (uint32_t y = 0; y < height; y++) {
        raw[y * (row + 1)] = FILTER_NONE;
        const uint8_t* from = rgb + static_cast<size_t>(y) * width * 3;
        if (indexed) {
            index_row(*indexed, from, width, &raw[y * (row + 1) + 1]);
        } else {
            std::memcpy(&raw[y * (row + 1) + 1], from, row);
        }
    }
    PieceDeflater deflater;
    PngPiece piece;
    deflate_piece(deflater, raw.data(), raw.size(), true, piece);
    std::vector<uint8_t> out(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    const std::vector<uint8_t> header = header_data(width, height, indexed);
    const std::vector<uint8_t> ihdr = png_chunk("IHDR", header.data(), header.size());
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    if (indexed) {
        const std::vector<uint8_t> colours = palette_data(*indexed);
        const std::vector<uint8_t> plte = png_chunk("PLTE", colours.data(), colours.size());
        out.insert(out.end(), plte.begin(), plte.end());
    }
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
