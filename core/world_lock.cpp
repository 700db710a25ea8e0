// world_lock.cpp: the lock is taken on the folder itself, which lasts as long as the world and needs
// no write permission, so it can be neither removed nor refused from under the game. Every released
// version (0.1.0 on) takes this lock first, so it alone keeps any two of them off one world; a `lock`
// file that 0.1.0 left in the folder is neither needed nor in the way.
#include "core/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

namespace game {

WorldLock::~WorldLock() {
    if (folder >= 0) close(folder);
    if (above >= 0) close(above);
}

namespace {

std::string cannot_lock(const std::string& data_path, int error) {
    return error == EWOULDBLOCK ? "World " + data_path + " is in use by another game"
                                : "Cannot lock world " + data_path + " (" + error_text(error) +
                                      "), so it is not played: a second game could change it at the same time";
}

// The world's folder opened and locked into lock.folder; false with errno set.
bool lock_folder(WorldLock& lock, const std::string& data_path) {
    lock.folder = open(data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return lock.folder >= 0 && flock(lock.folder, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::shared_ptr<const WorldLock> lock_world_folder(const std::string& data_path, std::string& refusal) {
    auto lock = std::make_shared<WorldLock>();
    if (!lock_folder(*lock, data_path)) {
        refusal = cannot_lock(data_path, errno);
        return nullptr;
    }
    return lock;
}

std::shared_ptr<WorldLock> claim_world_folder(const std::string& data_path, std::string& refusal) {
    auto claim = std::make_shared<WorldLock>();
    // Every start takes the same folder first, whatever of the path is there: the one the path starts
    // from, which is always there. Held only by a start whose world has no folder yet, until it has.
    claim->above = open(data_path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (claim->above >= 0 && flock(claim->above, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (lock_folder(*claim, data_path)) {
        close(claim->above);
        claim->above = -1;
        return claim;
    }
    if (claim->folder >= 0 || errno != ENOENT) {
        refusal = cannot_lock(data_path, errno);
        return nullptr;
    }
    return claim;
}

std::string keep_world_claim(WorldLock& claim, const std::string& data_path) {
    if (claim.folder < 0 && !lock_folder(claim, data_path)) return cannot_lock(data_path, errno);
    if (claim.above >= 0) close(claim.above);
    claim.above = -1;
    return {};
}

}  // namespace game
