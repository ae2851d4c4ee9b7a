// The shared helpers: extension completion and message texts.
#include <gtest/gtest.h>

#include <cstring>

#include "common/messages.h"
#include "common/state.h"

TEST(AddDefaultExtension, AddsOnlyWhenNoDotAnywhere)
{
    struct {
        const char* path;
        const char* expected;
    } cases[] = {
        { "C:\\out\\patch", "C:\\out\\patch.ppf" },
        { "C:\\old.dir\\patch", "C:\\old.dir\\patch" },
        { "fix.bin", "fix.bin" },
        { "/home/u/fix", "/home/u/fix.ppf" },
        { "", ".ppf" },
    };
    for (const auto& c : cases) {
        char path[CHOSEN_PATH_SIZE] = {};
        std::strcpy(path, c.path);
        add_default_extension(path, sizeof path, ".ppf");
        EXPECT_STREQ(path, c.expected) << c.path;
    }
}

TEST(AddDefaultExtension, HoldsALongChosenNameWholeAndNeverOverruns)
{
    char path[CHOSEN_PATH_SIZE];
    std::memset(path, '#', sizeof path);
    std::string name(254, 'a');
    std::memcpy(path, name.c_str(), name.size() + 1);
    add_default_extension(path, sizeof path, ".ppj");
    EXPECT_EQ(std::string(path), name + ".ppj");
    EXPECT_EQ(path[sizeof path - 1], '#');

    char tight[8] = "abcdef";
    add_default_extension(tight, sizeof tight, ".ppf");
    EXPECT_STREQ(tight, "abcdef");
}

TEST(WithPath, PathIsNeverReadAsAFormat)
{
    EXPECT_EQ(with_path("File %s created!", "C:\\a\\%s%n.ppf"), "File C:\\a\\%s%n.ppf created!");
    EXPECT_EQ(with_path("Can't write file %s!", ""), "Can't write file !");
}

TEST(DescriptionText, StopsAtFirstZeroOrTakesAllFifty)
{
    std::memset(patch_description, 0, sizeof patch_description);
    std::memcpy(patch_description, "hello", 5);
    EXPECT_EQ(description_text(), "hello");
    std::memset(patch_description, 'x', sizeof patch_description);
    EXPECT_EQ(description_text(), std::string(50, 'x'));
    std::memset(patch_description, 0, sizeof patch_description);
}

#ifndef _WIN32
#include <sys/stat.h>

#include "common/file_io.h"
#include "support/scratch_dir.h"

TEST(OpenInput, ReadsOnlyRegularFiles)
{
    scratch::enter();
    scratch::write_file("data.bin", std::string("abc"));
    std::filesystem::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);

    FILE* in = open_input("data.bin");
    ASSERT_NE(in, nullptr);
    int64_t size = 0;
    EXPECT_TRUE(input_size(in, &size));
    EXPECT_EQ(size, 3);
    std::fclose(in);
    // A pipe with no writer would block the open forever.
    for (const char* refused : { "", "missing.bin", "folder", "pipe" })
        EXPECT_EQ(open_input(refused), nullptr) << refused;
    scratch::leave();
}
#endif
