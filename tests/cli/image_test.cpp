// End-to-end tests of patches made against an image: sectorsmith-cli runs on images that
// genisoimage makes as the tests run, wrapped into raw sectors by our own code, and each
// patch is applied by the tests' applier and the result read back, the filesystem
// through libiso9660.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/iso_filesystem.h"
#include "image/raw_sector.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/patch_reader.h"
#include "support/applier.h"
#include "support/cli_run.h"
#include "support/fake_platform.h"
#include "support/hand_iso.h"
#include "support/iso_image.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// Where the image's 1024-byte check block is taken from, except for PPF 3.0 patches of image type
// 1. In a patch the block sits at bytes 60 to 1083.
constexpr size_t CHECK_AT = 0x9320;

// Reads four bytes, lowest first: 00 08 00 00 gives 2048. The caller must make sure that at + 3 is
// inside data. The top byte is cast before its shift because 0x80 or more shifted by 24 does not
// fit a signed int.
uint32_t le32(const bytes& data, size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16
        | static_cast<uint32_t>(data[at + 3]) << 24;
}

// One form in which the same filesystem is tested. name is also the extension of the image file,
// and sector_size and data_start are what user_data needs to find the 2048 data bytes of a sector.
struct layout {
    const char* name;
    sector_kind kind; // SECTOR_NOT_DATA: the ISO image itself
    size_t sector_size;
    size_t data_start;
};

// Mode 1 data follows 12 sync and 4 header bytes, form 1 data a further 8 subheader bytes. Tests
// that are about form 1 alone use LAYOUTS[2], so the order matters.
const layout LAYOUTS[] = {
    { "iso", SECTOR_NOT_DATA, 2048, 0 },
    { "mode1", SECTOR_MODE1, 2352, 16 },
    { "form1", SECTOR_MODE2_FORM1, 2352, 24 },
};

// Every test starts with game.iso, game.mode1 and game.form1, three forms of one filesystem with
// /DATA/TITLE.TIM;1 and /README.TXT;1. The program writes patches and leaves these images alone,
// so tests may read them again after a run.
class ImageCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        // The fake platform's state, its dialog among it, outlives a test, so it is cleared before
        // and after each one.
        fake::reset();
        // 5000 bytes fill 3 sectors, which makes 6144 bytes the most that --as can place there.
        // The bytes are kept so that a test can edit a copy of them.
        title = scratch::pattern(5000, 7);
        ASSERT_TRUE(iso_image::make(root / "game.iso",
            { { "data/title.tim", title }, { "readme.txt", scratch::pattern(100, 3) } }));
        for (const layout& l : LAYOUTS) {
            if (l.kind != SECTOR_NOT_DATA) {
                // A failed ASSERT in SetUp keeps the test body from running, so no test works on
                // an image that is missing.
                ASSERT_TRUE(wrap_iso_as_raw((root / "game.iso").string(),
                    (root / (std::string("game.") + l.name)).string(), l.kind));
            }
        }
    }
    void TearDown() override
    {
        fake::reset();
        scratch::leave();
    }
    static std::string image_name(const layout& l) { return std::string("game.") + l.name; }
    // The bytes an image holds in its user data, from sector on.
    static bytes user_data(const bytes& image, const layout& l, int64_t sector, size_t count)
    {
        // Joins the user data of consecutive sectors into one run without headers and check data,
        // so a file can be compared in one go whatever the layout.
        return user_data_of(image, l.sector_size, l.data_start, sector, count);
    }
    fs::path root;
    bytes title;
};

} // namespace

// Across sector boundaries in both raw layouts: the header carries the image's size and
// check block, and once applied every sector checks and holds the file where its mode
// puts user data.
TEST_F(ImageCli, BinInsertLeavesEverySectorChecked)
{
    // 6644 bytes make three full sectors and one filled only in part, so the data crosses sector
    // boundaries and also ends inside a sector.
    const bytes file = scratch::pattern(3 * 2048 + 500, 21);
    scratch::write_file(root / "new.bin", file);
    for (const layout& l : LAYOUTS) {
        // --bin counts raw sectors and is refused for an image of 2048-byte sectors, as Refusals
        // checks.
        if (l.kind == SECTOR_NOT_DATA)
            continue;
        SCOPED_TRACE(l.name);
        const bytes image = scratch::read_file(root / image_name(l));
        // Five sectors before the end: the file needs four, so it fits with one to spare.
        int64_t sector = static_cast<int64_t>(image.size() / 2352) - 5;
        cli::run_result run = cli::run(root,
            { "insert", "new.bin", "--bin", std::to_string(sector), "--image", image_name(l), "-o",
                "p.ppf" });
        ASSERT_EQ(run.status, 0) << run.err;
        bytes patch = scratch::read_file(root / "p.ppf");
        // The default patch is PPF 2.0, with the image's size in four bytes at 56 and the check
        // block right behind it at 60.
        EXPECT_EQ(le32(patch, 56), image.size());
        EXPECT_TRUE(std::equal(
            patch.begin() + 60, patch.begin() + 1084, image.begin() + static_cast<long>(CHECK_AT)));
        // The patch is applied to a copy in memory; image keeps the bytes from before.
        bytes after = image;
        ASSERT_TRUE(apply_patch(patch, &after));
        // The result is -1 when every sector's check data agrees with its contents. New user data
        // without new check data would be found here.
        EXPECT_EQ(first_bad_raw_sector(after), -1);
        EXPECT_TRUE(user_data(after, l, sector, file.size()) == file);
        // The image was sound to begin with, so a bad sector in after could only come from the
        // patch.
        EXPECT_EQ(first_bad_raw_sector(image), -1);
    }
}

// insert --as in every layout: the file lands on the named file's sectors, and the
// applied image's filesystem, read back through libiso9660, reports its new size.
TEST_F(ImageCli, AsPlacesByNameAndTheFilesystemReportsTheNewSize)
{
    // Shorter than the 5000 bytes it replaces, and so short that the third sector is no longer
    // needed. The size in the directory record has to shrink.
    const bytes file = scratch::pattern(3000, 22);
    scratch::write_file(root / "new.tim", file);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        iso_lookup before;
        // Looked up before the insert, to show later that the file has not moved.
        ASSERT_EQ(
            find_iso_file((root / image_name(l)).c_str(), "/DATA/TITLE.TIM;1", &before), ISO_OK);
        // The name is given in lower case, without a leading slash and without a version, and
        // still has to find /DATA/TITLE.TIM;1.
        cli::run_result run = cli::run(root,
            { "insert", "new.tim", "--as", "data/title.tim", "--image", image_name(l), "-o",
                "p.ppf" });
        ASSERT_EQ(run.status, 0) << run.err;
        bytes after = scratch::read_file(root / image_name(l));
        ASSERT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &after));
        // The lookup takes a file name, so the patched bytes go to disk first.
        scratch::write_file(root / "patched.img", after);
        iso_lookup found;
        ASSERT_EQ(
            find_iso_file((root / "patched.img").c_str(), "/DATA/TITLE.TIM;1", &found), ISO_OK);
        EXPECT_EQ(found.file.size, 3000);
        EXPECT_EQ(found.file.first_sector, before.file.first_sector);
        EXPECT_TRUE(user_data(after, l, found.file.first_sector, file.size()) == file);
        if (l.kind != SECTOR_NOT_DATA) {
            EXPECT_EQ(first_bad_raw_sector(after), -1);
        }
    }
}

TEST_F(ImageCli, Refusals)
{
    // A form 2 sector in the raw image, as an XA stream would have.
    bytes raw = scratch::read_file(root / "game.form1");
    const int64_t form2 = 30;
    const unsigned char subheader[4] = { 1, 1, 0x64, 0 };
    bytes stream = scratch::pattern(2324, 5);
    // Sector 30 is replaced as a whole by a form 2 sector, which has 2324 data bytes and so no
    // place for the 2048 of form 1. The result is saved as xa.bin and game.form1 stays as it was.
    make_raw_sector(&raw[form2 * 2352], form2, SECTOR_MODE2_FORM2, subheader, stream.data());
    scratch::write_file(root / "xa.bin", raw);
    // The number of the last sector, counted from 0. Only a file of up to 2048 bytes fits there.
    const int64_t last = static_cast<int64_t>(raw.size() / 2352) - 1;
    scratch::write_file(root / "small.bin", scratch::pattern(100));
    // One byte more than a sector. Placed in the last one, its final byte would be the first user
    // byte of the sector after it, which is how the message arrives at (last + 1) * 2352 + 24.
    scratch::write_file(root / "two.bin", scratch::pattern(2049));
    // 6145 bytes, one more than the three sectors of TITLE.TIM can take.
    scratch::write_file(root / "big.tim", scratch::pattern(3 * 2048 + 1));
    bytes damaged = scratch::read_file(root / "game.iso");
    size_t data_record = iso_image::record_of(damaged, "DATA");
    ASSERT_NE(data_record, iso_image::NO_RECORD);
    // 0xFFFFF800 is 2^32 - 2048, still a whole number of sectors. The only thing wrong with the
    // folder is that it runs past the end of the image.
    iso_image::set_record_size(damaged, data_record, 0xFFFFF800);
    scratch::write_file(root / "damaged.iso", damaged);
    // Each case is a command line without its -o, and the whole message expected on stderr after
    // the program's name. The limits are tested one step beyond: 2147483648 is 2^31 and
    // 0x8000000000000000 is 2^63.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        { "past the end",
            { "insert", "two.bin", "--bin", std::to_string(last), "--image", "xa.bin" }, 1,
            "File " + (root / "two.bin").string()
                + " does not fit at that position! Its 2049 bytes would take bytes "
                + std::to_string(last * 2352 + 24) + " to " + std::to_string((last + 1) * 2352 + 24)
                + " (sector " + std::to_string(last) + "), past "
                + std::to_string((last + 1) * 2352 - 1) + ", the image's last byte." },
        { "form 2 sector",
            { "insert", "small.bin", "--bin", std::to_string(form2), "--image", "xa.bin" }, 1,
            "File " + (root / "small.bin").string()
                + " would go into sector 30, which holds no "
                  "2048 bytes of user data!" },
        { "BIN into an ISO image", { "insert", "small.bin", "--bin", "20", "--image", "game.iso" },
            1,
            "File " + (root / "small.bin").string()
                + " is placed in a raw 2352-byte sector, but "
                  "the image has 2048-byte sectors: use --iso!" },
        { "ISO into a raw image", { "insert", "small.bin", "--iso", "20", "--image", "xa.bin" }, 1,
            "File " + (root / "small.bin").string()
                + " is placed in a 2048-byte sector, but the "
                  "image has raw 2352-byte sectors: use --bin!" },
        { "too large for --as",
            { "insert", "big.tim", "--as", "/DATA/TITLE.TIM", "--image", "xa.bin" }, 1,
            "big.tim is 6145 bytes, more than the 6144 bytes of the 3 sectors that "
            "/DATA/TITLE.TIM;1 occupies in xa.bin" },
        { "unknown name", { "insert", "small.bin", "--as", "/DATA/NOPE.TIM", "--image", "xa.bin" },
            1, "xa.bin holds no file /DATA/NOPE.TIM" },
        { "damaged filesystem",
            { "insert", "small.bin", "--as", "/DATA/TITLE.TIM", "--image", "damaged.iso" }, 1,
            "damaged.iso holds a damaged ISO 9660 filesystem: the folder /DATA/ runs past the "
            "end of the image" },
        { "offset past 2147483647 in PPF 2.0", { "insert", "small.bin", "--offset", "2147483648" },
            1,
            "Invalid Offset! \"2147483648\" is too large: an OFFSET is decimal or 0x-hexadecimal, "
            "0 to 2147483647 in a PPF 2.0 patch (9223372036854775807 with --ppf3)." },
        { "offset past 2^63 - 1 in PPF 3.0",
            { "insert", "small.bin", "--offset", "0x8000000000000000", "--ppf3" }, 1,
            "Invalid Offset! \"0x8000000000000000\" is too large: an OFFSET is decimal or "
            "0x-hexadecimal, 0 to 9223372036854775807." },
        { "sector past 2147483647", { "insert", "small.bin", "--iso", "99999999999", "--ppf3" }, 1,
            "Invalid Sector! \"99999999999\" is too large: a SECTOR is decimal or 0x-hexadecimal, "
            "0 to 2147483647." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-o", "p.ppf" });
        cli::run_result run = cli::run(root, args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "sectorsmith-cli: " + c.message + "\n");
        // A refused insert must not leave a patch behind, not even an unfinished one. No case here
        // succeeds, so p.ppf cannot come from an earlier round.
        EXPECT_FALSE(fs::exists(root / "p.ppf"));
    }
    // Options that do not go together are a mistake in the command itself, with status 2: --as
    // without an image, --undo without an image, --undo without --ppf3, and two positions for one
    // file.
    for (std::vector<std::string> args :
        std::vector<std::vector<std::string>> { { "insert", "small.bin", "--as", "/README.TXT" },
            { "insert", "small.bin", "--iso", "0", "--undo", "--ppf3" },
            { "insert", "small.bin", "--iso", "0", "--undo", "--image", "game.iso" },
            { "insert", "small.bin", "--iso", "0", "--as", "/README.TXT", "--image", "xa.bin" } }) {
        args.insert(args.end(), { "-o", "p.ppf" });
        EXPECT_EQ(cli::run(root, args).status, 2) << args[4];
    }
}

// Images written by hand, in every layout, for what genisoimage does not make.
class HandMadeImageCli : public ImageCli {
protected:
    // Writes the image as name.iso, name.mode1 and name.form1.
    void make(const std::string& name, const std::vector<hand_iso::folder>& folders)
    {
        // The plain image stays beside its raw copies here, since it is itself the first of the
        // layouts.
        fs::path iso = root / (name + ".iso");
        scratch::write_file(iso, hand_iso::build(folders));
        for (const layout& l : LAYOUTS)
            if (l.kind != SECTOR_NOT_DATA) {
                ASSERT_TRUE(
                    wrap_iso_as_raw(iso.string(), (root / (name + "." + l.name)).string(), l.kind));
            }
    }

    // insert FILE --as PATH against name in layout l, applied: the patched image, read
    // back, with every raw sector checked.
    bytes placed(
        const std::string& name, const layout& l, const std::string& file, const std::string& path)
    {
        std::string image = name + "." + l.name;
        cli::run_result run
            = cli::run(root, { "insert", file, "--as", path, "--image", image, "-o", "p.ppf" });
        // EXPECT and not ASSERT, because placed returns a value. If the run fails, the checks
        // after it go on and fail as well.
        EXPECT_EQ(run.status, 0) << run.err;
        // Always starts from the unpatched image, so two calls in one test do not build on each
        // other.
        bytes after = scratch::read_file(root / image);
        EXPECT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &after));
        if (l.kind != SECTOR_NOT_DATA) {
            EXPECT_EQ(first_bad_raw_sector(after), -1);
        }
        // Each call overwrites patched.img, so a test has to look into it before it calls placed
        // again.
        scratch::write_file(root / "patched.img", after);
        return after;
    }
};

// A file of three extents, side by side: FILE runs across them in order, and every record
// but the last keeps its extent full, the last takes the rest.
TEST_F(HandMadeImageCli, AsFillsTheExtentsOfAFileInOrder)
{
    // Three parts of 2, 1 and 1 sectors, the first two marked with 0x80 as continued. NEXT.BIN
    // follows directly, so data or a record written too far would reach it.
    make("multi",
        { { { hand_iso::file("BIG.BIN;1", scratch::pattern(2 * 2048, 1), 0x80),
            hand_iso::file("BIG.BIN;1", scratch::pattern(2048, 2), 0x80),
            hand_iso::file("BIG.BIN;1", scratch::pattern(500, 3)),
            hand_iso::file("NEXT.BIN;1", scratch::pattern(9, 4)) } } });
    // 7000 bytes split into 4096, 2048 and 856. The last part grows from its old 500 bytes but
    // stays inside its sector.
    const bytes file = scratch::pattern(7000, 40);
    scratch::write_file(root / "new.bin", file);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        bytes after = placed("multi", l, "new.bin", "big.bin");
        std::vector<iso_file> files;
        ASSERT_EQ(list_iso_files((root / "patched.img").c_str(), &files), ISO_OK);
        // The three records of BIG.BIN count as one file, which leaves BIG.BIN and NEXT.BIN.
        ASSERT_EQ(files.size(), 2u);
        const iso_file& big = files[0];
        EXPECT_EQ(big.size, 7000);
        ASSERT_EQ(big.extents.size(), 3u);
        EXPECT_EQ(big.extents[0].size, 4096);
        EXPECT_EQ(big.extents[1].size, 2048);
        EXPECT_EQ(big.extents[2].size, 7000 - 6144);
        // The parts follow one another, so the file can be read as one run from its first sector.
        EXPECT_TRUE(user_data(after, l, big.first_sector, file.size()) == file);
        // The neighbour's directory record keeps its size.
        EXPECT_EQ(files[1].size, 9);
    }
}

// What --as cannot place is refused before anything is written, saying why.
TEST_F(HandMadeImageCli, AsRefusesWhatItCannotPlaceInOneRun)
{
    // One sector is left out before the second part of APART.BIN, so no single run of sectors
    // covers the file.
    hand_iso::record apart = hand_iso::file("APART.BIN;1", scratch::pattern(100, 2));
    apart.skip = 1;
    // One sector of data and one of gap in turn: writing in one run would go over the gaps.
    hand_iso::record movie = hand_iso::file("MOVIE.STR;1", scratch::pattern(4 * 2048, 3));
    movie.unit = 1;
    movie.gap = 1;
    // MULTI.BIN has 2 + 1 sectors, of which the first part must stay full. A file for it therefore
    // needs at least 4096 and at most 6144 bytes. C.TXT and c.txt differ in letter case alone,
    // which ISO 9660 tools do not normally produce.
    make("odd",
        { { { hand_iso::file("MULTI.BIN;1", scratch::pattern(2 * 2048, 1), 0x80),
            hand_iso::file("MULTI.BIN;1", scratch::pattern(10, 1)),
            hand_iso::file("APART.BIN;1", scratch::pattern(2048, 2), 0x80), apart, movie,
            hand_iso::file("C.TXT;1", scratch::pattern(10, 4)),
            hand_iso::file("c.txt;1", scratch::pattern(10, 5)) } } });
    scratch::write_file(root / "small.bin", scratch::pattern(100));
    // 6145 bytes are too many for MULTI.BIN by one. They are also more than APART.BIN's two
    // sectors hold, yet its expected message is about the extents lying apart, so that is checked
    // before the size.
    scratch::write_file(root / "large.bin", scratch::pattern(3 * 2048 + 1));
    const struct {
        const char* what;
        const char* file;
        const char* path;
        std::string message;
    } cases[] = {
        { "too short for the first extent", "small.bin", "MULTI.BIN",
            "small.bin is 100 bytes, fewer than the 4096 bytes of all but the last of the 2 "
            "extents of /MULTI.BIN;1 in odd.LAYOUT, which must stay full: readers take each "
            "extent but the last as whole sectors" },
        { "too large for all the extents", "large.bin", "MULTI.BIN",
            "large.bin is 6145 bytes, more than the 6144 bytes of the 3 sectors that "
            "/MULTI.BIN;1 occupies in odd.LAYOUT" },
        { "extents apart", "large.bin", "APART.BIN",
            "/APART.BIN;1 lies in 2 extents in odd.LAYOUT that do not follow one another, and "
            "--as writes a file in one run" },
        { "interleaved", "small.bin", "MOVIE.STR",
            "/MOVIE.STR;1 is interleaved in odd.LAYOUT (units of 1 sectors with gaps of 1), and "
            "--as writes a file in one run" },
        { "names differing in case alone", "small.bin", "C.txt",
            "odd.LAYOUT holds no file C.txt in that letter case, and several in others: "
            "/C.TXT;1, /c.txt;1" },
    };
    for (const layout& l : LAYOUTS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l.name) + ": " + c.what);
            std::string image = std::string("odd.") + l.name;
            cli::run_result run = cli::run(
                root, { "insert", c.file, "--as", c.path, "--image", image, "-o", "p.ppf" });
            EXPECT_EQ(run.status, 1);
            std::string message = c.message;
            // The table spells the image odd.LAYOUT, 10 characters that are exchanged for the name
            // in this round, such as odd.mode1. Every message must contain it once, since replace
            // throws if find returns npos.
            message.replace(message.find("odd.LAYOUT"), 10, image);
            EXPECT_EQ(run.err, "sectorsmith-cli: " + message + "\n");
            EXPECT_FALSE(fs::exists(root / "p.ppf"));
        }
    }
}

// An empty FILE empties the file named; a name without a version takes the highest.
TEST_F(HandMadeImageCli, AsTakesEmptyFilesAndTheHighestVersion)
{
    // The root has index 0 and its record ONLY leads to index 1. W.TXT exists there only as
    // version 2, so a program that simply added ;1 to a bare name would not find it.
    make("names",
        { { { hand_iso::file("OLD.TXT;1", scratch::pattern(3000, 1)),
              hand_iso::folder_named("ONLY", 1) } },
            { { hand_iso::file("W.TXT;2", scratch::pattern(3000, 2)) } } });
    scratch::write_file(root / "empty.bin", bytes {});
    const bytes file = scratch::pattern(100, 41);
    scratch::write_file(root / "new.bin", file);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        // An empty file needs no data written, only a new size in the directory record: from 3000
        // to 0.
        placed("names", l, "empty.bin", "old.txt");
        iso_lookup found;
        ASSERT_EQ(find_iso_file((root / "patched.img").c_str(), "OLD.TXT;1", &found), ISO_OK);
        EXPECT_EQ(found.file.size, 0);

        // Works on the original image again, not on the one in which OLD.TXT was emptied.
        bytes after = placed("names", l, "new.bin", "/ONLY/W.TXT");
        ASSERT_EQ(find_iso_file((root / "patched.img").c_str(), "ONLY/W.TXT;2", &found), ISO_OK);
        EXPECT_EQ(found.file.size, 100);
        EXPECT_TRUE(user_data(after, l, found.file.first_sector, file.size()) == file);
    }
}

// A project's entries against a raw image, the later overlapping the earlier: the
// applied image holds the later one's bytes, every sector checked.
TEST_F(ImageCli, BuildFromAProjectAgainstAnImage)
{
    const bytes a = scratch::pattern(4096, 31);
    const bytes b = scratch::pattern(100, 32);
    scratch::write_file(root / "a.bin", a);
    scratch::write_file(root / "b.bin", b);
    // Six sectors before the end leaves room for the two that a.bin fills.
    const int32_t sector = static_cast<int32_t>(fs::file_size(root / "game.form1") / 2352) - 6;
    list_append(fake::dialog(), "a.bin", INSERT_BIN_SECTOR, sector);
    // One sector further on, so b.bin goes over the first 100 bytes of a.bin's second sector. The
    // order of the two appends decides which one wins.
    list_append(fake::dialog(), "b.bin", INSERT_BIN_SECTOR, sector + 1);
    // The project is written by the program's own code from the fake dialog's list, so the test
    // also shows that build reads what save_project writes.
    ASSERT_TRUE(save_project(fake::dialog(), (root / "p.ppj").c_str()));
    cli::run_result run
        = cli::run(root, { "build", "p.ppj", "--image", "game.form1", "-o", "p.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    bytes after = scratch::read_file(root / "game.form1");
    ASSERT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &after));
    EXPECT_EQ(first_bad_raw_sector(after), -1);
    bytes expected = a;
    // The outcome by hand: bytes 0 to 2047 from a, 2048 to 2147 from b, and from 2148 on a again.
    std::copy(b.begin(), b.end(), expected.begin() + 2048);
    EXPECT_TRUE(user_data(after, LAYOUTS[2], sector, expected.size()) == expected);
}

TEST_F(ImageCli, ShowTellsWhetherAnImageFits)
{
    scratch::write_file(root / "new.bin", scratch::pattern(3000, 41));
    // Near the end of the image, well away from the check block at 0x9320. Applying the patch
    // therefore leaves the block as it was, which the second part of this test needs.
    const std::string sector = std::to_string(fs::file_size(root / "game.form1") / 2352 - 6);
    ASSERT_EQ(cli::run(root,
                  { "insert", "new.bin", "--bin", sector, "--image", "game.form1", "-o", "p.ppf" })
                  .status,
        0);
    const bytes image = scratch::read_file(root / "game.form1");
    const std::string size = std::to_string(image.size());

    cli::run_result fits = cli::run(root, { "show", "p.ppf", "--image", "game.form1" });
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_NE(fits.out.find("Image check: size " + size + " bytes and the check block\n"),
        std::string::npos);
    // One literal for several lines, so their order is checked too. It stops after "no, " because
    // what follows there is not under test.
    EXPECT_NE(fits.out.find("Image: game.form1\n"
                            "Image size: matches (the patch names "
                  + size + " bytes, the image has " + size
                  + ")\n"
                    "Check block at 0x9320: matches\n"
                    "Records inside the image: all\n"
                    "Already applied: no, "),
        std::string::npos)
        << fits.out;
    EXPECT_NE(fits.out.find("The image fits the patch.\n"), std::string::npos);

    bytes applied = image;
    ASSERT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &applied));
    scratch::write_file(root / "applied.bin", applied);
    // An image that already carries the patch has the same size and the same check block, so it
    // still fits and the status stays 0.
    cli::run_result carried = cli::run(root, { "show", "p.ppf", "--image", "applied.bin" });
    EXPECT_EQ(carried.status, 0);
    EXPECT_NE(carried.out.find("Already applied: yes, the image holds every record's data\n"),
        std::string::npos);

    // The plain image differs in its size and at 0x9320. The verdict is part of the normal output,
    // and status 1 lets a script see it.
    cli::run_result other = cli::run(root, { "show", "p.ppf", "--image", "game.iso" });
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("Image size: differs"), std::string::npos);
    EXPECT_NE(other.out.find("Check block at 0x9320: differs\n"), std::string::npos);
    EXPECT_NE(other.out.find("The image does not fit the patch.\n"), std::string::npos);
}

// PPF 3.0 reaches past 4 GiB: an offset there, into a sparse image, applied in place.
TEST_F(ImageCli, Ppf3OffsetPastFourGiB)
{
    // 4294967312, which is 16 more than 32 bits can count. An offset cut to 32 bits would come out
    // as 16.
    const int64_t offset = (int64_t { 1 } << 32) + 0x10;
    fs::copy_file(root / "game.iso", root / "big.iso");
    // Growing the file fills it with zeros, which a filesystem with sparse files need not store.
    // 2^32 + 4096 is a multiple of 2048, so it still counts as an image of whole sectors, and the
    // 600 bytes from offset 16 on fit into the last 4096.
    fs::resize_file(root / "big.iso", (uintmax_t { 1 } << 32) + 4096);
    const bytes file = scratch::pattern(600, 51);
    scratch::write_file(root / "new.bin", file);
    cli::run_result run = cli::run(root,
        { "insert", "new.bin", "--offset", "0x100000010", "--ppf3", "--undo", "--image", "big.iso",
            "-o", "p.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<patch_record> records = read_records(scratch::read_file(root / "p.ppf"));
    // A record holds at most 255 bytes, so 600 become 255 + 255 + 90 and the third starts 510
    // bytes in.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].offset, offset);
    EXPECT_EQ(records[2].offset, offset + 510);

    // Mode r+b changes the file without emptying it. The records are written one by one because
    // apply_patch works on a whole image in memory, which would take over 4 GiB here.
    FILE* image = std::fopen((root / "big.iso").c_str(), "r+b");
    ASSERT_NE(image, nullptr);
    for (const patch_record& record : records) {
        // The grown part of the image is all zeros, so that is what the undo data must hold.
        EXPECT_TRUE(record.undo == bytes(record.data.size(), 0));
        // fseeko takes an off_t, where the long of fseek may be too narrow for this offset.
        ASSERT_EQ(fseeko(image, record.offset, SEEK_SET), 0);
        ASSERT_EQ(
            std::fwrite(record.data.data(), 1, record.data.size(), image), record.data.size());
    }
    bytes back(file.size());
    ASSERT_EQ(fseeko(image, offset, SEEK_SET), 0);
    ASSERT_EQ(std::fread(back.data(), 1, back.size(), image), back.size());
    std::fclose(image);
    EXPECT_TRUE(back == file);

    cli::run_result shown = cli::run(root, { "show", "p.ppf" });
    EXPECT_EQ(shown.status, 0);
    // For PPF 3.0 the image check names the check block alone, without the size that a PPF 2.0
    // patch also records.
    EXPECT_NE(
        shown.out.find("Format: PPF 3.0\nImage check: the check block\nUndo data: yes\n"
                       "Records: 3\nData bytes: 600\nLowest offset: 4294967312 (0x100000010)\n"),
        std::string::npos)
        << shown.out;
}

// show reads PPF 3.0 and refuses one whose flags, records or trailer do not add up.
TEST_F(ImageCli, ShowRefusesDamagedPpf3Patches)
{
    // 300 bytes become records of 255 and 45, so the damage below can go to the second one, with
    // the trailer right behind it.
    scratch::write_file(root / "a.bin", scratch::pattern(300));
    scratch::write_file(root / "file_id.diz", "abc");
    ASSERT_EQ(cli::run(root,
                  { "insert", "a.bin", "--offset", "100", "--ppf3", "--diz", "-o", "good.ppf" })
                  .status,
        0);
    const bytes good = scratch::read_file(root / "good.ppf");
    // 60 header bytes, records of 9 + 255 and 9 + 45, "@BEGIN_FILE_ID.DIZ", "abc", a zero
    // byte, "@END_FILE_ID.DIZ" and 04 00.
    ASSERT_EQ(good.size(), 60 + 264 + 54 + 18 + 4 + 16 + 2);
    const std::string malformed = "is not a well-formed PPF 3.0 patch: ";
    // Each case keeps the first keep bytes of the good patch and then sets byte at to the value
    // to; a to of -1 only cuts. The second record starts at 60 + 264 = 324 and its length byte
    // comes after the 8 offset bytes, at 332.
    const struct {
        const char* what;
        size_t keep;
        size_t at;
        int to;
        std::string message;
    } cases[] = {
        { "check flag 2", good.size(), 57, 2,
            malformed
                + "its image type, check flag and undo flag are 0, 2 and 0, where each must be 0 "
                  "or 1" },
        { "cut in the header", 59, 0, -1,
            malformed + "it ends inside its 60-byte header, after 59 bytes" },
        { "zero-length record", good.size(), 60 + 264 + 8, 0,
            malformed + "the record at byte 324 has length 0" },
        { "record past the trailer", good.size(), 60 + 264 + 8, 46,
            malformed
                + "the record at byte 324 of length 46 runs past the end: only 45 data bytes are "
                  "left before the file_id.diz trailer" },
        { "trailer length too long", good.size(), good.size() - 2, 5,
            malformed
                + "it ends in \"@END_FILE_ID.DIZ\" with the length 5, which does not lead back to "
                  "a \"@BEGIN_FILE_ID.DIZ\" marker after the header" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied from good each time, so one case's damage is not carried into the next.
        bytes damaged(good.begin(), good.begin() + static_cast<long>(c.keep));
        if (c.to >= 0)
            damaged[c.at] = static_cast<unsigned char>(c.to);
        scratch::write_file(root / "bad.ppf", damaged);
        cli::run_result run = cli::run(root, { "show", "bad.ppf" });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "sectorsmith-cli: bad.ppf " + c.message + ".\n");
    }
    // The patch without damage is accepted, so the refusals above come from the changed bytes
    // alone.
    cli::run_result shown = cli::run(root, { "show", "good.ppf" });
    EXPECT_EQ(shown.status, 0);
    // Highest offset is the start of the last record, 100 + 255 = 355, and not its last byte. The
    // file_id.diz counts 4 bytes because the zero after abc belongs to it.
    EXPECT_EQ(shown.out,
        "Description: \n"
        "Format: PPF 3.0\n"
        "Image check: none\n"
        "Undo data: no\n"
        "Records: 2\n"
        "Data bytes: 300\n"
        "Lowest offset: 100 (0x64)\n"
        "Highest offset: 355 (0x163)\n"
        "file_id.diz: 4 bytes\n"
        "abc\n");
}

// A PPF 3.0 patch of image type 1 has its check block compared at 0x80A0, where the makers
// of such patches take it from; type 0 at 0x9320.
TEST_F(ImageCli, ShowComparesTheCheckBlockWhereTheImageTypeSaysIt)
{
    scratch::write_file(root / "new.bin", scratch::pattern(300, 61));
    ASSERT_EQ(cli::run(root,
                  { "insert", "new.bin", "--iso", "20", "--ppf3", "--image", "game.iso", "-o",
                      "type0.ppf" })
                  .status,
        0);
    const bytes image = scratch::read_file(root / "game.iso");
    // One patch from the program serves as the base for all three. Byte 56 is the image type and
    // byte 57 the check flag.
    bytes type1 = scratch::read_file(root / "type0.ppf");
    ASSERT_EQ(type1[57], 1); // it carries a check block
    type1[56] = 1;
    std::copy(image.begin() + 0x80A0, image.begin() + 0x80A0 + 1024, type1.begin() + 60);
    // The test needs the image to differ between the two places. If both held the same 1024 bytes,
    // mixed.ppf would match and a wrong position would go unnoticed.
    ASSERT_FALSE(std::equal(image.begin() + 0x80A0, image.begin() + 0x80A0 + 1024,
        image.begin() + static_cast<long>(CHECK_AT)));
    scratch::write_file(root / "type1.ppf", type1);
    bytes mixed = type1;
    mixed[56] = 0; // type 0 with the block of type 1: compared at 0x9320, so it differs
    scratch::write_file(root / "mixed.ppf", mixed);

    // The status follows the check block: the patch whose block does not match is reported as not
    // fitting.
    const struct {
        const char* patch;
        int status;
        const char* line;
    } cases[] = {
        { "type0.ppf", 0, "Check block at 0x9320: matches\n" },
        { "type1.ppf", 0, "Check block at 0x80A0: matches\n" },
        { "mixed.ppf", 1, "Check block at 0x9320: differs\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        cli::run_result run = cli::run(root, { "show", c.patch, "--image", "game.iso" });
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

// PPF 3.0 reaches 2^63 - 1: one byte at the last position is made, read back and shown,
// one byte more does not fit.
TEST_F(ImageCli, TheLastPpf3PositionTakesAByte)
{
    // At 2^63 - 1 one byte just fits, while the second byte of two.bin would need offset 2^63,
    // which a signed 64-bit number cannot hold.
    scratch::write_file(root / "one.bin", bytes { 0x42 });
    scratch::write_file(root / "two.bin", bytes { 0x42, 0x43 });
    cli::run_result run = cli::run(
        root, { "insert", "one.bin", "--offset", "9223372036854775807", "--ppf3", "-o", "p.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<patch_record> records = read_records(scratch::read_file(root / "p.ppf"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].offset, INT64_MAX);
    EXPECT_TRUE(records[0].data == bytes { 0x42 });

    // Calls the reader directly, because show prints the offset but not highest_end.
    patch_summary summary;
    std::string error;
    ASSERT_TRUE(read_patch((root / "p.ppf").c_str(), &summary, &error)) << error;
    EXPECT_EQ(summary.highest_offset, INT64_MAX);
    // For one byte the end equals the offset. Offset plus length would be 2^63 here and overflow.
    EXPECT_EQ(summary.highest_end, INT64_MAX);
    cli::run_result shown = cli::run(root, { "show", "p.ppf" });
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("Highest offset: 9223372036854775807 (0x7fffffffffffffff)\n"),
        std::string::npos)
        << shown.out;

    run = cli::run(
        root, { "insert", "two.bin", "--offset", "9223372036854775807", "--ppf3", "-o", "q.ppf" });
    EXPECT_EQ(run.status, 1);
    // Compared only up to the first exclamation mark; the limit named later in the message is
    // looked for separately below.
    EXPECT_EQ(run.err.substr(0, run.err.find('!') + 1),
        "sectorsmith-cli: File " + (root / "two.bin").string() + " does not fit at that position!");
    EXPECT_NE(run.err.find("past 9223372036854775807, the last byte a PPF 3.0 patch reaches"),
        std::string::npos)
        << run.err;
}

// An empty image is neither layout: a build refuses it and show compares nothing with it;
// no read of its missing bytes is made.
TEST_F(ImageCli, AnEmptyImageIsRefusedAndComparedWithout)
{
    // 0 is a multiple of both 2048 and 2352, so a test by division alone would accept an empty
    // image as either layout.
    scratch::write_file(root / "empty.img", bytes {});
    scratch::write_file(root / "new.bin", scratch::pattern(10));
    cli::run_result run = cli::run(
        root, { "insert", "new.bin", "--offset", "0", "--image", "empty.img", "-o", "p.ppf" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
        "sectorsmith-cli: Image " + (root / "empty.img").string()
            + " is neither an image of 2048-byte sectors nor a raw image of 2352-byte sectors!\n");
    // Made without an image, so that there is a patch to show. It has one record for bytes 0 to 9.
    ASSERT_EQ(cli::run(root, { "insert", "new.bin", "--offset", "0", "-o", "p.ppf" }).status, 0);
    cli::run_result shown = cli::run(root, { "show", "p.ppf", "--image", "empty.img" });
    EXPECT_EQ(shown.status, 1) << shown.err;
    // With no bytes in the image the single record is counted as outside, and show reports that
    // with status 1 instead of failing to read.
    EXPECT_NE(
        shown.out.find("Records inside the image: 1 of 1 lie outside it\n"), std::string::npos)
        << shown.out;
}

// An edited file that mostly equals what it replaces: against the image, the patch holds
// the changed bytes, in both layouts of patch and with undo data, and takes the image to
// the edited file once applied; an unchanged copy makes no patch.
TEST_F(ImageCli, AsWithAnEditedFileCarriesOnlyItsChanges)
{
    bytes edited = title;
    // Flipping every bit is sure to change the byte. Offset 1000 lies in the file's first sector
    // and 4000 in its second, at 1952. The length stays at 5000, so the directory record does not
    // change either.
    edited[1000] ^= 0xff;
    edited[4000] ^= 0xff;
    scratch::write_file(root / "edited.tim", edited);
    scratch::write_file(root / "same.tim", title);
    for (const layout& l : LAYOUTS) {
        // The empty list gives a plain PPF 2.0 patch. The other one asks for undo data, which only
        // PPF 3.0 takes.
        for (const std::vector<std::string>& format :
            { std::vector<std::string> {}, { "--ppf3", "--undo" } }) {
            SCOPED_TRACE(std::string(l.name) + (format.empty() ? "" : " ppf3"));
            std::vector<std::string> args
                = { "insert", "edited.tim", "--as", "/DATA/TITLE.TIM", "--image", image_name(l) };
            args.insert(args.end(), format.begin(), format.end());
            args.insert(args.end(), { "-o", "p.ppf" });
            cli::run_result run = cli::run(root, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const bytes image = scratch::read_file(root / image_name(l));
            const bytes patch = scratch::read_file(root / "p.ppf");
            size_t carried = 0;
            for (const patch_record& record : read_records(patch)) {
                // A record must begin and end with a byte that differs from the image, or it
                // carries bytes it could have left out.
                EXPECT_NE(record.data.front(), image[static_cast<size_t>(record.offset)]);
                EXPECT_NE(record.data.back(),
                    image[static_cast<size_t>(record.offset) + record.data.size() - 1]);
                carried += record.data.size();
            }
            // Two bytes, and in a raw image the check data of the two sectors they are in.
            if (l.kind == SECTOR_NOT_DATA) {
                EXPECT_EQ(carried, 2u);
            } else {
                // In a raw sector a changed byte also changes the check data that covers it. The
                // bound is loose, but far below the 4704 bytes of two whole sectors.
                EXPECT_LT(carried, 200u);
            }
            bytes after = image;
            ASSERT_TRUE(apply_patch(patch, &after));
            iso_lookup found;
            // The original image serves for the lookup, because --as does not move the file.
            ASSERT_EQ(
                find_iso_file((root / image_name(l)).c_str(), "/DATA/TITLE.TIM", &found), ISO_OK);
            EXPECT_TRUE(user_data(after, l, found.file.first_sector, edited.size()) == edited);
            if (l.kind != SECTOR_NOT_DATA) {
                EXPECT_EQ(first_bad_raw_sector(after), -1);
            }
            if (!format.empty()) {
                // With true the undo data is written back, and the image must return to exactly
                // what it was before, check data included.
                ASSERT_TRUE(apply_patch(patch, &after, true));
                EXPECT_TRUE(after == image);
            }
            // args[1] is the FILE. The run is otherwise the same, so the refusal is due to the
            // contents alone.
            args[1] = "same.tim";
            run = cli::run(root, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                "sectorsmith-cli: Nothing to insert! File " + (root / "p.ppf").string()
                    + " not created!\n");
        }
    }
}

// A recipe with entries by name and by sector in every layout: each lands where it is
// meant to, both replaced files' directory records report their new sizes, every raw
// sector checks, and list names the sectors each by-name entry may fill.
TEST_F(ImageCli, RecipeByNameAndBySectorInEveryLayout)
{
    // This title hides the fixture's member of the same name. It needs 2 of the 3 sectors;
    // extra.bin, at 2100 bytes, also takes 2.
    const bytes title = scratch::pattern(3000, 51);
    const bytes readme = scratch::pattern(50, 52);
    const bytes extra = scratch::pattern(2100, 53);
    fs::create_directories(root / "rel/build");
    fs::create_directories(root / "elsewhere");
    scratch::write_file(root / "rel/build/title.tim", title);
    scratch::write_file(root / "rel/build/readme.txt", readme);
    scratch::write_file(root / "rel/build/extra.bin", extra);
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        const bytes image = scratch::read_file(root / image_name(l));
        // Four sectors before the end, counted in this layout's own sector size.
        const int64_t sector = static_cast<int64_t>(image.size() / l.sector_size) - 4;
        // The key has to match the image: iso for 2048-byte sectors and bin for raw ones, as with
        // the options of insert.
        const char* by_sector = l.kind == SECTOR_NOT_DATA ? "iso" : "bin";
        // Paths in a recipe count from the recipe's own folder: build/ and out.ppf are under rel,
        // and the image is one level up. The entry by sector stands between the two by name, so
        // both kinds are mixed in one list.
        scratch::write_file(root / "rel/trans.toml",
            "image = \"../" + image_name(l) + "\"\noutput = \"out.ppf\"\n\n"
                + "[[insert]]\nfile = \"build/title.tim\"\nas = \"/DATA/TITLE.TIM\"\n\n"
                + "[[insert]]\nfile = \"build/extra.bin\"\n" + by_sector + " = "
                + std::to_string(sector) + "\n\n"
                + "[[insert]]\nfile = \"build/readme.txt\"\nas = \"readme.txt;1\"\n");
        // Started from another folder on purpose. There is no build folder under elsewhere, so
        // paths taken from the current folder would not be found.
        cli::run_result run = cli::run(root / "elsewhere", { "build", "../rel/trans.toml" });
        ASSERT_EQ(run.status, 0) << run.err;

        bytes after = image;
        ASSERT_TRUE(apply_patch(scratch::read_file(root / "rel/out.ppf"), &after));
        scratch::write_file(root / "patched.img", after);
        iso_lookup found_title, found_readme;
        ASSERT_EQ(
            find_iso_file((root / "patched.img").c_str(), "/DATA/TITLE.TIM", &found_title), ISO_OK);
        ASSERT_EQ(
            find_iso_file((root / "patched.img").c_str(), "/README.TXT", &found_readme), ISO_OK);
        EXPECT_EQ(found_title.file.size, 3000);
        EXPECT_EQ(found_readme.file.size, 50);
        EXPECT_TRUE(user_data(after, l, found_title.file.first_sector, title.size()) == title);
        EXPECT_TRUE(user_data(after, l, found_readme.file.first_sector, readme.size()) == readme);
        EXPECT_TRUE(user_data(after, l, sector, extra.size()) == extra);
        if (l.kind != SECTOR_NOT_DATA) {
            EXPECT_EQ(first_bad_raw_sector(after), -1);
        }

        cli::run_result listed = cli::run(root / "elsewhere", { "list", "../rel/trans.toml" });
        ASSERT_EQ(listed.status, 0) << listed.err;
        char line[120];
        // list prints the sector in hexadecimal, with mode 1 for a plain image and 2 for a raw
        // one. It says 3 sectors, the room the old file has, although the new one needs only 2.
        std::snprintf(line, sizeof line,
            "build/title.tim - Mode %d - 0x%llx - as /DATA/TITLE.TIM;1, 3 sectors\n",
            l.kind == SECTOR_NOT_DATA ? 1 : 2,
            static_cast<unsigned long long>(found_title.file.first_sector));
        EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out;
    }
}

// --image wins over the recipe's image; each by-name refusal of insert holds, naming
// the recipe's entry.
TEST_F(ImageCli, RecipeImageOptionAndByNameRefusals)
{
    scratch::write_file(root / "small.bin", scratch::pattern(100));
    scratch::write_file(root / "big.tim", scratch::pattern(3 * 2048 + 1));
    // missing.iso does not exist, so the build can succeed only if --image takes its place.
    scratch::write_file(root / "r.toml",
        std::string(
            "image = \"missing.iso\"\n[[insert]]\nfile = \"small.bin\"\nas = \"/README.TXT\"\n"));
    cli::run_result run
        = cli::run(root, { "build", "r.toml", "--image", "game.iso", "-o", "p.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    bytes after = scratch::read_file(root / "game.iso");
    ASSERT_TRUE(apply_patch(scratch::read_file(root / "p.ppf"), &after));
    scratch::write_file(root / "patched.img", after);
    iso_lookup found;
    ASSERT_EQ(find_iso_file((root / "patched.img").c_str(), "/README.TXT", &found), ISO_OK);
    EXPECT_EQ(found.file.size, 100);
    // The loop below checks that no p.ppf exists after a refusal, so the one from this build has
    // to go first.
    fs::remove(root / "p.ppf");

    // big.tim is named with its full path here, as the recipe's folder resolves it, while insert
    // repeats the name as it was typed. The entry by sector adds that the build stopped there and
    // how to go past it.
    const struct {
        std::string recipe;
        std::string says;
    } cases[] = {
        { "image = \"game.form1\"\n[[insert]]\nfile = \"big.tim\"\nas = \"/DATA/TITLE.TIM\"\n",
            root.string()
                + "/big.tim is 6145 bytes, more than the 6144 bytes of the 3 sectors "
                  "that /DATA/TITLE.TIM;1 occupies in game.form1" },
        { "image = \"game.iso\"\n[[insert]]\nfile = \"small.bin\"\nas = \"/DATA/NOPE.TIM\"\n",
            "game.iso holds no file /DATA/NOPE.TIM" },
        { "image = \"game.iso\"\n[[insert]]\nfile = \"small.bin\"\nbin = 20\n",
            "File " + (root / "small.bin").string()
                + " is placed in a raw 2352-byte sector, but the image has 2048-byte sectors: "
                  "use --iso! The build stopped at this entry; --skip-missing goes past it." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        scratch::write_file(root / "r.toml", c.recipe);
        cli::run_result refused = cli::run(root, { "build", "r.toml", "-o", "p.ppf" });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "sectorsmith-cli: " + c.says + "\n");
        EXPECT_FALSE(fs::exists(root / "p.ppf"));
    }
}
