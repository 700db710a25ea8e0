/*
 * Changes process-wide state for a test and puts it back: the working directory, resource limits,
 * the SIGXFSZ handler and the effective user. The guards save or note the old state in their
 * constructors and restore it in their destructors, so nested ones unwind in reverse order.
 * become_nobody has no such way back.
 */
#include "tests/test_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

TestDir::TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name only after this
    // call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TestDir::~TestDir() {
    // Leaves the directory before deleting it. The owner's bits are added back because a test may
    // have cleared them, which would stop remove_all.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// stat follows links, so a link gives its target's inode.
ino_t inode_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous);
    // Ignored, a write past the limit fails with EFBIG instead of killing the process.
    previous_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit drops; the hard one stays, so the destructor may raise it again without
    // privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);
}

NoFreeDescriptors::NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &previous);
    // The lowest free descriptor is what the next open would get; a limit there refuses it.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest);
    rlimit limit = previous;
    // If lowest is 7, descriptors 0 to 6 are taken and the limit of 7 rules out the rest. Those
    // already open keep working.
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &limit);
}

NoFreeDescriptors::~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &previous); }

void become_nobody(const TestDir& dir) {
    // A normal user is bound by permission bits already.
    if (geteuid() != 0) return;
    constexpr uid_t NOBODY = 65534;
    // Groups go before the user id, since setuid takes away the right to change them.
    if (chmod(dir.path.c_str(), 0755) != 0 || setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 ||
        setuid(NOBODY) != 0) {
        std::abort();
    }
}

ActingAsNobody::ActingAsNobody(const TestDir& dir) : was_root(geteuid() == 0) {
    if (!was_root) return;
    constexpr uid_t NOBODY = 65534;
    if (chmod(dir.path.c_str(), 0755) != 0 || setegid(NOBODY) != 0 || seteuid(NOBODY) != 0) std::abort();
}

ActingAsNobody::~ActingAsNobody() {
    // The user id comes back first: setegid(0) needs root's rights again.
    if (was_root && (seteuid(0) != 0 || setegid(0) != 0)) std::abort();
}
