// A build without libiso9660: the lookup reads nothing and says that it cannot.
#include <gtest/gtest.h>

#include "image/iso_filesystem.h"

TEST(IsoUnavailable, EveryLookupSaysSo)
{
    std::vector<iso_file> files = { iso_file { 1, 2, 3, "left over" } };
    EXPECT_EQ(list_iso_files("image.iso", &files), ISO_UNAVAILABLE);
    EXPECT_TRUE(files.empty());
    iso_lookup found;
    EXPECT_EQ(find_iso_file("image.iso", "README.TXT", &found), ISO_UNAVAILABLE);
}
