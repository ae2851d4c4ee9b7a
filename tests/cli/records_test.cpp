// show --records --image on images genisoimage makes, as ISO and wrapped into raw mode 1
// and mode 2 form 1 sectors: each record is named after what it writes over, and a patch
// made with --as, applied by apply, gives what the tests' applier gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/iso_filesystem.h"
#include "image/raw_sector.h"
#include "support/applier.h"
#include "support/cli_run.h"
#include "support/hand_iso.h"
#include "support/iso_image.h"
#include "support/patch_maker.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using patch_maker::bytes;

namespace {

struct layout {
    const char* name;
    sector_kind kind; // SECTOR_NOT_DATA: the ISO image itself
    int64_t sector_size;
    int64_t data_start;
};

const layout LAYOUTS[] = {
    { "iso", SECTOR_NOT_DATA, 2048, 0 },
    { "mode1", SECTOR_MODE1, 2352, 16 },
    { "form1", SECTOR_MODE2_FORM1, 2352, 24 },
};

class RecordsCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        ASSERT_TRUE(iso_image::make(root / "game.iso",
            { { "data/title.tim", scratch::pattern(5000, 7) },
                { "readme.txt", scratch::pattern(100, 3) },
                { "sub/inner.bin", scratch::pattern(3000, 5) } }));
        for (const layout& l : LAYOUTS) {
            if (l.kind != SECTOR_NOT_DATA) {
                ASSERT_TRUE(wrap_iso_as_raw((root / "game.iso").string(),
                    (root / (std::string("game.") + l.name)).string(), l.kind));
            }
        }
    }
    void TearDown() override { scratch::leave(); }
    static std::string image_of(const layout& l) { return std::string("game.") + l.name; }
    fs::path root;
};

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(RecordsCli, EachRecordIsNamedAfterWhatItWritesOver)
{
    iso_lookup title, readme;
    ASSERT_EQ(find_iso_file((root / "game.iso").c_str(), "/DATA/TITLE.TIM;1", &title), ISO_OK);
    ASSERT_EQ(find_iso_file((root / "game.iso").c_str(), "/README.TXT;1", &readme), ISO_OK);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        int64_t size = static_cast<int64_t>(fs::file_size(root / image_of(l)));
        int64_t title_at = title.file.first_sector * l.sector_size + l.data_start;
        // The last byte of the title's first sector and the byte after it: in a raw
        // image that is the sector's check data, in an ISO image the title's next sector.
        scratch::write_file(root / "hand.ppf",
            patch_maker::make({},
                { { 0, { 1, 2, 3, 4 } }, { l.data_start + 100, { 5 } },
                    { 16 * l.sector_size + l.data_start, { 1 } }, { title_at + 2047, { 1, 2 } },
                    { readme.record_sector * l.sector_size + l.data_start + 40, { 9 } },
                    { size, { 1 } } }));
        cli::run_result shown
            = cli::run(root, { "show", "hand.ppf", "--records", "--image", image_of(l) });
        EXPECT_EQ(shown.status, 1) << "a record outside the image does not fit: " << shown.err;
        const std::string& out = shown.out;
        EXPECT_TRUE(holds(out,
            l.kind == SECTOR_NOT_DATA ? "  0 (0x0), 4 bytes: the system area\n"
                                      : "  0 (0x0), 4 bytes: raw sector headers\n"))
            << out;
        EXPECT_TRUE(holds(out, ", 1 byte: the system area\n")) << out;
        EXPECT_TRUE(holds(out, ", 1 byte: the volume descriptors\n")) << out;
        if (l.kind == SECTOR_NOT_DATA)
            EXPECT_TRUE(holds(out, ", 2 bytes: /DATA/TITLE.TIM;1\n")) << out;
        else
            EXPECT_TRUE(
                holds(out, ", 2 bytes: /DATA/TITLE.TIM;1 (1), check data of raw sectors (1)\n"))
                << out;
        EXPECT_TRUE(holds(out, ", 1 byte: directory records of /\n")) << out;
        EXPECT_TRUE(holds(out, " 1 byte: past the end of the image\n")) << out;
        EXPECT_TRUE(holds(out, "Bytes written, per file and area:\n")) << out;
    }
}

TEST_F(RecordsCli, AnAsPatchNamesItsFileAndAppliesAsTheTestApplierDoes)
{
    // Shorter than the file it replaces and unlike it in every byte, so that every byte
    // it places and the size's changed bytes are records (one in each byte order).
    bytes replacement = scratch::pattern(3000, 5);
    replacement.resize(2900);
    for (unsigned char& byte : replacement)
        byte ^= 0x5A;
    scratch::write_file(root / "new.tim", replacement);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        cli::run_result made = cli::run(root,
            { "insert", "new.tim", "--as", "sub/inner.bin", "--image", image_of(l), "-o", "p.ppf",
                "-q" });
        ASSERT_EQ(made.status, 0) << made.err;
        cli::run_result shown
            = cli::run(root, { "show", "p.ppf", "--records", "--image", image_of(l) });
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_TRUE(holds(shown.out, "        2900  /SUB/INNER.BIN;1\n")) << shown.out;
        EXPECT_TRUE(holds(shown.out, "           2  directory records of /SUB\n")) << shown.out;
        EXPECT_FALSE(holds(shown.out, "TITLE")) << "no other file is touched";
        EXPECT_EQ(holds(shown.out, "  check data of raw sectors\n"), l.kind != SECTOR_NOT_DATA)
            << shown.out;

        cli::run_result json
            = cli::run(root, { "show", "p.ppf", "--records", "--image", image_of(l), "--json" });
        EXPECT_EQ(json.status, 0);
        EXPECT_TRUE(
            holds(json.out, "{\"name\": \"/SUB/INNER.BIN;1\", \"file\": true, \"bytes\": 2900}"))
            << json.out;

        bytes expected = scratch::read_file(root / image_of(l));
        ASSERT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &expected));
        cli::run_result applied
            = cli::run(root, { "apply", "p.ppf", image_of(l), "-o", "applied.img", "-q" });
        EXPECT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(scratch::read_file(root / "applied.img"), expected);
        if (l.kind != SECTOR_NOT_DATA) {
            EXPECT_EQ(first_bad_raw_sector(expected), -1);
        }
    }
}

// Files genisoimage does not make: one of two extents, and one interleaved (units of one
// sector, a free sector after each). Each data sector is named after its file; a gap of
// the interleaved one holds no file.
TEST_F(RecordsCli, ExtentsAndInterleavedUnitsAreTheirFilesAndTheGapsAreNot)
{
    hand_iso::record movie = hand_iso::file("MOVIE.STR;1", scratch::pattern(3 * 2048, 2));
    movie.unit = 1;
    movie.gap = 1;
    const unsigned char NOT_FINAL = 0x80;
    scratch::write_file(root / "hand.iso",
        hand_iso::build(
            { { { movie, hand_iso::file("SPLIT.BIN;1", scratch::pattern(2048, 3), NOT_FINAL),
                hand_iso::file("SPLIT.BIN;1", scratch::pattern(100, 4)) } } }));
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files((root / "hand.iso").c_str(), &files), ISO_OK);
    ASSERT_EQ(files.size(), 2u);
    const iso_file& interleaved = files[0];
    const iso_file& split = files[1];
    ASSERT_EQ(interleaved.unit_sectors, 1);
    ASSERT_EQ(split.extents.size(), 2u);
    int64_t first = interleaved.first_sector * 2048;
    scratch::write_file(root / "p.ppf",
        patch_maker::make({},
            { { first, { 1 } }, { first + 2048, { 2 } }, { first + 2 * 2048, { 3 } },
                { split.extents[0].sector * 2048 + 5, { 4 } },
                { split.extents[1].sector * 2048 + 5, { 5 } } }));
    cli::run_result shown = cli::run(root, { "show", "p.ppf", "--records", "--image", "hand.iso" });
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(holds(shown.out,
        "Bytes written, per file and area:\n"
        "           2  /MOVIE.STR;1\n"
        "           2  /SPLIT.BIN;1\n"
        "           1  space no file holds\n"))
        << shown.out;
}

} // namespace
