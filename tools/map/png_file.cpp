// png_file.cpp: the PNG through libspng, row by row so that progress can be shown, and the temporary
// file around it. Only this file creates, renames or removes a file.
#include "tools/map/png_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <spng.h>

namespace game {

namespace {

// zlib's fastest level and no row filter: a map repeats a handful of tile colours and cells, which deflate
// finds as they are; filtering made the file no smaller and the encoding five times slower, and the
// next levels cost twice the time for a fifth less size.
constexpr int COMPRESSION_LEVEL = 1;

// What the signal handler removes: a fixed buffer, since it may read nothing that allocates.
char pending_temporary[4096];
volatile sig_atomic_t temporary_pending = 0;

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temporary_and_die(int signal_number) {
    if (temporary_pending) unlink(pending_temporary);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_cleanup() {
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signals) sigaction(signal_number, &action, nullptr);
}

sigset_t block_cleanup_signals() {
    sigset_t set, previous;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    return previous;
}

// Sets or clears what the handler removes, with the signals held off so that it never sees half a name.
void set_pending(const std::string& temporary) {
    const sigset_t previous = block_cleanup_signals();
    temporary_pending = 0;
    if (!temporary.empty() && temporary.size() < sizeof pending_temporary) {
        std::memcpy(pending_temporary, temporary.c_str(), temporary.size() + 1);
        temporary_pending = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

std::string spng_failure(int status) { return std::string("cannot encode the PNG: ") + spng_strerror(status); }

}  // namespace

std::string open_png_output(const std::string& path, PngOutput& output) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file";
    }
    const std::filesystem::path name(path);
    if (!name.has_filename()) return "it names a directory";
    const std::filesystem::path directory = name.parent_path().empty() ? "." : name.parent_path();
    // Hidden, and named after the map, so that whoever finds one left by SIGKILL knows what it is.
    std::string hidden_name = ".";
    hidden_name += name.filename().string();
    hidden_name += ".XXXXXX";
    std::string temporary = (directory / hidden_name).string();
    install_cleanup();
    const sigset_t previous = block_cleanup_signals();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    const int saved_errno = errno;
    if (fd >= 0) set_pending(temporary);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) return std::strerror(saved_errno);
    // mkstemp makes it private; the map is an ordinary file, 0666 less the file-creation mask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    output = {.path = path, .temporary = temporary, .fd = fd};
    return {};
}

std::string encode_png(std::FILE* file, const MapImage& image, const RowReady& ready,
                       std::atomic<uint64_t>& rows_written) {
    std::unique_ptr<spng_ctx, SpngFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return "cannot encode the PNG: out of memory";
    spng_ihdr header = {.width = static_cast<uint32_t>(image.width),
                        .height = static_cast<uint32_t>(image.height),
                        .bit_depth = 8,
                        .color_type = SPNG_COLOR_TYPE_TRUECOLOR,
                        .compression_method = 0,
                        .filter_method = 0,
                        .interlace_method = SPNG_INTERLACE_NONE};
    int status = spng_set_png_file(context.get(), file);
    if (status == 0) status = spng_set_ihdr(context.get(), &header);
    if (status == 0) status = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, COMPRESSION_LEVEL);
    if (status == 0) status = spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
    if (status == 0) {
        status =
            spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    const size_t stride = image.width * MAP_BYTES_PER_PIXEL;
    for (uint64_t y = 0; status == 0 && y < image.height; y++) {
        ready(y);
        status = spng_encode_row(context.get(), image.rgb.get() + y * stride, stride);
        rows_written.store(y + 1, std::memory_order_relaxed);
    }
    // The last row finishes the image.
    if (status != SPNG_EOI) return spng_failure(status);
    return {};
}

std::string finish_png_output(PngOutput& output, const MapImage& image, const RowReady& ready,
                              std::atomic<uint64_t>& rows_written) {
    std::FILE* file = fdopen(output.fd, "wb");
    if (!file) {
        const std::string failure = std::strerror(errno);
        abandon_png_output(output);
        return failure;
    }
    output.fd = -1;
    std::string failure = encode_png(file, image, ready, rows_written);
    if (failure.empty() && std::fflush(file) != 0) failure = std::strerror(errno);
    // Without it a power cut after the rename could leave the final name on an empty file.
    if (failure.empty() && fsync(fileno(file)) != 0) failure = std::strerror(errno);
    if (std::fclose(file) != 0 && failure.empty()) failure = std::strerror(errno);
    if (failure.empty() && rename(output.temporary.c_str(), output.path.c_str()) != 0) {
        failure = std::strerror(errno);
    }
    if (!failure.empty()) {
        unlink(output.temporary.c_str());
    }
    set_pending({});
    output.temporary.clear();
    return failure;
}

void abandon_png_output(PngOutput& output) {
    if (output.fd >= 0) close(output.fd);
    output.fd = -1;
    if (!output.temporary.empty()) unlink(output.temporary.c_str());
    set_pending({});
    output.temporary.clear();
}

}  // namespace game
