// world_draw.cpp: drawing the cached chunks through the camera.
#include "game/world.h"

namespace game {

void draw_world(const World&) {}

}  // namespace game
