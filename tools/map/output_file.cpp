// output_file.cpp: the temporaries, their sweep and the signal handlers that remove them. Only this
// file creates, renames or removes a file.
#include "tools/map/output_file.h"
#include "core/files.h"
#include "core/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "tools/map/progress_line.h"

namespace tarnel_map {

namespace {

// What a signal handler removes: fixed buffers, since it may call nothing that allocates.
char pending_file[4096];
volatile sig_atomic_t file_pending = 0;
char pending_tree[4000];
volatile sig_atomic_t tree_slots = 0;  // slot temporaries under pending_tree, 0: none

constexpr std::initializer_list<int> cleanup_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr const char* ERASE_PROGRESS = "\r\033[K";
// Files the map writes are ordinary ones: this less the file-creation mask, which open applies.
constexpr mode_t FILE_MODE = 0666;

// "<tree>/<slot>.tmp", built by hand.
void slot_name(const char* tree, int64_t slot, char* out, size_t room) {
    size_t at = 0;
    for (; tree[at] && at + 24 < room; at++) out[at] = tree[at];
    out[at++] = '/';
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + slot % 10);
        slot /= 10;
    } while (slot > 0);
    while (count > 0) out[at++] = digits[--count];
    for (const char* tail = ".tmp"; *tail; tail++) out[at++] = *tail;
    out[at] = 0;
}

void remove_temporaries_and_die(int signal_number) {
    const int saved_errno = errno;
    if (file_pending) unlink(pending_file);
    for (int64_t slot = 0; slot < tree_slots; slot++) {
        char name[sizeof pending_tree + 32];
        slot_name(pending_tree, slot, name, sizeof name);
        unlink(name);
    }
    end_terminal_writes();
    if (progress_line_shown) {
        ssize_t ignored = write(STDERR_FILENO, ERASE_PROGRESS, std::strlen(ERASE_PROGRESS));
        (void)ignored;
    }
    errno = saved_errno;
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

sigset_t block_cleanup_signals() {
    sigset_t set, previous;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    return previous;
}

// Sets or clears what the handler removes, with the signals held off so that it never sees half a name.
void set_pending_file(const std::string& temporary) {
    const sigset_t previous = block_cleanup_signals();
    file_pending = 0;
    if (!temporary.empty() && temporary.size() < sizeof pending_file) {
        std::memcpy(pending_file, temporary.c_str(), temporary.size() + 1);
        file_pending = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Removes a regular file (never a link) that no running tarnel-map holds locked.
void remove_if_abandoned(int directory, const char* name) {
    const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlinkat(directory, name, 0);
    close(fd);
}

void sweep_temporaries(const std::string& directory, const std::string& base) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        if (game::temporary_base(entry->d_name) == base) remove_if_abandoned(dirfd(listing), entry->d_name);
    }
    closedir(listing);
}

std::string make_directories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return error.message();
    return {};
}

}  // namespace

void install_cleanup() { game::catch_signals_not_ignored(cleanup_signals, remove_temporaries_and_die, 0); }

std::string open_output_file(const std::string& path, OutputFile& output) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file";
    }
    const std::filesystem::path name(path);
    if (!name.has_filename()) return "it names a directory";
    const std::string directory = name.parent_path().empty() ? "." : name.parent_path().string();
    // Hidden, and named after the map, so that whoever finds one knows what it is.
    std::string base = ".";
    base += name.filename().string();
    sweep_temporaries(directory, base);
    const int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return game::error_text(errno);
    game::Temporary temporary;
    const sigset_t previous = block_cleanup_signals();
    std::string failure = game::create_temporary(folder, base, FILE_MODE, temporary);
    if (failure.empty()) {
        // Held while the map is drawn, so that the sweep of a run beside it leaves it alone.
        flock(temporary.fd, LOCK_EX);
        set_pending_file(directory + "/" + temporary.name);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!failure.empty()) {
        close(folder);
        return failure;
    }
    output = {.path = path, .folder = folder, .temporary = temporary};
    return {};
}

std::string finish_output_file(OutputFile& output) {
    const std::string failure = game::finish_temporary(game::system_disk(), output.temporary, output.path, true);
    set_pending_file({});
    close(output.folder);
    output.folder = -1;
    return failure;
}

void abandon_output_file(OutputFile& output) {
    game::abandon_temporary(output.temporary);
    set_pending_file({});
    if (output.folder >= 0) close(output.folder);
    output.folder = -1;
}

std::string open_output_tree(const std::string& root, int64_t slots, OutputTree& tree) {
    std::string failure = make_directories(root);
    if (!failure.empty()) return failure;
    const std::string lock_path = root + "/.lock";
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock_fd < 0) return game::error_text(errno);
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        return errno == EWOULDBLOCK ? "another tarnel-map is writing it" : game::error_text(errno);
    }
    const std::string temporary = root + "/.temporary";
    if (temporary.size() >= sizeof pending_tree) {
        close(lock_fd);
        return "its name is too long";
    }
    // What an interrupted run left: ours alone, since the lock is held. Never through a link.
    struct stat info;
    if (lstat(temporary.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) unlink(temporary.c_str());
    if (DIR* listing = opendir(temporary.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                unlinkat(dirfd(listing), entry->d_name, 0);
            }
        }
        closedir(listing);
    }
    const int folder =
        mkdir(temporary.c_str(), 0755) != 0 && errno != EEXIST ? -1 : game::open_temporaries_folder(temporary, false);
    if (folder < 0) {
        failure = game::error_text(errno);
        close(lock_fd);
        return failure;
    }
    tree = {.root = root, .temporary_directory = temporary, .lock_fd = lock_fd, .temporaries = folder};
    const sigset_t previous = block_cleanup_signals();
    std::memcpy(pending_tree, temporary.c_str(), temporary.size() + 1);
    tree_slots = static_cast<sig_atomic_t>(slots);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return {};
}

std::string write_tree_file(const OutputTree& tree, int64_t slot, const std::string& relative,
                            const std::vector<uint8_t>& bytes, bool flush) {
    game::Temporary temporary;
    std::string failure =
        game::create_named_temporary(tree.temporaries, std::to_string(slot) + ".tmp", FILE_MODE, temporary);
    if (!failure.empty()) return failure;
    failure = game::write_or_reason(temporary.fd, bytes);
    if (!failure.empty()) {
        game::abandon_temporary(temporary);
        return failure;
    }
    return game::finish_temporary(game::system_disk(), temporary, tree.root + "/" + relative, flush, true);
}

void close_output_tree(OutputTree& tree) {
    const sigset_t previous = block_cleanup_signals();
    tree_slots = 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // .temporary stays, empty, so that a run that changes nothing leaves DIR exactly as it was.
    if (tree.temporaries >= 0) close(tree.temporaries);
    if (tree.lock_fd >= 0) close(tree.lock_fd);
    tree.lock_fd = tree.temporaries = -1;
}

}  // namespace tarnel_map
