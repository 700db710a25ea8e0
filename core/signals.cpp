// signals.cpp: sigaction only, so that the handlers' flags and masks say what they do.
#include "core/signals.h"

#include <signal.h>

namespace game {

void catch_signals_not_ignored(std::initializer_list<int> signals, void (*handler)(int), int flags) {
    for (const int number : signals) {
        struct sigaction before = {};
        if (sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        sigaction(number, &action, nullptr);
    }
}

}  // namespace game
