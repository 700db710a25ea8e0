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
}

std::shared_ptr<const WorldLock> lock_world_folder(const std::string& data_path, std::string& refusal) {
    auto lock = std::make_shared<WorldLock>();
    const std::string in_use = "World " + data_path + " is in use by another game";
    lock->folder = open(data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock->folder < 0 || flock(lock->folder, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        refusal = error == EWOULDBLOCK ? in_use
                                       : "Cannot lock world " + data_path + " (" + error_text(error) +
                                             "), so it is not played: a second game could change it at the same time";
        return nullptr;
    }
    return lock;
}

}  // namespace game
