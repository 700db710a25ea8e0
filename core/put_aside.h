// put_aside.h: a damaged file kept for whoever wants to look at it, under a name of its own beside it.
#pragma once

#include <string>

namespace game {

// Puts name (relative to the folder `at`) aside as name.damaged, then .damaged.1, ..., never over an
// earlier copy: moved, or when keep is set linked, so that the name stays and only a save replaces
// it; a file already linked aside is not linked again. The name it went to (or lies at), or empty
// with errno set; after a thousand copies it gives up (EEXIST).
std::string put_aside_at(int at, const std::string& name, bool keep);

}  // namespace game
