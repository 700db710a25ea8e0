// The input reader with gamepads: a pad's buttons and sticks become the keyboard's key bits, beside
// the keyboard, so that a walk by pad and a walk by keys are the same walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/player.h"
#include "core/store_folder.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "front/gamepad.h"
#include "front/main.h"
#include "tests/fake_raylib.h"
#include "tests/test_dir.h"

using namespace game;

namespace {

// One scripted state of a pad. The tests hand it to plug(), which puts it in a slot of the fake
// raylib; read_input() then turns that slot and the scripted keyboard into an Input, and keys_in()
// makes its bits comparable. The reader remembers pads from one call to the next, so the order and
// number of reads are part of each test.
struct Pad {
    std::set<int> buttons = {};
    Vector2 left = {0, 0};
    Vector2 right = {0, 0};
};

// Replaces the whole slot, its name included, so a test that wants another name sets it
// afterwards. Calling it on an occupied slot changes the pad's state without the reader ever
// seeing the slot empty.
void plug(int slot, const Pad& pad) {
    fake::Gamepad& scripted = fake::raylib.gamepads[slot];
    scripted = {.available = true, .buttons_down = pad.buttons, .axes = {}};
    scripted.axes[GAMEPAD_AXIS_LEFT_X] = pad.left.x;
    scripted.axes[GAMEPAD_AXIS_LEFT_Y] = pad.left.y;
    scripted.axes[GAMEPAD_AXIS_RIGHT_X] = pad.right.x;
    scripted.axes[GAMEPAD_AXIS_RIGHT_Y] = pad.right.y;
}

// The reader learns of this only at its next read_input(); plugging in again before that read
// looks like the same pad moving.
void unplug(int slot) { fake::raylib.gamepads[slot] = {}; }

// A set makes a failed comparison list the key codes rather than a long row of bits.
std::set<int> keys_in(const std::bitset<KEY_CODE_LIMIT>& bits) {
    std::set<int> keys;
    for (int key = 0; key < KEY_CODE_LIMIT; ++key)
        if (bits[key]) keys.insert(key);
    return keys;
}

class GamepadTest : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        read_input();  // forgets what the pads of an earlier test held
    }
    void TearDown() override {
        // The reset has to come first: the read must find the slots empty to let go of the pads,
        // and would otherwise remember them again.
        fake::reset();
        read_input();
    }
};

// raylib names these buttons by place: the left face is the D-pad, and the right face the four
// buttons abbreviated below, with A the lowest.
const int DPAD_UP = GAMEPAD_BUTTON_LEFT_FACE_UP, DPAD_DOWN = GAMEPAD_BUTTON_LEFT_FACE_DOWN;
const int DPAD_RIGHT = GAMEPAD_BUTTON_LEFT_FACE_RIGHT;
const int A = GAMEPAD_BUTTON_RIGHT_FACE_DOWN, B = GAMEPAD_BUTTON_RIGHT_FACE_RIGHT;
const int X = GAMEPAD_BUTTON_RIGHT_FACE_LEFT, Y = GAMEPAD_BUTTON_RIGHT_FACE_UP;

// Each case reads a frame with the pad as it was, then one with the pad as it is and the keyboard's
// keys, and names the keys that frame's input holds and has pressed.
TEST_F(GamepadTest, APadsStateBecomesTheKeysOfTheFrame) {
    // The stick values sit close to the limits. On one axis 0.24 is ignored and 0.26 walks;
    // (-0.17, -0.17) has a length of about 0.24 and is ignored too. The left stick at (0.3, -0.95)
    // gives only up, although 0.3 alone would pass the dead zone, so direction counts as well as
    // distance.
    const struct {
        const char* name;
        // A key held in both states is expected in down but not in pressed.
        Pad before, now;
        std::set<int> keys_down, keys_pressed;  // the keyboard's, in the second frame
        // What the second frame must hold, pad and keyboard together. In the case with both at
        // once, A comes from the keyboard as held only, D from the D-pad as new, and UP from both,
        // so down is A, D, UP and pressed is D, UP.
        std::set<int> down, pressed;
    } cases[] = {
        {"sticks resting off centre inside the dead zone",
         {},
         {.left = {0.15f, -0.15f}, .right = {-0.2f, 0.1f}},
         {},
         {},
         {},
         {}},
        {"left stick just inside the dead zone", {}, {.left = {0.24f, 0}}, {}, {}, {}, {}},
        {"left stick just past the dead zone", {}, {.left = {0.26f, 0}}, {}, {}, {KEY_D}, {KEY_D}},
        {"left stick on the diagonal walks two ways",
         {},
         {.left = {0.7f, -0.7f}},
         {},
         {},
         {KEY_D, KEY_W},
         {KEY_D, KEY_W}},
        {"left stick mostly up walks up only", {}, {.left = {0.3f, -0.95f}}, {}, {}, {KEY_W}, {KEY_W}},
        {"left stick held down walks on, pressed no more", {.left = {0, 1}}, {.left = {0, 1}}, {}, {}, {KEY_S}, {}},
        {"D-pad held walks as a held key", {.buttons = {DPAD_DOWN}}, {.buttons = {DPAD_DOWN}}, {}, {}, {KEY_S}, {}},
        {"D-pad and left stick the same way", {}, {.buttons = {DPAD_UP}, .left = {0, -1}}, {}, {}, {KEY_W}, {KEY_W}},
        {"a right stick push acts", {}, {.right = {0, 1}}, {}, {}, {KEY_DOWN}, {KEY_DOWN}},
        {"a right stick held acts no more", {.right = {0, 1}}, {.right = {0.1f, 0.9f}}, {}, {}, {KEY_DOWN}, {}},
        {"a push rolled to another side keeps its side",
         {.right = {0, 1}},
         {.right = {0.9f, 0.3f}},
         {},
         {},
         {KEY_DOWN},
         {}},
        {"a flick across the centre is a new push", {.right = {0, 1}}, {.right = {0, -1}}, {}, {}, {KEY_UP}, {KEY_UP}},
        {"a diagonal push takes the side it leans to most",
         {},
         {.right = {0.8f, -0.5f}},
         {},
         {},
         {KEY_RIGHT},
         {KEY_RIGHT}},
        {"a right stick inside the dead zone acts not", {}, {.right = {-0.17f, -0.17f}}, {}, {}, {}, {}},
        {"button and direction at once", {}, {.buttons = {DPAD_RIGHT, A}}, {}, {}, {KEY_D, KEY_ONE}, {KEY_D, KEY_ONE}},
        {"B and X choose modes 2 and 3", {}, {.buttons = {B, X}}, {}, {}, {KEY_TWO, KEY_THREE}, {KEY_TWO, KEY_THREE}},
        {"a mode button held chooses once", {.buttons = {A}}, {.buttons = {A}}, {}, {}, {KEY_ONE}, {}},
        {"Y and the shoulders do nothing",
         {},
         {.buttons = {Y, GAMEPAD_BUTTON_LEFT_TRIGGER_1, GAMEPAD_BUTTON_RIGHT_TRIGGER_2, GAMEPAD_BUTTON_MIDDLE_RIGHT}},
         {},
         {},
         {},
         {}},
        {"keyboard and pad at once",
         {},
         {.buttons = {DPAD_RIGHT}, .right = {0, -1}},
         {KEY_A, KEY_UP},
         {KEY_UP},
         {KEY_A, KEY_D, KEY_UP},
         {KEY_D, KEY_UP}},
        {"a key pressed while the pad holds the same key",
         {.buttons = {DPAD_DOWN}},
         {.buttons = {DPAD_DOWN}},
         {KEY_S},
         {KEY_S},
         {KEY_S},
         {KEY_S}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader sees the slot empty before each case, so a push kept from the case above
        // cannot lend its side to this one.
        unplug(0);
        read_input();
        plug(0, c.before);
        // The result is dropped; this read only gives the reader its memory of the earlier state.
        // The pad is plugged in by now even when that state is blank, so the checked read sees a
        // change of state, not a new pad.
        read_input();
        plug(0, c.now);
        fake::raylib.keys_down = c.keys_down;
        // Scripted apart from keys_down, since the fake does not work out presses from held keys.
        fake::raylib.keys_pressed = c.keys_pressed;
        const Input input = read_input();
        // Cleared by hand, because no EndDrawing runs here to forget the pressed keys, and held
        // keys are never cleared by it.
        fake::raylib.keys_down.clear();
        fake::raylib.keys_pressed.clear();
        EXPECT_EQ(keys_in(input.down), c.down);
        EXPECT_EQ(keys_in(input.pressed), c.pressed);
    }
}

TEST_F(GamepadTest, APadPluggedInOrOutWhilePlayingIsTakenOrLetGo) {
    EXPECT_TRUE(keys_in(read_input().down).empty());
    plug(2, {.buttons = {DPAD_DOWN}, .right = {-1, 0}});
    Input input = read_input();
    EXPECT_EQ(keys_in(input.down), (std::set<int>{KEY_S, KEY_LEFT})) << "any of the four slots";
    EXPECT_EQ(keys_in(input.pressed), (std::set<int>{KEY_S, KEY_LEFT}));

    unplug(2);
    // This read is a needed step as well as a check: slot 2 must be seen empty for the next plug
    // to count as a new pad.
    EXPECT_TRUE(keys_in(read_input().down).empty()) << "a pad pulled out while held walks no more";

    // Plugged in again with the stick still pushed: a new pad, whose push acts.
    plug(2, {.right = {-1, 0}});
    input = read_input();
    EXPECT_EQ(keys_in(input.pressed), (std::set<int>{KEY_LEFT}));

    // Two pads at once: each one's push is its own.
    plug(1, {.right = {-1, 0}});
    // KEY_LEFT is already down through slot 2, yet slot 1 must press it again, so pushes have to
    // be tracked per pad and not from the merged key bits.
    input = read_input();
    EXPECT_EQ(keys_in(input.down), (std::set<int>{KEY_LEFT}));
    EXPECT_EQ(keys_in(input.pressed), (std::set<int>{KEY_LEFT})) << "the second pad's push";
    EXPECT_TRUE(keys_in(read_input().pressed).empty());
}

// A window in the background holds nothing; back in front, what is still held counts again, as pressed.
TEST_F(GamepadTest, AWindowOutOfFocusLetsGoOfEveryKeyAndPad) {
    plug(0, {.buttons = {DPAD_DOWN}});
    fake::raylib.keys_down = {KEY_D, KEY_UP};
    fake::raylib.keys_pressed = {KEY_UP};
    EXPECT_EQ(keys_in(read_input().down), (std::set<int>{KEY_D, KEY_S, KEY_UP}));

    // Only the focus changes; the keys and the pad stay scripted as held, so the empty input has
    // to come from the reader.
    fake::raylib.focused = false;
    const Input away = read_input();
    EXPECT_TRUE(keys_in(away.down).empty());
    EXPECT_TRUE(keys_in(away.pressed).empty());

    fake::raylib.focused = true;
    // Without this the fake would still report KEY_UP as pressed, as no EndDrawing has run since.
    fake::raylib.keys_pressed.clear();
    const Input back = read_input();
    EXPECT_EQ(keys_in(back.down), (std::set<int>{KEY_D, KEY_S, KEY_UP}));
    // D and UP are down again but not pressed, since raylib reports no key press in this frame.
    // The pad's S is pressed because the frame before held nothing.
    EXPECT_EQ(keys_in(back.pressed), (std::set<int>{KEY_S})) << "the pad's D-pad, held through";
}

TEST(PadLines, APadPluggedInOrPulledOutIsNamedOnce) {
    const struct {
        const char* name;
        // Names in slot order. When a slot's name changes from Pad A to Pad B, two lines are due,
        // the disconnect before the connect.
        PadNames before, now;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing changes", {"Pad A", "", "", ""}, {"Pad A", "", "", ""}, {}},
        {"plugged in", {}, {"", "Pad A", "", ""}, {"Gamepad connected: Pad A"}},
        {"pulled out", {"", "", "Pad A", ""}, {}, {"Gamepad disconnected: Pad A"}},
        {"one out, another in its slot",
         {"Pad A", "", "", ""},
         {"Pad B", "", "", ""},
         {"Gamepad disconnected: Pad A", "Gamepad connected: Pad B"}},
        {"two at once, in slot order",
         {},
         {"", "", "Pad B", "Pad A"},
         {"Gamepad connected: Pad B", "Gamepad connected: Pad A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_lines(c.before, c.now), c.lines) << c.name;
    EXPECT_EQ(unmapped_joystick_line("Wheel"), "Joystick Wheel has no gamepad layout known to SDL: it is not used");
    EXPECT_EQ(unmapped_joystick_line(""), "Joystick without a name has no gamepad layout known to SDL: it is not used");
}

TEST_F(GamepadTest, TheInputReaderPrintsAPadsComingAndGoing) {
    testing::internal::CaptureStdout();
    plug(1, {});
    // Set after plug(), which would put the default name back.
    fake::raylib.gamepads[1].name = "Test pad";
    read_input();
    // A second read with nothing changed must print nothing: the expected text has a single
    // connect line.
    read_input();
    unplug(1);
    // The slot's name is already wiped here, so the disconnect line depends on the name the reader
    // kept.
    read_input();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Gamepad connected: Test pad\nGamepad disconnected: Test pad\n");
}

// --- The same walk by keys and by pad ---

// What one intent of a frame is made of: walk down (held), and act downwards (pushed in this frame).
struct Step {
    bool walk;
    // Must not be true in two steps running: the keyboard branch of play() would press KEY_DOWN
    // twice, while the stick would stay pushed and count once, and the two walks would part.
    bool act;
};

struct Walk {
    std::vector<Vector2> positions;  // after each frame
    std::string printed;
    // Keyed by bare file name, so that runs in different directories can be compared.
    std::map<std::string, Bytes> chunk_files;
};

enum class Device { KEYBOARD, GAMEPAD };

// Plays the steps in a fresh world, from the start, through the input reader and whole frames.
Walk play(Device device, const std::vector<Step>& steps) {
    // Comes before the relative data/worlds path is created, so that each run gets a world
    // directory of its own.
    TestDir dir;
    fake::reset();
    // Read before the output is captured, so a disconnect line for an earlier pad stays out of the
    // walk's text.
    read_input();
    std::filesystem::create_directories("data/worlds");
    testing::internal::CaptureStdout();
    world = create_world(WORLD_NAME, WORLD_SEED);
    testing::internal::GetCapturedStdout();
    reset_player(player, 1280, 720);
    start_store_writer(world.store, nullptr);
    fake::raylib.frame_time = 1.0f / 16.0f;

    Walk walk;
    testing::internal::CaptureStdout();
    for (const Step& step : steps) {
        if (device == Device::KEYBOARD) {
            fake::raylib.keys_down.clear();
            if (step.walk) fake::raylib.keys_down.insert(KEY_S);
            if (step.act) {
                fake::raylib.keys_down.insert(KEY_DOWN);
                fake::raylib.keys_pressed.insert(KEY_DOWN);
            }
        } else {
            // Built anew for each step, so a step without an act centres the stick again and the
            // next act is a fresh push.
            Pad pad;
            if (step.walk) pad.buttons.insert(DPAD_DOWN);
            if (step.act) pad.right = {0, 1};
            plug(0, pad);
        }
        frame(read_input());
        walk.positions.push_back(player.position);
    }
    // Has to precede taking the output and reading the files, because the lines of the changes
    // follow only once the writer has kept them.
    EXPECT_TRUE(wait_for_saves(world.store));
    walk.printed = testing::internal::GetCapturedStdout();
    stop_saving_off_frame(world.store);
    for (const auto& file : std::filesystem::directory_iterator(world.data_path + "/chunks"))
        if (file.is_regular_file()) walk.chunk_files[file.path().filename().string()] = read_bytes(file.path());
    // Dropped only now, as the loop above still needs its data_path.
    world = {};
    fake::reset();
    // Lets go of the pad after the capture has ended, so a pad's walk holds a connect line but no
    // disconnect line.
    read_input();
    return walk;
}

TEST(SameWalk, ByKeysAndByGamepadGivesTheSamePositionsAndChunkFiles) {
    // Down the column of the start, pushing down every few frames: the trees at (0, 8) and (0, 11) go,
    // and the walk crosses into the chunk below.
    std::vector<Step> steps;
    // Walks for 180 frames and stands for the last 20. The acts fall on frames 0, 6, 12 up to 198,
    // which is 34 pushes with five frames between them for the stick to return to the centre.
    for (int i = 0; i < 200; ++i) steps.push_back({.walk = i < 180, .act = i % 6 == 0});
    const Walk by_keys = play(Device::KEYBOARD, steps);
    const Walk by_pad = play(Device::GAMEPAD, steps);

    EXPECT_TRUE(by_keys.printed.starts_with(
        "Collected Tree from Vec2i{x = 0, y = 8}\nCollected Tree from Vec2i{x = 0, y = 11}\n"))
        << by_keys.printed;
    // The chunk border lies at 32 tiles of 16, or 512. A walk stuck above it could still match in
    // both runs without testing the crossing.
    EXPECT_GT(by_keys.positions.back().y, 32 * 16.0f) << "into the chunk below";
    EXPECT_EQ(by_pad.printed, "Gamepad connected: Scripted pad\n" + by_keys.printed);
    // Stops the test on a mismatch, since the loop indexes both lists by the length of one.
    ASSERT_EQ(by_pad.positions.size(), by_keys.positions.size());
    for (size_t i = 0; i < by_keys.positions.size(); ++i) {
        // Compared without a tolerance: the same key bits must lead to the same float arithmetic.
        EXPECT_EQ(by_pad.positions[i].x, by_keys.positions[i].x) << "frame " << i;
        EXPECT_EQ(by_pad.positions[i].y, by_keys.positions[i].y) << "frame " << i;
    }
    EXPECT_EQ(by_pad.chunk_files.size(), by_keys.chunk_files.size());
    // Keeps the comparison below from passing on two empty maps.
    EXPECT_GE(by_keys.chunk_files.size(), 30u);
    // A plain truth check, so a mismatch does not print the bytes of every file.
    EXPECT_TRUE(by_pad.chunk_files == by_keys.chunk_files);
}

}  // namespace
