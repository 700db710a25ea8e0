// world.cpp: the world record and its chunk cache.
#include "game/world.h"

namespace game {

World create_world(const std::string& name, int64_t seed) { return World{"data/worlds/" + name, {}, seed, {}}; }
void save_world(World&) {}

}  // namespace game
