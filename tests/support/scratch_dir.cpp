// Temporary folders and small file helpers for the tests.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace scratch {
namespace {
    fs::path home;
    fs::path entered;
} // namespace

fs::path enter()
{
    // Kept from the first call only, so entering again without leaving does not take a scratch
    // folder for home.
    if (home.empty())
        home = fs::current_path();
    std::random_device seed;
    // create_directories accepts a folder that already exists, so a fresh one depends on the two
    // random numbers in the name.
    fs::path folder = fs::temp_directory_path()
        / ("sectorsmith-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(folder);
    fs::current_path(folder);
    entered = fs::canonical(folder);
    return entered;
}

void leave()
{
    // Step out first, so that the process is not left standing in a removed folder. The error code
    // keeps a failed removal from throwing.
    fs::current_path(home);
    std::error_code error;
    if (!entered.empty())
        fs::remove_all(entered, error);
    entered.clear();
}

std::vector<unsigned char> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; an
    // unreadable file gives an empty vector.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void write_file(const fs::path& path, const std::string& bytes)
{
    write_file(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    // The pattern repeats every 251 bytes, out of step with 2048-byte sectors: with seed 1, byte 0
    // is 1 but byte 2048 is 30.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
    return bytes;
}

} // namespace scratch
