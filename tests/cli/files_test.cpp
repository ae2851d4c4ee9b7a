// End-to-end tests of sectorsmith-cli files IMAGE: the program is run on images that
// genisoimage makes as the tests run, raw ones wrapped from them, and files that are no
// image; every line is checked against the bytes of the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/raw_sector.h"
#include "support/cli_run.h"
#include "support/hand_iso.h"
#include "support/iso_image.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// User data bytes of one sector. In a plain ISO image it is also the distance between sectors; in
// a raw image contents() steps by RAW_SECTOR_BYTES instead.
constexpr size_t SECTOR = 2048;

// Splits at each newline. A newline at the very end adds no empty line and an empty text gives no
// lines, so the size of the result is the number of files listed. Whether the last line ended in a
// newline cannot be told from it.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One line of the listing, taken apart by parse_line. A number that was not reached stays -1,
// which contents() treats as no sectors at all.
struct listed_file {
    long long first_sector;
    long long size;
    long long sectors;
    std::string path;
};

// A number right-aligned in text[at, at + width): spaces, then digits to the end.
bool column(const std::string& text, size_t at, size_t width, long long* value)
{
    // substr throws when at lies past the end, so the caller checks the line's length first. A
    // field cut short by the end of the text is caught by the size check below.
    std::string field = text.substr(at, width);
    // For "      21" the first digit is at 6 and the value is 21. A blank field, a sign, or a
    // space after a digit makes the column invalid.
    size_t digits = field.find_first_not_of(' ');
    if (field.size() != width || digits == std::string::npos
        || field.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    *value = std::atoll(field.c_str() + digits);
    return true;
}

// "SECTOR(8) SIZE(10) SECTORS(8)  PATH", as --help describes the line.
listed_file parse_line(const std::string& line)
{
    // The && chain below stops at the first column that does not fit, so the numbers after it keep
    // their -1 and the path stays empty.
    listed_file file { -1, -1, -1, "" };
    // The length test has to come first, since it guards the indexing up to line[29]. The numbers
    // take 0 to 7, 9 to 18 and 20 to 27, with blanks at 8, 19, 28 and 29. The path starts at 30
    // and has at least one character.
    bool fits = line.size() > 30 && line[8] == ' ' && line[19] == ' ' && line[28] == ' '
        && line[29] == ' ' && column(line, 0, 8, &file.first_sector)
        && column(line, 9, 10, &file.size) && column(line, 20, 8, &file.sectors);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
    // caller gets the unfinished listed_file and goes on.
    EXPECT_TRUE(fits) << "not a line of the documented columns: \"" << line << "\"";
    if (fits)
        file.path = line.substr(30);
    return file;
}

// Each TEST_P of this fixture runs once for each sector kind given at the instantiation below.
// make() and contents() hide the layout, so that a test states its expectations once for plain and
// raw images.
class CliFiles : public ::testing::TestWithParam<sector_kind> {
protected:
    void SetUp() override { root = scratch::enter(); }
    void TearDown() override { scratch::leave(); }

    // SECTOR_NOT_DATA as the parameter means the plain ISO image; the other kinds name the raw
    // sectors to wrap it in.
    bool raw() const { return GetParam() != SECTOR_NOT_DATA; }

    // Makes the image, damaged by damage when given (in its 2048-byte sectors), raw when
    // the test's kind says so; returns its name in root.
    std::string make(const std::vector<iso_image::file>& files,
        const std::vector<std::string>& options = {},
        const std::function<void(bytes&)>& damage = {})
    {
        // The plain image comes first in every layout. Damage is done to it before the wrap, so
        // that the offsets damage works with are those of 2048-byte sectors even in a raw run.
        EXPECT_TRUE(iso_image::make(root / "game.iso", files, options));
        if (damage) {
            bytes iso = scratch::read_file(root / "game.iso");
            damage(iso);
            scratch::write_file(root / "game.iso", iso);
        }
        if (!raw())
            return "game.iso";
        EXPECT_TRUE(wrap_iso_as_raw(
            (root / "game.iso").string(), (root / "game.bin").string(), GetParam()));
        // Only the raw image is left in root, so a raw run cannot pass by reading the plain one
        // beside it.
        fs::remove(root / "game.iso");
        return "game.bin";
    }

    // A file's bytes as the image holds them from first_sector on, sector by sector.
    bytes contents(const std::string& image, const listed_file& file) const
    {
        // Reads the image itself and trusts the listing for nothing but the numbers under test: a
        // wrong sector or size shows up as bytes that differ from the file put in.
        bytes data = scratch::read_file(root / image);
        size_t step = raw() ? RAW_SECTOR_BYTES : SECTOR;
        size_t start = raw() ? sector_user_data_start(GetParam()) : 0;
        bytes all;
        // A line that did not parse has -1 sectors and an empty file has 0, so for both the result
        // is empty and the first sector is not looked at.
        for (long long n = 0; n < file.sectors; ++n) {
            size_t at = static_cast<size_t>(file.first_sector + n) * step + start;
            // The last sector gives only the rest: of 5000 bytes, n = 2 takes 5000 - 4096 = 904.
            // With one sector too many listed the unsigned subtraction wraps, min picks 2048, and
            // the surplus bytes make the comparison fail.
            size_t size = std::min<size_t>(SECTOR, static_cast<size_t>(file.size) - n * SECTOR);
            // A sector outside the image ends the copy early instead of reading past the vector;
            // the caller then sees too few bytes.
            if (at + size > data.size())
                break;
            all.insert(all.end(), data.begin() + static_cast<long>(at),
                data.begin() + static_cast<long>(at + size));
        }
        return all;
    }

    fs::path root;
};

TEST_P(CliFiles, PrintsEveryFileWhereTheImageHoldsIt)
{
    // The sizes sit on the edges of the sector count: 5 bytes take 1 sector, 5000 take 3, none
    // take 0, and exactly 2048 take 1 and not 2. The order is that of the expected listing, so
    // index i means the same file in every array below.
    std::vector<iso_image::file> files = {
        { "readme.txt", scratch::pattern(5, 1) },
        { "sub/big.bin", scratch::pattern(5000, 2) },
        { "sub/deeper/empty.dat", {} },
        { "zz.bin", scratch::pattern(2048, 3) },
    };
    std::string image = make(files);
    cli::run_result result = cli::run(root, { "files", image });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::vector<std::string> lines = lines_of(result.out);
    // ASSERT, because the loop indexes lines by the number of files.
    ASSERT_EQ(lines.size(), files.size()) << result.out;
    const char* paths[]
        = { "/README.TXT;1", "/SUB/BIG.BIN;1", "/SUB/DEEPER/EMPTY.DAT;1", "/ZZ.BIN;1" };
    const long long sectors[] = { 1, 3, 0, 1 };
    for (size_t i = 0; i < files.size(); ++i) {
        listed_file file = parse_line(lines[i]);
        EXPECT_EQ(file.path, paths[i]);
        EXPECT_EQ(file.size, static_cast<long long>(files[i].bytes.size())) << paths[i];
        EXPECT_EQ(file.sectors, sectors[i]) << paths[i];
        // Ties the numbers to the image: the listed sectors must hold the very bytes that went in.
        EXPECT_EQ(contents(image, file), files[i].bytes) << paths[i];
    }
}

TEST_P(CliFiles, ShowsControlCharactersAndBackslashesEscaped)
{
    // The option -R adds Rock Ridge names, which keep these bytes, where plain ISO 9660 names
    // would not. The literal with \x9b is split in two because a hex escape takes in every hex
    // digit after it, and the 2 would become part of it.
    std::string image
        = make({ { "esc\x1b[2J.txt", bytes(3, 'e') }, { "tab\there.txt", bytes(4, 't') },
                   { "back\\slash.txt", bytes(5, 'b') }, { "del\x7f.txt", bytes(6, 'd') },
                   // A C1 control byte on its own, as an 8-bit terminal reads it: CSI.
                   { "csi\x9b"
                     "2J.txt",
                       bytes(7, 'c') } },
            { "-R" });
    cli::run_result result = cli::run(root, { "files", image });
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> paths;
    for (const std::string& line : lines_of(result.out))
        paths.push_back(parse_line(line).path);
    // A backslash is printed doubled, so a printed \x1b can only stand for the byte and not for a
    // name with those four characters. The order is that of the listing, not the order in which
    // the files were given to make().
    EXPECT_EQ(paths,
        (std::vector<std::string> { "/back\\\\slash.txt", "/csi\\x9b2J.txt", "/del\\x7f.txt",
            "/esc\\x1b[2J.txt", "/tab\\x09here.txt" }));
}

TEST_P(CliFiles, AnImageWithoutFilesPrintsNothing)
{
    // A filesystem that holds no files is a success with empty output, unlike an image without any
    // filesystem, which ends with status 1.
    std::string image = make({});
    cli::run_result result = cli::run(root, { "files", image });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// A damaged folder is named with its fault, and nothing of the listing is printed.
TEST_P(CliFiles, SaysWhichFolderIsDamaged)
{
    std::vector<iso_image::file> files = {
        { "readme.txt", scratch::pattern(5, 1) },
        { "sub/big.bin", scratch::pattern(5000, 2) },
        { "sub/deeper/empty.dat", {} },
    };
    // Finds the directory record of a path as an offset into the plain image. The empty path
    // stands for the root folder's own record.
    auto record = [](const bytes& iso, const std::string& path) {
        size_t at = iso_image::record_of(iso, path);
        EXPECT_NE(at, iso_image::NO_RECORD) << path;
        return at;
    };
    // Each case breaks one thing in a sound image. In a directory record byte 32 is the length of
    // the name and the name starts at byte 33. So 200 at 32 claims more than the record holds, and
    // 33 + 2 is the third letter, which turns DEEPER into DE/PER.
    struct {
        const char* what;
        std::function<void(bytes&)> damage;
        const char* told;
    } cases[] = {
        { "past the end",
            [&](bytes& iso) {
                // Sectors count from 0, so the number of sectors is the first sector that is no
                // longer in the image.
                iso_image::set_record_extent(
                    iso, record(iso, "SUB"), static_cast<uint32_t>(iso.size() / SECTOR));
            },
            "the folder /SUB/ runs past the end of the image" },
        { "a name longer than its record",
            [&](bytes& iso) { iso[record(iso, "SUB/BIG.BIN;1") + 32] = 200; },
            "a record in the folder /SUB/ is too short to hold its name" },
        { "a loop",
            [&](bytes& iso) {
                size_t deeper = record(iso, "SUB/DEEPER");
                size_t root_record = record(iso, "");
                // Extent and size are both taken from the root, so that DEEPER reads as a
                // complete, well-formed folder and the loop is the only fault to report.
                iso_image::set_record_extent(
                    iso, deeper, iso_image::record_extent(iso, root_record));
                iso_image::set_record_size(iso, deeper, iso_image::record_size(iso, root_record));
            },
            "the folder /SUB/DEEPER/ leads back to /" },
        { "a '/' in a folder's name",
            [&](bytes& iso) { iso[record(iso, "SUB/DEEPER") + 33 + 2] = '/'; },
            "a record in the folder /SUB/ has a '/' in its name: DE/PER" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round, so one case's damage does not carry over into the next.
        std::string image = make(files, {}, c.damage);
        cli::run_result result = cli::run(root, { "files", image });
        EXPECT_EQ(result.status, 1);
        // README.TXT is sound and stands before /SUB/ in the listing, so a program that printed as
        // it walked would fail here.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
            "sectorsmith-cli: " + image + " holds a damaged ISO 9660 filesystem: " + c.told + "\n");
        // Clears this folder away before the next round makes an image of the same name.
        fs::remove_all(root / "game.iso.files");
    }
}

// Written by hand, wrapped when raw; returns its name in root.
std::string write_hand_made(
    const fs::path& root, const std::vector<hand_iso::folder>& folders, sector_kind kind)
{
    // In folders the first entry is the root; the records of hand_iso::folder_named refer to the
    // others by their index.
    scratch::write_file(root / "hand.iso", hand_iso::build(folders));
    if (kind == SECTOR_NOT_DATA)
        return "hand.iso";
    EXPECT_TRUE(wrap_iso_as_raw((root / "hand.iso").string(), (root / "hand.bin").string(), kind));
    fs::remove(root / "hand.iso");
    return "hand.bin";
}

// A file of several extents is one line with its whole size; one whose data is not a
// single run says where its parts are.
TEST_P(CliFiles, ShowsAFileOfSeveralExtentsAndAnInterleavedOneOnALineEach)
{
    // The flag 0x80 marks a record whose file goes on in the next record; the last part carries
    // none. With skip = 3 the second part does not follow the first: sectors 21 and 22 hold the
    // first, 23 to 25 are left out, and 26 holds the second.
    hand_iso::record second = hand_iso::file("BIG.BIN;1", scratch::pattern(SECTOR, 2), 0x80);
    second.skip = 3;
    hand_iso::record movie = hand_iso::file("MOVIE.STR;1", scratch::pattern(3 * SECTOR, 4));
    // Three units of one sector with two sectors between them lie at 28, 31 and 34. That is why
    // ONE.BIN starts at 35 although the movie counts only 3 sectors.
    movie.unit = 1;
    movie.gap = 2;
    std::string image = write_hand_made(root,
        { { { hand_iso::file("BIG.BIN;1", scratch::pattern(2 * SECTOR, 1), 0x80), second,
            hand_iso::file("BIG.BIN;1", scratch::pattern(100, 3)), movie,
            hand_iso::file("ONE.BIN;1", scratch::pattern(5, 5)) } } },
        GetParam());
    cli::run_result result = cli::run(root, { "files", image });
    EXPECT_EQ(result.status, 0) << result.err;
    // BIG.BIN adds up to 4096 + 2048 + 100 = 6244 bytes in 2 + 1 + 1 = 4 sectors. Sectors skipped
    // between the parts are not counted.
    EXPECT_EQ(result.out,
        "      21       6244        4  /BIG.BIN;1  (in 3 extents, at sectors 21, 26 and 27)\n"
        "      28       6144        3  /MOVIE.STR;1  (interleaved: units of 1 sectors, gaps of 2)\n"
        "      35          5        1  /ONE.BIN;1\n");
}

// Folders side by side, nested, and nested with long names: each folder is read once, so
// a listing takes little time and a memory that does not grow with the tree.
TEST_P(CliFiles, ListsDeepAndWideTreesAtOnceInLittleMemory)
{
    // The long names make paths costly: the deepest is 4000 * 201 = 804,000 characters, and
    // keeping a full path for every folder at once would take about 1.6 GB.
    struct {
        const char* what;
        int folders;
        bool nested;
        size_t name_length;
    } cases[] = {
        { "10,000 folders side by side", 10000, false, 6 },
        { "10,000 nested folders", 10000, true, 6 },
        { "4,000 nested folders of 200-character names", 4000, true, 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One more than the named folders, because index 0 is the root.
        std::vector<hand_iso::folder> folders(static_cast<size_t>(c.folders) + 1);
        std::string path = "/";
        for (int i = 0; i < c.folders; ++i) {
            // 100000 + i has six digits for every i used here, so names are unique and equally
            // long. A name_length of 6 adds no D, one of 200 adds 194; a length below 6 would
            // wrap.
            std::string number = std::to_string(100000 + i);
            std::string name = std::string(c.name_length - number.size(), 'D') + number;
            // Nested, folder i holds folder i + 1; side by side, the root holds them all.
            size_t holder = c.nested ? static_cast<size_t>(i) : 0;
            folders[holder].records.push_back(hand_iso::folder_named(name, i + 1));
            // Side by side, only the last folder belongs to the path, since END.TXT is put there.
            if (c.nested || i + 1 == c.folders)
                path += name + "/";
        }
        // A single file in the last folder: the program has to go through the whole tree, while
        // the output stays one line.
        folders.back().records.push_back(hand_iso::file("END.TXT;1", scratch::pattern(3, 1)));
        std::string image = write_hand_made(root, folders, GetParam());
        cli::run_result result = cli::run_measured(root, { "files", image });
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(parse_line(lines[0]).path, path + "END.TXT;1");
        std::cout << "[ measured ] " << c.what << ": " << result.seconds << " s, "
                  << result.peak_kib << " KiB\n";
        // Sanitizers slow the program and hold memory of their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define SECTORSMITH_MEASURES true
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
// This test needs its own nested #if, since a compiler without __has_feature could not parse the
// call in a condition it evaluates.
#define SECTORSMITH_MEASURES true
#endif
#endif
#ifdef SECTORSMITH_MEASURES
        // The limit is 32 MiB, the same for all three trees.
        EXPECT_LT(result.peak_kib, 32 * 1024);
        // Well above what it takes on a busy machine, well below a walk from the root per folder.
        EXPECT_LT(result.seconds, 2.0);
#endif
    }
}

// A raw image is read in place: nothing is made in the temporary folder, which need not
// even be there.
TEST_P(CliFiles, WritesNothingOutsideAndNeedsNoTemporaryFolder)
{
    std::string image = make(iso_image::sample_files());
    fs::create_directory(root / "tmp");
    const char* earlier = std::getenv("TMPDIR");
    // Copied, because setenv may overwrite or free the string getenv pointed to. Later on earlier
    // is only compared with null.
    std::string kept = earlier != nullptr ? earlier : "";
    // The first folder exists and must stay empty; the second is not there and must not be
    // created.
    for (fs::path temporary : { root / "tmp", root / "gone" }) {
        SCOPED_TRACE(temporary.string());
        setenv("TMPDIR", temporary.c_str(), 1);
        cli::run_result listed = cli::run(root, { "files", image });
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(lines_of(listed.out).size(), iso_image::sample_files().size());
        scratch::write_file(root / "new.bin", scratch::pattern(10, 3));
        // insert --as has to look into the image's filesystem too, so it is held to the same rule
        // as files.
        cli::run_result placed = cli::run(
            root, { "insert", "new.bin", "--as", "README.TXT", "--image", image, "-o", "p.ppf" });
        EXPECT_EQ(placed.status, 0) << placed.err;
    }
    // Later tests in this process share the environment, so a variable that was not set before is
    // removed and not left empty.
    if (earlier != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    EXPECT_FALSE(fs::exists(root / "gone"));
}

// Gives every TEST_P above three runs: the plain image, raw mode 1 and raw mode 2 form 1.
INSTANTIATE_TEST_SUITE_P(Images, CliFiles,
    ::testing::Values(SECTOR_NOT_DATA, SECTOR_MODE1, SECTOR_MODE2_FORM1), layout_test_name());

// For runs that end in a refusal or in help. None of them needs a sound image, so there is no
// layout to repeat them for.
class CliFilesRefused : public ::testing::Test {
protected:
    void SetUp() override { root = scratch::enter(); }
    void TearDown() override { scratch::leave(); }
    fs::path root;
};

TEST_F(CliFilesRefused, SaysWhyAFileCannotBeListed)
{
    // 40000 bytes reach past sector 16, where ISO 9660 keeps its first volume descriptor (16 *
    // 2048 = 32768). The refusal must therefore come from what is there, while empty.bin covers
    // the case of nothing to read.
    scratch::write_file(root / "notes.txt", std::string(40000, 'x'));
    scratch::write_file(root / "empty.bin", bytes {});
    fs::create_directory(root / "folder.iso");
    // No writer ever comes to the pipe: opened to be read, it would wait for ever.
    ASSERT_EQ(mkfifo((root / "fifo.iso").c_str(), 0600), 0);
    struct {
        const char* image;
        const char* message;
    } cases[] = {
        { "notes.txt", "sectorsmith-cli: notes.txt holds no ISO 9660 filesystem\n" },
        { "empty.bin", "sectorsmith-cli: empty.bin holds no ISO 9660 filesystem\n" },
        { "missing.iso",
            "sectorsmith-cli: missing.iso cannot be read: No such file or directory\n" },
        { "folder.iso", "sectorsmith-cli: folder.iso cannot be read: Is a directory\n" },
        // Not opened, as --image and --as do not open them.
        { "fifo.iso", "sectorsmith-cli: fifo.iso cannot be read: it is no regular file\n" },
        { "/dev/zero", "sectorsmith-cli: /dev/zero cannot be read: it is no regular file\n" },
    };
    for (const auto& c : cases) {
        cli::run_result result = cli::run(root, { "files", c.image });
        // Status 1 means that the image could not be listed; mistakes on the command line give 2,
        // as the next test checks.
        EXPECT_EQ(result.status, 1) << c.image;
        EXPECT_EQ(result.out, "") << c.image;
        EXPECT_EQ(result.err, c.message) << c.image;
    }
}

TEST_F(CliFilesRefused, TakesOneImageAndOnlyItsOwnOptions)
{
    // No a.iso or b.iso is made, and no message speaks of a missing file: the arguments are judged
    // before any image is opened.
    struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        { { "files" }, "sectorsmith-cli: files takes one IMAGE\n" },
        { { "files", "a.iso", "b.iso" }, "sectorsmith-cli: files takes one IMAGE\n" },
        { { "files", "--iso", "16", "a.iso" },
            "sectorsmith-cli: unknown option --iso for this command\n" },
        { { "files", "-o", "x", "a.iso" },
            "sectorsmith-cli: unknown option -o for this command\n" },
    };
    for (const auto& c : cases) {
        cli::run_result result = cli::run(root, c.args);
        EXPECT_EQ(result.status, 2) << c.reason;
        EXPECT_EQ(result.out, "");
        // The first line is the reason and all the rest is the hint. Without a newline npos + 1 is
        // 0, so the first part would be empty and the comparison would fail.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.reason);
        EXPECT_EQ(
            result.err.substr(result.err.find('\n') + 1), "Try 'sectorsmith-cli files --help'.\n");
    }
}

TEST_F(CliFilesRefused, HelpDescribesTheCommand)
{
    cli::run_result result = cli::run(root, { "--help" });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(
        result.out.find("       sectorsmith-cli files IMAGE [--json] [-q]\n"), std::string::npos);
    EXPECT_NE(result.out.find("  files IMAGE        print every file of an image's ISO 9660"),
        std::string::npos);
    cli::run_result own = cli::run(root, { "files", "--help" });
    // rfind with position 0 can match only at the start, so this asks whether the help begins with
    // the usage line.
    EXPECT_EQ(own.out.rfind("usage: sectorsmith-cli files IMAGE [--json] [-q]\n", 0), 0u);
    EXPECT_NE(own.out.find("Prints every file of IMAGE's ISO 9660 filesystem"), std::string::npos);
}

} // namespace
