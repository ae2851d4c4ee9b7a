// Threads beside the caller's, with the lock and condition they share: Win32 threads on
// Windows, POSIX threads elsewhere, since the MinGW build's C++ library has no
// std::thread. The write-behind thread and the read-ahead ones are made with it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstddef>

constexpr size_t WORKER_THREADS_MAX = 8;

struct worker_thread {
#ifdef _WIN32
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE answered = CONDITION_VARIABLE_INIT;
    HANDLE handles[WORKER_THREADS_MAX] {};
#else
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
    pthread_t handles[WORKER_THREADS_MAX] {};
#endif
    size_t started = 0;
    void (*run)() = nullptr;
};

// Starts run on one more thread of its own, named name where the system names threads;
// false when no thread could be made or WORKER_THREADS_MAX run already. Every thread of
// one worker_thread runs the run the first was started with.
bool start_worker(worker_thread* worker, void (*run)(), const char* name);
// Waits until every thread started has ended.
void join_worker(worker_thread* worker);

void take_lock(worker_thread* worker);
void drop_lock(worker_thread* worker);
// Waits, with the lock held, until the other thread tells a change.
void wait_for_change(worker_thread* worker);
void tell_change_to_one(worker_thread* worker);
void tell_change_to_all(worker_thread* worker);
// A second condition, waited on by the caller alone: where several threads wait for the
// caller, a thread's answer wakes the caller and none of them.
void wait_for_answer(worker_thread* worker);
void tell_answer(worker_thread* worker);
