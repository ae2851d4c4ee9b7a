// Raw 2352-byte images for the tests: an ISO image of 2048-byte sectors wrapped into raw
// data sectors, and checks that every sector of a raw image carries the EDC and parity of
// its own contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/raw_sector.h"

// How the tests run over the three layouts of an image name each run: "Iso" for the image
// of 2048-byte sectors (SECTOR_NOT_DATA), "RawMode1", "RawMode2Form1".
std::string layout_name(sector_kind kind);
// The same, as GoogleTest's name generator for tests run with a sector_kind.
struct layout_test_name {
    template <class info> std::string operator()(const info& test) const
    {
        return layout_name(test.param);
    }
};

// Writes raw as one raw sector of kind (SECTOR_MODE1 or SECTOR_MODE2_FORM1) per 2048-byte
// sector of iso, from LBA 0. Form 1 sectors carry the subheader 00 00 08 00 (data), the last
// one 00 00 89 00 (data, end of record and of file). False when iso is missing, empty or not
// whole sectors, kind is another, or any read or write fails.
bool wrap_iso_as_raw(const std::string& iso, const std::string& raw, sector_kind kind);

// True for a data sector whose checks hold: mode 1 and form 1 EDC and parity as recomputed
// into a copy, form 2 EDC either zero (none) or right. False for a sector that is not data.
bool raw_sector_checks_ok(const unsigned char* sector);

// The index of the first sector of image whose checks fail (a part sector at the end counts
// as one), or -1 when every sector passes.
int64_t first_bad_raw_sector(const std::vector<unsigned char>& image);

// count bytes of the user data of image's sector_size-byte sectors from sector on, each
// sector's 2048 bytes of it data_start bytes in.
std::vector<unsigned char> user_data_of(const std::vector<unsigned char>& image, size_t sector_size,
    size_t data_start, int64_t sector, size_t count);
