/* The disk floor of a build on Linux: copies a file the way the build writes a patch, and
 * no more. A temporary file is made in the destination's folder, filled with reads and
 * writes of about a megabyte from one page-aligned buffer, the write-out of each block
 * begun as it is written (sync_file_range of just that block, as the build begins it for
 * the writes it has made since the last), synced, renamed over the destination, and the
 * folder synced. One thread, plain system calls, C and its library alone: what any
 * program that writes a patch durably must do, and what it must load to start.
 *
 * The blocks are 255 pages, the size of the build's reads, not 256: on the virtual
 * machine measured, writes of exactly 1 MiB at 1 MiB offsets took two to three times as
 * long in many runs (the page cache takes them in large folios, whose fresh memory the
 * host has to supply first), and a floor must not be slower than it need be.
 *
 *   floor_copy SOURCE DESTINATION
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define BLOCK (255 * 4096)

static _Alignas(4096) unsigned char buffer[BLOCK];

static int fail(const char* what, const char* path)
{
    fprintf(stderr, "floor_copy: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

static int write_all(int fd, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        bytes += written;
        size -= (size_t)written;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: floor_copy SOURCE DESTINATION\n");
        return 2;
    }
    const char* source = argv[1];
    const char* destination = argv[2];
    char folder[PATH_MAX];
    char temporary[PATH_MAX];
    const char* slash = strrchr(destination, '/');
    if (slash == NULL)
        strcpy(folder, ".");
    else
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - destination + 1), destination);
    if (snprintf(temporary, sizeof temporary, "%s.floor-copy.tmp", destination)
        >= (int)sizeof temporary) {
        errno = ENAMETOOLONG;
        return fail("cannot create", destination);
    }

    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open", source);
    int folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return fail("cannot open", folder);
    int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return fail("cannot create", temporary);

    off_t written = 0;
    for (;;) {
        ssize_t got = read(in, buffer, BLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail("cannot read", source);
        if (got == 0)
            break;
        if (!write_all(out, buffer, (size_t)got))
            return fail("cannot write", temporary);
        // Only begun, never waited for: the sync below reports any error.
        sync_file_range(out, written, got, SYNC_FILE_RANGE_WRITE);
        written += got;
    }
    if (fsync(out) != 0)
        return fail("cannot sync", temporary);
    if (close(out) != 0)
        return fail("cannot close", temporary);
    if (rename(temporary, destination) != 0)
        return fail("cannot rename to", destination);
    if (fsync(folder_fd) != 0)
        return fail("cannot sync", folder);
    close(folder_fd);
    close(in);
    return 0;
}
