// The file_id.diz trailer: lookup in the current folder, the question, the text with its
// trailing zero bytes dropped, the size limit and the layout of the bytes written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/diz_trailer.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace {

// Runs read_diz_trailer on files written to a scratch folder, with the answers to its message
// boxes scripted beforehand, and checks both the status and the bytes produced. trailer_for builds
// the expected bytes on its own and laid_out turns the real ones into a string for comparison.
// Messages must be queued before the call, in the order they should appear;
// fake::expect_script_done follows it.
const char QUESTION[] = "file_id.diz found in current_directory. Add to PPF file?";
const char TOO_LARGE[] = "file_id.diz size is greater than 3072 bytes! file_id.diz not added!";

std::string trailer_for(const std::string& text)
{
    // The length counts the terminator as well as the text, so "abc" is stored as 4 and an empty
    // text as 1.
    uint32_t length = static_cast<uint32_t>(text.size() + 1);
    std::string bytes = "@BEGIN_FILE_ID.DIZ" + text + std::string(1, '\0') + "@END_FILE_ID.DIZ";
    // Low byte first: a length of 4 becomes 04 00 00 00. With the 18- and 16-byte markers, "abc"
    // makes 18 + 4 + 16 + 4 = 42 bytes.
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(length >> (8 * i));
    return bytes;
}

std::string laid_out(const diz_trailer& trailer)
{
    // The size is passed explicitly because the trailer contains zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(trailer.bytes), trailer.size);
}

class DizTrailer : public scripted_test { };

} // namespace

TEST_F(DizTrailer, TextLayoutAndLimits)
{
    // Texts with zeros are given with a length, as a bare literal would be cut at the first one.
    // Only zeros at the end are dropped: "a\0b\0\0" keeps three bytes.
    struct {
        const char* name;
        std::string file; // file_id.diz's bytes
        int answer; // to the question
        diz_status status;
        std::string expected; // the bytes appended
    } cases[] = {
        { "abc", "abc", IDYES, DIZ_ADDED, trailer_for("abc") },
        { "trailing zeros", std::string("abc\0\0\0", 6), IDYES, DIZ_ADDED, trailer_for("abc") },
        { "inner zero kept", std::string("a\0b\0\0", 5), IDYES, DIZ_ADDED,
            trailer_for(std::string("a\0b", 3)) },
        { "empty", "", IDYES, DIZ_ADDED, trailer_for("") },
        { "only zeros", std::string(40, '\0'), IDYES, DIZ_ADDED, trailer_for("") },
        { "3072 accepted", std::string(3072, 'x'), IDYES, DIZ_ADDED,
            trailer_for(std::string(3072, 'x')) },
        { "answered No", "abc", IDNO, DIZ_NOT_ADDED, "" },
        { "3073 answered No", std::string(3073, 'x'), IDNO, DIZ_NOT_ADDED, "" },
        { "3073 refused", std::string(3073, 'x'), IDYES, DIZ_TOO_LARGE, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::write_file(folder / "file_id.diz", c.file);
        fake::expect_message(QUESTION, MB_ICONQUESTION | MB_YESNO, c.answer);
        // The size warning comes after a Yes only, so the 3073-byte file answered No must end
        // without it.
        if (c.status == DIZ_TOO_LARGE)
            fake::expect_message(TOO_LARGE, MB_ICONWARNING);
        diz_trailer trailer;
        EXPECT_EQ(read_diz_trailer(fake::dialog(), PATCH_PPF2, &trailer), c.status);
        EXPECT_EQ(laid_out(trailer), c.expected);
        fake::expect_script_done();
    }
}

TEST_F(DizTrailer, FoundWhateverItsLetterCase)
{
    struct {
        // The row with two names needs a file system that tells letter case apart; there the exact
        // lower-case name wins.
        std::vector<std::pair<std::string, std::string>> files; // name, text
        std::string expected; // "" when no question
    } cases[] = {
        { { { "FILE_ID.DIZ", "upper" } }, "upper" },
        { { { "File_Id.Diz", "mixed" } }, "mixed" },
        { { { "FILE_ID.DIZ", "upper" }, { "file_id.diz", "exact" } }, "exact" },
        { {}, "" },
        { { { "file_id.diz.txt", "other" }, { "xfile_id.diz", "other" } }, "" },
    };
    for (const auto& c : cases) {
        // Each row gets its own folder, numbered by its place in the array, so files from an
        // earlier row cannot be found by a later one.
        std::filesystem::path inner = folder / ("case" + std::to_string(&c - cases));
        std::filesystem::create_directory(inner);
        std::filesystem::current_path(inner);
        for (const auto& [name, text] : c.files)
            scratch::write_file(inner / name, text);
        if (!c.expected.empty())
            fake::expect_message(QUESTION, MB_ICONQUESTION | MB_YESNO, IDYES);
        diz_trailer trailer;
        EXPECT_EQ(read_diz_trailer(fake::dialog(), PATCH_PPF2, &trailer),
            c.expected.empty() ? DIZ_NOT_ADDED : DIZ_ADDED);
        EXPECT_EQ(laid_out(trailer), c.expected.empty() ? "" : trailer_for(c.expected));
        fake::expect_script_done();
    }
    std::filesystem::current_path(folder);
}

TEST_F(DizTrailer, AFolderOfThatNameIsNoDescription)
{
    std::filesystem::create_directory(folder / "file_id.diz");
    diz_trailer trailer;
    // No question is queued here, since a directory must be passed over before the user is asked.
    EXPECT_EQ(read_diz_trailer(fake::dialog(), PATCH_PPF2, &trailer), DIZ_NOT_ADDED);
    EXPECT_EQ(laid_out(trailer), "");
}

// PPF 3.0 counts the same text in a 16-bit length.
TEST_F(DizTrailer, Ppf3LengthIsTwoBytes)
{
    scratch::write_file(folder / "file_id.diz", "abc");
    fake::expect_message(QUESTION, MB_ICONQUESTION | MB_YESNO, IDYES);
    diz_trailer trailer;
    EXPECT_EQ(read_diz_trailer(fake::dialog(), PATCH_PPF3, &trailer), DIZ_ADDED);
    std::string expected = trailer_for("abc");
    // Dropping the last two bytes turns 04 00 00 00 into 04 00, which works because the low bytes
    // come first.
    expected.resize(expected.size() - 2);
    EXPECT_EQ(laid_out(trailer), expected);
}
