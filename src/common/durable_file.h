// A file changed where it lies and made durable: an image patched in place and the
// journal that keeps its old bytes. Reads and writes at positions, growing and cutting,
// syncing to the disk, and a lock that tells a journal in use from one left behind.
// Paths are the program's 8-bit text, as in file_io.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct durable_file {
    int fd = -1;
    FILE* stream = nullptr; // what owns fd, where it came from a stream
    bool owned = false; // closed by durable_close
};

enum durable_open_status {
    DURABLE_OPENED,
    DURABLE_MISSING,
    DURABLE_BUSY, // another process holds its lock
    DURABLE_FAILED, // errno tells why
};

// Opens an existing regular file for reading and writing; false (errno set) otherwise.
bool durable_open(const char* path, durable_file* file);

// Opens an existing regular file for reading only.
bool durable_open_to_read(const char* path, durable_file* file);

// Creates path exclusively (never opening what is there, never following a link), readable
// by its owner only, and takes its lock. False with errno set (EEXIST when it exists).
bool durable_create_locked(const char* path, durable_file* file);

// Opens an existing file for reading and writing and takes its lock, without waiting.
durable_open_status durable_open_locked(const char* path, durable_file* file);

// The descriptor of a stream the caller keeps owning, flushed first.
bool durable_of_stream(FILE* stream, durable_file* file);

bool durable_read(durable_file* file, int64_t at, void* into, size_t count);
bool durable_write(durable_file* file, int64_t at, const void* bytes, size_t count);
bool durable_size(durable_file* file, int64_t* size);
// Grows (with zero bytes) or cuts the file to size.
bool durable_resize(durable_file* file, int64_t size);
// Every byte written so far, and the file's size, on the disk.
bool durable_sync(durable_file* file);
// Copies the count bytes at position at of one file to the same position of another.
bool durable_copy(durable_file* from, durable_file* to, int64_t at, int64_t count);
// Closes an owned file (releasing its lock); false when the close reports a failure.
bool durable_close(durable_file* file);

// Syncs the folder that holds path, so a file made or removed there stays so. True where
// the system keeps folders durable by itself (Windows).
bool durable_sync_folder_of(const char* path);

// Removes path and syncs its folder; false (errno set) when it cannot be removed.
bool durable_remove(const char* path);

#ifndef _WIN32
// Closes fd. A large file that has lost its last name is closed by a detached process
// instead, so that the freeing of its blocks or pages does not hold up the caller.
void close_let_go(int fd);
#endif

// Removes the file that file has open at path and closes it. Where the system allows,
// the lock is held until the name is gone, so no other run finds it unlocked.
bool durable_close_and_remove(durable_file* file, const char* path);
