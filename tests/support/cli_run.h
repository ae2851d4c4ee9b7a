// Running the built sectorsmith-cli in a folder, with no shell, and keeping what it said.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct run_result {
    int status; // the exit status; -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs SECTORSMITH_CLI with args in folder, with no input, or with input on standard
// input when given; its output streams go to files beside folder and are read back.
run_result run(const std::filesystem::path& folder, const std::vector<std::string>& args,
    const std::vector<unsigned char>* input = nullptr);

} // namespace cli
