// The thread behind write_behind.h (a worker_thread). Two writes are held at most: the
// one being made and the next.
#include "common/write_behind.h"

#include <cstdint>

#include "common/file_position.h"
#include "common/worker_thread.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// Writes handed on wait in a ring of two: while the thread writes one, the caller may
// already have handed the next, so the thread goes from one write to the next without
// waiting to be woken, and the caller fills a buffer meanwhile. Write n is slot n % 2.
struct handed_write {
    FILE* stream;
    const unsigned char* bytes;
    size_t size;
    int64_t end; // where the file ends after it, or -1 when that is not known
};
handed_write slots[2];
unsigned long handed = 0; // writes handed on so far
unsigned long done = 0; // of them, written (or skipped after a failure)
int64_t handed_end = -1; // where the file will end after the writes handed on
int64_t done_end = -1; // where it ends after those done
FILE* done_stream = nullptr; // that file
int64_t write_out_from = -1; // where the part not yet begun to be written out starts
bool failed = false;
bool stopping = false;
bool running = false;

worker_thread worker;

// A file written here is synced before it is put in place, so its write-out to the disk
// is begun as each part is written: the disk works while the writes go on, and the sync
// has less left to wait for. Only begun, never waited for, so any error is the sync's to
// report. Whichever of the two threads is free begins it for the writes already made:
// the caller after handing on a write, or the thread when nothing is handed. On a disk
// that begins costs a quarter of what the write does, and the caller, which also reads
// and lays out what it hands on, is often the busier. Called with the lock held, which
// it drops while the kernel works; false when there was nothing to begin.
bool begin_write_out()
{
    if (failed || done_stream == nullptr || done_end <= write_out_from)
        return false;
    FILE* written = done_stream;
    const int64_t from = write_out_from;
    const int64_t to = done_end;
    write_out_from = to; // so the other thread does not begin the same part
    drop_lock(&worker);
#ifdef __linux__
    sync_file_range(fileno(written), from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)written;
    (void)from;
#endif
    take_lock(&worker);
    return true;
}

// Only two threads ever wait, each for the other, so one condition and a single wake
// serve both ways. The thread sleeps only when nothing is handed on, so a caller that
// keeps ahead of the writes never stands in their way.
void write_until_stopped()
{
    take_lock(&worker);
    for (;;) {
        while (done == handed && !stopping)
            if (!begin_write_out())
                wait_for_change(&worker);
        if (done == handed)
            break;
        handed_write next = slots[done % 2];
        bool skip = failed;
        drop_lock(&worker);
        bool written = skip || std::fwrite(next.bytes, 1, next.size, next.stream) == next.size;
        take_lock(&worker);
        if (!written)
            failed = true;
        if (written && !skip && next.end >= 0) {
            done_end = next.end;
            done_stream = next.stream;
        }
        ++done;
        tell_change_to_one(&worker);
    }
    drop_lock(&worker);
}

} // namespace

void write_behind_start()
{
    failed = false;
    stopping = false;
    handed = 0;
    done = 0;
    done_end = -1;
    done_stream = nullptr;
    write_out_from = -1;
    running = start_worker(&worker, write_until_stopped, WRITER_THREAD_NAME);
}

bool write_behind(FILE* to, const unsigned char* bytes, size_t size)
{
    if (!running) {
        if (!failed && std::fwrite(bytes, 1, size, to) != size)
            failed = true;
        return !failed;
    }
    // Nothing is being written yet, so the stream may be asked where it stands.
    const int64_t start = handed == 0 ? tell_file(to) : -1;
    take_lock(&worker);
    if (handed == 0)
        handed_end = write_out_from = start;
    if (handed_end >= 0)
        handed_end += static_cast<int64_t>(size);
    // The slot is free: the write two before this one was done before the last call
    // returned.
    slots[handed % 2] = { to, bytes, size, handed_end };
    ++handed;
    tell_change_to_one(&worker);
    // Before the wait, not after it: once woken, the caller goes straight on to fill the
    // next buffer, which the thread may soon need.
    begin_write_out();
    while (done + 1 < handed)
        wait_for_change(&worker);
    bool ok = !failed;
    drop_lock(&worker);
    return ok;
}

bool write_behind_end()
{
    if (!running) {
        bool ok = !failed;
        failed = false;
        return ok;
    }
    take_lock(&worker);
    while (done < handed)
        wait_for_change(&worker);
    stopping = true;
    tell_change_to_one(&worker);
    drop_lock(&worker);
    join_worker(&worker);
    running = false;
    bool ok = !failed;
    failed = false;
    return ok;
}
