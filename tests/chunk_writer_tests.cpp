// chunk_writer_tests.cpp: the writer thread: changes land in order, the newest in place of one that
// waits, a chunk asked for meanwhile comes back with the newest bytes, failures stay unsaved, and
// stopping lands everything.
#include "tests/store_fixture.h"

namespace {

// Killed while the writer has saves waiting and under way: every file is whole, and holds at least the
// round whose saves the game had seen land.
TEST_F(ChunkFiles, KilledWhileTheWriterHasSavesPendingLosesNoLandedChange) {
    constexpr int CHUNKS = 16;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> delay_us(0, 100000);
    for (int kill_number = 0; kill_number < 16; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const int64_t last_landed = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                if (round == 1) start_store_writer(store, nullptr);
                for (int64_t i = 0; i < CHUNKS; i++) {
                    note_chunk_change(store, {i, 0});
                    store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
                }
            },
            // Every other round waits for its saves; the others are overtaken while they wait.
            [&](int64_t round) {
                if (round % 2 == 1) return false;
                if (!wait_for_saves(store) || !chunks_with_unsaved_changes(store).empty()) _exit(1);
                return true;
            });
        ASSERT_GE(last_landed, 0) << "killed";
        expect_whole_files(store, CHUNKS, last_landed);
    }
    sweep_temporaries(store);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// --- The writer thread ---

// A change is kept as unsaved until its newest bytes land; a newer save takes the place of one that
// waits, so of three changes asked for while the first is under way, two are written, in order.
TEST_F(LoadedChunks, TheWriterLandsChangesInOrderTheNewestInPlaceOfOneThatWaits) {
    const Vec2i key = {2, 2};
    ASSERT_TRUE(save_chunk(round_chunk(key, 0), world));
    const Bytes old_bytes = read_bytes(path(key));
    RunningWriter writer(world.store, flushes);
    get_chunk(world, key);
    flushes.hold(true);
    flushes.count_afresh();
    listen(world.store);
    for (int64_t round = 1; round <= 3; round++) {
        world.chunks.at(key) = round_chunk(key, round);
        note_chunk_change(world.store, key);
        save_chunk_at(world.chunks.at(key), key, world);
        if (round == 1) {
            ASSERT_TRUE(flushes.a_flush_is_held());
        }
    }
    EXPECT_EQ(pending_chunk_saves(*folder_of(world.store).writer), 2u) << "the first under way, the third in place of the second";
    EXPECT_EQ(read_bytes(path(key)), old_bytes) << "nothing has landed";
    unload_chunk(key, world);
    collect_finished_saves(world.store);
    EXPECT_TRUE(world.chunks.contains(key)) << "a change not on disk stays in memory";
    EXPECT_TRUE(holds_unsaved_change(world.store, key));

    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(said(world.store), "");
    EXPECT_EQ(flushes.flushes(), 4) << "two saves, each flushing the file and its directory";
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 3)));
    EXPECT_FALSE(holds_unsaved_change(world.store, key));
    unload_chunk(key, world);
    EXPECT_FALSE(world.chunks.contains(key));
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// A chunk that holds no change of the game's own leaves the cache while its save is under way (its
// file was rewritten behind the game's back, so the save is a flushed one); asked for again, it comes
// back with the bytes of that save, not those of the file it is about to replace.
TEST_F(LoadedChunks, AChunkAskedForWhileItsSaveIsUnderWayComesBackWithTheNewestBytes) {
    const Vec2i key = {-3, 1};
    ASSERT_TRUE(save_chunk(round_chunk(key, 1), world));
    RunningWriter writer(world.store, flushes);
    ASSERT_TRUE(same_chunk(get_chunk(world, key), round_chunk(key, 1)));
    {
        ChunkStore other = another_store();
        ASSERT_TRUE(store_chunk(other, key, round_chunk(key, 9), DURABLE));
    }
    ASSERT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 9)));

    flushes.hold(true);
    unload_chunk(key, world);
    EXPECT_FALSE(world.chunks.contains(key)) << "nothing in it is lost with its save under way";
    ASSERT_TRUE(flushes.a_flush_is_held());
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 9))) << "the file is still the older one";
    EXPECT_TRUE(same_chunk(get_chunk(world, key), round_chunk(key, 1)));

    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 1)));
    EXPECT_TRUE(same_chunk(load_chunk(key, world), round_chunk(key, 1)));
}

// A flushed save that fails in the writer keeps its change unsaved and the old file whole, said once
// however often it is tried again; the first save that lands says so and settles the change.
TEST_F(ChunkFiles, AChangeWhoseSaveFailsInTheWriterStaysUnsavedUntilASaveLands) {
    const Vec2i key = {7, -2};
    ASSERT_TRUE(store_chunk(store, key, round_chunk(key, 1), DURABLE));
    const Bytes old_bytes = read_bytes(path(key));
    RunningWriter writer(store, flushes);
    flushes.fail_with(EIO);
    note_chunk_change(store, key);
    listen(store);
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_TRUE(store_chunk(store, key, round_chunk(key, 2), DURABLE)) << "left to the writer";
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_TRUE(holds_unsaved_change(store, key));
    }
    std::string message = said(store);
    EXPECT_EQ(count_lines(message), 1) << message;
    // The journal's record fails with it: one line for both, naming whichever failed first.
    EXPECT_NE(message.find("Cannot save chunk files in w/chunks"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
    EXPECT_EQ(read_bytes(path(key)), old_bytes) << "the old file stays whole";
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});

    flushes.fail_with(0);
    listen(store);
    EXPECT_TRUE(store_chunk(store, key, round_chunk(key, 2), DURABLE));
    ASSERT_TRUE(wait_for_saves(store));
    message = said(store);
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;
    EXPECT_FALSE(holds_unsaved_change(store, key));
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 2)));
}

// Stopping, as the game does when it closes, lands every save first; a line says so only when the
// disk keeps the game waiting longer than the writer was told to wait quietly.
TEST_F(ChunkFiles, StoppingTheWriterLandsEverySaveAndSaysSoOnlyWhenItTakesLong) {
    struct Row {
        const char* name;
        int changes;
        bool held;  // the disk answers no flush until the line is out
        std::chrono::milliseconds notice_after;
        const char* output;
    };
    const Row rows[] = {
        {"nothing pending", 0, false, std::chrono::milliseconds(50), ""},
        {"saves that land well within the wait", 2, false, std::chrono::minutes(1), ""},
        {"a disk that keeps the game waiting", 2, true, std::chrono::milliseconds(50),
         "Saving 2 chunk files to disk before closing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningWriter writer(store, flushes, row.notice_after);
        flushes.hold(row.held);
        for (int64_t i = 0; i < row.changes; i++) {
            note_chunk_change(store, {i, 5});
            store_chunk(store, {i, 5}, round_chunk({i, 5}, 4), DURABLE);
        }
        // The writer is asked to stop only once the line is out: then the disk answers again.
        std::thread release;
        if (row.held) {
            ChunkWriter& running = *folder_of(store).writer;
            release = std::thread([&running, this] {
                {
                    std::unique_lock lock(running.mutex);
                    running.changed.wait(lock, [&running] { return running.stopping; });
                }
                flushes.hold(false);
            });
        }
        listen(store);
        stop_saving_off_frame(store);
        const std::string output = said(store);
        if (release.joinable()) release.join();
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(chunks_with_unsaved_changes(store), std::vector<Vec2i>{});
        for (int64_t i = 0; i < row.changes; i++) {
            EXPECT_TRUE(same_chunk(read_back(path({i, 5})), round_chunk({i, 5}, 4)));
        }
        for (int64_t i = 0; i < row.changes; i++) fs::remove(path({i, 5}));
    }
}

}  // namespace
