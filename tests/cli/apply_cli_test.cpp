// sectorsmith-cli apply and undo end to end: hand-made patches of every layout and the
// program's own, into a new file and in place, the refusals with their words and exit
// statuses, and a run killed at random moments whose journal the next command rolls back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/applier.h"
#include "support/cli_run.h"
#include "support/patch_maker.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using patch_maker::bytes;
using patch_maker::record;

namespace {

constexpr size_t IMAGE_SIZE = 0x10000;

class ApplyCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        original = scratch::pattern(IMAGE_SIZE, 11);
        // Read as an image of 2048-byte sectors, so that patches can be made against it.
        std::copy_n("CD001", 5, original.begin() + 16 * 2048 + 1);
        scratch::write_file(root / "game.bin", original);
    }
    void TearDown() override { scratch::leave(); }
    cli::run_result run(const std::vector<std::string>& args) { return cli::run(root, args); }

    fs::path root;
    bytes original;
};

bytes slice(const bytes& from, size_t at, size_t count)
{
    return bytes(
        from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + count));
}

// show --image and apply take a patch's image check alike: a PPF 2.0 size of 0 and a
// check block of zeros ask nothing, whatever the other field holds; a size or block
// that is given and differs refuses the image in both.
TEST_F(ApplyCli, ShowImageAndApplyAgreeOnWhatAPatchAsksOfTheImage)
{
    const std::vector<record> records = { { 40000, bytes(8, 0x42) } };
    const bytes right_block = slice(original, 0x9320, 1024);
    bytes wrong_block = right_block;
    wrong_block[7] ^= 1;
    const struct {
        const char* name;
        uint32_t size;
        bytes block;
        bool fits;
    } cases[] = {
        { "size 0 and the image's block", 0, right_block, true },
        { "the image's size and a block of zeros", IMAGE_SIZE, bytes(1024, 0), true },
        { "size 0 and a block of zeros", 0, bytes(1024, 0), true },
        { "another size and a block of zeros", IMAGE_SIZE + 1, bytes(1024, 0), false },
        { "size 0 and another block", 0, wrong_block, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patch_maker::layout form;
        form.image_size = c.size;
        form.has_block = true;
        form.block = c.block;
        scratch::write_file(root / "fix.ppf", patch_maker::make(form, records));
        cli::run_result shown = run({ "show", "fix.ppf", "--image", "game.bin" });
        EXPECT_EQ(shown.status, c.fits ? 0 : 1) << shown.out;
        cli::run_result applied = run({ "apply", "fix.ppf", "game.bin", "-o", "out.bin" });
        EXPECT_EQ(applied.status, c.fits ? 0 : 1) << applied.err;
        EXPECT_EQ(fs::exists(root / "out.bin"), c.fits);
        fs::remove(root / "out.bin");
    }
}

TEST_F(ApplyCli, AppliesHandMadePatchesIntoACopyAndInPlace)
{
    std::vector<record> records = { { 0x9320 + 2000, { 0xDE, 0xAD } }, { 40000, bytes(255, 0x42) },
        { 40255, bytes(3, 0x43) } };
    patch_maker::layout ppf1;
    ppf1.kind = patch_maker::PPF1;
    patch_maker::layout ppf2;
    ppf2.image_size = IMAGE_SIZE;
    ppf2.has_block = true;
    ppf2.block = slice(original, 0x9320, 1024);
    ppf2.diz = "Fix";
    patch_maker::layout ppf3;
    ppf3.kind = patch_maker::PPF3;
    ppf3.image_type = 1;
    ppf3.has_block = true;
    ppf3.block = slice(original, 0x80A0, 1024);
    const std::pair<const char*, patch_maker::layout> cases[] = {
        { "PPF 1.0", ppf1 },
        { "PPF 2.0 with its check data and a trailer", ppf2 },
        { "PPF 3.0 image type 1", ppf3 },
    };
    bytes patched = patch_maker::applied(original, records);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        scratch::write_file(root / "fix.ppf", patch_maker::make(c.second, records));
        scratch::write_file(root / "game.bin", original);
        cli::run_result copied = run({ "apply", "fix.ppf", "game.bin", "-o", "out.bin" });
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(copied.out, "Applied fix.ppf to game.bin into out.bin: 3 records, 260 bytes.\n");
        EXPECT_EQ(copied.err, "");
        EXPECT_EQ(scratch::read_file(root / "out.bin"), patched);
        EXPECT_EQ(scratch::read_file(root / "game.bin"), original);

        cli::run_result placed = run({ "apply", "fix.ppf", "game.bin", "--in-place", "-q" });
        EXPECT_EQ(placed.status, 0) << placed.err;
        EXPECT_EQ(placed.out + placed.err, "");
        EXPECT_EQ(scratch::read_file(root / "game.bin"), patched);
        EXPECT_FALSE(fs::exists(root / "game.bin-journal"));
    }
}

// The program's own patches, made against the image, applied by it and by the tests'
// applier, with undo data taken back out.
TEST_F(ApplyCli, ItsOwnPatchesGiveWhatTheTestAppliersDo)
{
    bytes insert = scratch::pattern(3000, 2);
    scratch::write_file(root / "title.tim", insert);
    // Not an ISO image: --offset needs no filesystem, only the size and check block.
    cli::run_result made = run({ "insert", "title.tim", "--offset", "0x9000", "--image", "game.bin",
        "--ppf3", "--undo", "-o", "fix.ppf", "-q" });
    ASSERT_EQ(made.status, 0) << made.err;
    bytes patch = scratch::read_file(root / "fix.ppf");
    bytes expected = original;
    ASSERT_TRUE(apply_patch(patch, &expected));

    cli::run_result applied = run({ "apply", "fix.ppf", "game.bin", "--in-place" });
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(scratch::read_file(root / "game.bin"), expected);
    cli::run_result again = run({ "apply", "fix.ppf", "game.bin", "-o", "twice.bin" });
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
        "sectorsmith-cli: game.bin already carries fix.ppf: every record's data is there; "
        "nothing written\n");
    EXPECT_FALSE(fs::exists(root / "twice.bin"));

    cli::run_result undone = run({ "undo", "fix.ppf", "game.bin", "-o", "back.bin" });
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out,
        "Took fix.ppf back out of game.bin into back.bin: 12 records, 3000 "
        "bytes undone.\n");
    EXPECT_EQ(scratch::read_file(root / "back.bin"), original);
    cli::run_result none = run({ "undo", "fix.ppf", "back.bin", "--in-place" });
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
        "sectorsmith-cli: back.bin does not carry fix.ppf: none of its records' "
        "data is there, so there is nothing to take out; nothing written\n");
}

TEST_F(ApplyCli, RefusalsNameWhatIsWrongAndWriteNothing)
{
    patch_maker::layout sized;
    sized.image_size = IMAGE_SIZE + 1;
    scratch::write_file(root / "sized.ppf", patch_maker::make(sized, { { 10, { 1 } } }));
    patch_maker::layout blocked;
    blocked.has_block = true;
    blocked.block = bytes(1024, 0x99);
    scratch::write_file(root / "blocked.ppf", patch_maker::make(blocked, { { 10, { 1 } } }));
    scratch::write_file(root / "far.ppf", patch_maker::make({}, { { 0xFFFFFF00, { 1 } } }));
    scratch::write_file(root / "plain.ppf", patch_maker::make({}, { { 10, { 1 } } }));
    scratch::write_file(
        root / "cut.ppf", slice(patch_maker::make({}, { { 10, { 1, 2 } } }), 0, 1090));
    struct refusal {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const refusal cases[] = {
        { { "apply", "sized.ppf", "game.bin", "-o", "out.bin" }, 1,
            "game.bin is not the image sized.ppf was made for: its size is 65536 bytes where the "
            "patch names 65537; nothing written (--force applies it anyway)" },
        { { "apply", "blocked.ppf", "game.bin", "--in-place" }, 1,
            "game.bin is not the image blocked.ppf was made for: its 1024 bytes at 0x9320 differ "
            "from the patch's check block; nothing written (--force applies it anyway)" },
        { { "apply", "far.ppf", "game.bin", "--in-place" }, 1,
            "far.ppf reaches outside game.bin: the record at byte 1084 is for offset -256, before "
            "the image's start; nothing written" },
        { { "apply", "cut.ppf", "game.bin", "--in-place" }, 1,
            "cut.ppf is not a well-formed PPF 2.0 patch: the record at byte 1084 of length 2 runs "
            "past the end: only 1 data bytes are left before the end of the file." },
        { { "undo", "plain.ppf", "game.bin", "--in-place" }, 1,
            "plain.ppf carries no undo data: only a PPF 3.0 patch made with undo data can be "
            "taken back out" },
        { { "apply", "plain.ppf", "game.bin", "-o", "game.bin" }, 1,
            "OUT game.bin is IMAGE itself: to patch game.bin where it lies, give --in-place" },
        { { "apply", "plain.ppf", "missing.bin", "--in-place" }, 1,
            "IMAGE missing.bin cannot be opened" },
        { { "apply", "plain.ppf", "game.bin" }, 2,
            "apply needs -o OUT or --in-place\nTry 'sectorsmith-cli apply --help'." },
        { { "apply", "plain.ppf", "-o", "out.bin" }, 2,
            "apply takes PATCH and IMAGE\nTry 'sectorsmith-cli apply --help'." },
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        cli::run_result refused = run(c.args);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.err, "sectorsmith-cli: " + c.err + "\n");
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(scratch::read_file(root / "game.bin"), original);
        EXPECT_FALSE(fs::exists(root / "out.bin"));
        EXPECT_FALSE(fs::exists(root / "game.bin-journal"));
    }

    cli::run_result forced = run({ "apply", "sized.ppf", "game.bin", "--in-place", "--force" });
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(scratch::read_file(root / "game.bin")[10], 1);
}

TEST_F(ApplyCli, RecordsPastTheEndGrowTheImageAndSaySoByHowMuch)
{
    scratch::write_file(
        root / "grow.ppf", patch_maker::make({}, { { IMAGE_SIZE - 4, bytes(10, 0x31) } }));
    cli::run_result grown = run({ "apply", "grow.ppf", "game.bin", "--in-place" });
    EXPECT_EQ(grown.status, 0) << grown.err;
    EXPECT_EQ(grown.out,
        "Applied grow.ppf to game.bin: 1 record, 10 bytes.\n"
        "The image grew by 6 bytes, from 65536 to 65542: records reach past "
        "its end.\n");
    EXPECT_EQ(scratch::read_file(root / "game.bin"),
        patch_maker::applied(original, { { IMAGE_SIZE - 4, bytes(10, 0x31) } }));
}

// The program killed outright while it patches in place, again and again at random
// moments: the command after it finds the journal, and the image is then exactly the
// original or exactly the patched image.
TEST_F(ApplyCli, AKilledApplyIsRolledBackByTheNextCommand)
{
    const size_t image_size = 48 << 20;
    bytes image = scratch::pattern(image_size, 4);
    std::vector<record> records;
    for (size_t at = 0; at + 255 <= image_size; at += 255 * 2)
        records.push_back(
            { static_cast<int64_t>(at), bytes(255, static_cast<unsigned char>(at >> 9)) });
    scratch::write_file(root / "big.ppf", patch_maker::make({}, records));
    bytes patched = patch_maker::applied(image, records);
    records.clear();

    std::mt19937 random(22);
    int rolled_back = 0, whole = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch::write_file(root / "game.bin", image);
        pid_t child = cli::start(root, { "apply", "big.ppf", "game.bin", "--in-place", "-q" });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        bool journal_left = fs::exists(root / "game.bin-journal");
        cli::run_result next = run({ "show", "big.ppf", "--image", "game.bin" });
        EXPECT_FALSE(fs::exists(root / "game.bin-journal"));
        bytes now = scratch::read_file(root / "game.bin");
        bool is_original = now == image, is_patched = now == patched;
        EXPECT_TRUE(is_original || is_patched) << "half patched";
        if (journal_left) {
            EXPECT_NE(next.err.find("an apply to game.bin "), std::string::npos) << next.err;
            if (next.err.find("its old bytes are back") != std::string::npos) {
                EXPECT_TRUE(is_original);
                ++rolled_back;
            }
        }
        whole += is_patched;
    }
    // Over the rounds the kills land before, during and after the writes.
    std::printf("rolled back %d of 12, patched whole %d\n", rolled_back, whole);
}

TEST_F(ApplyCli, AJournalOfAnotherImageIsReportedAndLeftAlone)
{
    scratch::write_file(root / "plain.ppf", patch_maker::make({}, { { 10, { 1 } } }));
    bytes foreign(200, 0);
    std::string magic = "sectorsmith-jnl";
    std::copy(magic.begin(), magic.end(), foreign.begin());
    foreign[15] = 1;
    foreign[16] = 1; // a head that is not all zero, with no checksum to match
    scratch::write_file(root / "game.bin-journal", foreign);
    for (const char* command : { "apply", "show" }) {
        SCOPED_TRACE(command);
        cli::run_result refused = std::string(command) == "apply"
            ? run({ "apply", "plain.ppf", "game.bin", "--in-place" })
            : run({ "show", "plain.ppf", "--image", "game.bin" });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
            "sectorsmith-cli: game.bin-journal is damaged: its head does not match its length. "
            "It is left alone and never applied; game.bin is not used while it is there\n");
        EXPECT_EQ(scratch::read_file(root / "game.bin"), original);
        EXPECT_EQ(scratch::read_file(root / "game.bin-journal"), foreign);
    }
}

} // namespace
