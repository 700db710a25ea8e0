// entry.cpp: the process entry point of the shipped game.
#include "game/main.h"

int main() {
    game::main();
    return 0;
}
