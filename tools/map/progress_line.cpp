// progress_line.cpp: a thread that wakes four times a second and rewrites the line in place.
#include "tools/map/progress_line.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "core/text.h"

namespace tarnel_map {

volatile sig_atomic_t progress_line_shown = 0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto FIRST_SHOWN_AFTER = std::chrono::seconds(1);
constexpr auto REFRESH = std::chrono::milliseconds(250);
// Carriage return, the text, then erase to the end of the line.
constexpr const char* ERASE_LINE = "\033[K";

// Who may write to the terminal: nobody yet, a thread writing the line, or nobody ever again.
enum TerminalState : int { TERMINAL_FREE, TERMINAL_WRITING, TERMINAL_ENDED };
std::atomic<int> terminal_state{TERMINAL_FREE};
static_assert(std::atomic<int>::is_always_lock_free, "taken by a signal handler");
// Set before the claim, so that a handler interrupting this very thread never waits for itself.
thread_local volatile sig_atomic_t writing_here = 0;

// Around every write of the line; false once the program is ending.
bool claim_terminal() {
    writing_here = 1;
    int free = TERMINAL_FREE;
    if (terminal_state.compare_exchange_strong(free, TERMINAL_WRITING)) return true;
    writing_here = 0;
    return false;
}

void release_terminal() {
    int writing = TERMINAL_WRITING;
    terminal_state.compare_exchange_strong(writing, TERMINAL_FREE);
    writing_here = 0;
}

// Our own rather than text_format, whose shared buffers are not for a second thread.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string time_left_text(double seconds) {
    if (seconds < 0 || seconds > 1e7) return "";
    const long whole = static_cast<long>(seconds + 0.5);
    if (whole < 60) return format(", about %ld s left", whole);
    return format(", about %ld min %02ld s left", whole / 60, whole % 60);
}

// Held under progress.lock.
void show(ProgressLine& progress, const std::string& text) {
    if (!claim_terminal()) return;
    // Marked shown before it is: a handler that clears a line not yet written clears nothing.
    progress.shown = true;
    progress_line_shown = 1;
    std::fprintf(stderr, "\r%s%s", text.c_str(), ERASE_LINE);
    std::fflush(stderr);
    release_terminal();
}

void run(ProgressLine& progress) {
    const Clock::time_point start = Clock::now();
    Clock::time_point writing_since = {};
    uint64_t rows_at_writing = 0;
    std::unique_lock<std::mutex> held(progress.lock);
    while (!progress.wake.wait_for(held, REFRESH, [&] { return progress.stopping; })) {
        const Clock::time_point now = Clock::now();
        if (now - start < FIRST_SHOWN_AFTER) continue;
        const uint64_t drawn = progress.counts->drawn.load(std::memory_order_relaxed);
        const uint64_t to_draw = progress.counts->to_draw.load(std::memory_order_relaxed);
        if (to_draw > 0) progress.total_chunks = to_draw;
        const uint64_t rows = progress.counts->rows_written.load(std::memory_order_relaxed);
        const double elapsed = seconds_between(start, now);
        if (drawn < progress.total_chunks || progress.total_rows == 0) {
            const double rate = drawn / elapsed;
            const double left = rate > 0 ? (progress.total_chunks - drawn) / rate : -1;
            show(progress,
                 format("tarnel-map: %llu of %llu chunks, %.0f chunks/s%s", static_cast<unsigned long long>(drawn),
                        static_cast<unsigned long long>(progress.total_chunks), rate, time_left_text(left).c_str()));
            continue;
        }
        if (writing_since == Clock::time_point{}) {
            writing_since = now;
            rows_at_writing = rows;
        }
        const double writing = seconds_between(writing_since, now);
        const double rate = writing > 0 ? (rows - rows_at_writing) / writing : 0;
        const double left = rate > 0 ? (progress.total_rows - rows) / rate : -1;
        show(progress,
             format("tarnel-map: %llu chunks drawn, writing the PNG: %.0f%%%s", static_cast<unsigned long long>(drawn),
                    100.0 * rows / static_cast<double>(progress.total_rows), time_left_text(left).c_str()));
    }
}

}  // namespace

void end_terminal_writes() {
    if (writing_here) {
        // The write this handler interrupted never resumes: the program ends here.
        terminal_state.store(TERMINAL_ENDED);
        return;
    }
    for (;;) {
        int free = TERMINAL_FREE;
        if (terminal_state.compare_exchange_weak(free, TERMINAL_ENDED) || free == TERMINAL_ENDED) return;
    }
}

void start_progress(ProgressLine& progress, const MapCounts& counts, uint64_t total_chunks, uint64_t total_rows) {
    progress.counts = &counts;
    progress.total_chunks = total_chunks;
    progress.total_rows = total_rows;
    progress.terminal = isatty(STDERR_FILENO) == 1;
    if (progress.terminal) progress.thread = std::thread([&progress] { run(progress); });
}

void stop_progress(ProgressLine& progress) {
    {
        std::lock_guard<std::mutex> held(progress.lock);
        progress.stopping = true;
    }
    progress.wake.notify_all();
    if (progress.thread.joinable()) progress.thread.join();
    if (progress.shown && claim_terminal()) {
        std::fprintf(stderr, "\r%s", ERASE_LINE);
        std::fflush(stderr);
        progress.shown = false;
        progress_line_shown = 0;
        release_terminal();
    }
}

void progress_report(ProgressLine& progress, const std::string& line) {
    std::lock_guard<std::mutex> held(progress.lock);
    if (!claim_terminal()) return;
    if (progress.shown) {
        std::fprintf(stderr, "\r%s", ERASE_LINE);
        progress.shown = false;
        progress_line_shown = 0;
    }
    game::print_line(stderr, line);
    release_terminal();
}

}  // namespace tarnel_map
