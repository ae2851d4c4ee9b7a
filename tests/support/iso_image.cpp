// Runs genisoimage, with its arguments as an argv array and no shell, to make the test
// images from files written into a scratch folder.
#include "support/iso_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "support/scratch_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace iso_image {

bool make(
    const fs::path& iso, const std::vector<file>& files, const std::vector<std::string>& options)
{
    fs::path folder = iso.parent_path() / (iso.filename().string() + ".files");
    fs::create_directories(folder);
    for (const file& each : files) {
        fs::path path = folder / each.path;
        fs::create_directories(path.parent_path());
        scratch::write_file(path, each.bytes);
    }

    std::vector<std::string> words = { "genisoimage", "-quiet" };
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), { "-o", iso.string(), folder.string() });
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    fs::path log = iso.parent_path() / (iso.filename().string() + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child;
    int error = posix_spawnp(&child, "genisoimage", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot run genisoimage: " << std::strerror(error);
    if (error != 0)
        return false;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    bool made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<unsigned char> said = scratch::read_file(log);
    EXPECT_TRUE(made) << "genisoimage failed on " << folder << ":\n"
                      << std::string(said.begin(), said.end());
    return made;
}

std::vector<file> sample_files()
{
    std::vector<file> files = {
        { "readme.txt", scratch::pattern(5, 3) },
        { "empty.dat", {} },
        { "sub/big.bin", scratch::pattern(5000, 7) },
        { "sub/one.sec", scratch::pattern(2048, 11) },
        { "sub/deeper/title.tim", scratch::pattern(2049, 13) },
    };
    // 60 records of 42 bytes or so: two sectors of them.
    for (int i = 0; i < 60; ++i)
        files.push_back({ "many/file" + std::to_string(i) + ".dat",
            scratch::pattern(static_cast<size_t>(i + 1), static_cast<unsigned>(i)) });
    return files;
}

} // namespace iso_image
