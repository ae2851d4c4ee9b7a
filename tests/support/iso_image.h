// Small ISO 9660 images for the tests, made at test time by genisoimage from a folder
// of given files.
#pragma once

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

} // namespace iso_image
