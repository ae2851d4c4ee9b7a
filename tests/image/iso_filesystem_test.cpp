// The ISO 9660 lookup on images genisoimage makes at test time: the files listed, the
// records found, checked against the bytes of the image itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/iso_filesystem.h"
#include "image/raw_sector.h"
#include "support/iso_image.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// make builds an image from a list of files, damages it if asked and wraps it into the sector
// layout the test runs for, leaving its path in image and its bytes in data. The tests then call
// list_iso_files and find_iso_file on the file and check the answers against data, where position
// turns a sector number into a place for either layout. The helpers that read sectors therefore
// work only after make. Smaller tests at the side cover files without a filesystem and the writing
// of a record's size field.
constexpr size_t SECTOR = 2048;

// Each byte is widened before its shift, so that one of 0x80 or more can reach the top bit.
uint32_t le32_at(const bytes& data, size_t at)
{
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8
        | static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// The counterpart for the second copy of a number: ISO 9660 stores a record's extent and size in
// both byte orders.
uint32_t be32_at(const bytes& data, size_t at)
{
    return static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16
        | static_cast<uint32_t>(data[at + 2]) << 8 | static_cast<uint32_t>(data[at + 3]);
}

// "sub/big.bin" as a level-1 image stores it: "/SUB/BIG.BIN;1".
std::string stored_path(const std::string& path)
{
    std::string stored = "/" + path + ";1";
    for (char& c : stored)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stored;
}

// Compares the stored path exactly, case and version included. The result points into files and is
// good only while that vector is unchanged, and it is null when the path is not listed.
const iso_file* listed(const std::vector<iso_file>& files, const std::string& path)
{
    for (const iso_file& file : files)
        if (file.path == path)
            return &file;
    return nullptr;
}

// Each test runs on the ISO image as genisoimage makes it and on the same image wrapped
// into raw mode 1 and raw mode 2 form 1 sectors.
class IsoFilesystem : public ::testing::TestWithParam<sector_kind> {
protected:
    void SetUp() override { root = scratch::enter(); }
    void TearDown() override { scratch::leave(); }

    // SECTOR_NOT_DATA as parameter stands for the plain image of 2048-byte sectors.
    bool raw() const { return GetParam() != SECTOR_NOT_DATA; }

    // Makes the image from files, damaged by damage (given the bytes of the image of 2048-byte
    // sectors, before it is wrapped into raw ones), and reads it back whole.
    void make(const std::vector<iso_image::file>& files,
        const std::vector<std::string>& options = {},
        const std::function<void(bytes&)>& damage = {})
    {
        std::string iso = (root / "image.iso").string();
        ASSERT_TRUE(iso_image::make(iso, files, options));
        // The damage is done to the plain image, where a sector starts at its number times 2048.
        // One set of damage functions thus serves all three layouts.
        if (damage) {
            bytes plain = scratch::read_file(iso);
            damage(plain);
            scratch::write_file(iso, plain);
        }
        image = iso;
        if (raw()) {
            image = (root / "image.bin").string();
            ASSERT_TRUE(wrap_iso_as_raw(iso, image, GetParam()));
            // From here on only the wrapped image is left, and image names it.
            fs::remove(iso);
        }
        // A copy in memory. A test that changes it must write it back before the lookup can see
        // the change.
        data = scratch::read_file(image);
    }

    // Where a sector's 2048 bytes of user data start in the image file.
    size_t position(int64_t sector) const
    {
        // In the plain image sector 16 starts at 16 * 2048 = 32768. In a raw one the sectors are
        // longer, and the bytes ahead of the user data have to be skipped as well.
        if (!raw())
            return static_cast<size_t>(sector) * SECTOR;
        return static_cast<size_t>(sector) * RAW_SECTOR_BYTES + sector_user_data_start(GetParam());
    }

    // Takes a range within one sector only, because in a raw image the user data of two sectors is
    // not adjacent.
    bytes user_data(int64_t sector, size_t offset, size_t size) const
    {
        EXPECT_LE(offset + size, SECTOR);
        size_t at = position(sector) + offset;
        EXPECT_LE(at + size, data.size());
        // A failed EXPECT does not stop the function, so the bounds are tested again and nothing
        // is returned, instead of a range outside data.
        if (offset + size > SECTOR || at + size > data.size())
            return {};
        return bytes(
            data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    }

    // A file's contents, sector by sector.
    bytes contents(const iso_file& file) const
    {
        bytes all;
        for (int64_t n = 0; n < file.sectors; ++n) {
            // The last sector gives only what is left: a file of 5000 bytes is read as 2048, 2048
            // and 904. An empty file has no sectors, and the loop does not run.
            size_t size = std::min<size_t>(SECTOR, static_cast<size_t>(file.size) - n * SECTOR);
            bytes part = user_data(file.first_sector + n, 0, size);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // The record found must be the file's own: its length, both-endian extent and size, and
    // the name stored after them.
    void expect_record_of(const iso_lookup& found, const std::string& stored_name) const
    {
        // A directory record has 33 bytes of fixed fields, and the name follows them.
        bytes record = user_data(found.record_sector, found.record_offset, 33 + stored_name.size());
        // user_data gives an empty vector for a bad place, so the size is asserted before the
        // fields are read.
        ASSERT_EQ(record.size(), 33 + stored_name.size());
        // The record may be longer than its name needs, as with the additional fields Rock Ridge
        // puts after the name.
        EXPECT_GE(record[0], 33 + stored_name.size());
        // A record has to end in the sector it starts in.
        EXPECT_LE(found.record_offset + record[0], SECTOR);
        EXPECT_EQ(le32_at(record, 2), found.file.first_sector);
        EXPECT_EQ(be32_at(record, 6), found.file.first_sector);
        EXPECT_EQ(le32_at(record, 10), found.file.size);
        EXPECT_EQ(be32_at(record, 14), found.file.size);
        // Bit 1 of the flags byte marks a folder.
        EXPECT_EQ(record[25] & 2, 0) << "a folder's record";
        EXPECT_EQ(record[32], stored_name.size());
        EXPECT_EQ(std::string(record.begin() + 33, record.end()), stored_name);
    }

    // A listing of a damaged image gives no files, only the damage by name.
    void expect_listing_damaged(const std::string& told) const
    {
        std::vector<iso_file> files;
        std::string damage;
        EXPECT_EQ(list_iso_files(image.c_str(), &files, &damage), ISO_DAMAGED);
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(damage, told);
    }

    fs::path root;
    std::string image;
    // The image file's bytes as make left them, raw sectors included.
    bytes data;
};

TEST_P(IsoFilesystem, ListsEveryFileWithItsExtentDepthFirst)
{
    std::vector<iso_image::file> files = iso_image::sample_files();
    make(files);
    std::vector<iso_file> found;
    ASSERT_EQ(list_iso_files(image.c_str(), &found), ISO_OK);

    std::vector<std::string> many;
    // Sorted as text, not by number: FILE1.DAT comes before FILE10.DAT, as '.' is below '0', and
    // FILE10.DAT before FILE2.DAT.
    for (int i = 0; i < 60; ++i)
        many.push_back("/MANY/FILE" + std::to_string(i) + ".DAT;1");
    std::sort(many.begin(), many.end());
    std::vector<std::string> order = { "/EMPTY.DAT;1" };
    order.insert(order.end(), many.begin(), many.end());
    // A folder's files stand where the folder's own name sorts among its neighbours, so DEEPER's
    // file comes between BIG.BIN and ONE.SEC.
    order.insert(order.end(),
        { "/README.TXT;1", "/SUB/BIG.BIN;1", "/SUB/DEEPER/TITLE.TIM;1", "/SUB/ONE.SEC;1" });
    std::vector<std::string> paths;
    for (const iso_file& file : found)
        paths.push_back(file.path);
    EXPECT_EQ(paths, order);

    for (const iso_image::file& file : files) {
        const iso_file* entry = listed(found, stored_path(file.path));
        ASSERT_NE(entry, nullptr) << file.path;
        EXPECT_EQ(entry->size, static_cast<int64_t>(file.bytes.size())) << file.path;
        // Rounded up to whole sectors: 2048 bytes take one, 2049 take two and none take none.
        EXPECT_EQ(entry->sectors, static_cast<int64_t>((file.bytes.size() + SECTOR - 1) / SECTOR))
            << file.path;
        // Reads the file through the extent just listed, so a wrong first sector shows as wrong
        // contents.
        EXPECT_EQ(contents(*entry), file.bytes) << file.path;
    }
    // Three counts written out, so that the rounding is not held only to the formula above.
    EXPECT_EQ(listed(found, "/SUB/ONE.SEC;1")->sectors, 1);
    EXPECT_EQ(listed(found, "/SUB/DEEPER/TITLE.TIM;1")->sectors, 2);
    EXPECT_EQ(listed(found, "/EMPTY.DAT;1")->sectors, 0);
}

TEST_P(IsoFilesystem, FindsAFileHoweverItsPathIsWritten)
{
    make(iso_image::sample_files());
    // The leading slash and the version may be left out, a slash may be doubled, and case does not
    // matter. The path given back is the stored one in each case.
    struct {
        const char* path;
        const char* expected;
    } cases[] = {
        { "/SUB/BIG.BIN;1", "/SUB/BIG.BIN;1" },
        { "SUB/BIG.BIN;1", "/SUB/BIG.BIN;1" },
        { "sub/big.bin", "/SUB/BIG.BIN;1" },
        { "/Sub/Big.Bin", "/SUB/BIG.BIN;1" },
        { "sub//big.bin;1", "/SUB/BIG.BIN;1" },
        { "readme.txt", "/README.TXT;1" },
        { "/sub/deeper/title.tim", "/SUB/DEEPER/TITLE.TIM;1" },
        { "empty.dat", "/EMPTY.DAT;1" },
        { "many/file0.dat", "/MANY/FILE0.DAT;1" },
        { "many/file59.dat", "/MANY/FILE59.DAT;1" },
    };
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    for (const auto& c : cases) {
        iso_lookup found;
        ASSERT_EQ(find_iso_file(image.c_str(), c.path, &found), ISO_OK) << c.path;
        EXPECT_EQ(found.file.path, c.expected) << c.path;
        // The lookup must agree with the listing, and the record it points to must then agree with
        // both.
        const iso_file* entry = listed(files, c.expected);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(found.file.first_sector, entry->first_sector) << c.path;
        EXPECT_EQ(found.file.size, entry->size) << c.path;
        EXPECT_EQ(found.file.sectors, entry->sectors) << c.path;
        // The part after the last slash: "/SUB/BIG.BIN;1" gives "BIG.BIN;1", the name as the
        // record stores it.
        std::string name = std::string(c.expected).substr(std::string(c.expected).rfind('/') + 1);
        expect_record_of(found, name);
    }
}

// MANY's records fill two sectors: the walk must carry on into the second.
TEST_P(IsoFilesystem, FindsRecordsInEverySectorOfALongFolder)
{
    make(iso_image::sample_files());
    std::vector<int64_t> record_sectors;
    for (int i = 0; i < 60; ++i) {
        std::string name = "FILE" + std::to_string(i) + ".DAT;1";
        iso_lookup found;
        ASSERT_EQ(find_iso_file(image.c_str(), ("MANY/" + name).c_str(), &found), ISO_OK) << name;
        expect_record_of(found, name);
        record_sectors.push_back(found.record_sector);
    }
    // A record here takes at least 33 + 11 = 44 bytes, so 60 of them need 2640 and cannot fit in
    // one sector of 2048. The highest sector must be the one right after the lowest.
    auto [low, high] = std::minmax_element(record_sectors.begin(), record_sectors.end());
    EXPECT_EQ(*high, *low + 1);
}

TEST_P(IsoFilesystem, FindsOnlyFilesThatAreThere)
{
    make(iso_image::sample_files());
    // Folders are not files, with or without a slash at the end, and a file cannot be passed
    // through like a folder. A version or extension has to match if it counts, a file is not
    // searched for in other folders, and "." and ".." are not followed.
    const char* paths[] = { "", "/", "//", "nothing.txt", "SUB", "sub/", "SUB/DEEPER",
        "SUB/BIG.BIN/X", "README.TXT;2", "README", "BIG.BIN", "SUB/TITLE.TIM", "./README.TXT",
        "SUB/../README.TXT" };
    for (const char* path : paths) {
        iso_lookup found;
        EXPECT_EQ(find_iso_file(image.c_str(), path, &found), ISO_NOT_FOUND) << path;
    }
}

TEST_P(IsoFilesystem, KeepsLowerCaseNamesAsStoredAndPrefersAnExactMatch)
{
    // The option keeps the names' case, so two files in the root differ in case alone. Their
    // sizes, 10 and 20, tell which one a lookup took.
    make({ { "A.TXT", bytes(10, 'A') }, { "a.txt", bytes(20, 'a') },
             { "Sub/Mixed.Txt", bytes(3, 'm') }, { "Sub/NoExt", bytes(4, 'n') } },
        { "-allow-lowercase" });
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    std::vector<std::string> paths;
    for (const iso_file& file : files)
        paths.push_back(file.path);
    // Capitals sort before small letters, which puts "/a.txt;1" last. A name without an extension
    // is stored with its dot, as "NoExt.;1".
    EXPECT_EQ(paths,
        (std::vector<std::string> { "/A.TXT;1", "/Sub/Mixed.Txt;1", "/Sub/NoExt.;1", "/a.txt;1" }));

    // A name that matches in case wins even without its version. Where none does, a single match
    // without regard to case is taken, and the final dot may be left out too.
    struct {
        const char* path;
        const char* expected;
        int64_t size;
    } cases[] = {
        { "a.txt", "/a.txt;1", 20 },
        { "/a.txt;1", "/a.txt;1", 20 },
        { "A.TXT", "/A.TXT;1", 10 },
        { "A.TXT;1", "/A.TXT;1", 10 },
        { "SUB/MIXED.TXT", "/Sub/Mixed.Txt;1", 3 },
        { "sub/noext", "/Sub/NoExt.;1", 4 },
        { "Sub/NoExt.;1", "/Sub/NoExt.;1", 4 },
    };
    for (const auto& c : cases) {
        iso_lookup found;
        ASSERT_EQ(find_iso_file(image.c_str(), c.path, &found), ISO_OK) << c.path;
        EXPECT_EQ(found.file.path, c.expected) << c.path;
        EXPECT_EQ(found.file.size, c.size) << c.path;
        expect_record_of(
            found, std::string(c.expected).substr(std::string(c.expected).rfind('/') + 1));
    }
    // Neither is named exactly: neither is taken.
    iso_lookup found;
    // Both files match when case is ignored and neither matches exactly. The lookup names them
    // both as candidates, in the order of the listing.
    EXPECT_EQ(find_iso_file(image.c_str(), "a.TXT", &found), ISO_AMBIGUOUS);
    EXPECT_EQ(found.candidates, (std::vector<std::string> { "/A.TXT;1", "/a.txt;1" }));
}

// Rock Ridge names are what libiso9660 reports; the records found are the plain ones.
TEST_P(IsoFilesystem, ListsRockRidgeNamesAndFindsTheirRecords)
{
    make({ { "sub/big.bin", scratch::pattern(5000) }, { "esc\x1b.txt", bytes(4, 'e') } }, { "-R" });
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    ASSERT_EQ(files.size(), 2u);
    // The escape character in the name comes back unchanged in the path.
    EXPECT_EQ(files[0].path, "/esc\x1b.txt");
    EXPECT_EQ(files[1].path, "/sub/big.bin");

    iso_lookup found;
    // Asked for by its plain name, the file is still reported under its Rock Ridge path, while the
    // record holds the plain name.
    ASSERT_EQ(find_iso_file(image.c_str(), "SUB/BIG.BIN;1", &found), ISO_OK);
    EXPECT_EQ(found.file.path, "/sub/big.bin");
    EXPECT_EQ(found.file.first_sector, files[1].first_sector);
    expect_record_of(found, "BIG.BIN;1");
}

TEST_P(IsoFilesystem, AnImageWithoutFilesListsNone)
{
    make({});
    // An entry from earlier use, which must be gone afterwards: the listing replaces what the
    // vector held.
    std::vector<iso_file> files = { iso_file { 1, 2, 3, "left over", {} } };
    EXPECT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    EXPECT_TRUE(files.empty());
}

// Separate from IsoFilesystem because these files are not made by genisoimage and need no sector
// layout as parameter.
class NotIsoFilesystem : public ::testing::Test {
protected:
    void SetUp() override { root = scratch::enter(); }
    void TearDown() override { scratch::leave(); }
    fs::path root;
};

// The raw-looking file has raw mode 1 sectors of zeros, volume descriptors none. What is
// no regular file is not opened at all: a pipe would never answer.
TEST_F(NotIsoFilesystem, TellsAFileWithoutAFilesystemFromOneThatCannotBeRead)
{
    bytes raw_looking(20 * RAW_SECTOR_BYTES);
    bytes zeros(SECTOR);
    // Each sector is made with its own number, so that the file holds well-formed raw sectors in
    // order.
    for (int64_t lba = 0; lba < 20; ++lba)
        make_raw_sector(
            raw_looking.data() + lba * RAW_SECTOR_BYTES, lba, SECTOR_MODE1, nullptr, zeros.data());
    // ISO 9660 puts its volume descriptors from sector 16 on. This file has 40 sectors and the raw
    // one 20, so both reach that place and hold nothing there.
    scratch::write_file(root / "zeros.iso", bytes(40 * SECTOR, 0));
    scratch::write_file(root / "empty.iso", bytes {});
    scratch::write_file(root / "raw-looking.bin", raw_looking);
    fs::create_directory(root / "folder.iso");
    // Nobody writes to this pipe, so opening it for reading in the ordinary way would wait without
    // end.
    ASSERT_EQ(mkfifo((root / "fifo.iso").c_str(), 0600), 0);
    struct {
        const char* name;
        iso_status expected;
    } cases[] = {
        { "zeros.iso", ISO_NOT_ISO9660 },
        { "empty.iso", ISO_NOT_ISO9660 },
        { "raw-looking.bin", ISO_NOT_ISO9660 },
        { "missing.iso", ISO_CANNOT_OPEN },
        { "folder.iso", ISO_CANNOT_OPEN },
        { "fifo.iso", ISO_CANNOT_OPEN },
        { "/dev/zero", ISO_CANNOT_OPEN },
    };
    for (const auto& c : cases) {
        // A name with a leading slash is taken as it is, and the others lie in the scratch folder.
        std::string path = c.name[0] == '/' ? c.name : (root / c.name).string();
        std::vector<iso_file> files;
        EXPECT_EQ(list_iso_files(path.c_str(), &files), c.expected) << c.name;
        EXPECT_TRUE(files.empty()) << c.name;
        iso_lookup found;
        EXPECT_EQ(find_iso_file(path.c_str(), "README.TXT", &found), c.expected) << c.name;
    }
}

// Cut after the root folder's sector: the root is read, SUB's records are not there.
TEST_P(IsoFilesystem, AnImageCutShortSaysWhichFolderIsMissing)
{
    make(iso_image::sample_files());
    iso_lookup readme;
    ASSERT_EQ(find_iso_file(image.c_str(), "README.TXT", &readme), ISO_OK);
    iso_lookup big;
    ASSERT_EQ(find_iso_file(image.c_str(), "SUB/BIG.BIN", &big), ISO_OK);
    // The cut removes SUB's records only if they lie after the root's sector, so the image's
    // layout is confirmed first.
    ASSERT_GT(big.record_sector, readme.record_sector);
    // position gives the start of the user data. In a raw image the bytes ahead of it are taken
    // off again, so that the file ends on a whole sector.
    data.resize(
        position(readme.record_sector + 1) - (raw() ? sector_user_data_start(GetParam()) : 0));
    scratch::write_file(image, data);

    // The listing meets MANY before SUB and tells that one, while the lookup below opens only the
    // folders on its path and so names SUB.
    expect_listing_damaged("the folder /MANY/ runs past the end of the image");
    iso_lookup found;
    std::string damage;
    EXPECT_EQ(find_iso_file(image.c_str(), "SUB/BIG.BIN", &found, &damage), ISO_DAMAGED);
    EXPECT_EQ(damage, "the folder /SUB/ runs past the end of the image");
    // The root's sector is still there, so a file in it is found in the same place as before the
    // cut.
    ASSERT_EQ(find_iso_file(image.c_str(), "README.TXT", &found), ISO_OK);
    EXPECT_EQ(found.record_sector, readme.record_sector);
    EXPECT_EQ(found.record_offset, readme.record_offset);
}

// Damage done to the directory records of the sample image, before it is wrapped.
using damage_fn = std::function<void(bytes&)>;

// The failure names the path, which tells a damage function that did not find its record from a
// lookup that went wrong.
size_t record_or_fail(const bytes& iso, const std::string& path)
{
    size_t record = iso_image::record_of(iso, path);
    EXPECT_NE(record, iso_image::NO_RECORD) << path;
    return record;
}

// Places the start in sectors counted from the image's end: -1 is the last sector, 0 the first one
// past it. The arguments are captured by value, because the function runs later, inside make.
damage_fn set_extent(const std::string& path, int64_t from_end)
{
    return [=](bytes& iso) {
        iso_image::set_record_extent(iso, record_or_fail(iso, path),
            static_cast<uint32_t>(static_cast<int64_t>(iso.size() / SECTOR) + from_end));
    };
}

// Changes the size alone and leaves the folder starting where it was.
damage_fn set_size(const std::string& path, uint32_t size)
{
    return [=](bytes& iso) { iso_image::set_record_size(iso, record_or_fail(iso, path), size); };
}

// path's record made to describe the folder at other.
damage_fn point_at(const std::string& path, const std::string& other)
{
    // Copies both extent and size, as either alone would describe a mix of two folders. The record
    // keeps its own name.
    return [=](bytes& iso) {
        size_t record = record_or_fail(iso, path);
        size_t target = record_or_fail(iso, other);
        iso_image::set_record_extent(iso, record, iso_image::record_extent(iso, target));
        iso_image::set_record_size(iso, record, iso_image::record_size(iso, target));
    };
}

// The offset counts from the record's start. The cases below use 0, the record's length, and 32,
// the length of its name.
damage_fn set_byte(const std::string& path, size_t offset, unsigned char value)
{
    return [=](bytes& iso) { iso[record_or_fail(iso, path) + offset] = value; };
}

// Each fault is told, naming the folder, and no folder is handed to the library that it
// would allocate 4 GiB for or read past the end of a record of: that is what ASan sees.
TEST_P(IsoFilesystem, ADamagedFolderIsToldByNameNotRead)
{
    const char* past_sub = "the folder /SUB/ runs past the end of the image";
    const char* short_sub = "a record in the folder /SUB/ is too short to hold its name";
    // The sizes near 4 GiB include 0xFFFFFFFF, which would wrap to a small number if rounded up to
    // sectors in 32 bits. In the cases with a bad record, the lookup asks for the other file in
    // the folder, whether it comes before or after the bad one: one bad record is enough to refuse
    // the folder. When the root is damaged nothing can be found, so unharmed is null.
    struct {
        const char* what;
        damage_fn damage;
        const char* told; // by both calls
        const char* lookup; // a file under the damaged folder
        const char* unharmed; // a file the damage leaves readable, if any
    } cases[] = {
        { "SUB starts past the end", set_extent("SUB", 5), past_sub, "SUB/BIG.BIN", "README.TXT" },
        { "SUB starts at the end", set_extent("SUB", 0), past_sub, "SUB/BIG.BIN", "README.TXT" },
        { "SUB's second sector is past the end",
            [](bytes& iso) {
                // The folder now starts in the last sector and claims two, so only its first
                // sector can be read.
                set_extent("SUB", -1)(iso);
                set_size("SUB", 2 * SECTOR)(iso);
            },
            past_sub, "SUB/ONE.SEC", "README.TXT" },
        { "SUB claims nearly 4 GiB", set_size("SUB", 0xFFFFF800), past_sub, "SUB/BIG.BIN",
            "MANY/FILE7.DAT" },
        { "SUB claims 4 GiB less a byte", set_size("SUB", 0xFFFFFFFF), past_sub, "SUB/BIG.BIN",
            "MANY/FILE7.DAT" },
        { "SUB claims no room", set_size("SUB", 0), "the folder /SUB/ has no room for its records",
            "SUB/BIG.BIN", "README.TXT" },
        { "the root starts past the end", set_extent("", 3),
            "the folder / runs past the end of the image", "README.TXT", nullptr },
        { "the root claims nearly 4 GiB", set_size("", 0xFFFFF000),
            "the folder / runs past the end of the image", "README.TXT", nullptr },
        { "a name longer than its record", set_byte("SUB/BIG.BIN;1", 32, 255), short_sub,
            "SUB/ONE.SEC", "README.TXT" },
        { "a record shorter than its fields", set_byte("SUB/BIG.BIN;1", 0, 20), short_sub,
            "SUB/ONE.SEC", "README.TXT" },
        { "a record of nothing but its length", set_byte("SUB/BIG.BIN;1", 0, 1), short_sub,
            "SUB/ONE.SEC", "README.TXT" },
        { "a name of no bytes", set_byte("SUB/ONE.SEC;1", 32, 0), short_sub, "SUB/BIG.BIN",
            "MANY/FILE59.DAT" },
        { "a record too short for its name in the root", set_byte("README.TXT;1", 32, 40),
            "a record in the folder / is too short to hold its name", "README.TXT", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make(iso_image::sample_files(), {}, c.damage);
        // Whatever the library prints about the damage would land here. It has to stay silent, as
        // the test at the end of the loop demands.
        testing::internal::CaptureStderr();
        expect_listing_damaged(c.told);

        iso_lookup found;
        std::string damage;
        EXPECT_EQ(find_iso_file(image.c_str(), c.lookup, &found, &damage), ISO_DAMAGED);
        EXPECT_EQ(damage, c.told);
        if (c.unharmed != nullptr) {
            // Cleared, so that the text of the failed lookup is not taken for one from this
            // lookup.
            damage.clear();
            EXPECT_EQ(find_iso_file(image.c_str(), c.unharmed, &found, &damage), ISO_OK);
            EXPECT_EQ(damage, "");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // SetUp ran once for the whole test, so each case leaves its folder and enters a new one.
        // The last folder entered is the one TearDown leaves.
        scratch::leave();
        root = scratch::enter();
    }
}

// A folder record that leads to a folder it lies in would have the walk go round for
// ever; a lookup follows only the names it is given, so it ends.
TEST_P(IsoFilesystem, AFolderLeadingBackIsToldWhereItLeads)
{
    // With DEEPER leading to SUB, "sub/deeper/deeper/one.sec" goes from SUB to SUB twice more and
    // finds ONE.SEC there. The path given back repeats the names as they were followed.
    struct {
        const char* what;
        damage_fn damage;
        const char* told;
        const char* lookup; // through the loop, and found as what it leads to
        const char* expected;
    } cases[] = {
        { "DEEPER leads to SUB", point_at("SUB/DEEPER", "SUB"),
            "the folder /SUB/DEEPER/ leads back to /SUB/", "sub/deeper/deeper/one.sec",
            "/SUB/DEEPER/DEEPER/ONE.SEC;1" },
        { "DEEPER leads to the root", point_at("SUB/DEEPER", ""),
            "the folder /SUB/DEEPER/ leads back to /", "sub/deeper/readme.txt",
            "/SUB/DEEPER/README.TXT;1" },
        { "SUB leads to the root", point_at("SUB", ""), "the folder /SUB/ leads back to /",
            "SUB/SUB/SUB/README.TXT", "/SUB/SUB/SUB/README.TXT;1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make(iso_image::sample_files(), {}, c.damage);
        // The listing gives no files at all, although the folders outside the loop could be read.
        expect_listing_damaged(c.told);

        iso_lookup found;
        ASSERT_EQ(find_iso_file(image.c_str(), c.lookup, &found), ISO_OK);
        EXPECT_EQ(found.file.path, c.expected);
        std::string name = std::string(c.expected).substr(std::string(c.expected).rfind('/') + 1);
        // However long the path, it ends at the one real record, whose stored name is the last
        // part.
        expect_record_of(found, name);
        scratch::leave();
        root = scratch::enter();
    }
}

// Two records of one folder, neither inside the other: its files are listed once, under
// the name met first. MANY, now SUB, comes before SUB in the root.
TEST_P(IsoFilesystem, AFolderReachedTwiceIsListedOnce)
{
    make(iso_image::sample_files(), {}, point_at("MANY", "SUB"));
    std::vector<iso_file> files;
    std::string damage;
    // Unlike a loop, this is no damage: the status is ISO_OK and nothing is told.
    ASSERT_EQ(list_iso_files(image.c_str(), &files, &damage), ISO_OK);
    EXPECT_EQ(damage, "");
    std::vector<std::string> paths;
    for (const iso_file& file : files)
        paths.push_back(file.path);
    // SUB's files appear under /MANY/ and not again under /SUB/. The 60 files MANY held are gone,
    // as no record leads to them any more.
    EXPECT_EQ(paths,
        (std::vector<std::string> { "/EMPTY.DAT;1", "/MANY/BIG.BIN;1", "/MANY/DEEPER/TITLE.TIM;1",
            "/MANY/ONE.SEC;1", "/README.TXT;1" }));
}

TEST_P(IsoFilesystem, SaysNothingOfItsOwnOnStderr)
{
    make(iso_image::sample_files());
    scratch::write_file(root / "zeros.iso", bytes(40 * SECTOR, 0));
    // Started after the image is made, so that only output from the three calls below is caught.
    // They cover no filesystem, no such file and a plain success.
    testing::internal::CaptureStderr();
    std::vector<iso_file> files;
    iso_lookup found;
    EXPECT_EQ(list_iso_files((root / "zeros.iso").c_str(), &files), ISO_NOT_ISO9660);
    EXPECT_EQ(find_iso_file(image.c_str(), "SUB/NONE", &found), ISO_NOT_FOUND);
    EXPECT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A size written into the record found is the size the filesystem then reports.
TEST_P(IsoFilesystem, ASizeWrittenIntoTheRecordFoundIsReadBack)
{
    make(iso_image::sample_files());
    iso_lookup found;
    ASSERT_EQ(find_iso_file(image.c_str(), "sub/deeper/title.tim", &found), ISO_OK);
    // The record's place in the image file, from the sector and the offset within its user data.
    size_t at = position(found.record_sector) + found.record_offset;
    set_directory_record_size(data.data() + at, 3000);
    scratch::write_file(image, data);

    iso_lookup again;
    ASSERT_EQ(find_iso_file(image.c_str(), "sub/deeper/title.tim", &again), ISO_OK);
    // 3000 bytes take two sectors, as one holds 2048. The start must not move, since only the size
    // was written.
    EXPECT_EQ(again.file.size, 3000);
    EXPECT_EQ(again.file.sectors, 2);
    EXPECT_EQ(again.file.first_sector, found.file.first_sector);
    expect_record_of(again, "TITLE.TIM;1");
}

// Runs each TEST_P above three times: on the plain image and on both raw layouts.
INSTANTIATE_TEST_SUITE_P(Images, IsoFilesystem,
    ::testing::Values(SECTOR_NOT_DATA, SECTOR_MODE1, SECTOR_MODE2_FORM1), layout_test_name());

TEST(DirectoryRecordSize, WritesBothByteOrdersAndNothingElse)
{
    // The field is the size with its lowest byte first, then again with its highest byte first.
    // 2049 is 0x0801, so it starts with 01 08 and ends with 08 01.
    struct {
        uint32_t size;
        bytes field;
    } cases[] = {
        { 0, { 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 0x12345678, { 0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78 } },
        { 2049, { 0x01, 0x08, 0, 0, 0, 0, 0x08, 0x01 } },
        { 0xFFFFFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
    };
    for (const auto& c : cases) {
        // Filled with a pattern, so that a write outside the field would show as well.
        bytes record = scratch::pattern(40, 5);
        bytes expected = record;
        // The 8 bytes go to offsets 10 to 17, and the rest of the 40 must stay as it was.
        std::copy(c.field.begin(), c.field.end(), expected.begin() + 10);
        set_directory_record_size(record.data(), c.size);
        EXPECT_EQ(record, expected) << c.size;
    }
}

} // namespace
