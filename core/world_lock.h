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
    int above = -1;   // while a claimed world has no folder yet: the folder its path starts from
    WorldLock() = default;
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;
    ~WorldLock();
};

// The lock of the world in data_path, or null with the one line saying why it cannot be had in
// `refusal`: another game holds it, or it cannot be locked at all. Writes and removes nothing.
std::shared_ptr<const WorldLock> lock_world_folder(const std::string& data_path, std::string& refusal);

// A start's hold on the world before it makes anything: its folder locked, and when there is none
// yet the folder its path starts from as well, which every start waits for while another makes its
// world, so that of two starts on a new world only the first makes it and plays. Writes and removes
// nothing. Null with the line in `refusal` as lock_world_folder.
std::shared_ptr<WorldLock> claim_world_folder(const std::string& data_path, std::string& refusal);
// Once the claimed world's folder is there: that folder locked when it was not, and the folder above
// let go. Empty, else the refusal.
std::string keep_world_claim(WorldLock& claim, const std::string& data_path);

}  // namespace game
