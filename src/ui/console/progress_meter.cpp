// The build's progress line on a terminal (progress_meter.h).
#include "ui/console/progress_meter.h"

#include <atomic>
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
#include "ui/console/cli_messages.h"
#include "ui/console/progress_ticker.h"

namespace {

using progress_clock = std::chrono::steady_clock;

// A build of a second or less shows nothing; a longer one redraws its line at this pace,
// also while the build waits in one long call, such as the sync of a large patch.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// done is counted by the build's thread and read by the ticker's; the rest is the
// ticker's, under its lock, once the ticker runs.
struct progress_state {
    int64_t total = 0;
    std::atomic<int64_t> done { 0 };
    progress_clock::time_point started;
    size_t shown_width = 0; // of the line on the terminal, 0 when none is
    std::string shown; // that line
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
    int64_t done = progress.done.load(std::memory_order_relaxed);
    // An insert that grew since the total was taken must not read past 100%.
    if (done > progress.total)
        progress.total = done;
    int percent = progress.total > 0 ? static_cast<int>(done * 100 / progress.total) : 100;
    char line[128];
    int width = std::snprintf(line, sizeof line, CLI_MESSAGE_PREFIX "%s of %s done (%d%%)",
        mebibytes(done).c_str(), mebibytes(progress.total).c_str(), percent);
    // A line that would not change is not sent again, while the build waits.
    if (width < 0 || (progress.shown_width > 0 && progress.shown == line))
        return;
    progress.shown = line;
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
    progress.done.fetch_add(bytes, std::memory_order_relaxed);
}

// On the ticker's thread, with its lock held.
void on_tick()
{
    if (progress_clock::now() - progress.started >= SHOW_AFTER)
        draw();
}

void clear_line()
{
    if (progress.shown_width == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress.shown_width), "");
    std::fflush(stderr);
    progress.shown_width = 0;
}

} // namespace

void progress_start(bool quiet)
{
    progress.total = 0;
    progress.done = 0;
    progress.shown_width = 0;
    progress.started = progress_clock::now();
    if (quiet || !isatty(fileno(stderr)))
        return;
    if (inserts.head == nullptr)
        progress.total = size_of(current_insert.path);
    for (const insert_entry* entry = inserts.head; entry; entry = entry->next)
        progress.total += size_of(entry->path);
    set_build_progress_listener(on_progress);
    // Without a clock the build goes on, only without its line.
    if (!ticker_start(on_tick, static_cast<int>(REDRAW_EVERY.count())))
        set_build_progress_listener(nullptr);
}

void progress_stop()
{
    ticker_stop();
    set_build_progress_listener(nullptr);
    clear_line();
}

progress_hold::progress_hold()
{
    ticker_lock();
    clear_line();
}

progress_hold::~progress_hold()
{
    ticker_unlock();
}
