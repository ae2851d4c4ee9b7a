// How patches and projects replace what lies at their path: synced before the rename,
// permissions kept, links followed, nothing opened that was planted beside the target,
// leftovers of dead builds cleared, and the longest names the file system allows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;

// This binary wraps fsync and renameat, so a test can see in which order a replacement
// syncs the new file, renames it and syncs the folder, and can have a folder's sync fail.
namespace {

bool recording = false;
bool folder_sync_fails = false;
std::vector<std::string> calls;

std::string kind_of(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return "bad descriptor";
    return S_ISDIR(status.st_mode) ? "folder" : S_ISREG(status.st_mode) ? "file" : "other";
}

} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);

extern "C" int __wrap_fsync(int fd)
{
    if (recording)
        calls.push_back("fsync " + kind_of(fd));
    if (folder_sync_fails && kind_of(fd) == "folder") {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    if (recording)
        calls.push_back(std::string("rename to ") + to);
    return __real_renameat(from_folder, from, to_folder, to);
}

namespace {

const std::string EARLIER = "an earlier file";

class Replace : public scripted_test {
protected:
    void SetUp() override
    {
        scripted_test::SetUp();
        scratch::write_file(folder / "a.bin", scratch::pattern(600, 3));
        std::snprintf(current_insert.path, sizeof current_insert.path, "a.bin");
        current_insert.mode = INSERT_ISO_SECTOR;
        current_insert.value = 1;
    }
    void TearDown() override
    {
        recording = false;
        folder_sync_fails = false;
        calls.clear();
        scripted_test::TearDown();
    }
    // Builds the single-file patch at path, expecting success.
    static void build_at(const std::string& path)
    {
        std::snprintf(patch_path, sizeof patch_path, "%s", path.c_str());
        fake::expect_message("File " + path + " created!", MB_ICONINFORMATION, IDOK, "OK");
        build_patch(fake::dialog());
        fake::expect_script_done();
    }
    // True when path holds the patch that places a.bin at ISO sector 1.
    static bool holds_the_patch(const fs::path& path)
    {
        std::vector<unsigned char> image(2048 + 600, 0), expected = image;
        std::vector<unsigned char> file = scratch::pattern(600, 3);
        std::copy(file.begin(), file.end(), expected.begin() + 2048);
        return apply_patch(scratch::read_file(path), &image) && image == expected;
    }
    static bool holds_earlier(const fs::path& path)
    {
        std::vector<unsigned char> bytes = scratch::read_file(path);
        return std::string(bytes.begin(), bytes.end()) == EARLIER;
    }
    static mode_t mode_of(const fs::path& path)
    {
        struct stat status;
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
};

TEST_F(Replace, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfter)
{
    scratch::write_file(folder / "fix.ppf", EARLIER);
    list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 1);
    recording = true;
    build_at("fix.ppf");
    ASSERT_TRUE(save_project(fake::dialog(), "job.ppj"));
    recording = false;
    EXPECT_EQ(calls,
        (std::vector<std::string> { "fsync file", "rename to fix.ppf", "fsync folder", "fsync file",
            "rename to job.ppj", "fsync folder" }));
    EXPECT_TRUE(holds_the_patch(folder / "fix.ppf"));
}

// Once the rename is done the new file is the target's, whatever the folder's sync says
// next: the build tells that the file is in place but may not last, and fails.
TEST_F(Replace, AFolderThatCannotBeSyncedAfterTheRenameIsToldTruthfully)
{
    scratch::write_file(folder / "fix.ppf", EARLIER);
    scratch::write_file(folder / "job.ppj", EARLIER);
    folder_sync_fails = true;
    std::snprintf(patch_path, sizeof patch_path, "fix.ppf");
    const char* unsynced
        = " is in place, but its folder could not be synced: it may not survive a power loss!";
    fake::expect_message(std::string("File fix.ppf") + unsynced, MB_ICONERROR);
    build_patch(fake::dialog());
    list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 1);
    fake::expect_message(std::string("File job.ppj") + unsynced, MB_ICONERROR);
    EXPECT_FALSE(save_project(fake::dialog(), "job.ppj"));
    fake::expect_script_done();
    EXPECT_TRUE(holds_the_patch(folder / "fix.ppf"));
    EXPECT_EQ(scratch::read_file(folder / "job.ppj").size(), 59u + 1 + 5 + 1 + 4);
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf", "job.ppj" }));
}

static size_t open_descriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A large patch replaced is let go by a detached process: the build leaves no child to
// reap and no descriptor open, whether the old file lost its last name or kept another.
TEST_F(Replace, ALargeReplacedFileIsLetGoWithoutAChildOrADescriptorLeft)
{
    for (bool other_name : { false, true }) {
        SCOPED_TRACE(other_name);
        scratch::write_file(folder / "fix.ppf", EARLIER);
        ASSERT_EQ(truncate("fix.ppf", 64 << 20), 0);
        if (other_name) {
            ASSERT_EQ(link("fix.ppf", "kept.ppf"), 0);
        }
        size_t descriptors = open_descriptors();
        build_at("fix.ppf");
        EXPECT_TRUE(holds_the_patch(folder / "fix.ppf"));
        EXPECT_EQ(open_descriptors(), descriptors);
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    EXPECT_EQ(fs::file_size("kept.ppf"), 64u << 20);
}

TEST_F(Replace, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask)
{
    for (mode_t mode : { 0600, 0640, 0755, 0604 }) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        scratch::write_file(folder / "fix.ppf", EARLIER);
        scratch::write_file(folder / "job.ppj", EARLIER);
        ASSERT_EQ(chmod("fix.ppf", mode), 0);
        ASSERT_EQ(chmod("job.ppj", mode), 0);
        build_at("fix.ppf");
        list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 1);
        EXPECT_TRUE(save_project(fake::dialog(), "job.ppj"));
        list_clear();
        EXPECT_EQ(mode_of("fix.ppf"), mode);
        EXPECT_EQ(mode_of("job.ppj"), mode);
        EXPECT_TRUE(holds_the_patch(folder / "fix.ppf"));
    }
    mode_t saved = umask(027);
    build_at("new.ppf");
    umask(saved);
    EXPECT_EQ(mode_of("new.ppf"), 0640u);
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf", "job.ppj", "new.ppf" }));
}

// A link is followed to the file it ends at, which is replaced; the links stay links.
// A dangling one makes its target.
TEST_F(Replace, ALinkIsFollowedToItsFinalTarget)
{
    fs::create_directory("real");
    scratch::write_file(folder / "real" / "fix.ppf", EARLIER);
    fs::create_symlink("real/fix.ppf", "hop.ppf"); // relative to the link's folder
    fs::create_symlink(folder / "hop.ppf", "fix.ppf");
    fs::create_symlink("nowhere.ppf", "real/dangling.ppf");
    build_at("fix.ppf");
    EXPECT_TRUE(fs::is_symlink("fix.ppf"));
    EXPECT_TRUE(fs::is_symlink("hop.ppf"));
    EXPECT_TRUE(holds_the_patch(folder / "real" / "fix.ppf"));

    build_at("real/dangling.ppf");
    EXPECT_TRUE(fs::is_symlink("real/dangling.ppf"));
    EXPECT_TRUE(holds_the_patch(folder / "real" / "nowhere.ppf"));
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf", "hop.ppf", "real" }));
    std::set<std::string> in_real;
    for (const auto& entry : fs::directory_iterator("real"))
        in_real.insert(entry.path().filename().string());
    EXPECT_EQ(in_real, (std::set<std::string> { "dangling.ppf", "fix.ppf", "nowhere.ppf" }));

    fs::create_symlink("loop.ppf", "loop.ppf");
    std::snprintf(patch_path, sizeof patch_path, "loop.ppf");
    fake::expect_message("Can't create file loop.ppf!", MB_ICONERROR);
    build_patch(fake::dialog());
}

// Sets the kernel's protection of links in shared folders for one test, and puts back
// what it was.
class link_protection {
public:
    explicit link_protection(char setting)
    {
        std::FILE* file = std::fopen(SETTING, "r+");
        if (file == nullptr)
            return;
        int was = std::fgetc(file);
        set = was != EOF && std::fseek(file, 0, SEEK_SET) == 0 && std::fputc(setting, file) != EOF
            && std::fclose(file) == 0;
        if (!set && file != nullptr)
            std::fclose(file);
        before = static_cast<char>(was);
    }
    ~link_protection()
    {
        if (!set)
            return;
        std::FILE* file = std::fopen(SETTING, "w");
        if (file != nullptr) {
            std::fputc(before, file);
            std::fclose(file);
        }
    }
    bool set = false;

private:
    static constexpr const char* SETTING = "/proc/sys/fs/protected_symlinks";
    char before = '0';
};

// With the kernel's protection on, another user's link in a sticky folder that anyone may
// write is not followed, whether it leads to a file or nowhere; the caller's own link,
// the folder owner's, and links in a folder that is not shared are.
TEST_F(Replace, AnotherUsersLinkInASharedFolderIsFollowedOnlyWhereTheKernelWould)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to plant a link owned by nobody";
    link_protection on('1');
    if (!on.set)
        GTEST_SKIP() << "cannot set fs.protected_symlinks";
    const uid_t NOBODY = 65534;
    scratch::write_file(folder / "victim", EARLIER);
    fs::create_directory("shared");
    fs::create_directory("private");
    ASSERT_EQ(chmod("shared", 01777), 0);
    ASSERT_EQ(chmod("private", 01755), 0);
    const struct {
        const char* link;
        const char* to;
        uid_t owner;
        bool followed;
    } cases[] = {
        { "shared/fix.ppf", "victim", NOBODY, false },
        { "shared/dangling.ppf", "made.ppf", NOBODY, false },
        { "shared/own.ppf", "own.ppf", 0, true },
        { "private/fix.ppf", "private.ppf", NOBODY, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(folder / c.to, c.link);
        ASSERT_EQ(lchown(c.link, c.owner, c.owner), 0);
        if (c.followed) {
            build_at(c.link);
            EXPECT_TRUE(holds_the_patch(folder / c.to));
            continue;
        }
        std::snprintf(patch_path, sizeof patch_path, "%s", c.link);
        fake::expect_message(std::string("Can't follow link ") + c.link
                + ": it belongs to another user in a shared folder!",
            MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
    }
    EXPECT_TRUE(holds_earlier(folder / "victim"));
    EXPECT_FALSE(fs::exists(folder / "made.ppf"));
    EXPECT_TRUE(fs::is_symlink("shared/fix.ppf"));

    link_protection off('0');
    build_at("shared/fix.ppf");
    EXPECT_TRUE(holds_the_patch(folder / "victim"));
}

// Names another program could plant beside the patch, the old fixed temporary names
// among them: links to a file of someone else's, and a hundred leftovers. None is
// opened, followed or in the way.
TEST_F(Replace, NamesPlantedBesideTheTargetAreNeverOpened)
{
    scratch::write_file(folder / "victim", EARLIER);
    scratch::write_file(folder / "fix.ppf", EARLIER);
    fs::create_symlink("victim", "fix.ppf.tmp");
    fs::create_symlink(folder / "victim", ".tmp");
    std::set<std::string> planted = { "a.bin", "fix.ppf", "fix.ppf.tmp", ".tmp", "victim" };
    for (int i = 1; i < 100; ++i) {
        std::string name = "fix.ppf.tmp" + std::to_string(i);
        scratch::write_file(folder / name, EARLIER);
        planted.insert(name);
    }
    build_at("fix.ppf");
    EXPECT_TRUE(holds_earlier(folder / "victim"));
    EXPECT_FALSE(fs::is_symlink("fix.ppf"));
    EXPECT_TRUE(holds_the_patch(folder / "fix.ppf"));
    EXPECT_EQ(names(), planted);

    // A dangling link where the old fixed name was: writing through it would make the
    // file it names, and the rename would leave the patch itself a link.
    fs::create_symlink("elsewhere", "new.ppf.tmp");
    planted.insert({ "new.ppf.tmp", "new.ppf" });
    build_at("new.ppf");
    EXPECT_FALSE(fs::exists("elsewhere"));
    EXPECT_FALSE(fs::is_symlink("new.ppf"));
    EXPECT_TRUE(holds_the_patch(folder / "new.ppf"));
    EXPECT_EQ(names(), planted);
}

// What a build killed with SIGKILL leaves (its process gone, its lock released) is
// removed by the next; the file of a build still running is left alone.
TEST_F(Replace, TheLeftoversOfDeadBuildsAreRemoved)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = ".ss" + std::to_string(child) + "-0badf00d.tmp";
    const std::string running = ".ss" + std::to_string(getppid()) + "-0000cafe.tmp";
    const std::string foreign = ".ss" + std::to_string(child) + "-notours.tmp";
    for (const std::string& name : { dead, running, foreign })
        scratch::write_file(folder / name, EARLIER);
    build_at("fix.ppf");
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf", running, foreign }));

    // One whose lock is held is still being written, whatever its process number says.
    scratch::write_file(folder / dead, EARLIER);
    int held = open(dead.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    build_at("fix.ppf");
    close(held);
    EXPECT_TRUE(fs::exists(dead));
}

// Names of 252 to 255 bytes, the most a file system allows: the new file beside them
// has a short name of its own.
TEST_F(Replace, TheLongestLegalNamesAreWritten)
{
    for (size_t length = 252; length <= 255; ++length) {
        SCOPED_TRACE(length);
        std::string patch = std::string(length - 4, 'p') + ".ppf";
        std::string project = std::string(length - 4, 'j') + ".ppj";
        scratch::write_file(folder / patch, EARLIER);
        build_at(patch);
        EXPECT_TRUE(holds_the_patch(folder / patch));
        list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 1);
        EXPECT_TRUE(save_project(fake::dialog(), project.c_str()));
        list_clear();
        EXPECT_EQ(scratch::read_file(folder / project).size(), 59u + 1 + 5 + 1 + 4);
        fs::remove(folder / patch);
        fs::remove(folder / project);
    }
    EXPECT_EQ(names(), std::set<std::string> { "a.bin" });
}

} // namespace
