// Image address translation in 64-bit, so that nothing wraps before the fit check sees it.
#include "patch/address.h"

bool is_insert_mode(insert_mode mode)
{
    return mode == INSERT_ISO_SECTOR || mode == INSERT_BIN_SECTOR || mode == INSERT_ABSOLUTE_OFFSET;
}

int64_t logical_start(insert_mode mode, int32_t value)
{
    if (mode == INSERT_ABSOLUTE_OFFSET)
        return value;
    return static_cast<int64_t>(value) * SECTOR_USER_DATA_SIZE;
}

int64_t iso_image_offset(int64_t position)
{
    return position;
}

int64_t bin_image_offset(int64_t position)
{
    return position / SECTOR_USER_DATA_SIZE * RAW_SECTOR_SIZE + position % SECTOR_USER_DATA_SIZE
        + RAW_USER_DATA_START;
}

int64_t image_offset(insert_mode mode, int64_t position)
{
    switch (mode) {
    case INSERT_ISO_SECTOR:
        return iso_image_offset(position);
    case INSERT_BIN_SECTOR:
        return bin_image_offset(position);
    default:
        return position;
    }
}

bool insert_fits(insert_mode mode, int32_t value, int64_t size)
{
    if (size <= 0)
        return size == 0;
    if (size > MAX_IMAGE_POSITION || !is_insert_mode(mode))
        return false;
    int64_t first = logical_start(mode, value);
    if (first < 0)
        return false;
    // Translation keeps order for positions from 0 on, so the last byte is the highest.
    return image_offset(mode, first + size - 1) <= MAX_IMAGE_POSITION;
}
