// End-to-end tests of recipes: sectorsmith-cli builds a recipe and the same entries from
// a project, and the two patches must be the same bytes; refusals name the recipe, the
// line and the key and write nothing; paths are the recipe's folder's, wherever the
// command runs; recipe PROJECT gives a recipe that builds the project's patch.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "support/applier.h"
#include "support/cli_run.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// One insert as write_project hands it to list_append. What value means depends on mode: a sector
// number for the BIN and ISO modes, a byte offset for INSERT_ABSOLUTE_OFFSET. It is signed, so a
// test can also store -1, which a recipe must refuse.
struct entry {
    std::string path;
    insert_mode mode;
    int32_t value;
};

// Each test gets a fresh scratch tree: rel holds recipes, with their source files in rel/build and
// patches in rel/out, while elsewhere is an unrelated folder to run the command from. A path
// resolved against the working folder instead of the recipe's therefore finds nothing.
class RecipeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        fake::reset();
        fs::create_directories(root / "rel/build");
        fs::create_directories(root / "rel/out");
        fs::create_directories(root / "elsewhere");
        // The three sources differ in length and in pattern argument, so mixed-up entries would
        // show in the patch bytes.
        scratch::write_file(root / "rel/build/title.tim", scratch::pattern(5000, 3));
        scratch::write_file(root / "rel/build/font.bin", scratch::pattern(700, 4));
        scratch::write_file(root / "rel/build/short.txt", scratch::pattern(10, 5));
    }
    void TearDown() override
    {
        fake::reset();
        scratch::leave();
    }

    // A project of entries (paths as given) written by the dialog's own save.
    void write_project(
        const fs::path& path, const std::string& description, const std::vector<entry>& entries)
    {
        // The insert list is shared by the whole process, so entries left by an earlier call would
        // end up in this project too.
        list_clear();
        for (const entry& e : entries)
            list_append(fake::dialog(), e.path.c_str(), e.mode, e.value);
        // Zeroing the whole buffer first removes the tail of a longer description from an earlier
        // call and leaves an empty one as all zeros. The description must fit patch_description,
        // because its own size alone sets the length of the copy.
        std::memset(patch_description, 0, sizeof patch_description);
        std::memcpy(patch_description, description.data(), description.size());
        // ASSERT_TRUE returns from the function it stands in, so this helper has to be void. On
        // failure the calling test still carries on, and the list is not cleared.
        ASSERT_TRUE(save_project(fake::dialog(), path.c_str()));
        list_clear();
    }

    cli::run_result run(const fs::path& folder, const std::vector<std::string>& args)
    {
        return cli::run(folder, args);
    }

    fs::path root;
};

// One entry for each of the three placement keys, with paths relative to rel, where the recipes
// are written. Files, order and numbers must stay in step with project_entries, or the byte
// comparisons fail.
const char ENTRIES[] = "[[insert]]\n"
                       "file = \"build/title.tim\"\n"
                       "bin = 0x10\n"
                       "\n"
                       "[[insert]]\n"
                       "file = \"build/font.bin\"\n"
                       "iso = 3\n"
                       "\n"
                       "[[insert]]\n"
                       "file = \"build/short.txt\"\n"
                       "offset = 0x9000\n";

// The same entries as a project stores them, absolute so that the build finds them from
// the patch's folder.
std::vector<entry> project_entries(const fs::path& root)
{
    return {
        { (root / "rel/build/title.tim").string(), INSERT_BIN_SECTOR, 0x10 },
        { (root / "rel/build/font.bin").string(), INSERT_ISO_SECTOR, 3 },
        { (root / "rel/build/short.txt").string(), INSERT_ABSOLUTE_OFFSET, 0x9000 },
    };
}

// One comparison: keys and recipe_options shape the recipe build, while project_options and
// description must bring a project build to the same bytes. A project gets its format from an
// option, so format = "ppf3" in a recipe is matched by --ppf3 on the project's side.
struct key_case {
    const char* what;
    std::string keys; // before the entries
    std::vector<std::string> recipe_options; // after build RECIPE
    std::vector<std::string> project_options; // after build PROJECT, with -o
    std::string description; // the project's
};

// Each key of a recipe, and each option that takes precedence over one, against a
// project build of the same entries with the options the keys stand for.
TEST_F(RecipeCli, EachKeyAndOptionMakesTheProjectsPatch)
{
    // The two texts differ, so the patch shows which one was used. Both builds write into rel/out,
    // so file_id.diz lies beside either patch when --diz is given.
    scratch::write_file(root / "rel/notes.txt", std::string("Translated by us\n"));
    scratch::write_file(root / "rel/out/file_id.diz", std::string("beside the patch\n"));
    // An output key is relative to the recipe's folder and -o to the working folder: out/trans.ppf
    // in the recipe and ../rel/out/trans.ppf from elsewhere are the same file. The label "diz" is
    // also compared further down to select the special trailer check, so it can't be renamed
    // alone.
    const key_case cases[] = {
        { "no keys", "", { "-o", "../rel/out/trans.ppf" }, {}, "" },
        { "description", "description = \"Translation v1.2\"\n", { "-o", "../rel/out/trans.ppf" },
            {}, "Translation v1.2" },
        { "output", "output = \"out/trans.ppf\"\n", {}, {}, "" },
        { "-o over output", "output = \"out/wrong.ppf\"\n", { "-o", "../rel/out/trans.ppf" }, {},
            "" },
        { "format ppf3", "format = \"ppf3\"\noutput = \"out/trans.ppf\"\n", {}, { "--ppf3" }, "" },
        { "--ppf3 over format ppf2", "format = \"ppf2\"\noutput = \"out/trans.ppf\"\n",
            { "--ppf3" }, { "--ppf3" }, "" },
        { "diz", "diz = \"notes.txt\"\noutput = \"out/trans.ppf\"\n", {}, {}, "" },
        { "--diz over diz", "diz = \"notes.txt\"\noutput = \"out/trans.ppf\"\n", { "--diz" },
            { "--diz" }, "" },
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a patch left by the previous case could stand in for one that this build
        // failed to write.
        fs::remove(root / "rel/out/trans.ppf");
        // The keys must come before ENTRIES: in TOML a key after an [[insert]] header belongs to
        // that insert, not to the top level.
        scratch::write_file(root / "rel/trans.toml", c.keys + ENTRIES);
        std::vector<std::string> args = { "build", "../rel/trans.toml" };
        args.insert(args.end(), c.recipe_options.begin(), c.recipe_options.end());
        cli::run_result made = run(root / "elsewhere", args);
        ASSERT_EQ(made.status, 0) << made.err;
        // The search starts at the slash before rel, so it matches whether the command prints the
        // path as given or in absolute form.
        EXPECT_NE(made.out.find("/rel/out/trans.ppf created!\n"), std::string::npos) << made.out;
        // Holds in every case, but matters in the one where the recipe's output names
        // out/wrong.ppf and -o must replace it.
        EXPECT_FALSE(fs::exists(root / "rel/out/wrong.ppf"));

        write_project(root / "p.ppj", c.description, project_entries(root));
        std::vector<std::string> project_args = { "build", "p.ppj", "-o", "rel/out/project.ppf" };
        project_args.insert(project_args.end(), c.project_options.begin(), c.project_options.end());
        cli::run_result expected = run(root, project_args);
        ASSERT_EQ(expected.status, 0) << expected.err;
        bytes patch = scratch::read_file(root / "rel/out/trans.ppf");
        bytes wanted = scratch::read_file(root / "rel/out/project.ppf");
        // The project build here has no diz, so the expected trailer is built by hand and appended
        // to its patch. Everything before the trailer must still match the project's bytes.
        if (std::string(c.what) == "diz") {
            // The recipe's diz is the text of notes.txt, which no project build can name.
            std::string tail(patch.end() - 60, patch.end());
            EXPECT_NE(tail.find("Translated by us\n"), std::string::npos);
            std::string trailer = "@BEGIN_FILE_ID.DIZTranslated by us\n" + std::string(1, '\0')
                + "@END_FILE_ID.DIZ";
            // The trailer ends with a four-byte little-endian length that counts the NUL after the
            // text: 17 characters plus 1 is 18, or 0x12. The explicit size 4 is needed because a
            // plain C string would stop at the first zero byte.
            trailer += std::string("\x12\0\0\0", 4);
            wanted.insert(wanted.end(), trailer.begin(), trailer.end());
        }
        EXPECT_TRUE(patch == wanted);
    }
}

// Refused before anything is written, naming the recipe, the line and the key.
TEST_F(RecipeCli, RefusalsNameTheLineAndWriteNothing)
{
    const struct {
        std::string text;
        std::vector<std::string> options;
        int status;
        std::string says;
    } cases[] = {
        { "descripton = \"x\"\n", {}, 1, "rel/trans.toml:1: unknown key \"descripton\"" },
        { "image = \"game.bin\"\nundo = 1\n", {}, 1,
            "rel/trans.toml:2: \"undo\" must be true or false, not an integer" },
        { "\n[[insert]]\nbin = 3\n", {}, 1, "rel/trans.toml:2: [[insert]] has no \"file\"" },
        { "[[insert]]\nfile = \"build/font.bin\"\niso = 3\noffset = 5\n", {}, 1,
            "rel/trans.toml:4: [[insert]] gives both \"iso\" and \"offset\"" },
        { "[[insert]]\nfile = \"build/font.bin\"\nas = \"/DATA/FONT.BIN\"\n", {}, 1,
            "rel/trans.toml:3: \"as\" needs an image" },
        { "undo = true\n[[insert]]\nfile = \"build/font.bin\"\niso = 3\n", {}, 1,
            "rel/trans.toml:1: \"undo\" needs format = \"ppf3\" and an image" },
        { "format = \"ppf3\"\nundo = true\n[[insert]]\nfile = \"build/font.bin\"\niso = 3\n", {}, 1,
            "rel/trans.toml:2: \"undo\" needs format = \"ppf3\" and an image" },
        { "[[insert]]\nfile = \"build/font.bin\"\noffset = 0x80000000\n", {}, 1,
            "rel/trans.toml:3: \"offset = 2147483648\" is past what a PPF 2.0 patch can reach" },
        { "[[insert]]\nfile = \"build/font.bin\"\niso = 3\n", { "--undo" }, 2, "--undo needs" },
        { "[[insert]]\nfile = \"build/font.bin\"\niso = 3\n", { "-q" }, 2,
            "build needs -o PATCH, or an \"output\" key in the recipe" },
        { "[[insert]]\nfile = \"build/gone.bin\"\niso = 3\n", {}, 1,
            "File " + (root / "rel/build/gone.bin").string() + " not found!" },
        { "", {}, 1, "recipe rel/trans.toml holds no entries: nothing to build" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scratch::write_file(root / "rel/trans.toml", c.text);
        std::vector<std::string> args = { "build", "rel/trans.toml" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Each case gets an -o so that its own refusal is the one reported, except the case about
        // having no output at all. That one is recognised by "needs -o" in its expected message,
        // so rewording the message affects this test's arguments too.
        if (c.says.find("needs -o") == std::string::npos)
            args.insert(args.end(), { "-o", "out.ppf" });
        cli::run_result refused = run(root, args);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.out, "");
        // rfind with position 0 can match only at the start, so this is a prefix check: the
        // refusal must come first in the error output, and the table may leave out the end of a
        // message.
        EXPECT_EQ(refused.err.rfind("sectorsmith-cli: " + c.says, 0), 0u) << refused.err;
        EXPECT_FALSE(fs::exists(root / "out.ppf"));
    }
}

// --skip-missing and --strict hold for recipes as for projects.
TEST_F(RecipeCli, SkipMissingAndStrictTakeEffect)
{
    scratch::write_file(root / "rel/trans.toml",
        std::string("[[insert]]\nfile = \"build/gone.bin\"\niso = 3\n") + ENTRIES);
    // Both options together: the missing file is skipped and the patch is still written, yet
    // --strict turns the exit status into 1.
    cli::run_result skipped
        = run(root, { "build", "rel/trans.toml", "--skip-missing", "--strict", "-o", "out.ppf" });
    EXPECT_EQ(skipped.status, 1);
    std::string gone = (root / "rel/build/gone.bin").string();
    EXPECT_NE(skipped.err.find("skipped, so --strict fails: File " + gone + " not found!"),
        std::string::npos)
        << skipped.err;
    write_project(root / "p.ppj", "", project_entries(root));
    ASSERT_EQ(run(root, { "build", "p.ppj", "-o", "project.ppf" }).status, 0);
    // The missing entry comes first in the recipe, so equality with the three-entry project shows
    // that skipping it leaves the later entries unchanged.
    EXPECT_TRUE(scratch::read_file(root / "out.ppf") == scratch::read_file(root / "project.ppf"));
}

// Entries are placed in order and a later one wins where two overlap, as in a project.
TEST_F(RecipeCli, ALaterEntryWinsWhereTwoOverlap)
{
    // The first file covers offsets 1000 to 3999 and the second 2500 to 3499, so the second lies
    // wholly inside the first and both ends of the first must survive.
    bytes first = scratch::pattern(3000, 8);
    bytes second = scratch::pattern(1000, 9);
    scratch::write_file(root / "first.bin", first);
    scratch::write_file(root / "second.bin", second);
    scratch::write_file(root / "over.toml",
        std::string("[[insert]]\nfile = \"first.bin\"\noffset = 1000\n"
                    "[[insert]]\nfile = \"second.bin\"\noffset = 2500\n"));
    ASSERT_EQ(run(root, { "build", "over.toml", "-o", "over.ppf" }).status, 0);
    // The 0xee fill marks bytes the patch did not touch; offsets 999 and 4000, just outside the
    // first file, must keep it.
    bytes image(8000, 0xee);
    ASSERT_TRUE(apply_patch(scratch::read_file(root / "over.ppf"), &image));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 1500, image.begin() + 1000));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), image.begin() + 2500));
    // The first file's last 500 bytes, from its offset 2500, land at 1000 + 2500 = 3500, right
    // after the second file ends.
    EXPECT_TRUE(std::equal(first.begin() + 2500, first.end(), image.begin() + 3500));
    EXPECT_EQ(image[999], 0xee);
    EXPECT_EQ(image[4000], 0xee);
}

// recipe PROJECT: a project of every mode, with relative and absolute paths, becomes a
// recipe that, beside the project, builds the very same patch.
TEST_F(RecipeCli, ARecipeFromAProjectBuildsTheSamePatch)
{
    fs::create_directories(root / "old/sub");
    scratch::write_file(root / "old/sub/caf\xc3\xa9\xe2\x82\xac.bin", scratch::pattern(4000, 10));
    scratch::write_file(root / "old/plain.bin", scratch::pattern(300, 11));
    scratch::write_file(root / "abs.bin", scratch::pattern(2100, 12));
    // The description has quotes, which a TOML string must escape, and a two-byte UTF-8 character;
    // one path has multi-byte characters as well. The value 20 has to come out as bin = 0x14.
    write_project(root / "old/old.ppj", "Fix \"1\" \xc3\xa9",
        { { "sub/caf\xc3\xa9\xe2\x82\xac.bin", INSERT_BIN_SECTOR, 20 },
            { "plain.bin", INSERT_ABSOLUTE_OFFSET, 0x10 },
            { (root / "abs.bin").string(), INSERT_ISO_SECTOR, 7 } });
    cli::run_result printed = run(root, { "recipe", "old/old.ppj" });
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_NE(printed.out.find("file = \"sub/caf\xc3\xa9\xe2\x82\xac.bin\"\nbin = 0x14\n"),
        std::string::npos)
        << printed.out;
    // The recipe is saved next to old.ppj because it keeps the project's relative paths, which are
    // resolved from the recipe's folder.
    scratch::write_file(root / "old/old.toml", printed.out);

    ASSERT_EQ(
        run(root / "elsewhere", { "build", "../old/old.toml", "-o", "../old/r.ppf" }).status, 0);
    // The patch goes into old because a project's relative entries are looked up from the patch's
    // folder.
    ASSERT_EQ(run(root, { "build", "old/old.ppj", "-o", "old/p.ppf" }).status, 0);
    bytes from_recipe = scratch::read_file(root / "old/r.ppf");
    // Equality alone would also hold if both reads came back empty, so the patch must first exceed
    // a minimum length.
    EXPECT_GT(from_recipe.size(), 1084u);
    EXPECT_TRUE(from_recipe == scratch::read_file(root / "old/p.ppf"));
}

TEST_F(RecipeCli, RecipeRefusesWhatARecipeCannotHold)
{
    // The byte 0xe9 starts a three-byte UTF-8 sequence, so followed by a dot or by the end of the
    // string it is invalid. Entries are numbered from 1 in the messages. None of the named files
    // is created, so the refusal has to come from what the project holds.
    const struct {
        const char* what;
        std::string description;
        entry e;
        std::string says;
    } cases[] = {
        { "mode 0", "", { "a.bin", INSERT_MODE_NONE, 1 }, "entry 1 of project p.ppj is placed" },
        { "negative value", "", { "a.bin", INSERT_ISO_SECTOR, -1 }, "entry 1 of project p.ppj" },
        { "path not UTF-8", "", { "caf\xe9.bin", INSERT_ISO_SECTOR, 1 },
            "entry 1 of project p.ppj has a path that a recipe cannot hold" },
        { "description not UTF-8", "caf\xe9", { "a.bin", INSERT_ISO_SECTOR, 1 },
            "project p.ppj has a description that a recipe cannot hold" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_project(root / "p.ppj", c.description, { c.e });
        cli::run_result refused = run(root, { "recipe", "p.ppj" });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("sectorsmith-cli: " + c.says, 0), 0u) << refused.err;
    }
}

// list RECIPE: the settings, then one line per entry as the build would place it.
TEST_F(RecipeCli, ListShowsTheEntriesAsTheBuildPlacesThem)
{
    // The listing runs from elsewhere, yet output and entry paths are expected as the recipe
    // spells them, not resolved. The iso, bin and offset keys show as Mode 1, 2 and 3, with values
    // in hexadecimal. Comparing the whole text also catches extra lines and a changed order.
    scratch::write_file(root / "rel/trans.toml",
        "description = \"T\"\nformat = \"ppf3\"\noutput = \"out/t.ppf\"\n" + std::string(ENTRIES));
    cli::run_result listed = run(root / "elsewhere", { "list", "../rel/trans.toml" });
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
        "Description: T\n"
        "Image: none\n"
        "Format: PPF 3.0\n"
        "Undo data: no\n"
        "file_id.diz: none\n"
        "Output: out/t.ppf\n"
        "build/title.tim - Mode 2 - 0x10\n"
        "build/font.bin - Mode 1 - 0x3\n"
        "build/short.txt - Mode 3 - 0x9000\n");
}

} // namespace
