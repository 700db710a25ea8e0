// quit_signals.cpp: the handler only notes the signal; the frame loop sees it at the next frame and
// shuts down as for a closed window, waiting for the saves under way.
#include "front/quit_signals.h"
#include "core/signals.h"

#include <signal.h>

#include <csignal>

namespace game {

namespace {

volatile std::sig_atomic_t signalled = 0;

void note_signal(int) { signalled = 1; }

}  // namespace

void catch_quit_signals() {
    // A closed pipe on standard output ends no game: the line is lost, the world is not.
    signal(SIGPIPE, SIG_IGN);
    catch_signals_not_ignored({SIGHUP, SIGINT, SIGQUIT, SIGTERM}, note_signal, SA_RESTART);
}

bool quit_signalled() { return signalled != 0; }

}  // namespace game
