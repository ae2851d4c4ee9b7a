// What a patch has placed so far and, with the image at hand, the changes it makes to
// it: every sector the inserts touch as the patch leaves it, its check data that of the
// kind it then has, and records for the bytes that differ from the image, no others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/raw_sector.h"

struct image_file;
struct record_writer;

// One insert as placed: its bytes come from a file or, for a few bytes the build makes
// itself, from here.
struct placed_insert {
    const char* path; // null: the bytes below
    unsigned char bytes[8];
    bool sectored; // byte i goes to sector first + i / unit, data_start + i % unit into it
    int64_t first; // the first sector, or the image position of byte 0
    int64_t size;
    int64_t data_start;
    // The bytes each sector takes of a sectored insert: its 2048 bytes of user data, or a
    // whole 2336-byte unit of an XA stream (subheader, data and check data, 16 bytes in).
    int64_t unit;
    // For a sectored insert into a raw image: the kind every sector it goes into must
    // have in the image, checked as the sectors are read; SECTOR_NOT_DATA when the build
    // checked them already.
    sector_kind needs_kind;
};

placed_insert placed_in_sectors(
    const char* path, int64_t first_sector, int64_t size, int64_t data_start);
placed_insert placed_at(const char* path, int64_t position, int64_t size);
placed_insert placed_xa_units(const char* path, int64_t first_sector, int64_t size);

// The byte at position once everything placed so far is applied over the image (which
// may be null): false when no insert places it and there is no image, or a read failed
// (*failed_path then names the file, empty for the image).
bool placed_byte(const std::vector<placed_insert>& placed, image_file* image, int64_t position,
    unsigned char* value, std::string* failed_path);

enum image_changes_status {
    CHANGES_WRITTEN,
    CHANGES_READ_FAILED, // the fault's path names the file, empty for the image
    CHANGES_WRITE_FAILED,
    CHANGES_PARTIAL_SECTOR, // an insert reaches the raw image's last sector, which is cut short
    CHANGES_UNLIKE_SECTOR, // a sector is not of the kind an insert into it needs
};

// What stopped the records: the file a read failed in, or the sector and its kind.
struct image_changes_fault {
    std::string path;
    int64_t sector = -1;
    sector_kind kind = SECTOR_NOT_DATA;
};

// The records that turn the image into the image with every placed insert applied in
// order (a later one winning where it overlaps an earlier one). In a raw image each
// touched sector's check data is mended for the kind its patched content has
// (mend_check_data). Only runs of bytes that change are written: a record carries an
// unchanged byte only between two changed ones, where leaving it out would cost more
// than it saves. On CHANGES_PARTIAL_SECTOR the fault's sector is the one the image ends
// in; on CHANGES_UNLIKE_SECTOR it is the first sector whose kind an insert does not find
// (placed_insert::needs_kind), with the kind it has.
image_changes_status write_image_changes(const std::vector<placed_insert>& placed,
    image_file* image, record_writer* writer, image_changes_fault* fault);
