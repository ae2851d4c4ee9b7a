// The 1084-byte patch header as written for different descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/state.h"
#include "patch/header.h"

// Writes a header with write_patch_header into a temporary file, reads it back and compares it
// with the layout: five magic bytes, 0x01, the 50 description bytes and 1028 zeros. The
// description reaches the writer through the global patch_description, so the test fills it before
// each call and zeroes it after the last case. A second test checks that a write the device
// refuses is returned as false.
static std::vector<unsigned char> written_header()
{
    FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(write_patch_header(out, PATCH_PPF2, patch_image_check {}, false));
    // One byte more than a header, so one written too long is seen as 1085 bytes and not cut to
    // the expected size.
    std::vector<unsigned char> bytes(PATCH_HEADER_SIZE + 1);
    std::rewind(out);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), out));
    std::fclose(out);
    return bytes;
}

TEST(PatchHeader, FieldsForEachKindOfDescription)
{
    struct {
        const char* name;
        std::string description; // the 50 bytes as held
    } cases[] = {
        { "empty", std::string(50, '\0') },
        { "typed", std::string("Title fix v1.0") + std::string(36, '\0') },
        { "loaded, 50 bytes without a zero", std::string(50, 'D') },
    };
    for (const auto& c : cases) {
        std::memcpy(patch_description, c.description.data(), DESCRIPTION_SIZE);
        std::vector<unsigned char> header = written_header();
        ASSERT_EQ(header.size(), PATCH_HEADER_SIZE) << c.name;
        EXPECT_EQ(std::string(header.begin(), header.begin() + 5), "PPF20") << c.name;
        EXPECT_EQ(header[5], 0x01) << c.name;
        EXPECT_EQ(std::string(header.begin() + 6, header.begin() + 56), c.description) << c.name;
        // Image size and image check block: never filled from an image.
        EXPECT_EQ(std::vector<unsigned char>(header.begin() + 56, header.end()),
            std::vector<unsigned char>(4 + 1024, 0))
            << c.name;
    }
    std::memset(patch_description, 0, DESCRIPTION_SIZE);
}

TEST(PatchHeader, ReportsAFailedWrite)
{
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // With a buffer the refusal could first show at fclose, after the result has been checked.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(write_patch_header(full, PATCH_PPF2, patch_image_check {}, false));
    std::fclose(full);
}
