// player.cpp: stepping, camera, actions and chunk streaming of the one player.
#include "game/player.h"

namespace game {

void player_update(Player&, World&) {}
void draw_player(const Player&) {}

}  // namespace game
