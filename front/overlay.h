// overlay.h: the frame counter and the two status lines, drawn in screen space over the world.
#pragma once

#include "core/player.h"
#include "core/world.h"

namespace game {

// Reads the world without loading: the frame's update has already loaded the player's chunk.
void draw_overlay(const Player& player, const World& world);

}  // namespace game
