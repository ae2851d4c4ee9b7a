// Independent jobs run on the processor's cores: the caller's thread and as many more
// as help, each taking the next job until none is left. Win32 threads on Windows, POSIX
// threads elsewhere, since the MinGW build's C++ library has no std::thread.
#pragma once

#include <cstddef>

// The processors this process may run on (its affinity where the system tells it), at
// least 1.
size_t processor_count();

// Runs job(context, i) for every i below count and returns once all have ended. Where
// no thread can be made, the caller's runs every job.
void run_in_parallel(size_t count, void (*job)(void* context, size_t index), void* context);
