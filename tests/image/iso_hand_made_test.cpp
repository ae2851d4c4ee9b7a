// The ISO 9660 walk and lookup on images written record by record: files of several
// extents, interleaved files, versions and names that differ in case alone, and trees
// that are deep or wide, each also wrapped into raw mode 1 and mode 2 form 1 sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/iso_filesystem.h"
#include "image/raw_sector.h"
#include "support/hand_iso.h"
#include "support/iso_image.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// Turns a sector number from an extent or a record into a byte offset in the plain image. It never
// applies to a wrapped image, whose sectors carry more than their data.
constexpr size_t SECTOR = 2048;
// The top bit of a directory record's flags byte (byte 25): set when another record of the same
// file follows, clear on a file's last or only record.
constexpr unsigned char NOT_FINAL = 0x80;

// Keeps the order of the listing, so comparing the result with a list of paths checks the order of
// the walk as well.
std::vector<std::string> paths_of(const std::vector<iso_file>& files)
{
    std::vector<std::string> paths;
    for (const iso_file& file : files)
        paths.push_back(file.path);
    return paths;
}

// Each test runs once per sector kind. The code under test is given `image`, which may be wrapped,
// while the expected values are read from `plain`; this works because wrapping leaves the sector
// numbers as they were.
class HandMadeIso : public ::testing::TestWithParam<sector_kind> {
protected:
    void SetUp() override { root = scratch::enter(); }
    void TearDown() override { scratch::leave(); }

    // SECTOR_NOT_DATA stands here for the plain image, which needs no wrapping.
    bool raw() const { return GetParam() != SECTOR_NOT_DATA; }

    // Folders refer to each other by index in this list: entry 0 is the root, and the number given
    // to folder_named is the index of the folder it opens. A test may call this again to replace
    // the image. A failed ASSERT in here returns from this method alone, not from the test that
    // called it.
    void make(const std::vector<hand_iso::folder>& folders)
    {
        plain = hand_iso::build(folders);
        image = (root / "hand.iso").string();
        scratch::write_file(image, plain);
        if (raw()) {
            image = (root / "hand.bin").string();
            // Wrapping reads hand.iso from disk, so the plain image has to be written first. From
            // here on `image` names the wrapped file.
            ASSERT_TRUE(wrap_iso_as_raw((root / "hand.iso").string(), image, GetParam()));
        }
    }

    // A file's data, read from the image of 2048-byte sectors along its extents.
    bytes contents(const iso_file& file) const
    {
        bytes all;
        for (const iso_extent& extent : file.extents) {
            auto from = plain.begin() + static_cast<long>(extent.sector * SECTOR);
            // An extent's size is in bytes, so a last sector that is only partly filled adds just
            // its own data. The extent must lie within `plain`, as nothing here checks it.
            all.insert(all.end(), from, from + extent.size);
        }
        return all;
    }

    fs::path root;
    std::string image;
    // Changing these bytes does not change the files on disk: a test that patches them has to
    // write and wrap the image again.
    bytes plain; // the image of 2048-byte sectors, before any wrapping
};

// Three records of one name make one file; the second starts two sectors after the first
// ends, so that only the extents tell where its data is.
TEST_P(HandMadeIso, AFileOfSeveralExtentsIsOneFileWithItsWholeSize)
{
    bytes first = scratch::pattern(2 * SECTOR, 1);
    bytes second = scratch::pattern(SECTOR, 2);
    bytes last = scratch::pattern(700, 3);
    hand_iso::record tail = hand_iso::file("BIG.BIN;1", last);
    hand_iso::record middle = hand_iso::file("BIG.BIN;1", second, NOT_FINAL);
    // Leaves two unused sectors before this extent, so reading the file as one run from its first
    // sector would give the wrong bytes.
    middle.skip = 2;
    // The last record of each BIG.BIN;1 lacks the flag and so closes the file. SUB holds a file of
    // the same name, which must stay separate from the one in the root.
    make({ { { hand_iso::file("AFTER.TXT;1", scratch::pattern(10, 4)),
               hand_iso::file("BIG.BIN;1", first, NOT_FINAL), middle, tail,
               hand_iso::folder_named("SUB", 1) } },
        { { hand_iso::file("BIG.BIN;1", first, NOT_FINAL), hand_iso::file("BIG.BIN;1", last) } } });

    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    ASSERT_EQ(paths_of(files),
        (std::vector<std::string> { "/AFTER.TXT;1", "/BIG.BIN;1", "/SUB/BIG.BIN;1" }));
    const iso_file& big = files[1];
    EXPECT_EQ(big.size, static_cast<int64_t>(first.size() + second.size() + last.size()));
    // Sectors are counted per extent and rounded up: 2 + 1 + 1 for 4096, 2048 and 700 bytes. The
    // two skipped sectors are not part of the file.
    EXPECT_EQ(big.sectors, 4);
    ASSERT_EQ(big.extents.size(), 3u);
    EXPECT_EQ(big.first_sector, big.extents[0].sector);
    // Two sectors of the first extent's data, then the two skipped.
    EXPECT_EQ(big.extents[1].sector, big.extents[0].sector + 2 + 2);
    EXPECT_EQ(big.extents[2].sector, big.extents[1].sector + 1);
    bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    whole.insert(whole.end(), last.begin(), last.end());
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
    EXPECT_TRUE(contents(big) == whole);
    EXPECT_EQ(files[2].size, static_cast<int64_t>(first.size() + last.size()));

    // Each extent's record lies where the extent says, one after the other.
    iso_lookup found;
    ASSERT_EQ(find_iso_file(image.c_str(), "big.bin", &found), ISO_OK);
    ASSERT_EQ(found.file.extents.size(), 3u);
    size_t record = iso_image::record_of(plain, "BIG.BIN;1");
    ASSERT_NE(record, iso_image::NO_RECORD);
    // The lookup gives a record's place as a sector and an offset within it; together they must be
    // the byte offset in `plain` of the file's first record.
    EXPECT_EQ(found.record_sector * static_cast<int64_t>(SECTOR)
            + static_cast<int64_t>(found.record_offset),
        static_cast<int64_t>(record));
    for (const iso_extent& extent : found.file.extents) {
        size_t at = static_cast<size_t>(extent.record_sector) * SECTOR + extent.record_offset;
        EXPECT_EQ(iso_image::record_extent(plain, at), extent.sector);
        EXPECT_EQ(iso_image::record_size(plain, at), extent.size);
        // Only the last extent's record may have the flag clear. The loop goes by reference, so
        // comparing addresses tells which extent is the last.
        EXPECT_EQ(
            plain[at + 25] & NOT_FINAL, &extent == &found.file.extents.back() ? 0 : NOT_FINAL);
    }
    EXPECT_EQ(found.file.size, big.size);
}

// Records a reader cannot take as they stand: extents that do not follow on under one
// name, and a name that would read as two.
TEST_P(HandMadeIso, RecordsThatCannotStandAreDamageNamed)
{
    bytes part = scratch::pattern(SECTOR, 5);
    struct {
        const char* what;
        std::vector<hand_iso::record> records;
        const char* told;
    } cases[] = {
        { "continued under another name",
            { hand_iso::file("A.BIN;1", part, NOT_FINAL), hand_iso::file("B.BIN;1", part) },
            "the file /A.BIN;1 is continued by a record of another name" },
        { "continued by a folder",
            { hand_iso::file("A.BIN;1", part, NOT_FINAL), hand_iso::folder_named("A.BIN;1", 1) },
            "the file /A.BIN;1 is continued by a record of another name" },
        { "continued past the folder's end", { hand_iso::file("A.BIN;1", part, NOT_FINAL) },
            "the file /A.BIN;1 is continued past the end of its folder" },
        { "a '/' in a name", { hand_iso::file("A/B.BIN;1", part) },
            "a record in the folder / has a '/' in its name: A/B.BIN;1" },
        { "a '/' in a folder's name", { hand_iso::folder_named("A/B", 1) },
            "a record in the folder / has a '/' in its name: A/B" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty second folder is what folder_named(..., 1) points to; the cases without a
        // folder record simply leave it unreferenced.
        make({ { c.records }, {} });
        std::vector<iso_file> files;
        std::string damage;
        EXPECT_EQ(list_iso_files(image.c_str(), &files, &damage), ISO_DAMAGED);
        EXPECT_EQ(damage, c.told);
        EXPECT_TRUE(files.empty());
        iso_lookup found;
        // No case with a '/' has a record named A.BIN, yet the answer is damage and not
        // ISO_NOT_FOUND: a folder that cannot be read properly says nothing certain about what it
        // lacks.
        EXPECT_EQ(find_iso_file(image.c_str(), "A.BIN", &found, &damage), ISO_DAMAGED);
        EXPECT_EQ(damage, c.told);
    }
}

TEST_P(HandMadeIso, AnInterleavedFileCarriesItsUnitAndGap)
{
    bytes movie = scratch::pattern(5 * SECTOR, 6);
    hand_iso::record interleaved = hand_iso::file("MOVIE.STR;1", movie);
    // Two sectors of data, then a gap of one. Five sectors of data therefore end in a unit that is
    // only half filled.
    interleaved.unit = 2;
    interleaved.gap = 1;
    make({ { { interleaved, hand_iso::file("PLAIN.DAT;1", scratch::pattern(3, 7)) } } });
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "/MOVIE.STR;1");
    // The size counts data alone, 5 * 2048 = 10240 bytes, without the gaps.
    EXPECT_EQ(files[0].size, static_cast<int64_t>(movie.size()));
    EXPECT_EQ(files[0].unit_sectors, 2);
    EXPECT_EQ(files[0].gap_sectors, 1);
    // Zero in both fields marks a file that is not interleaved.
    EXPECT_EQ(files[1].unit_sectors, 0);
    EXPECT_EQ(files[1].gap_sectors, 0);
    iso_lookup found;
    ASSERT_EQ(find_iso_file(image.c_str(), "MOVIE.STR", &found), ISO_OK);
    EXPECT_EQ(found.file.unit_sectors, 2);
}

// Which record a name means: the exact one, then the highest version in the case given,
// then in any case the highest version of one name; names that differ in case alone and
// match none exactly are refused with their paths.
TEST_P(HandMadeIso, ANameMeansTheRecordReadersTake)
{
    auto file = [](const char* name, size_t size) {
        return hand_iso::file(name, scratch::pattern(size, 8));
    };
    // The folder indexes are ONLY 1, DIR 2, X 3 and dir 4. V.TXT;10 stands between versions 1 and
    // 2, so neither taking the last record nor comparing versions as text, where "2" sorts after
    // "10", would give the expected 10.
    make({ { { file("V.TXT;1", 1), file("V.TXT;10", 10), file("V.TXT;2", 2), file("C.TXT;1", 3),
               file("c.txt;1", 4), file("X;1", 5), hand_iso::folder_named("X", 3),
               hand_iso::folder_named("ONLY", 1), hand_iso::folder_named("DIR", 2),
               hand_iso::folder_named("dir", 4), file("NOEXT.;3", 6), file("RR", 7) } },
        { { file("W.TXT;2", 20) } }, { { file("F.TXT;1", 21) } }, { { file("Y;1", 22) } },
        { { file("F.TXT;1", 23) } } });
    // A version in the path must match exactly, in whatever case the name is written: v.txt;2
    // finds V.TXT;2, V.TXT;3 finds nothing. The same choice by case applies to folders on the way,
    // so Dir/F.TXT is refused at the folder. A name without an extension also matches a record
    // ending in a dot, and RR;1 fails because that record has no version.
    struct {
        const char* path;
        iso_status status;
        const char* expected; // the path found, or the candidates
    } cases[] = {
        { "ONLY/W.TXT", ISO_OK, "/ONLY/W.TXT;2" },
        { "only/w.txt", ISO_OK, "/ONLY/W.TXT;2" },
        { "ONLY/W.TXT;2", ISO_OK, "/ONLY/W.TXT;2" },
        { "ONLY/W.TXT;1", ISO_NOT_FOUND, "" },
        { "V.TXT", ISO_OK, "/V.TXT;10" },
        { "v.txt", ISO_OK, "/V.TXT;10" },
        { "V.TXT;1", ISO_OK, "/V.TXT;1" },
        { "v.txt;2", ISO_OK, "/V.TXT;2" },
        { "V.TXT;3", ISO_NOT_FOUND, "" },
        { "C.TXT", ISO_OK, "/C.TXT;1" },
        { "c.txt;1", ISO_OK, "/c.txt;1" },
        { "C.txt", ISO_AMBIGUOUS, "/C.TXT;1, /c.txt;1" },
        { "c.TXT;1", ISO_AMBIGUOUS, "/C.TXT;1, /c.txt;1" },
        { "X", ISO_OK, "/X;1" }, // the file, not the folder of that name
        { "X/Y", ISO_OK, "/X/Y;1" },
        { "DIR/F.TXT", ISO_OK, "/DIR/F.TXT;1" },
        { "dir/f.txt", ISO_OK, "/dir/F.TXT;1" },
        { "Dir/F.TXT", ISO_AMBIGUOUS, "/DIR/, /dir/" },
        { "noext", ISO_OK, "/NOEXT.;3" },
        { "NOEXT.;3", ISO_OK, "/NOEXT.;3" },
        { "rr", ISO_OK, "/RR" },
        { "RR;1", ISO_NOT_FOUND, "" },
    };
    std::vector<std::string> all;
    for (const auto& c : cases) {
        iso_lookup found;
        EXPECT_EQ(find_iso_file(image.c_str(), c.path, &found), c.status) << c.path;
        std::string got = found.file.path;
        // For an ambiguous name the candidates are compared instead of the path, joined in the
        // order the lookup gives them.
        if (c.status == ISO_AMBIGUOUS) {
            got.clear();
            for (const std::string& candidate : found.candidates)
                got += (got.empty() ? "" : ", ") + candidate;
        }
        EXPECT_EQ(got, c.status == ISO_NOT_FOUND ? "" : c.expected) << c.path;
        all.push_back(c.path);
    }

    // All of them in one walk answer as each alone does.
    std::vector<iso_lookup> answers;
    // The call succeeds although some names are not found or ambiguous: each answer carries its
    // own status, at the index of the name asked for.
    ASSERT_EQ(find_iso_files(image.c_str(), all, &answers), ISO_OK);
    ASSERT_EQ(answers.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        iso_lookup alone;
        // This call also fills `alone`, which the checks below compare field by field.
        EXPECT_EQ(answers[i].status, find_iso_file(image.c_str(), all[i].c_str(), &alone))
            << all[i];
        EXPECT_EQ(answers[i].file.path, alone.file.path) << all[i];
        EXPECT_EQ(answers[i].candidates, alone.candidates) << all[i];
        EXPECT_EQ(answers[i].record_sector, alone.record_sector) << all[i];
        EXPECT_EQ(answers[i].record_offset, alone.record_offset) << all[i];
    }
}

// A folder that runs past the end fails the names under it, and only those.
TEST_P(HandMadeIso, ManyNamesInOneWalkFailOnlyWhereTheirWayFails)
{
    make({ { { hand_iso::folder_named("GOOD", 1), hand_iso::folder_named("BAD", 2),
               hand_iso::file("TOP.TXT;1", scratch::pattern(9, 9)) } },
        { { hand_iso::file("IN.TXT;1", scratch::pattern(9, 10)) } },
        { { hand_iso::file("LOST.TXT;1", scratch::pattern(9, 11)) } } });
    size_t bad = iso_image::record_of(plain, "BAD");
    ASSERT_NE(bad, iso_image::NO_RECORD);
    // Sectors are numbered from 0, so the first one outside the image equals the sector count; the
    // folder now starts three beyond that.
    iso_image::set_record_extent(plain, bad, static_cast<uint32_t>(plain.size() / SECTOR + 3));
    // make() wrote the image before the patch, so it is written again. In the raw runs `image`
    // already names hand.bin, which is wrapped anew from the patched file.
    scratch::write_file(root / "hand.iso", plain);
    if (raw()) {
        ASSERT_TRUE(wrap_iso_as_raw((root / "hand.iso").string(), image, GetParam()));
    }

    std::vector<iso_lookup> answers;
    // A missing folder and an empty name are merely not found, while BAD is damage in either case
    // of its name. None of them changes the status of the call or of the names around them.
    ASSERT_EQ(
        find_iso_files(image.c_str(),
            { "GOOD/IN.TXT", "BAD/LOST.TXT", "TOP.TXT", "NONE/X", "", "bad/lost.txt" }, &answers),
        ISO_OK);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].status, ISO_OK);
    EXPECT_EQ(answers[0].file.path, "/GOOD/IN.TXT;1");
    EXPECT_EQ(answers[1].status, ISO_DAMAGED);
    EXPECT_EQ(answers[1].damage, "the folder /BAD/ runs past the end of the image");
    EXPECT_EQ(answers[2].status, ISO_OK);
    EXPECT_EQ(answers[2].file.path, "/TOP.TXT;1");
    EXPECT_EQ(answers[3].status, ISO_NOT_FOUND);
    EXPECT_EQ(answers[4].status, ISO_NOT_FOUND);
    EXPECT_EQ(answers[5].status, ISO_DAMAGED);
}

// The walk hands over every folder with its extent and where its own record lies.
TEST_P(HandMadeIso, TheWalkTellsEachFolderAndItsRecord)
{
    make({ { { hand_iso::folder_named("A", 1), hand_iso::folder_named("B", 2) } },
        { { hand_iso::folder_named("C", 3) } }, {}, {} });
    std::vector<iso_folder> folders;
    ASSERT_EQ(walk_iso_tree(
                  image.c_str(), [&](const iso_folder& f) { folders.push_back(f); }, nullptr),
        ISO_OK);
    std::vector<std::string> paths;
    for (const iso_folder& f : folders)
        paths.push_back(f.path);
    // Depth first: C, inside A, comes before A's sibling B.
    EXPECT_EQ(paths, (std::vector<std::string> { "/", "/A/", "/A/C/", "/B/" }));
    for (const iso_folder& f : folders) {
        SCOPED_TRACE(f.path);
        size_t at = static_cast<size_t>(f.record_sector) * SECTOR + f.record_offset;
        EXPECT_EQ(iso_image::record_extent(plain, at), f.first_sector);
        // A folder's record gives its size in whole sectors, unlike a file's.
        EXPECT_EQ(iso_image::record_size(plain, at), f.sectors * SECTOR);
        // Bit 1 of the flags byte marks a folder.
        EXPECT_EQ(plain[at + 25] & 2, 2);
    }
    // The root has no parent to hold its record; ISO 9660 keeps it in the primary volume
    // descriptor, at sector 16, byte 156.
    EXPECT_EQ(folders[0].record_sector, 16);
    EXPECT_EQ(folders[0].record_offset, 156u);
}

// Deep and wide trees, as hostile or merely large images have them: each folder is read
// once, so they are listed whole and at once (the command-line tests time them).
TEST_P(HandMadeIso, DeepAndWideTreesAreListedWhole)
{
    const int count = 3000;
    std::vector<hand_iso::folder> wide(1);
    for (int i = 0; i < count; ++i) {
        // Starting at 100000 gives every name six digits, so the order by name is also the order
        // by number, from D100000 to D102999. Folder i sits at index i + 1, after the root.
        wide[0].records.push_back(hand_iso::folder_named("D" + std::to_string(100000 + i), i + 1));
        // Sizes run from 0 to 4 bytes, so every fifth file is empty and must still be listed.
        wide.push_back({ { { "F.TXT;1", -1, scratch::pattern(static_cast<size_t>(i % 5), 1) } } });
    }
    make(wide);
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    ASSERT_EQ(files.size(), static_cast<size_t>(count));
    EXPECT_EQ(files.back().path, "/D" + std::to_string(100000 + count - 1) + "/F.TXT;1");
    // Every one of them by name, in one walk, in lower case and backwards.
    std::vector<std::string> names;
    // Takes the six digits after "/D": "/D102999/F.TXT;1" becomes "d102999/f.txt", the first name
    // asked for.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        names.push_back("d" + it->path.substr(2, 6) + "/f.txt");
    std::vector<iso_lookup> answers;
    ASSERT_EQ(find_iso_files(image.c_str(), names, &answers), ISO_OK);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(answers[i].status, ISO_OK) << names[i];
        // The names were taken from the back, so answer 0 belongs to the last file listed.
        EXPECT_EQ(answers[i].file.path, files[files.size() - 1 - i].path);
        EXPECT_EQ(answers[i].file.first_sector, files[files.size() - 1 - i].first_sector);
    }

    std::vector<hand_iso::folder> deep(static_cast<size_t>(count));
    std::string path = "/";
    // Long names make the path grow fast, yet 200 characters still fit a record, whose length is
    // held in one byte.
    std::string name(200, 'N');
    // Each folder holds just the next one. The loop stops before the last folder, which gets the
    // file instead, so 2999 folders are nested and the path to it is 1 + 2999 * 201 = 602800
    // characters long.
    for (int i = 0; i + 1 < count; ++i) {
        deep[static_cast<size_t>(i)].records.push_back(hand_iso::folder_named(name, i + 1));
        path += name + "/";
    }
    deep.back().records.push_back(hand_iso::file("END.TXT;1", scratch::pattern(5, 2)));
    make(deep);
    // `files` still holds the 3000 entries of the wide tree; the size of 1 expected next shows
    // that a listing replaces what was there.
    ASSERT_EQ(list_iso_files(image.c_str(), &files), ISO_OK);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, path + "END.TXT;1");
    iso_lookup found;
    ASSERT_EQ(find_iso_file(image.c_str(), files[0].path.c_str(), &found), ISO_OK);
    EXPECT_EQ(found.file.first_sector, files[0].first_sector);
}

// Runs every test above on the plain image, then on both raw layouts, with the layout in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Images, HandMadeIso,
    ::testing::Values(SECTOR_NOT_DATA, SECTOR_MODE1, SECTOR_MODE2_FORM1), layout_test_name());

} // namespace
