// Outputs that are inputs: same_file itself, and the dialog refusing a patch or project
// that is one of the files the command reads, before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/file_io.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;

namespace {

class SameFile : public scripted_test {
protected:
    void SetUp() override
    {
        scripted_test::SetUp();
        scratch::write_file(folder / "a.bin", scratch::pattern(700, 1));
        scratch::write_file(folder / "b.bin", scratch::pattern(300, 2));
        originals = { { "a.bin", scratch::read_file(folder / "a.bin") },
            { "b.bin", scratch::read_file(folder / "b.bin") } };
    }
    void expect_inputs_unchanged() const
    {
        for (const auto& [name, data] : originals)
            EXPECT_TRUE(scratch::read_file(folder / name) == data) << name << " was changed";
    }
    static void type_insert(const std::string& path)
    {
        fake::set_text(IDC_INSERT_FILE, path);
        fake::click(IDC_MODE_ISO);
        fake::set_text(IDC_POSITION, "1");
    }

    std::map<std::string, std::vector<unsigned char>> originals;
};

TEST_F(SameFile, TellsOneFileUnderAnyOfItsNames)
{
    fs::create_hard_link("a.bin", "hard.bin");
    fs::create_symlink("a.bin", "soft.bin");
    fs::create_directory("sub");
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        { "a.bin", "a.bin", true },
        { "a.bin", "./sub/../a.bin", true },
        { "a.bin", "hard.bin", true },
        { "soft.bin", "hard.bin", true },
        { "a.bin", "b.bin", false },
        { "a.bin", "missing.bin", false },
        { "missing.bin", "missing.bin", false },
        { "", "", false },
        { "sub", "sub/", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_file(c.first, c.second), c.same) << c.first << " " << c.second;
    EXPECT_TRUE(same_file("a.bin", (folder / "a.bin").c_str()));
}

// Choosing an insert as the patch would destroy it: refused, in single-file and list
// builds alike, also when the name is another link to it or file_id.diz.
TEST_F(SameFile, TheDialogRefusesAPatchThatIsOneOfItsInputs)
{
    scratch::write_file(folder / "file_id.diz", std::string("a description"));
    originals["file_id.diz"] = scratch::read_file(folder / "file_id.diz");
    fs::create_hard_link("b.bin", "hard.bin");
    const struct {
        bool list; // a.bin and b.bin in the list, rather than a.bin in the boxes
        std::string chosen;
    } cases[] = {
        { false, "a.bin" },
        { false, (folder / "a.bin").string() },
        { false, "file_id.diz" },
        { true, "a.bin" }, // an entry only: the boxes hold b.bin
        { true, "b.bin" },
        { true, "hard.bin" },
        { true, "file_id.diz" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + (c.list ? " (list)" : ""));
        fake::reset();
        type_insert("a.bin");
        if (c.list) {
            fake::click(IDC_ADD);
            type_insert("b.bin");
            fake::click(IDC_ADD);
        }
        fake::choose(c.chosen);
        fake::expect_message("File " + c.chosen + " is one of the patch's inputs!", MB_ICONERROR);
        fake::click(IDC_CREATE);
        fake::expect_script_done();
        expect_inputs_unchanged();
        EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "b.bin", "file_id.diz", "hard.bin" }));
    }
}

// The project the list came from is an input of a list build; a project saved over one
// of its own entries would destroy that entry.
TEST_F(SameFile, TheDialogRefusesToWriteOverTheProjectOrAnEntry)
{
    type_insert("a.bin");
    fake::click(IDC_ADD);
    fake::choose((folder / "job").string());
    fake::click(IDC_SAVE_PROJECT);
    const std::vector<unsigned char> project = scratch::read_file(folder / "job.ppj");
    ASSERT_FALSE(project.empty());

    fake::choose((folder / "job.ppj").string());
    fake::expect_message(
        "File " + (folder / "job.ppj").string() + " is one of the patch's inputs!", MB_ICONERROR);
    fake::click(IDC_CREATE);
    fake::expect_script_done();
    EXPECT_TRUE(scratch::read_file(folder / "job.ppj") == project);

    fake::choose((folder / "a.bin").string());
    fake::expect_message(
        "File " + (folder / "a.bin").string() + " is one of the project's entries!", MB_ICONERROR);
    fake::click(IDC_SAVE_PROJECT);
    fake::expect_script_done();
    expect_inputs_unchanged();
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "b.bin", "job.ppj" }));

    // Quit's save question meets the same refusal and so stays in the dialog.
    fake::expect_message("Save project before exiting?", MB_ICONWARNING | MB_YESNOCANCEL, IDYES);
    fake::choose((folder / "a.bin").string());
    fake::expect_message(
        "File " + (folder / "a.bin").string() + " is one of the project's entries!", MB_ICONERROR);
    fake::click(IDC_QUIT);
    EXPECT_FALSE(fake::dialog_ended());
    expect_inputs_unchanged();
}

} // namespace
