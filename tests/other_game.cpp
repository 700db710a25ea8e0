// other_game.cpp: the holder locks the world as a game does, says so through a pipe, then waits.
#include "tests/other_game.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/world.h"
#include "core/world_layout.h"

OtherGame start_other_game(const std::string& world_dir) {
    int ready[2];
    if (pipe(ready) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        game::World held = game::world_at(world_dir, game::WORLD_SEED);
        if (!game::lock_world(held).empty()) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    const bool locked = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    return {.pid = locked ? pid : -1};
}

void end(OtherGame& game) {
    if (game.pid <= 0) return;
    kill(game.pid, SIGKILL);
    waitpid(game.pid, nullptr, 0);
    game.pid = -1;
}
