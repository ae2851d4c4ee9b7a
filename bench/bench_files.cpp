// Scratch folders and insert files for the benchmarks.
#include "bench_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// The process id in the name keeps benchmarks running at the same time apart: name "build" in
// process 4242 gives sectorsmith-build-4242. Each step that fails ends in the empty path.
fs::path make_bench_folder(const char* name)
{
    std::error_code error;
    const char* root = std::getenv("SECTORSMITH_BENCH_DIR");
    fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path(error);
    if (error)
        return {};
    fs::path folder = fs::absolute(base, error)
        / (std::string("sectorsmith-") + name + "-" + std::to_string(getpid()));
    // Must come first: create_directories returns false for a folder that already exists, so a
    // leftover would read as a failure.
    fs::remove_all(folder, error);
    if (!fs::create_directories(folder, error))
        return {};
    return folder;
}

bool write_insert_file(const fs::path& path, int64_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    // xorshift64: data no layer of the system could shortcut, the same on every run.
    uint64_t state = 0x9e3779b97f4a7c15u;
    std::vector<uint64_t> block(1 << 17);
    bool written = true;
    // The state carries on from block to block, so the sequence does not repeat every 1 MiB
    // (131,072 words of 8 bytes).
    for (int64_t left = size; left > 0 && written;) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last block is cut to what is left: a size of 1,048,586 writes 1,048,576 bytes, then
        // 10.
        size_t bytes = static_cast<size_t>(std::min<int64_t>(left, block.size() * sizeof block[0]));
        written = std::fwrite(block.data(), 1, bytes, out) == bytes;
        left -= static_cast<int64_t>(bytes);
    }
    // fclose stands first so that it runs even after a failed write; it also reports errors of the
    // final flush.
    written = std::fclose(out) == 0 && written;
    return written;
}

void remove_bench_folder(const fs::path& folder)
{
    std::error_code error;
    if (!folder.empty())
        fs::remove_all(folder, error);
}
