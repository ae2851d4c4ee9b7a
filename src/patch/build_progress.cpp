// The build's progress reports, passed to whichever front end listens (build_progress.h).
#include "patch/build_progress.h"

static build_progress_listener progress_listener = nullptr;

void set_build_progress_listener(build_progress_listener listener)
{
    progress_listener = listener;
}

void report_build_progress(int64_t insert_bytes_done)
{
    if (progress_listener != nullptr)
        progress_listener(insert_bytes_done);
}
