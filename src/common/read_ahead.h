// Reads made by a thread of their own ahead of their use, so that a caller works on one
// buffer while the kernel copies the next into another. Jobs run one at a time, in the
// order handed on. One such reader at a time in the program.
#pragma once

// What the thread is called where threads have names (as top -H shows them).
constexpr char READER_THREAD_NAME[] = "image reader";

// One read: its function and what it reads into. Owned by the caller, and kept where it
// is from read_ahead until read_ahead_wait returns.
struct read_job {
    bool (*read)(void* context); // false when the read failed
    void* context;
    bool handed = false; // handed on and not yet waited for
    bool done = false;
    bool read_ok = false;
};

// Starts the thread unless it runs. Where none can be made, each job is read when it is
// waited for.
void read_ahead_start();

// Hands the job on: it is read after every one handed on before it, and the call returns
// at once, unless jobs enough are waiting already.
void read_ahead(read_job* job);

// Waits until the job is read (reading it here where no thread does) and tells whether
// its read succeeded.
bool read_ahead_wait(read_job* job);

// Waits for every job handed on and ends the thread. The caller waits each job itself
// before, or has its buffers no longer in use.
void read_ahead_end();
