// main.cpp: start-up, the frame loop and shutdown. Everything runs on this one thread but the chunk
// writer's flushed saves.
#include "game/main.h"

#include <sys/stat.h>

#include <cstdlib>

#include "game/files.h"
#include "game/overlay.h"
#include "game/player.h"
#include "game/world_layout.h"

namespace game {

Player player = {};
World world = {};

namespace {

// Leaves an existing directory, or a link to one, alone.
void ensure_directory(const char* path) {
    if (!is_directory(path)) mkdir(path, 0775);
}

}  // namespace

void main() {
    start_up();
    game_loop();
    if (!shut_down()) std::exit(EXIT_FAILURE);
}

void start_up() {
    ensure_directory("data");
    ensure_directory("data/worlds");
    InitWindow(1280, 720, "Tarnel game");
    // After InitWindow on purpose: raylib only records the vsync hint then, so 60 fps is held by the
    // frame pacing of SetTargetFPS alone.
    SetConfigFlags(FLAG_VSYNC_HINT);
    SetTargetFPS(60);
    reset_player(player, GetScreenWidth(), GetScreenHeight());
    load_tilemap();
    world = create_world(WORLD_NAME, WORLD_SEED);
    save_world(world);
    // Before anything in the world is written or removed: a second game on it stops here.
    lock_world(world);
    open_world_store(world);
}

bool shut_down() {
    unload_tilemap();
    return close_world(world);
}

void game_loop() {
    while (!WindowShouldClose()) frame(read_input());
}

void frame(const Input& input, DrawTiles draw_tiles) {
    update(input);
    draw_frame(draw_tiles);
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
