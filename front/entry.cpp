// entry.cpp: the process entry point of the shipped game.
#include "core/files.h"
#include "front/main.h"

int main() {
    game::open_standard_descriptors();
    game::main();
    return 0;
}
