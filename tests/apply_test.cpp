// The apply engine on hand-made PPF 1.0, 2.0 and 3.0 patches: every case is applied both
// into a new file and in place, and must leave the same bytes, or refuse and leave the
// image as it was; undo takes PPF 3.0 patches back out, last record first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/apply.h"
#include "patch/journal.h"
#include "support/patch_maker.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using patch_maker::bytes;
using patch_maker::record;

namespace {

constexpr size_t IMAGE_SIZE = 65536;

bytes slice(const bytes& from, size_t at, size_t count)
{
    return bytes(
        from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + count));
}

// Records over image, with undo bytes taken as each record finds the image: applied one
// after the other, so undo must go last record first.
std::vector<record> with_undo(const bytes& image, std::vector<record> records)
{
    bytes now = image;
    for (record& r : records) {
        r.undo = slice(now, static_cast<size_t>(r.offset), r.data.size());
        now = patch_maker::applied(now, { r });
    }
    return records;
}

struct outcome {
    apply_status status;
    bytes image; // as left: in place, the image; otherwise the new file (or the image)
};

class ApplyEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        original = scratch::pattern(IMAGE_SIZE, 5);
    }
    void TearDown() override { scratch::leave(); }

    // Applies into out.bin from image.bin; image.bin must not change.
    outcome into_copy(const bytes& patch, const bytes& image, apply_direction direction, bool force,
        apply_result* result)
    {
        scratch::write_file("patch.ppf", patch);
        scratch::write_file("image.bin", image);
        FILE* out = std::fopen("out.bin", "w+b");
        EXPECT_NE(out, nullptr);
        apply_request request;
        request.patch_path = "patch.ppf";
        request.image_path = "image.bin";
        request.direction = direction;
        request.force = force;
        request.output = out;
        *result = apply_patch(request);
        EXPECT_EQ(std::fclose(out), 0);
        EXPECT_EQ(scratch::read_file("image.bin"), image) << "the image is only read";
        if (result->status != APPLY_DONE)
            return { result->status, image };
        return { result->status, scratch::read_file("out.bin") };
    }

    outcome in_place(const bytes& patch, const bytes& image, apply_direction direction, bool force,
        apply_result* result)
    {
        scratch::write_file("patch.ppf", patch);
        scratch::write_file("image.bin", image);
        apply_request request;
        request.patch_path = "patch.ppf";
        request.image_path = "image.bin";
        request.direction = direction;
        request.force = force;
        *result = apply_patch(request);
        EXPECT_FALSE(fs::exists("image.bin-journal")) << "no journal is left behind";
        return { result->status, scratch::read_file("image.bin") };
    }

    // Both ways; they must agree. Returns the in-place outcome.
    outcome both_ways(const bytes& patch, const bytes& image, apply_direction direction,
        bool force = false, apply_result* kept = nullptr)
    {
        apply_result copied, placed;
        outcome a = into_copy(patch, image, direction, force, &copied);
        outcome b = in_place(patch, image, direction, force, &placed);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.image, b.image) << "a copy and the image patched in place differ";
        EXPECT_EQ(copied.new_size, placed.new_size);
        if (kept != nullptr)
            *kept = placed;
        return b;
    }

    fs::path root;
    bytes original;
};

struct apply_case {
    const char* name;
    patch_maker::layout form;
    std::vector<record> records;
    bool image_already_patched;
    bool force;
    apply_status status;
};

TEST_F(ApplyEngine, AppliesEachLayoutAndRefusesWhatDoesNotFit)
{
    bytes at_9320 = slice(original, 0x9320, 1024);
    bytes at_80a0 = slice(original, 0x80A0, 1024);
    std::vector<record> two = { { 100, { 1, 2, 3 } }, { 5000, bytes(255, 0xAB) } };
    std::vector<record> two_undo = with_undo(original, two);

    patch_maker::layout ppf1;
    ppf1.kind = patch_maker::PPF1;
    patch_maker::layout ppf2;
    patch_maker::layout ppf2_checked = ppf2;
    ppf2_checked.image_size = IMAGE_SIZE;
    ppf2_checked.has_block = true;
    ppf2_checked.block = at_9320;
    patch_maker::layout ppf2_other_size = ppf2_checked;
    ppf2_other_size.image_size = IMAGE_SIZE - 1;
    patch_maker::layout ppf2_size_only = ppf2;
    ppf2_size_only.image_size = IMAGE_SIZE - 1;
    patch_maker::layout ppf2_other_block = ppf2_checked;
    ppf2_other_block.block = at_80a0;
    patch_maker::layout ppf2_diz = ppf2;
    ppf2_diz.diz = "Fix by us";
    patch_maker::layout ppf3;
    ppf3.kind = patch_maker::PPF3;
    patch_maker::layout ppf3_type0 = ppf3;
    ppf3_type0.has_block = true;
    ppf3_type0.block = at_9320;
    patch_maker::layout ppf3_type1 = ppf3;
    ppf3_type1.image_type = 1;
    ppf3_type1.has_block = true;
    ppf3_type1.block = at_80a0;
    patch_maker::layout ppf3_type1_wrong = ppf3_type1;
    ppf3_type1_wrong.block = at_9320;
    patch_maker::layout ppf3_undo = ppf3_type0;
    ppf3_undo.undo = true;
    patch_maker::layout ppf3_diz = ppf3;
    ppf3_diz.diz = "three";

    const apply_case cases[] = {
        { "PPF 1.0", ppf1, two, false, false, APPLY_DONE },
        { "PPF 2.0 without check data", ppf2, two, false, false, APPLY_DONE },
        { "PPF 2.0 with its image's size and block", ppf2_checked, two, false, false, APPLY_DONE },
        { "PPF 2.0 naming another size", ppf2_other_size, two, false, false, APPLY_DOES_NOT_FIT },
        { "PPF 2.0 naming another size, forced", ppf2_other_size, two, false, true, APPLY_DONE },
        { "PPF 2.0 naming only another size", ppf2_size_only, two, false, false,
            APPLY_DOES_NOT_FIT },
        { "PPF 2.0 with another block", ppf2_other_block, two, false, false, APPLY_DOES_NOT_FIT },
        { "PPF 2.0 with file_id.diz", ppf2_diz, two, false, false, APPLY_DONE },
        { "PPF 3.0 without check data", ppf3, two, false, false, APPLY_DONE },
        { "PPF 3.0 image type 0", ppf3_type0, two, false, false, APPLY_DONE },
        { "PPF 3.0 image type 1, block at 0x80A0", ppf3_type1, two, false, false, APPLY_DONE },
        { "PPF 3.0 image type 1 with the block of 0x9320", ppf3_type1_wrong, two, false, false,
            APPLY_DOES_NOT_FIT },
        { "PPF 3.0 with undo data", ppf3_undo, two_undo, false, false, APPLY_DONE },
        { "PPF 3.0 with file_id.diz", ppf3_diz, two, false, false, APPLY_DONE },
        { "already applied", ppf2, two, true, false, APPLY_ALREADY_APPLIED },
        { "already applied, forced all the same", ppf2, two, true, true, APPLY_ALREADY_APPLIED },
        { "PPF 2.0 offset read as negative", ppf2, { { 0xFFFFFFF0, { 9 } } }, false, false,
            APPLY_OUT_OF_REACH },
        { "PPF 3.0 offset at the end of 64 bits", ppf3, { { 0x7fffffffffffff00, bytes(255, 1) } },
            false, false, APPLY_OUT_OF_REACH },
        { "PPF 3.0 offset 2^63 - 1", ppf3, { { 0x7fffffffffffffff, { 1 } } }, false, false,
            APPLY_OUT_OF_REACH },
        { "growth past the bytes the patch carries", ppf2, { { IMAGE_SIZE + 2, { 1, 2 } } }, false,
            false, APPLY_OUT_OF_REACH },
    };
    for (const apply_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes image
            = c.image_already_patched ? patch_maker::applied(original, c.records) : original;
        bytes patch = patch_maker::make(c.form, c.records);
        apply_result result;
        outcome done = both_ways(patch, image, APPLY_FORWARD, c.force, &result);
        EXPECT_EQ(done.status, c.status) << result.detail;
        EXPECT_EQ(
            done.image, c.status == APPLY_DONE ? patch_maker::applied(image, c.records) : image);
    }
}

TEST_F(ApplyEngine, ARecordPastTheEndGrowsTheImageByWhatItReaches)
{
    std::vector<record> records = { { IMAGE_SIZE - 10, bytes(30, 0x5A) }, { 7, { 1 } } };
    apply_result result;
    outcome done
        = both_ways(patch_maker::make({}, records), original, APPLY_FORWARD, false, &result);
    ASSERT_EQ(done.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(result.image_size, static_cast<int64_t>(IMAGE_SIZE));
    EXPECT_EQ(result.new_size, static_cast<int64_t>(IMAGE_SIZE + 20));
    EXPECT_EQ(done.image, patch_maker::applied(original, records));
}

TEST_F(ApplyEngine, DamagedPatchesAreRefusedBeforeAnyByteIsWritten)
{
    bytes good = patch_maker::make({}, { { 100, bytes(200, 7) }, { 400, bytes(10, 8) } });
    bytes cut = slice(good, 0, good.size() - 3);
    bytes head_cut = slice(good, 0, 1084 + 5 + 200 + 2);
    patch_maker::layout ppf3;
    ppf3.kind = patch_maker::PPF3;
    bytes zero_length = patch_maker::make(ppf3, { { 100, {} } });
    // Ends like a trailer whose length does not lead back to its opening marker.
    bytes lookalike = good;
    const std::string end = "@END_FILE_ID.DIZ";
    lookalike.insert(lookalike.end(), end.begin(), end.end());
    lookalike.insert(lookalike.end(), { 0x40, 0, 0, 0 });
    bytes no_magic = good;
    no_magic[3] = '9';
    const std::pair<const char*, bytes> cases[] = {
        { "cut in a record's data", cut },
        { "cut in a record's head", head_cut },
        { "PPF 3.0 record of length 0", zero_length },
        { "a trailer lookalike", lookalike },
        { "no patch at all", no_magic },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        apply_result result;
        outcome done = both_ways(c.second, original, APPLY_FORWARD, true, &result);
        EXPECT_EQ(done.status, APPLY_BAD_PATCH);
        EXPECT_FALSE(result.detail.empty());
        EXPECT_EQ(done.image, original);
    }
}

TEST_F(ApplyEngine, UndoTakesThePatchBackOutLastRecordFirst)
{
    // The second record overwrites the first, so its undo bytes are the first's data:
    // only the reverse order gives the original back.
    std::vector<record> records
        = with_undo(original, { { 300, bytes(40, 1) }, { 310, bytes(40, 2) }, { 9000, { 3, 4 } } });
    patch_maker::layout form;
    form.kind = patch_maker::PPF3;
    form.undo = true;
    bytes patch = patch_maker::make(form, records);
    bytes patched = patch_maker::applied(original, records);

    apply_result result;
    outcome undone = both_ways(patch, patched, APPLY_UNDO, false, &result);
    EXPECT_EQ(undone.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(undone.image, original);

    EXPECT_EQ(both_ways(patch, original, APPLY_UNDO).status, APPLY_NOT_APPLIED);
    outcome left = both_ways(patch, original, APPLY_UNDO);
    EXPECT_EQ(left.image, original);

    patch_maker::layout plain;
    plain.kind = patch_maker::PPF3;
    EXPECT_EQ(both_ways(patch_maker::make(plain, records), patched, APPLY_UNDO).status,
        APPLY_NO_UNDO_DATA);
}

TEST_F(ApplyEngine, UndoComparesTheCheckBlockAsUndoLeavesIt)
{
    // The patch changes bytes inside the check block, so the patched image no longer
    // matches it; the image once undone does.
    std::vector<record> records = with_undo(original, { { 0x9320 + 16, bytes(32, 0xEE) } });
    patch_maker::layout form;
    form.kind = patch_maker::PPF3;
    form.undo = true;
    form.has_block = true;
    form.block = slice(original, 0x9320, 1024);
    bytes patch = patch_maker::make(form, records);
    bytes patched = patch_maker::applied(original, records);
    outcome undone = both_ways(patch, patched, APPLY_UNDO);
    EXPECT_EQ(undone.status, APPLY_DONE);
    EXPECT_EQ(undone.image, original);

    bytes other = patched;
    other[0x9320 + 500] ^= 1;
    EXPECT_EQ(both_ways(patch, other, APPLY_UNDO).status, APPLY_DOES_NOT_FIT);
}

// More than a megabyte of records, overlapping and out of order, so undo reads the patch
// back a block at a time and the writes come in runs both ways.
TEST_F(ApplyEngine, ALargePatchRoundTrips)
{
    std::vector<record> records;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int64_t at = 0; at + 255 <= static_cast<int64_t>(IMAGE_SIZE); at += 255)
        records.push_back({ at, scratch::pattern(255, static_cast<unsigned>(at % 97)) });
    for (int i = 0; i < 12000; ++i) {
        size_t length = 1 + next() % 255;
        records.push_back({ static_cast<int64_t>(next() % (IMAGE_SIZE - length)),
            scratch::pattern(length, next() % 250) });
    }
    records = with_undo(original, records);
    patch_maker::layout form;
    form.kind = patch_maker::PPF3;
    form.undo = true;
    bytes patch = patch_maker::make(form, records);
    ASSERT_GT(patch.size(), size_t { 3 } << 20) << "several blocks for undo to read back";
    bytes patched = patch_maker::applied(original, records);

    apply_result result;
    outcome done = both_ways(patch, original, APPLY_FORWARD, false, &result);
    ASSERT_EQ(done.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(done.image, patched);
    EXPECT_LT(result.runs_written, 12000u + 10u) << "adjacent records are written in runs";
    outcome undone = both_ways(patch, patched, APPLY_UNDO, false, &result);
    ASSERT_EQ(undone.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(undone.image, original);
}

// A few megabytes of image, so the journal's buffer fills several times along runs of
// adjacent records, and a copy meets every kind of gap: a few bytes, past what it reads
// with the records, records going back over what is written, and growth past the end
// with zero bytes between.
TEST_F(ApplyEngine, RunsAndGapsOfEverySizeLeaveTheRecordsOverTheImage)
{
    const size_t size = 3 << 20;
    bytes image = scratch::pattern(size, 11);
    std::vector<record> records;
    auto run = [&records](int64_t at, int64_t count, size_t length, unsigned seed) {
        for (int64_t i = 0; i < count; ++i)
            records.push_back({ at + i * static_cast<int64_t>(length),
                scratch::pattern(length, seed + static_cast<unsigned>(i % 200)) });
    };
    run(0, 5000, 255, 1); // 1.2 MiB from the start
    run(1300000, 40, 100, 3); // a 25 KiB gap, read with the records
    run(1310000, 3, 7, 5); // gaps of a few bytes
    run(1310030, 2, 9, 7);
    run(2000000, 3000, 255, 9); // a gap of 680 KiB, copied, then a run across 2 MiB
    run(100, 50, 200, 11); // back over what is written
    run(2000100, 1, 255, 13); // inside the run above
    run(static_cast<int64_t>(size) - 300, 1, 255, 15); // ends 45 bytes before the end
    // Undo bytes only for records inside the image; the PPF 2.0 patch grows it too.
    std::vector<record> inside = with_undo(image, records);
    patch_maker::layout form;
    form.kind = patch_maker::PPF3;
    form.undo = true;
    bytes undo_patch = patch_maker::make(form, inside);
    run(static_cast<int64_t>(size) + 1000, 4, 250, 17); // growth, with zeros before it
    bytes patch = patch_maker::make({}, records);
    bytes patched = patch_maker::applied(image, records);

    apply_result result;
    outcome copied = into_copy(patch, image, APPLY_FORWARD, false, &result);
    ASSERT_EQ(copied.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(copied.image, patched) << "a copy holds the records over the image";
    EXPECT_LT(result.bytes_written, patched.size() + (1u << 20))
        << "a copy is written about once, not copied whole and then written over";
    outcome placed = in_place(patch, image, APPLY_FORWARD, false, &result);
    ASSERT_EQ(placed.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(placed.image, patched);
    outcome undone
        = both_ways(undo_patch, patch_maker::applied(image, inside), APPLY_UNDO, false, &result);
    ASSERT_EQ(undone.status, APPLY_DONE) << result.detail;
    EXPECT_EQ(undone.image, image);

    // The journal taken back after the last write: every old byte it holds goes back.
    scratch::write_file("patch.ppf", patch);
    scratch::write_file("image.bin", image);
    apply_request request;
    request.patch_path = "patch.ppf";
    request.image_path = "image.bin";
    struct last_write {
        static bool fail(void*, apply_step step) { return step != STEP_IMAGE_SYNCED; }
    };
    request.hook = last_write::fail;
    result = apply_patch(request);
    EXPECT_EQ(result.status, APPLY_WRITE_FAILED);
    EXPECT_TRUE(result.rolled_back) << result.recovery.detail;
    EXPECT_EQ(scratch::read_file("image.bin"), image);
    EXPECT_FALSE(fs::exists("image.bin-journal"));
}

} // namespace
