// Files changed in place (durable_file.h): positioned reads and writes, sync, and a lock,
// through the descriptor calls on POSIX systems and the handle calls on Windows.
#include "common/durable_file.h"

#include <cerrno>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "common/windows_files.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "common/file_io.h"
#endif

// The most that one ReadFile or WriteFile is asked for, and the buffer size of durable_copy's own
// loop.
constexpr size_t COPY_BLOCK = 1 << 20;

#ifdef _WIN32

// The handle still belongs to the descriptor, so it must not be closed by itself.
static HANDLE handle_of(const durable_file* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file->fd));
}

// The lock is one byte far past any real end, so no read or write of the file meets it.
static bool lock_file(durable_file* file)
{
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7fffff00;
    // Fails at once instead of waiting when another handle holds the byte.
    return LockFileEx(
               handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)
        != 0;
}

// The default mode opens an existing file for reading and writing and never creates one. The
// descriptor is the stream's own, which is why durable_close closes the stream and not both.
static bool open_stream(const char* path, durable_file* file, const wchar_t* mode = L"r+b")
{
    file->stream = windows_open(path, mode);
    if (file->stream == nullptr)
        return false;
    file->fd = _fileno(file->stream);
    file->owned = true;
    if (!windows_on_disk(file->stream)) {
        // Closed before errno is set, because closing may change errno.
        durable_close(file);
        errno = EINVAL;
        return false;
    }
    return true;
}

bool durable_open(const char* path, durable_file* file)
{
    *file = durable_file {};
    return open_stream(path, file);
}

bool durable_open_to_read(const char* path, durable_file* file)
{
    *file = durable_file {};
    return open_stream(path, file, L"rb");
}

bool durable_create_locked(const char* path, durable_file* file)
{
    *file = durable_file {};
    int error = 0;
    file->fd = windows_create_new(path, &error);
    if (file->fd < 0) {
        errno = error;
        return false;
    }
    // Set before the lock is tried, or durable_close would leave the descriptor open on failure.
    file->owned = true;
    if (!lock_file(file)) {
        durable_close(file);
        // A creation that fails at the lock takes its new file away again, after the close, since
        // an open file cannot be removed here.
        windows_remove(path);
        errno = EACCES;
        return false;
    }
    return true;
}

durable_open_status durable_open_locked(const char* path, durable_file* file)
{
    *file = durable_file {};
    // Asked before the open, whose plain true or false could not tell a missing file from one that
    // cannot be opened.
    if (windows_kind_of(path) == WINDOWS_MISSING)
        return DURABLE_MISSING;
    if (!open_stream(path, file))
        return DURABLE_FAILED;
    if (!lock_file(file)) {
        durable_close(file);
        return DURABLE_BUSY;
    }
    return DURABLE_OPENED;
}

bool durable_read(durable_file* file, int64_t at, void* into, size_t count)
{
    char* bytes = static_cast<char*>(into);
    while (count > 0) {
        // Each call carries its own offset, split in two 32-bit halves: 5 GiB (0x140000000) gives
        // Offset 0x40000000 and OffsetHigh 1.
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
        DWORD want
            = count > COPY_BLOCK ? static_cast<DWORD>(COPY_BLOCK) : static_cast<DWORD>(count);
        DWORD got = 0;
        // The whole count must be there: meeting the end of the file early is a failure, though
        // part of the buffer may already be filled.
        if (!ReadFile(handle_of(file), bytes, want, &got, &where) || got == 0) {
            errno = EIO;
            return false;
        }
        bytes += got;
        at += got;
        count -= got;
    }
    return true;
}

bool durable_write(durable_file* file, int64_t at, const void* from, size_t count)
{
    const char* bytes = static_cast<const char*>(from);
    while (count > 0) {
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
        DWORD want
            = count > COPY_BLOCK ? static_cast<DWORD>(COPY_BLOCK) : static_cast<DWORD>(count);
        DWORD put = 0;
        if (!WriteFile(handle_of(file), bytes, want, &put, &where) || put == 0) {
            errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
        bytes += put;
        at += put;
        count -= put;
    }
    return true;
}

bool durable_size(durable_file* file, int64_t* size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_of(file), &length))
        return errno = EIO, false;
    *size = length.QuadPart;
    return true;
}

bool durable_resize(durable_file* file, int64_t size)
{
    LARGE_INTEGER to;
    to.QuadPart = size;
    // SetEndOfFile cuts or extends at the file pointer, so the pointer moves first. Reads and
    // writes here name their own offsets and do not depend on it.
    if (!SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)
        || !SetEndOfFile(handle_of(file)))
        return errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO, false;
    return true;
}

bool durable_sync(durable_file* file)
{
    return FlushFileBuffers(handle_of(file)) != 0 || (errno = EIO, false);
}

bool durable_close(durable_file* file)
{
    bool closed = true;
    // fclose closes the descriptor beneath it too, so just one of the two is called. A file that
    // is not owned stays open and counts as closed.
    if (file->owned)
        closed = file->stream != nullptr ? std::fclose(file->stream) == 0 : _close(file->fd) == 0;
    *file = durable_file {};
    return closed;
}

bool durable_sync_folder_of(const char*)
{
    return true; // NTFS keeps its folders by its own journal
}

bool durable_remove(const char* path)
{
    windows_remove(path);
    // Judged by whether the name is gone, so a file that was not there to begin with counts as
    // removed.
    return windows_kind_of(path) == WINDOWS_MISSING || (errno = EACCES, false);
}

bool durable_close_and_remove(durable_file* file, const char* path)
{
    // An open file cannot lose its name here.
    durable_close(file);
    return durable_remove(path);
}

#else

static bool lock_file(durable_file* file)
{
    // The lock belongs to the open file, not the process: copies of the descriptor made by fork
    // share it, and it ends when the last of them closes.
    return flock(file->fd, LOCK_EX | LOCK_NB) == 0;
}

static bool open_regular(const char* path, durable_file* file, int mode = O_RDWR)
{
    *file = durable_file {};
    file->fd = open(path, mode | O_CLOEXEC);
    if (file->fd < 0)
        return false;
    file->owned = true;
    struct stat status;
    // Asks the open descriptor, not the path, so the file checked is the one that was opened.
    // Folders, devices and pipes are refused with EINVAL.
    if (fstat(file->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        durable_close(file);
        errno = EINVAL;
        return false;
    }
    return true;
}

bool durable_open(const char* path, durable_file* file)
{
    return open_regular(path, file);
}

bool durable_open_to_read(const char* path, durable_file* file)
{
    return open_regular(path, file, O_RDONLY);
}

bool durable_create_locked(const char* path, durable_file* file)
{
    *file = durable_file {};
    // O_EXCL makes an existing name, even a symbolic link, a failure, so the file is always a new
    // one; 0600 leaves it to its owner alone.
    file->fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file->fd < 0)
        return false;
    file->owned = true;
    if (!lock_file(file)) {
        // Kept aside because the close and the unlink may overwrite the reason the lock failed.
        int error = errno;
        durable_close(file);
        unlink(path);
        errno = error;
        return false;
    }
    return true;
}

durable_open_status durable_open_locked(const char* path, durable_file* file)
{
    if (!open_regular(path, file))
        return errno == ENOENT ? DURABLE_MISSING : DURABLE_FAILED;
    if (!lock_file(file)) {
        // Read before durable_close can change errno. EWOULDBLOCK means another holder; any other
        // error is a failure of the lock itself.
        bool busy = errno == EWOULDBLOCK;
        durable_close(file);
        return busy ? DURABLE_BUSY : DURABLE_FAILED;
    }
    return DURABLE_OPENED;
}

bool durable_read(durable_file* file, int64_t at, void* into, size_t count)
{
    char* bytes = static_cast<char*>(into);
    while (count > 0) {
        // pread leaves the file offset alone and may return less than asked; with 10 wanted and 4
        // got, the next round asks for 6 at the offset 4 further on.
        ssize_t got = pread(file->fd, bytes, count, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // End of file before the count is reached: pread sets no errno for it, so one is
            // supplied.
            if (got == 0)
                errno = EIO;
            return false;
        }
        bytes += got;
        at += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool durable_write(durable_file* file, int64_t at, const void* from, size_t count)
{
    const char* bytes = static_cast<const char*>(from);
    while (count > 0) {
        ssize_t put = pwrite(file->fd, bytes, count, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that takes nothing sets no errno either; it is reported as a full disk
            // rather than tried forever.
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += put;
        at += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool durable_size(durable_file* file, int64_t* size)
{
    struct stat status;
    if (fstat(file->fd, &status) != 0)
        return false;
    *size = status.st_size;
    return true;
}

bool durable_resize(durable_file* file, int64_t size)
{
    int result;
    // A signal may interrupt the call before it is done, so it is repeated. Growing the file this
    // way fills the new part with zeros.
    do
        result = ftruncate(file->fd, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool durable_sync(durable_file* file)
{
    return fsync(file->fd) == 0;
}

bool durable_close(durable_file* file)
{
    bool closed = true;
    if (file->owned)
        closed = file->stream != nullptr ? std::fclose(file->stream) == 0 : close(file->fd) == 0;
    *file = durable_file {};
    return closed;
}

// Syncing a file does not cover its name: an entry made, renamed or removed is on disk only once
// its folder is synced.
bool durable_sync_folder_of(const char* path)
{
    std::string folder = folder_part(path);
    // A bare file name has no folder part and stands in the current folder.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    int error = errno;
    close(fd);
    errno = error;
    return synced;
}

bool durable_remove(const char* path)
{
    // False can also mean that the name is gone but its removal is not yet known to be on disk.
    return unlink(path) == 0 && durable_sync_folder_of(path);
}

// Large files that lose their last name are closed by a grandchild that keeps
// nothing else open and leaves the session, so the caller goes on at once and nothing
// waits on pipes or a terminal the freeing does not need. The grandchild waits for the
// caller's copy to close first, so that its own close is the one that frees.
constexpr off_t FREED_IN_BACKGROUND = 32 << 20;

// Takes the descriptor over and closes it on every path; when any condition for the background way
// fails, the plain close at the end does the work.
void close_let_go(int fd)
{
    if (fd < 0)
        return;
    struct stat status;
    int caller_done[2];
    // With another name left (st_nlink above 0) closing would free nothing, and below 32 MiB the
    // forks are not used. The pipe is made last, so no other failed test leaves one open.
    if (fstat(fd, &status) == 0 && status.st_nlink == 0 && status.st_size >= FREED_IN_BACKGROUND
        && pipe2(caller_done, O_CLOEXEC) == 0) {
        // Two forks, so that the middle child exits at once and the wait below is short; the
        // orphaned grandchild is reaped by the system, not by the caller.
        pid_t child = fork();
        if (child == 0) {
            // Only async-signal-safe calls: the caller may have threads.
            if (fork() == 0) {
                setsid();
                // Every other descriptor goes, a lock or the caller's pipes among them; where
                // the system cannot close them, the freeing is left to this child's parent,
                // which the caller waits for.
                unsigned low = static_cast<unsigned>(std::min(fd, caller_done[0]));
                // With descriptors 7 and 9 kept, the calls close 0 to 6, then 8, then 10 and up.
                // The tests skip empty ranges, which close_range refuses, and keep low - 1 from
                // wrapping at 0. The pipe's write end must be among those closed, or the read
                // below would wait on this process itself.
                unsigned high = static_cast<unsigned>(std::max(fd, caller_done[0]));
                if ((low > 0 && close_range(0, low - 1, 0) != 0)
                    || (low + 1 < high && close_range(low + 1, high - 1, 0) != 0)
                    || close_range(high + 1, ~0u, 0) != 0)
                    _exit(0);
                char none;
                // Nothing is ever written: the read returns 0 once the last write end is closed,
                // the caller's included.
                while (read(caller_done[0], &none, 1) < 0 && errno == EINTR) { }
                close(fd);
            }
            // _exit, not exit: the caller's exit handlers and unflushed streams must not run or be
            // written a second time here.
            _exit(0);
        }
        // Before the pipe's write end, whose closing tells the grandchild that this copy is gone.
        close(fd);
        close(caller_done[1]);
        close(caller_done[0]);
        // Collects the middle child so that no zombie stays. If fork failed there is none, and the
        // close above has already freed the file.
        if (child > 0)
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return;
    }
    close(fd);
}

bool durable_close_and_remove(durable_file* file, const char* path)
{
    // The name goes while the file is still open, so a lock on it holds until nobody can open it
    // by that path.
    bool removed = durable_remove(path);
    int error = errno;
    // Only a bare descriptor can be handed over: a stream needs fclose, and a file that is not
    // owned must stay open.
    if (removed && file->owned && file->stream == nullptr) {
        // Its name gone and the folder synced, its space is freed without waiting.
        close_let_go(file->fd);
        *file = durable_file {};
    } else {
        durable_close(file);
    }
    // The caller gets the removal's error, not one left by closing.
    errno = error;
    return removed;
}

#endif

bool durable_of_stream(FILE* stream, durable_file* file)
{
    *file = durable_file {};
    // Bytes still in the stream's buffer would be missing from reads, sizes and syncs made through
    // the descriptor. The file is not marked as owned, so durable_close leaves the stream open for
    // its owner.
    if (std::fflush(stream) != 0)
        return false;
#ifdef _WIN32
    file->fd = _fileno(stream);
#else
    file->fd = fileno(stream);
#endif
    return file->fd >= 0;
}

// Copies the range to the same offset in the other file. On failure, part of the range may already
// be written.
bool durable_copy(durable_file* from, durable_file* to, int64_t at, int64_t count)
{
    int64_t done = 0;
#ifdef __linux__
    // In the kernel, and on file systems that share blocks, without copying at all.
    while (done < count) {
        off_t in = static_cast<off_t>(at + done), out = static_cast<off_t>(at + done);
        int64_t left = count - done;
        // Works on the offsets passed in, not the files' own, and asks for at most 1 GiB at a
        // time; a short copy just goes round again.
        ssize_t copied = copy_file_range(from->fd, &in, to->fd, &out,
            left > (1 << 30) ? size_t { 1 << 30 } : static_cast<size_t>(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0) {
            // Zero bytes means the source ends inside the range. The errors named here would stop
            // the loop below as well, so they end the copy at once.
            if (copied == 0 || errno == ENOSPC || errno == EIO || errno == EFBIG)
                return copied == 0 ? (errno = EIO, false) : false;
            break; // not offered between these files: copied below
        }
        done += copied;
    }
#endif
    // Also the way out for a count of 0, before any buffer is allocated.
    if (done == count)
        return true;
    std::vector<unsigned char> block(COPY_BLOCK);
    // Goes on from what the kernel already copied. A count of 2,500,000 from the start takes two
    // blocks of 1,048,576 and one of 402,848.
    while (done < count) {
        int64_t left = count - done;
        size_t want
            = left < static_cast<int64_t>(COPY_BLOCK) ? static_cast<size_t>(left) : COPY_BLOCK;
        if (!durable_read(from, at + done, block.data(), want)
            || !durable_write(to, at + done, block.data(), want))
            return false;
        done += static_cast<int64_t>(want);
    }
    return true;
}
