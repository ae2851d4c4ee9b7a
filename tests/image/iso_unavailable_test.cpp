// A build without libiso9660: the lookup reads nothing and says that it cannot.
#include <gtest/gtest.h>

#include "image/iso_filesystem.h"

TEST(IsoUnavailable, EveryLookupSaysSo)
{
    // The vector starts out with an entry in it, so the emptiness check below shows that the
    // lookup clears its output even when it can read nothing.
    std::vector<iso_file> files = { iso_file { 1, 2, 3, "left over", {} } };
    EXPECT_EQ(list_iso_files("image.iso", &files), ISO_UNAVAILABLE);
    EXPECT_TRUE(files.empty());
    iso_lookup found;
    EXPECT_EQ(find_iso_file("image.iso", "README.TXT", &found), ISO_UNAVAILABLE);
    int visits = 0;
    EXPECT_EQ(
        walk_iso_tree(
            "image.iso", [&](const iso_folder&) { ++visits; }, [&](const iso_file&) { ++visits; }),
        ISO_UNAVAILABLE);
    EXPECT_EQ(visits, 0);
    std::vector<iso_lookup> answers;
    EXPECT_EQ(find_iso_files("image.iso", { "A", "B/C" }, &answers), ISO_UNAVAILABLE);
    // Stops the test on a wrong count, so that answers[1] is never read past the end.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, ISO_UNAVAILABLE);
}
