// main.cpp: start-up, the frame loop and shutdown. Everything runs on this one thread but the chunk
// writer's flushed saves.
#include "game/main.h"

#include <sys/stat.h>

#include <cstdlib>

#include "game/chunk_writer.h"
#include "game/overlay.h"
#include "game/player.h"
#include "game/tiles.h"
#include "game/world.h"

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
    shut_down();
}

void start_up() {
    ensure_directory("data");
    ensure_directory("data/worlds");
    InitWindow(1280, 720, "Tarnel game");
    // After InitWindow on purpose: raylib only records the vsync hint then, so 60 fps is held by the
    // frame pacing of SetTargetFPS alone.
    SetConfigFlags(FLAG_VSYNC_HINT);
    SetTargetFPS(60);
    reset_player();
    load_tilemap();
    world = create_world(WORLD_NAME, WORLD_SEED);
    save_world(world);
    // Before anything in the world is written or removed: a second game on it stops here.
    lock_world(world);
    remove_chunk_temporaries(world);
    start_chunk_writer(world.lock);
}

void shut_down() {
    unload_tilemap();
    // Every save under way lands before the process ends.
    stop_chunk_writer();
    collect_finished_saves(world);
    // A last try for changes a failing disk kept in memory; losing them is no success.
    if (!save_unsaved_changes(world)) {
        report_unsaved_changes(world);
        std::exit(EXIT_FAILURE);
    }
}

void game_loop() {
    while (!WindowShouldClose()) frame();
}

void frame() {
    update();
    draw_frame();
}

void draw_frame() {
    BeginDrawing();
    ClearBackground({0, 0, 0, 255});
    BeginMode2D(player.camera);
    draw();
    EndMode2D();
    draw_overlay(player, world);
    EndDrawing();
}

void update() {
    // A failed save is reported, and its change tried again, within a frame of the failure.
    collect_finished_saves(world);
    player_update(player, world);
}

void draw() {
    draw_world(world, player.camera);
    draw_player(player);
}

}  // namespace game
