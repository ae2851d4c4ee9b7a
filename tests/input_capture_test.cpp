// Reading and checking the dialog's inputs: the refusals, the forms a position may take,
// and what a refused check leaves in the module-level buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/control_ids.h"
#include "common/state.h"
#include "support/fake_platform.h"
#include "ui/input_capture.h"

namespace {

// Each test puts text into the fake dialog's controls, calls capture_inputs and then reads both
// its result, 0 for accepted and 1 for refused, and the globals it wrote to. Because those globals
// outlive a call, tests that check for untouched data first put a known value there.
class InputCapture : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { fake::expect_script_done(); }

    // The mode goes straight into current_insert, since capture_inputs takes it from there and not
    // from a control. The value is not set here, so a test that cares about it must seed it.
    static void fill(const std::string& file, insert_mode mode, const std::string& description,
        const std::string& position)
    {
        fake::set_text(IDC_INSERT_FILE, file);
        fake::set_text(IDC_DESCRIPTION, description);
        fake::set_text(IDC_POSITION, position);
        current_insert.mode = mode;
    }
};

TEST_F(InputCapture, RefusesWithTheMessageOfTheFirstFailingStep)
{
    // Rows with several faults fix the order of the checks: file, then mode, then position. The
    // first row fails all three and must still ask for a file. Modes 1 and 2 word the position
    // messages as Sector, mode 3 as Offset.
    struct {
        const char* file;
        insert_mode mode;
        const char* position;
        const char* message;
    } cases[] = {
        { "", 0, "", "Choose a file to insert!" },
        { "", 1, "16", "Choose a file to insert!" },
        { "a.bin", 0, "16", "Select Insert Mode!" },
        { "a.bin", 0, "", "Select Insert Mode!" },
        { "a.bin", 1, "", "Enter Sector!" },
        { "a.bin", 2, "", "Enter Sector!" },
        { "a.bin", 3, "", "Enter Offset!" },
        { "a.bin", 1, "zz", "Invalid Sector!" },
        { "a.bin", 2, "-5", "Invalid Sector!" },
        { "a.bin", 3, "12 ", "Invalid Offset!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.file) + " mode " + std::to_string(c.mode) + " '" + c.position + "'");
        fill(c.file, c.mode, "desc", c.position);
        // The expected message has to be scripted before the call that shows it.
        fake::expect_message(c.message, MB_ICONERROR);
        EXPECT_EQ(capture_inputs(fake::dialog()), 1);
        // Checked inside the loop so that a message left over is reported under its own row's
        // trace.
        fake::expect_script_done();
    }
}

TEST_F(InputCapture, ModesOutsideOneToThreeRefuseSilentlyButAcceptAGoodPosition)
{
    // These modes are not 0, so they pass the mode check, but no position message belongs to them.
    // A bad position is still refused, with only the return value to tell.
    for (insert_mode mode : { 4, 7, 255 }) {
        SCOPED_TRACE(mode);
        for (const char* bad : { "", "zz", "0x" }) {
            fill("a.bin", mode, "", bad);
            EXPECT_EQ(capture_inputs(fake::dialog()), 1) << "'" << bad << "'";
        }
        fill("a.bin", mode, "", "0x10");
        EXPECT_EQ(capture_inputs(fake::dialog()), 0);
        EXPECT_EQ(current_insert.mode, mode);
        EXPECT_EQ(current_insert.value, 16);
    }
    // Nothing resets the fake between iterations, so this one check covers every mode and text
    // above.
    EXPECT_TRUE(fake::shown().empty());
}

TEST_F(InputCapture, ReadsDecimalAndHexadecimalPositionsInEveryMode)
{
    // Values above the int32_t maximum stick at 2147483647 instead of wrapping: 0x80000000 must
    // not turn negative. Leading zeros neither count towards the limit nor mean octal, so 000123
    // is 123 and not 83.
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        { "0", 0 },
        { "16", 16 },
        { "000123", 123 },
        { "0X1A", 26 },
        { "0x1f4", 500 },
        { "0x0", 0 },
        { "0xaBcDeF", 0xabcdef },
        { "0x00000000000000000000001", 1 },
        { "2147483646", 2147483646 },
        { "2147483647", 2147483647 },
        { "2147483648", 2147483647 },
        { "99999999999999999999999999", 2147483647 },
        { "0x7FFFFFFF", 2147483647 },
        { "0x80000000", 2147483647 },
        { "0xFFFFFFFF", 2147483647 },
        { "0xFFFFFFFFFFFFFFFFFFFF", 2147483647 },
    };
    for (insert_mode mode : { INSERT_ISO_SECTOR, INSERT_BIN_SECTOR, INSERT_ABSOLUTE_OFFSET }) {
        for (const auto& c : cases) {
            fill("a.bin", mode, "", c.text);
            // No row expects -7, so a value the call failed to write cannot pass.
            current_insert.value = -7;
            EXPECT_EQ(capture_inputs(fake::dialog()), 0) << c.text;
            EXPECT_EQ(current_insert.value, c.value) << c.text << " in mode " << mode;
        }
    }
}

TEST_F(InputCapture, RefusesMalformedPositions)
{
    // The whole text must be digits, or 0x followed by hex digits. Signs and leading blanks, which
    // strtol would take, are refused, and 1e3 fails because e is a digit only in hexadecimal.
    const char* cases[] = { "0x", "0xG1", "-5", " 12", "12 ", "1e3", "0x0x10", "+5", "0x-1", "x10",
        "12a", "0x 1", "1,000", "\t7" };
    for (const char* text : cases) {
        fill("a.bin", INSERT_ISO_SECTOR, "", text);
        // Seeded with 5 to show that a malformed position overwrites the earlier value with -1.
        current_insert.value = 5;
        fake::expect_message("Invalid Sector!", MB_ICONERROR);
        EXPECT_EQ(capture_inputs(fake::dialog()), 1) << "'" << text << "'";
        EXPECT_EQ(current_insert.value, -1) << "'" << text << "'";
        fake::expect_script_done();
    }
}

TEST_F(InputCapture, DigitChecks)
{
    // Both checks want bare digits and at least one of them. 0x1 fails even the hexadecimal check,
    // because x is no digit.
    struct {
        const char* text;
        bool hex;
        bool decimal;
    } cases[] = {
        { "", false, false },
        { "0", true, true },
        { "0123456789", true, true },
        { "abcdef", true, false },
        { "ABCDEF", true, false },
        { "g", false, false },
        { "1 ", false, false },
        { "-1", false, false },
        { "0x1", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_hex_text(c.text), c.hex) << "'" << c.text << "'";
        EXPECT_EQ(is_decimal_text(c.text), c.decimal) << "'" << c.text << "'";
    }
}

// Before each capture: an earlier patch path, insert, description and value.
static void leave_old_state()
{
    std::strcpy(patch_path, "old.ppf");
    std::strcpy(current_insert.path, "old.bin");
    std::strcpy(patch_description, "old description");
    // 77 differs from both -1 and 16, so the table below can tell an untouched value from a failed
    // or a finished parse.
    current_insert.value = 77;
}

TEST_F(InputCapture, ARefusalKeepsWhatTheStepsBeforeItRead)
{
    // The description is read after the mode check and before the position check, so it stays old
    // without a mode but is new when the position is at fault. An empty position leaves the value
    // at 77, while a malformed one sets it to -1.
    struct {
        const char* file;
        insert_mode mode;
        const char* position;
        const char* message; // nullptr: accepted
        const char* description;
        int32_t value;
    } cases[] = {
        { "", 2, "16", "Choose a file to insert!", "old description", 77 },
        { "new.bin", 0, "16", "Select Insert Mode!", "old description", 77 },
        { "new.bin", 2, "", "Enter Sector!", "new description", 77 },
        { "new.bin", 2, "1e3", "Invalid Sector!", "new description", -1 },
        { "new.bin", 2, "0x10", nullptr, "new description", 16 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        leave_old_state();
        fill(c.file, c.mode, "new description", c.position);
        if (c.message)
            fake::expect_message(c.message, MB_ICONERROR);
        EXPECT_EQ(capture_inputs(fake::dialog()), c.message ? 1 : 0);
        fake::expect_script_done();
        // The patch path is cleared in every row, even when the first check refuses.
        EXPECT_STREQ(patch_path, "");
        // The file text is stored before it is checked, so an empty one replaces old.bin.
        EXPECT_STREQ(current_insert.path, c.file);
        EXPECT_STREQ(patch_description, c.description);
        EXPECT_EQ(current_insert.value, c.value);
        EXPECT_EQ(current_insert.mode, c.mode);
    }
}

TEST_F(InputCapture, BuffersTakeWhatFitsAndZeroTheRest)
{
    // Filling with z makes any byte the capture fails to write visible.
    std::memset(patch_description, 'z', sizeof patch_description);
    std::memset(current_insert.path, 'z', sizeof current_insert.path);
    fill(std::string(300, 'p'), INSERT_ABSOLUTE_OFFSET, std::string(60, 'd'), "2048");
    EXPECT_EQ(capture_inputs(fake::dialog()), 0);
    // The string stops at the first zero byte, so equality also proves that the 300 characters
    // were cut to 255 and terminated.
    EXPECT_EQ(std::string(current_insert.path), std::string(255, 'p'));
    EXPECT_EQ(std::string(patch_description), std::string(49, 'd'));

    fill("short/missing.bin", INSERT_ABSOLUTE_OFFSET, "ab", "1");
    EXPECT_EQ(capture_inputs(fake::dialog()), 0); // the file is not looked at here
    // Compares the whole buffer, including what follows the terminator: the 17 characters of the
    // name, then zeros where the long path's p characters stood.
    EXPECT_EQ(std::string(current_insert.path, sizeof current_insert.path),
        "short/missing.bin" + std::string(PATH_SIZE - 17, '\0'));
    EXPECT_EQ(std::string(patch_description, sizeof patch_description),
        "ab" + std::string(DESCRIPTION_SIZE - 2, '\0'));
}

} // namespace
