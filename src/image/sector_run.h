// The kinds of a run of raw sectors, told from their heads: read in large pieces, side
// by side on the processor's cores where the run is long, since a long BIN list entry's
// check reads as many sectors of the image as the build itself then reads.
#pragma once

#include <cstdint>

#include "image/raw_sector.h"

struct image_file;

struct sector_run {
    sector_kind kind; // of the first sector
    // The first sector that holds no 2048 bytes of user data or is of another kind than
    // the first, and its kind; -1 when there is none.
    int64_t unlike;
    sector_kind unlike_kind;
    bool read_failed; // a sector before any unlike one could not be read
};

// The run of count sectors of a raw image from first on, all of them inside it.
sector_run scan_sector_run(image_file* image, int64_t first, int64_t count);
