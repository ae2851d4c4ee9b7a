// The thread behind read_ahead.h (a worker_thread). A few jobs wait at a time.
#include "common/read_ahead.h"

#include <cstddef>

#include "common/worker_thread.h"

namespace {

constexpr size_t QUEUE_SIZE = 8;

read_job* queue[QUEUE_SIZE]; // handed on and not yet read, oldest at first
size_t first = 0;
size_t waiting = 0;
bool stopping = false;
bool running = false;

worker_thread worker;

// The caller may wait for a job while the thread waits for the next, so every change
// wakes all.
void read_until_stopped()
{
    take_lock(&worker);
    for (;;) {
        while (waiting == 0 && !stopping)
            wait_for_change(&worker);
        if (waiting == 0)
            break;
        read_job* job = queue[first];
        drop_lock(&worker);
        bool read = job->read(job->context);
        take_lock(&worker);
        first = (first + 1) % QUEUE_SIZE;
        --waiting;
        job->read_ok = read;
        job->done = true;
        tell_change_to_all(&worker);
    }
    drop_lock(&worker);
}


} // namespace

void read_ahead_start()
{
    if (running)
        return;
    first = 0;
    waiting = 0;
    stopping = false;
    running = start_worker(&worker, read_until_stopped, READER_THREAD_NAME);
}

void read_ahead(read_job* job)
{
    job->handed = true;
    job->done = false;
    job->read_ok = false;
    if (!running)
        return;
    take_lock(&worker);
    while (waiting == QUEUE_SIZE)
        wait_for_change(&worker);
    queue[(first + waiting) % QUEUE_SIZE] = job;
    ++waiting;
    tell_change_to_all(&worker);
    drop_lock(&worker);
}

bool read_ahead_wait(read_job* job)
{
    if (!job->handed)
        return job->read_ok;
    if (!running) {
        job->read_ok = job->read(job->context);
        job->done = true;
    } else {
        take_lock(&worker);
        while (!job->done)
            wait_for_change(&worker);
        drop_lock(&worker);
    }
    job->handed = false;
    return job->read_ok;
}

void read_ahead_end()
{
    if (!running)
        return;
    take_lock(&worker);
    while (waiting > 0)
        wait_for_change(&worker);
    stopping = true;
    tell_change_to_all(&worker);
    drop_lock(&worker);
    join_worker(&worker);
    running = false;
}
