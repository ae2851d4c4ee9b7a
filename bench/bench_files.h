// Scratch files for the benchmarks: a folder of their own, and inserts of any size
// written without holding them in memory.
#pragma once

#include <cstdint>
#include <filesystem>

// A fresh folder under $SECTORSMITH_BENCH_DIR (the system's temporary folder when unset),
// on the filesystem whose speed is being measured. Empty path when it cannot be made.
std::filesystem::path make_bench_folder(const char* name);

// Writes size bytes of a fixed pseudo-random sequence to path; false on any failure.
bool write_insert_file(const std::filesystem::path& path, int64_t size);

// Removes the folder and everything in it.
void remove_bench_folder(const std::filesystem::path& folder);
