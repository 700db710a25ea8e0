// other_game.h: another game holding a world, as a process of its own, for the tests of the lock.
#pragma once

#include <sys/types.h>

#include <string>

// A process that holds the world in world_dir locked, running once this returns; end it with end().
struct OtherGame {
    pid_t pid = -1;
};

OtherGame start_other_game(const std::string& world_dir);
void end(OtherGame& game);  // killed, as a game can be
