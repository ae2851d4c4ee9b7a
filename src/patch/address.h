// Where an insert's bytes land in the image: sectors of 2048-byte images, sectors of raw
// 2352-byte images, or absolute offsets, and whether they land inside what a record can
// address at all.
#pragma once

#include <cstdint>

#include "common/state.h"

constexpr int64_t SECTOR_USER_DATA_SIZE = 2048;
constexpr int64_t RAW_SECTOR_SIZE = 2352;
constexpr int64_t RAW_USER_DATA_START = 24;
// A sector of an XA stream as rippers write it: a raw sector's bytes 16 to 2351, its
// subheader, data and check data.
constexpr int64_t XA_UNIT_SIZE = 2336;
constexpr int64_t XA_UNIT_START = 16;
// PPF 2.0 appliers read a record's offset as signed 32-bit; PPF 3.0's is 64-bit.
constexpr int64_t MAX_IMAGE_POSITION = INT32_MAX;
constexpr int64_t MAX_PPF3_POSITION = INT64_MAX;

bool is_insert_mode(insert_mode mode);

// The logical position of an insert's first byte: value x 2048 for sectors, value itself
// for an offset. Exact, never wrapped.
int64_t logical_start(insert_mode mode, int64_t value);

int64_t iso_image_offset(int64_t position);
// Each 2048-byte step of logical space is one raw sector, whose user data starts
// data_start bytes in: 24 for mode 2 form 1, the dialog's discs, or 16 for mode 1.
int64_t bin_image_offset(int64_t position, int64_t data_start = RAW_USER_DATA_START);
// The function of mode applied to a logical position; mode must be 1, 2 or 3.
int64_t image_offset(insert_mode mode, int64_t position, int64_t data_start = RAW_USER_DATA_START);

// True when every byte of an insert of size bytes lies at an image position from 0 to
// last (MAX_IMAGE_POSITION for PPF 2.0). An empty insert places no byte and always fits;
// a file larger than last + 1 bytes never does.
bool insert_fits(insert_mode mode, int64_t value, int64_t size, int64_t last = MAX_IMAGE_POSITION,
    int64_t data_start = RAW_USER_DATA_START);
