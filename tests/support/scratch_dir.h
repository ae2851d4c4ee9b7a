// A fresh folder per test, made the current directory, so file_id.diz and bare names
// are looked up where the test put them. Removed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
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

// Runs body under a file-size limit of limit bytes, which fails writes past it as a full
// disk would, for root too. SIGXFSZ is ignored meanwhile; both are put back.
template <typename Body> void with_size_limit(rlim_t limit, Body body)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, saved_handler);
}

} // namespace scratch
