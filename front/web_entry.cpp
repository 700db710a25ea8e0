// web_entry.cpp: the entry point of the game in a browser page: the desktop's start-up and frame
// procedure, with the browser's frame loop in place of game_loop. The page around it (web/) keeps the
// world's files in IndexedDB.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include "core/text.h"
#include "front/main.h"

// raylib's RGFW web backend yields to the browser with emscripten_sleep(0) at every poll of events,
// which only a program rebuilt for asynchronous calls can do; under the browser's own frame loop the
// events arrive between frames anyway, so here it returns at once.
extern "C" void emscripten_sleep(unsigned int) {}

namespace {

void browser_frame() { game::game_frame(); }

}  // namespace

int main() {
    if (const std::string failure = game::start_up(); !failure.empty()) {
        game::print_line(stderr, failure);
        return 1;
    }
    // The browser paces the frames; raylib's own pacing would spin the page's one thread.
    SetTargetFPS(0);
    // There is no window to close: Escape does nothing, and closing the tab is quitting.
    SetExitKey(KEY_NULL);
    // The frame stays 1280 by 720 whatever the page's size; the page scales it down when it must.
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    emscripten_set_main_loop(browser_frame, 0, false);
    return 0;
}
