// overlay.cpp: the frame counter and the two status lines, drawn in screen space.
#include "game/main.h"

namespace game {

void draw_overlay() {}

}  // namespace game
