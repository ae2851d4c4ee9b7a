// File access shared by the patch writer and the project file: one way of replacing a
// file, used for patches and projects alike, and the opening and comparing of inputs.
// Paths are the program's 8-bit text; on Windows that is the system's ANSI code page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

// A file rewritten in place holds zero bytes here until the rest of it is on the disk:
// the length of a patch's or project's magic, so that every reader refuses a rewrite
// cut short.
constexpr size_t OUTPUT_HEAD_SIZE = 5;

struct rewrite_state;

struct output_file {
    FILE* stream;
    std::string path; // as the user named it, for messages
    std::string target_path; // the file replaced: path, or where its links end
    std::string temp_path; // written until commit_output; empty when writing in place
    bool in_place; // the target itself is written (a device, or a folder we cannot write)
    int folder_fd; // the target's folder, for the rename and its sync; -1 when none
    int cleanup_slot; // where the signal cleanup holds temp_path; -1 when none
    int replaced_fd; // the file being replaced, held until the new one is in place; or -1
    rewrite_state* rewrite; // written in place: what the stream's writes need; or null
};

// Opens the file that will replace path. A link is followed to its final target (a
// dangling one names the file to make), but only where the kernel's protection of
// shared folders would follow it: another user's link in a sticky folder that anyone
// may write, unless it is the folder owner's, is refused with "Can't follow link %s: it
// belongs to another user in a shared folder!" naming the link. A new file is created
// exclusively under a short unique name in the target's folder, never opening what is
// already there and never following a link; an existing target's permissions are
// carried over. A target that cannot be opened for writing (read-only) is refused; a
// writable one in a folder that cannot be written, and a device or pipe, are written in
// place. A file rewritten in place is locked for the whole rewrite, so rewrites of one
// file run one after another; its first OUTPUT_HEAD_SIZE bytes are zeroed and synced
// before any other byte reaches it, and written last. Temporary files of builds that
// died are removed from the folder first. On failure shows "Can't create file %s!" with
// path and returns false.
bool open_output(HWND owner, const char* path, output_file* out);

// Takes a stream already open for writing (standard output) as the output: written as
// it is, synced where it is a file but never cut or emptied, and closed by commit_output
// or discard_output; path names it in messages.
void use_output_stream(FILE* stream, const char* path, output_file* out);

// Flushes the new file, syncs it to the disk, puts it in place of the target and syncs
// the folder; a file rewritten in place is cut to its new size and synced, then gets its
// first bytes and is synced again. A large replaced file is let go by a detached process,
// so that freeing its blocks, which some file systems do at a fraction of a second a
// gigabyte, does not hold up the caller. Any failed write on the stream, or a failed
// flush, sync, close or rename, shows "Can't write file %s!" with the path, removes the
// new file (empties a file rewritten in place) and returns false. A folder that cannot be
// synced after the rename shows "File %s is in place, but its folder could not be synced:
// it may not survive a power loss!" and returns false.
bool commit_output(HWND owner, output_file* out);

// Closes and removes the new file; the target keeps what it held. Written in place,
// the target is emptied if any of the new bytes reached it, so no partial file stays.
void discard_output(output_file* out);

// Has SIGINT, SIGTERM and SIGHUP remove the temporary files open_output made (and empty a
// file being rewritten in place) before the program ends as the signal would end it, and
// a file-size limit fail a write instead of ending the program; on Windows Ctrl+C,
// Ctrl+Break and the closing of the console do the same. For programs that run on a
// terminal or under a session (the command line, the Linux window); signals already
// ignored stay ignored.
void prepare_output_signals();

// Opens a regular file for binary reading; anything else (missing, a folder, a pipe)
// gives nullptr. With size, also tells the file's length, from what the opening learnt.
FILE* open_input(const char* path, int64_t* size = nullptr);

// What path names when it is there but is no regular file open_input would take: "a
// folder", "a FIFO", "a socket" or "a device"; nullptr for a regular file or nothing.
const char* non_file_kind(const char* path);

// The length of an open file, 64-bit on every platform. False when it cannot be told.
bool input_size(FILE* in, int64_t* size);

// Reads count bytes at position of an unbuffered input, past the stream, so that threads
// may read one file side by side (on Windows the reads of one handle take turns, and the
// file's position moves, which the stream's own reads seek past anyway). False when they
// are not all there.
bool read_input_at(FILE* in, int64_t position, void* into, size_t count);

// What tells one existing file from every other: its device and inode (so two hard links
// or a link and its target have one), or on Windows its volume and file index.
struct file_identity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const file_identity&) const = default;
};

// The identity of the file or folder path names; false when there is none to be told.
bool identify_file(const char* path, file_identity* identity);

// Whether path names the file of that identity: one look at path, for comparing many
// paths with one file.
bool names_file(const char* path, const file_identity& identity);

// True when both paths name one existing file (identify_file).
bool same_file(const char* a, const char* b);

// Makes the folder that holds path the current directory; false, with errno set, when
// it cannot be entered. A path without a folder leaves the current directory as it is.
bool enter_folder_of(const char* path);

// The folder part of path as it is written, without the separator after it unless it is
// the root ("/", "C:\"); empty for a bare name.
std::string folder_part(const std::string& path);

// path named from the root: a relative path follows the current directory's path, and on
// Windows takes the system's full form ("..", drive-relative names worked out). False,
// with errno set, when the current directory cannot be told or the result is no text of
// the code page.
bool absolute_path_of(const std::string& path, std::string* absolute);

// The current directory named from the root; false, with errno set, when it cannot be told.
bool current_folder(std::string* folder);

// As absolute_path_of, for many paths in one folder: folder is the current directory as
// current_folder names it, which a relative path follows without the system being asked
// for it again (on Windows the system's full form is taken, as there).
bool absolute_path_from(const std::string& folder, const std::string& path, std::string* absolute);

// A path written as UTF-8 (in a recipe) as the program's 8-bit text, and back: on Windows
// through the code page, elsewhere as it is. False when it has no spelling in the other.
bool path_from_utf8(const std::string& text, std::string* path);
bool path_to_utf8(const std::string& path, std::string* text);
