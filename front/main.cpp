// main.cpp: start-up, the frame loop and shutdown. Everything runs on this one thread but the chunk
// writer's flushed saves.
#include "front/main.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <span>
#include <thread>

#include "core/files.h"
#include "core/player.h"
#include "core/text.h"
#include "core/world_file.h"
#include "core/world_layout.h"
#include "core/world_list.h"
#include "front/frame_pacing.h"
#include "front/overlay.h"
#include "front/quit_signals.h"

// SDL's, when raylib runs on it; absent, and so null, on other back ends.
extern "C" const char* SDL_GetCurrentVideoDriver(void) __attribute__((weak));

namespace game {

Player player = {};
World world = {};

namespace {

// Where the window was before it was made to fill the display, while it does.
struct WindowedPlace {
    bool kept = false;
    Vector2 position = {0, 0};
    int width = 0, height = 0;
};
WindowedPlace windowed = {};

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

// What the store says, each on its own line as the game has always printed it.
void print_store_event(const StoreEvent& event) {
    print_line(is_notice(event) ? stdout : stderr, store_event_line(event));
}

// The one line for a window that could not be shown, naming the display that failed.
std::string no_display_line(const char* why) {
    std::string tried;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) tried += std::string(tried.empty() ? "" : " or ") + variable + "=" + value;
    }
    if (tried.empty()) {
        return std::string("Cannot show the game's window: no display (") + why +
               "); start it in a desktop session, where DISPLAY or WAYLAND_DISPLAY is set";
    }
    return "Cannot show the game's window on " + tried + " (" + why + ", tried twice): is that display running?";
}

// While a window is opened: the video library's own lines go to a file of their own, given back to
// standard error only when the window opens, so that a failed start says one line, the game's.
struct HeldErrorOutput {
    int saved = -1;
    int held = -1;
    HeldErrorOutput() {
#ifdef __linux__
        held = memfd_create("window-lines", MFD_CLOEXEC);
        saved = held >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
        if (saved < 0 || dup2(held, STDERR_FILENO) < 0) restore(false);
#endif
    }
    // Standard error back; what the library said is passed on when `pass_on` is set.
    void restore(bool pass_on) {
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
            saved = -1;
        }
        if (held < 0) return;
        uint8_t buffer[4096];
        off_t at = 0;
        for (ssize_t got; pass_on && (got = pread(held, buffer, sizeof buffer, at)) > 0; at += got) {
            if (!write_all(STDERR_FILENO, std::span(buffer, static_cast<size_t>(got)))) break;
        }
        close(held);
        held = -1;
    }
    ~HeldErrorOutput() { restore(true); }
};

// The window, tried a second time when the first start finds no working display: a display server
// now and then refuses a client for a moment. Empty when it is open and shown, else the line.
std::string open_window() {
    const char* why = nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        HeldErrorOutput held;
        // Resizable; no vsync flag, which would tie the frames to the display's rate.
        SetConfigFlags(FLAG_WINDOW_RESIZABLE);
        InitWindow(VIEW_WIDTH, VIEW_HEIGHT, "Tarnel game");
        why = missing_display();
        held.restore(why == nullptr);
        if (!why) return {};
        if (IsWindowReady()) CloseWindow();
    }
    return no_display_line(why);
}

#ifndef __EMSCRIPTEN__
// A display with four times the pixels of an ordinary one, a high-density one most often, shows the
// view at twice the pixels rather than in a window a quarter of its size. Four fifths of the display
// at most, to leave room for the desktop's panels and the window's frame.
void fit_window_to_display() {
    const int monitor = GetCurrentMonitor();
    const int width = GetMonitorWidth(monitor), height = GetMonitorHeight(monitor);
    const int scale = view_scale(width * 4 / 5, height * 4 / 5);
    if (scale < 2) return;
    const Vector2 corner = GetMonitorPosition(monitor);
    SetWindowSize(VIEW_WIDTH * scale, VIEW_HEIGHT * scale);
    SetWindowPosition(static_cast<int>(corner.x) + (width - VIEW_WIDTH * scale) / 2,
                      static_cast<int>(corner.y) + (height - VIEW_HEIGHT * scale) / 2);
}
#endif

// The world file of a new world, kept by the store beside its chunks.
std::string make_world_file(World& world, const std::string& name) {
    return store_world_file(world.store, {.name = name, .seed = world.seed, .format = WORLD_FORMAT});
}

// A new world's seed when none is asked for: any of the 2^64.
int64_t random_seed() {
    std::random_device device;
    return static_cast<int64_t>((static_cast<uint64_t>(device()) << 32) ^ device());
}

}  // namespace

void main(const GameOptions& options) {
    if (const std::string failure = start_up(options); !failure.empty()) {
        print_line(stderr, failure);
        std::exit(EXIT_FAILURE);
    }
    game_loop();
    if (!shut_down()) std::exit(EXIT_FAILURE);
}

std::string start_up(const GameOptions& options) {
    catch_quit_signals();
    const std::string world_dir = world_directory(options.world);
    const WorldChoice choice = choose_world(options.world, world_dir, options.seed, world_has_chunks(world_dir),
                                            read_world_file(world_dir), random_seed());
    if (!choice.refusal.empty()) return choice.refusal;
    world = world_at(world_dir, choice.seed);
    world.store.tell = print_store_event;
    // Nothing is made, written or said before the world is this game's and its window is open: a
    // second game on it, even one started at the same moment, stops before its window, and a refused
    // or unseen start leaves the disk as it found it.
    if (const std::string problem = world_folder_cannot_be_made(world); !problem.empty()) {
        return problem + "\nWorld has invalid data_path";
    }
    if (std::string refusal = claim_world(world); !refusal.empty()) return refusal;
    if (std::string failure = open_window(); !failure.empty()) return failure;
#ifndef __EMSCRIPTEN__
    // From the smallest size that shows the whole view at 2 pixels a world pixel. The page sizes its
    // frame itself (web/layout.js).
    SetWindowMinSize(VIEW_WIDTH / 2, VIEW_HEIGHT / 2);
    fit_window_to_display();
#endif
    std::string unflushed;
    const bool made = make_world_folders(world, &unflushed);
    if (const std::string problem = world_folder_problem(world); !problem.empty()) {
        return problem + "\nWorld has invalid data_path";
    }
    if (std::string refusal = keep_claimed_world(world, made); !refusal.empty()) return refusal;
    // A world whose folder a power cut could take away cannot keep what the game promises.
    if (!unflushed.empty()) return "Cannot keep the world " + world.data_path + ": " + unflushed;
    // Paced by raylib alone, not by vertical sync: 60 frames a second on a display of any rate.
    SetTargetFPS(60);
    reset_player(player, GetScreenWidth(), GetScreenHeight());
    load_tilemap();
    if (choice.make_file) {
        if (std::string failure = make_world_file(world, options.world); !failure.empty()) return failure;
        if (!choice.said.empty()) print_line(stdout, choice.said);
    }
    open_world_store(world);
    return {};
}

bool shut_down() {
    unload_tilemap();
    return close_world(world);
}

void game_loop() {
    FramePacing pacing = start_frame_pacing(FRAMES_PER_SECOND);
    while (game_frame()) {
        read_ahead_of_player();
        toggle_fullscreen_on_keys();
        wait_for_next_frame(pacing);
    }
}

void toggle_fullscreen_on_keys() {
    const bool alt = IsKeyDown(KEY_LEFT_ALT) || IsKeyDown(KEY_RIGHT_ALT);
    if (!IsKeyPressed(KEY_F11) && !(alt && IsKeyPressed(KEY_ENTER))) return;
    // A borderless window over the whole display, not a change of video mode: it needs no window
    // manager's help, and desktops take a window that covers a display for a fullscreen one.
    if (!windowed.kept) {
        const int monitor = GetCurrentMonitor();
        const Vector2 corner = GetMonitorPosition(monitor);
        windowed = {
            .kept = true, .position = GetWindowPosition(), .width = GetScreenWidth(), .height = GetScreenHeight()};
        SetWindowState(FLAG_WINDOW_UNDECORATED);
        SetWindowPosition(static_cast<int>(corner.x), static_cast<int>(corner.y));
        SetWindowSize(GetMonitorWidth(monitor), GetMonitorHeight(monitor));
    } else {
        ClearWindowState(FLAG_WINDOW_UNDECORATED);
        SetWindowSize(windowed.width, windowed.height);
        SetWindowPosition(static_cast<int>(windowed.position.x), static_cast<int>(windowed.position.y));
        windowed.kept = false;
    }
}

void read_ahead_of_player() {
    // At every step, as a read passed over while its chunk's save was under way is asked for again
    // once it has landed; the reads go to the store's reader, off the frame.
    static std::optional<Vec2i> read_from;
    const Vec2i tile = vec2_to_vec2i(get_player_grid_position(player));
    if (read_from == tile || world.chunks.empty()) return;
    read_ring_ahead(world, world_pos_to_chunk_pos(get_player_grid_position(player)), BLOCK_RADIUS);
    read_from = tile;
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
    // A failed save is reported within a frame of the failure, and its change tried again within a
    // second; the lines of changes kept meanwhile are printed.
    collect_finished_saves(world.store);
    retry_failed_saves(world);
    player_update(player, world, input);
}

void draw(DrawTiles draw_tiles) {
    draw_tiles(world, player.camera);
    draw_player(player);
}

}  // namespace game
