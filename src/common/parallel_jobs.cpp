// Jobs shared out between threads by one counter (parallel_jobs.h).
#include "common/parallel_jobs.h"

#include <atomic>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

// More threads than this gain nothing on the work given here and cost their start.
constexpr size_t THREADS_MAX = 8;

struct shared_jobs {
    size_t count;
    void (*job)(void*, size_t);
    void* context;
    std::atomic<size_t> next { 0 };
};

void take_jobs(shared_jobs* jobs)
{
    for (size_t i = jobs->next++; i < jobs->count; i = jobs->next++)
        jobs->job(jobs->context, i);
}

#ifdef _WIN32

size_t cores()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

DWORD WINAPI worker(LPVOID jobs)
{
    take_jobs(static_cast<shared_jobs*>(jobs));
    return 0;
}

struct thread_handle {
    HANDLE handle;
};

bool start(thread_handle* thread, shared_jobs* jobs)
{
    thread->handle = CreateThread(nullptr, 0, worker, jobs, 0, nullptr);
    return thread->handle != nullptr;
}

void join(thread_handle* thread)
{
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
}

#else

size_t cores()
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

void* worker(void* jobs)
{
    take_jobs(static_cast<shared_jobs*>(jobs));
    return nullptr;
}

struct thread_handle {
    pthread_t handle;
};

bool start(thread_handle* thread, shared_jobs* jobs)
{
    return pthread_create(&thread->handle, nullptr, worker, jobs) == 0;
}

void join(thread_handle* thread)
{
    pthread_join(thread->handle, nullptr);
}

#endif

} // namespace

void run_in_parallel(size_t count, void (*job)(void* context, size_t index), void* context)
{
    shared_jobs jobs;
    jobs.count = count;
    jobs.job = job;
    jobs.context = context;
    size_t wanted = count < THREADS_MAX ? count : THREADS_MAX;
    size_t available = cores();
    if (wanted > available)
        wanted = available;
    std::vector<thread_handle> threads;
    for (size_t i = 1; i < wanted; ++i) {
        thread_handle thread;
        if (!start(&thread, &jobs))
            break;
        threads.push_back(thread);
    }
    take_jobs(&jobs);
    for (thread_handle& thread : threads)
        join(&thread);
}
