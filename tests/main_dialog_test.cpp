// The main dialog driven as the platform drives it: commands, the save question, the
// double-click, and what lands on disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"
#include "ui/main_dialog.h"

namespace fs = std::filesystem;

namespace {

// Quit and Load Project are both held to this exact wording and style, so a change to either in
// the dialog has to be made here as well.
const char* const SAVE_QUESTION = "Save project before exiting?";
const UINT SAVE_QUESTION_STYLE = MB_ICONWARNING | MB_YESNOCANCEL;
// Where the first record starts in a finished patch. The Create tests read from here on: four
// bytes of position, one length byte, then that many bytes of data.
constexpr size_t HEADER_SIZE = 1084;

// Fixture whose helpers type into the fake controls and press buttons, then read back both the
// controls and the program's own inserts and current_insert, so a test can tell when the two drift
// apart.
class MainDialog : public scripted_test {
protected:
    // What the user types and presses before Add, Update or Create; mode_button 0
    // presses none.
    static void fill(const std::string& file, int mode_button, const std::string& position,
        const std::string& description = "")
    {
        fake::set_text(IDC_INSERT_FILE, file);
        // With mode_button 0 the mode stays whatever current_insert already holds, which is how a
        // test can see a mode carried over from an earlier command.
        if (mode_button != 0)
            fake::click(mode_button);
        fake::set_text(IDC_POSITION, position);
        fake::set_text(IDC_DESCRIPTION, description);
    }

    static void add(const std::string& file, int mode_button, const std::string& position,
        const std::string& description = "")
    {
        fill(file, mode_button, position, description);
        fake::click(IDC_ADD);
    }

    // A readable picture of everything the user can see, and of the list behind it.
    static std::vector<std::string> snapshot()
    {
        // The order matters: four boxes and three buttons fill the first seven strings, and the
        // list lines and entries follow. Tests that call resize(7) keep just the inputs, so a
        // control added here changes that number.
        std::vector<std::string> seen;
        for (int id : { IDC_INSERT_FILE, IDC_DESCRIPTION, IDC_POSITION, IDC_POSITION_LABEL })
            seen.push_back("box " + std::to_string(id) + ": " + fake::text(id));
        for (int id : { IDC_MODE_ISO, IDC_MODE_BIN, IDC_MODE_OFFSET })
            seen.push_back(
                "check " + std::to_string(id) + ": " + std::to_string(fake::check_state(id)));
        for (const std::string& line : fake::lines())
            seen.push_back("line: " + line);
        // The entries are read from the linked list itself and not from the list box, so comparing
        // two snapshots also notices an entry that changed without its line.
        for (const insert_entry* e = inserts.head; e != nullptr; e = e->next)
            seen.push_back("entry: " + std::string(e->path) + " " + std::to_string(e->mode) + " "
                + std::to_string(e->value));
        return seen;
    }

    static std::string description_in_project(const fs::path& path)
    {
        std::vector<unsigned char> bytes = scratch::read_file(path);
        // The size is tested first so that the five-byte tag can be read from a short or empty
        // file. The description begins right after the tag, at byte 5, and is read up to its first
        // null byte.
        if (bytes.size() < 59 || std::string(bytes.begin(), bytes.begin() + 5) != "ppj10")
            return "<not a project>";
        return std::string(reinterpret_cast<const char*>(bytes.data() + 5));
    }

    static uint32_t le32(const std::vector<unsigned char>& bytes, size_t at)
    {
        // Bytes 18 93 00 00 give 0x9318, which is 37656. The top byte is cast before the shift
        // because it would otherwise promote to a signed int, and a value of 0x80 or more would
        // reach the sign bit. There is no bounds check, so callers assert the file size first.
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16
            | static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
};

TEST_F(MainDialog, TheProgramEmptiesTheListAndReturnsZero)
{
    // The entry is there before the program starts, so an empty list afterwards shows that the run
    // itself cleared it.
    list_append(fake::dialog(), "left/over.bin", 1, 1);
    EXPECT_EQ(run_sectorsmith(), 0);
    EXPECT_EQ(inserts.head, nullptr);
}

TEST_F(MainDialog, HandlesOnlyCloseAndClickOrDoubleClickCommands)
{
    add("a.bin", IDC_MODE_ISO, "1");
    std::vector<std::string> before = snapshot();
    HWND d = fake::dialog();
    EXPECT_EQ(main_dialog_proc(d, WM_INITDIALOG, 0, 0), FALSE);
    EXPECT_EQ(main_dialog_proc(d, 0x0200, 0, 0), FALSE);
    // Selection changes and edit notifications: codes other than 0 and 2.
    for (int code : { 1, 0x100, 0x300, 0x400 }) {
        // WM_COMMAND carries the notification code in the high word and the control id in the low
        // word. IDC_ADD with valid inputs still in the boxes would append a second entry if the
        // code were ignored, and the snapshot would show it.
        WPARAM wparam = static_cast<WPARAM>((code << 16) | IDC_ADD);
        EXPECT_EQ(main_dialog_proc(d, WM_COMMAND, wparam, 0), FALSE) << code;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fake::dialog_ended());
    EXPECT_TRUE(fake::shown().empty());

    // The high word is 0 here, a plain click, so this one is handled. It comes after the snapshot
    // comparison because it changes the mode and the label.
    EXPECT_EQ(main_dialog_proc(d, WM_COMMAND, IDC_MODE_OFFSET, 0), TRUE);
    EXPECT_EQ(main_dialog_proc(d, WM_CLOSE, 0, 0), TRUE);
    EXPECT_TRUE(fake::dialog_ended());
    EXPECT_NE(inserts.head, nullptr); // the close box neither asks nor clears
}

TEST_F(MainDialog, UnknownCommandsAndEscAreNotImplemented)
{
    // Esc reaches a dialog as IDCANCEL and Enter as IDOK, so neither key may close this one by
    // accident.
    for (int id : { IDCANCEL, IDOK, 1008, 1010, 4000 }) {
        fake::expect_message("Not implented!", MB_ICONWARNING, IDOK, "Warning");
        fake::click(id);
        // Checked inside the loop so that a message that never came is tied to the id that should
        // have raised it.
        fake::expect_script_done();
    }
    EXPECT_FALSE(fake::dialog_ended());
}

TEST_F(MainDialog, ModeButtonsSetTheModeAndTheLabel)
{
    // The offset button comes back between the two sector buttons because both of those show
    // "Enter Sector": going straight from ISO to BIN would pass even if BIN never set the label.
    struct {
        int button;
        insert_mode mode;
        const char* label;
    } cases[] = {
        { IDC_MODE_OFFSET, INSERT_ABSOLUTE_OFFSET, "Enter Offset" },
        { IDC_MODE_ISO, INSERT_ISO_SECTOR, "Enter Sector" },
        { IDC_MODE_OFFSET, INSERT_ABSOLUTE_OFFSET, "Enter Offset" },
        { IDC_MODE_BIN, INSERT_BIN_SECTOR, "Enter Sector" },
    };
    for (const auto& c : cases) {
        fake::click(c.button);
        EXPECT_EQ(current_insert.mode, c.mode);
        EXPECT_EQ(fake::text(IDC_POSITION_LABEL), c.label);
    }
}

TEST_F(MainDialog, BrowseShowsTheChosenFileOrEmptiesTheBox)
{
    // The folder has to exist, since accepting a file in it makes it the current directory, as
    // checked below.
    fs::create_directories(folder / "cd");
    std::string chosen = (folder / "cd" / "title.tim").string();
    fake::choose(chosen);
    fake::click(IDC_BROWSE);
    EXPECT_EQ(fake::text(IDC_INSERT_FILE), chosen);
    EXPECT_STREQ(current_insert.path, chosen.c_str());
    EXPECT_EQ(fs::current_path(), folder / "cd");

    // An empty choice stands for a cancelled chooser. Cancelling does not keep the earlier file:
    // the box and current_insert.path are both emptied.
    fake::choose("");
    fake::click(IDC_BROWSE);
    EXPECT_EQ(fake::text(IDC_INSERT_FILE), "");
    EXPECT_STREQ(current_insert.path, "");
    EXPECT_FALSE(fake::choosers().back().save);
}

TEST_F(MainDialog, AddRefusesWhatTheInputCheckRefuses)
{
    // The rows share one dialog and run in order. The row without a mode has to stay first,
    // because once a button is pressed no later row gets back to having no mode. The last two rows
    // show that a prefix without digits is refused, and that "1e3" is not cut down to 1.
    struct {
        const char* file;
        int button; // 0: no mode chosen yet
        const char* position;
        const char* message;
    } cases[] = {
        { "a.bin", 0, "1", "Select Insert Mode!" },
        { "", IDC_MODE_ISO, "1", "Choose a file to insert!" },
        { "a.bin", IDC_MODE_BIN, "", "Enter Sector!" },
        { "a.bin", IDC_MODE_OFFSET, "", "Enter Offset!" },
        { "a.bin", IDC_MODE_ISO, "0x", "Invalid Sector!" },
        { "a.bin", IDC_MODE_OFFSET, "1e3", "Invalid Offset!" },
    };
    for (const auto& c : cases) {
        fake::set_text(IDC_INSERT_FILE, c.file);
        if (c.button != 0)
            fake::click(c.button);
        fake::set_text(IDC_POSITION, c.position);
        // The message is queued before the click because the click runs the whole command, message
        // box included, before it returns.
        fake::expect_message(c.message, MB_ICONERROR);
        fake::click(IDC_ADD);
        fake::expect_script_done();
        EXPECT_EQ(inserts.head, nullptr) << c.message;
        EXPECT_TRUE(fake::lines().empty()) << c.message;
    }
}

TEST_F(MainDialog, AddUpdateAndRemoveKeepListAndLinesInStep)
{
    // The three entries cover how a position is read and shown: decimal 16 becomes 0x10, 0x1f4
    // stays as it is, and 2147483648, one past the largest signed 32-bit value, is held at
    // 0x7fffffff. Lines show the file name without its folder.
    add((folder / "a.bin").string(), IDC_MODE_ISO, "16");
    add((folder / "b.str").string(), IDC_MODE_BIN, "0x1f4");
    add("c.dat", IDC_MODE_OFFSET, "2147483648");
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> {
            "a.bin - Mode 1 - 0x10", "b.str - Mode 2 - 0x1f4", "c.dat - Mode 3 - 0x7fffffff" }));

    // Inputs, buttons and label stay as they were after each command.
    fill("new.bin", IDC_MODE_ISO, "0X1A", "desc");
    std::vector<std::string> inputs = snapshot();
    // Keeps the four boxes and three buttons and drops the lines and entries, which the commands
    // below are meant to change.
    inputs.resize(7);

    fake::selection() = 1;
    fake::click(IDC_UPDATE);
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> {
            "a.bin - Mode 1 - 0x10", "new.bin - Mode 1 - 0x1a", "c.dat - Mode 3 - 0x7fffffff" }));
    EXPECT_STREQ(list_entry_at(1)->path, "new.bin");
    // Update clears the selection, and the clicks on Update and Remove with nothing selected
    // further down rely on that.
    EXPECT_EQ(fake::selection(), -1);
    std::vector<std::string> now = snapshot();
    now.resize(7);
    EXPECT_EQ(now, inputs);

    // Nothing selected: Update does nothing, not even the input check.
    fake::set_text(IDC_INSERT_FILE, "");
    // The file box is empty at this point, so an Update that ran the input check would raise a
    // message that no script expects.
    std::vector<std::string> before = snapshot();
    fake::click(IDC_UPDATE);
    fake::click(IDC_REMOVE);
    EXPECT_EQ(snapshot(), before);

    // A refused Update changes no entry.
    fake::selection() = 0;
    fake::expect_message("Choose a file to insert!", MB_ICONERROR);
    fake::click(IDC_UPDATE);
    fake::expect_script_done();
    EXPECT_EQ(fake::lines().size(), 3u);
    EXPECT_EQ(fake::lines()[0], "a.bin - Mode 1 - 0x10");

    // Puts back the name that fill typed; without it the comparison with inputs after Remove would
    // fail on the file box alone.
    fake::set_text(IDC_INSERT_FILE, "new.bin");
    fake::selection() = 1;
    fake::click(IDC_REMOVE);
    EXPECT_EQ(fake::lines(),
        (std::vector<std::string> { "a.bin - Mode 1 - 0x10", "c.dat - Mode 3 - 0x7fffffff" }));
    // The entry that followed the removed one has moved up to index 1, in the list as well as in
    // the list box.
    EXPECT_STREQ(list_entry_at(1)->path, "c.dat");
    EXPECT_EQ(fake::selection(), -1);
    now = snapshot();
    now.resize(7);
    EXPECT_EQ(now, inputs);

    // Remove clears the selection, so it is set again before the next click. Index 0 serves both
    // times because the remaining entry moves up.
    fake::selection() = 0;
    fake::click(IDC_REMOVE);
    fake::selection() = 0;
    fake::click(IDC_REMOVE);
    EXPECT_EQ(inserts.head, nullptr);
    EXPECT_TRUE(fake::lines().empty());
    EXPECT_EQ(fake::shown().size(), 1u); // only the refused Update spoke
}

TEST_F(MainDialog, DoubleClickLoadsTheSelectedEntryIntoTheInputs)
{
    add("iso/first.bin", IDC_MODE_ISO, "7");
    add("bin/intro.str", IDC_MODE_BIN, "500");
    add("raw/third.dat", IDC_MODE_OFFSET, "0x100");
    fake::click(IDC_MODE_OFFSET);
    fake::set_text(IDC_DESCRIPTION, "kept");
    fake::set_text(IDC_INSERT_FILE, "typed");
    fake::set_text(IDC_POSITION, "typed");
    // Checks two buttons at once by message, without pressing them, so the double-click has to
    // uncheck both and not merely check the right one.
    for (int id : { IDC_MODE_ISO, IDC_MODE_OFFSET })
        SendDlgItemMessageA(fake::dialog(), id, BM_SETCHECK, BST_CHECKED, 0);

    fake::selection() = 1;
    fake::click(IDC_ENTRY_LIST, LBN_DBLCLK);
    EXPECT_EQ(fake::text(IDC_INSERT_FILE), "bin/intro.str");
    // The position was typed as 500 and comes back in hexadecimal, since the box is filled from
    // the stored value and not from the original text.
    EXPECT_EQ(fake::text(IDC_POSITION), "0x1f4");
    EXPECT_EQ(fake::check_state(IDC_MODE_ISO), BST_UNCHECKED);
    EXPECT_EQ(fake::check_state(IDC_MODE_BIN), BST_CHECKED);
    EXPECT_EQ(fake::check_state(IDC_MODE_OFFSET), BST_UNCHECKED);
    // The label still reads as the offset button left it: loading an entry sets the buttons and
    // the mode but touches neither the label nor the description.
    EXPECT_EQ(fake::text(IDC_POSITION_LABEL), "Enter Offset");
    EXPECT_EQ(fake::text(IDC_DESCRIPTION), "kept");
    EXPECT_STREQ(current_insert.path, "bin/intro.str");
    EXPECT_EQ(current_insert.mode, INSERT_BIN_SECTOR);
    EXPECT_EQ(current_insert.value, 500);

    // No selection takes the first entry; the control id is not looked at.
    fake::selection() = -1;
    main_dialog_proc(fake::dialog(), WM_COMMAND, static_cast<WPARAM>(LBN_DBLCLK << 16), 0);
    EXPECT_EQ(fake::text(IDC_INSERT_FILE), "iso/first.bin");
    EXPECT_EQ(fake::text(IDC_POSITION), "0x7");
    EXPECT_EQ(fake::check_state(IDC_MODE_ISO), BST_CHECKED);
    EXPECT_EQ(fake::check_state(IDC_MODE_BIN), BST_UNCHECKED);
    EXPECT_EQ(current_insert.mode, INSERT_ISO_SECTOR);

    // A mode no button stands for, as a project file may carry: the buttons stay.
    list_append(fake::dialog(), "odd.bin", 9, -1);
    // Three entries were added above, so the one just appended is at index 3.
    fake::selection() = 3;
    fake::click(IDC_ENTRY_LIST, LBN_DBLCLK);
    // The value -1 is written as its 32-bit pattern, without a sign.
    EXPECT_EQ(fake::text(IDC_POSITION), "0xffffffff");
    EXPECT_EQ(current_insert.mode, 9);
    EXPECT_EQ(current_insert.value, -1);
    // ISO is still checked from the load of the first entry just before.
    EXPECT_EQ(fake::check_state(IDC_MODE_ISO), BST_CHECKED);
    EXPECT_EQ(fake::check_state(IDC_MODE_BIN), BST_UNCHECKED);
    EXPECT_TRUE(fake::shown().empty());
}

TEST_F(MainDialog, DoubleClickOnAnEmptyListChangesNothing)
{
    fake::set_text(IDC_INSERT_FILE, "typed");
    // The snapshot does not cover current_insert, so its value is set to something recognisable
    // and checked separately.
    current_insert.value = 3;
    std::vector<std::string> before = snapshot();
    fake::click(IDC_ENTRY_LIST, LBN_DBLCLK);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(current_insert.value, 3);
}

TEST_F(MainDialog, CreateWritesOneInsertFoundBesideThePatch)
{
    fs::create_directories(folder / "work");
    // 300 bytes do not fit one record, whose length is a single byte, so the patch has to hold
    // two: 255 bytes and then 45.
    std::vector<unsigned char> data = scratch::pattern(300);
    scratch::write_file(folder / "work" / "title.tim", data);

    // A bare insert name is found in the folder the patch chooser moved to.
    fill("title.tim", IDC_MODE_BIN, "0x10", "fix");
    // The chosen name has no extension; ".ppf" is added both to the file on disk and to the name
    // in the message.
    std::string patch = (folder / "work" / "fix").string();
    fake::choose(patch);
    fake::expect_message("File " + patch + ".ppf created!", MB_ICONINFORMATION, IDOK, "OK");
    fake::click(IDC_CREATE);
    fake::expect_script_done();
    EXPECT_TRUE(fake::choosers().back().save);
    EXPECT_EQ(fake::choosers().back().filter, "PPF files (*.ppf)|*.ppf");

    std::vector<unsigned char> bytes = scratch::read_file(patch + ".ppf");
    // 1084 for the header, 5 + 255 for the first record and 5 + 45 for the second make 1394 bytes.
    // This is an ASSERT because the reads below index into the vector unchecked.
    ASSERT_EQ(bytes.size(), HEADER_SIZE + 5 + 255 + 5 + 45);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "PPF20");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 6)), "fix");
    // Raw sector 16 starts at 16 * 2352 = 37632, and its user data 24 bytes later, at 37656.
    EXPECT_EQ(le32(bytes, HEADER_SIZE), 16u * 2352 + 24);
    EXPECT_EQ(bytes[HEADER_SIZE + 4], 255);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 255, bytes.begin() + HEADER_SIZE + 5));
}

TEST_F(MainDialog, CreateStopsAtARefusalOrACancelledChooser)
{
    fill("", IDC_MODE_ISO, "1");
    fake::expect_message("Choose a file to insert!", MB_ICONERROR);
    fake::click(IDC_CREATE);
    fake::expect_script_done();
    // The input check runs before the chooser, so a refused Create never asks for a file name.
    EXPECT_TRUE(fake::choosers().empty());

    scratch::write_file(folder / "a.bin", "abc");
    fill((folder / "a.bin").string(), IDC_MODE_ISO, "1");
    fake::choose("");
    fake::click(IDC_CREATE);
    EXPECT_EQ(names(), std::set<std::string> { "a.bin" });
    // The one message is the refusal above; cancelling the chooser says nothing.
    EXPECT_EQ(fake::shown().size(), 1u);
}

TEST_F(MainDialog, CreateFromTheListUsesTheEarlierDescriptionAndCarriesTheLastMode)
{
    scratch::write_file(folder / "a.bin", scratch::pattern(10));
    scratch::write_file(folder / "b.bin", scratch::pattern(20, 3));
    // Add captures the description along with the entry. That captured text goes into the patch,
    // so the edit made to the box below must not show up in it.
    add((folder / "a.bin").string(), IDC_MODE_ISO, "1", "captured");
    add((folder / "b.bin").string(), IDC_MODE_OFFSET, "0x100", "captured");
    fake::set_text(IDC_DESCRIPTION, "edited");
    fake::set_text(IDC_INSERT_FILE, ""); // the list build reads no box
    fake::click(IDC_MODE_ISO);

    std::string patch = (folder / "list.ppf").string();
    fake::choose(patch);
    fake::expect_message("File " + patch + " created!", MB_ICONINFORMATION, IDOK, "OK");
    fake::click(IDC_CREATE);
    fake::expect_script_done();
    std::vector<unsigned char> bytes = scratch::read_file(patch);
    // The list becomes one patch with its records in list order: 1084 + 5 + 10 for a.bin, then 5 +
    // 20 for b.bin, 1124 bytes in all.
    ASSERT_EQ(bytes.size(), HEADER_SIZE + 5 + 10 + 5 + 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 6)), "captured");
    EXPECT_EQ(le32(bytes, HEADER_SIZE), 2048u);
    // The first record takes 5 + 10 bytes, so the second one starts 15 bytes after the header.
    EXPECT_EQ(le32(bytes, HEADER_SIZE + 15), 0x100u);

    // The build left the last entry's mode behind; the ISO button pressed before it
    // no longer counts.
    EXPECT_EQ(fake::text(IDC_POSITION_LABEL), "Enter Sector");
    // No mode button is pressed, so the entry takes the mode the build left in current_insert: 3,
    // from b.bin.
    add("c.bin", 0, "5");
    ASSERT_EQ(fake::lines().size(), 3u);
    EXPECT_EQ(fake::lines()[2], "c.bin - Mode 3 - 0x5");
}

TEST_F(MainDialog, QuitEndsAtOnceWhenTheListIsEmpty)
{
    fake::click(IDC_QUIT);
    EXPECT_TRUE(fake::dialog_ended());
    EXPECT_TRUE(fake::shown().empty());
    EXPECT_TRUE(fake::choosers().empty());
}

TEST_F(MainDialog, QuitAsksAndStopsOnCancelOrACancelledChooser)
{
    add("a.bin", IDC_MODE_ISO, "1", "d");
    std::vector<std::string> before = snapshot();

    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDCANCEL);
    fake::click(IDC_QUIT);
    fake::expect_script_done();
    EXPECT_TRUE(fake::choosers().empty());

    // Yes followed by a cancelled chooser counts as not saved, so Quit stops here just as it does
    // on Cancel.
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::choose("");
    fake::click(IDC_QUIT);
    fake::expect_script_done();

    EXPECT_FALSE(fake::dialog_ended());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(names(), std::set<std::string> {});
}

TEST_F(MainDialog, QuitWithNoEndsWithoutSaving)
{
    add("a.bin", IDC_MODE_ISO, "1");
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDNO);
    fake::click(IDC_QUIT);
    fake::expect_script_done();
    EXPECT_TRUE(fake::dialog_ended());
    // Quit clears the list even when the user declines to save, unlike the close box, which leaves
    // it alone.
    EXPECT_EQ(inserts.head, nullptr);
    EXPECT_TRUE(fake::choosers().empty());
}

TEST_F(MainDialog, QuitWithYesSavesTheProjectThenEnds)
{
    add("a.bin", IDC_MODE_ISO, "1", "captured");
    // Quit saves the description that Add captured, not the one now in the box. Load Project
    // differs here, because it captures the inputs again before it saves.
    fake::set_text(IDC_DESCRIPTION, "edited");
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::choose((folder / "proj").string());
    fake::click(IDC_QUIT);
    fake::expect_script_done();
    EXPECT_TRUE(fake::dialog_ended());
    EXPECT_EQ(inserts.head, nullptr);
    EXPECT_EQ(fake::choosers().back().filter, "PPJ Project files (*.ppj)|*.ppj");
    EXPECT_TRUE(fake::choosers().back().save);
    EXPECT_EQ(description_in_project(folder / "proj.ppj"), "captured");
}

// A list whose project file is larger than the size limit the failing save runs under.
static void add_long_entries()
{
    // Each path is 4 + 200 = 204 characters long, so the paths alone come to 40 * 204 = 8160
    // bytes, well over the 4096 allowed below. The letter starts again at 'a' after 26 entries,
    // and the value i keeps those entries distinct.
    for (int i = 0; i < 40; ++i)
        list_append(fake::dialog(), ("/cd/" + std::string(200, 'a' + i % 26)).c_str(), 1, i);
}

TEST_F(MainDialog, AFailedSaveStopsQuitAndKeepsTheEarlierProject)
{
    // The inputs are filled in so that the snapshot also shows a failed save wiping or reloading
    // them.
    fake::set_text(IDC_INSERT_FILE, "typed.bin");
    fake::set_text(IDC_POSITION, "0x10");
    fake::click(IDC_MODE_BIN);
    add_long_entries();
    std::vector<std::string> before = snapshot();

    // No folder to create the file in.
    std::string missing = (folder / "missing" / "p.ppj").string();
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::choose(missing);
    fake::expect_message("Can't create file " + missing + "!", MB_ICONERROR);
    fake::click(IDC_QUIT);
    fake::expect_script_done();
    EXPECT_FALSE(fake::dialog_ended());
    EXPECT_EQ(snapshot(), before);

    // A write that fails part way: the project already at the path survives whole.
    scratch::write_file(folder / "keep.ppj", "earlier project");
    std::string keep = (folder / "keep.ppj").string();
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::choose(keep);
    fake::expect_message("Can't write file " + keep + "!", MB_ICONERROR);
    // The limit covers the click alone, so the files this test writes for itself are not held to
    // it.
    scratch::with_size_limit(4096, [] { fake::click(IDC_QUIT); });
    fake::expect_script_done();
    EXPECT_FALSE(fake::dialog_ended());
    EXPECT_EQ(snapshot(), before);
    std::vector<unsigned char> kept = scratch::read_file(folder / "keep.ppj");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier project");
    // The earlier project is the only name in the folder, so the failed write left no partial file
    // beside it.
    EXPECT_EQ(names(), std::set<std::string> { "keep.ppj" });
}

TEST_F(MainDialog, SaveProjectStoresTheDescriptionCapturedEarlier)
{
    fake::click(IDC_SAVE_PROJECT); // an empty list: nothing to save, no chooser
    EXPECT_TRUE(fake::choosers().empty());

    add("a.bin", IDC_MODE_ISO, "1", "captured");
    fake::set_text(IDC_DESCRIPTION, "edited");
    fake::choose((folder / "proj").string());
    fake::click(IDC_SAVE_PROJECT);
    EXPECT_EQ(description_in_project(folder / "proj.ppj"), "captured");
    EXPECT_EQ(fake::text(IDC_DESCRIPTION), "edited");
    EXPECT_EQ(fake::lines().size(), 1u);

    fake::choose("");
    fake::click(IDC_SAVE_PROJECT);
    EXPECT_EQ(names(), std::set<std::string> { "proj.ppj" });
    EXPECT_TRUE(fake::shown().empty());
}

TEST_F(MainDialog, ALongChosenProjectNameGetsItsExtension)
{
    // The chosen names must hold no dot anywhere, folder included, so that the dialog is plainly
    // given a path without an extension.
    ASSERT_EQ(folder.string().find('.'), std::string::npos) << "scratch folder holds a dot";
    add("a.bin", IDC_MODE_ISO, "1");
    for (size_t length : { 252u, 253u, 254u }) {
        std::string head = folder.string() + "/";
        // The length counts the whole path, not just the file name, so the saved paths come to
        // 256, 257 and 258 characters with ".ppj". The scratch folder's own path has to be shorter
        // than 252, or the subtraction would wrap around.
        std::string chosen = head + std::string(length - head.size(), 'p');
        fake::choose(chosen);
        fake::click(IDC_SAVE_PROJECT);
        EXPECT_TRUE(fs::is_regular_file(chosen + ".ppj")) << length;
        // The stored path must hold the full name as well; a shorter buffer would cut it even if
        // the file had been created correctly.
        EXPECT_EQ(std::string(project_path), chosen + ".ppj");
    }
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(MainDialog, LoadProjectWithCancelChangesNothing)
{
    add("a.bin", IDC_MODE_ISO, "1");
    std::vector<std::string> before = snapshot();
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDCANCEL);
    fake::click(IDC_LOAD_PROJECT);
    fake::expect_script_done();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fake::choosers().empty());
}

TEST_F(MainDialog, LoadProjectWithNoEmptiesTheListThenLoads)
{
    add("a.bin", IDC_MODE_ISO, "1");
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDNO);
    // The list is emptied before the chooser opens, so cancelling here does not bring the entry
    // back. The load goes on with an empty name, which is why the message has two spaces in a row.
    fake::choose("");
    fake::expect_message("File  not found!", MB_ICONERROR);
    fake::click(IDC_LOAD_PROJECT);
    fake::expect_script_done();
    EXPECT_EQ(inserts.head, nullptr);
    EXPECT_TRUE(fake::lines().empty());
    EXPECT_FALSE(fake::choosers().back().save);
    EXPECT_EQ(fake::choosers().back().filter, "PPJ Project files (*.ppj)|*.ppj");

    // With an empty list there is no question: a saved project comes straight back.
    add("x.bin", IDC_MODE_OFFSET, "0x800", "stored");
    fake::choose((folder / "p.ppj").string());
    fake::click(IDC_SAVE_PROJECT);
    // Removing the entry avoids the save question, and with the description box emptied too, what
    // appears afterwards can only have come from the project file.
    fake::selection() = 0;
    fake::click(IDC_REMOVE);
    fake::set_text(IDC_DESCRIPTION, "");
    fake::choose((folder / "p.ppj").string());
    fake::click(IDC_LOAD_PROJECT);
    EXPECT_EQ(fake::lines(), std::vector<std::string> { "x.bin - Mode 3 - 0x800" });
    EXPECT_EQ(fake::text(IDC_DESCRIPTION), "stored");
}

TEST_F(MainDialog, LoadProjectWithYesCapturesThenSavesThenLoads)
{
    add("a.bin", IDC_MODE_ISO, "1", "captured");

    // A refused capture: nothing saved, cleared or loaded.
    fake::set_text(IDC_INSERT_FILE, "");
    std::vector<std::string> before = snapshot();
    // Yes captures the inputs before anything is saved, so the empty file box raises its error and
    // the save chooser never opens.
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::expect_message("Choose a file to insert!", MB_ICONERROR);
    fake::click(IDC_LOAD_PROJECT);
    fake::expect_script_done();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fake::choosers().empty());

    // A failed save stops it too.
    fake::set_text(IDC_INSERT_FILE, "a.bin");
    // Taken again because the file box has changed since the last snapshot.
    before = snapshot();
    std::string missing = (folder / "missing" / "p").string();
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    fake::choose(missing);
    fake::expect_message("Can't create file " + missing + ".ppj!", MB_ICONERROR);
    fake::click(IDC_LOAD_PROJECT);
    fake::expect_script_done();
    EXPECT_EQ(snapshot(), before);
    // The one chooser was for saving; the failure stopped the command before it could ask which
    // project to load.
    EXPECT_EQ(fake::choosers().size(), 1u);

    // The save of Load Project reads the description box as it stands.
    fake::set_text(IDC_DESCRIPTION, "edited");
    fake::expect_message(SAVE_QUESTION, SAVE_QUESTION_STYLE, IDYES);
    // Two choosers open in one click, first to save and then to load. Loading the file just saved
    // brings the same entry back, which shows that clearing the list came after the save.
    fake::choose((folder / "saved").string());
    fake::choose((folder / "saved.ppj").string());
    fake::click(IDC_LOAD_PROJECT);
    fake::expect_script_done();
    EXPECT_EQ(description_in_project(folder / "saved.ppj"), "edited");
    EXPECT_EQ(fake::lines(), std::vector<std::string> { "a.bin - Mode 1 - 0x1" });
    EXPECT_EQ(fake::text(IDC_DESCRIPTION), "edited");
}

// The project named on the program's command line arrives with WM_INITDIALOG and is
// loaded as Load Project loads a chosen one: the same list, description and messages.
TEST_F(MainDialog, AProjectNamedAtStartIsLoadedAsTheDialogOpens)
{
    // Two entries, written by the dialog itself, then a copy cut inside the second.
    add("first.bin", IDC_MODE_ISO, "16", "from the start");
    add("sub/second.bin", IDC_MODE_OFFSET, "0x800", "from the start");
    fake::choose((folder / "start.ppj").string());
    fake::click(IDC_SAVE_PROJECT);
    std::vector<unsigned char> whole = scratch::read_file(folder / "start.ppj");
    // Dropping the last three bytes damages the second entry and leaves the first whole, so the
    // load is expected to keep one line and warn.
    scratch::write_file(
        folder / "cut.ppj", std::vector<unsigned char>(whole.begin(), whole.end() - 3));
    const std::vector<std::string> both
        = { "first.bin - Mode 1 - 0x10", "second.bin - Mode 3 - 0x800" };

    const std::string missing = (folder / "absent.ppj").string();
    const std::string cut = (folder / "cut.ppj").string();
    const struct {
        std::string path;
        std::string message; // none when empty
        UINT style;
        std::vector<std::string> lines;
        std::string description;
    } cases[] = {
        { (folder / "start.ppj").string(), "", 0, both, "from the start" },
        { missing, "File " + missing + " not found!", MB_ICONERROR, {}, "" },
        { cut, "File " + cut + " is incomplete!", MB_ICONWARNING, { both[0] }, "from the start" },
    };
    // The rows build on each other: the missing project has to clear the two entries that the
    // first row loaded, so its empty list is a real result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A text found in no project file, so a description that was really loaded can be told
        // apart from one left in the box.
        fake::set_text(IDC_DESCRIPTION, "typed before");
        if (!c.message.empty())
            fake::expect_message(c.message, c.style);
        // Whatever the list held goes, without the save question of Load Project: at
        // start there is nothing to save.
        EXPECT_EQ(main_dialog_proc(
                      fake::dialog(), WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(c.path.c_str())),
            FALSE);
        fake::expect_script_done();
        EXPECT_EQ(fake::lines(), c.lines);
        size_t entries = 0;
        for (const insert_entry* e = inserts.head; e != nullptr; e = e->next)
            ++entries;
        EXPECT_EQ(entries, c.lines.size());
        // A file that could not be opened has no description to load, so its row is skipped here.
        // The incomplete file still supplies its own.
        if (c.message.empty() || c.style == MB_ICONWARNING) {
            EXPECT_EQ(fake::text(IDC_DESCRIPTION), c.description);
        }
        EXPECT_FALSE(fake::dialog_ended());
    }
    // Nothing named: nothing loaded, nothing shown.
    std::vector<std::string> before = snapshot();
    // The entry loaded from the cut project is still in the list, so the unchanged snapshot also
    // shows that opening without a name clears nothing.
    EXPECT_EQ(main_dialog_proc(fake::dialog(), WM_INITDIALOG, 0, 0), FALSE);
    EXPECT_EQ(snapshot(), before);
}

} // namespace
