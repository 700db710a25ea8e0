#include "game/world.h"
