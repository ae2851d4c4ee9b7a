// Reads made by threads of their own ahead of their use, and the work done on what they
// read, so that a caller works on one buffer while others are filled. Jobs start in the
// order handed on, as many at a time as there are threads, and each is waited for on its
// own. One such set of threads at a time in the program.
#pragma once

#include <atomic>
#include <cstddef>

// What the threads are called where threads have names (as top -H shows them).
constexpr char READER_THREAD_NAME[] = "image reader";

// One job: its function and what it reads into. Owned by the caller, and kept where it
// is from read_ahead until read_ahead_wait returns. thread tells which of the threads
// runs it, from 0, so that a job may work in a buffer of that thread's; where no thread
// runs, read_ahead_wait runs it here with 0.
struct read_job {
    bool (*read)(void* context, size_t thread); // false when the read failed
    void* context;
    bool handed = false; // handed on and not yet waited for
    std::atomic<bool> done { false }; // also looked at without the lock, while waiting
    bool read_ok = false;
};

// Starts up to threads threads (at most WORKER_THREADS_MAX) unless they run, and tells
// how many run. Where none can be made, each job is read when it is waited for.
size_t read_ahead_start(size_t threads = 1);

// Hands the job on: it starts after every one handed on before it, and the call returns
// at once, unless jobs enough are waiting already.
void read_ahead(read_job* job);

// Waits until the job is read (reading it here where no thread does) and tells whether
// its read succeeded.
bool read_ahead_wait(read_job* job);

// Waits for every job handed on and ends the threads. The caller waits each job itself
// before, or has its buffers no longer in use.
void read_ahead_end();
