// One thread beside the caller's, with the lock and condition the two share: Win32
// threads on Windows, POSIX threads elsewhere, since the MinGW build's C++ library has
// no std::thread. The write-behind and read-ahead threads are made with it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

struct worker_thread {
#ifdef _WIN32
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    HANDLE handle = nullptr;
#else
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    pthread_t handle {};
#endif
    void (*run)() = nullptr;
};

// Starts run on a thread of its own, named name where the system names threads; false
// when no thread could be made.
bool start_worker(worker_thread* worker, void (*run)(), const char* name);
void join_worker(worker_thread* worker);

void take_lock(worker_thread* worker);
void drop_lock(worker_thread* worker);
// Waits, with the lock held, until the other thread tells a change.
void wait_for_change(worker_thread* worker);
void tell_change_to_one(worker_thread* worker);
void tell_change_to_all(worker_thread* worker);
