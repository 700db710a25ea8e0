// map_palette.h: the colours a map can show, worked out from the tile catalogue (and the biome table for
// the biome view) by drawing every kind as the map draws it, at the map's scale, with its grid and atlas:
// the palette the picture is written with. A chunk file may still hold a tile no kind has; a map that
// meets one is drawn in RGB instead.
#pragma once

#include <optional>

#include "tools/map/map_render.h"
#include "tools/map/png_stream.h"

namespace tarnel_map {

// None when the colours are more than 256, or when the request asks for RGB.
std::optional<PngPalette> map_palette(const MapRequest& request);

}  // namespace tarnel_map
