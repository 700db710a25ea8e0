// chunk_codec_tests.cpp: the chunk file's bytes and names: every field at its offset, little-endian,
// files named after signed coordinates, and a file longer than a chunk.
#include "tests/store_fixture.h"

namespace {

// --- Format ---

TEST_F(ChunkFiles, SavedChunkLoadsBackFieldForField) {
    // A save followed by a load in the same store, checked from both sides: the folder must hold a
    // file of exactly one chunk's size, and the chunk read back must equal the one saved.
    const Chunk chunk = varied_chunk({3, -7});
    ASSERT_TRUE(store_chunk(store, {3, -7}, chunk, DURABLE));
    EXPECT_EQ(fs::file_size(path({3, -7})), CHUNK_FILE_SIZE);
    // A finished save leaves no temporary file behind in the chunk folder.
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
    // Listening starts before the read, so the empty text checked below means the load had nothing
    // to report.
    listen(store);
    const Chunk loaded = read_stored(store, {3, -7});
    EXPECT_EQ(said(store), "");
    EXPECT_TRUE(same_chunk(loaded, chunk));
}

// A tile record takes 23 bytes: atlas x and y at 0 and 8, four colour bytes at 16, then type,
// interactable and interaction at 20, 21 and 22. Tile [x][y] starts at 16 + 23 * (32 * x + y),
// after the 16 bytes of the chunk's position.
TEST_F(ChunkFiles, TileRecordsLieAtTheirOffsetsLittleEndian) {
    Chunk chunk = varied_chunk({0, 0});
    // Each tile gets its own number, so a record read from a wrong place or with x and y swapped
    // shows a wrong value; the negated y also covers the sign.
    for (int64_t x = 0; x < CHUNK_SIZE; x++)
        for (int64_t y = 0; y < CHUNK_SIZE; y++) chunk.tiles[x][y].atlas_pos = {x * 32 + y, -(x * 32 + y)};
    // The eight bytes of x all differ, so any other byte order would show, and -2 must come out as
    // FE followed by seven FF.
    chunk.tiles[0][1] = {.atlas_pos = {0x0102030405060708, -2},
                         .color = {0x11, 0x22, 0x33, 0x44},
                         .type = WATER,
                         .interactable = true,
                         .interaction = TREE};
    ASSERT_TRUE(store_chunk(store, {0, 0}, chunk, DURABLE));
    const Bytes bytes = read_bytes(path({0, 0}));
    // A shorter file has to stop the test here, because the slices and reads below would run past
    // its end.
    ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);

    // Tile [0][1] is the second record: 16 + 23 * 1 = 39.
    const Bytes record(bytes.begin() + 39, bytes.begin() + 39 + 23);
    const Bytes expected = {8,    7,    6,    5,    4,    3,    2,    1,    0xFE, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 3,    1,    1};
    EXPECT_EQ(record, expected) << "tile [0][1] at offset 39";

    struct Row {
        int64_t x, y;
        size_t offset;
    };
    // Tile [5][9], for example, is record 32 * 5 + 9 = 169, so offset 16 + 23 * 169 = 3903 holds
    // 169 and offset 3911 holds -169. Tile [31][31] is the last record, and its 23 bytes end at
    // 23568, where the biome id begins.
    for (const Row row : {Row{1, 0, 752}, Row{31, 31, 23545}, Row{0, 0, 16}, Row{5, 9, 16 + 23 * (32 * 5 + 9)}}) {
        EXPECT_EQ(get_i64(bytes, row.offset), row.x * 32 + row.y) << "tile [" << row.x << "][" << row.y << "]";
        EXPECT_EQ(get_i64(bytes, row.offset + 8), -(row.x * 32 + row.y)) << "tile [" << row.x << "][" << row.y << "]";
    }
}

// Both coordinates of each position repeat a single byte, so one value describes the whole 16-byte
// header. Byte order shows in the biome id instead: 0x11223344 is written as 44 33 22 11.
TEST_F(ChunkFiles, PositionAndBiomeBytes) {
    struct Row {
        Vec2i position;
        int32_t biome_id;
        uint8_t position_byte;  // every one of the first 16 bytes
        Bytes biome_bytes;      // at 23,568
    };
    const Row rows[] = {
        {{-1, -1}, 3, 0xFF, {3, 0, 0, 0}},
        {{0, 0}, 0x11223344, 0x00, {0x44, 0x33, 0x22, 0x11}},
        {{0x0101010101010101, 0x0101010101010101}, -2, 0x01, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("chunk " + std::to_string(row.position.x) + "_" + std::to_string(row.position.y));
        Chunk chunk = generate_chunk(row.position, WORLD_SEED);
        // Set after generation, and it need not be the id of a real biome, since the file is
        // compared as raw bytes and never loaded as a chunk.
        chunk.biome_id = row.biome_id;
        ASSERT_TRUE(store_chunk(store, row.position, chunk, DURABLE));
        const Bytes bytes = read_bytes(path(row.position));
        ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Bytes(16, row.position_byte));
        EXPECT_EQ(Bytes(bytes.begin() + 23568, bytes.end()), row.biome_bytes);
    }
}

TEST_F(ChunkFiles, FileNamesAfterSignedCoordinates) {
    struct Row {
        Vec2i position;
        const char* name;
    };
    // Signs and the two ends of the 64-bit range: a coordinate is written in plain decimal with
    // its minus, and the underscore alone parts x from y.
    const Row rows[] = {
        {{0, 0}, "w/chunks/0_0.chunk"},
        {{-1, 2}, "w/chunks/-1_2.chunk"},
        {{12, -30}, "w/chunks/12_-30.chunk"},
        {{-1, -1}, "w/chunks/-1_-1.chunk"},
        {{INT64_MIN, INT64_MAX}, "w/chunks/-9223372036854775808_9223372036854775807.chunk"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(chunk_file_path("w", row.position), row.name);
        // Saving as well as formatting the name shows that the store writes to this very path,
        // even at the longest name.
        EXPECT_TRUE(store_chunk(store, row.position, generate_chunk(row.position, WORLD_SEED), DURABLE));
        EXPECT_TRUE(fs::is_regular_file(row.name)) << row.name;
    }
}

TEST_F(ChunkFiles, NewFilesAre0644LessTheCreationMask) {
    struct Row {
        mode_t mask;
        fs::perms expected;
    };
    // The mask can only take bits away: 0644 without 022 is still 0644, and without 077 it is
    // 0600. With a mask of 0 the file's own mode shows, with no write bit for group or others.
    const Row rows[] = {{0, fs::perms(0644)}, {022, fs::perms(0644)}, {077, fs::perms(0600)}};
    // umask can only be read by setting it, hence the dummy 0; the loop sets each row's own mask.
    const mode_t previous = umask(0);
    for (const Row& row : rows) {
        umask(row.mask);
        // The mask doubles as x, so each row creates a new file (x is 0, 18 and 63) and no mode is
        // carried over from an earlier one.
        const Vec2i position = {static_cast<int64_t>(row.mask), 0};
        store_chunk(store, position, generate_chunk(position, WORLD_SEED), DURABLE);
        EXPECT_EQ(fs::status(path(position)).permissions(), row.expected) << "umask " << std::oct << row.mask;
    }
    // The mask belongs to the whole process, so later tests would inherit the last row's 077. The
    // loop uses no ASSERT, which would return before this line.
    umask(previous);
}

// Its start plays; the whole file is kept aside before a save can cut its tail off.
TEST_F(ChunkFiles, LongerFileLoadsFromItsStartAndIsKeptAsideWhole) {
    const Chunk chunk = varied_chunk({1, 1});
    ASSERT_TRUE(store_chunk(store, {1, 1}, chunk, DURABLE));
    Bytes bytes = read_bytes(path({1, 1}));
    bytes.insert(bytes.end(), 1000, 0xAB);
    write_bytes(path({1, 1}), bytes);
    // With the first name taken, the copy has to go to .damaged.1 and leave this file alone.
    std::ofstream(path({1, 1}) + ".damaged") << "an earlier copy";

    listen(store);
    const Chunk loaded = read_stored(store, {1, 1});
    EXPECT_EQ(said(store),
              "Chunk file w/chunks/1_1.chunk holds more than 23572 bytes: playing its first 23572, the whole file "
              "kept as w/chunks/1_1.chunk.damaged.1\n");
    EXPECT_TRUE(same_chunk(loaded, chunk));
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged.1"), bytes);

    // Every later start finds the file that is kept already, and keeps no second copy of it.
    for (int start = 0; start < 2; start++) {
        // A new store knows nothing of the earlier load, so it can only learn from the folder that
        // the copy exists.
        ChunkStore next = another_store();
        listen(next);
        EXPECT_TRUE(same_chunk(read_stored(next, {1, 1}), chunk));
        EXPECT_EQ(said(next),
                  "Chunk file w/chunks/1_1.chunk holds more than 23572 bytes: playing its first 23572, the whole "
                  "file kept as w/chunks/1_1.chunk.damaged.1\n");
        EXPECT_FALSE(fs::exists(path({1, 1}) + ".damaged.2"));
        // The copy is a second hard link to the same file, not a duplicate of its bytes. A save
        // must therefore put a new file in the chunk's place: writing into the old one would
        // change the copy too.
        EXPECT_EQ(fs::hard_link_count(path({1, 1})), 2u);
    }

    Chunk changed = loaded;
    changed.tiles[3][3] = nothing_tile;
    ASSERT_TRUE(store_chunk(store, {1, 1}, changed, DURABLE));
    EXPECT_EQ(fs::file_size(path({1, 1})), CHUNK_FILE_SIZE);
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged.1"), bytes) << "the copy outlives the save";
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged"),
              (Bytes{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'c', 'o', 'p', 'y'}));
}

// The interactable flag is its byte, 0 or 1; any other byte is no file the game wrote.
TEST_F(ChunkFiles, InteractableFromAByteOfZeroOrOneAndAnyOtherIsDamage) {
    // Past the 16-byte position, the flag follows 16 bytes of atlas position, 4 of colour and 1 of
    // type, which makes it byte 37 of the file.
    const size_t offset = 16 + 21;  // tile [0][0]
    for (const uint8_t byte : {0, 1, 2, 255}) {
        SCOPED_TRACE("interactable byte " + std::to_string(byte));
        // Saved anew for each byte, since a damaged file has been moved away by the round before.
        ASSERT_TRUE(store_chunk(store, {0, 0}, generate_chunk({0, 0}, WORLD_SEED), DURABLE));
        Bytes bytes = read_bytes(path({0, 0}));
        bytes[offset] = byte;
        write_bytes(path({0, 0}), bytes);

        listen(store);
        const std::optional<Chunk> loaded = read_stored_chunk(store, {0, 0});
        const std::string message = said(store);
        if (byte > 1) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(message, "Chunk file w/chunks/0_0.chunk is damaged (tile [0][0] has interactable byte " +
                                   std::to_string(byte) +
                                   "): moved to w/chunks/0_0.chunk.damaged, generating the chunk afresh\n");
            EXPECT_EQ(read_bytes(path({0, 0}) + ".damaged"), bytes);
            EXPECT_FALSE(fs::exists(path({0, 0})));
            // Frees the name for the next damaged byte: with the copy of 2 still there, the copy
            // of 255 could not take .damaged, which the message above expects.
            fs::remove(path({0, 0}) + ".damaged");
            continue;
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(message, "");
        EXPECT_EQ(loaded->tiles[0][0].interactable, byte == 1);
        ASSERT_TRUE(store_chunk(store, {0, 0}, *loaded, DURABLE));
        // Equal bytes show that loading and saving lose nothing, for a flag of 0 as for 1.
        EXPECT_EQ(read_bytes(path({0, 0})), bytes) << "saved back as it was";
    }
}

}  // namespace
