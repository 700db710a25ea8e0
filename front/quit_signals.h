// quit_signals.h: a hang-up, quit, interrupt or termination signal ends the game as Escape does.
#pragma once

namespace game {

// Catches the four signals, but those that whoever started the game ignored (nohup): they stay ignored.
// SIGPIPE is ignored, so that a closed standard output costs the game its lines, never its life.
void catch_quit_signals();
bool quit_signalled();  // one of them arrived

}  // namespace game
