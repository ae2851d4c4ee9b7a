// Small ISO 9660 images for the tests, made at test time by genisoimage from a folder
// of given files, and the directory records in them, to damage on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace iso_image {

struct file {
    std::string path; // relative, '/' between folders: "sub/big.bin"
    std::vector<unsigned char> bytes;
};

// Writes files into a fresh folder beside iso, then runs genisoimage on that folder with
// options before it ("-allow-lowercase", "-R"). Fails the test and returns false when
// genisoimage does not end well; its messages go to the test's output then.
bool make(const std::filesystem::path& iso, const std::vector<file>& files,
    const std::vector<std::string>& options = {});

// The files most tests use: nested folders, a name given in lower case, a file of more
// than one sector, one of exactly one sector, an empty one, and a folder whose records
// fill more than one sector.
std::vector<file> sample_files();

// Directory records in the bytes of an image of 2048-byte sectors (as make writes it).
constexpr size_t NO_RECORD = SIZE_MAX;
// The byte offset of the record of path, its stored names joined by '/' ("SUB/BIG.BIN;1"),
// found folder by folder from the root; "" is the root's own record in the primary volume
// descriptor. NO_RECORD when a name is not there or a folder lies outside the image.
size_t record_of(const std::vector<unsigned char>& iso, const std::string& path);
uint32_t record_extent(const std::vector<unsigned char>& iso, size_t record);
uint32_t record_size(const std::vector<unsigned char>& iso, size_t record);
// Both byte orders.
void set_record_extent(std::vector<unsigned char>& iso, size_t record, uint32_t sector);
void set_record_size(std::vector<unsigned char>& iso, size_t record, uint32_t size);

} // namespace iso_image
