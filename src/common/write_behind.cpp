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
int64_t write_out_from = -1; // where the part not yet begun to be written out starts
bool failed = false;
bool stopping = false;
bool running = false;

worker_thread worker;

// A file written here is synced before it is put in place, so its write-out to the disk
// is begun as each part is written: the disk works while the writes go on, and the sync
// has less left to wait for. Only begun, never waited for, so any error is the sync's to
// report. It is begun by the caller's thread, for the writes already made, while the
// thread writes the next: the write itself is the longer of the two, and the caller
// has time to spare.
void begin_write_out(FILE* written, int64_t from, int64_t to)
{
#ifdef __linux__
    sync_file_range(fileno(written), from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)written;
    (void)from;
    (void)to;
#endif
}

// Only two threads ever wait, each for the other, so one condition and a single wake
// serve both ways. The thread sleeps only when nothing is handed on, so a caller that
// keeps ahead of the writes never stands in their way.
void write_until_stopped()
{
    take_lock(&worker);
    for (;;) {
        while (done == handed && !stopping)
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
        if (written && !skip)
            done_end = next.end;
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
    running = start_worker(&worker, write_until_stopped, WRITER_THREAD_NAME);
}

bool write_behind(FILE* to, const unsigned char* bytes, size_t size)
{
    if (!running) {
        if (!failed && std::fwrite(bytes, 1, size, to) != size)
            failed = true;
        return !failed;
    }
    if (handed == 0) {
        // Nothing is being written yet, so the stream may be asked where it stands.
        handed_end = tell_file(to);
        write_out_from = handed_end;
    }
    if (handed_end >= 0)
        handed_end += static_cast<int64_t>(size);
    take_lock(&worker);
    // The slot is free: the write two before this one was done before the last call
    // returned.
    slots[handed % 2] = { to, bytes, size, handed_end };
    ++handed;
    tell_change_to_one(&worker);
    int64_t written_to = failed ? -1 : done_end;
    drop_lock(&worker);
    // Before the wait, not after it: once woken, the caller goes straight on to fill the
    // next buffer, which the thread may soon need.
    if (written_to > write_out_from) {
        begin_write_out(to, write_out_from, written_to);
        write_out_from = written_to;
    }
    take_lock(&worker);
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
