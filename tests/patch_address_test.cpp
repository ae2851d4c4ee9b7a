// Translation of sectors and offsets into image positions, and the limits a record's
// signed 32-bit offset sets.
#include <gtest/gtest.h>

#include "patch/address.h"

TEST(PatchAddress, RecordOffsetsInEachMode)
{
    struct {
        insert_mode mode;
        int32_t value;
        int64_t into_insert; // logical bytes before the record
        int64_t expected;
    } cases[] = {
        { INSERT_ISO_SECTOR, 16, 0, 16 * 2048 },
        { INSERT_ISO_SECTOR, 16, 255, 16 * 2048 + 255 },
        { INSERT_BIN_SECTOR, 0, 0, 24 },
        { INSERT_BIN_SECTOR, 0, 255, 279 },
        { INSERT_BIN_SECTOR, 16, 0, 16 * 2352 + 24 },
        { INSERT_BIN_SECTOR, 16, 8 * 255, 16 * 2352 + 8 * 255 + 24 },
        // The cut record after the ninth: the next sector's user data.
        { INSERT_BIN_SECTOR, 16, 2048, 17 * 2352 + 24 },
        { INSERT_BIN_SECTOR, 16, 2048 + 255, 17 * 2352 + 24 + 255 },
        { INSERT_ABSOLUTE_OFFSET, 100, 0, 100 },
        { INSERT_ABSOLUTE_OFFSET, 100, 255, 355 },
        { INSERT_ABSOLUTE_OFFSET, 100, 510, 610 },
        // Beyond 32 bits nothing wraps; the fit check refuses such inserts.
        { INSERT_ISO_SECTOR, 1048576, 0, int64_t { 1 } << 31 },
        { INSERT_BIN_SECTOR, 1000000, 0, int64_t { 1000000 } * 2352 + 24 },
    };
    for (const auto& c : cases) {
        int64_t position = logical_start(c.mode, c.value) + c.into_insert;
        EXPECT_EQ(image_offset(c.mode, position), c.expected)
            << "mode " << c.mode << " value " << c.value << " +" << c.into_insert;
    }
    EXPECT_EQ(iso_image_offset(123456789), 123456789);
    EXPECT_EQ(bin_image_offset(2047), 2047 + 24);
    EXPECT_EQ(bin_image_offset(2048), 2352 + 24);
}

TEST(PatchAddress, FitsOnlyWhenEveryByteIsAtMost2147483647)
{
    // Raw sector 913045 starts at 2147481864: 1784 bytes of it still fit.
    const int32_t last_raw = 913045;
    ASSERT_EQ(int64_t { last_raw } * 2352 + 24 + 1783, 2147483647);
    struct {
        insert_mode mode;
        int32_t value;
        int64_t size;
        bool fits;
    } cases[] = {
        { INSERT_ABSOLUTE_OFFSET, 2147483647, 1, true },
        { INSERT_ABSOLUTE_OFFSET, 2147483647, 2, false },
        { INSERT_ABSOLUTE_OFFSET, 2147483646, 2, true },
        { INSERT_ABSOLUTE_OFFSET, 0, 2147483647, true },
        { INSERT_ABSOLUTE_OFFSET, 0, 2147483648, true }, // its last byte is at 2147483647
        { INSERT_ABSOLUTE_OFFSET, 0, 2147483649, false },
        { INSERT_ABSOLUTE_OFFSET, 1, 2147483647, true },
        { INSERT_ABSOLUTE_OFFSET, 2, 2147483647, false },
        { INSERT_ABSOLUTE_OFFSET, -1, 1, false },
        { INSERT_ABSOLUTE_OFFSET, -1, 0, true }, // an empty insert places no byte
        { INSERT_ISO_SECTOR, 1048575, 2048, true },
        { INSERT_ISO_SECTOR, 1048575, 2049, false },
        { INSERT_ISO_SECTOR, 1048576, 1, false },
        { INSERT_ISO_SECTOR, INT32_MAX, 1, false },
        { INSERT_ISO_SECTOR, -1, 1, false },
        { INSERT_BIN_SECTOR, last_raw, 1784, true },
        { INSERT_BIN_SECTOR, last_raw, 1785, false },
        { INSERT_BIN_SECTOR, last_raw + 1, 1, false },
        { INSERT_BIN_SECTOR, 0, int64_t { last_raw } * 2048 + 1784, true },
        { INSERT_BIN_SECTOR, 0, int64_t { last_raw } * 2048 + 1785, false },
        { INSERT_MODE_NONE, 0, 1, false },
        { 4, 0, 1, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(insert_fits(c.mode, c.value, c.size), c.fits)
            << "mode " << c.mode << " value " << c.value << " size " << c.size;
}

// PPF 3.0 reaches 2^63 - 1: the last position there is takes a byte, and no more.
TEST(PatchAddress, TheLastPpf3PositionIsReachable)
{
    struct {
        int64_t value;
        int64_t size;
        bool fits;
    } cases[] = {
        { INT64_MAX, 1, true }, { INT64_MAX, 2, false }, { INT64_MAX - 1, 2, true },
        { INT64_MAX - 1, 3, false }, { 0, INT64_MAX, true }, // its last byte is at 2^63 - 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(insert_fits(INSERT_ABSOLUTE_OFFSET, c.value, c.size, MAX_PPF3_POSITION), c.fits)
            << "value " << c.value << " size " << c.size;
}
