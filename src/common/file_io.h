// File access shared by the patch writer and the project file. Outputs are written
// beside their target and put in its place only when complete, so a failed build or
// save never harms the file that was already there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ui/platform.h"

struct output_file {
    FILE* stream;
    std::string path; // as the user named it, for messages
    std::string target_path; // the file replaced: path, or what its link points at
    std::string temp_path; // written until commit_output; empty when writing in place
};

// Opens a new file beside path for binary writing. A path that names a device or pipe
// is written in place, since such a thing cannot be replaced. On failure shows
// "Can't create file %s!" with path and returns false.
bool open_output(HWND owner, const char* path, output_file* out);

// Flushes and closes the new file and puts it in place of the target. Any failed write
// on the stream, or a failed flush, close or replace, shows "Can't write file %s!" with
// the target path, removes the new file and returns false.
bool commit_output(HWND owner, output_file* out);

// Closes and removes the new file; the target keeps what it held.
void discard_output(output_file* out);

// Opens a regular file for binary reading; anything else (missing, a folder, a pipe)
// gives nullptr.
FILE* open_input(const char* path);

// The length of an open file, 64-bit on every platform. False when it cannot be told.
bool input_size(FILE* in, int64_t* size);
