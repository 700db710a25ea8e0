// progress_line.h: on a terminal, once a render has run for about a second, one line on standard error
// that keeps showing the chunks drawn, the rate and the time left, then the PNG's progress. Every other
// line for standard error goes through progress_report, so that the two never tear each other.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/map/map_render.h"

namespace tarnel_map {

// Set while the line is on the terminal, so that a signal handler can clear it.
extern volatile sig_atomic_t progress_line_shown;

// For a signal handler that clears the line before the program dies: waits out a write of the line
// under way on another thread and keeps every later one off, so that the clearing is the last word.
void end_terminal_writes();

struct ProgressLine {
    const MapCounts* counts = nullptr;
    uint64_t total_chunks = 0;
    uint64_t total_rows = 0;
    bool terminal = false;

    std::mutex lock;  // guards what follows, and standard error
    std::condition_variable wake;
    bool stopping = false;
    bool shown = false;
    std::thread thread;
};

// The line shows only when standard error is a terminal.
// total_rows: the PNG's, 0 for tiles.
void start_progress(ProgressLine& progress, const MapCounts& counts, uint64_t total_chunks, uint64_t total_rows);
void stop_progress(ProgressLine& progress);                             // and clears the line
void progress_report(ProgressLine& progress, const std::string& line);  // from any thread

}  // namespace tarnel_map
