// The threads behind read_ahead.h (one worker_thread). A few jobs wait at a time.
#include "common/read_ahead.h"

#include "common/parallel_jobs.h"
#include "common/worker_thread.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

constexpr size_t QUEUE_SIZE = 16;

// Waking a thread that sleeps costs the waker some 17 us here (an interrupt to another
// processor) and the sleeper as long again before it runs, where a batch of the image
// build takes 30-130 us: a thread about to sleep looks again for a while first, so that
// the usual wait ends without either. Only where every thread of the build, the caller's
// and the patch's writer among them, has a processor of its own: elsewhere the looking
// would take the time of the very thread it waits for.
constexpr int SPINS = 4096; // some 140 us here
bool spinning = false;

void pause_a_little()
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

read_job* queue[QUEUE_SIZE]; // handed on and not yet started, oldest at first
size_t first = 0;
std::atomic<size_t> waiting { 0 }; // also looked at without the lock, while waiting
size_t reading = 0; // jobs started and not yet done
bool stopping = false;
size_t running = 0; // threads
size_t numbered = 0; // of them, those that know their number

worker_thread worker;

// The threads wait on one condition for jobs, each hand-over waking one of them; the
// caller waits on the other for what they have done, so that the end of a job wakes
// nobody else.
void read_until_stopped()
{
    take_lock(&worker);
    const size_t self = numbered++;
    for (;;) {
        if (waiting == 0 && !stopping && spinning) {
            drop_lock(&worker);
            for (int spin = 0; spin < SPINS && waiting.load(std::memory_order_relaxed) == 0; ++spin)
                pause_a_little();
            take_lock(&worker);
        }
        while (waiting == 0 && !stopping)
            wait_for_change(&worker);
        if (waiting == 0)
            break;
        read_job* job = queue[first];
        first = (first + 1) % QUEUE_SIZE;
        --waiting;
        ++reading;
        drop_lock(&worker);
        bool read = job->read(job->context, self);
        take_lock(&worker);
        --reading;
        job->read_ok = read;
        job->done.store(true, std::memory_order_release);
        tell_answer(&worker);
    }
    drop_lock(&worker);
}

} // namespace

size_t read_ahead_start(size_t threads)
{
    if (running > 0)
        return running;
    first = 0;
    waiting = 0;
    reading = 0;
    numbered = 0;
    stopping = false;
    // Set before the threads read it; fewer of them starting leaves only more processors.
    spinning = processor_count() >= threads + 3;
    while (running < threads && start_worker(&worker, read_until_stopped, READER_THREAD_NAME))
        ++running;
    return running;
}

void read_ahead(read_job* job)
{
    job->handed = true;
    job->done = false;
    job->read_ok = false;
    if (running == 0)
        return;
    take_lock(&worker);
    while (waiting == QUEUE_SIZE)
        wait_for_answer(&worker);
    queue[(first + waiting) % QUEUE_SIZE] = job;
    ++waiting;
    tell_change_to_one(&worker);
    drop_lock(&worker);
}

bool read_ahead_wait(read_job* job)
{
    if (!job->handed)
        return job->read_ok;
    if (running == 0) {
        job->read_ok = job->read(job->context, 0);
        job->done = true;
    } else {
        for (int spin = 0; spin < SPINS && spinning && !job->done.load(std::memory_order_acquire);
             ++spin)
            pause_a_little();
        take_lock(&worker);
        while (!job->done)
            wait_for_answer(&worker);
        drop_lock(&worker);
    }
    job->handed = false;
    return job->read_ok;
}

void read_ahead_end()
{
    if (running == 0)
        return;
    take_lock(&worker);
    while (waiting > 0 || reading > 0)
        wait_for_answer(&worker);
    stopping = true;
    tell_change_to_all(&worker);
    drop_lock(&worker);
    join_worker(&worker);
    running = 0;
}
