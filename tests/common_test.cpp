// The shared helpers: extension completion and message texts.
#include <gtest/gtest.h>

#include <cstring>

#include "common/messages.h"
#include "common/state.h"

// Holds the helpers to their edge cases: names that just fit or do not, text without a terminator,
// inputs that must be refused, and writes that fail. The early tests work on local buffers and the
// global patch_description; those that need files are built only off Windows and use a scratch
// folder between scratch::enter and scratch::leave. The write_behind tests follow one order:
// start, the writes, then end before the stream is closed.
TEST(AddDefaultExtension, AddsOnlyWhenNoDotAnywhere)
{
    // A dot counts wherever it stands, so the one in old.dir is enough to leave that path
    // unchanged. An empty path still takes the extension.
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
    // The fill shows how far the helper writes: 254 characters, 4 for the extension and a
    // terminator take indexes 0 to 258, so the last byte keeps its '#' only in a buffer of at
    // least 260 bytes.
    std::memset(path, '#', sizeof path);
    std::string name(254, 'a');
    std::memcpy(path, name.c_str(), name.size() + 1);
    add_default_extension(path, sizeof path, ".ppj");
    EXPECT_EQ(std::string(path), name + ".ppj");
    EXPECT_EQ(path[sizeof path - 1], '#');

    // The full result would need 6 + 4 + 1 = 11 bytes and there are 8, so the name must stay as it
    // is rather than take a cut extension.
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
    // Filled to the end, the array holds no terminator, so the length has to come from its size.
    std::memset(patch_description, 'x', sizeof patch_description);
    EXPECT_EQ(description_text(), std::string(50, 'x'));
    // The array is global, so the fill is cleared before other tests can see it.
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

#ifndef _WIN32
#include "common/write_behind.h"

// The caller refills each buffer as soon as the call after the one that handed it
// returns, while the thread may still hold the other: every byte must land in order.
TEST(WriteBehind, EveryWriteLandsInOrderWhileTheCallerRefillsItsBuffers)
{
    scratch::enter();
    FILE* out = std::fopen("out.bin", "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::vector<unsigned char> buffers[2]
        = { std::vector<unsigned char>(200000), std::vector<unsigned char>(200000) };
    std::vector<unsigned char> expected;
    write_behind_start();
    for (unsigned n = 0; n < 64; ++n) {
        std::vector<unsigned char>& buffer = buffers[n % 2];
        // Sizes stay between 1 and 200000: n = 0 gives 1, n = 1 gives 37814, n = 6 gives 226878 %
        // 200000 + 1 = 26879.
        size_t size = 1 + (n * 37813) % buffer.size();
        for (size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<unsigned char>(n * 31 + i % 251);
        // The copy is taken before the hand-over, because this buffer is overwritten two rounds
        // later.
        expected.insert(expected.end(), buffer.begin(), buffer.begin() + size);
        ASSERT_TRUE(write_behind(out, buffer.data(), size)) << "write " << n;
    }
    EXPECT_TRUE(write_behind_end());
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(scratch::read_file("out.bin") == expected);
    scratch::leave();
}

// A failed write is told by the next call, once it is known, and by the end; nothing
// after it is written, and the next run starts clean.
TEST(WriteBehind, AFailureIsToldByTheNextCallAndTheEnd)
{
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    // Without a stdio buffer the write itself meets the full device; otherwise the error could
    // wait until a flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::vector<unsigned char> bytes(4096, 0x5a);
    write_behind_start();
    // The result is ignored because the failure may not be known yet when this first call returns.
    write_behind(full, bytes.data(), bytes.size());
    for (int n = 1; n < 4; ++n)
        EXPECT_FALSE(write_behind(full, bytes.data(), bytes.size())) << "write " << n;
    EXPECT_FALSE(write_behind_end());
    std::fclose(full);

    scratch::enter();
    FILE* out = std::fopen("after.bin", "wb");
    ASSERT_NE(out, nullptr);
    // Starting again must forget the failure above, or this good write would be refused.
    write_behind_start();
    EXPECT_TRUE(write_behind(out, bytes.data(), bytes.size()));
    EXPECT_TRUE(write_behind_end());
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(scratch::read_file("after.bin").size(), bytes.size());
    scratch::leave();
}
#endif
