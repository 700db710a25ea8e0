// world_lock.cpp: the lock is taken on the folder itself, which lasts as long as the world and needs
// no write permission, so it can be neither removed nor refused from under the game.
#include "core/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/world_layout.h"

namespace game {

WorldLock::~WorldLock() {
    if (folder >= 0) close(folder);
    if (file >= 0) close(file);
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
    // The lock file as well, which other versions of the game take; a world that cannot be written
    // has none to make, and is kept safe by the folder's lock.
    const std::string name = lock_file_name();
    lock->file = openat(lock->folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock->file < 0 && (errno == EACCES || errno == EROFS)) {
        lock->file = openat(lock->folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (lock->file >= 0 && flock(lock->file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(lock->file);
        lock->file = -1;
        if (error == EWOULDBLOCK) {
            refusal = in_use;
            return nullptr;
        }
    }
    return lock;
}

}  // namespace game
