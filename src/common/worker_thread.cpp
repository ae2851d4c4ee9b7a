// The thread, lock and condition of worker_thread.h, on Win32 or POSIX threads.
#include "common/worker_thread.h"

#ifndef _WIN32
#include <csignal>
#include <initializer_list>
#endif

#ifdef _WIN32

namespace {

DWORD WINAPI thread_start(LPVOID worker)
{
    static_cast<worker_thread*>(worker)->run();
    return 0;
}

} // namespace

bool start_worker(worker_thread* worker, void (*run)(), const char*)
{
    worker->run = run;
    worker->handle = CreateThread(nullptr, 0, thread_start, worker, 0, nullptr);
    return worker->handle != nullptr;
}

void join_worker(worker_thread* worker)
{
    WaitForSingleObject(worker->handle, INFINITE);
    CloseHandle(worker->handle);
    worker->handle = nullptr;
}

void take_lock(worker_thread* worker)
{
    AcquireSRWLockExclusive(&worker->lock);
}

void drop_lock(worker_thread* worker)
{
    ReleaseSRWLockExclusive(&worker->lock);
}

void wait_for_change(worker_thread* worker)
{
    SleepConditionVariableSRW(&worker->changed, &worker->lock, INFINITE, 0);
}

void tell_change_to_one(worker_thread* worker)
{
    WakeConditionVariable(&worker->changed);
}

void tell_change_to_all(worker_thread* worker)
{
    WakeAllConditionVariable(&worker->changed);
}

#else

namespace {

void* thread_start(void* worker)
{
    static_cast<worker_thread*>(worker)->run();
    return nullptr;
}

} // namespace

// Signals from outside go to the caller's thread, which may hold them while it changes
// what a handler reads; those the thread's own calls raise (a closed pipe, the file-size
// limit, a fault) keep their usual effect.
bool start_worker(worker_thread* worker, void (*run)(), const char* name)
{
    worker->run = run;
    sigset_t others, before;
    sigfillset(&others);
    for (int own : { SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        sigdelset(&others, own);
    pthread_sigmask(SIG_SETMASK, &others, &before);
    bool made = pthread_create(&worker->handle, nullptr, thread_start, worker) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#ifdef __linux__
    if (made)
        pthread_setname_np(worker->handle, name);
#else
    (void)name;
#endif
    return made;
}

void join_worker(worker_thread* worker)
{
    pthread_join(worker->handle, nullptr);
}

void take_lock(worker_thread* worker)
{
    pthread_mutex_lock(&worker->lock);
}

void drop_lock(worker_thread* worker)
{
    pthread_mutex_unlock(&worker->lock);
}

void wait_for_change(worker_thread* worker)
{
    pthread_cond_wait(&worker->changed, &worker->lock);
}

void tell_change_to_one(worker_thread* worker)
{
    pthread_cond_signal(&worker->changed);
}

void tell_change_to_all(worker_thread* worker)
{
    pthread_cond_broadcast(&worker->changed);
}

#endif
