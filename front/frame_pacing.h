// frame_pacing.h: the desktop's frames paced by a sleep to an absolute deadline on the monotonic clock,
// in place of raylib's wait, which spins through the last part of every frame. The page does not use
// it: the browser paces its frames.
#pragma once

#include <cstdint>

namespace game {

inline constexpr int FRAMES_PER_SECOND = 60;  // on a display of any rate

struct FramePacing {
    int64_t period_ns = 0;
    int64_t deadline_ns = 0;  // when the next frame may begin, monotonic nanoseconds
};

// Turns raylib's own pacing off; the first frame may begin at once.
FramePacing start_frame_pacing(int frames_per_second);
// Sleeps until the deadline, then sets the next one.
void wait_for_next_frame(FramePacing& pacing);

// The deadline after one met at now_ns: a period on, so that frames keep their cadence through small
// delays; a period from now when a whole period was missed, so that a late frame is followed by no
// burst of frames catching up.
int64_t next_frame_deadline(int64_t deadline_ns, int64_t now_ns, int64_t period_ns);

}  // namespace game
