// A fresh folder per test, made the current directory, so file_id.diz and bare names
// are looked up where the test put them. Removed again afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scratch {

// Makes an empty folder, changes into it and returns its path.
std::filesystem::path enter();
// Changes back and removes the folder entered last.
void leave();

std::vector<unsigned char> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// n bytes of a pattern that shows misplaced data: byte i is (i * 7 + seed) mod 251.
std::vector<unsigned char> pattern(size_t n, unsigned seed = 1);

}  // namespace scratch
