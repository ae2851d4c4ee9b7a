// The recipe reader: every key read as written, every refusal with its line and key,
// the settings check after the command line's options, and written recipes read back.
#include <gtest/gtest.h>

#include "inserts/recipe.h"

namespace {

// Feeds recipe texts to read_recipe and checks the recipe that comes back, or the line and message
// when a text is refused. Short literal texts cover the keys, the entries and their faults;
// check_recipe_settings is then run on recipes already read, and the output of recipe_text goes
// back through the reader. The last two tests build texts of more than two megabytes with
// large_recipe. The final one reads each text twice, the second time behind an added comment line,
// and expects the same outcome with line numbers one higher.
TEST(Recipe, ReadsEveryKeyAndEntryInOrder)
{
    const char text[] = "# the translation patch\n"
                        "description = \"Translation v1.2\"\n"
                        "image = \"game.bin\"\n"
                        "format = \"ppf3\"\n"
                        "undo = true\n"
                        "diz = \"file_id.diz\"\n"
                        "output = \"release/trans.ppf\"\n"
                        "\n"
                        "[[insert]]\n"
                        "file = \"build/title.tim\"\n"
                        "as = \"/DATA/TITLE.TIM\"\n"
                        "\n"
                        "[[insert]]\n"
                        "bin = 0xC8\n"
                        "file = \"build/font.bin\"\n"
                        "[[insert]]\n"
                        "file = \"a\"\n"
                        "iso = 16\n"
                        "[[insert]]\n"
                        "file = \"caf\xc3\xa9.bin\"\n"
                        "offset = 0x7fffffffffffffff\n";
    recipe r;
    recipe_error error;
    ASSERT_TRUE(read_recipe(text, &r, &error)) << error.line << ": " << error.text;
    EXPECT_EQ(r.description.value, "Translation v1.2");
    EXPECT_EQ(r.description.line, 2u);
    EXPECT_EQ(r.image.value, "game.bin");
    EXPECT_EQ(r.format.value, PATCH_PPF3);
    EXPECT_TRUE(r.undo.given && r.undo.value);
    EXPECT_EQ(r.undo.line, 5u);
    EXPECT_EQ(r.diz.value, "file_id.diz");
    EXPECT_EQ(r.output.value, "release/trans.ppf");
    // Ends the test on a wrong count, since the lines below index the entries.
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].file, "build/title.tim");
    EXPECT_EQ(r.entries[0].place, RECIPE_BY_NAME);
    EXPECT_EQ(r.entries[0].name, "/DATA/TITLE.TIM");
    // An entry's line is that of its [[insert]] header; place_line is that of the key that gives
    // its position.
    EXPECT_EQ(r.entries[0].line, 9u);
    EXPECT_EQ(r.entries[0].place_line, 11u);
    EXPECT_EQ(r.entries[1].file, "build/font.bin");
    EXPECT_EQ(r.entries[1].place, RECIPE_BIN_SECTOR);
    EXPECT_EQ(r.entries[1].value, 0xC8);
    EXPECT_EQ(r.entries[2].place, RECIPE_ISO_SECTOR);
    EXPECT_EQ(r.entries[2].value, 16);
    EXPECT_EQ(r.entries[3].file, "caf\xc3\xa9.bin");
    EXPECT_EQ(r.entries[3].place, RECIPE_OFFSET);
    // The largest value an int64_t holds must come through whole. Reading sets no limit by patch
    // format; that waits for check_recipe_settings, which knows the format in force.
    EXPECT_EQ(r.entries[3].value, INT64_MAX);
}

TEST(Recipe, KeysLeftOutAreNotGiven)
{
    recipe r;
    recipe_error error;
    // Offset 0 is a position like any other and must not be taken for a missing one.
    ASSERT_TRUE(read_recipe("[[insert]]\nfile = \"a\"\noffset = 0\n", &r, &error));
    EXPECT_FALSE(r.description.given || r.image.given || r.format.given || r.undo.given
        || r.diz.given || r.output.given);
    // Reads into the recipe that still holds the entry from above, so this passes only if a
    // reading drops what was there before.
    ASSERT_TRUE(read_recipe("", &r, &error));
    EXPECT_TRUE(r.entries.empty());
}

// One text that must be refused, with the line to be told. An empty says leaves the wording open,
// for faults where only the line is held fixed.
struct refusal {
    const char* text;
    unsigned line;
    const char* says; // part of the message
};

TEST(Recipe, RefusesFaultsNamingTheLineAndKey)
{
    const refusal cases[] = {
        { "descripton = \"x\"\n", 1, "unknown key \"descripton\"" },
        { "image = \"a\"\n\nformat = \"ppf4\"\n", 3, "\"format\" must be \"ppf2\" or \"ppf3\"" },
        { "undo = \"yes\"\n", 1, "\"undo\" must be true or false, not a string" },
        { "image = 7\n", 1, "\"image\" must be a string, not an integer" },
        { "output = \"\"\n", 1, "\"output\" is empty" },
        { "diz = \"a\\u0000b\"\n", 1, "\"diz\" holds a zero byte" },
        { "description = \"12345678901234567890123456789012345678901234567890\"\n", 1,
            "is 50 bytes long, more than the 49" },
        { "insert = 3\n", 1, "\"insert\" must be an array of tables" },
        { "[insert]\nfile = \"a\"\n", 1, "\"insert\" must be an array of tables" },
        { "[[insert]]\nfile = \"a\"\nbni = 3\n", 3, "unknown key \"bni\" in [[insert]]" },
        { "[[insert]]\niso = 3\n", 1, "[[insert]] has no \"file\"" },
        { "[[insert]]\nfile = \"\"\niso = 3\n", 2, "\"file\" is empty" },
        { "[[insert]]\nfile = \"a\"\n", 1, "[[insert]] has no position" },
        { "[[insert]]\nfile = \"a\"\niso = 3\nbin = 4\n", 4, "gives both" },
        { "[[insert]]\nfile = \"a\"\nas = \"/A\"\noffset = 4\n", 4, "gives both" },
        { "[[insert]]\nfile = \"a\"\niso = -1\n", 3, "\"iso = -1\" is below 0" },
        { "[[insert]]\nfile = \"a\"\nbin = 2147483648\n", 3, "past the last sector" },
        { "[[insert]]\nfile = \"a\"\noffset = 1.5\n", 3, "\"offset\" must be an integer" },
        { "[[insert]]\nfile = \"a\"\niso = \"16\"\n", 3,
            "\"iso\" must be an integer, not a string" },
        { "[[insert]]\nfile = 5\niso = 1\n", 2, "\"file\" must be a string" },
        { "[[insert]]\nfile = \"a\"\nas = 1\n", 3, "\"as\" must be a string" },
        // The first fault in the text is the one told, whatever the keys' names.
        { "zeta = 1\nalpha = 2\n", 1, "unknown key \"zeta\"" },
        { "[[insert]]\nfile = \"a\"\niso = 1\n\n[[insert]]\nfile = \"b\"\n", 5, "no position" },
        // TOML's own faults: syntax, a key given twice, text that is not UTF-8.
        { "image = \"a\"\nformat = ppf3\n", 2, "" },
        { "image = \"a\"\nimage = \"b\"\n", 2, "" },
        { "description = \"\xe9t\xe9\"\n", 1, "" },
    };
    for (const refusal& c : cases) {
        // New for each case, so that a line or message left from the case before can't satisfy the
        // checks.
        recipe r;
        recipe_error error;
        EXPECT_FALSE(read_recipe(c.text, &r, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text << error.text;
        // An empty says is found at position 0 of any message, even an empty one, so the check
        // after this one is what demands a message in those cases.
        EXPECT_NE(error.text.find(c.says), std::string::npos) << c.text << " -> " << error.text;
        EXPECT_FALSE(error.text.empty()) << c.text;
    }
}

// The image, format and undo fields are the settings in force once the options are applied, and
// they may differ from what the text says. The refusal must follow these fields, not the recipe's
// own keys.
struct settings_case {
    const char* text;
    bool has_image;
    patch_format format;
    bool undo;
    unsigned line; // 0: accepted, or refused without a line of the recipe
    const char* says; // nullptr: accepted
};

TEST(Recipe, SettingsAreCheckedAfterTheCommandLine)
{
    const char by_name[] = "[[insert]]\nfile = \"a\"\nas = \"/A.BIN\"\n";
    // 2147483648 is 2^31, one more than a signed 32-bit offset can hold: refused for PPF 2.0 and
    // accepted for PPF 3.0.
    const char far_offset[] = "[[insert]]\nfile = \"a\"\noffset = 2147483648\n";
    // The text asks for ppf2, yet the cases also run it with PATCH_PPF3, as if an option had
    // overruled it; with an image that is accepted.
    const char undo[] = "format = \"ppf2\"\nundo = true\n";
    // With an empty recipe and undo on, no line of the text can be blamed, so the line is 0 and
    // the message names the option --undo instead of the key.
    const settings_case cases[] = {
        { by_name, false, PATCH_PPF2, false, 3, "\"as\" needs an image" },
        { by_name, true, PATCH_PPF2, false, 0, nullptr },
        { far_offset, false, PATCH_PPF2, false, 3, "past what a PPF 2.0 patch can reach" },
        { far_offset, false, PATCH_PPF3, false, 0, nullptr },
        { undo, true, PATCH_PPF2, true, 2, "\"undo\" needs format = \"ppf3\" and an image" },
        { undo, false, PATCH_PPF3, true, 2, "\"undo\" needs" },
        { undo, true, PATCH_PPF3, true, 0, nullptr },
        { "", false, PATCH_PPF3, true, 0, "--undo needs" },
        { "", true, PATCH_PPF2, false, 0, nullptr },
    };
    for (const settings_case& c : cases) {
        recipe r;
        recipe_error error;
        // Every text here must read without fault, so that a refusal can come only from the
        // settings check.
        ASSERT_TRUE(read_recipe(c.text, &r, &error)) << c.text;
        bool accepted = check_recipe_settings(r, c.has_image, c.format, c.undo, &error);
        // A null says doubles as the expected verdict: no message means accepted.
        EXPECT_EQ(accepted, c.says == nullptr) << c.text;
        if (c.says != nullptr) {
            EXPECT_EQ(error.line, c.line) << c.text;
            EXPECT_NE(error.text.find(c.says), std::string::npos) << c.text << error.text;
        }
    }
}

TEST(Recipe, WrittenRecipesReadBackAsTheSame)
{
    // The names hold what a TOML string must escape or carry unchanged: backslashes, quotes, a tab
    // and UTF-8 of two and three bytes. The two zeros closing each entry are its line numbers,
    // which are not compared below because the written text has lines of its own.
    const std::vector<recipe_entry> entries = {
        { "C:\\cd\\title.tim", RECIPE_BIN_SECTOR, 16, "", 0, 0 },
        { "sub/\"quoted\"\tname", RECIPE_ISO_SECTOR, 0, "", 0, 0 },
        { "caf\xc3\xa9\xe2\x82\xac.bin", RECIPE_OFFSET, 2147483647, "", 0, 0 },
        { "x", RECIPE_BY_NAME, 0, "/DATA/X.BIN;1", 0, 0 },
    };
    // TOML does not allow the byte 0x7f to stand raw in a string, so it has to be written as an
    // escape and come back as the one byte.
    std::string text = recipe_text("from old.ppj", "Fix \\ \"1\"\x7f", entries);
    recipe r;
    recipe_error error;
    ASSERT_TRUE(read_recipe(text, &r, &error)) << error.line << ": " << error.text << "\n" << text;
    EXPECT_EQ(r.description.value, "Fix \\ \"1\"\x7f");
    ASSERT_EQ(r.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(r.entries[i].file, entries[i].file);
        EXPECT_EQ(r.entries[i].place, entries[i].place);
        EXPECT_EQ(r.entries[i].value, entries[i].value);
        EXPECT_EQ(r.entries[i].name, entries[i].name);
    }
    // With 0 as its start, rfind looks at the beginning only, so this holds when the note is the
    // very first line, as a comment.
    EXPECT_EQ(text.rfind("# from old.ppj\n", 0), 0u);
}

} // namespace

namespace {

// A recipe of count entries of some 40 bytes each, every third by name: larger than a
// megabyte from some 26,000 on, so that it is read in parts on several cores.
std::string large_recipe(size_t count, const std::string& head = "description = \"big\"\n")
{
    // The default head is exactly one line. Tests that work out line numbers rely on that, and on
    // each entry taking three lines.
    std::string text = head;
    for (size_t i = 0; i < count; ++i) {
        text += "[[insert]]\nfile = \"d/f" + std::to_string(i) + "\"\n";
        // Entry 3 gets the name "/F3.BIN", while entry 4 gets offset 4 * 16 = 64.
        text += i % 3 == 0 ? "as = \"/F" + std::to_string(i) + ".BIN\"\n"
                           : "offset = " + std::to_string(i * 16) + "\n";
    }
    return text;
}

TEST(Recipe, ALargeRecipeReadsAsTheSameWhole)
{
    const size_t count = 60000;
    std::string text = large_recipe(count);
    // Makes sure the text is large enough to be read in parts; a shorter one could pass without
    // touching that path.
    ASSERT_GT(text.size(), 2u << 20);
    recipe r;
    recipe_error error;
    ASSERT_TRUE(read_recipe(text, &r, &error)) << error.line << ": " << error.text;
    EXPECT_EQ(r.description.value, "big");
    ASSERT_EQ(r.entries.size(), count);
    // The checks inside are ASSERTs, so the first wrong entry ends the test instead of thousands
    // of failures being listed.
    for (size_t i = 0; i < count; ++i) {
        const recipe_entry& e = r.entries[i];
        ASSERT_EQ(e.file, "d/f" + std::to_string(i)) << i;
        ASSERT_EQ(e.line, 2 + 3 * i) << i;
        ASSERT_EQ(e.place_line, 4 + 3 * i) << i;
        if (i % 3 == 0) {
            ASSERT_EQ(e.place, RECIPE_BY_NAME);
            ASSERT_EQ(e.name, "/F" + std::to_string(i) + ".BIN");
        } else {
            ASSERT_EQ(e.place, RECIPE_OFFSET);
            ASSERT_EQ(e.value, static_cast<int64_t>(i * 16));
        }
    }
}

// A large recipe read in parts reads as the whole text does: a comment holding ''' makes
// the reader take the text whole, one line further down.
TEST(Recipe, ALargeRecipeReadsAsTheWholeTextDoes)
{
    const size_t count = 60000;
    const std::string big = large_recipe(count);
    // Swaps one entry's "file" line for other text, working on a copy. The entry must still have
    // its original line: if it isn't found, at is npos and replace throws.
    auto replaced_in = [](std::string text, size_t entry, const std::string& with) {
        std::string was = "file = \"d/f" + std::to_string(entry) + "\"\n";
        size_t at = text.find(was);
        return text.replace(at, was.size(), with);
    };
    auto replaced = [&](size_t entry, const std::string& with) {
        return replaced_in(big, entry, with);
    };
    // Each line end becomes two bytes but stays one line, so the line numbers are those of big.
    std::string crlf;
    for (char c : big)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        { "unknown key late", replaced(50001, "flie = \"x\"\n"), false },
        { "wrong type late", replaced(59000, "file = 5\n"), false },
        { "syntax fault late", replaced(45000, "file = \n"), false },
        { "syntax faults in two parts", replaced(5000, "file = \n") + "a = =\n", false },
        { "faults in two parts, the earlier told",
            replaced_in(replaced(50001, "file = 5\n"), 5000, "flie = \"x\"\n"), false },
        { "a table among the entries", replaced(40000, "file = \"a\"\n[image]\n"), false },
        { "insert as an array before the entries",
            large_recipe(count, "insert = [ { file = \"a\", iso = 1 } ]\n"), false },
        { "an entry's table given twice", replaced(30000, "file = \"a\"\n[insert.x]\n[insert.x]\n"),
            false },
        { "a line [[insert]] inside a multi-line string",
            "description = \"\"\"\n[[insert]]\n\"\"\"\n" + big.substr(big.find('\n') + 1), true },
        { "windows line ends", crlf, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recipe in_parts, whole;
        recipe_error parts_error, whole_error;
        bool parts_read = read_recipe(c.text, &in_parts, &parts_error);
        // The added line moves everything down by one, which the comparisons below allow for.
        bool whole_read = read_recipe("# '''\n" + c.text, &whole, &whole_error);
        // Both readings are held against the expected verdict, not just against each other, so
        // that being wrong in the same way still fails.
        EXPECT_EQ(parts_read, c.accepted) << parts_error.line << ": " << parts_error.text;
        EXPECT_EQ(whole_read, c.accepted) << whole_error.line << ": " << whole_error.text;
        if (!c.accepted) {
            EXPECT_EQ(parts_error.line + 1, whole_error.line);
            EXPECT_EQ(parts_error.text, whole_error.text);
            continue;
        }
        EXPECT_EQ(in_parts.description.value, whole.description.value);
        ASSERT_EQ(in_parts.entries.size(), whole.entries.size());
        for (size_t i = 0; i < whole.entries.size(); ++i) {
            const recipe_entry& a = in_parts.entries[i];
            const recipe_entry& b = whole.entries[i];
            // Stops at the first entry that differs and gives its index.
            ASSERT_TRUE(a.file == b.file && a.place == b.place && a.value == b.value
                && a.name == b.name && a.line + 1 == b.line && a.place_line + 1 == b.place_line)
                << i;
        }
    }
}

} // namespace
