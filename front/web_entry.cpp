// web_entry.cpp: the entry point of the game in a browser page: the desktop's start-up and frame
// procedure, with the browser's frame loop in place of game_loop. The page around it (web/) keeps the
// world's files in IndexedDB, and a flushed save in its journal.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/chunk_format.h"
#include "core/chunk_read.h"
#include "core/player.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/world.h"
#include "core/world_file.h"
#include "core/world_layout.h"
#include "front/main.h"
#include "front/options.h"
#include "front/overlay.h"

// raylib's RGFW web backend yields to the browser with emscripten_sleep(0) at every poll of events,
// which only a program rebuilt for asynchronous calls can do; under the browser's own frame loop the
// events arrive between frames anyway, so here it returns at once.
extern "C" void emscripten_sleep(unsigned int) {}

// The page's flush (web/store.js): 0 once the file is in the page's journal, else non-zero.
EM_JS(int, page_flush, (int fd), { return Module.tarnel_flush ? Module.tarnel_flush(fd) : 0; });

// Where the player stands, in tiles, for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE double tarnel_player_x() { return game::player.position.x / game::TILE_SIZE; }
extern "C" EMSCRIPTEN_KEEPALIVE double tarnel_player_y() { return game::player.position.y / game::TILE_SIZE; }

// The frame's size in device pixels and the smallest text to draw on it, as the page lays it out
// (web/layout.js): the view takes it at once, centred on the player as ever.
extern "C" EMSCRIPTEN_KEEPALIVE void tarnel_set_screen(int width, int height, int min_text) {
    SetWindowSize(width, height);
    game::overlay_min_text = min_text;
    game::handle_player_camera(game::player, {.resized = true, .screen_width = width, .screen_height = height});
}

// The camera's zoom, device pixels per art pixel, and the smallest text the overlay draws now, in
// device pixels: for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE double tarnel_zoom() { return game::player.camera.zoom; }
// The zoom a frame of this size would get, for the page to place its bar and pads where they cost none.
extern "C" EMSCRIPTEN_KEEPALIVE double tarnel_view_zoom(int width, int height) {
    return game::view_zoom(width, height);
}
extern "C" EMSCRIPTEN_KEEPALIVE int tarnel_overlay_text() {
    return game::overlay_text_size(GetScreenWidth(), GetScreenHeight(), game::overlay_min_text);
}

namespace {
// Where the page puts a file name for tarnel_chunk_name_kind; longer names are no chunk's.
constexpr size_t NAME_ROOM = 4096;
char name_buffer[NAME_ROOM];
bool looks_like_chunk_name(std::string_view name);
}  // namespace

// What the page must agree on with the game, one per line, asked before the game starts: the world it
// plays (named by the first `length` bytes of the name buffer, else the game's own), its chunk folder
// relative to the game's working folder, the name of chunk (-123, -4567)'s file, for the pattern, the
// bytes of a chunk file, the tiles along a chunk's side, the chunks the game keeps on each side of the
// player's, the room for a name in tarnel_name_buffer, and the name of a world's own file.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tarnel_names(double length) {
    static char names[512];
    const std::string world = length > 0 ? std::string(name_buffer, std::min(static_cast<size_t>(length), NAME_ROOM))
                                         : std::string(game::WORLD_NAME);
    const std::string folder = game::chunk_directory(game::world_directory(world));
    std::snprintf(names, sizeof names, "%s\n%s\n%s\n%zu\n%lld\n%lld\n%zu\n%s\n", world.c_str(), folder.c_str(),
                  game::chunk_file_name({-123, -4567}).c_str(), game::CHUNK_FILE_SIZE,
                  static_cast<long long>(game::CHUNK_SIZE), static_cast<long long>(game::BLOCK_RADIUS), NAME_ROOM,
                  game::world_file_name().c_str());
    return names;
}

namespace {
// Plain data, set before the program's static constructors run, which would put an object back to
// its default: the world chosen.
char chosen_world[game::WORLD_NAME_MAX + 1];
std::optional<int64_t> chosen_seed;
}  // namespace

// The world the game starts on, as the desktop's --world and --seed name it: the name in the name
// buffer's first `name_length` bytes, the seed typed in the `seed_length` after them for a new world
// (none when 0). Why the game refuses them, as the desktop does: the name's fault, or "-" for a seed
// that is no whole number within 64 bits; empty when it takes them.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tarnel_choose_world(double name_length, double seed_length) {
    static char answer[256];
    const size_t name_end = std::min(static_cast<size_t>(name_length), NAME_ROOM);
    const std::string_view name(name_buffer, name_end);
    const std::string_view seed(name_buffer + name_end,
                                std::min(static_cast<size_t>(seed_length), NAME_ROOM - name_end));
    const std::string problem = game::world_name_problem(name);
    chosen_seed = seed.empty() ? std::nullopt : game::parse_seed(seed);
    const bool seed_fails = !seed.empty() && !chosen_seed;
    std::snprintf(answer, sizeof answer, "%s", seed_fails && problem.empty() ? "-" : problem.c_str());
    if (answer[0] == 0)
        std::snprintf(chosen_world, sizeof chosen_world, "%.*s", static_cast<int>(name_end), name.data());
    return answer;
}

extern "C" EMSCRIPTEN_KEEPALIVE char* tarnel_name_buffer() { return name_buffer; }

// What the first `length` bytes of the name buffer name: 0 no chunk's file, 1 a chunk's file the game
// reads, 2 shaped like one (digits, _, digits, .chunk) but spelled as the game never names a file.
extern "C" EMSCRIPTEN_KEEPALIVE int tarnel_chunk_name_kind(double length) {
    const std::string_view name(name_buffer, std::min(static_cast<size_t>(length), NAME_ROOM));
    if (game::chunk_of_file_name(name)) return 1;
    return looks_like_chunk_name(name) ? 2 : 0;
}

// A chunk's file as its first visit would write it, for the page to make ahead of the player in spare
// time: the bytes stay valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* tarnel_generated_chunk_file(double x, double y) {
    static game::ChunkBytes bytes;
    const game::Vec2i position = {static_cast<int64_t>(x), static_cast<int64_t>(y)};
    bytes = game::encode_chunk(game::generate_chunk(position, game::world.seed));
    return bytes.data();
}

// Reads a chunk's file ahead of the step that loads it, in the page's spare time (store.h).
extern "C" EMSCRIPTEN_KEEPALIVE void tarnel_read_chunk_ahead(double x, double y) {
    game::read_chunk_ahead(game::world.store, {static_cast<int64_t>(x), static_cast<int64_t>(y)});
}

// What a border crossing does with the file of a chunk it drops and of one it takes, done on a chunk
// the game holds and changing nothing: its stamp looked at, read back against the chunk's bytes when
// that is not enough, and read. Done a few times at start, it has the browser compile that code to
// its fastest before the first crossing. Whether the file holds those bytes, which the page ignores.
extern "C" EMSCRIPTEN_KEEPALIVE bool tarnel_rehearse_crossing(double x, double y) {
    const game::Vec2i key = {static_cast<int64_t>(x), static_cast<int64_t>(y)};
    const game::Chunk* chunk = game::find_chunk(game::world, key);
    const int folder = game::folder_of(game::world.store).folder.fd;
    if (chunk == nullptr || folder < 0) return false;
    const std::string name = game::chunk_file_in_world(key);
    const game::ChunkBytes bytes = game::encode_chunk(*chunk);
    game::file_stamp_at(folder, name);
    game::file_holds_at(folder, name, bytes);
    game::ChunkBytes read;
    return game::read_chunk_file_at(folder, name, read).chunk && game::same_bytes(read, bytes);
}

namespace {

void browser_frame() { game::game_frame(); }

// -?DIGITS_-?DIGITS.chunk, whatever the numbers' spelling or size.
bool looks_like_chunk_name(std::string_view name) {
    const std::string_view suffix = ".chunk";
    if (!name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    const auto number = [](std::string_view text) {
        if (text.starts_with('-')) text.remove_prefix(1);
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t split = name.find('_', 1);
    return split != std::string_view::npos && number(name.substr(0, split)) && number(name.substr(split + 1));
}

// What a flush promises on the desktop, that the file outlives the program, the page's journal keeps;
// when neither it nor IndexedDB can take the file, the save fails as on a full disk.
int flush_to_page(int fd) {
    if (page_flush(fd) == 0) return 0;
    errno = ENOSPC;
    return -1;
}

}  // namespace

int main() {
    game::GameOptions options{.seed = chosen_seed};
    if (chosen_world[0] != 0) options.world = chosen_world;
    if (const std::string failure = game::start_up(options); !failure.empty()) {
        game::print_line(stderr, failure);
        return 1;
    }
    game::folder_of(game::world.store).disk = {.flush = flush_to_page};
    // The browser paces the frames; raylib's own pacing would spin the page's one thread.
    SetTargetFPS(0);
    // There is no window to close: Escape does nothing, and closing the tab is quitting.
    SetExitKey(KEY_NULL);
    // The page alone sizes the frame, in whole device pixels (tarnel_set_screen), never the window.
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    // Sized before the first frame, so that even that one fills the page's room.
    EM_ASM({
        Module.tarnel_screen_ready = true;
        if (window.tarnel_layout_now) window.tarnel_layout_now();
    });
    emscripten_set_main_loop(browser_frame, 0, false);
    return 0;
}
