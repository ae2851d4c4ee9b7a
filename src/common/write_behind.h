// Writes made by a thread of their own, one at a time and in the order given, so that a
// caller can fill its next buffer while the last one goes to the file; on Linux the
// write-out of what was written to the disk is begun after each. One such writer at a
// time in the program.
#pragma once

#include <cstddef>
#include <cstdio>

// What the thread is called where threads have names (as top -H shows them).
constexpr char WRITER_THREAD_NAME[] = "patch writer";

// Starts the thread. Where none can be made, write_behind writes in line instead.
void write_behind_start();

// Has size bytes written to stream after every write handed on before. Once the thread
// runs it returns as soon as the write before this one is done; the bytes must then stay
// as they are until the next call returns or write_behind_end. False when this write (in
// line) or an earlier one failed; nothing more is written after a failure.
bool write_behind(FILE* stream, const unsigned char* bytes, size_t size);

// Waits for the last write, ends the thread, and tells whether every write handed on was
// made. Without a thread running, true.
bool write_behind_end();
