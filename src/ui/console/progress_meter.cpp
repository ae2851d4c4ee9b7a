// The build's progress line on a terminal (progress_meter.h).
#include "ui/console/progress_meter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "common/state.h"
#include "inserts/insert_list.h"
#include "patch/build_progress.h"

namespace {

using progress_clock = std::chrono::steady_clock;

// A build of a second or less shows nothing; a longer one redraws its line at this pace.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

struct progress_state {
    int64_t total = 0;
    int64_t done = 0;
    progress_clock::time_point started;
    progress_clock::time_point drawn;
    size_t shown_width = 0; // of the line on the terminal, 0 when none is
};

progress_state progress;

int64_t size_of(const char* path)
{
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    return error ? 0 : static_cast<int64_t>(size);
}

std::string mebibytes(int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

void draw()
{
    // An insert that grew since the total was taken must not read past 100%.
    if (progress.done > progress.total)
        progress.total = progress.done;
    int percent = progress.total > 0 ? static_cast<int>(progress.done * 100 / progress.total) : 100;
    char line[128];
    int width = std::snprintf(line, sizeof line, "sectorsmith: %s of %s done (%d%%)",
        mebibytes(progress.done).c_str(), mebibytes(progress.total).c_str(), percent);
    if (width < 0)
        return;
    // Trailing spaces cover a longer line drawn before.
    std::fprintf(stderr, "\r%s%*s", line,
        static_cast<int>(progress.shown_width > static_cast<size_t>(width)
                ? progress.shown_width - static_cast<size_t>(width)
                : 0),
        "");
    std::fflush(stderr);
    if (static_cast<size_t>(width) > progress.shown_width)
        progress.shown_width = static_cast<size_t>(width);
}

void on_progress(int64_t bytes)
{
    progress.done += bytes;
    progress_clock::time_point now = progress_clock::now();
    if (now - progress.started < SHOW_AFTER)
        return;
    if (progress.shown_width > 0 && now - progress.drawn < REDRAW_EVERY)
        return;
    progress.drawn = now;
    draw();
}

} // namespace

void progress_start(bool quiet)
{
    progress = progress_state();
    progress.started = progress_clock::now();
    if (quiet || !isatty(fileno(stderr)))
        return;
    if (inserts.head == nullptr)
        progress.total = size_of(current_insert.path);
    for (const insert_entry* entry = inserts.head; entry; entry = entry->next)
        progress.total += size_of(entry->path);
    set_build_progress_listener(on_progress);
}

void progress_stop()
{
    set_build_progress_listener(nullptr);
    progress_clear_line();
}

void progress_clear_line()
{
    if (progress.shown_width == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress.shown_width), "");
    std::fflush(stderr);
    progress.shown_width = 0;
}
