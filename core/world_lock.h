// world_lock.h: a world held by one game at a time, through a lock on its folder that the kernel
// lets go of however the game ends.
#pragma once

#include <memory>
#include <string>

namespace game {

// The world's folder, locked. The world owns it; the chunk writer shares it, so that no save lands
// after another game may have taken the world. Closing it lets the world go.
struct WorldLock {
    int folder = -1;  // the world's folder, opened before anything in it is touched
    WorldLock() = default;
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;
    ~WorldLock();
};

// The lock of the world in data_path, or null with the one line saying why it cannot be had in
// `refusal`: another game holds it, or it cannot be locked at all. Writes and removes nothing.
std::shared_ptr<const WorldLock> lock_world_folder(const std::string& data_path, std::string& refusal);

}  // namespace game
