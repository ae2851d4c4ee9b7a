// Cutting one insert file into the patch's data records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/state.h"

constexpr int RECORD_HEAD_SIZE = 5; // 4-byte offset, 1-byte length
constexpr int MAX_RECORD_LENGTH = 255;

enum records_status {
    RECORDS_WRITTEN, // every record of the insert is in out
    RECORDS_INVALID_MODE, // mode is not 1, 2 or 3; nothing written
    RECORDS_DO_NOT_FIT, // some byte would lie outside 0..2147483647; nothing written
    RECORDS_READ_FAILED, // in delivered fewer than size bytes
    RECORDS_WRITE_FAILED, // a write to out failed
};

struct records_result {
    records_status status;
    int64_t records; // records written to out
};

// Writes the records that place the size bytes of in (read from its start) at the
// position mode and value name: runs of 255 bytes, none of length 0, and in raw-sector
// mode none crossing a sector's 2048 bytes of user data. Mode and fit are checked before
// anything is written. Memory use does not depend on size.
records_result write_insert_records(
    FILE* in, int64_t size, insert_mode mode, int32_t value, FILE* out);
