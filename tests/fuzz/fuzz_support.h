// What every fuzz target shares: a private work folder made current for the whole run,
// small file helpers, and the one way a target reports a broken promise (abort, which
// libFuzzer records as a finding with its input).
#pragma once

#include <string>
#include <vector>

namespace fuzz {

// Makes an empty folder under /dev/shm (or the temporary folder), changes into it, and
// removes it at exit. Call once, from LLVMFuzzerInitialize.
void enter_work_folder();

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
