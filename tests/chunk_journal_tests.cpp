// chunk_journal_tests.cpp: the journal that holds every change handed to the writer until it lands:
// a killed game loses none, the replay takes each chunk's newest whole record, and the journal stays
// whole and small.
#include "tests/store_fixture.h"

namespace {

// --- The journal ---

// A change counts from the moment the journal has kept it, when the game prints its line: a game killed
// at any moment after that, its files' flushes held or not, loses none, because the next start replays it.
TEST_F(ChunkFiles, AChangeHandedToTheWriterSurvivesAKillThroughTheJournal) {
    constexpr int CHUNKS = 8;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> delay_us(0, 50000);
    for (int kill_number = 0; kill_number < 12; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const bool held = kill_number % 2 == 0;
        const int64_t last_queued = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                if (round == 1) {
                    flushes.hold(held);
                    start_store_writer(store, nullptr);
                } else {
                    collect_finished_saves(store);
                    usleep(1000);
                }
                for (int64_t i = 0; i < CHUNKS; i++) {
                    note_chunk_change(store, {i, 0});
                    store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
                }
            },
            // Told once the round is kept, when the game would print its lines.
            [&](int64_t) { return every_change_kept(store); });
        ASSERT_GE(last_queued, 0) << "killed";

        ChunkStore next = another_store();
        replay_journal(next);
        EXPECT_TRUE(folder_of(next).replayed.empty());
        EXPECT_FALSE(fs::exists("w/journal")) << "removed once all it held is saved";
        for (int64_t i = 0; i < CHUNKS && last_queued > 0; i++) {
            const std::optional<Chunk> loaded = read_stored_chunk(next, {i, 0});
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(same_chunk(*loaded, round_chunk({i, 0}, round_in(*loaded))));
            EXPECT_GE(round_in(*loaded), last_queued) << "a change handed over is on disk";
        }
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A record without its world's name, of a mark no journal of this game bears: whole in itself, but not
// a record the game reads.
Bytes nameless_record(Vec2i key, const ChunkBytes& bytes) {
    Bytes out(8 + 16 + CHUNK_FILE_SIZE + 8);
    put_le(&out[0], 0x31726e6c54726154ull);
    put_le(&out[8], static_cast<uint64_t>(key.x));
    put_le(&out[16], static_cast<uint64_t>(key.y));
    std::memcpy(&out[24], bytes.data(), CHUNK_FILE_SIZE);
    uint64_t sum = 0xcbf29ce484222325ull;
    size_t at = 0;
    for (; at + 8 <= out.size() - 8; at += 8) sum = (sum ^ get_le(&out[at])) * 0x100000001b3ull;
    for (; at < out.size() - 8; at++) sum = (sum ^ out[at]) * 0x100000001b3ull;
    put_le(&out[out.size() - 8], sum);
    return out;
}

// The journal a store with this seed leaves for rounds 1, 2, ... of keys, its saves never landed.
Bytes journal_of(ChunkFiles& files, const std::vector<Vec2i>& keys, int64_t seed = WORLD_SEED) {
    ChunkStore writing = open_folder_store("w", files.flushes.disk(), seed);
    files.flushes.hold(true);
    start_store_writer(writing, nullptr);
    for (size_t i = 0; i < keys.size(); i++) {
        note_chunk_change(writing, keys[i]);
        store_chunk(writing, keys[i], round_chunk(keys[i], static_cast<int64_t>(i + 1)), DURABLE);
        // One record each: a change recorded later could take the place of an earlier one that waits.
        EXPECT_TRUE(wait_for_records(*folder_of(writing).writer, std::chrono::minutes(1)));
    }
    const Bytes journal = read_bytes("w/journal");
    files.flushes.hold(false);
    stop_saving_off_frame(writing);
    fs::remove("w/journal");
    fs::remove_all("w/chunks");
    fs::create_directories("w/chunks");
    return journal;
}

// Records tell their own length and checksum, so the replay takes the newest whole record of each
// chunk past any damage; records of another world are not this world's to replay.
TEST_F(ChunkFiles, ReplayTakesTheNewestWholeRecordOfEachChunkPastDamage) {
    const std::vector<Vec2i> keys = {{1, 0}, {2, 0}, {1, 0}, {3, 0}};
    const Bytes whole = journal_of(*this, keys);
    const size_t record = whole.size() / 4;
    ASSERT_EQ(whole.size() % 4, 0u);
    Bytes nameless;
    for (size_t i = 0; i < keys.size(); i++) {
        const Bytes one = nameless_record(keys[i], encode_chunk(round_chunk(keys[i], static_cast<int64_t>(i + 1))));
        nameless.insert(nameless.end(), one.begin(), one.end());
    }
    const auto part = [&](size_t from, size_t to) {
        return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& one : parts) out.insert(out.end(), one.begin(), one.end());
        return out;
    };
    Bytes flipped = whole;
    flipped[record + 5000] ^= 0x40;
    struct Row {
        const char* name;
        Bytes journal;
        std::vector<std::pair<Vec2i, int64_t>> expected;  // chunk and its round; round 0: no file
        const char* line;                                 // a line stderr holds, or null
        bool kept_aside = false;                          // the journal is moved to journal.damaged
    };
    const Row rows[] = {
        {"whole", whole, {{{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 4}}, "Saved 3 changes that the last game left unsaved"},
        {"the last one torn", part(0, whole.size() - 100), {{{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 0}}, "passed over"},
        {"the second overwritten", flipped, {{{1, 0}, 3}, {{2, 0}, 0}, {{3, 0}, 4}}, "passed over"},
        // A short append that could not be cut back, with whole records behind it.
        {"the second cut short", joined({part(0, record), part(record, record + 8192), part(2 * record, whole.size())}),
         {{{1, 0}, 3}, {{2, 0}, 0}, {{3, 0}, 4}}, "passed over"},
        {"nothing but a torn first", part(0, 10), {{{1, 0}, 0}, {{2, 0}, 0}, {{3, 0}, 0}}, "passed over"},
        {"without world names", nameless, {{{1, 0}, 0}, {{2, 0}, 0}, {{3, 0}, 0}}, "passed over"},
        {"of another world", journal_of(*this, keys, WORLD_SEED + 1), {{{1, 0}, 0}, {{2, 0}, 0}, {{3, 0}, 0}},
         "holds 4 changes of another world", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes("w/journal", row.journal);
        ChunkStore next = another_store();
        listen(next);
        replay_journal(next);
        const std::string err = said(next);
        if (row.line) {
            EXPECT_NE(err.find(row.line), std::string::npos) << err;
        }
        for (const auto& [key, round] : row.expected) {
            SCOPED_TRACE(to_text(key));
            if (round == 0) {
                EXPECT_FALSE(fs::exists(path(key)));
                continue;
            }
            EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, round)));
        }
        EXPECT_FALSE(fs::exists("w/journal"));
        EXPECT_EQ(fs::exists("w/journal.damaged"), row.kept_aside);
        if (row.kept_aside) {
            EXPECT_EQ(read_bytes("w/journal.damaged"), row.journal);
        }
        fs::remove("w/journal.damaged");
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A replayed change is saved as any save of the game: whatever is in its file's place is kept aside
// first, never saved over, and a change already on disk is not counted as saved.
TEST_F(ChunkFiles, ReplaySavesPastWhateverLiesInTheChunksPlace) {
    const Vec2i key = {4, 0};
    const Bytes journal = journal_of(*this, {key});
    const ChunkBytes change = encode_chunk(round_chunk(key, 1));
    const Bytes longer = [&] {
        Bytes bytes(change.begin(), change.end());
        bytes.resize(CHUNK_FILE_SIZE + 100, 7);
        return bytes;
    }();
    struct Row {
        const char* name;
        std::function<void()> prepare;
        bool saved;         // "Saved 1 change" is said
        bool kept_aside;    // path.damaged holds what was there
    };
    const Row rows[] = {
        {"no file", [] {}, true, false},
        {"a folder", [&] { fs::create_directories(path(key) + "/inside"); }, true, true},
        {"longer than a chunk", [&] { write_bytes(path(key), longer); }, true, true},
        {"too short", [&] { write_bytes(path(key), Bytes(100, 1)); }, true, true},
        {"already the change", [&] { write_bytes(path(key), Bytes(change.begin(), change.end())); }, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        write_bytes("w/journal", journal);
        ChunkStore next = another_store();
        listen(next);
        replay_journal(next);
        const std::string err = said(next);
        EXPECT_EQ(err.find("Saved 1 change") != std::string::npos, row.saved) << err;
        EXPECT_EQ(read_bytes(path(key)), Bytes(change.begin(), change.end()));
        EXPECT_TRUE(folder_of(next).replayed.empty()) << "nothing left for a later start";
        EXPECT_FALSE(fs::exists("w/journal"));
        EXPECT_EQ(fs::exists(path(key) + ".damaged"), row.kept_aside) << err;
        if (row.name == std::string("a folder")) {
            EXPECT_TRUE(fs::is_directory(path(key) + ".damaged/inside"));
        }
        if (row.name == std::string("longer than a chunk")) {
            EXPECT_EQ(read_bytes(path(key) + ".damaged"), longer);
        }
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A change in a chunk whose file could not be read cannot be saved in this run, and is not journaled
// either (its chunk was played as generated): the journal is emptied and removed as the other changes
// land, not kept for ever on its account.
TEST_F(ChunkFiles, AChangeThatCannotBeSavedKeepsNoJournalAlive) {
    folder_of(store).unreadable.insert({9, 9});  // as reading its file found it
    {
        RunningWriter running(store, flushes);
        note_chunk_change(store, {9, 9});
        EXPECT_FALSE(store_chunk(store, {9, 9}, round_chunk({9, 9}, 1), DURABLE));
        note_chunk_change(store, {1, 0});
        store_chunk(store, {1, 0}, round_chunk({1, 0}, 2), DURABLE);
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_EQ(fs::file_size("w/journal"), 0u);
        EXPECT_TRUE(holds_unsaved_change(store, {9, 9}));
    }
    remove_journal_when_saved(store);
    EXPECT_FALSE(fs::exists("w/journal"));
}

// At start-up the replay goes to the writer, so the first frame does not wait for its flushes: each
// change lands by the normal flushed save before any other, and until it has, its chunk is read from
// the journal's bytes and kept in memory as a change.
TEST_F(LoadedChunks, TheReplayIsLandedByTheWriterItsBytesServedUntilThen) {
    write_bytes("w/journal", journal_of(*this, {{0, 0}, {1, 0}}));
    const std::vector<JournalRecord> records = journal_to_replay(world.store);
    ASSERT_EQ(records.size(), 2u);
    flushes.count_afresh();
    flushes.hold(true);
    start_store_writer(world.store, nullptr);
    replay_saved_changes(world.store, records);
    ASSERT_TRUE(flushes.a_flush_is_held());
    EXPECT_FALSE(fs::exists(path({1, 0})));
    EXPECT_TRUE(same_chunk(get_chunk(world, {1, 0}), round_chunk({1, 0}, 2))) << "the journal's bytes";
    EXPECT_TRUE(holds_unsaved_change(world.store, {1, 0}));
    unload_chunk({1, 0}, world);
    EXPECT_EQ(world.chunks.count({1, 0}), 1u) << "kept until its save lands";

    listen(world.store);
    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(said(world.store),
              "Saved 2 changes that the last game left unsaved, from w/journal\n");
    EXPECT_EQ(flushes.flushes(), 4) << "each file and its folder flushed";
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}}) {
        EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, key.x + 1))) << to_text(key);
    }
    EXPECT_FALSE(holds_unsaved_change(world.store, {1, 0}));
    EXPECT_EQ(fs::file_size("w/journal"), 0u) << "emptied once all it held landed";
    stop_saving_off_frame(world.store);
}

// Records of the journal while the game runs: a failed append is cut back and said, a journal removed
// or replaced is made anew with what has not landed, and a chunk changed again and again keeps one
// record, not one per change.
TEST_F(ChunkFiles, TheJournalCannotBeSilencedTornOrGrowWithoutBound) {
    const auto replayed_from = [&](const std::string& journal) {
        const Descriptor fd(open(journal.c_str(), O_RDONLY));
        std::vector<Vec2i> keys;
        for (const JournalRecord& record : read_journal(fd.fd, folder_of(store).world).records) keys.push_back(record.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // A change handed over, and the journal's try to record it.
    const auto change = [&](Vec2i key, int64_t round) {
        note_chunk_change(store, key);
        store_chunk(store, key, round_chunk(key, round), DURABLE);
        EXPECT_TRUE(wait_for_records(*folder_of(store).writer, std::chrono::minutes(1)));
        collect_finished_saves(store);
    };
    RunningWriter running(store, flushes);
    flushes.hold(true);  // nothing lands, so the journal has to hold everything
    change({1, 0}, 1);
    const uintmax_t one_record = fs::file_size("w/journal");

    listen(store);
    {
        FileSizeLimit full(one_record + 8192);
        change({2, 0}, 2);
        EXPECT_EQ(fs::file_size("w/journal"), one_record) << "cut back to its last whole record";
    }
    std::string err = said(store);
    EXPECT_NE(err.find("w/journal"), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    change({3, 0}, 3);
    EXPECT_EQ(replayed_from("w/journal"), (std::vector<Vec2i>{{1, 0}, {2, 0}, {3, 0}}))
        << "the record that failed is written with the next";

    fs::remove("w/journal");
    listen(store);
    change({4, 0}, 4);
    err = said(store);
    EXPECT_NE(err.find("The journal w/journal was removed while the game ran; made anew with the 4 changes"),
              std::string::npos)
        << err;
    EXPECT_EQ(replayed_from("w/journal"), (std::vector<Vec2i>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));

    fs::remove("w/journal");
    fs::create_directory("w/journal");
    listen(store);
    change({5, 0}, 5);
    err = said(store);
    EXPECT_NE(err.find("is not a plain file: moved to w/journal.damaged"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory("w/journal.damaged"));
    EXPECT_EQ(replayed_from("w/journal").size(), 5u);

    for (int64_t round = 6; round < 200; round++) change({1, 0}, round);
    EXPECT_LE(fs::file_size("w/journal"), one_record * (32 + 2 * 5 + 1)) << "about twice what has not landed";
    const Descriptor fd(open("w/journal", O_RDONLY));
    for (const JournalRecord& record : read_journal(fd.fd, folder_of(store).world).records)
        if (record.key == Vec2i{1, 0}) {
            EXPECT_EQ(decode_chunk(record.bytes).tiles[0][0].atlas_pos.x, 199) << "the newest";
        }
}

// The journal holds only what is not on disk yet: emptied once every change has landed, and a change
// that cannot be saved at start-up is played and kept as unsaved, its record kept with it.
TEST_F(ChunkFiles, TheJournalIsEmptiedWhenSavesLandAndKeptWhileTheyCannot) {
    Bytes journal;  // as a game killed with the second save under way would have left it
    {
        RunningWriter running(store, flushes);
        note_chunk_change(store, {1, 1});
        flushes.hold(true);
        store_chunk(store, {1, 1}, round_chunk({1, 1}, 7), DURABLE);
        ASSERT_TRUE(wait_for_records(*folder_of(store).writer, std::chrono::minutes(1)));
        EXPECT_GT(fs::file_size("w/journal"), CHUNK_FILE_SIZE);
        flushes.hold(false);
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_EQ(fs::file_size("w/journal"), 0u);
        note_chunk_change(store, {1, 1});
        flushes.hold(true);
        store_chunk(store, {1, 1}, round_chunk({1, 1}, 8), DURABLE);
        ASSERT_TRUE(wait_for_records(*folder_of(store).writer, std::chrono::minutes(1)));
        journal = read_bytes("w/journal");
    }
    EXPECT_EQ(fs::file_size("w/journal"), 0u) << "emptied once the save landed at the writer's stop";
    ASSERT_GT(journal.size(), CHUNK_FILE_SIZE);
    const ChunkBytes old = encode_chunk(round_chunk({1, 1}, 7));
    write_bytes(path({1, 1}), Bytes(old.begin(), old.end()));
    write_bytes("w/journal", journal);

    ChunkStore next = another_store();
    listen(next);
    {
        FileSizeLimit full(10000);
        replay_journal(next);
    }
    const std::string err = said(next);
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    EXPECT_EQ(read_bytes("w/journal"), journal) << "kept while its change is not on disk";
    const std::optional<Chunk> played = read_stored_chunk(next, {1, 1});
    ASSERT_TRUE(played);
    EXPECT_TRUE(same_chunk(*played, round_chunk({1, 1}, 8))) << "played with the change, not the old file";
    EXPECT_TRUE(holds_unsaved_change(next, {1, 1}));
    EXPECT_TRUE(store_chunk(next, {1, 1}, *played, DURABLE));
    EXPECT_FALSE(holds_unsaved_change(next, {1, 1}));
    remove_journal_when_saved(next);
    EXPECT_FALSE(fs::exists("w/journal"));
}

// --- The line of a change ---

// A change's line follows its record's flush, never comes before it, and needs no step: the frame
// that hands the change over prints nothing while the journal's flush is under way.
TEST_F(ChunkFiles, AChangesLineIsPrintedOnlyOnceItsRecordIsFlushed) {
    const Vec2i key = {3, 1};
    flushes.journal_too = true;
    RunningWriter running(store, flushes);
    flushes.hold(true);
    note_chunk_change(store, key);
    ASSERT_TRUE(store_chunk(store, key, round_chunk(key, 1), DURABLE));
    testing::internal::CaptureStdout();
    print_when_kept(store, key, "Collected it");
    ASSERT_TRUE(flushes.a_flush_is_held()) << "the journal's";
    collect_finished_saves(store);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "") << "not on the disk yet";
    EXPECT_TRUE(holds_unsaved_change(store, key));

    testing::internal::CaptureStdout();
    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(store));
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Collected it\n");
    EXPECT_TRUE(store.held_lines.empty());
}

// A change whose record is flushed is kept before its file is written: its line comes while the file's
// flush is still held, and a kill then loses nothing.
TEST_F(ChunkFiles, AChangesLineNeedsOnlyItsRecordNotItsFile) {
    const Vec2i key = {3, 2};
    RunningWriter running(store, flushes);
    flushes.hold(true);  // the chunk file's flush only
    note_chunk_change(store, key);
    ASSERT_TRUE(store_chunk(store, key, round_chunk(key, 4), DURABLE));
    testing::internal::CaptureStdout();
    print_when_kept(store, key, "Collected it");
    ASSERT_TRUE(every_change_kept(store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected it\n");
    EXPECT_TRUE(holds_unsaved_change(store, key)) << "its file is not written yet";

    // What a kill now would leave: the journal as it is, the file as it was.
    const Bytes journal = read_bytes("w/journal");
    write_bytes("w/journal", journal);
    ChunkStore next = another_store();
    const std::vector<JournalRecord> records = journal_to_replay(next);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(same_chunk(decode_chunk(records[0].bytes), round_chunk(key, 4)));
}

// A journal made anew keeps each chunk's record until a newer whole record of it, or its file, is on
// the disk: the disk filling right after the journal is made anew loses none of what it held, and the
// record that failed goes in with the next change once there is room.
TEST_F(ChunkFiles, AJournalMadeAnewKeepsEveryRecordWhenTheDiskFillsRightAfter) {
    const auto recorded = [&]() {
        const Descriptor fd(open("w/journal", O_RDONLY));
        std::map<Vec2i, int64_t> rounds;
        for (const JournalRecord& record : read_journal(fd.fd, folder_of(store).world).records)
            rounds[record.key] = round_in(decode_chunk(record.bytes));
        return rounds;
    };
    const auto change = [&](Vec2i key, int64_t round) {
        note_chunk_change(store, key);
        store_chunk(store, key, round_chunk(key, round), DURABLE);
        EXPECT_TRUE(wait_for_records(*folder_of(store).writer, std::chrono::minutes(1)));
        collect_finished_saves(store);
    };
    RunningWriter running(store, flushes);
    flushes.hold(true);  // no chunk file lands: the journal holds every change
    change({1, 0}, 1);
    change({2, 0}, 2);
    const uintmax_t two_records = fs::file_size("w/journal");
    // The journal made anew (it was removed) has room for its two records and not one more.
    fs::remove("w/journal");
    listen(store);
    {
        FileSizeLimit full(two_records + 8192);
        change({2, 0}, 3);
        EXPECT_EQ(fs::file_size("w/journal"), two_records) << "made anew, the new record cut back";
    }
    EXPECT_EQ(recorded(), (std::map<Vec2i, int64_t>{{{1, 0}, 1}, {{2, 0}, 2}})) << "the older record of (2, 0) stays";
    EXPECT_FALSE(store.unsaved.at({2, 0}).kept);
    const std::string err = said(store);
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;

    change({1, 0}, 4);
    EXPECT_EQ(recorded(), (std::map<Vec2i, int64_t>{{{1, 0}, 4}, {{2, 0}, 3}})) << "the failed one with the next";
    EXPECT_TRUE(store.unsaved.at({2, 0}).kept);
}

// At the end, a change whose file could not be written but whose record the journal keeps is not
// called lost: the line says the journal keeps it, and the next start saves it.
TEST_F(ChunkFiles, AChangeOnlyTheJournalKeepsIsSaidToBeKeptAndTheNextStartSavesIt) {
    const Vec2i key = {5, 5};
    {
        RunningWriter running(store, flushes);
        flushes.fail_with(EIO);  // the chunk files' flushes only
        note_chunk_change(store, key);
        ASSERT_TRUE(store_chunk(store, key, round_chunk(key, 6), DURABLE));
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_TRUE(store.unsaved.at(key).kept);
        stop_saving_off_frame(store);
        listen(store);
        EXPECT_FALSE(store_chunk(store, key, round_chunk(key, 6), DURABLE)) << "the last try fails too";
        report_unsaved_changes(store);
        EXPECT_EQ(said(store), "Changes in 1 chunk of w could not be saved to their files (" +
                                   std::string(std::strerror(EIO)) +
                                   "): the journal w/journal keeps them, and the next start saves them\n");
        flushes.fail_with(0);
    }
    ChunkStore next = another_store();
    listen(next);
    replay_journal(next);
    EXPECT_EQ(said(next), "Saved 1 change that the last game left unsaved, from w/journal\n");
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 6)));
}

}  // namespace
