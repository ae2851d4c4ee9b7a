// End-to-end tests of cue sheets as IMAGE: sets of one BIN per track and single-BIN
// multi-track images, with and without a pregap in the data track's BIN, built from
// images genisoimage makes as the tests run. Every patch is applied to the BIN and the
// result compared with the bytes the tests work out themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/raw_sector.h"
#include "support/applier.h"
#include "support/cli_run.h"
#include "support/iso_image.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

struct layout {
    const char* mode; // as a cue sheet names it
    sector_kind kind; // SECTOR_NOT_DATA: 2048-byte sectors
    size_t sector_size;
    size_t data_start;
};

const layout LAYOUTS[] = {
    { "MODE1/2352", SECTOR_MODE1, 2352, 16 },
    { "MODE2/2352", SECTOR_MODE2_FORM1, 2352, 24 },
    { "MODE1/2048", SECTOR_NOT_DATA, 2048, 0 },
};

constexpr int64_t AUDIO_SECTORS = 40;
constexpr int64_t PREGAP_SECTORS = 150;

// An index time of a cue sheet: minutes, seconds and frames of 75 a second.
std::string msf(int64_t frames)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / 4500),
        static_cast<long long>(frames / 75 % 60), static_cast<long long>(frames % 75));
    return text;
}

void append(bytes* to, const bytes& more)
{
    to->insert(to->end(), more.begin(), more.end());
}

class CueCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        title = scratch::pattern(5000, 7);
        ASSERT_TRUE(iso_image::make(root / "game.iso",
            { { "data/title.tim", title }, { "readme.txt", scratch::pattern(100, 3) } }));
        audio = scratch::pattern(AUDIO_SECTORS * 2352, 9);
        replacement = scratch::pattern(3000, 22);
        scratch::write_file(root / "new.tim", replacement);
    }
    void TearDown() override { scratch::leave(); }

    // The data track alone, in l's sectors.
    bytes data_track(const layout& l)
    {
        if (l.kind == SECTOR_NOT_DATA)
            return scratch::read_file(root / "game.iso");
        EXPECT_TRUE(
            wrap_iso_as_raw((root / "game.iso").string(), (root / "track.raw").string(), l.kind));
        return scratch::read_file(root / "track.raw");
    }

    // The user data of an image's sectors from sector on, count bytes of it.
    static bytes user_data(const bytes& image, const layout& l, int64_t sector, size_t count)
    {
        return user_data_of(image, l.sector_size, l.data_start, sector, count);
    }

    // What the build of args makes: its status and messages, and the patch.
    cli::run_result build(std::vector<std::string> args, bytes* patch)
    {
        args.insert(args.end(), { "-o", "p.ppf" });
        fs::remove(root / "p.ppf");
        cli::run_result run = cli::run(root, args);
        if (fs::exists(root / "p.ppf"))
            *patch = scratch::read_file(root / "p.ppf");
        return run;
    }

    fs::path root;
    bytes title;
    bytes audio;
    bytes replacement;
};

} // namespace

// A set of one BIN per track and a single BIN holding the audio track after the data
// track, in each data mode: the patch is for the data track's BIN, at offsets within it,
// byte for byte the patch made against that track alone; applied, it leaves the audio as
// it was. files lists the data track's files as for its BIN.
TEST_F(CueCli, PatchesTheDataTracksBinInEverySet)
{
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.mode);
        const bytes track = data_track(l);
        scratch::write_file(root / "alone.img", track);
        const int64_t track_sectors = static_cast<int64_t>(track.size() / l.sector_size);

        scratch::write_file(root / "game (Track 1).bin", track);
        scratch::write_file(root / "game (Track 2).bin", audio);
        scratch::write_file(root / "split.cue",
            std::string("REM one file a track\r\nFILE \"game (Track 1).bin\" BINARY\r\n  TRACK 01 ")
                + l.mode
                + "\r\n    INDEX 01 00:00:00\r\nFILE \"game (Track 2).bin\" BINARY\r\n"
                  "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
        bytes single = track;
        append(&single, audio);
        scratch::write_file(root / "single.bin", single);
        // A BIN named after its sheet, as libcdio opens a set by itself.
        scratch::write_file(root / "single.cue",
            std::string("FILE single.bin BINARY\n  TRACK 01 ") + l.mode
                + "\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 " + msf(track_sectors)
                + "\n    INDEX 01 " + msf(track_sectors + 150) + "\n");

        bytes alone;
        ASSERT_EQ(build({ "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image", "alone.img" },
                      &alone)
                      .status,
            0);
        cli::run_result listed = cli::run(root, { "files", "alone.img" });
        ASSERT_EQ(listed.status, 0) << listed.err;

        struct {
            const char* sheet;
            const char* bin;
            bytes tail; // what the BIN holds after the data track
        } sets[] = {
            { "split.cue", "game (Track 1).bin", {} },
            { "single.cue", "single.bin", audio },
        };
        for (const auto& set : sets) {
            SCOPED_TRACE(set.sheet);
            bytes patch;
            cli::run_result run = build(
                { "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image", set.sheet }, &patch);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err,
                std::string("sectorsmith-cli: ") + set.sheet + ": patch for " + set.bin + "\n");
            bytes bin = scratch::read_file(root / set.bin);
            // The header names the BIN's own size; the records are those of the track alone.
            bytes expected_patch = alone;
            expected_patch[56] = static_cast<unsigned char>(bin.size());
            expected_patch[57] = static_cast<unsigned char>(bin.size() >> 8);
            expected_patch[58] = static_cast<unsigned char>(bin.size() >> 16);
            expected_patch[59] = static_cast<unsigned char>(bin.size() >> 24);
            EXPECT_TRUE(patch == expected_patch);

            bytes expected = track;
            ASSERT_TRUE(apply_patch(alone, &expected));
            append(&expected, set.tail);
            ASSERT_TRUE(apply_patch(patch, &bin));
            EXPECT_TRUE(bin == expected);
            if (l.kind != SECTOR_NOT_DATA) {
                EXPECT_EQ(first_bad_raw_sector(
                              bytes(bin.begin(), bin.begin() + static_cast<long>(track.size()))),
                    -1);
            }

            cli::run_result files = cli::run(root, { "files", set.sheet });
            EXPECT_EQ(files.status, 0) << files.err;
            EXPECT_EQ(files.out, listed.out);

            cli::run_result shown = cli::run(root, { "show", "p.ppf", "--image", set.sheet });
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_NE(shown.out.find(std::string("Image: ") + set.bin + "\n"), std::string::npos)
                << shown.out;
            EXPECT_NE(shown.out.find("The image fits the patch."), std::string::npos);
        }
    }
}

// A pregap the BIN holds before the data track's INDEX 01, in each data mode: --bin and
// --iso count from the track's own first sector, and the patch writes that sector's place
// in the BIN, after the pregap, which it leaves alone. What reads the filesystem reads it
// from there: files lists what it lists for the track alone, --as and a recipe's as place
// a file where they place it in the track alone, and show --records names it.
TEST_F(CueCli, APregapInTheBinShiftsSectorsIntoIt)
{
    const bytes file = scratch::pattern(2 * 2048 + 100, 31);
    scratch::write_file(root / "new.bin", file);
    scratch::write_file(root / "trans.toml",
        "image = \"game.cue\"\n[[insert]]\nfile = \"new.tim\"\nas = \"/DATA/TITLE.TIM\"\n");
    const int64_t sector = 20;
    for (const layout& l : LAYOUTS) {
        SCOPED_TRACE(l.mode);
        const bytes track = data_track(l);
        // The pregap as rippers keep it: sectors of zeros, in the track's own form; a mode 2
        // track's as form 2 sectors, so that a file's kind read from the pregap's
        // subheaders instead of its own would show.
        bytes bin;
        if (l.kind == SECTOR_NOT_DATA) {
            bin.assign(PREGAP_SECTORS * 2048, 0);
        } else {
            scratch::write_file(root / "gap.iso", bytes(PREGAP_SECTORS * 2048, 0));
            ASSERT_TRUE(
                wrap_iso_as_raw((root / "gap.iso").string(), (root / "gap.raw").string(), l.kind));
            bin = scratch::read_file(root / "gap.raw");
            if (l.kind == SECTOR_MODE2_FORM1) {
                const unsigned char form2[4] = { 0, 0, 0x20, 0 };
                const bytes zeros(2324, 0);
                for (int64_t i = 0; i < PREGAP_SECTORS; ++i)
                    make_raw_sector(&bin[static_cast<size_t>(i) * 2352], i - PREGAP_SECTORS,
                        SECTOR_MODE2_FORM2, form2, zeros.data());
            }
        }
        const size_t track_at = bin.size();
        append(&bin, track);
        const bytes pregap_set = bin;
        scratch::write_file(root / "game.bin", bin);
        scratch::write_file(root / "game (Track 2).bin", audio);
        scratch::write_file(root / "game.cue",
            std::string("FILE \"game.bin\" BINARY\n  TRACK 01 ") + l.mode
                + "\n    INDEX 00 00:00:00\n    INDEX 01 " + msf(PREGAP_SECTORS)
                + "\nFILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 "
                  "00:00:00\n");
        scratch::write_file(root / "alone.img", track);
        // What a patch made against the track alone makes of the pregap set.
        auto applied_to_set = [&](const bytes& alone_patch) {
            bytes patched_track = track;
            EXPECT_TRUE(apply_patch(alone_patch, &patched_track));
            bytes expected = pregap_set;
            std::copy(patched_track.begin(), patched_track.end(),
                expected.begin() + static_cast<long>(track_at));
            return expected;
        };

        const std::string position = l.kind == SECTOR_NOT_DATA ? "--iso" : "--bin";
        bytes patch;
        cli::run_result run = build(
            { "insert", "new.bin", position, std::to_string(sector), "--image", "game.cue" },
            &patch);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "sectorsmith-cli: game.cue: patch for game.bin\n");
        bytes alone;
        ASSERT_EQ(
            build({ "insert", "new.bin", position, std::to_string(sector), "--image", "alone.img" },
                &alone)
                .status,
            0);
        bin = pregap_set;
        ASSERT_TRUE(apply_patch(patch, &bin));
        EXPECT_TRUE(bin == applied_to_set(alone));
        EXPECT_TRUE(user_data(bin, l, PREGAP_SECTORS + sector, file.size()) == file);
        if (l.kind != SECTOR_NOT_DATA) {
            EXPECT_EQ(first_bad_raw_sector(bin), -1);
        }

        // A refusal names the sector as the user gave it, the track's, not the BIN's.
        if (l.kind == SECTOR_MODE1) {
            scratch::write_file(root / "voice.xa", bytes(2336, 0));
            cli::run_result refused = cli::run(root,
                { "insert", "voice.xa", "--bin", std::to_string(sector), "--xa", "--image",
                    "game.cue", "-o", "p" });
            cli::run_result refused_alone = cli::run(root,
                { "insert", "voice.xa", "--bin", std::to_string(sector), "--xa", "--image",
                    "alone.img", "-o", "p" });
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused_alone.err.find("sector " + std::to_string(sector) + " is no mode 2"),
                std::string::npos)
                << refused_alone.err;
            EXPECT_NE(refused.err.find(refused_alone.err), std::string::npos) << refused.err;
        }

        cli::run_result listed = cli::run(root, { "files", "alone.img" });
        ASSERT_EQ(listed.status, 0) << listed.err;
        cli::run_result files = cli::run(root, { "files", "game.cue" });
        EXPECT_EQ(files.status, 0) << files.err;
        EXPECT_EQ(files.err, "");
        EXPECT_EQ(files.out, listed.out);

        for (const std::vector<std::string>& by_name :
            { std::vector<std::string> { "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image",
                  "game.cue" },
                std::vector<std::string> { "build", "trans.toml" } }) {
            SCOPED_TRACE(by_name[0]);
            ASSERT_EQ(build({ "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image",
                              "alone.img" },
                          &alone)
                          .status,
                0);
            // Last, so that p.ppf is the set's patch.
            run = build(by_name, &patch);
            ASSERT_EQ(run.status, 0) << run.err;
            bin = pregap_set;
            ASSERT_TRUE(apply_patch(patch, &bin));
            EXPECT_TRUE(bin == applied_to_set(alone));
        }

        // The patch's offsets are the BIN's; the names, the track's files.
        scratch::write_file(root / "game.bin", pregap_set);
        cli::run_result shown
            = cli::run(root, { "show", "p.ppf", "--records", "--image", "game.cue" });
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find(": /DATA/TITLE.TIM;1"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("The image fits the patch."), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("no file holds"), std::string::npos) << shown.out;
    }
}

// Sheets that cannot stand for a data track are refused before anything is written,
// naming why: by the command that builds, by files, by apply and undo, and by show
// --image alike.
TEST_F(CueCli, RefusesSheetsWithoutAReadableDataTrack)
{
    scratch::write_file(root / "data.bin", data_track(LAYOUTS[0]));
    scratch::write_file(root / "audio.bin", audio);
    const std::string track = "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    struct {
        const char* sheet;
        std::string text; // nothing: no such file
        std::string told;
    } cases[] = {
        { "audio.cue",
            "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"data.bin\" BINARY\n"
                + track,
            "audio.cue begins with an audio track (track 1): a patch is for the data track, "
            "which a CD-ROM holds first" },
        { "missing.cue", "FILE \"gone (Track 1).bin\" BINARY\n" + track,
            "missing.cue: its data track's file gone (Track 1).bin cannot be read: No such "
            "file or directory" },
        { "mode.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n",
            "mode.cue begins with a data track of mode MODE2/2336 (track 1), and sectorsmith "
            "patches MODE1/2352, MODE2/2352 and MODE1/2048 tracks" },
        { "unknown.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n",
            "unknown.cue cannot be read as a cue sheet: unknown.cue line 2 after word TRACK: "
            "Unknown track mode MODE3/2352" },
        { "time.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:61:00\n",
            "time.cue cannot be read as a cue sheet: time.cue line 3: after word INDEX: Invalid "
            "MSF string 00:61:00" },
        { "words.cue", "this is no cue sheet\n",
            "words.cue cannot be read as a cue sheet: words.cue line 1: warning: unrecognized "
            "keyword: this" },
        { "long.cue",
            "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 4294967296:00:00\n",
            "long.cue cannot be read as a cue sheet: its first track's index time "
            "4294967296:00:00 is no time on a CD (MM:SS:FF, at most 999:59:74)" },
        { "noindex.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n",
            "noindex.cue cannot be read as a cue sheet: its first track has no INDEX 01" },
        { "notrack.cue", "FILE \"data.bin\" BINARY\n",
            "notrack.cue cannot be read as a cue sheet: it names no track" },
        { "form.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
            "form.cue says track 1 is MODE1/2048, but data.bin holds raw 2352-byte sectors" },
        { "noisy.cue", "FILE \"audio.bin\" BINARY\n" + track,
            "noisy.cue says track 1 is MODE1/2352, but audio.bin holds no data sector's sync at "
            "the track's start" },
        { "past.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:01:00\n",
            "past.cue puts track 1 at sector 75 of audio.bin, which holds 40 sectors of 2352 "
            "bytes" },
        { "nosuch.cue", "", "nosuch.cue cannot be read: No such file or directory" },
        { "mixed.Cue", "FILE \"data.bin\" BINARY\n" + track,
            "mixed.Cue cannot be read as a cue sheet: libcdio reads cue sheets only by names "
            "ending in .cue or .CUE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        if (!c.text.empty())
            scratch::write_file(root / c.sheet, c.text);
        const std::string told = "sectorsmith-cli: " + c.told + "\n";
        bytes patch;
        cli::run_result run
            = build({ "insert", "new.tim", "--bin", "20", "--image", c.sheet }, &patch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, told);
        EXPECT_FALSE(fs::exists(root / "p.ppf"));
        cli::run_result files = cli::run(root, { "files", c.sheet });
        EXPECT_EQ(files.status, 1);
        EXPECT_EQ(files.err, told);
        EXPECT_EQ(files.out, "");
        for (const char* verb : { "apply", "undo" }) {
            cli::run_result applied = cli::run(root, { verb, "none.ppf", c.sheet, "--in-place" });
            EXPECT_EQ(applied.status, 1);
            EXPECT_EQ(applied.err, told);
        }
    }
    // show --image refuses before it reads the patch, which need not exist.
    cli::run_result shown = cli::run(root, { "show", "none.ppf", "--image", "audio.cue" });
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err,
        "sectorsmith-cli: audio.cue begins with an audio track (track 1): a patch is for the "
        "data track, which a CD-ROM holds first\n");
}

// A recipe's image may be a cue sheet too; its by-name and by-sector entries land in
// the data track's BIN as insert's do.
TEST_F(CueCli, ARecipeTakesACueSheetForItsImage)
{
    const layout& l = LAYOUTS[1];
    scratch::write_file(root / "game (Track 1).bin", data_track(l));
    scratch::write_file(root / "game (Track 2).bin", audio);
    scratch::write_file(root / "game.cue",
        "FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    scratch::write_file(root / "trans.toml",
        "image = \"game.cue\"\n[[insert]]\nfile = \"new.tim\"\nas = \"/DATA/TITLE.TIM\"\n");
    bytes by_recipe, by_insert;
    cli::run_result run = build({ "build", "trans.toml" }, &by_recipe);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(
        build({ "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image", "game.cue" }, &by_insert)
            .status,
        0);
    EXPECT_TRUE(by_recipe == by_insert);
    EXPECT_FALSE(by_recipe.empty());
}

// apply and undo take a cue sheet for its data track's BIN, as the patch is for it: in
// place and into a new file, saying which file they patch; the sheet and the other
// tracks' files are left as they were.
TEST_F(CueCli, ApplyAndUndoPatchTheDataTracksBin)
{
    const bytes track = data_track(LAYOUTS[1]);
    const std::string sheet
        = "FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
          "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    scratch::write_file(root / "game (Track 1).bin", track);
    scratch::write_file(root / "game (Track 2).bin", audio);
    scratch::write_file(root / "game.cue", sheet);
    bytes patch;
    ASSERT_EQ(build({ "insert", "new.tim", "--as", "/DATA/TITLE.TIM", "--image", "game.cue",
                      "--ppf3", "--undo", "-q" },
                  &patch)
                  .status,
        0);
    bytes patched = track;
    ASSERT_TRUE(apply_patch(patch, &patched));
    ASSERT_FALSE(patched == track);

    cli::run_result run = cli::run(root, { "apply", "p.ppf", "game.cue", "-o", "out.bin" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "sectorsmith-cli: game.cue: applying to game (Track 1).bin\n");
    EXPECT_NE(run.out.find("Applied p.ppf to game (Track 1).bin into out.bin"), std::string::npos)
        << run.out;
    EXPECT_TRUE(scratch::read_file(root / "out.bin") == patched);
    EXPECT_TRUE(scratch::read_file(root / "game (Track 1).bin") == track);

    run = cli::run(root, { "apply", "p.ppf", "game.cue", "--in-place" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "sectorsmith-cli: game.cue: applying to game (Track 1).bin\n");
    EXPECT_TRUE(scratch::read_file(root / "game (Track 1).bin") == patched);
    EXPECT_FALSE(fs::exists(root / "game (Track 1).bin-journal"));

    // Applied already: refused, naming the BIN.
    run = cli::run(root, { "apply", "p.ppf", "game.cue", "--in-place", "-q" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("game.cue:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("game (Track 1).bin already carries p.ppf"), std::string::npos)
        << run.err;

    run = cli::run(root, { "undo", "p.ppf", "game.cue", "--in-place" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "sectorsmith-cli: game.cue: undoing in game (Track 1).bin\n");
    EXPECT_TRUE(scratch::read_file(root / "game (Track 1).bin") == track);

    EXPECT_TRUE(scratch::read_file(root / "game.cue") == bytes(sheet.begin(), sheet.end()));
    EXPECT_TRUE(scratch::read_file(root / "game (Track 2).bin") == audio);
}
