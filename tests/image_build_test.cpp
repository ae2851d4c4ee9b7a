// Builds made against an image: the header's size and check block, inserts bounded by
// the image, the EDC and ECC of every touched raw sector once applied, the refusals, PPF
// 3.0 with undo data, and the two byte patterns appliers misread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/raw_sector.h"
#include "inserts/insert_list.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/fake_platform.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

constexpr int64_t SECTORS = 40;
constexpr size_t CHECK_AT = 0x9320;
const unsigned char FORM1[4] = { 0x00, 0x00, 0x08, 0x00 };
const unsigned char FORM2[4] = { 0x00, 0x00, 0x20, 0x00 };

// A raw image of SECTORS sectors (or `sectors`), each of the kind kinds gives it (the last kind for
// the rest), with patterned user data.
bytes raw_image(std::vector<sector_kind> kinds, int64_t sectors = SECTORS)
{
    bytes image(static_cast<size_t>(sectors) * RAW_SECTOR_BYTES);
    for (int64_t lba = 0; lba < sectors; ++lba) {
        sector_kind kind = kinds[std::min<size_t>(static_cast<size_t>(lba), kinds.size() - 1)];
        bytes data = scratch::pattern(2324, static_cast<unsigned>(lba));
        make_raw_sector(&image[static_cast<size_t>(lba) * RAW_SECTOR_BYTES], lba, kind,
            kind == SECTOR_MODE2_FORM2 ? FORM2 : FORM1, data.data());
    }
    return image;
}

// A 2048-byte-sector image with a volume descriptor's identifier at sector 16.
bytes iso_image()
{
    bytes image = scratch::pattern(SECTORS * 2048, 3);
    std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
    return image;
}

uint32_t le32(const bytes& data, size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16
        | static_cast<uint32_t>(data[at + 3]) << 24;
}

class ImageBuild : public scripted_test {
protected:
    // Builds into p.ppf against image.bin holding image; returns the patch ("" when none).
    bytes build(
        const bytes& image, build_options options = {}, const char* image_name = "image.bin")
    {
        scratch::write_file(folder / image_name, image);
        image_path = (folder / image_name).string();
        options.image_path = image_path.c_str();
        std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
        build_patch(fake::dialog(), options);
        return fs::exists(folder / "p.ppf") ? scratch::read_file(folder / "p.ppf") : bytes {};
    }
    void set_insert(const std::string& name, const bytes& data, insert_mode mode, int64_t value)
    {
        scratch::write_file(folder / name, data);
        std::snprintf(current_insert.path, sizeof current_insert.path, "%s", name.c_str());
        current_insert.mode = mode;
        current_insert.value = value;
    }
    void expect_created()
    {
        fake::expect_message(
            "File " + (folder / "p.ppf").string() + " created!", MB_ICONINFORMATION, IDOK, "OK");
    }
    static bytes applied(const bytes& patch, bytes image)
    {
        EXPECT_TRUE(apply_patch(patch, &image));
        return image;
    }
    // big.iso: a sparse 2048-byte-sector image reaching 4096 bytes past at, holding byte
    // just before at; returns its path.
    std::string sparse_image_before(int64_t at, unsigned char byte)
    {
        fs::path path = folder / "big.iso";
        scratch::write_file(path, iso_image());
        fs::resize_file(path, static_cast<uintmax_t>(at + 4096));
        FILE* file = std::fopen(path.c_str(), "r+b");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(fseeko(file, at - 1, SEEK_SET), 0);
            std::fputc(byte, file);
            std::fclose(file);
        }
        return path.string();
    }
    std::string image_path;
};

// Each record begins and ends with a changed byte, carries no unchanged run longer than
// longest_gap, and ends before the next only where that one's first byte lies too far or
// the record is full.
void expect_records_of_the_rule(
    const std::vector<patch_record>& records, const bytes& image, size_t longest_gap)
{
    ASSERT_FALSE(records.empty());
    for (size_t r = 0; r < records.size(); ++r) {
        const patch_record& record = records[r];
        SCOPED_TRACE(record.offset);
        const size_t at = static_cast<size_t>(record.offset);
        const size_t size = record.data.size();
        EXPECT_NE(record.data.front(), image[at]);
        EXPECT_NE(record.data.back(), image[at + size - 1]);
        for (size_t i = 0, same = 0; i < size; ++i) {
            same = record.data[i] == image[at + i] ? same + 1 : 0;
            EXPECT_LE(same, longest_gap) << "at " << i;
        }
        if (r + 1 < records.size()) {
            ASSERT_GE(static_cast<size_t>(records[r + 1].offset), at + size);
            size_t gap = static_cast<size_t>(records[r + 1].offset) - at - size;
            EXPECT_TRUE(gap > longest_gap || size + gap >= 255)
                << "a record of " << size << " ends " << gap << " bytes before the next";
        }
    }
}

size_t user_data(int64_t sector, size_t start)
{
    return static_cast<size_t>(sector) * RAW_SECTOR_BYTES + start;
}

} // namespace

// Across sector boundaries, in both raw data layouts: the data goes where each sector's
// mode puts it, and every sector of the applied image checks.
TEST_F(ImageBuild, RawSectorInsertLeavesEverySectorChecked)
{
    for (sector_kind kind : { SECTOR_MODE2_FORM1, SECTOR_MODE1 }) {
        SCOPED_TRACE(kind);
        const bytes image = raw_image({ kind });
        const bytes file = scratch::pattern(3 * 2048 + 300, 9);
        set_insert("title.tim", file, INSERT_BIN_SECTOR, 20);
        expect_created();
        bytes patch = build(image);
        ASSERT_FALSE(patch.empty());
        EXPECT_EQ(le32(patch, 56), image.size());
        EXPECT_TRUE(std::equal(patch.begin() + 60, patch.begin() + 1084, image.begin() + CHECK_AT));

        bytes after = applied(patch, image);
        EXPECT_EQ(first_bad_raw_sector(after), -1);
        size_t start = kind == SECTOR_MODE1 ? 16 : 24;
        for (int64_t s = 0; s < 4; ++s) {
            size_t length = s < 3 ? 2048 : 300;
            EXPECT_TRUE(std::equal(file.begin() + s * 2048,
                file.begin() + s * 2048 + static_cast<long>(length),
                after.begin() + static_cast<long>(user_data(20 + s, start))))
                << "sector " << 20 + s;
        }
        // Nothing but those four sectors changed, their headers included.
        for (int64_t s = 0; s < SECTORS; ++s) {
            size_t at = static_cast<size_t>(s) * RAW_SECTOR_BYTES;
            bool same = std::equal(image.begin() + static_cast<long>(at),
                image.begin() + static_cast<long>(at + RAW_SECTOR_BYTES),
                after.begin() + static_cast<long>(at));
            EXPECT_EQ(same, s < 20 || s > 23) << "sector " << s;
            EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(at),
                image.begin() + static_cast<long>(at + start),
                after.begin() + static_cast<long>(at)));
        }
        fs::remove(folder / "p.ppf");
    }
}

// A later entry wins where it overlaps an earlier one, and the check data is that of the
// sector as both leave it; an offset insert that reaches into the check area gets it
// recomputed over its bytes.
TEST_F(ImageBuild, OverlappingEntriesGetTheCheckDataOfTheirLastState)
{
    const bytes image = raw_image({ SECTOR_MODE2_FORM1 });
    const bytes first = scratch::pattern(4096, 11);
    const bytes second = scratch::pattern(500, 12);
    const bytes third = scratch::pattern(40, 13);
    scratch::write_file(folder / "first.bin", first);
    scratch::write_file(folder / "second.bin", second);
    scratch::write_file(folder / "third.bin", third);
    list_append(fake::dialog(), "first.bin", INSERT_BIN_SECTOR, 30);
    const int32_t second_at = 31 * 2352 + 24 + 1800; // runs on into sector 31's EDC and ECC
    list_append(fake::dialog(), "second.bin", INSERT_ABSOLUTE_OFFSET, second_at);
    list_append(fake::dialog(), "third.bin", INSERT_BIN_SECTOR, 31);
    expect_created();
    bytes patch = build(image);
    ASSERT_FALSE(patch.empty());

    bytes expected = image;
    std::copy(first.begin(), first.begin() + 2048,
        expected.begin() + static_cast<long>(user_data(30, 24)));
    std::copy(
        first.begin() + 2048, first.end(), expected.begin() + static_cast<long>(user_data(31, 24)));
    std::copy(second.begin(), second.end(), expected.begin() + second_at);
    std::copy(third.begin(), third.end(), expected.begin() + static_cast<long>(user_data(31, 24)));
    for (int64_t s : { 30, 31 })
        regenerate_edc_ecc(
            &expected[static_cast<size_t>(s) * RAW_SECTOR_BYTES], SECTOR_MODE2_FORM1);
    bytes after = applied(patch, image);
    EXPECT_EQ(first_bad_raw_sector(after), -1);
    EXPECT_TRUE(after == expected);
}

TEST_F(ImageBuild, RefusesWhatTheImageCannotTake)
{
    const bytes raw = raw_image({ SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM1,
        SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2, SECTOR_NOT_DATA, SECTOR_MODE1,
        SECTOR_MODE2_FORM1 });
    const bytes iso = iso_image();
    struct {
        const char* what;
        const bytes* image;
        insert_mode mode;
        int64_t value;
        size_t size;
        std::string message; // after "File NAME"
    } cases[] = {
        { "BIN into a 2048-byte image", &iso, INSERT_BIN_SECTOR, 20, 10,
            " is placed in a raw 2352-byte sector, but the image has 2048-byte sectors: use "
            "--iso!" },
        { "ISO into a raw image", &raw, INSERT_ISO_SECTOR, 20, 10,
            " is placed in a 2048-byte sector, but the image has raw 2352-byte sectors: use "
            "--bin!" },
        { "past the raw image's end", &raw, INSERT_BIN_SECTOR, SECTORS - 1, 2049,
            " does not fit at that position!" },
        { "past the 2048-byte image's end", &iso, INSERT_ISO_SECTOR, SECTORS - 1, 2049,
            " does not fit at that position!" },
        { "offset past the end", &iso, INSERT_ABSOLUTE_OFFSET, SECTORS * 2048 - 5, 6,
            " does not fit at that position!" },
        { "form 2", &raw, INSERT_BIN_SECTOR, 4, 2049,
            " would go into sector 5, which holds no 2048 bytes of user data!" },
        { "no sync", &raw, INSERT_BIN_SECTOR, 6, 1,
            " would go into sector 6, which holds no 2048 bytes of user data!" },
        { "mode 1 then mode 2", &raw, INSERT_BIN_SECTOR, 7, 2049,
            " would run from mode 1 into mode 2 sectors at sector 8!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_insert("in.bin", scratch::pattern(c.size), c.mode, c.value);
        fake::expect_message("File in.bin" + c.message, MB_ICONERROR);
        EXPECT_TRUE(build(*c.image).empty());
        fake::expect_script_done();
    }

    // In a list the user may go on without the entry.
    scratch::write_file(folder / "in.bin", scratch::pattern(100));
    list_append(fake::dialog(), "in.bin", INSERT_BIN_SECTOR, 5);
    list_append(fake::dialog(), "in.bin", INSERT_BIN_SECTOR, 10);
    fake::expect_message("File in.bin would go into sector 5, which holds no 2048 bytes of user "
                         "data! Continuing with next file?",
        MB_ICONWARNING | MB_YESNO, IDYES);
    expect_created();
    bytes after = applied(build(raw), raw);
    EXPECT_TRUE(raw_sector_checks_ok(&after[10 * RAW_SECTOR_BYTES]));
    EXPECT_FALSE(after == raw);
}

// A long BIN insert's sectors are checked as the build reads them, batches on threads of
// their own, or in slices side by side for a list entry: the first sector that stops it
// is the one named, wherever it lies, and a run without one is taken.
TEST_F(ImageBuild, LongBinInsertsNameTheFirstSectorThatStopsThem)
{
    constexpr int64_t sectors = 12000;
    struct {
        const char* what;
        std::vector<std::pair<int64_t, sector_kind>> unlike;
        std::string message; // after "File NAME"; empty when the patch is made
        bool listed = false; // a list entry, which the user is asked to go on without
    } cases[] = {
        { "form 2 in the second half", { { 8000, SECTOR_MODE2_FORM2 } },
            " would go into sector 8000, which holds no 2048 bytes of user data!" },
        { "mode 1 just after the first", { { 1, SECTOR_MODE1 }, { 5000, SECTOR_NOT_DATA } },
            " would run from mode 1 into mode 2 sectors at sector 1!" },
        { "a list entry, no data far in", { { 9000, SECTOR_NOT_DATA } },
            " would go into sector 9000, which holds no 2048 bytes of user data! Continuing "
            "with next file?",
            true },
        { "mode 1 in the first half, form 2 in the second",
            { { 3000, SECTOR_MODE1 }, { 8000, SECTOR_MODE2_FORM2 } },
            " would run from mode 1 into mode 2 sectors at sector 3000!" },
        { "no data in the last sector", { { sectors - 1, SECTOR_NOT_DATA } },
            " would go into sector 11999, which holds no 2048 bytes of user data!" },
        { "every sector alike", {}, "" },
    };
    scratch::write_file(folder / "long.bin", scratch::pattern(sectors * 2048));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image(sectors * RAW_SECTOR_BYTES);
        const bytes data = scratch::pattern(2324, 7);
        for (int64_t lba = 0; lba < sectors; ++lba) {
            sector_kind kind = SECTOR_MODE2_FORM1;
            for (const auto& [sector, other] : c.unlike)
                if (sector == lba)
                    kind = other;
            make_raw_sector(&image[static_cast<size_t>(lba) * RAW_SECTOR_BYTES], lba, kind,
                kind == SECTOR_MODE2_FORM2 ? FORM2 : FORM1, data.data());
        }
        std::snprintf(current_insert.path, sizeof current_insert.path, "long.bin");
        current_insert.mode = INSERT_BIN_SECTOR;
        current_insert.value = 0;
        if (c.listed)
            list_append(fake::dialog(), "long.bin", INSERT_BIN_SECTOR, 0);
        if (c.message.empty())
            expect_created();
        else if (c.listed)
            fake::expect_message("File long.bin" + c.message, MB_ICONWARNING | MB_YESNO, IDNO);
        else
            fake::expect_message("File long.bin" + c.message, MB_ICONERROR);
        EXPECT_EQ(build(image).empty(), !c.message.empty());
        fake::expect_script_done();
        fs::remove(folder / "p.ppf");
        list_clear();
    }
}

// An offset insert into a form 2 sector's data: its EDC is worked out again for the new
// data when it has one, and stays zero when it has none; the data is where it was aimed.
TEST_F(ImageBuild, OffsetInsertIntoForm2KeepsItsEdcRight)
{
    for (bool has_edc : { true, false }) {
        SCOPED_TRACE(has_edc);
        bytes raw = raw_image({ SECTOR_MODE2_FORM2 });
        if (!has_edc)
            std::fill_n(raw.begin() + 3 * 2352 + 2348, 4, 0);
        const bytes file = scratch::pattern(100, 17);
        set_insert("in.bin", file, INSERT_ABSOLUTE_OFFSET, 3 * 2352 + 24 + 2000);
        expect_created();
        bytes after = applied(build(raw), raw);
        EXPECT_EQ(first_bad_raw_sector(after), -1);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin() + 3 * 2352 + 24 + 2000));
        const unsigned char* sector = &after[3 * 2352];
        EXPECT_EQ(le32(after, 3 * 2352 + 2348), has_edc ? cd_edc(sector + 16, 2348 - 16) : 0u);
        fs::remove(folder / "p.ppf");
    }
}

// Whole raw sectors copied in by offset (an XA stream moved, a raw dump put back) keep the
// check data they come with, whatever kind the sectors they land on had; data written by
// offset into a sector gets the check data of the kind the sector has once patched.
TEST_F(ImageBuild, CheckDataFollowsTheKindASectorHasOncePatched)
{
    const int64_t at_sector = 10;
    struct {
        const char* what;
        sector_kind image_kind;
        sector_kind copied_kind; // SECTOR_NOT_DATA: no copied sectors, only the tail below
        int64_t copied;
        bool zero_form2_edc;
    } cases[] = {
        { "form 2 over form 1", SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2, 15, false },
        { "form 2 without EDC over form 1", SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2, 3, true },
        { "mode 1 over form 2", SECTOR_MODE2_FORM2, SECTOR_MODE1, 3, false },
        { "form 1 over mode 1", SECTOR_MODE1, SECTOR_MODE2_FORM1, 2, false },
        { "mode 1 over form 1", SECTOR_MODE2_FORM1, SECTOR_MODE1, 4, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes image = raw_image({ c.image_kind });
        bytes file(static_cast<size_t>(c.copied) * RAW_SECTOR_BYTES);
        for (int64_t s = 0; s < c.copied; ++s) {
            bytes data = scratch::pattern(2324, static_cast<unsigned>(100 + s));
            unsigned char* sector = &file[static_cast<size_t>(s) * RAW_SECTOR_BYTES];
            make_raw_sector(sector, at_sector + s, c.copied_kind,
                c.copied_kind == SECTOR_MODE2_FORM2 ? FORM2 : FORM1, data.data());
            if (c.zero_form2_edc)
                std::fill_n(sector + 2348, 4, 0);
        }
        // A few bytes more run into the next sector's data, as part of the same insert.
        const bytes tail = scratch::pattern(30, 5);
        const size_t tail_into = c.image_kind == SECTOR_MODE1 ? 16 : 24;
        bytes between(tail_into, 0);
        std::copy(image.begin() + static_cast<long>(user_data(at_sector + c.copied, 0)),
            image.begin() + static_cast<long>(user_data(at_sector + c.copied, tail_into)),
            between.begin());
        file.insert(file.end(), between.begin(), between.end());
        file.insert(file.end(), tail.begin(), tail.end());
        set_insert("stream.raw", file, INSERT_ABSOLUTE_OFFSET, at_sector * 2352);
        expect_created();
        bytes after = applied(build(image), image);
        EXPECT_EQ(first_bad_raw_sector(after), -1);
        // Every copied byte stands as given, check data included.
        EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin() + at_sector * 2352));
        fs::remove(folder / "p.ppf");
    }
}

// Against an image the records carry only the bytes that change: a file that differs
// from what it replaces in a few bytes makes a patch of those bytes, an unchanged run
// shorter than a record head stays inside a record, and no record starts or ends with a
// byte the image already holds, also with undo data.
TEST_F(ImageBuild, RecordsCarryOnlyTheBytesThatChange)
{
    const bytes iso = iso_image();
    const bytes raw = raw_image({ SECTOR_MODE2_FORM1 });
    auto run = [](size_t from, size_t count) {
        std::vector<size_t> positions(count);
        std::iota(positions.begin(), positions.end(), from);
        return positions;
    };
    struct {
        const char* what;
        const bytes* image;
        patch_format format;
        bool undo;
        std::vector<size_t> changed; // bytes of the 60 KB file that differ from the image
        size_t records;
        size_t data_bytes;
    } cases[] = {
        { "one byte, ISO", &iso, PATCH_PPF2, false, { 30000 }, 1, 1 },
        { "first and last byte, ISO", &iso, PATCH_PPF2, false, { 0, 61439 }, 2, 2 },
        { "a gap of 4 stays inside, PPF 2.0", &iso, PATCH_PPF2, false, { 100, 105 }, 1, 6 },
        { "a gap of 5 splits, PPF 2.0", &iso, PATCH_PPF2, false, { 100, 106 }, 2, 2 },
        { "a gap of 8 stays inside, PPF 3.0", &iso, PATCH_PPF3, false, { 100, 109 }, 1, 10 },
        { "a gap of 5 splits with undo data", &iso, PATCH_PPF3, true, { 100, 106 }, 2, 2 },
        // The file's byte 2048 is the first of a sector of the image: records go on
        // across it, unchanged bytes on both sides counted together.
        { "a gap of 4 across a sector's end stays inside", &iso, PATCH_PPF2, false, { 2046, 2051 },
            1, 6 },
        { "a gap of 5 across a sector's end splits", &iso, PATCH_PPF2, false, { 2045, 2051 }, 2,
            2 },
        { "a gap of 8 across a sector's end stays inside, PPF 3.0", &iso, PATCH_PPF3, false,
            { 2043, 2052 }, 1, 10 },
        { "a run across a sector's end", &iso, PATCH_PPF2, false, run(2000, 101), 1, 101 },
        { "a record full at a sector's end", &iso, PATCH_PPF2, false, run(1793, 266), 2, 266 },
        { "one byte, raw", &raw, PATCH_PPF2, false, { 30000 }, 2, 0 },
        { "one byte, raw, PPF 3.0 with undo", &raw, PATCH_PPF3, true, { 30000 }, 2, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes& image = *c.image;
        const bool is_raw = c.image == &raw;
        const int64_t sector = 2;
        // The file as the image holds it at the sector, then the changes.
        bytes file(30 * 2048);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = is_raw
                ? image[user_data(sector + static_cast<int64_t>(i / 2048), 24) + i % 2048]
                : image[static_cast<size_t>(sector) * 2048 + i];
        for (size_t i : c.changed)
            file[i] ^= 0x5a;
        set_insert("edited.bin", file, is_raw ? INSERT_BIN_SECTOR : INSERT_ISO_SECTOR, sector);
        expect_created();
        build_options options;
        options.format = c.format;
        options.undo = c.undo;
        bytes patch = build(image, options);
        std::vector<patch_record> records = read_records(patch);
        if (c.data_bytes > 0) {
            EXPECT_EQ(records.size(), c.records);
            size_t carried = 0;
            for (const patch_record& record : records)
                carried += record.data.size();
            EXPECT_EQ(carried, c.data_bytes);
        } else {
            // The changed byte and the few EDC and parity bytes it changes, none of the rest.
            EXPECT_GE(records.size(), c.records);
            EXPECT_LT(patch.size(), 1084 + 300u);
        }
        for (const patch_record& record : records) {
            auto at = image.begin() + record.offset;
            EXPECT_NE(record.data.front(), *at) << record.offset;
            EXPECT_NE(record.data.back(), at[static_cast<long>(record.data.size()) - 1])
                << record.offset;
            if (c.undo) {
                EXPECT_TRUE(std::equal(record.undo.begin(), record.undo.end(), at));
            }
        }
        bytes after = applied(patch, image);
        if (is_raw) {
            EXPECT_EQ(first_bad_raw_sector(after), -1);
            EXPECT_EQ(after[user_data(sector + 14, 24) + 1328], file[30000]);
        } else {
            EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin() + sector * 2048));
        }
        if (c.undo) {
            ASSERT_TRUE(apply_patch(patch, &after, true));
            EXPECT_TRUE(after == image);
        }
        fs::remove(folder / "p.ppf");
    }

    // A file that changes nothing makes no patch, in either layout of patch.
    for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
        SCOPED_TRACE(format);
        set_insert("same.bin", bytes(iso.begin() + 4096, iso.begin() + 4096 + 5000),
            INSERT_ABSOLUTE_OFFSET, 4096);
        fake::expect_message(
            "Nothing to insert! File " + (folder / "p.ppf").string() + " not created!",
            MB_ICONERROR);
        build_options options;
        options.format = format;
        EXPECT_TRUE(build(iso, options).empty());
        fake::expect_script_done();
    }
}

// Random entries over a raw image of mixed sector kinds, overlapping one another and
// partly equal to what they cover: applied, every byte outside the check data is what
// the last entry to write it put there, every data sector checks, untouched sectors stay
// as they were, and no record begins or ends with a byte the image already holds.
TEST_F(ImageBuild, RandomOverlappingEntriesGiveTheImageTheyAimFor)
{
    const sector_kind cycle[] = { SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM1, SECTOR_MODE1,
        SECTOR_MODE2_FORM2, SECTOR_NOT_DATA, SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2 };
    std::vector<sector_kind> kinds;
    for (int64_t s = 0; s < SECTORS; ++s)
        kinds.push_back(cycle[s % std::size(cycle)]);
    const bytes image = raw_image(kinds);
    std::mt19937 random(20);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        list_clear();
        bytes expected = image;
        std::vector<bool> touched(SECTORS, false);
        size_t entries = 1 + below(5);
        for (size_t e = 0; e < entries; ++e) {
            std::string name = "e" + std::to_string(e) + ".bin";
            bool sectored = below(3) == 0;
            // --bin goes into one sector with 2048 bytes of user data.
            size_t sector = 0;
            if (sectored) {
                do
                    sector = below(SECTORS);
                while (kinds[sector] != SECTOR_MODE1 && kinds[sector] != SECTOR_MODE2_FORM1);
            }
            size_t start = sectored
                ? sector * RAW_SECTOR_BYTES + (kinds[sector] == SECTOR_MODE1 ? 16 : 24)
                : below(image.size() - 1);
            size_t size = 1 + below(sectored ? 2048 : std::min<size_t>(6000, image.size() - start));
            // What the image holds there, with runs of it changed.
            bytes data(expected.begin() + static_cast<long>(start),
                expected.begin() + static_cast<long>(start + size));
            for (size_t changes = below(6); changes-- > 0;) {
                size_t from = below(size), length = 1 + below(std::min<size_t>(size - from, 600));
                for (size_t i = from; i < from + length; ++i)
                    data[i] = static_cast<unsigned char>(random());
            }
            scratch::write_file(folder / name, data);
            list_append(fake::dialog(), name.c_str(),
                sectored ? INSERT_BIN_SECTOR : INSERT_ABSOLUTE_OFFSET,
                static_cast<int32_t>(sectored ? sector : start));
            std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(start));
            for (size_t s = start / RAW_SECTOR_BYTES; s <= (start + size - 1) / RAW_SECTOR_BYTES;
                 ++s)
                touched[s] = true;
        }
        build_options options;
        options.format = below(2) == 0 ? PATCH_PPF2 : PATCH_PPF3;
        options.undo = options.format == PATCH_PPF3 && below(2) == 0;
        bool changes = expected != image;
        if (changes) {
            expect_created();
        } else {
            fake::expect_message(
                "Nothing to insert! File " + (folder / "p.ppf").string() + " not created!",
                MB_ICONERROR);
        }
        bytes patch = build(image, options);
        fake::expect_script_done();
        if (!changes) {
            EXPECT_TRUE(patch.empty());
            continue;
        }
        for (const patch_record& record : read_records(patch)) {
            EXPECT_NE(record.data.front(), image[static_cast<size_t>(record.offset)]);
            EXPECT_NE(record.data.back(),
                image[static_cast<size_t>(record.offset) + record.data.size() - 1]);
        }
        bytes after = applied(patch, image);
        for (int64_t s = 0; s < SECTORS; ++s) {
            size_t at = static_cast<size_t>(s) * RAW_SECTOR_BYTES;
            sector_kind kind = raw_sector_kind(&expected[at]);
            size_t check_from = kind == SECTOR_MODE1 ? 2064
                : kind == SECTOR_MODE2_FORM1         ? 2072
                : kind == SECTOR_MODE2_FORM2         ? 2348
                                                     : RAW_SECTOR_BYTES;
            if (!touched[static_cast<size_t>(s)])
                check_from = RAW_SECTOR_BYTES;
            EXPECT_TRUE(std::equal(expected.begin() + static_cast<long>(at),
                expected.begin() + static_cast<long>(at + check_from),
                after.begin() + static_cast<long>(at)))
                << "sector " << s;
            if (kind != SECTOR_NOT_DATA) {
                EXPECT_TRUE(raw_sector_checks_ok(&after[at])) << "sector " << s;
            }
        }
        if (options.undo) {
            ASSERT_TRUE(apply_patch(patch, &after, true));
            EXPECT_TRUE(after == image);
        }
        fs::remove(folder / "p.ppf");
    }
}

// Entries longer than what a build reads of a file or of the image at a time, and long
// enough for threads of their own to make the sectors ready: a BIN insert of 1,100
// sectors, entries cutting into it where those pieces meet, one ending inside a sector
// where the next begins, a later one covering an earlier one. Applied,
// the image is what they aim for and every data sector checks; and the records are the
// ones the rule gives: each begins and ends with a changed byte, carries no unchanged run
// longer than it may, and ends before the next only where that one's first byte lies too
// far or the record is full.
TEST_F(ImageBuild, LongEntriesGetTheRecordsOfTheRule)
{
    constexpr int64_t sectors = 1300;
    bytes image(sectors * RAW_SECTOR_BYTES);
    for (int64_t lba = 0; lba < sectors; ++lba) {
        bytes data = scratch::pattern(2324, static_cast<unsigned>(lba));
        sector_kind kind = lba < 1200 ? SECTOR_MODE2_FORM1 : SECTOR_MODE1;
        make_raw_sector(
            &image[static_cast<size_t>(lba) * RAW_SECTOR_BYTES], lba, kind, FORM1, data.data());
    }
    std::mt19937 random(26);
    // What the image holds at start, with single bytes and runs of it changed.
    auto edited = [&](const bytes& from, size_t start, size_t size, size_t stride) {
        bytes data(from.begin() + static_cast<long>(start),
            from.begin() + static_cast<long>(start + size));
        for (size_t i = random() % stride; i < size; i += 1 + random() % stride) {
            size_t length = std::min<size_t>(size - i, random() % 4 == 0 ? random() % 700 : 1);
            for (size_t k = i; k < i + length; ++k)
                data[k] = static_cast<unsigned char>(data[k] + 1 + random() % 255);
            i += length;
        }
        return data;
    };
    const size_t user = 24;
    const size_t bin_size = 1100 * 2048 - 1000;
    struct entry {
        bool sectored;
        size_t start; // a sector, or an image position
        size_t size;
    };
    const entry entries[] = {
        { true, 5, bin_size },
        // Where pieces of 128 sectors of the insert end.
        { false, 132 * RAW_SECTOR_BYTES + 1000, 5000 },
        { false, 261 * RAW_SECTOR_BYTES - 40, 100 },
        // One ends inside sector 200, the next begins there.
        { false, 199 * RAW_SECTOR_BYTES + 2000, 1300 },
        { false, 199 * RAW_SECTOR_BYTES + 3300, 700 },
        // Over the end of the insert, into mode 1 sectors; then a part of it again.
        { false, 1100 * RAW_SECTOR_BYTES, 110 * RAW_SECTOR_BYTES },
        { false, 1102 * RAW_SECTOR_BYTES + 100, 3 * RAW_SECTOR_BYTES },
    };
    struct {
        patch_format format;
        bool undo;
        size_t longest_gap;
    } formats[] = { { PATCH_PPF2, false, 4 }, { PATCH_PPF3, false, 8 }, { PATCH_PPF3, true, 4 } };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.format == PATCH_PPF2 ? "PPF 2.0" : format.undo ? "undo" : "PPF 3.0");
        list_clear();
        bytes expected = image;
        for (size_t e = 0; e < std::size(entries); ++e) {
            const entry& at = entries[e];
            std::string name = "long" + std::to_string(e) + ".bin";
            bytes data;
            if (at.sectored) {
                bytes held;
                for (size_t i = 0; i < at.size; i += 2048)
                    held.insert(held.end(),
                        expected.begin()
                            + static_cast<long>(
                                user_data(static_cast<int64_t>(at.start + i / 2048), user)),
                        expected.begin()
                            + static_cast<long>(
                                user_data(static_cast<int64_t>(at.start + i / 2048), user)
                                + std::min<size_t>(2048, at.size - i)));
                data = edited(held, 0, at.size, 400);
                for (size_t i = 0; i < at.size; ++i)
                    expected[user_data(static_cast<int64_t>(at.start + i / 2048), user) + i % 2048]
                        = data[i];
            } else {
                data = edited(expected, at.start, at.size, 300);
                // Each sector keeps its kind.
                for (size_t i = 0; i < at.size; ++i)
                    if ((at.start + i) % RAW_SECTOR_BYTES < user)
                        data[i] = expected[at.start + i];
                std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(at.start));
            }
            scratch::write_file(folder / name, data);
            list_append(fake::dialog(), name.c_str(),
                at.sectored ? INSERT_BIN_SECTOR : INSERT_ABSOLUTE_OFFSET,
                static_cast<int32_t>(at.start));
        }
        expect_created();
        build_options options;
        options.format = format.format;
        options.undo = format.undo;
        bytes patch = build(image, options);
        fake::expect_script_done();

        expect_records_of_the_rule(read_records(patch), image, format.longest_gap);
        bytes after = applied(patch, image);
        EXPECT_EQ(first_bad_raw_sector(after), -1);
        for (int64_t s = 0; s < sectors; ++s) {
            size_t at = static_cast<size_t>(s) * RAW_SECTOR_BYTES;
            size_t check_from = s < 1200 ? 2072 : 2064;
            EXPECT_TRUE(std::equal(expected.begin() + static_cast<long>(at),
                expected.begin() + static_cast<long>(at + check_from),
                after.begin() + static_cast<long>(at)))
                << "sector " << s;
        }
        if (format.undo) {
            ASSERT_TRUE(apply_patch(patch, &after, true));
            EXPECT_TRUE(after == image);
        }
        fs::remove(folder / "p.ppf");
    }
}

// A long insert whose changes meet where one sector ends and the next begins, in every way
// a record may go on there or end: run straight over the boundary, stop and go on after
// a gap a record may or may not carry, fill a record up to it, or only touch the next
// sector's first byte. Sectors are made ready in batches on threads of their own, and
// records cut there must be the ones the rule gives over the whole image, wherever the
// batches meet. In 2048-byte sectors and in raw ones, whose sync the insert rewrites.
TEST_F(ImageBuild, RecordsGoOnOverSectorsMadeReadyApart)
{
    for (int64_t sector : { int64_t { 2048 }, int64_t { RAW_SECTOR_BYTES } }) {
        SCOPED_TRACE(sector);
        constexpr int64_t sectors = 1300;
        bytes image;
        if (sector == 2048) {
            image = scratch::pattern(sectors * 2048, 5);
            std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
        } else {
            image = raw_image({ SECTOR_MODE2_FORM1 }, sectors);
        }
        const size_t start = static_cast<size_t>(20 * sector);
        const size_t size = static_cast<size_t>(1200 * sector);
        std::mt19937 random(static_cast<unsigned>(sector));
        bytes data(image.begin() + static_cast<long>(start),
            image.begin() + static_cast<long>(start + size));
        auto change = [&](size_t from, size_t to) {
            for (size_t i = std::max(from, start); i < std::min(to, start + size); ++i)
                data[i - start] = static_cast<unsigned char>(image[i] ^ (1 + random() % 255));
        };
        for (size_t boundary = start + static_cast<size_t>(sector); boundary < start + size;
             boundary += static_cast<size_t>(sector)) {
            const size_t before = 1 + random() % 10, after = random() % 10;
            switch (random() % 5) {
            case 0: // straight over
                change(boundary - 3, boundary + 3);
                break;
            case 1: // a gap of before + after unchanged bytes over it
                change(boundary - before - 2, boundary - before);
                change(boundary + after, boundary + after + 2);
                break;
            case 2: // records filled up to it
                change(boundary - 250 - random() % 270, boundary + after);
                break;
            case 3: // its first byte only, after changes just before
                change(boundary - before - 1, boundary - before);
                change(boundary, boundary + 1);
                break;
            default:
                break;
            }
            change(boundary + 700, boundary + 701 + random() % 300);
        }
        scratch::write_file(folder / "long.bin", data);
        for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
            SCOPED_TRACE(format == PATCH_PPF2 ? "PPF 2.0" : "PPF 3.0");
            list_clear();
            list_append(
                fake::dialog(), "long.bin", INSERT_ABSOLUTE_OFFSET, static_cast<int32_t>(start));
            expect_created();
            build_options options;
            options.format = format;
            bytes patch = build(image, options);
            fake::expect_script_done();
            expect_records_of_the_rule(read_records(patch), image, format == PATCH_PPF2 ? 4 : 8);
            bytes expected = image;
            std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(start));
            bytes after = applied(patch, image);
            if (sector == 2048) {
                EXPECT_TRUE(after == expected);
            } else {
                // Sectors whose sync the insert changed hold no data, and keep their last bytes.
                for (int64_t s = 0; s < sectors; ++s) {
                    size_t at = static_cast<size_t>(s) * RAW_SECTOR_BYTES;
                    bool data_sector = raw_sector_kind(&expected[at]) != SECTOR_NOT_DATA;
                    size_t check_from = data_sector ? 2072 : RAW_SECTOR_BYTES;
                    EXPECT_TRUE(std::equal(expected.begin() + static_cast<long>(at),
                        expected.begin() + static_cast<long>(at + check_from),
                        after.begin() + static_cast<long>(at)))
                        << "sector " << s;
                    if (data_sector) {
                        EXPECT_TRUE(raw_sector_checks_ok(&after[at])) << "sector " << s;
                    }
                }
            }
            fs::remove(folder / "p.ppf");
        }
    }
}

// An image that ends inside a raw sector: an insert that reaches that sector is refused,
// saying where the image ends; a short insert, and one long enough to be made ready by
// threads of their own.
TEST_F(ImageBuild, InsertIntoTheCutLastSectorSaysWhereTheImageEnds)
{
    for (int64_t sectors : { SECTORS, int64_t { 1500 } }) {
        SCOPED_TRACE(sectors);
        bytes raw = raw_image({ SECTOR_MODE2_FORM1 }, sectors);
        raw.resize(raw.size() - 1000);
        const int64_t start = sectors == SECTORS ? (sectors - 1) * 2352 + 100 : 3000;
        const size_t size = static_cast<size_t>((sectors - 1) * 2352 + 110 - start);
        set_insert(
            "in.bin", scratch::pattern(size), INSERT_ABSOLUTE_OFFSET, static_cast<int32_t>(start));
        fake::expect_message("Image " + (folder / "image.bin").string() + " ends inside sector "
                + std::to_string(sectors - 1)
                + ", after 1352 of its 2352 bytes: its check data cannot be made right!",
            MB_ICONERROR);
        EXPECT_TRUE(build(raw).empty());
        fake::expect_script_done();
    }
}

TEST_F(ImageBuild, ImagesThatCannotBeUsed)
{
    set_insert("in.bin", scratch::pattern(10), INSERT_ABSOLUTE_OFFSET, 0);
    bytes small = iso_image();
    small.resize(CHECK_AT + 1023);
    bytes neither(SECTORS * 2048, 0);
    std::string at = (folder / "image.bin").string();
    fake::expect_message(
        "Image " + at + " is too small: it ends before the 1024-byte check block at 0x9320!",
        MB_ICONERROR);
    EXPECT_TRUE(build(small).empty());
    fake::expect_message("Image " + at
            + " is neither an image of 2048-byte sectors nor a raw image of 2352-byte sectors!",
        MB_ICONERROR);
    EXPECT_TRUE(build(neither).empty());
    fake::expect_script_done();

    // Past 4 GiB only PPF 3.0 describes the image; a sparse file stands in for one.
    bytes head = iso_image();
    scratch::write_file(folder / "big.iso", head);
    fs::resize_file(folder / "big.iso", (int64_t { 1 } << 32) + 2048);
    std::string big = (folder / "big.iso").string();
    build_options options;
    options.image_path = big.c_str();
    std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
    fake::expect_message(
        "Image " + big + " is 4 GiB or larger, more than a PPF 2.0 patch can describe: use --ppf3!",
        MB_ICONERROR);
    build_patch(fake::dialog(), options);
    EXPECT_FALSE(fs::exists(folder / "p.ppf"));

    options.format = PATCH_PPF3;
    current_insert.value = (int64_t { 1 } << 32) + 100;
    expect_created();
    build_patch(fake::dialog(), options);
    std::vector<patch_record> records = read_records(scratch::read_file(folder / "p.ppf"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].offset, (int64_t { 1 } << 32) + 100);
}

// Every byte of a small PPF 3.0 patch: header, check block, records with undo bytes, and
// the trailer with its 16-bit length.
TEST_F(ImageBuild, Ppf3PatchBytes)
{
    std::memcpy(patch_description, "Fix", 4);
    const bytes iso = iso_image();
    set_insert("in.bin", { 'a', 'b', 'c' }, INSERT_ABSOLUTE_OFFSET, 0x1234);
    struct {
        bool image;
        bool undo;
        bool diz;
    } cases[] = { { false, false, false }, { false, false, true }, { true, false, false },
        { true, true, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.image) + std::to_string(c.undo) + std::to_string(c.diz));
        fs::remove(folder / "file_id.diz");
        if (c.diz) {
            scratch::write_file(folder / "file_id.diz", "hi");
            fake::expect_message("file_id.diz found in current_directory. Add to PPF file?",
                MB_ICONQUESTION | MB_YESNO, IDYES);
        }
        expect_created();
        build_options options;
        options.format = PATCH_PPF3;
        options.undo = c.undo;
        bytes patch;
        if (c.image) {
            patch = build(iso, options);
        } else {
            std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
            build_patch(fake::dialog(), options);
            patch = scratch::read_file(folder / "p.ppf");
        }
        bytes expected = { 'P', 'P', 'F', '3', '0', 0x02, 'F', 'i', 'x' };
        expected.resize(56);
        expected.insert(expected.end(),
            { 0x00, static_cast<unsigned char>(c.image), static_cast<unsigned char>(c.undo),
                0x00 });
        if (c.image)
            expected.insert(expected.end(), iso.begin() + CHECK_AT, iso.begin() + CHECK_AT + 1024);
        expected.insert(expected.end(), { 0x34, 0x12, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c' });
        if (c.undo)
            expected.insert(expected.end(), iso.begin() + 0x1234, iso.begin() + 0x1237);
        if (c.diz) {
            std::string trailer
                = std::string("@BEGIN_FILE_ID.DIZhi") + '\0' + "@END_FILE_ID.DIZ" + '\3' + '\0';
            expected.insert(expected.end(), trailer.begin(), trailer.end());
        }
        EXPECT_TRUE(patch == expected) << std::string(patch.begin(), patch.end());
    }
    std::memset(patch_description, 0, sizeof patch_description);
}

// Applying a patch with undo data and then its undo bytes gives the image back, raw
// check data included.
TEST_F(ImageBuild, UndoTakesThePatchBackOut)
{
    const bytes raw = raw_image({ SECTOR_MODE1 });
    scratch::write_file(folder / "a.bin", scratch::pattern(5000, 21));
    scratch::write_file(folder / "b.bin", scratch::pattern(300, 22));
    list_append(fake::dialog(), "a.bin", INSERT_BIN_SECTOR, 20);
    list_append(fake::dialog(), "b.bin", INSERT_ABSOLUTE_OFFSET, 21 * 2352 + 100);
    expect_created();
    build_options options;
    options.format = PATCH_PPF3;
    options.undo = true;
    bytes patch = build(raw, options);
    bytes after = applied(patch, raw);
    EXPECT_FALSE(after == raw);
    EXPECT_EQ(first_bad_raw_sector(after), -1);
    ASSERT_TRUE(apply_patch(patch, &after, true));
    EXPECT_TRUE(after == raw);
}

// A record at 0x47454240 reads "@BEG" to one applier: no record starts there, whether
// the bytes reach it from before, start there after an earlier entry, or start there in
// an image.
TEST_F(ImageBuild, NoRecordStartsAtTheTrailerLookalike)
{
    const int64_t lookalike = 0x47454240;
    const bytes a = scratch::pattern(600, 31);
    const bytes b = scratch::pattern(10, 32);
    scratch::write_file(folder / "a.bin", a);
    scratch::write_file(folder / "b.bin", b);
    list_append(
        fake::dialog(), "a.bin", INSERT_ABSOLUTE_OFFSET, static_cast<int32_t>(lookalike - 255));
    list_append(fake::dialog(), "b.bin", INSERT_ABSOLUTE_OFFSET, static_cast<int32_t>(lookalike));
    std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
    expect_created();
    build_patch(fake::dialog());
    bytes patch = scratch::read_file(folder / "p.ppf");
    bytes expected(900, 0), rebuilt(900, 0);
    std::copy(a.begin(), a.end(), expected.begin());
    std::copy(b.begin(), b.end(), expected.begin() + 255);
    for (const patch_record& record : read_records(patch)) {
        EXPECT_NE(record.offset, lookalike);
        ASSERT_GE(record.offset, lookalike - 255);
        ASSERT_LE(record.offset + static_cast<int64_t>(record.data.size()), lookalike + 345);
        std::copy(record.data.begin(), record.data.end(),
            rebuilt.begin() + (record.offset - (lookalike - 255)));
    }
    EXPECT_TRUE(rebuilt == expected);

    // Alone, nothing says what the byte before it is.
    list_clear();
    set_insert("b.bin", b, INSERT_ABSOLUTE_OFFSET, lookalike);
    fake::expect_message("File b.bin can't start at offset 0x47454240: appliers take a record "
                         "there for a file_id.diz trailer!",
        MB_ICONERROR);
    build_patch(fake::dialog());
    fake::expect_script_done();

    // An image says it.
    std::string big = sparse_image_before(lookalike, 0x5c);
    build_options options;
    options.image_path = big.c_str();
    expect_created();
    build_patch(fake::dialog(), options);
    std::vector<patch_record> records = read_records(scratch::read_file(folder / "p.ppf"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].offset, lookalike - 1);
    EXPECT_TRUE(records[0].data
        == bytes({ 0x5c, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9] }));
}

// In PPF 3.0 every offset whose low 32 bits read "@BEG" is a lookalike, past 4 GiB too: a
// run that reaches one from before has no record start there, and an insert that starts
// there with nothing known before it is refused, naming the offset.
TEST_F(ImageBuild, NoPpf3RecordStartsAtAnyTrailerLookalike)
{
    build_options options;
    options.format = PATCH_PPF3;
    for (int64_t lookalike : { int64_t { 0x147454240 }, int64_t { 0x247454240 } }) {
        SCOPED_TRACE(lookalike);
        const bytes a = scratch::pattern(600, 33);
        set_insert("a.bin", a, INSERT_ABSOLUTE_OFFSET, lookalike - 255);
        std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
        expect_created();
        build_patch(fake::dialog(), options);
        bytes rebuilt(a.size(), 0);
        for (const patch_record& record : read_records(scratch::read_file(folder / "p.ppf"))) {
            EXPECT_NE(record.offset & 0xFFFFFFFF, 0x47454240) << record.offset;
            ASSERT_GE(record.offset, lookalike - 255);
            ASSERT_LE(record.offset + static_cast<int64_t>(record.data.size()), lookalike + 345);
            std::copy(record.data.begin(), record.data.end(),
                rebuilt.begin() + (record.offset - (lookalike - 255)));
        }
        EXPECT_TRUE(rebuilt == a);

        set_insert("b.bin", scratch::pattern(10, 34), INSERT_ABSOLUTE_OFFSET, lookalike);
        char offset[40];
        std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(lookalike));
        fake::expect_message("File b.bin can't start at offset " + std::string(offset)
                + ": appliers take a record there for a file_id.diz trailer!",
            MB_ICONERROR);
        build_patch(fake::dialog(), options);
        fake::expect_script_done();

        // An image says what the byte before is.
        std::string big = sparse_image_before(lookalike, 0x5c);
        build_options against = options;
        against.image_path = big.c_str();
        expect_created();
        build_patch(fake::dialog(), against);
        std::vector<patch_record> records = read_records(scratch::read_file(folder / "p.ppf"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].offset, lookalike - 1);
        EXPECT_EQ(records[0].data.size(), 11u);
        EXPECT_EQ(records[0].data[0], 0x5c);
        fs::remove(folder / "big.iso");
    }
}

// Without an image, an entry that starts at a lookalike offset begins its first record
// with the byte the last earlier entry holding it left there, however many entries come
// between and however early that entry starts; with no earlier entry holding it, the
// entry is refused.
TEST_F(ImageBuild, AnEntryAtTheLookalikeTakesTheByteBeforeFromTheLastEntryHoldingIt)
{
    const int64_t low = 0x47454240;
    const int64_t high = 0x147454240; // PPF 3.0 only
    struct entry {
        const char* name;
        size_t size;
        insert_mode mode;
        int64_t value;
    };
    struct {
        const char* what;
        patch_format format;
        int64_t lookalike;
        std::vector<entry> earlier;
        const char* holder; // null: refused
        size_t at; // the byte of holder's file
    } cases[] = {
        { "ends just before", PATCH_PPF2, low,
            { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, low - 300 } }, "a.bin", 299 },
        { "the later of two wins", PATCH_PPF2, low,
            { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, low - 300 },
                { "c.bin", 5, INSERT_ABSOLUTE_OFFSET, low - 5 } },
            "c.bin", 4 },
        { "a later one that stops short hides nothing", PATCH_PPF2, low,
            { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, low - 300 },
                { "d.bin", 5, INSERT_ABSOLUTE_OFFSET, low - 10 } },
            "a.bin", 299 },
        // The byte before it is byte 999 of sector 2334476's user data.
        { "raw sectors", PATCH_PPF3, high, { { "e.bin", 2048, INSERT_BIN_SECTOR, 2334476 } },
            "e.bin", 999 },
        { "stops two short", PATCH_PPF2, low,
            { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, low - 302 } }, nullptr, 0 },
        { "past 4 GiB", PATCH_PPF3, high, { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, high - 300 } },
            "a.bin", 299 },
        { "below 4 GiB says nothing past it", PATCH_PPF3, high,
            { { "a.bin", 300, INSERT_ABSOLUTE_OFFSET, low - 300 } }, nullptr, 0 },
    };
    const bytes b = scratch::pattern(10, 35);
    scratch::write_file(folder / "b.bin", b);
    std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list_clear();
        fs::remove(folder / "p.ppf");
        std::map<std::string, bytes> files;
        for (size_t i = 0; i < c.earlier.size(); ++i) {
            const entry& e = c.earlier[i];
            files[e.name] = scratch::pattern(e.size, static_cast<unsigned>(40 + i));
            scratch::write_file(folder / e.name, files[e.name]);
            list_append(fake::dialog(), e.name, e.mode, e.value);
            // Entries far from the lookalike between, and after the last.
            for (int64_t filler = 0; filler < 20; ++filler) {
                std::string name = "f" + std::to_string(filler) + ".bin";
                scratch::write_file(folder / name, scratch::pattern(16, 60));
                list_append(fake::dialog(), name.c_str(), INSERT_ABSOLUTE_OFFSET,
                    0x1000 + 16 * filler + 1000 * static_cast<int64_t>(i));
            }
        }
        list_append(fake::dialog(), "b.bin", INSERT_ABSOLUTE_OFFSET, c.lookalike);
        build_options options;
        options.format = c.format;
        if (c.holder == nullptr) {
            char offset[40];
            std::snprintf(
                offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(c.lookalike));
            fake::expect_message("File b.bin can't start at offset " + std::string(offset)
                    + ": appliers take a record there for a file_id.diz trailer! Continuing "
                      "with next file?",
                MB_ICONWARNING | MB_YESNO, IDNO);
            build_patch(fake::dialog(), options);
            fake::expect_script_done();
            EXPECT_FALSE(fs::exists(folder / "p.ppf"));
            continue;
        }
        expect_created();
        build_patch(fake::dialog(), options);
        fake::expect_script_done();
        bool found = false;
        for (const patch_record& record : read_records(scratch::read_file(folder / "p.ppf"))) {
            EXPECT_NE(record.offset & 0xFFFFFFFF, low) << record.offset;
            if (record.offset != c.lookalike - 1)
                continue;
            found = true;
            bytes expected { files[c.holder][c.at] };
            expected.insert(expected.end(), b.begin(), b.end());
            EXPECT_TRUE(record.data == expected);
        }
        EXPECT_TRUE(found);
    }
}

// A patch without a trailer must not end in bytes that read as one: an insert that is
// itself a patch, and a one-byte record after ".D" at an offset whose low bytes read "IZ".
TEST_F(ImageBuild, NoPatchEndsLikeATrailer)
{
    std::string tail2 = std::string("@END_FILE_ID.DIZ") + '\4' + '\0' + '\0' + '\0';
    std::string tail3 = std::string("@END_FILE_ID.DIZ") + '\4' + '\0';
    bytes dotted = scratch::pattern(300);
    dotted[298] = '.';
    dotted[299] = 'D';
    struct {
        const char* what;
        patch_format format;
        std::vector<std::pair<bytes, int32_t>> inserts; // bytes and offset
    } cases[] = {
        { "a patch inserted", PATCH_PPF2, { { bytes(tail2.begin(), tail2.end()), 5000 } } },
        { "a PPF 3.0 patch inserted", PATCH_PPF3, { { bytes(tail3.begin(), tail3.end()), 5000 } } },
        { "one byte after .D", PATCH_PPF2, { { dotted, 1000 }, { { 0x77 }, 0x5a49 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list_clear();
        bytes expected(0x6000, 0);
        for (size_t i = 0; i < c.inserts.size(); ++i) {
            std::string name = "in" + std::to_string(i);
            scratch::write_file(folder / name, c.inserts[i].first);
            list_append(fake::dialog(), name.c_str(), INSERT_ABSOLUTE_OFFSET, c.inserts[i].second);
            std::copy(c.inserts[i].first.begin(), c.inserts[i].first.end(),
                expected.begin() + c.inserts[i].second);
        }
        std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "p.ppf").string().c_str());
        expect_created();
        build_options options;
        options.format = c.format;
        build_patch(fake::dialog(), options);
        bytes patch = scratch::read_file(folder / "p.ppf");
        size_t window = c.format == PATCH_PPF2 ? 8 : 6;
        EXPECT_NE(std::string(patch.end() - static_cast<long>(window),
                      patch.end() - static_cast<long>(window) + 4),
            ".DIZ");
        EXPECT_EQ(records_end(patch), patch.size());
        bytes image(0x6000, 0);
        EXPECT_TRUE(apply_patch(patch, &image));
        EXPECT_TRUE(image == expected);
    }
}

// Sector edits (directory records rewritten for files replaced by name) are placed in
// order once every entry is, in a raw image with the EDC and ECC of their sectors kept
// right; an entry left out at the user's word leaves its edit out too.
TEST_F(ImageBuild, SectorEditsFollowTheirEntries)
{
    const bytes raw = raw_image({ SECTOR_MODE1 });
    scratch::write_file(folder / "a.bin", scratch::pattern(100, 1));
    scratch::write_file(folder / "c.bin", scratch::pattern(200, 2));
    list_append(fake::dialog(), "a.bin", INSERT_BIN_SECTOR, 20);
    list_append(fake::dialog(), "gone.bin", INSERT_BIN_SECTOR, 22);
    list_append(fake::dialog(), "c.bin", INSERT_BIN_SECTOR, 24);
    build_options options;
    auto edit_of = [](int64_t sector, size_t offset, unsigned char value, int64_t entry) {
        sector_edit edit;
        edit.sector = sector;
        edit.offset = offset;
        std::memset(edit.bytes, value, sizeof edit.bytes);
        edit.size = 8;
        edit.entry = entry;
        return edit;
    };
    options.edits = { edit_of(30, 10, 0xa1, 0), edit_of(30, 50, 0xb2, 1), edit_of(31, 0, 0xc3, 2),
        edit_of(30, 12, 0xd4, 2) };
    fake::expect_message(
        "File gone.bin not found! Continuing with next file?", MB_ICONWARNING | MB_YESNO, IDYES);
    expect_created();
    bytes after = applied(build(raw, options), raw);
    fake::expect_script_done();
    const size_t start = 16; // mode 1 user data
    // The later edit wins where two overlap, as a later entry does.
    EXPECT_EQ(after[user_data(30, start) + 10], 0xa1);
    EXPECT_EQ(after[user_data(30, start) + 11], 0xa1);
    for (size_t i = 12; i < 20; ++i)
        EXPECT_EQ(after[user_data(30, start) + i], 0xd4) << i;
    for (size_t i = 50; i < 58; ++i)
        EXPECT_EQ(after[user_data(30, start) + i], raw[user_data(30, start) + i]) << i;
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(after[user_data(31, start) + i], 0xc3) << i;
    EXPECT_EQ(first_bad_raw_sector(after), -1);
}
