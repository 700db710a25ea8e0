// biome_at.cpp: prints the name of the biome of world tile X Y for SEED, for the page test to compare
// the map's read-out with.
#include <cstdio>
#include <cstdlib>

#include "core/terrain.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: biome_at X Y SEED\n");
        return 2;
    }
    const game::Vec2i tile = {std::strtoll(argv[1], nullptr, 10), std::strtoll(argv[2], nullptr, 10)};
    std::puts(game::get_biome_type(tile, std::strtoll(argv[3], nullptr, 10)).name.c_str());
    return 0;
}
