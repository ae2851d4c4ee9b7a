// What each byte of a CD image is: the parts of its ISO 9660 filesystem that are neither
// files nor folders (system area, volume descriptors, path tables, read from the primary
// volume descriptor), and, in a raw image, which bytes of a sector are its header and
// its check data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_file.h"

enum iso_area_kind {
    ISO_AREA_SYSTEM, // sectors 0 to 15
    ISO_AREA_DESCRIPTORS, // from sector 16 to the set terminator
    ISO_AREA_PATH_TABLE,
};

struct iso_area {
    int64_t first_sector;
    int64_t sectors;
    iso_area_kind kind;
};

// The areas of image's filesystem, in no particular order, its track starting origin
// sectors into image and the areas' sectors counted from there. False, with what is wrong
// in *damage, when sector 16 holds no primary volume descriptor or its path table claims
// no room or more than any path table needs.
bool read_iso_areas(
    image_file* image, int64_t origin, std::vector<iso_area>* areas, std::string* damage);

// The 2048 bytes of logical sector sector (its user data, in a raw image). False when
// they are not all there or the raw sector holds no 2048 bytes of data.
bool read_logical_sector(image_file* image, int64_t sector, unsigned char* into);

enum sector_part {
    PART_USER_DATA,
    PART_HEADER, // a raw sector's sync, header and subheader
    PART_CHECK_DATA, // a raw sector's EDC and parity (or what follows form 2 data)
};

// Where image position at lies: its logical sector, the part of the sector, and how
// many bytes from at on stay in that part. head holds the raw sector's first 24 bytes
// (unused for an image of 2048-byte sectors).
sector_part part_of_position(
    image_layout layout, const unsigned char* head, int64_t at, int64_t* sector, int64_t* run);
