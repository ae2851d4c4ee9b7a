// The progress line's clock thread (progress_ticker.h): Win32 threads on Windows, POSIX
// threads elsewhere, since the MinGW build's C++ library has no std::thread.
#include "ui/console/progress_ticker.h"

#ifdef _WIN32

#include <windows.h>

namespace {

// Held during each tick, so whoever holds it through ticker_lock keeps the next tick waiting until
// ticker_unlock.
SRWLOCK lock = SRWLOCK_INIT;
HANDLE thread = nullptr;
HANDLE stop_event = nullptr;
void (*ticked)() = nullptr;
DWORD period = 0;

DWORD WINAPI tick_until_stopped(LPVOID)
{
    // The wait is also the clock: a timeout means one period has passed, and the set event ends
    // the loop. The lock is not held while waiting.
    while (WaitForSingleObject(stop_event, period) == WAIT_TIMEOUT) {
        AcquireSRWLockExclusive(&lock);
        ticked();
        ReleaseSRWLockExclusive(&lock);
    }
    return 0;
}

} // namespace

bool ticker_start(void (*tick)(), int period_ms)
{
    ticked = tick;
    period = static_cast<DWORD>(period_ms);
    // A manual-reset event stays set, so a stop asked for during a tick is still seen by the next
    // wait.
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_event == nullptr)
        return false;
    thread = CreateThread(nullptr, 0, tick_until_stopped, nullptr, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(stop_event);
        stop_event = nullptr;
        return false;
    }
    return true;
}

void ticker_stop()
{
    if (thread == nullptr)
        return;
    // The caller must not hold the lock here: the thread may need it for one last tick, and the
    // join would then never end.
    SetEvent(stop_event);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(stop_event);
    thread = nullptr;
    stop_event = nullptr;
}

void ticker_lock()
{
    AcquireSRWLockExclusive(&lock);
}

void ticker_unlock()
{
    ReleaseSRWLockExclusive(&lock);
}

#else

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake;
pthread_t thread;
bool running = false;
bool stopping = false;
void (*ticked)() = nullptr;
long period_ns = 0;

void* tick_until_stopped(void*)
{
    // Held for the thread's whole life except inside pthread_cond_timedwait, which gives it up
    // while asleep.
    pthread_mutex_lock(&lock);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stopping) {
        // The deadline moves on from the last one, not from now, so late wakeups do not add up.
        // With a 100 ms period, 950000000 ns becomes 1050000000, carried to 50000000 and one more
        // second.
        next.tv_nsec += period_ns;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        int waited = 0;
        // A condition variable may wake for no reason, so only the deadline or a stop ends the
        // wait.
        while (!stopping && waited != ETIMEDOUT)
            waited = pthread_cond_timedwait(&wake, &lock, &next);
        if (!stopping)
            ticked();
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

} // namespace

bool ticker_start(void (*tick)(), int period_ms)
{
    pthread_condattr_t clock;
    pthread_condattr_init(&clock);
    // The deadlines come from CLOCK_MONOTONIC, and the condition variable must measure by the same
    // clock; its default is the realtime one.
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    bool made = pthread_cond_init(&wake, &clock) == 0;
    pthread_condattr_destroy(&clock);
    if (!made)
        return false;
    ticked = tick;
    period_ns = 1000000L * period_ms;
    stopping = false;

    // The thread starts with every signal blocked, and the build's thread's mask is
    // given back at once.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    running = pthread_create(&thread, nullptr, tick_until_stopped, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!running)
        pthread_cond_destroy(&wake);
    return running;
}

void ticker_stop()
{
    if (!running)
        return;
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&lock);
    pthread_join(thread, nullptr);
    pthread_cond_destroy(&wake);
    running = false;
}

void ticker_lock()
{
    pthread_mutex_lock(&lock);
}

void ticker_unlock()
{
    pthread_mutex_unlock(&lock);
}

#endif
