// Image address translation in 64-bit, so that nothing wraps before the fit check sees it.
#include "patch/address.h"

bool is_insert_mode(insert_mode mode)
{
    return mode == INSERT_ISO_SECTOR || mode == INSERT_BIN_SECTOR || mode == INSERT_ABSOLUTE_OFFSET;
}

int64_t logical_start(insert_mode mode, int64_t value)
{
    if (mode == INSERT_ABSOLUTE_OFFSET)
        return value;
    return static_cast<int64_t>(value) * SECTOR_USER_DATA_SIZE;
}

int64_t iso_image_offset(int64_t position)
{
    return position;
}

int64_t bin_image_offset(int64_t position, int64_t data_start)
{
    return position / SECTOR_USER_DATA_SIZE * RAW_SECTOR_SIZE + position % SECTOR_USER_DATA_SIZE
        + data_start;
}

int64_t image_offset(insert_mode mode, int64_t position, int64_t data_start)
{
    switch (mode) {
    case INSERT_ISO_SECTOR:
        return iso_image_offset(position);
    case INSERT_BIN_SECTOR:
        return bin_image_offset(position, data_start);
    default:
        return position;
    }
}

bool insert_fits(insert_mode mode, int64_t value, int64_t size, int64_t last, int64_t data_start)
{
    if (size <= 0)
        return size == 0;
    if (size - 1 > last || !is_insert_mode(mode) || value < 0)
        return false;
    // A sector number so large that its position would overflow cannot fit anywhere.
    if (mode != INSERT_ABSOLUTE_OFFSET && value > (INT64_MAX - size) / RAW_SECTOR_SIZE)
        return false;
    int64_t first = logical_start(mode, value);
    // The last byte may take the last position there is.
    if (first > INT64_MAX - (size - 1))
        return false;
    // Translation keeps order for positions from 0 on, so the last byte is the highest.
    return image_offset(mode, first + (size - 1), data_start) <= last;
}
