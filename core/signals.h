// signals.h: the one way the game and the map catch the signals that end them, so that a signal
// whoever started the process ignored (nohup, a shell's background job) stays ignored.
#pragma once

#include <initializer_list>

namespace game {

// handler for each of the signals not ignored at the time of the call; flags as sigaction's sa_flags.
void catch_signals_not_ignored(std::initializer_list<int> signals, void (*handler)(int), int flags);

}  // namespace game
