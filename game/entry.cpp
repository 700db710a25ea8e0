// entry.cpp: the process entry point of the shipped game.
#include "game/files.h"
#include "game/main.h"

int main() {
    game::open_standard_descriptors();
    game::main();
    return 0;
}
