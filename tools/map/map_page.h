// map_page.h: the page of the zoomable map, tools/map/page.html built into the program, so that an
// installed tarnel-map needs no file of its own beside it. Its TARNEL_SETTINGS is replaced by the map's.
#pragma once

namespace tarnel_map {

extern const char* const MAP_PAGE;

}  // namespace tarnel_map
