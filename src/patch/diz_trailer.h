// The optional file_id.diz trailer that closes a patch.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "patch/header.h"
#include "platform/platform.h"

struct record_writer;

constexpr long DIZ_LIMIT = 3072;

// The trailer: DIZ_BEGIN_MARK, the text with one closing zero byte, DIZ_END_MARK, then
// the length of that text as a little-endian integer, 32-bit in PPF 2.0, 16-bit in 3.0.
inline constexpr char DIZ_BEGIN_MARK[] = "@BEGIN_FILE_ID.DIZ";
inline constexpr char DIZ_END_MARK[] = "@END_FILE_ID.DIZ";
constexpr size_t DIZ_BEGIN_SIZE = sizeof DIZ_BEGIN_MARK - 1;
constexpr size_t DIZ_END_SIZE = sizeof DIZ_END_MARK - 1;

enum diz_status {
    DIZ_NOT_ADDED, // no file_id.diz, or the user said No
    DIZ_ADDED, // the whole trailer is in the record
    DIZ_TOO_LARGE, // over 3072 bytes: warned, nothing to add, the patch goes on
    DIZ_READ_FAILED, // "Can't read file %s!" shown; the patch must not be kept
    DIZ_WRITE_FAILED, // the records or the trailer could not be written
};

struct diz_trailer {
    unsigned char bytes[DIZ_BEGIN_SIZE + DIZ_LIMIT + 1 + DIZ_END_SIZE + 4];
    size_t size;
};

// The name under which file_id.diz lies in the current directory, as the trailer would
// read it; false when there is none.
bool find_diz(std::string* name);

// Looks for file_id.diz in the current directory (any letter case on POSIX), asks over
// owner whether to add it, and lays out its text, trailing zero bytes dropped and one
// zero byte added, between "@BEGIN_FILE_ID.DIZ" and "@END_FILE_ID.DIZ" with its length.
// With path, that file's text is laid out, without a question; when it cannot be opened,
// "File %s not found!" names it and the patch must not be kept. append_diz_trailer
// writes it after the last record.
diz_status read_diz_trailer(
    HWND owner, patch_format format, diz_trailer* trailer, const char* path = nullptr);

// Asks about file_id.diz as read_diz_trailer does (or takes the file at path), then ends
// the patch: its records are finished knowing whether a trailer follows (a patch without
// one must not end in bytes that read as one), and the trailer, when there is one, is
// written after them. On DIZ_READ_FAILED nothing is finished; the caller still ends the
// records.
diz_status append_diz_trailer(HWND owner, record_writer* writer, const char* path = nullptr);
