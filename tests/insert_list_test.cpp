// The insert list and its list-box lines, through the scripted window system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inserts/insert_list.h"
#include "support/fake_platform.h"
#include "support/scripted_test.h"

namespace {

// The tests change the list through list_append, list_remove_at and list_replace_at, then compare
// two views of it: the linked entries through entries() and the list-box text through
// fake::lines(). The two can differ, since removal leaves the text alone.
class InsertList : public scripted_test {
protected:
    // Paths, modes and values must stay in step with A, B and C below, which the tests expect
    // back.
    void append_three()
    {
        list_append(fake::dialog(), "/cd/a.bin", INSERT_ISO_SECTOR, 1);
        list_append(fake::dialog(), "/cd/b.bin", INSERT_BIN_SECTOR, 2);
        list_append(fake::dialog(), "/cd/c.bin", INSERT_ABSOLUTE_OFFSET, 3);
    }
};

// The second field is the mode as a number, 1 to 3 in the order append_three uses the constants. D
// is the entry appended after a change to prove the tail is still right.
const stored A { "/cd/a.bin", 1, 1 }, B { "/cd/b.bin", 2, 2 }, C { "/cd/c.bin", 3, 3 },
    D { "/cd/d.bin", 1, 4 };

TEST_F(InsertList, AppendAddsEntriesAndLinesInOrder)
{
    append_three();
    EXPECT_EQ(entries(), (std::vector<stored> { A, B, C }));
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> {
            "a.bin - Mode 1 - 0x1", "b.bin - Mode 2 - 0x2", "c.bin - Mode 3 - 0x3" }));
    EXPECT_EQ(list_entry_at(0), inserts.head);
    // A lookup at -1 gives the head, whereas removal at -1 does nothing.
    EXPECT_EQ(list_entry_at(-1), inserts.head);
    EXPECT_EQ(list_entry_at(2)->value, 3);
}

// Each removal must leave the links, and the end that later appends use, intact.
TEST_F(InsertList, RemoveKeepsTheOthersInOrderAndAppendStillWorks)
{
    // Each expected list already includes D, appended after the removal. Index 2 removes the tail,
    // so D must then be linked behind B.
    struct {
        int index;
        std::vector<stored> after;
    } cases[] = {
        { -1, { A, B, C, D } }, { 0, { B, C, D } }, { 1, { A, C, D } }, { 2, { A, B, D } },
        { 3, { A, B, C, D } }, // past the end: nothing to remove
    };
    for (const auto& c : cases) {
        // Every row needs an empty list, or the entries of the row before would come first in the
        // comparison.
        fake::reset();
        append_three();
        list_remove_at(c.index);
        // The caller deletes the line itself.
        EXPECT_EQ(fake::lines().size(), 3u) << c.index;
        list_append(fake::dialog(), "/cd/d.bin", INSERT_ISO_SECTOR, 4);
        EXPECT_EQ(entries(), c.after) << "removing " << c.index;
    }
}

TEST_F(InsertList, RemovingTheOnlyEntryEmptiesTheList)
{
    list_append(fake::dialog(), "/cd/a.bin", INSERT_ISO_SECTOR, 1);
    list_remove_at(0);
    EXPECT_EQ(inserts.head, nullptr);
    list_append(fake::dialog(), "/cd/b.bin", INSERT_BIN_SECTOR, 2);
    EXPECT_EQ(entries(), std::vector<stored> { B });
    // With one entry, head and tail must be the same node; a tail still pointing at the removed
    // entry would fail here.
    EXPECT_EQ(inserts.tail, inserts.head);
}

TEST_F(InsertList, ReplaceRewritesEveryLineAndClearsTheSelection)
{
    append_three();
    // Selects a line first, so that the -1 checked later is a change made by the replacement.
    fake::selection() = 1;
    list_replace_at(fake::dialog(), 1, "/new/z.iso", INSERT_ABSOLUTE_OFFSET, 0x7fffffff);
    EXPECT_EQ(entries(), (std::vector<stored> { A, { "/new/z.iso", 3, 0x7fffffff }, C }));
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> {
            "a.bin - Mode 1 - 0x1", "z.iso - Mode 3 - 0x7fffffff", "c.bin - Mode 3 - 0x3" }));
    EXPECT_EQ(fake::selection(), -1);
    list_append(fake::dialog(), "/cd/d.bin", INSERT_ISO_SECTOR, 4);
    EXPECT_EQ(entries().back(), D);
}

TEST_F(InsertList, LineShowsTheFileNamePartModeAndUnsignedHexValue)
{
    // On Windows both slashes end a directory; elsewhere only the forward slash does, and a
    // backslash stays in the name. A trailing separator leaves the name empty. The mode prints as
    // signed decimal but the value as unsigned hexadecimal, so -1 becomes 0xffffffff.
    struct {
        const char* path;
        insert_mode mode;
        int32_t value;
        const char* line;
    } cases[] = {
#ifdef _WIN32
        { "C:\\iso\\intro.str", 2, 500, "intro.str - Mode 2 - 0x1f4" },
        { "a\\b/c\\d.bin", 1, 0, "d.bin - Mode 1 - 0x0" },
        { "C:\\iso\\", 1, 0, " - Mode 1 - 0x0" },
#else
        { "/iso/intro.str", 2, 500, "intro.str - Mode 2 - 0x1f4" },
        { "C:\\iso\\intro.str", 2, 500, "C:\\iso\\intro.str - Mode 2 - 0x1f4" },
        { "a/b\\c/d.bin", 1, 0, "d.bin - Mode 1 - 0x0" },
        { "/iso/", 1, 0, " - Mode 1 - 0x0" },
#endif
        { "intro.str", 2, 500, "intro.str - Mode 2 - 0x1f4" },
        { "", 0, 0, " - Mode 0 - 0x0" },
        { "x", 3, 2147483647, "x - Mode 3 - 0x7fffffff" },
        { "x", 3, -1, "x - Mode 3 - 0xffffffff" },
        { "x", 255, INT32_MIN, "x - Mode 255 - 0x80000000" },
        { "x", INT32_MIN, 0, "x - Mode -2147483648 - 0x0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_entry_line(c.path, c.mode, c.value), c.line) << c.path;
}

TEST_F(InsertList, LongPathsAndLinesAreHeldWholeWithoutOverrun)
{
    // A 255-byte path whose file-name part alone makes the line over 255 characters.
    std::string name(249, 'n');
    // 4 + 249 + 2 characters make 255, the longest path an entry keeps whole.
    std::string path = "/cd/" + name + ".b";
    ASSERT_EQ(path.size(), 255u);
    list_append(fake::dialog(), path.c_str(), INSERT_BIN_SECTOR, -1);
    EXPECT_EQ(std::string(inserts.head->path), path);
    // The name part has 251 characters and the suffix 22, so the line has 273, more than a path
    // buffer of 256 bytes could hold.
    std::string line = name + ".b - Mode 2 - 0xffffffff";
    ASSERT_GT(line.size(), 255u);
    EXPECT_EQ(fake::lines(), std::vector<std::string> { line });

    // Longer text than an entry holds keeps its first 255 bytes and its terminator.
    std::string longer(300, 'q');
    list_replace_at(fake::dialog(), 0, longer.c_str(), INSERT_ISO_SECTOR, 1);
    EXPECT_EQ(std::string(inserts.head->path), longer.substr(0, 255));
    // The line shows the shortened path, 255 characters and not 300, so text and entry agree.
    EXPECT_EQ(
        fake::lines(), std::vector<std::string> { longer.substr(0, 255) + " - Mode 1 - 0x1" });
}

} // namespace
