// What a patch has placed so far, and the EDC and ECC it owes a raw image: every data
// sector a patch touches is left with check data that matches its new content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/state.h"

struct image_file;
struct record_writer;

// One insert as placed: its bytes come from a file or, for a few bytes the build makes
// itself, from here.
struct placed_insert {
    const char* path; // null: the bytes below
    unsigned char bytes[8];
    bool sectored; // byte i goes to sector first + i / 2048, data_start + i % 2048 into it
    int64_t first; // the first sector, or the image position of byte 0
    int64_t size;
    int64_t data_start;
    int64_t first_sector; // the raw sectors it touches, first to last
    int64_t last_sector;
};

placed_insert placed_in_sectors(
    const char* path, int64_t first_sector, int64_t size, int64_t data_start);
placed_insert placed_at(const char* path, int64_t position, int64_t size);

// The byte at position once everything placed so far is applied over the image (which
// may be null): false when no insert places it and there is no image, or a read failed
// (*failed_path then names the file, empty for the image).
bool placed_byte(const std::vector<placed_insert>& placed, image_file* image, int64_t position,
    unsigned char* value, std::string* failed_path);

enum check_data_status {
    CHECK_DATA_WRITTEN,
    CHECK_DATA_READ_FAILED, // *failed_path names the file, empty for the image
    CHECK_DATA_WRITE_FAILED,
};

// For each mode 1 and mode 2 form 1 sector of the raw image that the placed inserts
// touch: the sector as the patch leaves it (a later insert winning over an earlier one),
// its EDC and parity computed again, and records for the check-data bytes that change.
// Other sectors are left as the inserts leave them.
check_data_status write_check_data(const std::vector<placed_insert>& placed, image_file* image,
    record_writer* writer, std::string* failed_path);
