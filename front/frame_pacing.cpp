// frame_pacing.cpp: one clock_nanosleep to the deadline per frame; the kernel wakes the thread within
// its timer slack (50 µs by default), well inside a frame, without spinning for the rest.
#include "front/frame_pacing.h"

#include <raylib.h>

#include <cerrno>
#include <ctime>

namespace game {

namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;

int64_t monotonic_ns() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

}  // namespace

FramePacing start_frame_pacing(int frames_per_second) {
    SetTargetFPS(0);
    return {.period_ns = (NS_PER_SECOND + frames_per_second / 2) / frames_per_second, .deadline_ns = monotonic_ns()};
}

void wait_for_next_frame(FramePacing& pacing) {
    const timespec until = {.tv_sec = static_cast<time_t>(pacing.deadline_ns / NS_PER_SECOND),
                            .tv_nsec = static_cast<long>(pacing.deadline_ns % NS_PER_SECOND)};
    // A signal cuts the sleep short: it sleeps on, and a quit signal is seen at the next frame's start.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    pacing.deadline_ns = next_frame_deadline(pacing.deadline_ns, monotonic_ns(), pacing.period_ns);
}

int64_t next_frame_deadline(int64_t deadline_ns, int64_t now_ns, int64_t period_ns) {
    const int64_t next = deadline_ns + period_ns;
    return next > now_ns ? next : now_ns + period_ns;
}

}  // namespace game
