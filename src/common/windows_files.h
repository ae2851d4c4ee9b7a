// Windows only: the system's file calls that file_io needs, over the program's 8-bit
// paths. Those are text of the system's ANSI code page, so every path is converted by
// the system's own conversion and passed to the wide calls, never read as UTF-8. Only
// standard types cross this header, so the core never meets windows.h beside the
// window calls it may declare itself.
#pragma once

#ifdef _WIN32

#include <cstdio>
#include <string>

enum windows_path_kind {
    WINDOWS_MISSING,
    WINDOWS_FOLDER,
    WINDOWS_READ_ONLY, // a file with the read-only attribute
    WINDOWS_FILE,
    WINDOWS_BAD_NAME, // not text of the code page, or empty
};
windows_path_kind windows_kind_of(const char* path);

// _wfopen of the converted path; nullptr on failure.
FILE* windows_open(const char* path, const wchar_t* mode);

// Whether the stream is a file on a disk, not a device, pipe or console.
bool windows_on_disk(FILE* stream);

// ReadFile at a position of the stream's file, which the stream's own reads seek past
// anyway; false when not all count bytes are there.
bool windows_read_at(FILE* stream, long long position, void* into, size_t count);

// Whether an existing path opens for writing, and whether it is a file on a disk.
bool windows_opens_for_writing(const char* path, bool* on_disk);

// The volume serial number and file index of what path names; false when it cannot be
// opened to be asked.
bool windows_identify_file(const char* path, uint64_t* volume, uint64_t* index);
// Sets errno (ENOENT, EACCES or EINVAL) when the folder cannot be entered.
bool windows_enter_folder_of(const char* path);
// The folder part of path, its separator kept only after a root ("C:\", "\").
std::string windows_folder_part(const char* path);
// GetFullPathName of path, back in the code page; false with errno set when it fails or
// the full path holds a character the code page lacks.
bool windows_full_path(const char* path, std::string* full);

// path in UTF-8, for the libraries that take their paths so on Windows (libcdio's); false
// when it is not text of the code page.
bool windows_utf8_path(const char* path, std::string* utf8);

// The folder part of path with its separator ("" for a bare name); false when path is
// not text of the code page or ends in a separator.
bool windows_folder_of(const char* path, std::string* folder);

// Creates path exclusively for binary writing, never opening what is there, and open to
// deletion by name while it is written. Returns its descriptor, or -1 with *error set to
// the errno value.
int windows_create_new(const char* path, int* error);

// Puts temp in place of target: ReplaceFile where target exists, keeping its attributes
// and permissions, otherwise a move that replaces whatever arrived meanwhile.
bool windows_replace(const char* temp, const char* target);
void windows_remove(const char* path);

// Flushes the stream's file to the disk, first cutting it at the stream's position when
// cut_here. True for a stream that is no file on a disk.
bool windows_sync(FILE* stream, bool cut_here);
// Empties a file on a disk written in place, whatever of the stream reached it.
void windows_empty(FILE* stream);
// Locks the whole of a file on a disk for this program, waiting for another's lock to
// go; true for a stream that is no file on a disk.
bool windows_lock(FILE* stream);

// Has Ctrl+C, Ctrl+Break and the closing of the console delete the files named through
// windows_remove_on_interrupt before the program ends, with the status they give.
void windows_remove_on_interrupt_start();
// Names path for deletion on an interrupt; returns its slot, or -1 when none is free.
int windows_remove_on_interrupt(const char* path);
// Forgets the slot's file (-1: none).
void windows_forget_on_interrupt(int slot);

// A path between UTF-8 (recipes) and the code page; false when it has no spelling there.
bool windows_from_utf8(const std::string& text, std::string* ansi);
bool windows_to_utf8(const std::string& ansi, std::string* text);

unsigned long windows_process_id();
// Deletes, in folder, the files that owner_of gives a process for when that process has
// ended. A file still open in a running build cannot be deleted, and stays.
void windows_remove_stale(const std::string& folder, unsigned long (*owner_of)(const char* name));

#endif
