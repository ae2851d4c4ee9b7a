// Project files: their bytes, loading them back, files cut short, and failed saves.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;

namespace {

// Checks saving and loading against bytes that project_bytes builds on its own: 5 magic bytes, 50
// description bytes, a little-endian 32-bit count, then for each entry a length byte, the path, a
// mode byte and a 32-bit value. Tests put entries into the global insert list with append, save
// them with save_project, and read files back through load, which empties the list and the list
// box first. Messages are scripted, so expect_message has to come before the call that shows the
// message.
void put32(std::vector<unsigned char>& bytes, int32_t value)
{
    // Shifting the unsigned value takes a negative number as its two's complement bits: -1 gives
    // FF FF FF FF, and 2048 gives 00 08 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
}

// A project file as it lies on disk; a stored path may hold any bytes, zero included.
std::vector<unsigned char> project_bytes(const std::string& magic, const std::string& description,
    int32_t count, const std::vector<stored>& list)
{
    std::vector<unsigned char> bytes(magic.begin(), magic.end());
    std::string field = description;
    // Pads with zeros to the fixed width; a text of 50 bytes fills the field and has no zero after
    // it.
    field.resize(50, '\0');
    bytes.insert(bytes.end(), field.begin(), field.end());
    // The count is the caller's and not list.size(), so a test can make a file whose count
    // disagrees with its entries.
    put32(bytes, count);
    for (const stored& e : list) {
        // A single length byte allows paths of up to 255 bytes; 256 would wrap to 0. The size
        // includes zero bytes inside the path.
        bytes.push_back(static_cast<unsigned char>(e.path.size()));
        bytes.insert(bytes.end(), e.path.begin(), e.path.end());
        bytes.push_back(static_cast<unsigned char>(e.mode));
        put32(bytes, e.value);
    }
    return bytes;
}

void set_description(const std::string& text)
{
    // Cleared first, so a shorter text leaves no tail of the one before it. A text as long as the
    // array leaves no terminating zero.
    std::memset(patch_description, 0, sizeof patch_description);
    std::memcpy(patch_description, text.data(), std::min(text.size(), sizeof patch_description));
}

void append(const std::vector<stored>& list)
{
    // The path goes in as a C string and so ends at its first zero byte; a file holding such a
    // path has to be made with project_bytes.
    for (const stored& e : list)
        list_append(fake::dialog(), e.path.c_str(), e.mode, e.value);
}

// What the dialog does before Load Project: an empty list and list box.
void load(const char* path)
{
    list_clear();
    fake::lines().clear();
    load_project(fake::dialog(), path);
}

class ProjectFile : public scripted_test { };

const stored X { "C:\\a\\x.bin", 1, 16 }, Y { "D:\\y.dat", 3, 2048 };

TEST_F(ProjectFile, SavesTheExampleAsItsEightyNineBytesAndLoadsItBack)
{
    append({ X, Y });
    ASSERT_TRUE(save_project(fake::dialog(), "ex.ppj"));
    std::vector<unsigned char> expected = project_bytes("ppj10", "", 2, { X, Y });
    // The head takes 5 + 50 + 4 = 59 bytes, the first entry 1 + 10 + 1 + 4 = 16 and the second 1 +
    // 8 + 1 + 4 = 14.
    ASSERT_EQ(expected.size(), 89u);
    EXPECT_EQ(scratch::read_file("ex.ppj"), expected);
    EXPECT_EQ(names(), std::set<std::string> { "ex.ppj" });

    // Both are given a known text before loading: the description has to be replaced, while
    // current_insert must stay as it is.
    std::strcpy(current_insert.path, "kept.bin");
    fake::set_text(IDC_DESCRIPTION, "old text");
    load("ex.ppj");
    EXPECT_EQ(entries(), (std::vector<stored> { X, Y }));
    // No '/' in these paths, so on POSIX each line shows the whole path.
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> {
            "C:\\a\\x.bin - Mode 1 - 0x10", "D:\\y.dat - Mode 3 - 0x800" }));
    EXPECT_EQ(fake::text(IDC_DESCRIPTION), "");
    EXPECT_STREQ(current_insert.path, "kept.bin");
}

TEST_F(ProjectFile, RoundTripsDescriptionsPathsModesAndValues)
{
    std::string full(50, 'd');
    // A '%' would be mangled if the text were ever used as a format string.
    full[0] = '%';
    // 1 + 254 = 255 bytes, the most a length byte can express.
    std::string longest = "/" + std::string(254, 'p');
    struct {
        std::string description;
        std::vector<stored> list;
        std::vector<stored> loaded; // a mode keeps only its low byte
    } cases[] = {
        { "", {}, {} },
        { "Translation v1.2", { { "/cd/a.bin", 2, -1 } }, { { "/cd/a.bin", 2, -1 } } },
        { full, { { longest, 255, INT32_MIN }, { "", 0, 0 } },
            { { longest, 255, INT32_MIN }, { "", 0, 0 } } },
        { "m", { { "m.bin", 0x102, 7 }, { "n.bin", -1, 8 } },
            { { "m.bin", 2, 7 }, { "n.bin", 255, 8 } } },
    };
    for (const auto& c : cases) {
        fake::reset();
        set_description(c.description);
        append(c.list);
        ASSERT_TRUE(save_project(fake::dialog(), "round.ppj"));
        std::vector<unsigned char> on_disk = scratch::read_file("round.ppj");
        // Compared with c.loaded, not c.list, because the mode already loses its upper bytes in
        // the file: 0x102 is stored as 2 and -1 as 255.
        EXPECT_EQ(on_disk,
            project_bytes("ppj10", c.description, static_cast<int32_t>(c.list.size()), c.loaded))
            << c.description;

        // Any old byte left behind a shorter description would show up as a 'z'.
        std::memset(patch_description, 'z', sizeof patch_description);
        load("round.ppj");
        EXPECT_EQ(entries(), c.loaded) << c.description;
        EXPECT_EQ(fake::lines().size(), c.loaded.size());
        EXPECT_EQ(fake::text(IDC_DESCRIPTION), c.description);
        EXPECT_EQ(description_text(), c.description);
    }
}

// The head is not validated: another magic still loads, a count of zero or less gives no entries
// even though one follows, and bytes after the counted entries are ignored.
TEST_F(ProjectFile, LoadsWhateverTheHeadAndCountSay)
{
    // With no zero in the field, the text has to end at the field's width; reading on would pick
    // up the count's first byte, 01.
    std::string fifty(50, 'F');
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
        std::vector<stored> loaded;
        std::string description;
    } cases[] = {
        { "wrong magic", project_bytes("PPF20", "desc", 1, { X }), { X }, "desc" },
        { "count 0", project_bytes("ppj10", "zero", 0, { X }), {}, "zero" },
        { "count -1", project_bytes("ppj10", "neg", -1, { X }), {}, "neg" },
        { "count most negative", project_bytes("ppj10", "min", INT32_MIN, { X }), {}, "min" },
        { "fifty nonzero bytes", project_bytes("ppj10", fifty, 1, { Y }), { Y }, fifty },
        { "bytes after the last entry", project_bytes("ppj10", "", 1, { X, Y }), { X }, "" },
        { "path with a zero byte",
            project_bytes("ppj10", "", 2, { { std::string("ab\0cd", 5), 1, 5 }, Y }),
            { { "ab", 1, 5 }, Y }, "" },
    };
    for (const auto& c : cases) {
        scratch::write_file("p.ppj", c.bytes);
        fake::set_text(IDC_DESCRIPTION, "before");
        load("p.ppj");
        // In the zero byte case all five path bytes must be consumed for the mode, the value and
        // the next entry to line up, although the path kept is just "ab".
        EXPECT_EQ(entries(), c.loaded) << c.name;
        EXPECT_EQ(fake::lines().size(), c.loaded.size()) << c.name;
        EXPECT_EQ(fake::text(IDC_DESCRIPTION), c.description) << c.name;
    }
}

TEST_F(ProjectFile, APathCutAtAZeroByteIsSavedShorter)
{
    scratch::write_file(
        "z.ppj", project_bytes("ppj10", "", 1, { { std::string("ab\0cd", 5), 1, 5 } }));
    load("z.ppj");
    ASSERT_TRUE(save_project(fake::dialog(), "z.ppj"));
    // The length byte is made anew from the path held, 2 in place of 5, so the entry shrinks from
    // 11 bytes to 8.
    EXPECT_EQ(scratch::read_file("z.ppj"), project_bytes("ppj10", "", 1, { { "ab", 1, 5 } }));
}

// The example file (head 0..58, x.bin entry 59..74, y.dat entry 75..88) cut short.
TEST_F(ProjectFile, AFileThatEndsEarlyKeepsTheWholeEntriesAndWarns)
{
    std::vector<unsigned char> whole = project_bytes("ppj10", "A description", 2, { X, Y });
    struct {
        size_t length;
        std::vector<stored> kept;
        std::string description;
    } cases[] = {
        { 0, {}, "" }, // an empty file
        { 3, {}, "" }, // inside the magic
        { 5, {}, "" }, // before the description
        { 12, {}, "A descr" }, // inside the description
        { 55, {}, "A description" }, // before the count
        { 57, {}, "A description" }, // inside the count
        { 59, {}, "A description" }, // before the first entry
        { 60, {}, "A description" }, // after its length byte
        { 65, {}, "A description" }, // inside its path
        { 70, {}, "A description" }, // before its mode
        { 71, {}, "A description" }, // before its value
        { 73, {}, "A description" }, // inside its value
        { 75, { X }, "A description" }, // between the entries
        { 80, { X }, "A description" }, // inside the second path
        { 88, { X }, "A description" }, // inside the second value
    };
    // A description is kept as far as it goes: a cut at 12 leaves 12 - 5 = 7 characters, "A
    // descr". An entry is kept only when its whole value is there: a cut at 73 drops the first,
    // one at 75 = 59 + 16 keeps it.
    for (const auto& c : cases) {
        scratch::write_file(
            "cut.ppj", std::vector<unsigned char>(whole.begin(), whole.begin() + c.length));
        std::memset(patch_description, 'z', sizeof patch_description);
        // Even an empty file has to replace this text, with an empty one.
        fake::set_text(IDC_DESCRIPTION, "before");
        fake::expect_message("File cut.ppj is incomplete!", MB_ICONWARNING);
        load("cut.ppj");
        // Checked for each cut, so a warning that fails to appear is noticed in its own case.
        fake::expect_script_done();
        EXPECT_EQ(entries(), c.kept) << "cut at " << c.length;
        EXPECT_EQ(fake::lines().size(), c.kept.size()) << "cut at " << c.length;
        EXPECT_EQ(fake::text(IDC_DESCRIPTION), c.description) << "cut at " << c.length;
    }

    // A count larger than the entries that follow.
    scratch::write_file("more.ppj", project_bytes("ppj10", "", 100000, { X, Y }));
    // Loading has to stop where the file ends, whatever the count promises, and keep the two
    // entries it read.
    fake::expect_message("File more.ppj is incomplete!", MB_ICONWARNING);
    load("more.ppj");
    EXPECT_EQ(entries(), (std::vector<stored> { X, Y }));
}

TEST_F(ProjectFile, AMissingFileIsReportedAndLoadsNothing)
{
    // On Linux a folder can be opened for reading and fails only once it is read, so it is a
    // different case from a missing file.
    fs::create_directory("folder.ppj");
    for (const char* path : { "missing.ppj", "", "folder.ppj" }) {
        fake::set_text(IDC_DESCRIPTION, "before");
        fake::expect_message(std::string("File ") + path + " not found!", MB_ICONERROR);
        load(path);
        fake::expect_script_done();
        EXPECT_EQ(inserts.head, nullptr) << path;
        // Unlike a file cut to nothing, a path that gives no file leaves the description
        // untouched.
        EXPECT_EQ(fake::text(IDC_DESCRIPTION), "before") << path;
    }
}

TEST_F(ProjectFile, ASaveThatCannotCreateItsFileFails)
{
    append({ X });
    fake::expect_message("Can't create file no/such/folder/p.ppj!", MB_ICONERROR);
    EXPECT_FALSE(save_project(fake::dialog(), "no/such/folder/p.ppj"));
    EXPECT_TRUE(names().empty());
}

TEST_F(ProjectFile, ASaveOnAFullDeviceFails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    append({ X, Y });
    // The device can be opened but refuses the data, so the message is about writing, not
    // creating.
    fake::expect_message("Can't write file /dev/full!", MB_ICONERROR);
    EXPECT_FALSE(save_project(fake::dialog(), "/dev/full"));
}

// A file-size limit fails the write even for root; the earlier project must survive.
TEST_F(ProjectFile, AFailedWriteKeepsTheEarlierFile)
{
    std::vector<unsigned char> earlier = project_bytes("ppj10", "earlier", 1, { X });
    scratch::write_file("keep.ppj", earlier);
    // Each entry takes 1 + 204 + 1 + 4 = 210 bytes, so the project needs 59 + 40 x 210 = 8459
    // bytes, well over the 4096 allowed below.
    for (int i = 0; i < 40; ++i)
        append({ { "/cd/" + std::string(200, 'a' + i % 26), 1, i } });

    fake::expect_message("Can't write file keep.ppj!", MB_ICONERROR);
    // Starts as true, so the check below passes only if the save ran and returned false.
    bool saved = true;
    scratch::with_size_limit(4096, [&] { saved = save_project(fake::dialog(), "keep.ppj"); });

    EXPECT_FALSE(saved);
    EXPECT_EQ(scratch::read_file("keep.ppj"), earlier);
    // A partly written file must not stay behind next to the earlier one.
    EXPECT_EQ(names(), std::set<std::string> { "keep.ppj" });
}

TEST_F(ProjectFile, HundredThousandEntriesLoadAndSaveQuickly)
{
    std::vector<stored> list;
    for (int i = 0; i < 100000; ++i)
        list.push_back({ "/cd/data/file" + std::to_string(i) + ".bin", 1 + i % 3, i });
    scratch::write_file("big.ppj", project_bytes("ppj10", "big", 100000, list));

    auto start = std::chrono::steady_clock::now();
    load("big.ppj");
    double load_seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_project(fake::dialog(), "again.ppj"));
    double save_seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Generous for work that grows with the number of entries, but not for walking the list from
    // its head on each append, which would take about 5 billion steps.
    EXPECT_LT(load_seconds, 2.0);
    EXPECT_LT(save_seconds, 2.0);
    EXPECT_EQ(entries(), list);
    // The last entry has i = 99999, which gives mode 1 + 99999 % 3 = 1 and value 0x1869f; the line
    // shows only what follows the last '/'.
    EXPECT_EQ(fake::lines().back(), "file99999.bin - Mode 1 - 0x1869f");
    EXPECT_EQ(scratch::read_file("again.ppj"), scratch::read_file("big.ppj"));
    std::printf("100000 entries: load %.3f s, save %.3f s\n", load_seconds, save_seconds);
}

} // namespace
