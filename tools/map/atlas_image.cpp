// atlas_image.cpp: decodes the atlas PNG to 8-bit RGBA as raylib's loader does: transparency chunks
// applied, gamma left alone.
#include "tools/map/atlas_image.h"
#include "core/files.h"

#include <cerrno>
#include <memory>
#include <optional>

#include <spng.h>

namespace tarnel_map {

namespace {

// An atlas larger than this is not a tile atlas; the limit keeps a damaged header from asking for gigabytes.
constexpr uint32_t MAX_ATLAS_SIDE = 1 << 14;

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

std::string load_atlas_image(const std::string& path, AtlasImage& atlas) {
    const std::optional<std::vector<uint8_t>> file = game::read_whole_file(path);
    if (!file) return game::error_text(errno);
    std::unique_ptr<spng_ctx, SpngFree> context(spng_ctx_new(0));
    if (!context) return "out of memory";
    int status = spng_set_image_limits(context.get(), MAX_ATLAS_SIDE, MAX_ATLAS_SIDE);
    if (status == 0) status = spng_set_png_buffer(context.get(), file->data(), file->size());
    spng_ihdr header = {};
    if (status == 0) status = spng_get_ihdr(context.get(), &header);
    size_t size = 0;
    if (status == 0) status = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size);
    if (status != 0) return std::string("not a PNG it can read (") + spng_strerror(status) + ")";
    std::vector<uint8_t> pixels(size);
    status = spng_decode_image(context.get(), pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (status != 0) return std::string("not a PNG it can read (") + spng_strerror(status) + ")";
    atlas = {.width = header.width, .height = header.height, .rgba = std::move(pixels)};
    return {};
}

}  // namespace tarnel_map
