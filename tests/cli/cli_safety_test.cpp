// sectorsmith-cli as a hostile or unlucky user meets it: builds racing for one patch,
// builds killed mid-write, read-only targets and closed folders, closed standard
// streams, a file-size limit, outputs that are the build's own inputs, files that are
// not projects, and text that would drive the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// How the program is started, beyond its arguments.
struct start_options {
    bool close_standard = false; // start with descriptors 0, 1 and 2 closed
    int err_fd = -1; // given as stderr instead of the capture file
    bool as_other_user = false; // as nobody when run by root, so permissions count
    rlim_t size_limit = RLIM_INFINITY;
    const char* out_file = nullptr; // stdout to this file instead of the capture file
    const char* preload = nullptr; // a library for LD_PRELOAD
};

struct outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

std::string as_text(const bytes& data)
{
    return std::string(data.begin(), data.end());
}

class CliSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        fs::permissions(root, fs::perms::all); // nobody, too, works in it
        scratch::write_file(root / "a.bin", scratch::pattern(3000, 7));
    }
    void TearDown() override { scratch::leave(); }

    fs::path capture(const char* stream, int index) const
    {
        return root.parent_path()
            / (root.filename().string() + "." + stream + std::to_string(index));
    }

    pid_t start(const std::vector<std::string>& args, const start_options& options = {},
        int index = 0) const
    {
        std::vector<std::string> argv = { SECTORSMITH_CLI };
        argv.insert(argv.end(), args.begin(), args.end());
        // A library preloaded ahead of a sanitizer's runtime is what the sanitizer
        // otherwise refuses.
        std::vector<std::string> environment;
        bool sanitizer_told = false;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment.push_back(*variable);
            if (options.preload && environment.back().rfind("ASAN_OPTIONS=", 0) == 0) {
                environment.back() += ":verify_asan_link_order=0";
                sanitizer_told = true;
            }
        }
        if (options.preload) {
            environment.push_back(std::string("LD_PRELOAD=") + options.preload);
            if (!sanitizer_told)
                environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        std::vector<char*> variables;
        for (std::string& variable : environment)
            variables.push_back(variable.data());
        variables.push_back(nullptr);
        std::string out = options.out_file ? options.out_file : capture("out", index).string();
        std::string err = capture("err", index).string();
        pid_t child = fork();
        if (child != 0)
            return child;
        // The child: only calls that are safe after fork, then exec.
        int null_in = open("/dev/null", O_RDONLY);
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err_fd = options.err_fd >= 0 ? options.err_fd
                                         : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (null_in < 0 || out_fd < 0 || err_fd < 0 || dup2(null_in, 0) < 0 || dup2(out_fd, 1) < 0
            || dup2(err_fd, 2) < 0 || chdir(root.c_str()) != 0)
            _exit(126);
        if (options.close_standard) {
            close(0);
            close(1);
            close(2);
        }
        if (options.size_limit != RLIM_INFINITY) {
            rlimit limit = { options.size_limit, options.size_limit };
            signal(SIGXFSZ, SIG_DFL);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (options.as_other_user && getuid() == 0
            && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> pointers;
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execve(pointers[0], pointers.data(), variables.data());
        _exit(127);
    }

    outcome finish(pid_t child, const start_options& options = {}, int index = 0) const
    {
        int status = 0;
        outcome result;
        if (waitpid(child, &status, 0) != child)
            return result;
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        if (!options.out_file)
            result.out = as_text(scratch::read_file(capture("out", index)));
        if (options.err_fd < 0)
            result.err = as_text(scratch::read_file(capture("err", index)));
        return result;
    }

    outcome run(const std::vector<std::string>& args, const start_options& options = {}) const
    {
        return finish(start(args, options), options);
    }

    std::set<std::string> names_in(const fs::path& folder) const
    {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder))
            all.insert(entry.path().filename().string());
        return all;
    }

    // The patch the program makes from these arguments, made in a folder of its own.
    bytes made_alone(const std::vector<std::string>& args)
    {
        fs::create_directories(root / "alone");
        std::vector<std::string> full = args;
        full.insert(full.end(), { "-o", "alone/p.ppf" });
        outcome made = run(full);
        EXPECT_EQ(made.status, 0) << made.err;
        bytes patch = scratch::read_file(root / "alone" / "p.ppf");
        fs::remove_all(root / "alone");
        return patch;
    }

    // Writes in0.bin, in1.bin, ... of size bytes and 100000 more for each next one, and
    // returns the patch each makes alone, inserted at the offset of its number.
    std::vector<bytes> racing_inputs(int count, size_t size)
    {
        std::vector<bytes> expected;
        for (int i = 0; i < count; ++i) {
            std::string name = "in" + std::to_string(i) + ".bin";
            scratch::write_file(root / name, scratch::pattern(size + 100000 * i, i));
            expected.push_back(made_alone({ "insert", name, "--offset", std::to_string(i) }));
        }
        return expected;
    }

    // Starts a build of each racing input at once, all to patch, and checks that each
    // exits 0 and that the patch left is one of theirs, whole.
    void race(const std::vector<bytes>& expected, const std::string& patch,
        const start_options& options = {})
    {
        std::vector<pid_t> builds;
        for (size_t i = 0; i < expected.size(); ++i)
            builds.push_back(start({ "insert", "in" + std::to_string(i) + ".bin", "--offset",
                                       std::to_string(i), "-o", patch },
                options, static_cast<int>(i)));
        for (size_t i = 0; i < expected.size(); ++i) {
            outcome build = finish(builds[i], options, static_cast<int>(i));
            EXPECT_EQ(build.status, 0) << build.err;
            EXPECT_EQ(build.out, "File " + (root / patch).string() + " created!\n");
        }
        bytes left = scratch::read_file(root / patch);
        int matches = 0;
        for (const bytes& whole : expected)
            matches += left == whole;
        EXPECT_EQ(matches, 1) << "the patch left is none of the builds' whole patches";
    }

    fs::path root;
};

TEST_F(CliSafety, ConcurrentBuildsToOnePathEachMakeAWholePatchAndOneOfThemStays)
{
    fs::create_directories(root / "out");
    const std::vector<bytes> expected = racing_inputs(6, 1500000);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        race(expected, "out/p.ppf");
        EXPECT_EQ(names_in(root / "out"), std::set<std::string> { "p.ppf" });
    }
}

// A project of a present entry and then a missing one: the build asks about the second
// with the new patch open and its first entry written.
bytes big_project()
{
    bytes data = { 'p', 'p', 'j', '1', '0' };
    data.resize(5 + 50, 0);
    data.insert(data.end(), { 2, 0, 0, 0 });
    for (const char* name : { "big.bin", "missing.bin" }) {
        data.push_back(static_cast<unsigned char>(std::strlen(name)));
        data.insert(data.end(), name, name + std::strlen(name));
        data.insert(data.end(), { 1, 0, 0, 0, 0 });
    }
    return data;
}

// The state letter of a running process: 'R' running, 'S' asleep, ...
char state_of(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t end_of_name = line.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= line.size()
        ? '?'
        : line[end_of_name + 2];
}

// A pipe already full: a build given its write end as stderr blocks at its first message.
bool full_pipe(int ends[2])
{
    if (pipe(ends) != 0)
        return false;
    int flags = fcntl(ends[1], F_GETFL);
    if (fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    char fill[4096] = {};
    while (write(ends[1], fill, sizeof fill) > 0) { }
    return fcntl(ends[1], F_SETFL, flags) == 0;
}

// The build is stopped mid-write: its stderr is a pipe already full, so the question
// about the missing entry blocks it with the new patch half written. A signal that
// can be caught removes that file at once; after SIGKILL the next build removes it.
TEST_F(CliSafety, ABuildKilledMidWriteLeavesTheEarlierPatchAndNoTemporaryFile)
{
    fs::create_directories(root / "out");
    scratch::write_file(root / "out" / "big.bin", scratch::pattern(800000, 2));
    scratch::write_file(root / "job.ppj", big_project());
    const std::vector<std::string> args
        = { "build", "job.ppj", "--skip-missing", "-o", "out/p.ppf" };
    for (int signal_number : { SIGKILL, SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal_number));
        scratch::write_file(root / "out" / "p.ppf", std::string("PPF20, an earlier patch"));
        int pipe_ends[2];
        ASSERT_TRUE(full_pipe(pipe_ends));

        start_options options;
        options.err_fd = pipe_ends[1];
        pid_t build = start(args, options);
        close(pipe_ends[1]);
        // Wait for the half-written file (the only name in out/ besides the two files)
        // and for the build to sleep on the pipe, which it does only at the question.
        fs::path temporary;
        int asleep = 0;
        for (int wait = 0; wait < 1000 && (temporary.empty() || asleep < 5); ++wait) {
            for (const auto& entry : fs::directory_iterator(root / "out"))
                if (entry.path().filename() != "p.ppf" && entry.path().filename() != "big.bin")
                    temporary = entry.path();
            asleep = state_of(build) == 'S' ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(temporary.empty()) << "no file was being written";
        EXPECT_EQ(asleep, 5) << "the build never stopped at the question";
        ASSERT_EQ(kill(build, signal_number), 0);
        outcome killed = finish(build, options);
        close(pipe_ends[0]);
        EXPECT_EQ(killed.signal, signal_number);
        EXPECT_EQ(as_text(scratch::read_file(root / "out" / "p.ppf")), "PPF20, an earlier patch");
        std::set<std::string> left = { "big.bin", "p.ppf" };
        if (signal_number == SIGKILL)
            left.insert(temporary.filename().string());
        EXPECT_EQ(names_in(root / "out"), left);

        outcome next = run(args);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(names_in(root / "out"), (std::set<std::string> { "big.bin", "p.ppf" }));
        EXPECT_EQ(fs::file_size(root / "out" / "p.ppf"), 1084u + 800000 + 5 * 3138);
    }
}

// Run by root, these builds run as nobody, for whom permissions are not waived.
TEST_F(CliSafety, AReadOnlyTargetIsRefusedAndAClosedFolderIsWrittenInPlace)
{
    const bytes patch = made_alone({ "insert", "a.bin", "--iso", "1" });
    // A patch's magic, then longer than the patch, so a rewrite must cut it.
    const std::string earlier = "PPF20" + std::string(4995, 'e');
    fs::create_directories(root / "open");
    fs::create_directories(root / "closed");
    scratch::write_file(root / "open" / "ro.ppf", earlier);
    scratch::write_file(root / "closed" / "ro.ppf", earlier);
    scratch::write_file(root / "closed" / "rw.ppf", earlier);
    for (const char* name : { "open/ro.ppf", "closed/ro.ppf" })
        fs::permissions(
            root / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root / "closed" / "rw.ppf",
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
            | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(root / "open", fs::perms::all);
    struct stat before;
    ASSERT_EQ(stat((root / "closed" / "rw.ppf").c_str(), &before), 0);
    fs::permissions(root / "closed",
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);

    start_options nobody;
    nobody.as_other_user = true;
    for (const char* name : { "open/ro.ppf", "closed/ro.ppf", "closed/new.ppf" }) {
        SCOPED_TRACE(name);
        outcome refused = run({ "insert", "a.bin", "--iso", "1", "-o", name }, nobody);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(
            refused.err, "sectorsmith-cli: Can't create file " + (root / name).string() + "!\n");
        EXPECT_EQ(refused.out, "");
    }
    outcome rewritten = run({ "insert", "a.bin", "--iso", "1", "-o", "closed/rw.ppf" }, nobody);
    EXPECT_EQ(rewritten.status, 0) << rewritten.err;
    EXPECT_TRUE(scratch::read_file(root / "closed" / "rw.ppf") == patch);
    struct stat after;
    ASSERT_EQ(stat((root / "closed" / "rw.ppf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
    EXPECT_EQ(as_text(scratch::read_file(root / "open" / "ro.ppf")), earlier);
    EXPECT_EQ(as_text(scratch::read_file(root / "closed" / "ro.ppf")), earlier);
    EXPECT_EQ(names_in(root / "open"), std::set<std::string> { "ro.ppf" });
    EXPECT_EQ(names_in(root / "closed"), (std::set<std::string> { "ro.ppf", "rw.ppf" }));
    fs::permissions(root / "closed", fs::perms::all);
}

// A folder nobody may write, holding a patch nobody may rewrite: made by root for the
// builds that run as nobody, for whom permissions are not waived.
fs::path closed_folder(const fs::path& root, const std::vector<std::string>& files)
{
    fs::path closed = root / "closed";
    fs::create_directories(closed);
    for (const std::string& name : files)
        fs::permissions(closed / name,
            fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec
                & ~fs::perms::others_exec);
    fs::permissions(closed,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    return closed;
}

// Rewritten in place, racing builds take turns under the file's lock: one held by
// another program keeps a build waiting with the file untouched, and builds started at
// once each exit 0 and leave one of their whole patches.
TEST_F(CliSafety, BuildsRewritingAPatchInPlaceTakeTurns)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to run the builds as nobody in a folder only root writes";
    const std::vector<bytes> expected = racing_inputs(4, 6000000);
    fs::create_directories(root / "closed");
    scratch::write_file(root / "closed" / "p.ppf", std::string("PPF20, an earlier patch"));
    fs::path closed = closed_folder(root, { "p.ppf" });
    start_options nobody;
    nobody.as_other_user = true;

    int held = open((closed / "p.ppf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    pid_t waiting = start({ "insert", "in0.bin", "--offset", "0", "-o", "closed/p.ppf" }, nobody);
    int asleep = 0;
    for (int wait = 0; wait < 500 && asleep < 20; ++wait) {
        asleep = state_of(waiting) == 'S' ? asleep + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(asleep, 20) << "the build did not wait for the lock";
    EXPECT_TRUE(as_text(scratch::read_file(closed / "p.ppf")) == "PPF20, an earlier patch")
        << "written while another program held the lock";
    close(held);
    outcome first = finish(waiting, nobody);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(scratch::read_file(closed / "p.ppf") == expected[0]);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        race(expected, "closed/p.ppf", nobody);
    }
    EXPECT_EQ(names_in(closed), std::set<std::string> { "p.ppf" });
    fs::permissions(closed, fs::perms::all);
}

// Stopped mid-rewrite, a build leaves no mix of two patches: a caught signal empties the
// file, and after SIGKILL its first bytes are still zero, which show names unfinished.
TEST_F(CliSafety, ABuildKilledMidRewriteLeavesNoPatchThatReadsAsOne)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to run the builds as nobody in a folder only root writes";
    fs::create_directories(root / "closed");
    // Larger than the megabyte a build assembles before it writes.
    scratch::write_file(root / "closed" / "big.bin", scratch::pattern(3000000, 2));
    scratch::write_file(root / "job.ppj", big_project());
    scratch::write_file(root / "closed" / "p.ppf", std::string("PPF20, an earlier patch"));
    fs::path closed = closed_folder(root, { "p.ppf" });
    start_options nobody;
    nobody.as_other_user = true;
    const std::vector<std::string> args
        = { "build", "job.ppj", "--skip-missing", "-o", "closed/p.ppf" };
    for (int signal_number : { SIGKILL, SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal_number));
        ASSERT_EQ(run({ "insert", "a.bin", "--iso", "1", "-o", "closed/p.ppf" }, nobody).status, 0);
        int pipe_ends[2];
        ASSERT_TRUE(full_pipe(pipe_ends));

        start_options options = nobody;
        options.err_fd = pipe_ends[1];
        pid_t build = start(args, options);
        close(pipe_ends[1]);
        // Asleep at the question about the missing entry, most of the first one written.
        int asleep = 0;
        for (int wait = 0; wait < 1000 && asleep < 5; ++wait) {
            asleep = state_of(build) == 'S' && fs::file_size(closed / "p.ppf") > 2000000
                ? asleep + 1
                : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(asleep, 5) << "the build never stopped at the question";
        ASSERT_EQ(kill(build, signal_number), 0);
        outcome killed = finish(build, options);
        close(pipe_ends[0]);
        EXPECT_EQ(killed.signal, signal_number);
        bytes left = scratch::read_file(closed / "p.ppf");
        if (signal_number == SIGKILL) {
            ASSERT_GE(left.size(), 5u);
            EXPECT_TRUE(std::all_of(
                left.begin(), left.begin() + 5, [](unsigned char b) { return b == 0; }));
            outcome shown = run({ "show", "closed/p.ppf" });
            EXPECT_EQ(shown.status, 1);
            EXPECT_EQ(shown.err,
                "sectorsmith-cli: closed/p.ppf is an unfinished patch: the build rewriting it "
                "did not finish (its first 5 bytes are zero).\n");
        } else {
            EXPECT_EQ(left.size(), 0u);
        }
        EXPECT_EQ(names_in(closed), (std::set<std::string> { "big.bin", "p.ppf" }));

        outcome next = run(args, nobody);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(fs::file_size(closed / "p.ppf"), 1084u + 3000000 + 5 * 11765);
        EXPECT_EQ(run({ "show", "closed/p.ppf" }).status, 0);
    }
    fs::permissions(closed, fs::perms::all);
}

// A folder that cannot be synced after the rename: the new patch is in place, and the
// build says that it may not last instead of claiming that nothing was written.
TEST_F(CliSafety, AFolderSyncThatFailsAfterTheRenameIsToldAsSuch)
{
    scratch::write_file(root / "p.ppf", std::string("PPF20, an earlier patch"));
    const bytes patch = made_alone({ "insert", "a.bin", "--iso", "1" });
    start_options failing;
    failing.preload = FOLDER_SYNC_FAILS;
    outcome built = run({ "insert", "a.bin", "--iso", "1", "-o", "p.ppf" }, failing);
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.err,
        "sectorsmith-cli: File " + (root / "p.ppf").string()
            + " is in place, but its folder could not be synced: it may not survive a power "
              "loss!\n");
    EXPECT_EQ(built.out, "");
    EXPECT_TRUE(scratch::read_file(root / "p.ppf") == patch);
    EXPECT_EQ(names_in(root), (std::set<std::string> { "a.bin", "p.ppf" }));
}

// A FIFO whose reader goes early is a failed write, told, not the end of the program.
TEST_F(CliSafety, APipeWhoseReaderLeavesEarlyIsAFailedWrite)
{
    scratch::write_file(root / "big.bin", scratch::pattern(4000000, 6));
    ASSERT_EQ(mkfifo((root / "fifo.ppf").c_str(), 0666), 0);
    std::thread reader([this] {
        int fd = open((root / "fifo.ppf").c_str(), O_RDONLY);
        char some[1000];
        size_t got = 0;
        while (fd >= 0 && got < sizeof some) {
            ssize_t read_now = read(fd, some + got, sizeof some - got);
            if (read_now <= 0)
                break;
            got += static_cast<size_t>(read_now);
        }
        if (fd >= 0)
            close(fd);
    });
    outcome cut = run({ "insert", "big.bin", "--iso", "1", "-o", "fifo.ppf" });
    reader.join();
    EXPECT_EQ(cut.signal, 0);
    EXPECT_EQ(cut.status, 1);
    // A pipe, as a device, keeps the name it was given.
    EXPECT_EQ(cut.err, "sectorsmith-cli: Can't write file fifo.ppf!\n");
    EXPECT_EQ(cut.out, "");
}

// Started with 0, 1 and 2 closed, no file of the build may take their place: the
// question about file_id.diz goes nowhere instead of into the patch.
TEST_F(CliSafety, ClosedStandardStreamsNeverReceiveThePatchOrMessages)
{
    const bytes patch = made_alone({ "insert", "a.bin", "--iso", "1" });
    scratch::write_file(root / "file_id.diz", std::string("a description"));
    start_options closed;
    closed.close_standard = true;
    outcome quiet = run({ "insert", "a.bin", "--iso", "1", "-o", "p.ppf" }, closed);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(scratch::read_file(root / "p.ppf") == patch);
    EXPECT_EQ(names_in(root), (std::set<std::string> { "a.bin", "file_id.diz", "p.ppf" }));
}

// A file-size limit fails the write as a full disk would, and is told; a failed
// write to stdout fails the run, and is told too.
TEST_F(CliSafety, AFileSizeLimitAndAFullStdoutAreToldAndFail)
{
    scratch::write_file(root / "p.ppf", std::string("PPF20, an earlier patch"));
    scratch::write_file(root / "big.bin", scratch::pattern(300000, 4));
    start_options limited;
    limited.size_limit = 100000;
    outcome cut = run({ "insert", "big.bin", "--iso", "1", "-o", "p.ppf" }, limited);
    EXPECT_EQ(cut.signal, 0);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "sectorsmith-cli: Can't write file " + (root / "p.ppf").string() + "!\n");
    EXPECT_EQ(as_text(scratch::read_file(root / "p.ppf")), "PPF20, an earlier patch");
    EXPECT_EQ(names_in(root), (std::set<std::string> { "a.bin", "big.bin", "p.ppf" }));

    start_options full;
    full.out_file = "/dev/full";
    outcome shown = run({ "show", "p.ppf" }, full);
    EXPECT_EQ(shown.status, 1);
    outcome made = run({ "insert", "a.bin", "--iso", "1", "-o", "q.ppf" }, full);
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(
        made.err.find("sectorsmith-cli: cannot write to standard output\n"), std::string::npos)
        << made.err;
}

bytes project_of(const std::string& description, const std::vector<std::string>& paths)
{
    bytes data = { 'p', 'p', 'j', '1', '0' };
    std::string field = description;
    field.resize(50, '\0');
    data.insert(data.end(), field.begin(), field.end());
    data.insert(data.end(), { static_cast<unsigned char>(paths.size()), 0, 0, 0 });
    for (const std::string& path : paths) {
        data.push_back(static_cast<unsigned char>(path.size()));
        data.insert(data.end(), path.begin(), path.end());
        data.insert(data.end(), { 1, 0, 0, 0, 0 });
    }
    return data;
}

// The patch may not be one of the files the build reads, however it is named: the
// insert, an entry, the project, file_id.diz, the image, through a hard or a symbolic
// link.
TEST_F(CliSafety, APatchThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten)
{
    scratch::write_file(root / "b.bin", scratch::pattern(500, 9));
    scratch::write_file(root / "job.ppj", project_of("Job", { "b.bin", "a.bin" }));
    scratch::write_file(root / "file_id.diz", std::string("a description"));
    fs::create_hard_link(root / "a.bin", root / "hard.bin");
    fs::create_symlink("b.bin", root / "soft.bin");
    fs::create_directories(root / "sub");
    scratch::write_file(root / "img.iso", bytes(100 * 2048, 0));
    const std::map<std::string, bytes> inputs = {
        { "img.iso", scratch::read_file(root / "img.iso") },
        { "a.bin", scratch::read_file(root / "a.bin") },
        { "b.bin", scratch::read_file(root / "b.bin") },
        { "job.ppj", scratch::read_file(root / "job.ppj") },
        { "file_id.diz", scratch::read_file(root / "file_id.diz") },
    };
    // --force, so that only the check of the inputs stands in the way.
    const struct {
        std::vector<std::string> args;
        std::string patch; // as the message names it
    } cases[] = {
        { { "insert", "a.bin", "--iso", "1", "--force", "-o", "a.bin" }, "a.bin" },
        { { "insert", "a.bin", "--iso", "1", "--force", "-o", "hard.bin" }, "hard.bin" },
        { { "insert", "sub/../a.bin", "--iso", "1", "--force", "-o", "sub/../hard.bin" },
            "sub/../hard.bin" },
        { { "insert", "a.bin", "--iso", "1", "--force", "-o", "file_id.diz" }, "file_id.diz" },
        { { "build", "job.ppj", "--force", "-o", "job.ppj" }, "job.ppj" },
        { { "build", "job.ppj", "--force", "-o", "soft.bin" }, "soft.bin" },
        { { "build", "job.ppj", "--force", "-o", "a.bin" }, "a.bin" },
        { { "insert", "a.bin", "--iso", "1", "--image", "img.iso", "--force", "-o", "img.iso" },
            "img.iso" },
        { { "build", "job.ppj", "--image", "img.iso", "--ppf3", "--force", "-o", "img.iso" },
            "img.iso" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        outcome refused = run(c.args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
            "sectorsmith-cli: File " + (root / c.patch).string()
                + " is one of the patch's inputs!\n");
        EXPECT_EQ(refused.out, "");
        for (const auto& [name, data] : inputs)
            EXPECT_TRUE(scratch::read_file(root / name) == data) << name << " was changed";
        EXPECT_EQ(names_in(root),
            (std::set<std::string> { "a.bin", "b.bin", "file_id.diz", "hard.bin", "img.iso",
                "job.ppj", "soft.bin", "sub" }));
    }
}

// Run as nobody, a file only root may read is told with the system's reason, the whole
// path looked for and, for an entry of a project, where relative paths are taken from.
TEST_F(CliSafety, AFileThatCannotBeReadIsToldWithTheSystemsReason)
{
    fs::create_directories(root / "out");
    fs::permissions(root / "out", fs::perms::all);
    scratch::write_file(root / "out" / "secret.bin", scratch::pattern(100));
    scratch::write_file(root / "secret.iso", scratch::pattern(40 * 2048));
    for (const fs::path& secret : { root / "out" / "secret.bin", root / "secret.iso" })
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    scratch::write_file(root / "job.ppj", project_of("Job", { "secret.bin" }));
    const std::string whole = (root / "out" / "secret.bin").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "build", "job.ppj", "-o", "out/p.ppf" },
            "File secret.bin not found! Looked for " + whole
                + ", as relative paths are taken from the patch's folder: Permission denied. "
                  "The build stopped at this entry; --skip-missing goes past it." },
        { { "insert", "out/secret.bin", "--iso", "1", "-o", "out/p.ppf" },
            "File " + whole + " not found! Looked for " + whole + ": Permission denied." },
        { { "files", "secret.iso" }, "secret.iso cannot be read: Permission denied" },
        { { "show", "a.ppf", "--image", "secret.iso" },
            "secret.iso cannot be read: Permission denied" },
    };
    ASSERT_EQ(run({ "insert", "a.bin", "--iso", "1", "-o", "a.ppf" }).status, 0);
    start_options nobody;
    nobody.as_other_user = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        outcome refused = run(c.args, nobody);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "sectorsmith-cli: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(root / "out" / "p.ppf"));
    }
}

// build and list tell a project from a recipe by content: what does not begin with
// "ppj10" is read as a recipe, and what is not even text is neither.
TEST_F(CliSafety, ListAndBuildReadWhatIsNotAProjectAsARecipe)
{
    ASSERT_EQ(run({ "insert", "a.bin", "--iso", "1", "-o", "p.ppf" }).status, 0);
    scratch::write_file(root / "text.ppj", std::string("just some words, no project\n"));
    scratch::write_file(root / "short.ppj", std::string("ppj1"));
    scratch::write_file(root / "empty.ppj", std::string());
    const struct {
        const char* name;
        const char* list_says; // nullptr: listed
        const char* build_says;
    } cases[] = {
        { "p.ppf", "File p.ppf is neither a project nor a recipe!",
            "File p.ppf is neither a project nor a recipe!" },
        { "text.ppj", "text.ppj:1: ", "text.ppj:1: " },
        { "short.ppj", "short.ppj:1: ", "short.ppj:1: " },
        { "empty.ppj", nullptr, "recipe empty.ppj holds no entries: nothing to build" },
    };
    for (const auto& c : cases) {
        for (const char* command : { "list", "build" }) {
            SCOPED_TRACE(std::string(command) + " " + c.name);
            std::vector<std::string> args = { command, c.name };
            bool build = std::string(command) == "build";
            if (build)
                args.insert(args.end(), { "-o", "out.ppf" });
            const char* says = build ? c.build_says : c.list_says;
            outcome result = run(args);
            EXPECT_FALSE(fs::exists(root / "out.ppf"));
            if (says == nullptr) {
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(result.err, "");
                continue;
            }
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.rfind(std::string("sectorsmith-cli: ") + says, 0), 0u)
                << result.err;
        }
    }
}

// Control characters from a project or patch reach the terminal as \xHH: every entry
// stays one line and nothing is read as a command. UTF-8 and 8-bit text pass.
TEST_F(CliSafety, ListShowAndMessagesEscapeControlCharacters)
{
    const std::string title = "\x1b]0;owned\x07"
                              "caf\xc3\xa9 \xc2\x9b"
                              "1m\x80";
    scratch::write_file(root / "job.ppj",
        project_of(title,
            { "a.bin\n"
              "fake.bin - Mode 1 - 0x0",
                "\x1b[2J\x7f.bin" }));
    outcome listed = run({ "list", "job.ppj" });
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
        "Description: \\x1b]0;owned\\x07caf\xc3\xa9 \\xc2\\x9b1m\\x80\n"
        "a.bin\\x0afake.bin - Mode 1 - 0x0 - Mode 1 - 0x0\n"
        "\\x1b[2J\\x7f.bin - Mode 1 - 0x0\n");

    outcome built = run({ "build", "job.ppj", "-o", "p.ppf" });
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.err,
        "sectorsmith-cli: File a.bin\\x0afake.bin - Mode 1 - 0x0 not found! Looked for "
            + root.string()
            + "/a.bin\\x0afake.bin - Mode 1 - 0x0, as relative paths are taken from the patch's "
              "folder: No such file or directory. The build stopped at this entry; "
              "--skip-missing goes past it.\n");

    scratch::write_file(
        root / "file_id.diz", std::string("line one\r\n\x1b[31mred\tand \xe2\x82\xac\r"));
    outcome made = run(
        { "insert", "a.bin", "--iso", "1", "--description", "\x1b[1A\r", "--diz", "-o", "p.ppf" });
    EXPECT_EQ(made.status, 0) << made.err;
    outcome shown = run({ "show", "p.ppf" });
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out,
        "Description: \\x1b[1A\\x0d\n"
        "Format: PPF 2.0\n"
        "Image check: none\n"
        "Records: 12\n"
        "Data bytes: 3000\n"
        "Lowest offset: 2048 (0x800)\n"
        "Highest offset: 4853 (0x12f5)\n"
        "file_id.diz: 28 bytes\n"
        "line one\n"
        "\\x1b[31mred\tand \xe2\x82\xac\\x0d\n");
}

} // namespace
