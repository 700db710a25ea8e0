// overlay.h: the frame counter and the two status lines, drawn in screen space over the world.
#pragma once

#include "game/player.h"
#include "game/world.h"

namespace game {

// Looks up the tile and chunk under the player, so the world may load the player's chunk.
void draw_overlay(const Player& player, World& world);

}  // namespace game
