// Patching an image in place under its rollback journal: the order in which old bytes,
// syncs and new bytes reach the disk, a process killed at every step, full disks and
// failed syncs, and journals that are not the image's. pwrite, fsync and unlink are
// wrapped in this binary alone, to watch that order and to fail a call on purpose.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/durable_file.h"
#include "patch/apply.h"
#include "patch/journal.h"
#include "support/patch_maker.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using patch_maker::bytes;
using patch_maker::record;

namespace {

// Each test patches a small image in a scratch folder and checks the bytes and the journal left
// behind. The wrapped calls all pass through fails(), which logs them while recording is on and
// picks the one call that is to fail. Kills are real: a forked child leaves from the apply's step
// hook, and the parent then recovers what it finds on the disk. The switches below are globals
// shared by the wrappers and the tests, so the fixture resets them around each test.
bool recording = false;
std::vector<std::string> calls;
// The call of this kind ("write image", "fsync journal") numbered fail_at fails with
// fail_errno; 0: none fails.
std::string fail_kind;
int fail_at = 0;
int fail_errno = 0;
// Counts only the calls of fail_kind, so it must go back to 0 before each new fault.
int seen = 0;

// "image", "journal" or "folder", from the descriptor's name.
std::string kind_of(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return "other";
    // readlink adds no terminating zero, so the name is built from the returned length.
    std::string name(target, static_cast<size_t>(length));
    // Asked before the image, because "image.bin-journal" contains "image.bin" too.
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, "-journal") == 0)
        return "journal";
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
        return "folder";
    return name.find("image.bin") != std::string::npos ? "image" : "other";
}

bool fails(const std::string& call)
{
    if (recording)
        calls.push_back(call);
    // The count moves only when the kind matches, and one call alone fails: with fail_at 2 the
    // first match makes seen 1 and passes, the second fails, the third makes it 3 and passes. A
    // rollback after the fault can therefore write again.
    return call == fail_kind && ++seen == fail_at;
}

} // namespace

// The linker's --wrap option sends calls of pwrite to __wrap_pwrite and resolves __real_pwrite to
// the library's own. It matches plain symbol names, hence the C linkage.
extern "C" ssize_t __real_pwrite(int fd, const void* bytes, size_t count, off_t at);
extern "C" int __real_fsync(int fd);
extern "C" int __real_unlink(const char* path);

extern "C" ssize_t __wrap_pwrite(int fd, const void* bytes, size_t count, off_t at)
{
    if (fails("write " + kind_of(fd))) {
        // Set only after fails() has returned, as the readlink and fstat behind kind_of may change
        // errno themselves.
        errno = fail_errno;
        return -1;
    }
    return __real_pwrite(fd, bytes, count, at);
}

extern "C" int __wrap_fsync(int fd)
{
    if (fails("fsync " + kind_of(fd))) {
        errno = fail_errno;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_unlink(const char* path)
{
    std::string name = path;
    // unlink is given a path and no descriptor, so the kind comes from the name alone.
    if (fails(name.size() >= 8 && name.compare(name.size() - 8, 8, "-journal") == 0
                ? "unlink journal"
                : "unlink other")) {
        errno = fail_errno;
        return -1;
    }
    return __real_unlink(path);
}

namespace {

constexpr size_t IMAGE_SIZE = 1 << 20;

class ImageJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        original = scratch::pattern(IMAGE_SIZE, 3);
        // Records far apart, so they go out in several runs, the last growing the image.
        for (size_t at = 1000; at < IMAGE_SIZE; at += 200000)
            records.push_back({ static_cast<int64_t>(at), scratch::pattern(255, 9) });
        // The loop above makes six records, at 1000, 201000 and so on to 1001000. This seventh
        // starts at 1048476 and is 200 bytes long, so it ends 100 bytes past the old end of the
        // image.
        records.push_back({ static_cast<int64_t>(IMAGE_SIZE) - 100, bytes(200, 0x77) });
        patched = patch_maker::applied(original, records);
        scratch::write_file("patch.ppf", patch_maker::make({}, records));
        scratch::write_file("image.bin", original);
        calls.clear();
        fail_kind.clear();
        fail_at = seen = 0;
    }
    void TearDown() override
    {
        // Switched off before the scratch folder is left, so that the cleanup is neither logged
        // nor made to fail.
        recording = false;
        fail_kind.clear();
        scratch::leave();
    }

    static apply_request in_place()
    {
        apply_request request;
        request.patch_path = "patch.ppf";
        request.image_path = "image.bin";
        return request;
    }

    // Runs an apply in a child that ends itself, as a kill would, when it reaches
    // the step for the count-th time.
    static void killed_at(apply_step at, int count)
    {
        // The hook gets its state through a context pointer, so the step and the remaining count
        // travel in this struct. The child counts down its own copy of it.
        struct stop {
            apply_step at;
            int count;
        } where { at, count };
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            apply_request request = in_place();
            request.hook = [](void* context, apply_step step) {
                stop* s = static_cast<stop*>(context);
                // The count drops only at the wanted step: with 3, two visits pass and the third
                // ends the child. _exit runs no destructors and no exit handlers, so the apply
                // cannot tidy up, while the system closes its descriptors and what it wrote stays
                // in the files.
                if (step == s->at && --s->count == 0)
                    _exit(70);
                return true;
            };
            request.hook_context = &where;
            apply_patch(request);
            _exit(0);
        }
        // A child that died of a signal fails the check on WIFEXITED, and one that finished the
        // apply returns 0, not 70; neither passes for a kill at the step.
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 70) << "the apply did not reach the step";
    }

    fs::path root;
    bytes original, patched;
    std::vector<record> records;
};

TEST_F(ImageJournal, OldBytesAreOnTheDiskBeforeTheFirstNewByte)
{
    recording = true;
    apply_result result = apply_patch(in_place());
    recording = false;
    ASSERT_EQ(result.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(scratch::read_file("image.bin"), patched);
    EXPECT_FALSE(fs::exists("image.bin-journal"));

    // A call that was not made gives calls.size(), past every real index, so a missing call fails
    // a check that it came before the first image write.
    auto first = [](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    // The reverse position is turned into an index from the front: with five calls and the last
    // match at index 3, rend - found is 4 and the result 3. No match gives -1.
    auto last = [](const std::string& call) {
        auto found = std::find(calls.rbegin(), calls.rend(), call);
        return found == calls.rend() ? -1 : calls.rend() - found - 1;
    };
    long first_image_write = first("write image");
    ASSERT_LT(first_image_write, static_cast<long>(calls.size()));
    // Entries, sync, the sealing head, sync, the folder, and only then the image.
    EXPECT_LT(last("write journal"), first_image_write);
    // A journal write with no sync after it would fail here.
    EXPECT_LT(last("write journal"), last("fsync journal"));
    EXPECT_LT(last("fsync journal"), first_image_write);
    EXPECT_LT(first("fsync folder"), first_image_write);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "fsync journal"), 2);
    // The image synced after its last write, and the journal removed only after that.
    EXPECT_LT(last("write image"), last("fsync image"));
    EXPECT_LT(last("fsync image"), first("unlink journal"));
    // The removal has to reach the disk as well: if a power cut brought the journal's name back,
    // the next recovery would take the finished patch out again.
    EXPECT_LT(first("unlink journal"), last("fsync folder"));
    EXPECT_EQ(
        std::count(calls.begin(), calls.end(), "write image"), static_cast<long>(records.size()))
        << "one write per run of records";
}

// The seal and the removal of the journal divide the cases. Before the seal the image is untouched
// and the journal is only discarded; from the seal on the old bytes are put back, even when the
// image is fully written and synced; once the journal is gone the patch stands.
TEST_F(ImageJournal, AKillAtAnyStepLeavesTheOriginalOrThePatchedImage)
{
    struct kill_case {
        apply_step at;
        int count;
        journal_recovery_status found;
        bool patched_after;
    };
    const kill_case cases[] = {
        { STEP_JOURNAL_BEGUN, 1, JOURNAL_UNSEALED, false },
        { STEP_JOURNAL_FILLED, 1, JOURNAL_UNSEALED, false },
        { STEP_JOURNAL_SEALED, 1, JOURNAL_ROLLED_BACK, false },
        { STEP_IMAGE_RESIZED, 1, JOURNAL_ROLLED_BACK, false },
        { STEP_IMAGE_WRITTEN, 1, JOURNAL_ROLLED_BACK, false },
        { STEP_IMAGE_WRITTEN, 3, JOURNAL_ROLLED_BACK, false },
        { STEP_IMAGE_WRITTEN, 6, JOURNAL_ROLLED_BACK, false },
        { STEP_IMAGE_SYNCED, 1, JOURNAL_ROLLED_BACK, false },
        { STEP_DONE, 1, JOURNAL_NONE, true },
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(
            "killed at step " + std::to_string(c.at) + ", time " + std::to_string(c.count));
        // The case before ends with a patched image, so each one starts from a fresh original.
        scratch::write_file("image.bin", original);
        killed_at(c.at, c.count);
        journal_recovery found = recover_journal("image.bin");
        EXPECT_EQ(found.status, c.found) << found.detail;
        EXPECT_EQ(scratch::read_file("image.bin"), c.patched_after ? patched : original);
        EXPECT_FALSE(fs::exists("image.bin-journal"));
        // And the apply then goes through.
        if (!c.patched_after) {
            apply_result result = apply_patch(in_place());
            EXPECT_EQ(result.status, APPLY_DONE) << result.detail;
            EXPECT_EQ(scratch::read_file("image.bin"), patched);
        }
    }
}

// A fault in the journal comes before any change to the image, so nothing is rolled back; a fault
// from the first image write on has to be undone within the same call.
TEST_F(ImageJournal, FailedWritesAndSyncsEndWithTheImageAsItWas)
{
    struct fault_case {
        const char* call;
        int at;
        int error;
        apply_status status;
        bool rolled_back;
    };
    const fault_case cases[] = {
        { "write journal", 1, ENOSPC, APPLY_JOURNAL_FAILED, false },
        { "write journal", 2, ENOSPC, APPLY_JOURNAL_FAILED, false },
        { "fsync journal", 1, EIO, APPLY_JOURNAL_FAILED, false },
        { "fsync journal", 2, EIO, APPLY_JOURNAL_FAILED, false },
        { "write image", 1, ENOSPC, APPLY_WRITE_FAILED, true },
        { "write image", 4, ENOSPC, APPLY_WRITE_FAILED, true },
        { "fsync image", 1, EIO, APPLY_WRITE_FAILED, true },
        // Patched, but a journal left behind would take it back out later: it is
        // rolled back at once instead.
        { "unlink journal", 1, EACCES, APPLY_WRITE_FAILED, true },
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " number " + std::to_string(c.at) + " fails");
        scratch::write_file("image.bin", original);
        fail_kind = c.call;
        fail_at = c.at;
        fail_errno = c.error;
        // Left at 1 by the first case, it would make the second case's fail_at of 2 strike the
        // first journal write instead of the second.
        seen = 0;
        apply_result result = apply_patch(in_place());
        fail_kind.clear();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.rolled_back, c.rolled_back) << result.recovery.detail;
        // The message must name the error that was injected, so its errno has to outlast the
        // cleanup that follows the failure.
        EXPECT_NE(result.detail.find(std::strerror(c.error)), std::string::npos) << result.detail;
        EXPECT_EQ(scratch::read_file("image.bin"), original);
        // Holds for the failed unlink too: only the first attempt fails, and the one after the
        // rollback goes through.
        EXPECT_FALSE(fs::exists("image.bin-journal"));
    }
}

TEST_F(ImageJournal, AFullDiskWhileGrowingPutsTheOldSizeBack)
{
    // The patch needs 100 bytes past the old end and the limit leaves room for 10. No call is
    // failed on purpose here; the limit itself stops the growth.
    scratch::with_size_limit(IMAGE_SIZE + 10, [&] {
        apply_result result = apply_patch(in_place());
        EXPECT_EQ(result.status, APPLY_WRITE_FAILED);
        EXPECT_TRUE(result.rolled_back) << result.recovery.detail;
    });
    EXPECT_EQ(scratch::read_file("image.bin"), original);
    EXPECT_FALSE(fs::exists("image.bin-journal"));
}

TEST_F(ImageJournal, AJournalThatIsNotTheImagesIsToldAndNeverApplied)
{
    // Leaves a sealed journal beside an image with only part of its records written, the pair that
    // each case below alters in one place.
    killed_at(STEP_IMAGE_WRITTEN, 2);
    bytes half_patched = scratch::read_file("image.bin");
    bytes journal = scratch::read_file("image.bin-journal");
    ASSERT_NE(half_patched, original);

    struct foreign_case {
        const char* name;
        bytes image;
        bytes journal;
        const char* detail;
    };
    bytes grown = half_patched;
    grown.push_back(0);
    bytes flipped = journal;
    flipped[flipped.size() / 2] ^= 0x10;
    bytes cut = bytes(journal.begin(), journal.end() - 1);
    bytes head_changed = journal;
    // Expected to read as damaged and not as another image's: the head has to be checked before
    // the size in it is believed.
    head_changed[16] ^= 1; // the image size it names
    const foreign_case cases[] = {
        { "an image of another size", grown, journal, "belongs to another image" },
        { "a damaged entry", half_patched, flipped, "is damaged" },
        { "a journal cut short", half_patched, cut, "is damaged" },
        { "a changed head", half_patched, head_changed, "is damaged" },
        { "no journal of ours", half_patched, bytes(100, 'x'), "is not a sectorsmith journal" },
    };
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::write_file("image.bin", c.image);
        scratch::write_file("image.bin-journal", c.journal);
        journal_recovery found = recover_journal("image.bin");
        EXPECT_EQ(found.status, JOURNAL_FOREIGN);
        EXPECT_NE(found.detail.find(c.detail), std::string::npos) << found.detail;
        // A refusal must change neither file, since the journal may be the only copy of the old
        // bytes.
        EXPECT_EQ(scratch::read_file("image.bin"), c.image);
        EXPECT_EQ(scratch::read_file("image.bin-journal"), c.journal);
        apply_result refused = apply_patch(in_place());
        EXPECT_EQ(refused.status, APPLY_JOURNAL_IN_THE_WAY);
        EXPECT_EQ(scratch::read_file("image.bin"), c.image);
    }

    // Put back as it was, the journal does belong, and rolls the image back.
    scratch::write_file("image.bin", half_patched);
    // Shows that the refusals above came from the alterations, as the untouched pair still
    // recovers.
    scratch::write_file("image.bin-journal", journal);
    journal_recovery found = recover_journal("image.bin");
    EXPECT_EQ(found.status, JOURNAL_ROLLED_BACK) << found.detail;
    EXPECT_EQ(scratch::read_file("image.bin"), original);
}

TEST_F(ImageJournal, AJournalInUseIsLeftToItsRun)
{
    durable_file held;
    // The holder and the recovery are one process here, so the lock must also hold between two
    // opens by the same process, which plain POSIX record locks do not do.
    ASSERT_TRUE(durable_create_locked("image.bin-journal", &held));
    journal_recovery found = recover_journal("image.bin");
    EXPECT_EQ(found.status, JOURNAL_BUSY);
    EXPECT_TRUE(fs::exists("image.bin-journal"));
    EXPECT_EQ(apply_patch(in_place()).status, APPLY_JOURNAL_IN_THE_WAY);
    EXPECT_TRUE(durable_close_and_remove(&held, "image.bin-journal"));
    EXPECT_EQ(scratch::read_file("image.bin"), original);
}

} // namespace
