// How far a build has got through its inserts, for a front end that shows progress: the
// record writer reports each chunk it has read and written. Nobody listens by default.
#pragma once

#include <cstdint>

typedef void (*build_progress_listener)(int64_t insert_bytes_done);

// The listener is called with the bytes of every chunk done; nullptr stops the calls.
void set_build_progress_listener(build_progress_listener listener);
void report_build_progress(int64_t insert_bytes_done);
