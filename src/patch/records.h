// The patch's data records: a writer that cuts runs of bytes into records of either
// layout, and the cutting of one insert file into runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/state.h"
#include "patch/address.h"
#include "patch/header.h"

struct image_file;

constexpr int RECORD_HEAD_SIZE = 5; // PPF 2.0: 4-byte offset, 1-byte length
constexpr int PPF3_RECORD_HEAD_SIZE = 9; // PPF 3.0: 8-byte offset, 1-byte length
constexpr int MAX_RECORD_LENGTH = 255;
// A record whose first four offset bytes read "@BEG" is taken by some appliers for the
// start of the file_id.diz trailer, which silently ends their patching: no record starts
// at an offset whose low 32 bits are these, in either layout.
constexpr int64_t TRAILER_LOOKALIKE_OFFSET = 0x47454240;

inline bool is_trailer_lookalike(int64_t offset)
{
    return (static_cast<uint64_t>(offset) & 0xFFFFFFFF) == TRAILER_LOOKALIKE_OFFSET;
}

// Records are assembled here and handed to the patch stream in large writes. The last
// record is always still held, so that the end of the patch can be mended.
struct record_writer {
    FILE* out;
    patch_format format;
    image_file* undo_image; // each record's data is followed by these bytes as they were
    int64_t records;
    bool write_failed;
    bool read_failed; // the undo bytes could not be read
    size_t used;
    size_t last_at; // where the last record starts in the held bytes
    unsigned char written_tail[8]; // the last bytes already handed to out
    size_t written;
    int64_t position; // where in out the held bytes go
    bool writing_behind; // writes to out are made by a thread of their own
    size_t room; // how far the held bytes may reach before they are handed on
};

void start_records(record_writer* writer, FILE* out, patch_format format, image_file* undo_image);

// Bytes that go to the patch ahead of every record (its header), through the same
// buffer. False when a write failed.
bool put_head(record_writer* writer, const unsigned char* bytes, size_t size);

// Places length bytes at image position offset, cut into records of up to 255 bytes.
// When a record would start at a trailer lookalike offset, the one before it ends a byte
// early; a run that itself starts there begins a byte early with *byte_before, the byte
// the image holds at offset - 1 at this point of the patch (without it the run is
// written as it is: callers give it wherever a run can start there).
// False when a write or an undo read failed.
bool put_run(record_writer* writer, int64_t offset, const unsigned char* data, size_t length,
    const unsigned char* byte_before = nullptr);

// Hands everything held to out and waits until it is written. A patch that ends without
// a trailer must not end in bytes that read as one (".DIZ" and a length): the last record
// is then split or written twice. False when a write failed.
bool finish_records(record_writer* writer, bool trailer_follows);

// Waits until every write handed to out is made; what is still held is not written. out may
// be written otherwise or closed once this returns. Every writer started ends with this
// or finish_records, also when the patch is given up. False when a write failed.
bool end_records(record_writer* writer);

enum records_status {
    RECORDS_WRITTEN, // every record of the insert is in the writer
    RECORDS_INVALID_MODE, // mode is not 1, 2 or 3; nothing written
    RECORDS_DO_NOT_FIT, // some byte would lie past where.last_position; nothing written
    RECORDS_AT_LOOKALIKE, // it would start at a trailer lookalike offset and no byte_before
    RECORDS_READ_FAILED, // in delivered fewer than size bytes, or undo bytes failed
    RECORDS_WRITE_FAILED, // a write to out failed
};

struct records_result {
    records_status status;
    int64_t records; // records added by this insert
};

// Where an insert goes: its mode and value, where the user data of each raw sector
// starts, and the highest image position a byte may take.
struct insert_placement {
    insert_mode mode;
    int64_t value;
    int64_t data_start = RAW_USER_DATA_START;
    int64_t last_position = MAX_IMAGE_POSITION;
};

// Adds the records that place the size bytes of in (read from where it stands: its
// start, when just opened) where `where` says: runs of 255 bytes, none of length 0, and
// in raw-sector mode none crossing a sector's 2048 bytes of user data. Mode and fit are
// checked before anything is written. byte_before is as for put_run, for the insert's
// first byte. Memory use does not depend on size.
records_result write_insert_records(FILE* in, int64_t size, const insert_placement& where,
    record_writer* writer, const unsigned char* byte_before = nullptr);
