// Running the built sectorsmith-cli in a folder, with no shell, and keeping what it said.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

// Sanitizers slow the program and hold memory of their own: what run_measured finds is
// only held against an aim in a build without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool measures_resources = false;
#elif defined(__has_feature)
constexpr bool measures_resources
    = !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
constexpr bool measures_resources = true;
#endif

struct run_result {
    int status; // the exit status; -1 when it did not exit
    std::string out;
    std::string err;
    double seconds = 0; // from its start to its end, as the clock on the wall saw it
    long peak_kib = 0; // run_measured: the most memory it held at once (peak resident set)
};

// Starts SECTORSMITH_CLI with args in folder, with no input and the test's own output
// streams, and gives its process id without waiting (-1 when it could not start).
pid_t start(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Runs SECTORSMITH_CLI with args in folder, with no input, or with input on standard
// input when given; its output streams go to files beside folder and are read back, and
// its time is measured.
run_result run(const std::filesystem::path& folder, const std::vector<std::string>& args,
    const std::vector<unsigned char>* input = nullptr);

// The same, with its peak memory measured (through SECTORSMITH_PEAK_MEMORY, where the
// test program is given one).
run_result run_measured(const std::filesystem::path& folder, const std::vector<std::string>& args);

} // namespace cli
