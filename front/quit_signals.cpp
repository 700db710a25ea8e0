// quit_signals.cpp: the handler only notes the signal; the frame loop sees it at the next frame and
// shuts down as for a closed window, waiting for the saves under way.
#include "front/quit_signals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace game {

namespace {

volatile std::sig_atomic_t signalled = 0;

void note_signal(int) { signalled = 1; }

}  // namespace

void catch_quit_signals() {
    signal(SIGPIPE, SIG_IGN);
    for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction before = {};
        if (sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

bool quit_signalled() { return signalled != 0; }

}  // namespace game
