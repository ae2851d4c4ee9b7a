// The command line run as a child process: posix_spawn with an argument vector, so no
// word of it is read by a shell.
#include "support/cli_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/scratch_dir.h"

// Runs the command line program as a child process and, where asked, gathers its exit status,
// output and time. start returns at once and leaves the waiting to its caller, while run and
// run_measured go through run_words, which sends the streams to files, waits, reads them back and
// removes them. Those files are named after the folder, so two such runs in one folder must not
// overlap.
extern char** environ;

namespace fs = std::filesystem;

namespace cli {

namespace {

    // Standard input from in (none: /dev/null), output to out and err (none: the test's own).
    pid_t spawn(const fs::path& folder, std::vector<std::string> words, const fs::path& in,
        const fs::path& out, const fs::path& err)
    {
        // The pointers reach into words, this function's own copy, which must not change until the
        // child is started.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Actions are carried out in the order added, so relative paths opened after this one are
        // looked up from folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(
            &actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
        if (!out.empty())
            posix_spawn_file_actions_addopen(
                &actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!err.empty())
            posix_spawn_file_actions_addopen(
                &actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child;
        // posix_spawn returns its error number rather than setting errno, and takes argv[0] as a
        // path without searching PATH.
        int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << std::strerror(error);
        return error == 0 ? child : -1;
    }

    run_result run_words(const fs::path& folder, const std::vector<std::string>& words,
        const std::vector<unsigned char>* input)
    {
        // Kept beside the folder, so that a test listing its contents doesn't find them: "x" gives
        // "x.stdout" in the parent.
        fs::path out = folder.parent_path() / (folder.filename().string() + ".stdout");
        fs::path err = folder.parent_path() / (folder.filename().string() + ".stderr");
        fs::path in;
        if (input != nullptr) {
            in = folder.parent_path() / (folder.filename().string() + ".stdin");
            scratch::write_file(in, *input);
        }
        auto start = std::chrono::steady_clock::now();
        pid_t child = spawn(folder, words, in, out, err);
        // The status stays -1 when the child could not start or was ended by a signal.
        run_result result { -1, "", "", 0, 0 };
        if (child >= 0) {
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            // Taken right after the wait, before the output is read back, so reading it doesn't
            // count.
            result.seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (WIFEXITED(status))
                result.status = WEXITSTATUS(status);
            std::vector<unsigned char> said = scratch::read_file(out);
            result.out.assign(said.begin(), said.end());
            said = scratch::read_file(err);
            result.err.assign(said.begin(), said.end());
        }
        fs::remove(out);
        fs::remove(err);
        if (!in.empty())
            fs::remove(in);
        return result;
    }

    std::vector<std::string> cli_words(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = { SECTORSMITH_CLI };
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

} // namespace

pid_t start(const fs::path& folder, const std::vector<std::string>& args)
{
    return spawn(folder, cli_words(args), {}, {}, {});
}

run_result run(const fs::path& folder, const std::vector<std::string>& args,
    const std::vector<unsigned char>* input)
{
    return run_words(folder, cli_words(args), input);
}

#ifdef SECTORSMITH_PEAK_MEMORY
run_result run_measured(const fs::path& folder, const std::vector<std::string>& args)
{
    fs::path report = folder.parent_path() / (folder.filename().string() + ".peak");
    // The measuring program comes first and is what gets started; the report path and the real
    // command line follow as its arguments.
    std::vector<std::string> words = { SECTORSMITH_PEAK_MEMORY, report.string(), SECTORSMITH_CLI };
    words.insert(words.end(), args.begin(), args.end());
    run_result result = run_words(folder, words, nullptr);
    std::vector<unsigned char> said = scratch::read_file(report);
    // atol gives 0 for an empty or unreadable report, which the next check turns into a failure.
    result.peak_kib = std::atol(std::string(said.begin(), said.end()).c_str());
    EXPECT_GT(result.peak_kib, 0);
    fs::remove(report);
    return result;
}
#endif

} // namespace cli
