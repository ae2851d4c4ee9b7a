// What every fuzz target shares: a private work folder made current for the whole run,
// small file helpers, and the one way a target reports a broken promise (abort, which
// libFuzzer records as a finding with its input).
#pragma once

#include <string>
#include <vector>

// For a target's byte-by-byte checks: their loops would only feed libFuzzer comparisons
// that say nothing about the code under test, and slow every run.
#define NOT_GUIDING_THE_FUZZER __attribute__((no_sanitize("coverage")))

namespace fuzz {

// Makes an empty folder under /dev/shm (or the temporary folder), changes into it, and
// removes it at exit. Call once, from LLVMFuzzerInitialize with its arguments: corpus
// folders and files named relative to where the run started are made absolute, and
// findings are written there unless -artifact_prefix says otherwise.
void enter_work_folder(int* argc, char*** argv);

void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
// The whole file; *found (when given) tells whether it could be read.
std::vector<unsigned char> read_file(const std::string& path, bool* found = nullptr);
// The names in the work folder, sorted.
std::vector<std::string> folder_names();
void remove_file(const std::string& path);

// Prints what broke and aborts.
[[noreturn]] void fail(const std::string& what);

inline void check(bool holds, const std::string& what)
{
    if (!holds)
        fail(what);
}

} // namespace fuzz
