// atlas_path.h: where tarnel-map finds the tile atlas when --atlas names none, so that an installed
// program draws at scale 16 from any folder.
#pragma once

#include <string>

namespace tarnel_map {

// assets/tiles.png in the working directory when it is a file there, as the game started in that
// directory reads it; else the atlas installed with the program whose path is `program`, found from the
// program's own directory; else assets/tiles.png, for the error to name.
std::string default_atlas_path(const std::string& program);

// The path of the running executable, links resolved; empty when the system cannot tell it.
std::string running_program_path();

}  // namespace tarnel_map
