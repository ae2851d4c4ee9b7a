// The command line's conventions, run through the built program: the forms of its
// options, usage errors in one line, the name a patch is given, the refusal to replace a
// file that is no patch, and patches on standard output and input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;
using namespace std::string_literals;

namespace {

// Takes a std::string rather than a C string so that zero bytes survive. A caller whose text holds
// \0 has to write the literal with the s suffix, because a plain literal converted to std::string
// ends at its first zero.
bytes as_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// 30 raw sectors, each opening with the 12-byte sync.
bytes raw_image()
{
    // 30 * 2352 is 70560 bytes of filler; the loop then overwrites the first 12 bytes of each
    // sector and leaves the other 2340 as they were.
    bytes image = scratch::pattern(30 * 2352, 5);
    for (size_t sector = 0; sector < 30; ++sector) {
        unsigned char* at = image.data() + sector * 2352;
        at[0] = 0;
        // The end is exclusive, so this fills the ten bytes 1 to 10 between the two zeros at 0 and
        // 11.
        std::fill(at + 1, at + 11, 0xff);
        at[11] = 0;
    }
    return image;
}

// 40 sectors of 2048 bytes with "CD001" in the volume descriptor at sector 16.
bytes iso_image()
{
    bytes image = scratch::pattern(40 * 2048, 6);
    // The literal is split because a hex escape takes every hex digit that follows: in "\x01CD001"
    // the C, D, 0, 0 and 1 would all be read as part of the escape. Joined, the pieces give seven
    // bytes: 1, the five letters and digits, 1.
    const std::string descriptor = "\x01"
                                   "CD001\x01";
    // 16 * 2048 puts the descriptor at byte 32768; what comes before it stays as filler from the
    // pattern, not zeros.
    std::copy(descriptor.begin(), descriptor.end(), image.begin() + 16 * 2048);
    return image;
}

// As most discs have it: a system area of zeros before the volume descriptors, which
// must not pass for a patch whose rewrite stopped before its magic was written.
bytes iso_image_with_empty_system_area()
{
    bytes image = iso_image();
    // Stops just short of byte 32768, so the descriptor written by iso_image() is kept and is the
    // first thing in the image that is not zero.
    std::fill(image.begin(), image.begin() + 16 * 2048, 0);
    return image;
}

// Gives each test a new scratch folder holding a.bin and ref.ppf, a patch made by the program
// itself. The tests compare later output with those bytes, so they check that different routes
// give the same patch, not that the patch format is right.
class CliConventions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first, since the files below are written under the root it returns.
        root = scratch::enter();
        scratch::write_file(root / "a.bin", scratch::pattern(3000, 2));
        cli::run_result made = cli::run(root, { "insert", "a.bin", "--iso", "1", "-o", "ref.ppf" });
        // A fatal failure here makes GoogleTest skip the test body, so no test compares against an
        // empty reference. TearDown still runs.
        ASSERT_EQ(made.status, 0) << made.err;
        reference = scratch::read_file(root / "ref.ppf");
    }
    void TearDown() override { scratch::leave(); }

    fs::path root;
    bytes reference; // a.bin at ISO sector 1
};

// Each row inserts a.bin at ISO sector 1 by another spelling of the options, so each must write
// exactly the reference bytes. Only the file's name and the success line on standard output may
// differ.
TEST_F(CliConventions, OutputAndQuietInEveryForm)
{
    fs::create_directories(root / "rel.v1.0");
    const struct {
        std::vector<std::string> args;
        std::string patch; // the file written, from root
        bool quiet;
    } cases[] = {
        { { "insert", "a.bin", "--iso", "1", "-o", "p" }, "p.ppf", false },
        { { "insert", "a.bin", "--iso", "1", "-op" }, "p.ppf", false },
        { { "insert", "a.bin", "--iso", "1", "--output", "p" }, "p.ppf", false },
        { { "insert", "a.bin", "--iso=1", "--output=p" }, "p.ppf", false },
        { { "-q", "insert", "a.bin", "--iso", "1", "-o", "p" }, "p.ppf", true },
        { { "--quiet", "insert", "a.bin", "--iso", "1", "-o", "p" }, "p.ppf", true },
        { { "insert", "a.bin", "--quiet", "--iso", "1", "-o", "p" }, "p.ppf", true },
        // ".ppf" goes by the file name alone, whatever the folders are called.
        { { "insert", "a.bin", "--iso", "1", "-o", "rel.v1.0/trans" }, "rel.v1.0/trans.ppf",
            false },
        { { "insert", "a.bin", "--iso", "1", "-o", "rel.v1.0/trans.v2" }, "rel.v1.0/trans.v2",
            false },
        { { "insert", "a.bin", "--iso", "1", "-o", "-p" }, "-p.ppf", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.quiet ? " quiet" : ""));
        cli::run_result run = cli::run(root, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The success line gives the path from root with any added extension: -o p is reported as
        // p.ppf in the scratch folder, not as p.
        EXPECT_EQ(run.out, c.quiet ? "" : "File " + (root / c.patch).string() + " created!\n");
        // Compared inside EXPECT_TRUE so that a failure does not print both byte vectors.
        EXPECT_TRUE(scratch::read_file(root / c.patch) == reference);
        // Most rows write p.ppf again. Without the removal, a row that wrote nothing could pass on
        // the file left by the row before it.
        fs::remove(root / c.patch);
    }

    // A device keeps its name: no /dev/null.ppf is tried.
    cli::run_result device = cli::run(root, { "insert", "a.bin", "--iso", "1", "-o", "/dev/null" });
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(device.out, "File /dev/null created!\n");
    EXPECT_FALSE(fs::exists("/dev/null.ppf"));
}

// Rows name p.ppj and x.iso, which neither this test nor the fixture writes, so the usage problem
// has to be found before those files matter. An option standing where --iso or --offset wants its
// value counts as a missing value, whereas -o -p in the test above takes -p as the name.
TEST_F(CliConventions, AUsageErrorIsOneLineAndWhereTheHelpIs)
{
    const struct {
        std::vector<std::string> args;
        std::string problem;
        std::string command; // whose help is named; none for the overview
    } cases[] = {
        { { "insert", "a.bin", "--iso", "-o", "x" }, "option --iso needs a SECTOR", "insert" },
        { { "insert", "a.bin", "--offset", "--ppf3", "-o", "x" }, "option --offset needs an OFFSET",
            "insert" },
        { { "insert", "a.bin", "--iso", "1", "--output" }, "option --output needs a PATCH",
            "insert" },
        { { "insert", "a.bin", "--iso", "1", "-o", "" },
            "option -o needs a PATCH, not an empty name", "insert" },
        { { "insert", "a.bin", "--iso", "1", "-o", "x", "--output", "y" },
            "give --output only once", "insert" },
        { { "insert", "a.bin", "--offset", "1", "--as", "/A" },
            "give only one of --iso, --bin, --offset and --as", "insert" },
        { { "insert", "a.bin", "-o", "x" },
            "Select Insert Mode! Give --iso SECTOR, --bin SECTOR, --offset OFFSET or --as PATH.",
            "insert" },
        { { "insert", "a.bin", "--iso", "1", "--diz=yes", "-o", "x" },
            "option --diz takes no value", "insert" },
        { { "insert", "a.bin", "--iso", "1", "-qx", "-o", "x" },
            "unknown option -qx for this command", "insert" },
        { { "build", "p.ppj", "--undo", "--ppf3", "-o", "x" },
            "--undo needs --image: the undo bytes come from the image", "build" },
        { { "build", "p.ppj", "--force" }, "build needs -o PATCH", "build" },
        { { "list" }, "list takes one PROJECT", "list" },
        { { "show", "--json" }, "show takes one PATCH", "show" },
        { { "files", "--force", "x.iso" }, "unknown option --force for this command", "files" },
        { { "frob" }, "unknown command frob", "" },
        { { "-x", "list", "p.ppj" }, "unknown option -x before the command", "" },
        { { "help", "frob" }, "unknown command frob", "" },
        { { "help", "list", "show" }, "help takes one COMMAND", "" },
        { { "--version", "x" }, "--version takes nothing more", "" },
        { {}, "name a command", "" },
        { { "-q" }, "name a command", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        cli::run_result run = cli::run(root, c.args);
        // 2 marks a command line that is wrong in itself; the refusals tested further down, where
        // the command is well formed, end with 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // For { "list" } this expects "sectorsmith-cli: list takes one PROJECT" and then "Try
        // 'sectorsmith-cli list --help'."; with an empty command the second line is "Try
        // 'sectorsmith-cli --help'."
        EXPECT_EQ(run.err,
            "sectorsmith-cli: " + c.problem + "\nTry 'sectorsmith-cli "
                + (c.command.empty() ? "" : c.command + " ") + "--help'.\n");
        // Both spellings are checked, since -o x would normally become x.ppf.
        EXPECT_FALSE(fs::exists(root / "x.ppf"));
        EXPECT_FALSE(fs::exists(root / "x"));
    }
}

// Each row puts known content where the patch is to go and runs the command without --force. Rows
// with an empty looks must succeed at once; the others must be refused with the file untouched,
// then succeed when --force is added.
TEST_F(CliConventions, AFileThatIsNoPatchIsReplacedOnlyWithForce)
{
    // Both parts with zeros keep them: the 50 come from the count constructor and the last four
    // from an s literal.
    const bytes project = as_bytes(std::string("ppj10") + std::string(50, '\0') + "\0\0\0\0"s);
    const struct {
        const char* command; // insert a.bin, or build of a project of a.bin
        std::string given; // -o
        std::string file; // the file that -o names
        bytes held;
        std::string looks; // empty: a patch or empty, replaced as ever
    } cases[] = {
        { "insert", "game.bin", "game.bin", raw_image(), "it looks like a raw CD image" },
        { "build", "game.bin", "game.bin", raw_image(), "it looks like a raw CD image" },
        { "insert", "game.iso", "game.iso", iso_image(), "it looks like an ISO image" },
        { "insert", "game", "game.ppf", iso_image(), "it looks like an ISO image" },
        { "insert", "t.ppj", "t.ppj", project, "it looks like a sectorsmith project" },
        { "insert", "notes.txt", "notes.txt", as_bytes("hello\n"),
            "it holds 6 bytes of something else" },
        { "insert", "short.bin", "short.bin", as_bytes("PPF2"),
            "it holds 4 bytes of something else" },
        { "insert", "old.ppf", "old.ppf", as_bytes("PPF10 an old patch"), "" },
        { "insert", "old.ppf", "old.ppf", as_bytes("PPF20 an old patch"), "" },
        { "insert", "old.ppf", "old.ppf", as_bytes("PPF30 an old patch"), "" },
        { "insert", "empty.bin", "empty.bin", bytes {}, "" },
        { "insert", "zeros.iso", "zeros.iso", iso_image_with_empty_system_area(),
            "it looks like an ISO image" },
        // A rewrite in place cut short: its magic still zero, the method byte after it.
        { "insert", "cut.ppf", "cut.ppf", as_bytes("\0\0\0\0\0\x01 a patch cut short"s), "" },
    };
    // Has to describe a.bin at ISO sector 1, because the build row is compared with the reference
    // made by insert. "a.bin" is a literal of its own since "\x05a" would be read as the single
    // escape 0x5a.
    scratch::write_file(root / "job.ppj",
        as_bytes(std::string("ppj10") + std::string(50, '\0') + "\x01\0\0\0\x05"s + "a.bin"
            + "\x01\x01\0\0\0"s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given + " " + c.command);
        // Written anew for each row, as game.bin and old.ppf are used by several rows and hold a
        // finished patch after the previous one.
        scratch::write_file(root / c.file, c.held);
        // The command is made a std::string because comparing two const char* would compare
        // addresses. Both argument lists end with -o and its value, which the --force step below
        // depends on.
        std::vector<std::string> args = std::string(c.command) == "insert"
            ? std::vector<std::string> { "insert", "a.bin", "--iso", "1", "-o", c.given }
            : std::vector<std::string> { "build", "job.ppj", "-o", c.given };
        cli::run_result run = cli::run(root, args);
        if (c.looks.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(scratch::read_file(root / c.file) == reference);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // Names the file that would be replaced, not the text given: for -o game the message
        // speaks of game.ppf.
        EXPECT_EQ(run.err,
            "sectorsmith-cli: " + c.file + " is not a PPF patch (" + c.looks
                + "); --force replaces it anyway\n");
        EXPECT_TRUE(scratch::read_file(root / c.file) == c.held);

        // Two places before the end is just ahead of -o, so the option and its value stay
        // together: build job.ppj --force -o game.bin.
        args.insert(args.end() - 2, "--force");
        cli::run_result forced = cli::run(root, args);
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_TRUE(scratch::read_file(root / c.file) == reference);
    }

    // A link is judged by what it leads to, which stays as it was.
    scratch::write_file(root / "disc.bin", raw_image());
    // The target is relative and so is resolved from the link's own folder, which is root.
    fs::create_symlink("disc.bin", root / "link.bin");
    cli::run_result linked = cli::run(root, { "insert", "a.bin", "--iso", "1", "-o", "link.bin" });
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err,
        "sectorsmith-cli: link.bin is not a PPF patch (it looks like a raw CD image); --force "
        "replaces it anyway\n");
    // Calls raw_image() again for the expected bytes, which relies on scratch::pattern giving the
    // same bytes for the same arguments.
    EXPECT_TRUE(scratch::read_file(root / "disc.bin") == raw_image());
}

// The bare name release would otherwise get .ppf added, as p does; an existing folder of that name
// must be refused instead, with status 1 and not the 2 of a usage error.
TEST_F(CliConventions, AFolderIsRefusedAsThePatch)
{
    fs::create_directories(root / "release");
    for (const char* given : { "release/", "release", "release//" }) {
        SCOPED_TRACE(given);
        cli::run_result run = cli::run(root, { "insert", "a.bin", "--iso", "1", "-o", given });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        std::string folder = given;
        // The folder is echoed as typed and a slash added only if it lacks one: release gives
        // release/fix.ppf, while release// gives release//fix.ppf.
        EXPECT_EQ(run.err,
            "sectorsmith-cli: " + folder + " is a folder: -o names the patch file, such as "
                + folder + (folder.back() == '/' ? "" : "/") + "fix.ppf\n");
        EXPECT_TRUE(fs::is_empty(root / "release"));
    }
}

TEST_F(CliConventions, PatchesOnStandardOutputAndInput)
{
    scratch::write_file(root / "file_id.diz", std::string("Made for a pipe"));
    // Here file_id.diz exists but --diz is not given, and the result must still equal the
    // reference made before that file was written.
    cli::run_result made = cli::run(root, { "insert", "a.bin", "--iso", "1", "-o", "-" });
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err, "");
    // Standard output may carry nothing but the patch, so a "created!" line there would break this
    // comparison; the check above keeps it off standard error too.
    EXPECT_TRUE(as_bytes(made.out) == reference);

    // file_id.diz is looked up in the current folder, as for a patch named there.
    ASSERT_EQ(
        cli::run(root, { "insert", "a.bin", "--iso", "1", "--diz", "-o", "diz.ppf" }).status, 0);
    cli::run_result with_diz
        = cli::run(root, { "insert", "a.bin", "--iso", "1", "--diz", "-o", "-" });
    EXPECT_EQ(with_diz.status, 0);
    EXPECT_TRUE(as_bytes(with_diz.out) == scratch::read_file(root / "diz.ppf"));

    // On failure standard output stays empty, so whatever reads the pipe gets no partial patch.
    cli::run_result missing = cli::run(root, { "insert", "gone.bin", "--iso", "1", "-o", "-" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");

    // Makes sure show works on this patch first; otherwise the loop could pass by comparing two
    // equal failures.
    cli::run_result shown = cli::run(root, { "show", "ref.ppf" });
    ASSERT_EQ(shown.status, 0);
    // Only the first element spells out its type: the list's element type is deduced from it, and
    // the braced lists after it are converted to that type.
    for (const std::vector<std::string>& args : { std::vector<std::string> { "show", "-" },
             { "show", "--json", "-" }, { "show", "-", "--image", "a.bin" } }) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> from_file = args;
        // Replaces only arguments that are exactly "-", so --json is left alone. The same command
        // then reads ref.ppf by name and gives the expected result.
        std::replace(from_file.begin(), from_file.end(), std::string("-"), std::string("ref.ppf"));
        cli::run_result expected = cli::run(root, from_file);
        // The third argument supplies the bytes for standard input. Since all output must match
        // the run on ref.ppf, the report cannot name the source it was read from.
        cli::run_result piped = cli::run(root, args, &reference);
        EXPECT_EQ(piped.status, expected.status);
        EXPECT_EQ(piped.out, expected.out);
        EXPECT_EQ(piped.err, expected.err);
    }

    const bytes garbage = as_bytes("not a patch at all");
    cli::run_result refused = cli::run(root, { "show", "-" }, &garbage);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The message calls the source "standard input" rather than repeating the "-" that was typed.
    EXPECT_EQ(refused.err,
        "sectorsmith-cli: standard input is not a PPF 1.0, 2.0 or 3.0 patch: it begins with "
        "none of \"PPF10\", \"PPF20\" and \"PPF30\".\n");
}

} // namespace
