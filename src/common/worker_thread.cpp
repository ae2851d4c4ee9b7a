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
    if (worker->started == WORKER_THREADS_MAX)
        return false;
    // Set for the first thread only: those already started read it.
    if (worker->started == 0)
        worker->run = run;
    HANDLE handle = CreateThread(nullptr, 0, thread_start, worker, 0, nullptr);
    if (handle == nullptr)
        return false;
    worker->handles[worker->started++] = handle;
    return true;
}

void join_worker(worker_thread* worker)
{
    for (size_t i = 0; i < worker->started; ++i) {
        WaitForSingleObject(worker->handles[i], INFINITE);
        CloseHandle(worker->handles[i]);
    }
    worker->started = 0;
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

void wait_for_answer(worker_thread* worker)
{
    SleepConditionVariableSRW(&worker->answered, &worker->lock, INFINITE, 0);
}

void tell_answer(worker_thread* worker)
{
    WakeConditionVariable(&worker->answered);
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
    if (worker->started == WORKER_THREADS_MAX)
        return false;
    // Set for the first thread only: those already started read it.
    if (worker->started == 0)
        worker->run = run;
    pthread_t handle;
    sigset_t others, before;
    sigfillset(&others);
    for (int own : { SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        sigdelset(&others, own);
    pthread_sigmask(SIG_SETMASK, &others, &before);
    bool made = pthread_create(&handle, nullptr, thread_start, worker) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!made)
        return false;
#ifdef __linux__
    pthread_setname_np(handle, name);
#else
    (void)name;
#endif
    worker->handles[worker->started++] = handle;
    return true;
}

void join_worker(worker_thread* worker)
{
    for (size_t i = 0; i < worker->started; ++i)
        pthread_join(worker->handles[i], nullptr);
    worker->started = 0;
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

void wait_for_answer(worker_thread* worker)
{
    pthread_cond_wait(&worker->answered, &worker->lock);
}

void tell_answer(worker_thread* worker)
{
    pthread_cond_signal(&worker->answered);
}

#endif
