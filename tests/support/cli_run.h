// Running the built sectorsmith-cli in a folder, with no shell, and keeping what it said.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct run_result {
    int status; // the exit status; -1 when it did not exit
    std::string out;
    std::string err;
};

// Starts SECTORSMITH_CLI with args in folder, its streams left as the test's (or, when
// out and err are given, files of those names), and gives its process id; -1 when it
// could not start.
pid_t start(const std::filesystem::path& folder, const std::vector<std::string>& args,
    const std::filesystem::path& out = {}, const std::filesystem::path& err = {});

// Runs SECTORSMITH_CLI with args in folder, with no input; its output streams go to
// files beside folder and are read back.
run_result run(const std::filesystem::path& folder, const std::vector<std::string>& args);

} // namespace cli
