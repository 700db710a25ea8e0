// reference_chunks: whether every chunk file of a world holds what the straightforward generator makes
// for its seed, for the end-to-end tests of worlds with seeds of their own.
// Usage: reference_chunks WORLD_DIR SEED   (prints how many files it compared; status 1 on a mismatch)
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/chunk_format.h"
#include "core/files.h"
#include "core/world_file.h"
#include "core/world_layout.h"
#include "tests/reference_terrain.h"

int main(int argc, char** argv) {
    const std::optional<int64_t> seed = argc == 3 ? game::parse_seed(argv[2]) : std::nullopt;
    if (!seed) {
        std::fprintf(stderr, "usage: reference_chunks WORLD_DIR SEED\n");
        return 2;
    }
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(game::chunk_directory(argv[1]))) {
        const std::optional<game::Vec2i> position = game::chunk_of_file_name(entry.path().filename().string());
        if (!position) continue;
        const game::ChunkBytes expected = game::encode_chunk(game::generate_chunk_reference(*position, *seed));
        const auto bytes = game::read_whole_file(entry.path().string());
        if (!bytes || !std::equal(bytes->begin(), bytes->end(), expected.begin(), expected.end())) {
            std::fprintf(stderr, "%s is not the chunk of seed %s\n", entry.path().c_str(), argv[2]);
            return 1;
        }
        compared++;
    }
    std::printf("%d\n", compared);
    return 0;
}
