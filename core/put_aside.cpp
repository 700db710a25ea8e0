// put_aside.cpp: the copy's name is taken with a rename or link that refuses to replace, so that two
// copies never land on one name.
#include "core/put_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace game {

namespace {

constexpr int MOST_COPIES = 1000;

// Renames from to to unless to exists: false with errno EEXIST when it does.
bool rename_no_replace(int at, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // Without the no-replace rename: look first, then rename.
    struct stat taken;
    if (fstatat(at, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(at, from.c_str(), at, to.c_str()) == 0;
}

}  // namespace

std::string put_aside_at(int at, const std::string& name, bool keep) {
    struct stat kept;
    if (keep && fstatat(at, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) return {};
    for (int copy = 0; copy < MOST_COPIES; copy++) {
        std::string aside = name + ".damaged";
        if (copy > 0) aside += '.' + std::to_string(copy);
        if (keep ? linkat(at, name.c_str(), at, aside.c_str(), 0) == 0 : rename_no_replace(at, name, aside)) {
            return aside;
        }
        if (errno != EEXIST) return {};
        // A file kept earlier, and never saved over since, is still that copy: one copy, not one per read.
        struct stat taken;
        if (keep && fstatat(at, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && taken.st_dev == kept.st_dev &&
            taken.st_ino == kept.st_ino) {
            return aside;
        }
    }
    errno = EEXIST;
    return {};
}

}  // namespace game
