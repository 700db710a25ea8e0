// store_memory_tests.cpp: the world above a chunk store that keeps its chunks in memory, where a test
// says when saves fail: what stays cached, what is tried again, and what is said, on no disk at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/store_memory.h"
#include "core/terrain.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/same_chunk.h"
#include "tests/store_said.h"

namespace {

using namespace game;

// A tile no generator would place, to see where it ends up.
const Tile marker_tile = {
    .atlas_pos = {-7, 99}, .color = {1, 2, 3, 4}, .type = WATER, .interactable = true, .interaction = TREE};

const std::string SAVES_FAIL_LINE =
    "Cannot save chunk files in mem/w/chunks: disk full (first mem/w/chunks/0_0.chunk); a chunk that holds a "
    "change stays in memory and is tried again\n";

std::vector<Vec2i> sorted(std::vector<Vec2i> keys) {
    std::sort(keys.begin(), keys.end(), [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return keys;
}

std::vector<Vec2i> square(Vec2i centre, int64_t radius) {
    std::vector<Vec2i> keys;
    for (int64_t x = centre.x - radius; x <= centre.x + radius; x++)
        for (int64_t y = centre.y - radius; y <= centre.y + radius; y++) keys.push_back({x, y});
    return sorted(keys);
}

// The chunks around the origin loaded, each generated and stored once.
World world_around_origin() {
    World world = world_at("mem/w", WORLD_SEED);
    keep_chunks_around(world, {0, 0}, 1);
    return world;
}

// A change whose saves fail stays cached out of the block and is tried at every step; one line says
// the failure, one that saves work again, and the change then lands and lets its chunk go.
TEST(MemoryStore, AChangeWhoseSavesFailIsKeptTriedAgainAndSaidOncePerReason) {
    World world = world_around_origin();
    EXPECT_EQ(sorted(list_stored_chunks(world.store)), square({0, 0}, 1));
    EXPECT_EQ(memory_of(world.store).saves, 9u);
    EXPECT_EQ(said(world.store), "") << "generating and saving says nothing";

    memory_of(world.store).failure = "disk full";
    EXPECT_FALSE(set_tile(world, marker_tile, {1, 1}));
    EXPECT_TRUE(holds_unsaved_change(world.store, {0, 0}));
    keep_chunks_around(world, {5, 0}, 1);
    keep_chunks_around(world, {6, 0}, 1);
    EXPECT_TRUE(world.chunks.contains({0, 0})) << "its change is in memory only";
    EXPECT_EQ(world.chunks.size(), 9u + 1u) << "the block and the changed chunk";
    EXPECT_EQ(said(world.store), SAVES_FAIL_LINE) << "one line for every save that met the one reason";
    EXPECT_EQ(memory_of(world.store).chunks.count({6, 0}), 0u);

    memory_of(world.store).failure.clear();
    keep_chunks_around(world, {6, 0}, 1);
    EXPECT_EQ(said(world.store), "Chunk files in mem/w/chunks are saved again (they failed: disk full)\n");
    EXPECT_FALSE(holds_unsaved_change(world.store, {0, 0}));
    EXPECT_FALSE(world.chunks.contains({0, 0})) << "saved, so nothing keeps it cached";
    const std::optional<Chunk> stored = read_stored_chunk(world.store, {0, 0});
    ASSERT_TRUE(stored);
    EXPECT_TRUE(same_tile(stored->tiles[1][1], marker_tile));
}

// Closing tries every change once more: what still fails is said in one line and closing fails.
TEST(MemoryStore, ClosingSaysWhichChangesAreLost) {
    struct Row {
        const char* failure;  // of the saves at closing
        bool closed;
        const char* said;
    };
    const Row rows[] = {
        {"", true, "Chunk files in mem/w/chunks are saved again (they failed: disk full)\n"},
        {"disk full", false, "Changes in 2 chunks of mem/w could not be saved (disk full) and are lost\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        World world = world_around_origin();
        memory_of(world.store).failure = "disk full";
        set_tile(world, marker_tile, {1, 1});
        set_tile(world, marker_tile, {-1, 1});
        listen(world.store);
        memory_of(world.store).failure = row.failure;
        EXPECT_EQ(close_world(world), row.closed);
        EXPECT_EQ(said(world.store), row.said);
        EXPECT_EQ(chunks_with_unsaved_changes(world.store).empty(), row.closed);
    }
}

// What a save wrote comes back; a chunk removed from the store is generated again, bit for bit.
TEST(MemoryStore, StoredChunksComeBackAndARemovedOneIsGeneratedAgain) {
    World world = world_around_origin();
    ASSERT_TRUE(set_tile(world, marker_tile, {2, 3}));
    world.chunks.clear();
    EXPECT_TRUE(same_tile(get_world_tile(world, {2, 3}), marker_tile)) << "read from the store";

    ASSERT_TRUE(remove_stored_chunk(world.store, {0, 0}));
    EXPECT_EQ(list_stored_chunks(world.store).size(), 8u);
    world.chunks.clear();
    EXPECT_TRUE(same_chunk(get_chunk(world, {0, 0}), generate_chunk({0, 0}, WORLD_SEED)));
    EXPECT_EQ(list_stored_chunks(world.store).size(), 9u) << "the generated chunk is saved again";
}

}  // namespace
