// The thread behind write_behind.h: Win32 threads on Windows, POSIX threads elsewhere,
// since the MinGW build's C++ library has no std::thread. One write waits at a time.
#include "common/write_behind.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#endif

namespace {

FILE* stream = nullptr;
const unsigned char* pending = nullptr; // handed on and not yet written
size_t pending_size = 0;
bool failed = false;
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
    WakeConditionVariable(&changed);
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
    pthread_cond_signal(&changed);
}

#endif

// A file written here is synced before it is put in place, so its write-out to the disk
// is begun as each part is written: the disk works while the writes go on, and the sync
// has less left to wait for. Only begun, never waited for, so any error is the sync's to
// report.
void begin_write_out(FILE* written)
{
#ifdef __linux__
    sync_file_range(fileno(written), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)written;
#endif
}

// Only two threads ever wait, each for the other, so one condition and a single wake
// serve both ways.
void write_until_stopped()
{
    take_lock();
    for (;;) {
        while (pending == nullptr && !stopping)
            wait_for_change();
        if (pending == nullptr)
            break;
        FILE* to = stream;
        const unsigned char* bytes = pending;
        size_t size = pending_size;
        drop_lock();
        bool written = std::fwrite(bytes, 1, size, to) == size;
        if (written)
            begin_write_out(to);
        take_lock();
        if (!written)
            failed = true;
        pending = nullptr;
        tell_change();
    }
    drop_lock();
}

#ifdef _WIN32

DWORD WINAPI thread_start(LPVOID)
{
    write_until_stopped();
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
    write_until_stopped();
    return nullptr;
}

// Signals from outside go to the caller's thread, which may hold them while it changes
// what a handler reads; those the writes themselves raise (a closed pipe, the file-size
// limit) keep their usual effect.
bool start_thread()
{
    sigset_t others, before;
    sigfillset(&others);
    for (int own : { SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        sigdelset(&others, own);
    pthread_sigmask(SIG_SETMASK, &others, &before);
    bool made = pthread_create(&thread, nullptr, thread_start, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#ifdef __linux__
    if (made)
        pthread_setname_np(thread, WRITER_THREAD_NAME);
#endif
    return made;
}

void join_thread()
{
    pthread_join(thread, nullptr);
}

#endif

} // namespace

void write_behind_start()
{
    failed = false;
    stopping = false;
    pending = nullptr;
    running = start_thread();
}

bool write_behind(FILE* to, const unsigned char* bytes, size_t size)
{
    if (!running) {
        if (!failed && std::fwrite(bytes, 1, size, to) != size)
            failed = true;
        return !failed;
    }
    take_lock();
    while (pending != nullptr)
        wait_for_change();
    if (!failed) {
        stream = to;
        pending = bytes;
        pending_size = size;
        tell_change();
    }
    bool ok = !failed;
    drop_lock();
    return ok;
}

bool write_behind_end()
{
    if (!running) {
        bool ok = !failed;
        failed = false;
        return ok;
    }
    take_lock();
    while (pending != nullptr)
        wait_for_change();
    stopping = true;
    tell_change();
    drop_lock();
    join_thread();
    running = false;
    bool ok = !failed;
    failed = false;
    return ok;
}
