// End-to-end tests of sectorsmith-cli: the built program is run in a scratch folder and
// its patches are compared byte for byte with those the dialog procedure makes from the
// same inputs, through the scripted test double.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "patch/patch_reader.h"
#include "support/cli_run.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// Both sides use this one text: the dialog tests expect it as a message box, and the CLI tests
// expect it on stderr with the program's prefix and " Yes (--diz)" around it. A change of wording
// has to reach both programs.
const char DIZ_QUESTION[] = "file_id.diz found in current_directory. Add to PPF file?";
// Bytes before the first record. The damage tests count from here: a record is a 4-byte offset, a
// length byte and up to 255 data bytes, so a full one takes 260 bytes and the second record starts
// at 1084 + 260 = 1344.
constexpr size_t HEADER_SIZE = 1084;

// Lets file contents be compared with a string literal, so that a mismatch prints as readable
// text.
std::string as_text(const bytes& data)
{
    return std::string(data.begin(), data.end());
}

// Reads a patch back through the project's own reader. The check is EXPECT, since ASSERT cannot be
// used in a function that returns a value; after a failed read the test goes on with whatever the
// summary holds, so later mismatches may only follow from this one.
patch_summary summary_of(const fs::path& patch)
{
    patch_summary summary;
    std::string error;
    EXPECT_TRUE(read_patch(patch.string().c_str(), &summary, &error)) << patch << " " << error;
    return summary;
}

// Appends the value in little-endian order, lowest byte first. The cast to unsigned makes the
// shift well defined for negative values: -24 becomes e8 ff ff ff.
void put_int32(bytes* data, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        data->push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
}

// One insert of a project file. Mode 1 counts value in 2048-byte sectors, mode 2 in 2352-byte raw
// sectors with the data 24 bytes in, and mode 3 takes it as a plain byte offset, as the offsets
// expected further down show.
struct project_entry {
    std::string path;
    unsigned char mode;
    int32_t value;
};

// Builds a project file in memory: the magic, a 50-byte description, an entry count, then for each
// entry a length byte, the path, a mode byte and a 32-bit value. The tests write these bytes
// themselves so that they can also make files that are cut short or hold odd modes.
bytes project_bytes(const std::string& description, const std::vector<project_entry>& entries)
{
    bytes data = { 'p', 'p', 'j', '1', '0' };
    std::string field = description;
    // Pads a short description with NULs and would cut a longer one. A description of exactly 50
    // characters fills the field and leaves no NUL to end it, which the list test makes use of.
    field.resize(50, '\0');
    data.insert(data.end(), field.begin(), field.end());
    put_int32(&data, static_cast<int32_t>(entries.size()));
    for (const project_entry& entry : entries) {
        // The length is a single byte, so a path may have at most 255 characters; a longer one
        // would wrap and no longer match the bytes that follow. Absolute paths below the scratch
        // folder count against this limit too.
        data.push_back(static_cast<unsigned char>(entry.path.size()));
        data.insert(data.end(), entry.path.begin(), entry.path.end());
        data.push_back(entry.mode);
        put_int32(&data, entry.value);
    }
    return data;
}

// A fresh dialog, as the program opens it, working in the scratch folder.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        fake::reset();
    }
    void TearDown() override
    {
        // Checks that the messages and choices a test has scripted were used up, so a message box
        // that never came fails the test even when its patch is right.
        fake::expect_script_done();
        scratch::leave();
    }

    // The dialog's Create PPF after Load Project: the chooser moves into each folder.
    void dialog_build(const fs::path& project, const fs::path& patch,
        const std::vector<std::string>& missing_answered_yes, bool diz)
    {
        // The whole script is laid down ahead of the click that uses it. Messages are expected in
        // the order the build gives them: missing files, then the file_id.diz question, then the
        // report of success.
        fake::choose(project.string());
        fake::click(IDC_LOAD_PROJECT);
        for (const std::string& name : missing_answered_yes)
            fake::expect_message("File " + name + " not found! Continuing with next file?",
                MB_ICONWARNING | MB_YESNO, IDYES);
        if (diz)
            fake::expect_message(DIZ_QUESTION, MB_ICONQUESTION | MB_YESNO, IDYES);
        fake::expect_message(
            "File " + patch.string() + " created!", MB_ICONINFORMATION, IDOK, "OK");
        fake::choose(patch.string());
        fake::click(IDC_CREATE);
        fake::expect_script_done();
    }

    // The absolute scratch folder. Expected messages are put together from it, so it has to be
    // spelled as the program spells its own paths.
    fs::path root;
};

// One insert described for both programs: the button and the option choose the same mode, and
// position is the very text given to each, so the parsing of numbers is compared as well as the
// patch.
struct insert_case {
    int mode_button;
    const char* option;
    const char* position;
    const char* description;
    size_t file_size;
    bool diz;
    int32_t first_offset;
};

// Runs each case through the dialog and then the CLI on the same file, checks the dialog's patch
// against known values, and asks for equal bytes. The cases cover the three modes, decimal and
// hexadecimal positions in either letter case, and sizes around the 255-byte record limit: 256
// bytes need a second record for the last byte.
TEST_F(Cli, InsertMakesTheDialogsPatchInEveryMode)
{
    // Offsets worked out by hand: ISO sector 16 is 16 * 2048 = 32768, raw sector 0x10 is 16 * 2352
    // + 24 = 37656, and 0X1A is 26. "000123" must be read as decimal 123, not as octal 83. The
    // long description has 49 characters, the most a patch can hold.
    const insert_case cases[] = {
        { IDC_MODE_ISO, "--iso", "16", "Title screen fix", 600, false, 16 * 2048 },
        { IDC_MODE_BIN, "--bin", "0x10", "", 5000, true, 16 * 2352 + 24 },
        { IDC_MODE_OFFSET, "--offset", "0X1A", "0123456789012345678901234567890123456789012345678",
            256, false, 26 },
        { IDC_MODE_ISO, "--iso", "000123", "leading zeros", 1, true, 123 * 2048 },
    };
    int index = 0;
    for (const insert_case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.position);
        // Each case gets its own folder, so a file_id.diz left by one case cannot raise the
        // question in the next. The index is stepped here, so the pattern below is seeded with 1
        // to 4 and the inserted data differs between cases.
        fs::path work = root / ("case" + std::to_string(index++));
        fs::path out = work / "out";
        fs::create_directories(out);
        scratch::write_file(work / "title.tim", scratch::pattern(c.file_size, index));
        if (c.diz)
            scratch::write_file(out / "file_id.diz", std::string("Made by a script\n\0\0", 19));

        // SetUp resets the dialog once for the whole test; this clears the texts and the mode left
        // by the case before.
        fake::reset();
        fake::set_text(IDC_INSERT_FILE, (work / "title.tim").string());
        fake::set_text(IDC_DESCRIPTION, c.description);
        fake::set_text(IDC_POSITION, c.position);
        fake::click(c.mode_button);
        // The question is scripted only where the file was written. Without file_id.diz beside the
        // patch, no such message may come.
        if (c.diz)
            fake::expect_message(DIZ_QUESTION, MB_ICONQUESTION | MB_YESNO, IDYES);
        fake::expect_message(
            "File " + (out / "dialog.ppf").string() + " created!", MB_ICONINFORMATION, IDOK, "OK");
        fake::choose((out / "dialog.ppf").string());
        fake::click(IDC_CREATE);
        fake::expect_script_done();

        // FILE relative to where the program runs, -o without an extension.
        std::vector<std::string> args = { "insert", "title.tim", c.option, c.position,
            "--description", c.description, "-o", "out/cli" };
        if (c.diz)
            args.push_back("--diz");
        cli::run_result run = cli::run(work, args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The CLI was given "out/cli" and must report the full path with .ppf added, in the words
        // of the dialog's message box.
        EXPECT_EQ(run.out, "File " + (out / "cli.ppf").string() + " created!\n");
        // With --diz the question and its answer are still told, but on stderr, so stdout holds
        // the result line alone.
        EXPECT_EQ(run.err,
            c.diz ? std::string("sectorsmith-cli: ") + DIZ_QUESTION + " Yes (--diz)\n" : "");

        // The dialog's patch is what it should be, so equal patches are right ones.
        patch_summary dialog = summary_of(out / "dialog.ppf");
        EXPECT_EQ(dialog.description, c.description);
        EXPECT_EQ(dialog.data_bytes, c.file_size);
        EXPECT_EQ(dialog.lowest_offset, c.first_offset);
        // The file was written with two NULs after its newline, 19 bytes in all; the text read
        // back from the patch ends at the newline.
        EXPECT_EQ(dialog.diz_text, c.diz ? "Made by a script\n" : "");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole patches.
        EXPECT_TRUE(scratch::read_file(out / "cli.ppf") == scratch::read_file(out / "dialog.ppf"));
    }
}

// Holds the size limit at its edge: 3072 bytes are taken and 3073 are refused, and without the
// option the size does not matter. In each case the patch is made with its 300 data bytes, even
// where the run ends in status 1.
TEST_F(Cli, TheDizQuestionIsAnsweredByTheOption)
{
    fs::create_directories(root / "out");
    scratch::write_file(root / "a.bin", scratch::pattern(300));
    const std::string asked = std::string("sectorsmith-cli: ") + DIZ_QUESTION;
    const struct {
        size_t diz_size;
        bool option;
        int status;
        std::string err;
    } cases[] = {
        // Without --diz the trailer is not asked for, so nothing is said of it.
        { 3, false, 0, "" },
        { 3073, false, 0, "" },
        { 3072, true, 0, asked + " Yes (--diz)\n" },
        // Too large: the patch is made without it, and the warning fails the run.
        { 3073, true, 1,
            asked
                + " Yes (--diz)\nsectorsmith-cli: file_id.diz size is greater than 3072 bytes! "
                  "file_id.diz not added!\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diz_size);
        // Written anew for each case, as is p.ppf, so the summary read below belongs to this
        // round.
        scratch::write_file(root / "out" / "file_id.diz", std::string(c.diz_size, 'z'));
        std::vector<std::string> args = { "insert", "a.bin", "--iso", "1", "-o", "out/p.ppf" };
        if (c.option)
            args.push_back("--diz");
        cli::run_result run = cli::run(root, args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "File " + (root / "out" / "p.ppf").string() + " created!\n");
        patch_summary made = summary_of(root / "out" / "p.ppf");
        EXPECT_EQ(made.data_bytes, 300u);
        // The size alone decides here, since the one 3072-byte case is also the one that both asks
        // for the trailer and keeps within the limit.
        EXPECT_EQ(made.diz_text, c.diz_size == 3072 ? std::string(3072, 'z') : "");
    }
}

// A command line that must fail. Status 1 stands for input that cannot be used, status 2 for a
// wrongly formed command line; message leaves out the "sectorsmith-cli: " prefix, which the tests
// add.
struct refusal_case {
    std::vector<std::string> args;
    int status;
    std::string message; // the first line on stderr
};

// Each command fails for one reason and must leave the folder as it was. Most name "old" as
// output, which stands for old.ppf, a file that already exists: a refusal that came only after the
// output had been opened would destroy its text.
TEST_F(Cli, InsertRefusesBadInputsWithTheDialogsTexts)
{
    scratch::write_file(root / "a.bin", scratch::pattern(10));
    scratch::write_file(root / "empty.bin", "");
    scratch::write_file(root / "old.ppf", "PPF20, an earlier patch");
    fs::create_directories(root / "folder");
    // Made to measure: the root, a slash and the name come to 261 characters whatever the root's
    // length, matching the number in the message. The root itself must be shorter than 260
    // characters, or the unsigned subtraction wraps.
    const std::string long_name(260 - root.string().size(), 'n');
    const std::string sector_rule = "a SECTOR is decimal or 0x-hexadecimal, 0 to 2147483647.";
    const std::string offset_rule = "an OFFSET is decimal or 0x-hexadecimal, 0 to 2147483647 in a "
                                    "PPF 2.0 patch (9223372036854775807 with --ppf3).";
    // Limits are tried just past their edge: 2147483648 and 0x80000000 are one more than a signed
    // 32-bit value holds. Being no number and being too large are told apart. A position can be
    // valid while the data is not: offset 2147483640 with 10 bytes ends at 2147483649. In the
    // escape case the control byte must come out as the visible text \x1b, so it never reaches the
    // terminal raw.
    const refusal_case cases[] = {
        { { "insert", "a.bin", "--iso", "", "-o", "old" }, 1, "Enter Sector!" },
        { { "insert", "a.bin", "--offset", "", "-o", "old" }, 1, "Enter Offset!" },
        { { "insert", "a.bin", "--iso", "0x", "-o", "old" }, 1,
            "Invalid Sector! \"0x\" is no number: " + sector_rule },
        { { "insert", "a.bin", "--bin", "0xG1", "-o", "old" }, 1,
            "Invalid Sector! \"0xG1\" is no number: " + sector_rule },
        { { "insert", "a.bin", "--bin", " 12", "-o", "old" }, 1,
            "Invalid Sector! \" 12\" is no number: " + sector_rule },
        { { "insert", "a.bin", "--bin", "0x80000000", "-o", "old" }, 1,
            "Invalid Sector! \"0x80000000\" is too large: " + sector_rule },
        { { "insert", "a.bin", "--iso", "2147483648", "--ppf3", "-o", "old" }, 1,
            "Invalid Sector! \"2147483648\" is too large: " + sector_rule },
        { { "insert", "a.bin", "--offset", "-5", "-o", "old" }, 1,
            "Invalid Offset! \"-5\" is no number: " + offset_rule },
        { { "insert", "a.bin", "--offset", "1e3", "-o", "old" }, 1,
            "Invalid Offset! \"1e3\" is no number: " + offset_rule },
        { { "insert", "a.bin", "--offset", "0x0x10", "-o", "old" }, 1,
            "Invalid Offset! \"0x0x10\" is no number: " + offset_rule },
        { { "insert", "a.bin", "--offset", "2147483648", "-o", "old" }, 1,
            "Invalid Offset! \"2147483648\" is too large: " + offset_rule },
        { { "insert", "a.bin", "--offset", "0x8000000000000000", "--ppf3", "-o", "old" }, 1,
            "Invalid Offset! \"0x8000000000000000\" is too large: an OFFSET is decimal or "
            "0x-hexadecimal, 0 to 9223372036854775807." },
        { { "insert", "a.bin", "--offset", "1\x1b[2J", "-o", "old" }, 1,
            "Invalid Offset! \"1\\x1b[2J\" is no number: " + offset_rule },
        { { "insert", "a.bin", "-o", "old" }, 2,
            "Select Insert Mode! Give --iso SECTOR, --bin SECTOR, --offset OFFSET or --as PATH." },
        { { "insert", "", "--iso", "1", "-o", "old" }, 1, "Choose a file to insert!" },
        { { "insert", "empty.bin", "--iso", "1", "-o", "old" }, 1,
            "Nothing to insert! File " + (root / "old.ppf").string() + " not created!" },
        // Sector 2147483647 of raw sectors: 24 bytes into it, 10 bytes on.
        { { "insert", "a.bin", "--bin", "2147483647", "-o", "old" }, 1,
            "File " + (root / "a.bin").string()
                + " does not fit at that position! Its 10 bytes would take bytes 5050881537768 "
                  "to 5050881537777 (sector 2147483647), past 2147483647, the last byte a PPF "
                  "2.0 patch reaches." },
        { { "insert", "a.bin", "--offset", "2147483640", "-o", "old" }, 1,
            "File " + (root / "a.bin").string()
                + " does not fit at that position! Its 10 bytes would take bytes 2147483640 to "
                  "2147483649, past 2147483647, the last byte a PPF 2.0 patch reaches." },
        { { "insert", "a.bin", "--offset", "9223372036854775800", "--ppf3", "-o", "old" }, 1,
            "File " + (root / "a.bin").string()
                + " does not fit at that position! Its 10 bytes would take bytes "
                  "9223372036854775800 to beyond 9223372036854775807, past 9223372036854775807, "
                  "the last byte a PPF 3.0 patch reaches." },
        { { "insert", "gone.bin", "--iso", "1", "-o", "old" }, 1,
            "File " + (root / "gone.bin").string() + " not found! Looked for "
                + (root / "gone.bin").string() + ": No such file or directory." },
        { { "insert", "folder", "--iso", "1", "-o", "old" }, 1,
            "File " + (root / "folder").string() + " is a folder, not a file!" },
        { { "insert", long_name, "--iso", "1", "-o", "old" }, 1,
            "the path of FILE is 261 characters long once made absolute, more than the 255 a path "
            "can hold: "
                + (root / long_name).string() },
        { { "insert", "a.bin", "--iso", "1", "--description", std::string(50, 'd'), "-o", "old" },
            1, "the description is 50 characters long, more than the 49 a patch can hold" },
        { { "insert", "a.bin", "--iso", "1", "--bin", "2", "-o", "old" }, 2,
            "give only one of --iso, --bin, --offset and --as" },
        { { "insert", "a.bin", "--iso", "1", "-o", "nowhere/p" }, 1,
            "cannot enter the folder of the patch, " + (root / "nowhere").string()
                + ": No such file or directory" },
        { { "insert", "a.bin", "--iso", "1" }, 2, "insert needs -o PATCH" },
        { { "insert", "a.bin", "--iso" }, 2, "option --iso needs a SECTOR" },
        { { "insert", "a.bin", "--iso", "-o", "old" }, 2, "option --iso needs a SECTOR" },
        { { "insert", "a.bin", "--iso", "1", "--skip-missing", "-o", "old" }, 2,
            "unknown option --skip-missing for this command" },
        { { "insert", "a.bin", "b.bin", "--iso", "1", "-o", "old" }, 2, "insert takes one FILE" },
        { { "patch", "a.bin" }, 2, "unknown command patch" },
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.message);
        cli::run_result run = cli::run(root, c.args);
        EXPECT_EQ(run.status, c.status);
        // Only the first line is compared here, because a usage error adds a hint on a second
        // line.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "sectorsmith-cli: " + c.message);
        // A usage error ends with a pointer to help: that of insert when the command was known,
        // the general one when the command itself was not. Status 1 prints a single line, so its
        // first newline must also be the last character.
        if (c.status == 2)
            EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
                c.args[0] == "patch" ? "Try 'sectorsmith-cli --help'.\n"
                                     : "Try 'sectorsmith-cli insert --help'.\n");
        else
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one message, nothing more";
        EXPECT_EQ(run.out, "");
        // The earlier patch must be intact, and no file may appear under the name without its
        // extension.
        EXPECT_EQ(as_text(scratch::read_file(root / "old.ppf")), "PPF20, an earlier patch");
        EXPECT_FALSE(fs::exists(root / "old"));
    }
}

// Checks where paths start from. The project's own path and the output are relative to the folder
// the program runs in, bare entry names to the folder of the patch, and an absolute entry is taken
// as it is. One file is entered twice, in two modes, and must be inserted twice.
TEST_F(Cli, BuildMakesTheDialogsPatchFromAProject)
{
    fs::create_directories(root / "proj");
    fs::create_directories(root / "release");
    // Bare names are found beside the patch, as after the dialog's patch chooser.
    scratch::write_file(root / "release" / "intro.str", scratch::pattern(700, 3));
    scratch::write_file(root / "elsewhere.bin", scratch::pattern(255, 4));
    scratch::write_file(root / "release" / "file_id.diz", "Translation v2");
    scratch::write_file(root / "proj" / "t.ppj",
        project_bytes("Translation",
            { { "intro.str", 2, 500 }, { (root / "elsewhere.bin").string(), 3, 99 },
                { "intro.str", 1, 0x20 } }));

    dialog_build(root / "proj" / "t.ppj", root / "release" / "dialog.ppf", {}, true);
    cli::run_result run
        = cli::run(root, { "build", "proj/t.ppj", "--diz", "-o", "release/cli.ppf" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "File " + (root / "release" / "cli.ppf").string() + " created!\n");

    patch_summary dialog = summary_of(root / "release" / "dialog.ppf");
    EXPECT_EQ(dialog.description, "Translation");
    // intro.str counts once for each of its two entries, 1655 bytes in total.
    EXPECT_EQ(dialog.data_bytes, 700u + 255u + 700u);
    // The lowest offset comes from the second entry, a plain offset of 99. The others land higher,
    // at 500 * 2352 + 24 = 1176024 and 32 * 2048 = 65536, so entries need not be in order of
    // offset.
    EXPECT_EQ(dialog.lowest_offset, 99);
    EXPECT_EQ(dialog.diz_text, "Translation v2");
    EXPECT_TRUE(scratch::read_file(root / "release" / "cli.ppf")
        == scratch::read_file(root / "release" / "dialog.ppf"));
}

// The missing entry stands between two good ones, so a build that stops would already have had
// data to write, and one that skips has to carry on with the third entry.
TEST_F(Cli, BuildWithAMissingFileStopsUnlessToldToSkipIt)
{
    fs::create_directories(root / "out");
    scratch::write_file(root / "out" / "one.bin", scratch::pattern(400, 1));
    scratch::write_file(root / "out" / "three.bin", scratch::pattern(90, 3));
    scratch::write_file(root / "p.ppj",
        project_bytes(
            "Skips", { { "one.bin", 1, 16 }, { "two.bin", 3, 4096 }, { "three.bin", 2, 7 } }));
    scratch::write_file(root / "out" / "cli.ppf", "PPF20, an earlier patch");
    // The entry's path is looked up in the patch's folder; the build says so, and what
    // becomes of the entry.
    const std::string missing = "File two.bin not found! Looked for "
        + (root / "out" / "two.bin").string()
        + ", as relative paths are taken from the patch's folder: No such file or directory.";

    cli::run_result stopped = cli::run(root, { "build", "p.ppj", "-o", "out/cli.ppf" });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err,
        "sectorsmith-cli: " + missing
            + " The build stopped at this entry; --skip-missing goes past it.\n");
    // A stopped build leaves the patch that was there before, with nothing of the first entry
    // written into it.
    EXPECT_EQ(as_text(scratch::read_file(root / "out" / "cli.ppf")), "PPF20, an earlier patch");

    // In the dialog, Yes to "Continuing with next file?" is the counterpart of --skip-missing, so
    // both must give the same patch.
    dialog_build(root / "p.ppj", root / "out" / "dialog.ppf", { "two.bin" }, false);
    cli::run_result skipped
        = cli::run(root, { "build", "p.ppj", "--skip-missing", "-o", "out/cli.ppf" });
    // Skipping on request counts as success; the missing file is still reported on stderr.
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(skipped.err,
        "sectorsmith-cli: " + missing + " The build goes past this entry (--skip-missing).\n");
    EXPECT_EQ(skipped.out, "File " + (root / "out" / "cli.ppf").string() + " created!\n");
    patch_summary dialog = summary_of(root / "out" / "dialog.ppf");
    EXPECT_EQ(dialog.data_bytes, 400u + 90u);
    // Entry three.bin at raw sector 7 gives 7 * 2352 + 24 = 16488, below one.bin at 16 * 2048 =
    // 32768.
    EXPECT_EQ(dialog.lowest_offset, 7 * 2352 + 24);
    // The highest offset is where the last record starts, not the last byte written: the 400 bytes
    // of one.bin are split into 255 and 145, and the second piece starts at 32768 + 255 = 33023.
    EXPECT_EQ(dialog.highest_offset, 16 * 2048 + 255);
    EXPECT_TRUE(scratch::read_file(root / "out" / "cli.ppf")
        == scratch::read_file(root / "out" / "dialog.ppf"));
}

// A folder, FIFO, socket or device named as an insert, alone or in a project, is named
// for what it is (the dialog says "not found" of them), and nothing waits on a FIFO.
TEST_F(Cli, AnInsertThatIsNoFileIsNamedForWhatItIs)
{
    fs::create_directories(root / "folder");
    // No process ever opens the other end, so a program that opened this for reading in the usual
    // blocking way would hang the test.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path has to fit the small fixed array of sockaddr_un, so the scratch folder's path must
    // be short; a cut path would put the socket under another name than the one tested.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "socket").c_str());
    // Binding is what creates the socket's entry in the file system. Nothing connects to it, so no
    // listen call is needed.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string name;
        const char* kind;
    } cases[] = {
        { (root / "folder").string(), "a folder" },
        { (root / "fifo").string(), "a FIFO" },
        { (root / "socket").string(), "a socket" },
        { "/dev/null", "a device" },
    };
    scratch::write_file(root / "a.bin", scratch::pattern(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli::run_result run = cli::run(root, { "insert", c.name, "--iso", "1", "-o", "p.ppf" });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "sectorsmith-cli: File " + c.name + " is " + c.kind + ", not a file!\n");
        // Holds in later rounds only because the patch built at the end of each round is removed.
        EXPECT_FALSE(fs::exists(root / "p.ppf"));

        // The second entry is an ordinary file, so the build still has something to put in the
        // patch after going past the first.
        scratch::write_file(root / "p.ppj",
            project_bytes("Kinds", { { c.name, 1, 16 }, { (root / "a.bin").string(), 1, 20 } }));
        run = cli::run(root, { "build", "p.ppj", "--skip-missing", "-o", "p.ppf" });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err,
            "sectorsmith-cli: File " + c.name + " is " + c.kind
                + ", not a file! The build goes past this entry (--skip-missing).\n");
        EXPECT_TRUE(fs::exists(root / "p.ppf"));
        fs::remove(root / "p.ppf");
    }
    close(listener);
}

// A long list costs its entries and little more: a build without an image, list and
// list --json of 100,000 entries each hold no more than 300 bytes an entry (an entry
// itself takes some 288) and 4 MiB (the build's buffers, filled now) beyond what the same
// command takes for one entry.
TEST_F(Cli, ALongListTakesLittleMoreMemoryThanItsEntries)
{
    constexpr int32_t COUNT = 100000;
    scratch::write_file(root / "a.bin", scratch::pattern(16));
    std::vector<project_entry> entries;
    // Offsets rise by the size of a.bin, 16 bytes, so the inserts lie end to end without
    // overlapping; the last starts at 1599984, well within 32 bits.
    for (int32_t i = 0; i < COUNT; ++i)
        entries.push_back({ "a.bin", 3, 16 * i });
    scratch::write_file(root / "long.ppj", project_bytes("Long", entries));
    // Keeps the first entry alone, so the baseline project differs from the long one only in its
    // number of entries.
    entries.resize(1);
    scratch::write_file(root / "one.ppj", project_bytes("Long", entries));
    // PROJECT is a placeholder at index 1, replaced below by the short or the long project.
    const std::vector<std::string> commands[] = {
        { "build", "PROJECT", "-o", "p.ppf" },
        { "list", "PROJECT" },
        { "list", "PROJECT", "--json" },
    };
    for (const std::vector<std::string>& command : commands) {
        // Index 0 holds the peak for one entry and index 1 that for the long list. Their
        // difference takes out what the program needs just to run.
        long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args = command;
            args[1] = i == 0 ? "one.ppj" : "long.ppj";
            cli::run_result run = cli::run_measured(root, args);
            SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 2 ? " " + args[2] : ""));
            EXPECT_EQ(run.status, 0) << run.err;
            if (args[0] == "list") {
                // Proves that the whole list was really printed. Plain output has a description
                // line and one line an entry; JSON has 5 fixed lines and 6 an entry, so 100,000
                // entries give 100001 and 600005 lines.
                EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
                    (args.size() > 2 ? 6 : 1) * (i == 0 ? 1 : COUNT) + (args.size() > 2 ? 5 : 1));
            }
            peak[i] = run.peak_kib;
        }
        std::cout << "[ measured ] " << command[0] << (command.size() == 3 ? " --json" : "") << ": "
                  << peak[0] << " KiB for one entry, " << peak[1] << " KiB for " << COUNT << "\n";
        // The figures are printed in any case, but the limit is checked only where the build of
        // the tests can measure memory meaningfully. It comes to 30000000 / 1024 = 29296 KiB for
        // the entries and 4096 KiB of slack, 33392 KiB together.
        if (cli::measures_resources) {
            EXPECT_LT(peak[1] - peak[0], COUNT * 300L / 1024 + 4096);
        }
    }
}

// Neither a project that cannot be read or built nor a wrong command line may leave an output
// file, under the name as given or with .ppf added.
TEST_F(Cli, BuildRefusesAProjectItCannotUse)
{
    scratch::write_file(root / "empty.ppj", project_bytes("Nothing here", {}));
    bytes cut = project_bytes("Cut", { { "a.bin", 1, 1 } });
    // Takes away half of the last entry's 4-byte value, so the header, count and path are sound
    // and only the end is missing.
    cut.resize(cut.size() - 2);
    scratch::write_file(root / "cut.ppj", cut);
    const refusal_case cases[] = {
        { { "build", "empty.ppj", "-o", "x" }, 1,
            "project empty.ppj holds no entries: nothing to build" },
        { { "build", "none.ppj", "-o", "x" }, 1,
            "File none.ppj not found! Looked for " + (root / "none.ppj").string()
                + ": No such file or directory." },
        { { "build", "cut.ppj", "-o", "x" }, 1, "File cut.ppj is incomplete!" },
        { { "build", "empty.ppj" }, 2, "build needs -o PATCH" },
        { { "build", "empty.ppj", "--iso", "1", "-o", "x" }, 2,
            "unknown option --iso for this command" },
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.message);
        cli::run_result run = cli::run(root, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "sectorsmith-cli: " + c.message);
        EXPECT_FALSE(fs::exists(root / "x.ppf"));
        EXPECT_FALSE(fs::exists(root / "x"));
    }
}

// Checks the CLI's output against literal text and also against the lines the dialog shows after
// loading the same project, so neither can drift away from the other.
TEST_F(Cli, ListPrintsTheDescriptionAndTheListBoxLines)
{
    bytes example = project_bytes("", { { "C:\\a\\x.bin", 1, 16 }, { "D:\\y.dat", 3, 2048 } });
    // Guards the hand-made layout: 5 + 50 + 4 = 59 bytes before the entries, then 1 + 10 + 1 + 4 =
    // 16 and 1 + 8 + 1 + 4 = 14.
    ASSERT_EQ(example.size(), 89u);
    scratch::write_file(root / "example.ppj", example);

    cli::run_result run = cli::run(root, { "list", "example.ppj" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // '\' separates nothing on this platform, so the whole stored path shows.
    EXPECT_EQ(run.out,
        "Description: \n"
        "C:\\a\\x.bin - Mode 1 - 0x10\n"
        "D:\\y.dat - Mode 3 - 0x800\n");

    fake::choose((root / "example.ppj").string());
    fake::click(IDC_LOAD_PROJECT);
    std::string dialog_lines = "Description: " + fake::text(IDC_DESCRIPTION) + "\n";
    for (const std::string& line : fake::lines())
        dialog_lines += line + "\n";
    EXPECT_EQ(run.out, dialog_lines);

    // Values at the edge of the format: a description filling its field with no NUL, a path with
    // folders, of which only the last part is shown, a mode no insert uses, and -1, which must
    // print as unsigned hexadecimal.
    scratch::write_file(root / "named.ppj",
        project_bytes(
            std::string(50, 'D'), { { "/cd/intro.str", 2, 500 }, { "odd.bin", 200, -1 } }));
    run = cli::run(root, { "list", "named.ppj" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
        "Description: " + std::string(50, 'D')
            + "\n"
              "intro.str - Mode 2 - 0x1f4\n"
              "odd.bin - Mode 200 - 0xffffffff\n");

    run = cli::run(root, { "list", "missing.ppj" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
        "sectorsmith-cli: File missing.ppj not found! Looked for " + (root / "missing.ppj").string()
            + ": No such file or directory.\n");
}

// Takes one patch made by the CLI itself and one put together by hand that the CLI would not
// write, and compares the whole report for both.
TEST_F(Cli, ShowDescribesAGoodPatch)
{
    scratch::write_file(root / "a.bin", scratch::pattern(600));
    scratch::write_file(root / "file_id.diz", std::string("Line one\nLine two\0\0", 19));
    ASSERT_EQ(cli::run(root,
                  { "insert", "a.bin", "--bin", "16", "--description", "Show me", "--diz", "-o",
                      "p.ppf" })
                  .status,
        0);

    cli::run_result run = cli::run(root, { "show", "p.ppf" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // 600 bytes make records of 255, 255 and 90. The first starts at 16 * 2352 + 24 = 37656 and
    // the last 510 bytes further on, at 38166.
    EXPECT_EQ(run.out,
        "Description: Show me\n"
        "Format: PPF 2.0\n"
        "Image check: none\n"
        "Records: 3\n"
        "Data bytes: 600\n"
        "Lowest offset: 37656 (0x9318)\n"
        "Highest offset: 38166 (0x9516)\n"
        "file_id.diz: 18 bytes\n"
        "Line one\n"
        "Line two\n");

    // A foreign patch: records out of order, a negative offset, no trailer.
    bytes foreign = scratch::read_file(root / "p.ppf");
    // Keeps the header and its description and drops the records and the trailer, so the records
    // added next are the whole body.
    foreign.resize(HEADER_SIZE);
    put_int32(&foreign, 5000);
    foreign.push_back(2);
    foreign.insert(foreign.end(), { 'h', 'i' });
    // A record with no data at a negative offset. It adds nothing to the data bytes but does count
    // as a record and sets the lowest offset, which is shown signed in decimal and as its 32-bit
    // pattern in hexadecimal.
    put_int32(&foreign, -24);
    foreign.push_back(0);
    scratch::write_file(root / "foreign.ppf", foreign);
    run = cli::run(root, { "show", "foreign.ppf" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
        "Description: Show me\n"
        "Format: PPF 2.0\n"
        "Image check: none\n"
        "Records: 2\n"
        "Data bytes: 2\n"
        "Lowest offset: -24 (0xffffffe8)\n"
        "Highest offset: 5000 (0x1388)\n"
        "file_id.diz: none\n");
}

// Makes two good patches from the same input, one with a trailer and one without, then damages
// copies of them by cutting the end or changing one byte. Each must be refused with the exact
// place and reason, and with nothing on stdout.
TEST_F(Cli, ShowRefusesTruncatedAndGarbledPatches)
{
    scratch::write_file(root / "a.bin", scratch::pattern(600));
    scratch::write_file(root / "file_id.diz", "abc");
    ASSERT_EQ(
        cli::run(root, { "insert", "a.bin", "--iso", "0", "--diz", "-o", "diz.ppf" }).status, 0);
    fs::remove(root / "file_id.diz");
    ASSERT_EQ(cli::run(root, { "insert", "a.bin", "--iso", "0", "-o", "plain.ppf" }).status, 0);
    const bytes with_diz = scratch::read_file(root / "diz.ppf");
    const bytes plain = scratch::read_file(root / "plain.ppf");
    // The trailer is an 18-byte opening marker, 4 bytes of text, a 16-byte closing marker and a
    // 4-byte length. The cases below use plain.size() as the place where the trailer starts in the
    // other patch, so the test stops here if that does not hold.
    ASSERT_EQ(with_diz.size(), plain.size() + 18 + 4 + 16 + 4);

    const std::string malformed = "is not a well-formed PPF 2.0 patch: ";
    // The name in what serves only to tell failures apart. The value to is an int so that -1 can
    // mean no change while 0xff remains a byte that can be written; at must lie below keep.
    const struct {
        const char* what;
        const bytes* from;
        size_t keep; // bytes kept from the start; the rest is cut off
        size_t at; // where a byte is changed, when to is not -1
        int to;
        std::string message;
    } cases[] = {
        { "empty file", &plain, 0, 0, -1,
            "is not a PPF 1.0, 2.0 or 3.0 patch: it begins with none of \"PPF10\", \"PPF20\" and "
            "\"PPF30\"" },
        { "wrong magic", &plain, plain.size(), 3, '9',
            "is not a PPF 1.0, 2.0 or 3.0 patch: it begins with none of \"PPF10\", \"PPF20\" and "
            "\"PPF30\"" },
        { "cut in the header", &plain, 1000, 0, -1,
            malformed + "it ends inside its 1084-byte header, after 1000 bytes" },
        { "cut in a record's data", &plain, plain.size() - 1, 0, -1,
            malformed
                + "the record at byte 1604 of length 90 runs past the end: only 89 data "
                  "bytes are left before the end of the file" },
        { "cut in a record's head", &plain, HEADER_SIZE + 260 + 3, 0, -1,
            malformed
                + "the record at byte 1344 has only 3 of its 5 head bytes before the end of "
                  "the file" },
        { "record length past the trailer", &with_diz, with_diz.size(), plain.size() - 91, 91,
            malformed
                + "the record at byte 1604 of length 91 runs past the end: only 90 data "
                  "bytes are left before the file_id.diz trailer" },
        { "trailer length too long", &with_diz, with_diz.size(), with_diz.size() - 4, 5,
            malformed
                + "it ends in \"@END_FILE_ID.DIZ\" with the length 5, which does not lead "
                  "back to a \"@BEGIN_FILE_ID.DIZ\" marker after the header" },
        { "trailer length negative", &with_diz, with_diz.size(), with_diz.size() - 1, 0xff,
            malformed
                + "it ends in \"@END_FILE_ID.DIZ\" with the length -16777212, which does not "
                  "lead back to a \"@BEGIN_FILE_ID.DIZ\" marker after the header" },
        { "opening marker garbled", &with_diz, with_diz.size(), plain.size() + 1, 'X',
            malformed
                + "it ends in \"@END_FILE_ID.DIZ\" with the length 4, which does not lead "
                  "back to a \"@BEGIN_FILE_ID.DIZ\" marker after the header" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the kept part, so the two good patches stay whole for the cases that follow.
        bytes damaged(c.from->begin(), c.from->begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.to >= 0)
            damaged[c.at] = static_cast<unsigned char>(c.to);
        scratch::write_file(root / "bad.ppf", damaged);
        cli::run_result run = cli::run(root, { "show", "bad.ppf" });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "sectorsmith-cli: bad.ppf " + c.message + ".\n");
    }

    cli::run_result missing = cli::run(root, { "show", "nope.ppf" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "sectorsmith-cli: nope.ppf cannot be opened.\n");
}

// Pins the help texts by the words they must hold rather than in full, so wording around them can
// change. The different ways of asking for the same help must print the same text.
TEST_F(Cli, HelpAndVersion)
{
    cli::run_result help = cli::run(root, { "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The last item contains a line break, so it also fixes where that sentence of the help wraps.
    for (const char* word : { "usage: sectorsmith-cli insert FILE", "build PROJECT", "build RECIPE",
             "list PROJECT", "list RECIPE", "recipe PROJECT", "show PATCH", "files IMAGE", "--iso",
             "--bin", "--offset", "--description", "--diz", "--skip-missing", "-o PATCH",
             "--version", "help COMMAND", "looked up in\nthe folder of PATCH" })
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(cli::run(root, { "help" }).out, help.out);
    // A general option before --help must not change what is printed.
    EXPECT_EQ(cli::run(root, { "-q", "--help" }).out, help.out);

    // Each command's help: its usage, its options and examples, and nothing of the others.
    struct command_help {
        const char* command;
        std::vector<std::string> words;
        // Searched for as a plain substring, so a longer word that contains it would also fail the
        // check.
        const char* other; // a word of another command's help only
    };
    const command_help commands[] = {
        { "insert", { "--iso SECTOR", "--as PATH", "-o, --output PATCH", "--undo" }, "--strict" },
        { "build", { "--skip-missing", "--strict", "-o, --output PATCH", "--ppf3" }, "--as" },
        { "list", { "--json", "-q, --quiet" }, "--image" },
        { "show", { "--image IMAGE", "--json" }, "--output" },
        { "files", { "--json", "Rock Ridge" }, "--description" },
        { "recipe", { "recipe PROJECT", "builds the project's very patch" }, "--json" },
    };
    for (const command_help& c : commands) {
        SCOPED_TRACE(c.command);
        cli::run_result own = cli::run(root, { c.command, "--help" });
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.err, "");
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the help begins with the command's usage line.
        EXPECT_EQ(own.out.rfind(std::string("usage: sectorsmith-cli ") + c.command + " ", 0), 0u)
            << own.out;
        EXPECT_NE(own.out.find(std::string("Examples:\n  sectorsmith-cli ") + c.command + " "),
            std::string::npos);
        for (const std::string& word : c.words)
            EXPECT_NE(own.out.find(word), std::string::npos) << word;
        EXPECT_EQ(own.out.find(c.other), std::string::npos) << c.other;
        EXPECT_EQ(own.out.find("Commands:"), std::string::npos);
        EXPECT_EQ(cli::run(root, { "help", c.command }).out, own.out);
        // Asking for help wins over the rest of the line: --iso without a SECTOR, or unknown to
        // the command, would otherwise be a usage error.
        EXPECT_EQ(cli::run(root, { c.command, "a", "-h", "--iso" }).out, own.out);
    }

    cli::run_result version = cli::run(root, { "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "sectorsmith-cli 1.0\n");

    // No command at all is a usage error with status 2 and a hint on stderr, unlike an explicit
    // --help, which ends with status 0.
    cli::run_result bare = cli::run(root, {});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err, "sectorsmith-cli: name a command\nTry 'sectorsmith-cli --help'.\n");
}

} // namespace
