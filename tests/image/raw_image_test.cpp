// The test helpers that wrap ISO images into raw sectors and check raw images.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class RawImage : public ::testing::Test {
protected:
    // Setup and teardown run around each test, and teardown also follows a body that an ASSERT
    // ended early.
    void SetUp() override { scratch::enter(); }
    void TearDown() override { scratch::leave(); }
};

} // namespace

TEST_F(RawImage, WrapsEverySectorWithItsAddressSubheaderAndChecks)
{
    const size_t sectors = 3;
    std::vector<unsigned char> iso = scratch::pattern(sectors * 2048, 5);
    scratch::write_file("image.iso", iso);
    for (sector_kind kind : { SECTOR_MODE1, SECTOR_MODE2_FORM1 }) {
        ASSERT_TRUE(wrap_iso_as_raw("image.iso", "image.bin", kind)) << kind;
        std::vector<unsigned char> raw = scratch::read_file("image.bin");
        ASSERT_EQ(raw.size(), sectors * RAW_SECTOR_BYTES);
        // Here -1 means that no sector is bad; otherwise the result is the index of the first bad
        // one.
        EXPECT_EQ(first_bad_raw_sector(raw), -1);
        size_t start = sector_user_data_start(kind);
        for (size_t lba = 0; lba < sectors; ++lba) {
            const unsigned char* sector = raw.data() + lba * RAW_SECTOR_BYTES;
            EXPECT_EQ(raw_sector_kind(sector), kind) << lba;
            // The frame is BCD, which equals the plain number only below 10. With more than ten
            // sectors this comparison would fail, since LBA 10 is stored as 0x10.
            EXPECT_EQ(sector[14], 0x00 + lba) << "frame of " << lba; // 00:02:0lba
            EXPECT_EQ(0, std::memcmp(sector + start, iso.data() + lba * 2048, 2048)) << lba;
            if (kind == SECTOR_MODE2_FORM1) {
                // The four subheader bytes are stored twice. Submode 0x08 marks data; the last
                // sector adds 0x80 (end of file) and 0x01 (end of record), which gives 0x89.
                const unsigned char expected[8] = { 0, 0, 0x08, 0, 0, 0, 0x08, 0 };
                const unsigned char last[8] = { 0, 0, 0x89, 0, 0, 0, 0x89, 0 };
                EXPECT_EQ(0, std::memcmp(sector + 16, lba + 1 == sectors ? last : expected, 8))
                    << lba;
            }
        }
        // LBA 0 lies 150 frames in, and 150 / 75 is second 2.
        EXPECT_EQ(raw[13], 0x02);
    }
}

TEST_F(RawImage, RefusesWhatIsNotWholeSectorsOrCannotBeWritten)
{
    scratch::write_file("odd.iso", scratch::pattern(2048 + 1));
    scratch::write_file("empty.iso", std::vector<unsigned char> {});
    scratch::write_file("good.iso", scratch::pattern(2048));
    fs::create_directory("folder");
    EXPECT_FALSE(wrap_iso_as_raw("odd.iso", "out.bin", SECTOR_MODE1));
    EXPECT_FALSE(wrap_iso_as_raw("empty.iso", "out.bin", SECTOR_MODE1));
    EXPECT_FALSE(wrap_iso_as_raw("missing.iso", "out.bin", SECTOR_MODE1));
    // An ISO sector supplies 2048 bytes, while a form 2 sector holds 2324.
    EXPECT_FALSE(wrap_iso_as_raw("good.iso", "out.bin", SECTOR_MODE2_FORM2));
    EXPECT_FALSE(wrap_iso_as_raw("good.iso", "out.bin", SECTOR_NOT_DATA));
    EXPECT_FALSE(wrap_iso_as_raw("good.iso", "folder", SECTOR_MODE1));
    EXPECT_FALSE(wrap_iso_as_raw("folder", "out.bin", SECTOR_MODE1));
    // One ISO sector becomes 2352 bytes, one more than this limit, so it is the write that fails
    // here and not the input.
    scratch::with_size_limit(RAW_SECTOR_BYTES - 1,
        [] { EXPECT_FALSE(wrap_iso_as_raw("good.iso", "full.bin", SECTOR_MODE1)); });
    // The same input and output names now work, so the refusals above come from what each case
    // changed.
    EXPECT_TRUE(wrap_iso_as_raw("good.iso", "out.bin", SECTOR_MODE1));
}

TEST_F(RawImage, ChecksFindTheFirstSectorThatNoLongerFits)
{
    scratch::write_file("image.iso", scratch::pattern(4 * 2048, 9));
    ASSERT_TRUE(wrap_iso_as_raw("image.iso", "image.bin", SECTOR_MODE2_FORM1));
    const std::vector<unsigned char> good = scratch::read_file("image.bin");
    ASSERT_EQ(first_bad_raw_sector(good), -1);
    // Each case flips one bit at a byte of the image. Within a form 1 sector the EDC is at 2072, P
    // parity runs from 2076 to 2247 and Q parity from 2248 to 2351.
    struct {
        size_t at;
        int64_t bad_sector;
    } cases[] = {
        { 2 * RAW_SECTOR_BYTES + 24 + 1000, 2 }, // user data: EDC and parity no longer fit
        { 1 * RAW_SECTOR_BYTES + 2072, 1 }, // EDC
        { 3 * RAW_SECTOR_BYTES + 2100, 3 }, // P
        { 0 * RAW_SECTOR_BYTES + 2351, 0 }, // Q
        { 1 * RAW_SECTOR_BYTES + 0, 1 }, // sync: not data any more
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, or an earlier flip in a lower sector would be reported
        // instead.
        std::vector<unsigned char> image = good;
        image[c.at] ^= 0x10;
        EXPECT_EQ(first_bad_raw_sector(image), c.bad_sector) << "byte " << c.at;
    }
    // Form 1 parity leaves the header out: a moved sector still passes.
    std::vector<unsigned char> moved = good;
    // Sector 2 now claims 00:02:40 instead of 00:02:02. The mode byte after it is untouched, so
    // the sector still counts as form 1.
    moved[2 * RAW_SECTOR_BYTES + 14] = 0x40;
    EXPECT_EQ(first_bad_raw_sector(moved), -1);
    // One byte short leaves sector 3 with 2351 bytes, and an incomplete sector is reported as bad.
    std::vector<unsigned char> cut(good.begin(), good.end() - 1);
    EXPECT_EQ(first_bad_raw_sector(cut), 3);
}

TEST_F(RawImage, Form2SectorsPassWithTheirEdcOrWithNone)
{
    // Bit 0x20 of the third byte, the submode, marks form 2.
    const unsigned char subheader[4] = { 1, 2, 0x64, 1 };
    std::vector<unsigned char> data = scratch::pattern(2324, 3);
    std::vector<unsigned char> sector(RAW_SECTOR_BYTES);
    make_raw_sector(sector.data(), 500, SECTOR_MODE2_FORM2, subheader, data.data());
    EXPECT_TRUE(raw_sector_checks_ok(sector.data()));
    std::vector<unsigned char> none = sector;
    // Four zero bytes in the EDC field stand for a sector without an EDC.
    std::memset(none.data() + 2348, 0, 4);
    EXPECT_TRUE(raw_sector_checks_ok(none.data()));
    // The flip goes into the copy that still has its EDC, since a zeroed field has nothing to
    // disagree with.
    sector[1000] ^= 1;
    EXPECT_FALSE(raw_sector_checks_ok(sector.data()));
}
