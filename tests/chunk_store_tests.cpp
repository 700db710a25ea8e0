// chunk_store_tests.cpp: what storing and loading chunks do on the desktop when files are damaged,
// unchanged or known, writes or flushes fail, or the process dies in the middle of a save.
#include "tests/store_fixture.h"

namespace {

// --- What a save flushes ---

// A file that is exactly the chunk's bytes, a regular file of its own, is left alone: nothing written,
// nothing flushed, the same inode. Everything else goes through a flushed temporary renamed over the
// name, which the new inode shows, and leaves exactly the format's length.
TEST_F(ChunkFiles, SaveLeavesAloneOnlyAFileThatHoldsExactlyTheChunksBytes) {
    struct Row {
        const char* name;
        // Leaves the store's knowledge and the file as the case needs; returns the chunk to save.
        Chunk (*prepare)(ChunkStore& store, const std::string& file);
        bool left_alone;
    };
    const Row rows[] = {
        {"unchanged since loaded",
         [](ChunkStore& s, const std::string&) {
             return read_stored(s, {6, 6});
         },
         true},
        {"unchanged since saved",
         [](ChunkStore& s, const std::string&) {
             store_chunk(s, {6, 6}, varied_chunk({6, 6}), DURABLE);
             return varied_chunk({6, 6});
         },
         true},
        {"never read by this store, but holding its bytes",
         [](ChunkStore&, const std::string&) {
             return varied_chunk({6, 6});
         },
         true},
        {"changed since loaded",
         [](ChunkStore& s, const std::string&) {
             Chunk chunk = read_stored(s, {6, 6});
             chunk.tiles[9][9].atlas_pos.x++;
             return chunk;
         },
         false},
        {"loaded from a longer file",
         [](ChunkStore& s, const std::string& file) {
             Bytes bytes = read_bytes(file);
             bytes.push_back(0);
             write_bytes(file, bytes);
             return read_stored(s, {6, 6});
         },
         false},
        {"lengthened since saved",
         [](ChunkStore& s, const std::string& file) {
             store_chunk(s, {6, 6}, varied_chunk({6, 6}), DURABLE);
             std::ofstream(file, std::ios::binary | std::ios::app) << "x";
             return varied_chunk({6, 6});
         },
         false},
        {"rewritten in place by someone else since loaded",
         [](ChunkStore& s, const std::string& file) {
             Chunk chunk = read_stored(s, {6, 6});
             Bytes bytes = read_bytes(file);
             bytes[16 + 23 * 40] ^= 1;
             write_bytes(file, bytes);
             return chunk;
         },
         false},
        {"removed since loaded",
         [](ChunkStore& s, const std::string& file) {
             Chunk chunk = read_stored(s, {6, 6});
             fs::remove(file);
             return chunk;
         },
         false},
        {"a link to a copy of its bytes outside the world",
         [](ChunkStore& s, const std::string& file) {
             fs::copy_file(file, "outside.chunk", fs::copy_options::overwrite_existing);
             fs::remove(file);
             fs::create_symlink(fs::absolute("outside.chunk"), file);
             return read_stored(s, {6, 6});
         },
         false},
    };
    const std::string file = path({6, 6});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore fresh = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
        const Bytes saved = read_bytes(file);
        const Chunk chunk = row.prepare(fresh, file);
        const ino_t inode_before = inode_of(file);
        const Bytes bytes_before = read_bytes(file);
        const bool linked = fs::is_symlink(file);
        const auto outside_time = linked ? fs::last_write_time("outside.chunk") : fs::file_time_type{};

        flushes.count_afresh();
        ASSERT_TRUE(store_chunk(fresh, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(flushes.flushes(), row.left_alone ? 0 : 2) << "the file, then its directory";
        EXPECT_EQ(inode_of(file) == inode_before, row.left_alone) << "the same file, not a new one renamed over it";
        EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
        EXPECT_EQ(fs::file_size(file), CHUNK_FILE_SIZE);
        EXPECT_FALSE(fs::is_symlink(file));
        if (row.left_alone) {
            EXPECT_EQ(read_bytes(file), bytes_before);
        }
        EXPECT_TRUE(same_chunk(read_back(file), chunk));
        if (linked) {
            EXPECT_EQ(read_bytes("outside.chunk"), saved) << "the file the link led to is untouched";
            EXPECT_EQ(fs::last_write_time("outside.chunk"), outside_time) << "not even written over";
        }
    }
}

// A file that stood unchanged long enough before it was read is known from that read: saving the same
// bytes looks at its stamp only, and anything that shows on the stamp sends the save back to reading
// the file. Here every file counts as settled, as one written long before the game started.
TEST_F(ChunkFiles, ASettledFileIsKnownFromItsReadUntilItsStampChanges) {
    // Until the file's change time moves on: a rewrite within the same tick of the file system's clock
    // keeps the stamp, which is why a file written just before it is read is never known.
    const auto rewrite_until_stamp_moves = [](const std::string& file, const Bytes& bytes) {
        const std::optional<FileStamp> before = file_stamp_at(AT_FDCWD, file);
        for (int attempt = 0; attempt < 1000; attempt++) {
            write_bytes(file, bytes);
            const std::optional<FileStamp> after = file_stamp_at(AT_FDCWD, file);
            if (!before || !after || !same_stamp(*before, *after)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the change time of " << file << " never moved";
    };
    struct Row {
        const char* name;
        std::function<void(const std::string& file)> behind_the_games_back;
        bool read_back;    // the save had to read the file
        bool left_alone;   // and found it holding the chunk's bytes
    };
    const Row rows[] = {
        {"unchanged", [](const std::string&) {}, false, true},
        {"removed", [](const std::string& file) { fs::remove(file); }, true, false},
        {"replaced by another file of the same bytes",
         [](const std::string& file) {
             fs::copy_file(file, "copy.chunk", fs::copy_options::overwrite_existing);
             fs::rename("copy.chunk", file);
         },
         true, true},
        {"replaced by another chunk's bytes",
         [](const std::string& file) {
             write_bytes("other.chunk", read_bytes(file));
             ChunkStore other = open_folder_store("w");
             store_chunk(other, {6, 6}, varied_chunk({7, 7}), DURABLE);
         },
         true, false},
        {"rewritten in place with one byte changed",
         [&](const std::string& file) {
             Bytes bytes = read_bytes(file);
             bytes[16 + 23 * 40] ^= 1;
             rewrite_until_stamp_moves(file, bytes);
         },
         true, false},
        {"rewritten in place with the same bytes", [&](const std::string& file) { rewrite_until_stamp_moves(file, read_bytes(file)); },
         true, true},
        {"a link to a copy of its bytes in its place",
         [](const std::string& file) {
             fs::copy_file(file, "outside.chunk", fs::copy_options::overwrite_existing);
             fs::remove(file);
             fs::create_symlink(fs::absolute("outside.chunk"), file);
         },
         true, false},
    };
    const std::string file = path({6, 6});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore game = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
        folder_of(game).settled = -std::chrono::hours(1);
        const Chunk chunk = read_stored(game, {6, 6});
        row.behind_the_games_back(file);
        const ino_t inode_before = inode_of(file);

        folder_of(game).read_backs = 0;
        flushes.count_afresh();
        ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(folder_of(game).read_backs, row.read_back ? 1u : 0u);
        EXPECT_EQ(flushes.flushes(), row.left_alone ? 0 : 2);
        EXPECT_EQ(inode_of(file) == inode_before, row.left_alone);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_TRUE(same_chunk(read_back(file), chunk));
        // A second save of the same bytes knows the file no more than the first did.
        folder_of(game).read_backs = 0;
        ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(folder_of(game).read_backs, row.read_back ? 1u : 0u);
    }
}

// A file written just before the store read it, even by another program, is read back when the same
// bytes are saved: a write after the read could have left its stamp as it was.
TEST_F(ChunkFiles, AFileWrittenJustBeforeItIsReadIsNeverKnownFromTheRead) {
    ChunkStore game = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
    const Chunk chunk = read_stored(game, {6, 6});
    ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
    EXPECT_EQ(folder_of(game).read_backs, 1u);
}

// A chunk read ahead is served by the read that follows while its file shows the same stamp, and
// that file is then known; anything done to the file since, by the store itself or behind its back,
// has the read take the file as it is now.
TEST_F(ChunkFiles, AChunkReadAheadIsServedWhileItsFileShowsTheSameStamp) {
    const Vec2i key = {6, 6};
    const std::string file = path(key);
    struct Row {
        const char* name;
        std::function<void(ChunkStore& game)> since;
        std::optional<Chunk> served;
    };
    const Row rows[] = {
        {"nothing", [](ChunkStore&) {}, round_chunk(key, 1)},
        {"removed", [&](ChunkStore&) { fs::remove(file); }, std::nullopt},
        {"replaced by another program",
         [&](ChunkStore&) {
             ChunkStore other = open_folder_store("w");
             store_chunk(other, key, round_chunk(key, 2), DURABLE);
         },
         round_chunk(key, 2)},
        {"saved by the store itself", [&](ChunkStore& game) { store_chunk(game, key, round_chunk(key, 3), DURABLE); },
         round_chunk(key, 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore game = store_beside_a_file(key, round_chunk(key, 1));
        folder_of(game).settled = -std::chrono::hours(1);
        read_chunk_ahead(game, key);
        ASSERT_EQ(folder_of(game).ahead.size(), 1u);
        row.since(game);

        const std::optional<Chunk> chunk = read_stored_chunk(game, key);
        EXPECT_TRUE(folder_of(game).ahead.empty());
        ASSERT_EQ(chunk.has_value(), row.served.has_value());
        if (!chunk) continue;
        EXPECT_TRUE(same_chunk(*chunk, *row.served));
        folder_of(game).read_backs = 0;
        ASSERT_TRUE(store_chunk(game, key, *chunk, DURABLE));
        EXPECT_EQ(folder_of(game).read_backs, 0u) << "known from the read ahead or the read";
        EXPECT_TRUE(same_chunk(read_back(file), *row.served));
    }
    // A file written just before, or none at all, is not kept.
    ChunkStore game = another_store();
    read_chunk_ahead(game, key);
    read_chunk_ahead(game, {7, 7});
    EXPECT_TRUE(folder_of(game).ahead.empty());
}

// --- Listing and removing ---

// The chunks listed are those whose files bear a chunk's very name; a removed one is gone from the
// folder and from what the store knew of it, so that the next read generates it.
TEST_F(ChunkFiles, ListedChunksAreThoseOfChunkNamesAndARemovedOneIsGone) {
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{-3, 12}, Vec2i{7, -1}})
        ASSERT_TRUE(store_chunk(store, key, varied_chunk(key), DURABLE));
    for (const char* other : {"01_2.chunk", "0_0.chunk.damaged", "notes.txt", ".temporary/5_5.chunk.a1B2c3"})
        std::ofstream(std::string("w/chunks/") + other) << "x";
    const auto sorted = [](std::vector<Vec2i> keys) {
        std::sort(keys.begin(), keys.end(), [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        return keys;
    };
    EXPECT_EQ(sorted(list_stored_chunks(store)), (std::vector<Vec2i>{{-3, 12}, {0, 0}, {7, -1}}));

    ASSERT_TRUE(read_stored_chunk(store, {7, -1})) << "known from its read";
    EXPECT_TRUE(remove_stored_chunk(store, {7, -1}));
    EXPECT_FALSE(fs::exists(path({7, -1})));
    EXPECT_FALSE(read_stored_chunk(store, {7, -1})) << "to be generated";
    EXPECT_TRUE(remove_stored_chunk(store, {7, -1})) << "a chunk with no file is removed already";
    EXPECT_EQ(sorted(list_stored_chunks(store)), (std::vector<Vec2i>{{-3, 12}, {0, 0}}));
    EXPECT_TRUE(fs::exists("w/chunks/01_2.chunk")) << "what is no chunk's file stays";
    EXPECT_EQ(said(store), "");
}

// --- Damaged files ---

TEST_F(LoadedChunks, UnusableFileIsReportedMovedAsideAndRegenerated) {
    struct Row {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;  // part of the message
    };
    const Row rows[] = {
        {"truncated", [](const std::string& p) { write_bytes(p, Bytes(10000, 0x5A)); }, "10000 of 23572 bytes"},
        {"empty", [](const std::string& p) { write_bytes(p, {}); }, "0 of 23572 bytes"},
        {"directory", [](const std::string& p) { fs::create_directory(p); }, "directory"},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"link to a directory",
         [](const std::string& p) {
             fs::create_directories("elsewhere/directory");
             fs::create_symlink(fs::absolute("elsewhere/directory"), p);
         },
         "directory"},
        {"link to a fifo",
         [](const std::string& p) {
             fs::create_directories("elsewhere");
             mkfifo("elsewhere/fifo", 0644);
             fs::create_symlink(fs::absolute("elsewhere/fifo"), p);
         },
         "not a regular file"},
        {"link in a loop", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
         std::strerror(ELOOP)},
        {"a tile of no type", [](const std::string& p) { write_generated_with(p, 16 + 23 * 100 + 20, 92); },
         "tile [3][4] has type 92"},
        {"no biome's id", [](const std::string& p) { write_generated_with(p, CHUNK_FILE_SIZE - 4, 4); },
         "its biome id is 4"},
        {"longer, with a tile of no interaction",
         [](const std::string& p) {
             write_generated_with(p, 16 + 22, 2);
             std::ofstream(p, std::ios::app) << "more";
         },
         "tile [0][0] has interaction 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = path({0, 3});
        const std::string aside = file + ".damaged";
        row.make(file);
        const fs::file_status before = fs::symlink_status(file);
        const Bytes before_bytes = fs::is_regular_file(before) ? read_bytes(file) : Bytes{};

        const ChunkFileRead read = read_chunk_file(file);
        EXPECT_FALSE(read.chunk);
        EXPECT_EQ(read.kind, NOT_A_CHUNK);
        EXPECT_NE(read.damage.find(row.reason), std::string::npos) << read.damage;
        EXPECT_EQ(fs::symlink_status(file).type(), before.type()) << "reading alone moves nothing";
        EXPECT_FALSE(fs::exists(aside));

        listen(world.store);
        const Chunk loaded = load_chunk({0, 3}, world);
        const std::string message = said(world.store);

        EXPECT_EQ(count_lines(message), 1) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_TRUE(same_chunk(loaded, generate_chunk({0, 3}, WORLD_SEED)));
        EXPECT_EQ(fs::symlink_status(aside).type(), before.type()) << "the damaged file is kept aside";
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(read_bytes(aside), before_bytes);
        }
        EXPECT_EQ(read_bytes(file).size(), CHUNK_FILE_SIZE) << "the fresh chunk is saved";

        listen(world.store);
        EXPECT_TRUE(same_chunk(load_chunk({0, 3}, world), loaded));
        EXPECT_EQ(said(world.store), "") << "the next run reads the fresh file";
        fs::remove_all(file);
        fs::remove_all(aside);
    }
    EXPECT_TRUE(fs::is_directory("elsewhere/directory")) << "what a link led to stays where it is";
    EXPECT_EQ(fs::status("elsewhere/fifo").type(), fs::file_type::fifo);
}

// Damaged again and again, each damaged file is kept beside the earlier ones.
TEST_F(LoadedChunks, MovingAsideNeverReplacesAnEarlierCopy) {
    const std::string file = path({1, 2});
    const std::vector<std::string> asides = {file + ".damaged", file + ".damaged.1", file + ".damaged.2"};
    for (size_t damage = 0; damage < asides.size(); damage++) {
        write_bytes(file, Bytes(100 + damage, static_cast<uint8_t>(damage)));
        listen(world.store);
        load_chunk({1, 2}, world);
        const std::string message = said(world.store);
        EXPECT_NE(message.find("moved to " + asides[damage] + ","), std::string::npos) << message;
    }
    for (size_t damage = 0; damage < asides.size(); damage++) {
        EXPECT_EQ(read_bytes(asides[damage]), Bytes(100 + damage, static_cast<uint8_t>(damage))) << asides[damage];
    }
    EXPECT_EQ(fs::file_size(file), CHUNK_FILE_SIZE);
}

// Unflushed: a power loss could only cost a file that the same generation makes again.
TEST_F(LoadedChunks, MissingFileIsGeneratedAndSavedSilentlyUnflushed) {
    const ChunkFileRead absent = read_chunk_file(path({-4, 9}));
    EXPECT_FALSE(absent.chunk);
    EXPECT_EQ(absent.damage, "") << "a missing file is not damage";
    EXPECT_FALSE(fs::exists(path({-4, 9})));

    flushes.count_afresh();
    listen(world.store);
    const Chunk loaded = load_chunk({-4, 9}, world);
    EXPECT_EQ(said(world.store), "");
    EXPECT_EQ(flushes.flushes(), 0);
    EXPECT_TRUE(same_chunk(loaded, generate_chunk({-4, 9}, WORLD_SEED)));
    EXPECT_EQ(fs::file_size(path({-4, 9})), CHUNK_FILE_SIZE);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path({-4, 9}) + ".damaged"));
    EXPECT_TRUE(same_chunk(read_back(path({-4, 9})), loaded));

    const ino_t inode = inode_of(path({-4, 9}));
    ASSERT_TRUE(save_chunk_at(loaded, {-4, 9}, world));
    EXPECT_EQ(inode_of(path({-4, 9})), inode) << "the file holds it already: left alone";
    EXPECT_EQ(flushes.flushes(), 0);
}

// Random bytes of random lengths, edges included: the loader never crashes, never reads past the
// end, reports every short file and every whole one with a value out of range, and takes every other
// whole one as it stands.
TEST_F(LoadedChunks, LoaderSurvivesRandomAndTruncatedFiles) {
    std::mt19937 random(20240611);
    std::vector<size_t> lengths = {0,   1,     7,     8,     15,    16,    17,    38,    39,   751,
                                   752, 23544, 23545, 23567, 23568, 23571, 23572, 23573, 30000};
    std::uniform_int_distribution<size_t> any_length(0, CHUNK_FILE_SIZE + 64);
    while (lengths.size() < 2000) lengths.push_back(any_length(random));
    // A quarter of the cases whole or longer, so the decoder sees plenty of random full files too; half
    // of those with every ranged field put inside its range, the others (nearly always) damaged by them.
    std::uniform_int_distribution<size_t> whole_length(CHUNK_FILE_SIZE, CHUNK_FILE_SIZE + 64);
    for (size_t i = 0; i < lengths.size(); i += 4) lengths[i] = whole_length(random);
    const auto put_in_range = [](Bytes& bytes) {
        for (size_t tile = 0; tile < 1024; tile++) {
            bytes[16 + 23 * tile + 20] &= 3;
            bytes[16 + 23 * tile + 21] &= 1;
            bytes[16 + 23 * tile + 22] &= 1;
        }
        bytes[CHUNK_FILE_SIZE - 4] &= 3;
        std::fill(bytes.begin() + CHUNK_FILE_SIZE - 3, bytes.begin() + CHUNK_FILE_SIZE, 0);
    };

    const Vec2i position = {2, -5};
    const std::string file = path(position);
    const std::string aside = file + ".damaged";
    const Chunk generated = generate_chunk(position, WORLD_SEED);
    for (size_t k = 0; k < lengths.size(); k++) {
        const size_t length = lengths[k];
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes bytes(length);
        for (size_t i = 0; i < length; i += 4) {
            const uint32_t word = static_cast<uint32_t>(random());
            for (size_t j = i; j < std::min(i + 4, length); j++) bytes[j] = static_cast<uint8_t>(word >> (8 * (j - i)));
        }
        if (length >= CHUNK_FILE_SIZE && k % 8 == 0) put_in_range(bytes);
        ChunkBytes start = {};
        std::copy_n(bytes.begin(), std::min(length, CHUNK_FILE_SIZE), start.begin());
        const bool out_of_range = length >= CHUNK_FILE_SIZE && !chunk_bytes_damage(start).empty();
        write_bytes(file, bytes);

        listen(world.store);
        const Chunk loaded = load_chunk(position, world);
        const std::string message = said(world.store);

        if (length < CHUNK_FILE_SIZE || out_of_range) {
            ASSERT_EQ(count_lines(message), 1) << message;
            ASSERT_NE(message.find(file + " is damaged ("), std::string::npos) << message;
            ASSERT_EQ(read_bytes(aside), bytes) << "kept whole";
            EXPECT_TRUE(same_chunk(loaded, generated));
        } else {
            if (length == CHUNK_FILE_SIZE) {
                ASSERT_EQ(message, "");
                ASSERT_FALSE(fs::exists(aside));
            } else {
                ASSERT_EQ(count_lines(message), 1) << message;
                ASSERT_EQ(read_bytes(aside), bytes) << "kept whole";
            }
            // Saved back, the bytes come out as they went in.
            ASSERT_TRUE(save_chunk_at(loaded, position, world));
            ASSERT_EQ(read_bytes(file), Bytes(bytes.begin(), bytes.begin() + CHUNK_FILE_SIZE));
        }
        fs::remove(aside);
    }
}

// --- Failed saves ---

TEST_F(ChunkFiles, FailedSaveReturnsFalseNamesFileAndReasonAndLeavesNoTemporary) {
    struct Row {
        const char* name;
        void (*make)();
        int error;  // whose strerror text the message carries
    };
    const Row rows[] = {
        {"chunks directory missing", [] { fs::remove_all("w/chunks"); }, ENOENT},
        {"chunks is a plain file",
         [] {
             fs::remove_all("w/chunks");
             write_bytes("w/chunks", {1});
         },
         ENOTDIR},
        {"directory of the file's name", [] { fs::create_directories("w/chunks/4_4.chunk/inside"); }, EISDIR},
        {"disk full", [] {}, EFBIG},
        {"the disk fails to flush", [] {}, EIO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all("w/chunks");
        fs::create_directory("w/chunks");
        row.make();
        ChunkStore fresh = another_store();
        const std::string file = path({4, 4});
        const Chunk chunk = generate_chunk({4, 4}, WORLD_SEED);
        bool saved;
        listen(fresh);
        if (row.error == EFBIG || row.error == EIO) {
            ASSERT_TRUE(store_chunk(fresh, {4, 4}, varied_chunk({4, 4}), DURABLE));
            const Bytes old_bytes = read_bytes(file);
            if (row.error == EFBIG) {
                FileSizeLimit limit(10000);
                saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
            } else {
                flushes.fail_with(EIO);
                saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
                flushes.fail_with(0);
            }
            EXPECT_EQ(read_bytes(file), old_bytes) << "the old file stays whole";
        } else {
            saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
        }
        const std::string message = said(fresh);

        EXPECT_FALSE(saved);
        EXPECT_EQ(count_lines(message), 1) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(row.error)), std::string::npos) << message;
        if (fs::is_directory("w/chunks")) {
            EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
        }
    }
}

// A lasting failure is one line however many files meet it, and one more when a file is written again,
// unless a chunk that holds a change still fails for the same reason.
TEST_F(ChunkFiles, AFailureIsReportedOncePerReasonAndOnceWhenItClears) {
    fs::remove_all("w/chunks");
    const Chunk a = generate_chunk({1, 0}, WORLD_SEED);
    const Chunk b = generate_chunk({2, 0}, WORLD_SEED);

    listen(store);
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
        EXPECT_FALSE(store_chunk(store, {2, 0}, b, DURABLE));
    }
    std::string message = said(store);
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("w/chunks: " + std::string(std::strerror(ENOENT))), std::string::npos) << message;

    fs::create_directory("w/chunks");
    listen(store);
    EXPECT_TRUE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_TRUE(store_chunk(store, {2, 0}, b, DURABLE));
    message = said(store);
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;

    fs::remove_all("w/chunks");
    listen(store);
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_FALSE(store_chunk(store, {2, 0}, b, DURABLE));
    message = said(store);
    EXPECT_EQ(count_lines(message), 1) << "reported anew after it cleared: " << message;

    // A directory where a changed chunk's file belongs fails that chunk alone.
    fs::create_directories(path({1, 0}) + "/inside");
    listen(store);
    note_chunk_change(store, {1, 0});
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_TRUE(store_chunk(store, {2, 0}, b, DURABLE));
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    message = said(store);
    EXPECT_EQ(count_lines(message), 2) << "the missing directory cleared, the change still fails: " << message;
    EXPECT_TRUE(holds_unsaved_change(store, {1, 0}));

    fs::remove_all(path({1, 0}));
    listen(store);
    EXPECT_TRUE(store_chunk(store, {1, 0}, a, DURABLE));
    message = said(store);
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;
    EXPECT_FALSE(holds_unsaved_change(store, {1, 0}));
}

// A file that is there but cannot be read may hold the player's changes: it stays where it is, the
// chunk is played as generated, and what is played is never saved over it. Once the file reads again,
// its own chunk is played.
TEST_F(LoadedChunks, UnreadableFileIsLeftInPlaceAndNeverSavedOver) {
    const Vec2i changed = {5, -1}, unchanged = {6, -1};
    for (const Vec2i position : {changed, unchanged}) ASSERT_TRUE(save_chunk(varied_chunk(position), world));
    const Bytes bytes = read_bytes(path(changed));
    const Bytes unchanged_bytes = read_bytes(path(unchanged));

    // Too many open files: nothing to do with what the files hold.
    ChunkFileRead read;
    listen(world.store);
    {
        NoFreeDescriptors none;
        read = read_chunk_file(path(changed));
        get_chunk(world, unchanged);
        set_tile(world, grass_tile, {32 * 5 + 3, -32 + 4});
    }
    std::string message = said(world.store);
    EXPECT_FALSE(read.chunk);
    EXPECT_EQ(read.kind, UNREADABLE);
    EXPECT_EQ(read.damage, std::strerror(EMFILE));
    EXPECT_EQ(count_lines(message), 2) << "one line per file: " << message;
    EXPECT_NE(message.find(path(changed) + " (" + std::strerror(EMFILE) + ")"), std::string::npos) << message;
    Chunk expected = generate_chunk(changed, WORLD_SEED);
    expected.tiles[3][4] = grass_tile;
    EXPECT_TRUE(same_chunk(world.chunks.at(changed), expected));

    listen(world.store);
    // Tried again, as the game tries every change not on disk yet.
    EXPECT_EQ(chunks_with_unsaved_changes(world.store), std::vector<Vec2i>{changed});
    EXPECT_FALSE(save_chunk_at(world.chunks.at(changed), changed, world));
    unload_chunk(changed, world);
    unload_chunk(unchanged, world);
    EXPECT_EQ(said(world.store), "") << "said once, when the file could not be read";
    EXPECT_EQ(world.chunks.count(changed), 1u) << "a change that cannot be saved stays in memory";
    EXPECT_TRUE(holds_unsaved_change(world.store, changed));
    EXPECT_EQ(world.chunks.count(unchanged), 0u) << "nothing in it that cannot be had again";
    EXPECT_EQ(read_bytes(path(changed)), bytes);
    EXPECT_EQ(read_bytes(path(unchanged)), unchanged_bytes);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{}) << "moved aside nothing";
    EXPECT_TRUE(same_chunk(get_chunk(world, unchanged), varied_chunk(unchanged)));

    // No read permission, as a normal user meets it.
    world = World{};
    world.data_path = "w";
    world.seed = WORLD_SEED;
    world.store = another_store();
    fs::permissions("w", fs::perms::all);
    fs::permissions("w/chunks", fs::perms::all);
    fs::permissions(path(changed), fs::perms::none);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        become_nobody(dir);
        const ChunkFileRead denied = read_chunk_file(path(changed));
        if (denied.kind != UNREADABLE || denied.damage != std::strerror(EACCES)) _exit(1);
        const Chunk& played = get_chunk(world, changed);
        if (std::memcmp(played.tiles, generate_chunk(changed, WORLD_SEED).tiles, sizeof played.tiles) != 0) _exit(2);
        unload_chunk(changed, world);
        set_tile(world, grass_tile, {32 * 5, -32});
        unload_chunk(changed, world);
        _exit(holds_unsaved_change(world.store, changed) && world.chunks.size() == 1 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fs::permissions(path(changed), fs::perms::owner_read);
    EXPECT_EQ(read_bytes(path(changed)), bytes);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// --- Interrupted saves ---

TEST_F(ChunkFiles, KilledSaverLeavesOnlyWholeFiles) {
    constexpr int CHUNKS = 16;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int kill_number = 0; kill_number < 12; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const int64_t told = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                for (int64_t i = 0; i < CHUNKS; i++) store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
            },
            [](int64_t) { return false; });
        ASSERT_EQ(told, 0) << "killed";
        expect_whole_files(store, CHUNKS, 0);
    }
    sweep_temporaries(store);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

}  // namespace
