// Insert records, streamed: the file is read in large chunks and each chunk's records are
// assembled in one buffer and handed to the patch stream in a single write.
#include "patch/records.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "patch/address.h"

// A whole number of 255-byte runs and of 2048-byte sectors, so that no record straddles
// two chunks in any mode: runs start every 255 bytes from the insert's start, and in
// raw-sector mode the insert starts on a sector and each sector is cut the same way.
constexpr size_t READ_CHUNK = MAX_RECORD_LENGTH * SECTOR_USER_DATA_SIZE;
// At most one head per 255 bytes plus one more per sector.
constexpr size_t ASSEMBLY_SIZE = READ_CHUNK
    + RECORD_HEAD_SIZE * (READ_CHUNK / MAX_RECORD_LENGTH + READ_CHUNK / SECTOR_USER_DATA_SIZE);

// Module-level so a list of many small inserts does not allocate per insert.
static unsigned char chunk[READ_CHUNK];
static unsigned char assembled[ASSEMBLY_SIZE];

records_result write_insert_records(
    FILE* in, int64_t size, insert_mode mode, int32_t value, FILE* out)
{
    records_result result = { RECORDS_WRITTEN, 0 };
    if (!is_insert_mode(mode))
        return { RECORDS_INVALID_MODE, 0 };
    if (!insert_fits(mode, value, size))
        return { RECORDS_DO_NOT_FIT, 0 };
    if (size == 0)
        return result;
    if (std::fseek(in, 0, SEEK_SET) != 0)
        return { RECORDS_READ_FAILED, 0 };

    const int64_t start = logical_start(mode, value);
    for (int64_t done = 0; done < size;) {
        size_t wanted = static_cast<size_t>(std::min<int64_t>(READ_CHUNK, size - done));
        if (std::fread(chunk, 1, wanted, in) != wanted) {
            result.status = RECORDS_READ_FAILED;
            return result;
        }
        unsigned char* at = assembled;
        int64_t records = 0;
        for (size_t used = 0; used < wanted;) {
            int64_t position = start + done + static_cast<int64_t>(used);
            size_t length = std::min<size_t>(MAX_RECORD_LENGTH, wanted - used);
            if (mode == INSERT_BIN_SECTOR)
                length = std::min<size_t>(
                    length, SECTOR_USER_DATA_SIZE - position % SECTOR_USER_DATA_SIZE);
            put_le32(at, static_cast<uint32_t>(image_offset(mode, position)));
            at[4] = static_cast<unsigned char>(length);
            // Nearly every record is full: a copy of constant size compiles to a few
            // vector moves, where a variable one becomes a slow string instruction.
            if (length == MAX_RECORD_LENGTH)
                std::memcpy(at + RECORD_HEAD_SIZE, chunk + used, MAX_RECORD_LENGTH);
            else
                std::memcpy(at + RECORD_HEAD_SIZE, chunk + used, length);
            at += RECORD_HEAD_SIZE + length;
            used += length;
            ++records;
        }
        size_t bytes = static_cast<size_t>(at - assembled);
        if (std::fwrite(assembled, 1, bytes, out) != bytes) {
            result.status = RECORDS_WRITE_FAILED;
            return result;
        }
        result.records += records;
        done += static_cast<int64_t>(wanted);
    }
    return result;
}
