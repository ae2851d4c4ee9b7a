// The open and save choosers: the record each one hands the platform, cancelling, the
// room for a path, and the current directory following the chosen file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/state.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"
#include "ui/file_choosers.h"

namespace fs = std::filesystem;

namespace {

// Runs the four chooser routines against a fake platform that records each call and returns a path
// set beforehand with fake::choose. A routine answers 1 with the path in the caller's buffer, or 0
// with that buffer emptied, and an empty choice stands for cancelling. One table drives the tests
// of what all four share; the length tests use a single save routine each, the last one followed
// by add_default_extension.
class FileChoosers : public scripted_test { };

struct chooser_case {
    const char* name;
    int (*routine)(char*);
    bool save;
    const char* filter;
};

// The names also serve as folder names in a later test, so they must differ: with a repeated one,
// the current folder would already be right before the call.
const chooser_case choosers[] = {
    { "insert", choose_insert_file, false, "All files (*.*)|*.*" },
    { "patch", choose_patch_file, true, "PPF files (*.ppf)|*.ppf" },
    { "project to open", choose_project_to_open, false, "PPJ Project files (*.ppj)|*.ppj" },
    { "project to save", choose_project_to_save, true, "PPJ Project files (*.ppj)|*.ppj" },
};

TEST_F(FileChoosers, EachHandsThePlatformItsOneFilterAndNothingElse)
{
    for (const chooser_case& c : choosers) {
        SCOPED_TRACE(c.name);
        // The old text must be gone after a cancel, or a caller could take it for a choice.
        char path[CHOSEN_PATH_SIZE] = "stale";
        fake::choose("");
        EXPECT_EQ(c.routine(path), 0);
        EXPECT_STREQ(path, "");

        const fake::chooser_call& call = fake::choosers().back();
        const OPENFILENAMEA& r = call.record;
        EXPECT_EQ(call.save, c.save);
        EXPECT_EQ(call.filter, c.filter);
        EXPECT_EQ(r.lStructSize, sizeof(OPENFILENAMEA));
        EXPECT_EQ(r.hwndOwner, fake::dialog());
        EXPECT_EQ(r.nFilterIndex, 1u);
        // This compares pointers: the platform writes straight into the caller's buffer.
        EXPECT_EQ(r.lpstrFile, path);
        // The limit includes the terminator, so 254 characters fit, and the rest of the larger
        // buffer stays free for an extension.
        EXPECT_EQ(r.nMaxFile, 255u);
        EXPECT_EQ(r.Flags, OFN_EXPLORER);
        // The unused fields must be zero, because the platform would act on leftover pointers or
        // counts in them.
        EXPECT_EQ(r.hInstance, nullptr);
        EXPECT_EQ(r.lpstrCustomFilter, nullptr);
        EXPECT_EQ(r.nMaxCustFilter, 0u);
        EXPECT_EQ(r.lpstrFileTitle, nullptr);
        EXPECT_EQ(r.nMaxFileTitle, 0u);
        EXPECT_EQ(r.lpstrInitialDir, nullptr);
        EXPECT_EQ(r.lpstrTitle, nullptr);
        EXPECT_EQ(r.nFileOffset, 0);
        EXPECT_EQ(r.nFileExtension, 0);
        // With no default extension in the record the dialog adds none; add_default_extension does
        // that afterwards.
        EXPECT_EQ(r.lpstrDefExt, nullptr);
        EXPECT_EQ(r.lCustData, 0);
        EXPECT_EQ(r.lpfnHook, nullptr);
        EXPECT_EQ(r.lpTemplateName, nullptr);
        EXPECT_EQ(r.pvReserved, nullptr);
        EXPECT_EQ(r.dwReserved, 0u);
        EXPECT_EQ(r.FlagsEx, 0u);
    }
    EXPECT_EQ(fake::choosers().size(), std::size(choosers));
}

TEST_F(FileChoosers, AChosenPathIsReturnedAndItsFolderBecomesCurrent)
{
    for (const chooser_case& c : choosers) {
        SCOPED_TRACE(c.name);
        fs::path sub = folder / c.name;
        fs::create_directories(sub);
        std::string chosen = (sub / "picked").string();
        char path[CHOSEN_PATH_SIZE] = {};
        fake::choose(chosen);
        EXPECT_EQ(c.routine(path), 1);
        EXPECT_EQ(std::string(path), chosen);
        EXPECT_EQ(fs::current_path(), sub);

        // A bare name has no folder to move to.
        fake::choose("title.tim");
        EXPECT_EQ(c.routine(path), 1);
        EXPECT_STREQ(path, "title.tim");
        EXPECT_EQ(fs::current_path(), sub);
    }
}

// A path of exactly length characters inside the scratch folder.
static std::string path_of_length(const fs::path& folder, size_t length)
{
    std::string head = folder.string() + "/";
    // The length must exceed that of the folder and its slash, or the unsigned subtraction wraps
    // round.
    return head + std::string(length - head.size(), 'n');
}

TEST_F(FileChoosers, RoomIs254CharactersAndALongerPathReadsAsNoPath)
{
    // 254 is the last length that fits: 255 characters and a terminator need 256 bytes, one more
    // than the record allows.
    for (size_t length : { 254u, 255u, 256u, 300u }) {
        char path[CHOSEN_PATH_SIZE] = "stale";
        std::string chosen = path_of_length(folder, length);
        fake::choose(chosen);
        int result = choose_patch_file(path);
        if (length <= 254) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::string(path), chosen);
        } else {
            EXPECT_EQ(result, 0) << length;
            EXPECT_STREQ(path, "") << length;
        }
    }
}

TEST_F(FileChoosers, ALongNameWithoutADotTakesItsExtensionInsideTheBuffer)
{
    // A dot in the folder's own path would stop the extension from being added and fail the test
    // for the wrong reason.
    ASSERT_EQ(folder.string().find('.'), std::string::npos) << "scratch folder holds a dot";
    for (size_t length : { 252u, 253u, 254u }) {
        // The chooser's buffer with guard bytes after it.
        char room[CHOSEN_PATH_SIZE + 8];
        std::memset(room, '#', sizeof room);
        std::string chosen = path_of_length(folder, length);
        fake::choose(chosen);
        choose_project_to_save(room);
        // The size passed leaves out the 8 guard bytes, so a write past it shows as a lost '#'.
        // The longest case needs 254 + 4 + 1 = 259 bytes.
        add_default_extension(room, CHOSEN_PATH_SIZE, ".ppj");
        EXPECT_EQ(std::string(room), chosen + ".ppj") << length;
        EXPECT_EQ(std::string(room + CHOSEN_PATH_SIZE, 8), std::string(8, '#')) << length;
    }
}

} // namespace
