// Jobs shared out between threads by one counter (parallel_jobs.h).
#include "common/parallel_jobs.h"

#include <atomic>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// More threads than this gain nothing on the work given here and cost their start.
constexpr size_t THREADS_MAX = 8;

// One run's state, kept on run_in_parallel's stack and shared by pointer with its threads. The
// first three fields are set before a thread starts and only read afterwards; next alone changes,
// and being atomic it needs no lock.
struct shared_jobs {
    size_t count;
    void (*job)(void*, size_t);
    void* context;
    std::atomic<size_t> next { 0 };
};

void take_jobs(shared_jobs* jobs)
{
    // The atomic increment hands each index to exactly one thread. With count 3 and two threads
    // next ends at 5: each thread also draws one index past the end and stops there.
    for (size_t i = jobs->next++; i < jobs->count; i = jobs->next++)
        jobs->job(jobs->context, i);
}

#ifdef _WIN32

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

#ifdef _WIN32

size_t processor_count()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        size_t count = 0;
        // Clears the lowest set bit each round, so the loop runs once per allowed processor: mask
        // 0b1011 gives 3.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

#else

size_t processor_count()
{
#ifdef __linux__
    // taskset and cgroup cpusets narrow what the process may use below what is online.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<size_t>(CPU_COUNT(&allowed));
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

#endif

void run_in_parallel(size_t count, void (*job)(void* context, size_t index), void* context)
{
    shared_jobs jobs;
    jobs.count = count;
    jobs.job = job;
    jobs.context = context;
    size_t wanted = count < THREADS_MAX ? count : THREADS_MAX;
    size_t available = processor_count();
    if (wanted > available)
        wanted = available;
    std::vector<thread_handle> threads;
    // The caller is one of the wanted threads, so counting starts at 1: 20 jobs on 4 processors
    // start 3 threads.
    for (size_t i = 1; i < wanted; ++i) {
        thread_handle thread;
        // A failed start loses no job: the shared counter leaves the rest to the threads that run.
        if (!start(&thread, &jobs))
            break;
        threads.push_back(thread);
    }
    take_jobs(&jobs);
    // The threads still point to the local jobs, so all are joined before it goes out of scope.
    for (thread_handle& thread : threads)
        join(&thread);
}
