// The thread behind read_ahead.h: Win32 threads on Windows, POSIX threads elsewhere,
// since the MinGW build's C++ library has no std::thread. A few jobs wait at a time.
#include "common/read_ahead.h"

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <initializer_list>
#include <pthread.h>
#endif

namespace {

constexpr size_t QUEUE_SIZE = 8;

read_job* queue[QUEUE_SIZE]; // handed on and not yet read, oldest at first
size_t first = 0;
size_t waiting = 0;
bool stopping = false;
bool running = false;

#ifdef _WIN32

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
HANDLE thread = nullptr;

void take_lock()
{
    AcquireSRWLockExclusive(&lock);
}
void drop_lock()
{
    ReleaseSRWLockExclusive(&lock);
}
void wait_for_change()
{
    SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
}
void tell_change()
{
    WakeAllConditionVariable(&changed);
}

#else

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
pthread_t thread;

void take_lock()
{
    pthread_mutex_lock(&lock);
}
void drop_lock()
{
    pthread_mutex_unlock(&lock);
}
void wait_for_change()
{
    pthread_cond_wait(&changed, &lock);
}
void tell_change()
{
    pthread_cond_broadcast(&changed);
}

#endif

// The caller may wait for a job while the thread waits for the next, so every change
// wakes all.
void read_until_stopped()
{
    take_lock();
    for (;;) {
        while (waiting == 0 && !stopping)
            wait_for_change();
        if (waiting == 0)
            break;
        read_job* job = queue[first];
        drop_lock();
        bool read = job->read(job->context);
        take_lock();
        first = (first + 1) % QUEUE_SIZE;
        --waiting;
        job->read_ok = read;
        job->done = true;
        tell_change();
    }
    drop_lock();
}

#ifdef _WIN32

DWORD WINAPI thread_start(LPVOID)
{
    read_until_stopped();
    return 0;
}

bool start_thread()
{
    thread = CreateThread(nullptr, 0, thread_start, nullptr, 0, nullptr);
    return thread != nullptr;
}

void join_thread()
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

#else

void* thread_start(void*)
{
    read_until_stopped();
    return nullptr;
}

// Signals from outside go to the caller's thread, which may hold them while it changes
// what a handler reads; those the reads themselves raise keep their usual effect.
bool start_thread()
{
    sigset_t others, before;
    sigfillset(&others);
    for (int own : { SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        sigdelset(&others, own);
    pthread_sigmask(SIG_SETMASK, &others, &before);
    bool made = pthread_create(&thread, nullptr, thread_start, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#ifdef __linux__
    if (made)
        pthread_setname_np(thread, READER_THREAD_NAME);
#endif
    return made;
}

void join_thread()
{
    pthread_join(thread, nullptr);
}

#endif

} // namespace

void read_ahead_start()
{
    if (running)
        return;
    first = 0;
    waiting = 0;
    stopping = false;
    running = start_thread();
}

void read_ahead(read_job* job)
{
    job->handed = true;
    job->done = false;
    job->read_ok = false;
    if (!running)
        return;
    take_lock();
    while (waiting == QUEUE_SIZE)
        wait_for_change();
    queue[(first + waiting) % QUEUE_SIZE] = job;
    ++waiting;
    tell_change();
    drop_lock();
}

bool read_ahead_wait(read_job* job)
{
    if (!job->handed)
        return job->read_ok;
    if (!running) {
        job->read_ok = job->read(job->context);
        job->done = true;
    } else {
        take_lock();
        while (!job->done)
            wait_for_change();
        drop_lock();
    }
    job->handed = false;
    return job->read_ok;
}

void read_ahead_end()
{
    if (!running)
        return;
    take_lock();
    while (waiting > 0)
        wait_for_change();
    stopping = true;
    tell_change();
    drop_lock();
    join_thread();
    running = false;
}
