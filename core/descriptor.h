// descriptor.h: an open file descriptor with one owner, closed with it; moved, never copied.
#pragma once

#include <unistd.h>

#include <utility>

namespace game {

struct Descriptor {
    int fd = -1;

    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    void reset(int opened = -1) {
        if (fd >= 0) close(fd);
        fd = opened;
    }
};

}  // namespace game
