// main.cpp: start-up, the frame loop and shutdown. Everything runs on this one thread but the chunk
// writer's flushed saves.
#include "front/main.h"

#include <sys/stat.h>

#include <cstdlib>

#include <cstring>
#include <initializer_list>

#include "core/files.h"
#include "front/overlay.h"
#include "core/player.h"
#include "front/quit_signals.h"
#include "core/text.h"
#include "core/world_layout.h"

// SDL's, when raylib runs on it; absent, and so null, on other back ends.
extern "C" const char* SDL_GetCurrentVideoDriver(void) __attribute__((weak));

namespace game {

Player player = {};
World world = {};

namespace {

// Leaves an existing directory, or a link to one, alone.
void ensure_directory(const char* path) {
    if (!is_directory(path)) mkdir(path, 0775);
}

// Without a display SDL falls back to a window nobody sees, and the game would run unseen for ever.
// Why there is no display to show the window on, or null when there is one.
const char* missing_display() {
    if (!IsWindowReady()) return "no window could be opened";
    const char* driver = SDL_GetCurrentVideoDriver ? SDL_GetCurrentVideoDriver() : "";
    if (!driver) return "no video driver";
    for (const char* invisible : {"offscreen", "dummy", "evdev"})
        if (std::strcmp(driver, invisible) == 0) return invisible;
    return nullptr;
}

}  // namespace

void main() {
    if (const std::string failure = start_up(); !failure.empty()) {
        print_line(stderr, failure);
        std::exit(EXIT_FAILURE);
    }
    game_loop();
    if (!shut_down()) std::exit(EXIT_FAILURE);
}

std::string start_up() {
    catch_quit_signals();
    ensure_directory("data");
    ensure_directory("data/worlds");
    world = create_world(WORLD_NAME, WORLD_SEED);
    if (const std::string problem = world_folder_problem(world); !problem.empty()) {
        return problem + "\nWorld has invalid data_path";
    }
    // Before the window, and before anything in the world is written or removed: a second game on it,
    // even one started at the same moment, stops before either.
    if (std::string refusal = lock_world(world); !refusal.empty()) return refusal;
    InitWindow(1280, 720, "Tarnel game");
    if (const char* why = missing_display()) {
        return std::string("Cannot show the game's window: no display (") + why +
               "); start it in a desktop session, where DISPLAY or WAYLAND_DISPLAY is set";
    }
    // Paced by raylib alone, not by vertical sync: 60 frames a second on a display of any rate.
    SetTargetFPS(60);
    reset_player(player, GetScreenWidth(), GetScreenHeight());
    load_tilemap();
    open_world_store(world);
    return {};
}

bool shut_down() {
    unload_tilemap();
    return close_world(world);
}

void game_loop() {
    while (game_frame()) {
    }
}

bool game_frame(DrawTiles draw_tiles, FrameTimes* times) {
    if (WindowShouldClose() || quit_signalled()) return false;
    frame(read_input(), draw_tiles, times);
    return true;
}

void frame(const Input& input, DrawTiles draw_tiles, FrameTimes* times) {
    if (times) times->began = GetTime();
    update(input);
    if (times) times->updated = GetTime();
    draw_frame(draw_tiles);
    if (times) times->drawn = GetTime();
}

void draw_frame(DrawTiles draw_tiles) {
    BeginDrawing();
    ClearBackground({0, 0, 0, 255});
    BeginMode2D(player.camera);
    draw(draw_tiles);
    EndMode2D();
    draw_overlay(player, world);
    EndDrawing();
}

void update(const Input& input) {
    // A failed save is reported, and its change tried again, within a frame of the failure.
    collect_finished_saves(world.store);
    player_update(player, world, input);
}

void draw(DrawTiles draw_tiles) {
    draw_tiles(world, player.camera);
    draw_player(player);
}

}  // namespace game
