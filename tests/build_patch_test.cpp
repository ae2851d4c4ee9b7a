// The Create PPF job end to end: single-file and list builds, their questions and
// messages, what is left on disk after each outcome, and an applier's view of the result.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "common/state.h"
#include "common/write_behind.h"
#include "inserts/insert_list.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;

namespace {

// The wording is fixed: it says file_id.diz even when the file on disk is FILE_ID.DIZ, as in
// DescriptionTrailer.
const char QUESTION[] = "file_id.diz found in current_directory. Add to PPF file?";
// Put at the patch's path before a build, so that reading it back tells whether the build touched
// that file. Its 16 bytes are far fewer than the 1084 that come before a patch's first record, so
// it can't be mistaken for a result.
const char EARLIER[] = "an earlier patch";

// One message the build is expected to show, with the button the fake presses in reply. A vector
// of these is a script in the order of showing.
struct box {
    std::string text;
    UINT style;
    // IDYES or IDNO for a question, IDOK for a plain notice. The answer steers the build, so it
    // decides which messages may follow.
    int answer;
};

// build_patch takes its input from globals, not arguments: patch_path, patch_description,
// current_insert and the insert list. The helpers here fill those globals and queue the expected
// messages; both must be done before build_patch is called.
class BuildPatch : public scripted_test {
protected:
    // Names the patch as the chooser would; returns the path after ".ppf" is added.
    std::string choose_patch(const std::string& name, const char* extension = ".ppf")
    {
        // patch_path gets the name without the extension, and only the return value has it: "fix"
        // is stored as folder/fix and returned as folder/fix.ppf. Pass "" when the build should
        // add nothing, or the expected path will be wrong.
        std::string chosen = (folder / name).string();
        std::snprintf(patch_path, sizeof patch_path, "%s", chosen.c_str());
        return chosen + extension;
    }
    void set_insert(const char* path, insert_mode mode, int32_t value)
    {
        // Bytes after the terminator keep their old content. That is enough for a single-file
        // build; ListModeClearsTheWholePathOfCurrentInsert looks at the whole array.
        std::snprintf(current_insert.path, sizeof current_insert.path, "%s", path);
        current_insert.mode = mode;
        current_insert.value = value;
    }
    void expect(const std::vector<box>& script)
    {
        for (const box& b : script)
            fake::expect_message(b.text, b.style, b.answer);
    }
    // Queue this after any questions and warnings, since success is the last message of a build.
    static void expect_created(const std::string& patch)
    {
        fake::expect_message("File " + patch + " created!", MB_ICONINFORMATION, IDOK, "OK");
    }
};

// Joins the records' data in patch order and drops their offsets, so a test need not know how a
// file was split: 600 bytes held as 255 + 255 + 90 come back as the same 600. Where the bytes land
// is checked separately, by applying the patch.
std::vector<unsigned char> record_data(const std::vector<unsigned char>& patch)
{
    std::vector<unsigned char> data;
    for (const patch_record& record : read_records(patch))
        data.insert(data.end(), record.data.begin(), record.data.end());
    return data;
}

std::vector<unsigned char> joined(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Whether a patch's writing thread is still there, so a test can see that a build leaves
// none behind.
bool writer_thread_left()
{
    // Linux lists each thread of the process here, and comm holds its name followed by a newline,
    // hence the newline in the comparison. The kernel keeps at most 15 characters of a thread
    // name, so a longer WRITER_THREAD_NAME would never match.
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::vector<unsigned char> name = scratch::read_file(task.path() / "comm");
        if (std::string(name.begin(), name.end()) == std::string(WRITER_THREAD_NAME) + "\n")
            return true;
    }
    return false;
}

// A kernel attribute file: its size reads as a page, yet it delivers a short line. A real
// file that gives fewer bytes than its size, every time.
std::string short_reading_file()
{
    // Which of these exist depends on the kernel and its configuration, so the first one that
    // opens and really reads short is taken. An empty result means that none did, and the caller
    // skips its test.
    for (const char* path : { "/sys/kernel/uevent_seqnum",
             "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling" }) {
        FILE* in = std::fopen(path, "rb");
        if (in == nullptr)
            continue;
        char buffer[8192];
        // A failed seek gives -1, which the size > 0 test below rejects along with files that
        // report no size. A file that claims 4096 bytes and delivers 5 is accepted.
        long size = std::fseek(in, 0, SEEK_END) == 0 ? std::ftell(in) : -1;
        // The seek left the position at the end; without going back, every file would read as 0
        // bytes and look short.
        std::rewind(in);
        size_t got = std::fread(buffer, 1, sizeof buffer, in);
        std::fclose(in);
        if (size > 0 && got < static_cast<size_t>(size))
            return path;
    }
    return "";
}

} // namespace

TEST_F(BuildPatch, SingleFileHeaderRecordsAndSuccess)
{
    struct {
        const char* chosen;
        const char* extension; // what the build adds
    } cases[] = {
        { "fix", ".ppf" },
        { "old.dir/fix", "" }, // a dot anywhere, even in a folder, keeps the name
    };
    // The build doesn't create folders, so the second case needs this one beforehand.
    fs::create_directory(folder / "old.dir");
    std::vector<unsigned char> file = scratch::pattern(600);
    scratch::write_file(folder / "title.tim", file);
    // Copies the nine characters without a terminator; the check of the patch's description below
    // counts on the byte after them being zero already.
    std::memcpy(patch_description, "Title fix", 9);
    for (const auto& c : cases) {
        std::string patch = choose_patch(c.chosen, c.extension);
        set_insert("title.tim", INSERT_BIN_SECTOR, 16); // bare name: the current folder
        expect_created(patch);
        build_patch(fake::dialog());
        fake::expect_script_done();
        // The build writes the completed name back to patch_path, so the added extension is
        // visible to whoever reads that global next.
        EXPECT_STREQ(patch_path, patch.c_str());
        std::vector<unsigned char> bytes = scratch::read_file(patch);
        // A record holds at most 255 data bytes behind a 5-byte head (offset and length), so 600
        // bytes make 255 + 255 + 90, three records. They fit within one sector's 2048 data bytes,
        // so no sector boundary adds a split.
        ASSERT_EQ(bytes.size(), 1084u + 600 + 3 * 5) << patch;
        // The description starts at byte 6. Ten bytes are compared for nine characters so that the
        // zero after the text is checked too; the explicit length keeps that zero in the string.
        EXPECT_EQ(
            std::string(bytes.begin() + 6, bytes.begin() + 16), std::string("Title fix\0", 10));
        std::vector<patch_record> records = read_records(bytes);
        ASSERT_EQ(records.size(), 3u);
        // Raw sectors are 2352 bytes with the user data starting at byte 24, so sector 16 gives
        // 37632 + 24 = 37656.
        EXPECT_EQ(records[0].offset, 16 * 2352 + 24);
        EXPECT_EQ(record_data(bytes), file);
    }
    EXPECT_EQ(names(), (std::set<std::string> { "title.tim", "fix.ppf", "old.dir" }));
}

TEST_F(BuildPatch, ReplacesAnExistingFileWithoutAsking)
{
    std::string patch = choose_patch("fix");
    scratch::write_file(patch, EARLIER);
    scratch::write_file(folder / "a.bin", scratch::pattern(10));
    // 2147483637 + 10 = 2147483647, the largest int32_t: the file's end meets the limit exactly
    // and must still be accepted.
    set_insert("a.bin", INSERT_ABSOLUTE_OFFSET, 2147483637); // the last 10 bytes that fit
    expect_created(patch);
    build_patch(fake::dialog());
    std::vector<unsigned char> bytes = scratch::read_file(patch);
    ASSERT_EQ(bytes.size(), 1084u + 15);
    EXPECT_EQ(read_records(bytes)[0].offset, 2147483637);
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf" }));
}

// Each refusal stops the build, asks nothing about file_id.diz, and leaves the earlier
// file as it was and nothing new beside it.
TEST_F(BuildPatch, SingleFileRefusals)
{
    scratch::write_file(folder / "title.tim", scratch::pattern(2));
    scratch::write_file(folder / "empty.bin", "");
    fs::create_directory(folder / "sub");
    scratch::write_file(folder / "file_id.diz", "never asked");
    std::string patch = choose_patch("fix");
    // The missing file with INSERT_MODE_NONE shows that the file is looked for before the mode is
    // judged. The sector values are the first that don't fit: 1048576 * 2048 is 2147483648, one
    // past the largest int32_t, and 913046 * 2352 + 24 is 2147484216, while one sector lower the
    // two bytes would fit. An empty file passes each of these checks and fails only because it
    // yields no records.
    struct {
        const char* insert;
        insert_mode mode;
        int32_t value;
        std::string message;
    } cases[] = {
        { "missing.bin", INSERT_ISO_SECTOR, 0, "File missing.bin not found!" },
        { "missing.bin", INSERT_MODE_NONE, 0, "File missing.bin not found!" },
        { "sub", INSERT_ISO_SECTOR, 0, "File sub not found!" },
        { "", INSERT_ISO_SECTOR, 0, "File  not found!" },
        { "title.tim", INSERT_MODE_NONE, 0, "Invalid insert mode for file title.tim!" },
        { "title.tim", 9, 0, "Invalid insert mode for file title.tim!" },
        { "title.tim", INSERT_ABSOLUTE_OFFSET, 2147483647,
            "File title.tim does not fit at that position!" },
        { "title.tim", INSERT_ISO_SECTOR, 1048576,
            "File title.tim does not fit at that position!" },
        { "title.tim", INSERT_BIN_SECTOR, 913046, "File title.tim does not fit at that position!" },
        { "title.tim", INSERT_ABSOLUTE_OFFSET, -1,
            "File title.tim does not fit at that position!" },
        { "empty.bin", INSERT_ISO_SECTOR, 0, "Nothing to insert! File " + patch + " not created!" },
    };
    for (const auto& c : cases) {
        // Written anew for each case, so a case that damages the file can't affect the next one.
        scratch::write_file(patch, EARLIER);
        set_insert(c.insert, c.mode, c.value);
        fake::expect_message(c.message, MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
        std::vector<unsigned char> kept = scratch::read_file(patch);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), EARLIER) << c.message;
        EXPECT_EQ(names(),
            (std::set<std::string> { "title.tim", "empty.bin", "sub", "file_id.diz", "fix.ppf" }))
            << c.message;
    }
    // Without an earlier file, nothing at all is left.
    fs::remove(patch);
    set_insert("empty.bin", INSERT_ISO_SECTOR, 0);
    fake::expect_message("Nothing to insert! File " + patch + " not created!", MB_ICONERROR);
    build_patch(fake::dialog());
    EXPECT_FALSE(fs::exists(patch));
}

TEST_F(BuildPatch, CannotCreate)
{
    // The insert file is present and valid, so the missing target folder is the only reason to
    // fail. The message names the path with its extension already added.
    std::string patch = choose_patch("no such folder/fix");
    scratch::write_file(folder / "a.bin", "a");
    set_insert("a.bin", INSERT_ISO_SECTOR, 0);
    fake::expect_message("Can't create file " + patch + "!", MB_ICONERROR);
    build_patch(fake::dialog());
    EXPECT_EQ(names(), std::set<std::string> { "a.bin" });
}

TEST_F(BuildPatch, ListModeQuestionsAndOutcomes)
{
    // Different seeds and lengths make the joined data reveal a wrong order, a dropped file or a
    // repeated one.
    std::vector<unsigned char> a = scratch::pattern(300, 1), b = scratch::pattern(600, 2),
                               c = scratch::pattern(100, 3);
    // Larger than the writer's buffer, so its writes are under way when a later entry
    // gives the build up.
    std::vector<unsigned char> big = scratch::pattern(3 << 20, 4);
    scratch::write_file(folder / "a.bin", a);
    scratch::write_file(folder / "big.bin", big);
    scratch::write_file(folder / "b.bin", b);
    scratch::write_file(folder / "c.bin", c);
    scratch::write_file(folder / "empty.bin", "");
    struct entry {
        const char* path;
        insert_mode mode;
        int32_t value;
    };
    // TOO_FAR would end at 2147483100 + 600 = 2147483700, 53 past the largest int32_t. BAD_MODE
    // uses a file that exists, so only its mode can be at fault.
    const entry A { "a.bin", INSERT_ISO_SECTOR, 0 }, B { "b.bin", INSERT_BIN_SECTOR, 1 },
        C { "c.bin", INSERT_ABSOLUTE_OFFSET, 5000 },
        MISSING { "missing.bin", INSERT_ISO_SECTOR, 3 }, BAD_MODE { "b.bin", 200, 3 },
        TOO_FAR { "b.bin", INSERT_ABSOLUTE_OFFSET, 2147483100 },
        EMPTY { "empty.bin", INSERT_BIN_SECTOR, 2 }, BIG { "big.bin", INSERT_BIN_SECTOR, 0 };
    const std::string missing = "File missing.bin not found! Continuing with next file?";
    const std::string bad_mode = "Invalid insert mode for file b.bin! Continuing with next file?";
    const std::string too_far
        = "File b.bin does not fit at that position! Continuing with next file?";
    // In a list these problems are questions, because the build can go on without the entry; a
    // single-file build reports the same problems with MB_ICONERROR and stops.
    const UINT ask = MB_ICONWARNING | MB_YESNO;
    std::string patch = choose_patch("fix");
    const std::string nothing = "Nothing to insert! File " + patch + " not created!";
    // After a No the script holds nothing more: the build ends without a further message. Skipping
    // every entry is different, as it ends with the "Nothing to insert!" error, the same as a list
    // of empty files.
    struct {
        const char* name;
        std::vector<entry> entries;
        std::vector<box> script; // before the end of the build
        bool created;
        std::vector<unsigned char> data; // the records' bytes, in order
        // The build loads each entry into current_insert as it reaches it, so this is the entry it
        // stopped at, or the list's last one. In "missing, No" it is MISSING, as C is never
        // reached.
        entry last; // current_insert afterwards
    } cases[] = {
        { "all present", { A, B, C }, {}, true, joined({ a, b, c }), C },
        { "missing, Yes", { A, MISSING, C }, { { missing, ask, IDYES } }, true, joined({ a, c }),
            C },
        { "missing, No", { A, MISSING, C }, { { missing, ask, IDNO } }, false, {}, MISSING },
        { "large, missing, Yes", { BIG, MISSING, C }, { { missing, ask, IDYES } }, true,
            joined({ big, c }), C },
        { "large, missing, No", { BIG, MISSING }, { { missing, ask, IDNO } }, false, {}, MISSING },
        { "bad mode, Yes", { BAD_MODE, A }, { { bad_mode, ask, IDYES } }, true, a, A },
        { "bad mode, No", { A, BAD_MODE, C }, { { bad_mode, ask, IDNO } }, false, {}, BAD_MODE },
        { "too far, Yes", { TOO_FAR, C }, { { too_far, ask, IDYES } }, true, c, C },
        { "too far, No", { A, TOO_FAR }, { { too_far, ask, IDNO } }, false, {}, TOO_FAR },
        { "empty entry", { EMPTY, A }, {}, true, a, A },
        { "every entry skipped", { MISSING, MISSING },
            { { missing, ask, IDYES }, { missing, ask, IDYES }, { nothing, MB_ICONERROR, IDOK } },
            false, {}, MISSING },
        { "only empty", { EMPTY }, { { nothing, MB_ICONERROR, IDOK } }, false, {}, EMPTY },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list outlives a build, so entries of the case before would otherwise be built again.
        list_clear();
        for (const entry& e : c.entries)
            list_append(fake::dialog(), e.path, e.mode, e.value);
        scratch::write_file(patch, EARLIER);
        expect(c.script);
        if (c.created)
            expect_created(patch);
        build_patch(fake::dialog());
        fake::expect_script_done();
        std::vector<unsigned char> bytes = scratch::read_file(patch);
        if (c.created)
            EXPECT_EQ(record_data(bytes), c.data);
        else
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), EARLIER);
        // Matters most for "large, missing, No", where the build is given up after 3 MiB went to
        // the writer: the thread must have ended by the time build_patch returns.
        EXPECT_FALSE(writer_thread_left());
        EXPECT_STREQ(current_insert.path, c.last.path);
        EXPECT_EQ(current_insert.mode, c.last.mode);
        EXPECT_EQ(current_insert.value, c.last.value);
        EXPECT_EQ(names(),
            (std::set<std::string> {
                "a.bin", "b.bin", "big.bin", "c.bin", "empty.bin", "fix.ppf" }));
    }
}

TEST_F(BuildPatch, ListModeClearsTheWholePathOfCurrentInsert)
{
    scratch::write_file(folder / "c.bin", "c");
    // Leaves no terminator anywhere in the array, so any byte the build doesn't overwrite shows up
    // as an X.
    std::memset(current_insert.path, 'X', sizeof current_insert.path);
    list_append(fake::dialog(), "c.bin", INSERT_ABSOLUTE_OFFSET, 7);
    std::string patch = choose_patch("fix");
    expect_created(patch);
    build_patch(fake::dialog());
    // The length is given so that the comparison covers the whole array, not just the text up to
    // the first zero: five characters, then zeros to the end.
    EXPECT_EQ(std::string(current_insert.path, sizeof current_insert.path),
        "c.bin" + std::string(sizeof current_insert.path - 5, '\0'));
    EXPECT_EQ(current_insert.mode, INSERT_ABSOLUTE_OFFSET);
    EXPECT_EQ(current_insert.value, 7);
}

TEST_F(BuildPatch, ShortReadStopsEitherMode)
{
    std::string source = short_reading_file();
    if (source.empty())
        GTEST_SKIP() << "no kernel attribute file here that reads shorter than its size";
    scratch::write_file(folder / "a.bin", scratch::pattern(300));
    std::string patch = choose_patch("fix");
    // Unlike a missing file, a failed read is no question in list mode: both modes stop with this
    // one error.
    const std::string message = "Can't read file " + source + "!";
    for (bool list_mode : { false, true }) {
        SCOPED_TRACE(list_mode ? "list" : "single");
        scratch::write_file(patch, EARLIER);
        // An empty list is what makes build_patch use current_insert, so clearing it selects
        // single-file mode.
        list_clear();
        if (list_mode) {
            list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 0);
            list_append(fake::dialog(), source.c_str(), INSERT_ISO_SECTOR, 10);
            // If the build went on after the failed read, this entry would raise a question that
            // isn't in the script.
            list_append(fake::dialog(), "missing.bin", INSERT_ISO_SECTOR, 20); // never reached
        } else {
            set_insert(source.c_str(), INSERT_ISO_SECTOR, 10);
        }
        fake::expect_message(message, MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
        std::vector<unsigned char> kept = scratch::read_file(patch);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), EARLIER);
        EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "fix.ppf" }));
    }
}

// A device cannot be replaced, so it is written in place, and /dev/full refuses the bytes.
TEST_F(BuildPatch, WriteFailureOnAFullDevice)
{
    // The name has a dot already, so the build adds no extension and opens the link itself.
    fs::create_symlink("/dev/full", folder / "full.ppf");
    scratch::write_file(folder / "a.bin", scratch::pattern(5000));
    std::snprintf(patch_path, sizeof patch_path, "%s", (folder / "full.ppf").c_str());
    for (int entries : { 0, 1 }) {
        list_clear();
        if (entries)
            list_append(fake::dialog(), "a.bin", INSERT_BIN_SECTOR, 0);
        // Used only in the round with an empty list; in the other round the list entry replaces
        // it.
        set_insert("a.bin", INSERT_ISO_SECTOR, 0);
        fake::expect_message(
            "Can't write file " + (folder / "full.ppf").string() + "!", MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
    }
}

TEST_F(BuildPatch, WriteFailureLeavesTheEarlierFile)
{
    std::string patch = choose_patch("fix");
    scratch::write_file(patch, EARLIER);
    scratch::write_file(folder / "big.bin", scratch::pattern(1 << 20));
    set_insert("big.bin", INSERT_ISO_SECTOR, 0);

    fake::expect_message("Can't write file " + patch + "!", MB_ICONERROR);
    // The 1 MiB insert can't fit in a file limited to 64 KiB, so writing fails after part of the
    // patch may already be out. The earlier file survives only if those bytes went somewhere else
    // than the target.
    scratch::with_size_limit(64 * 1024, [] { build_patch(fake::dialog()); });

    std::vector<unsigned char> kept = scratch::read_file(patch);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), EARLIER);
    EXPECT_EQ(names(), (std::set<std::string> { "big.bin", "fix.ppf" }));
}

TEST_F(BuildPatch, DescriptionTrailer)
{
    scratch::write_file(folder / "a.bin", scratch::pattern(300));
    std::string patch = choose_patch("fix");
    // The stored length is little-endian 6: the five letters of "hello" and the zero byte added
    // after them. The markers and the length itself aren't counted, so the whole trailer is 18 + 6
    // + 16 + 4 = 44 bytes. The explicit 4 keeps the zeros of the length in the string.
    const std::string trailer = std::string("@BEGIN_FILE_ID.DIZ") + "hello" + '\0'
        + "@END_FILE_ID.DIZ" + std::string("\x06\0\0\0", 4);
    const std::string too_large
        = "file_id.diz size is greater than 3072 bytes! file_id.diz not added!";
    struct {
        const char* name;
        std::string diz; // "" for none
        int answer;
        std::vector<box> warnings;
        std::string tail; // what follows the records
    } cases[] = {
        { "accepted", "hello", IDYES, {}, trailer },
        { "declined", "hello", IDNO, {}, "" },
        { "too large", std::string(3073, 'x'), IDYES, { { too_large, MB_ICONWARNING, IDOK } }, "" },
        { "absent", "", 0, {}, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        // Takes away the file of the case before, so that "absent" really starts without one.
        fs::remove(folder / "FILE_ID.DIZ", error);
        if (!c.diz.empty()) {
            scratch::write_file(folder / "FILE_ID.DIZ", c.diz);
            fake::expect_message(QUESTION, MB_ICONQUESTION | MB_YESNO, c.answer);
        }
        expect(c.warnings);
        expect_created(patch); // the oversized file_id.diz does not end the build
        set_insert("a.bin", INSERT_ISO_SECTOR, 0);
        build_patch(fake::dialog());
        fake::expect_script_done();
        std::vector<unsigned char> bytes = scratch::read_file(patch);
        // 300 bytes make two records, 255 + 45, so the trailer starts at 1084 + 300 + 10 = 1394.
        size_t records = 1084 + 300 + 2 * 5;
        ASSERT_EQ(bytes.size(), records + c.tail.size());
        EXPECT_EQ(std::string(bytes.begin() + records, bytes.end()), c.tail);
        // Also shows that the trailer isn't taken for further records.
        EXPECT_EQ(record_data(bytes), scratch::pattern(300));
    }
}

// Our applier puts each built patch on a synthetic image: the file's bytes must arrive
// where asked, and in raw-sector mode nothing outside the target sectors' user data moves.
TEST_F(BuildPatch, AppliedPatchPlacesTheFileWhereAsked)
{
    struct {
        insert_mode mode;
        int32_t value;
        size_t size;
    } cases[] = {
        { INSERT_ISO_SECTOR, 3, 5000 },
        { INSERT_BIN_SECTOR, 3, 5000 },
        { INSERT_BIN_SECTOR, 1, 700 * 2048 + 13 }, // several read chunks
        { INSERT_ABSOLUTE_OFFSET, 1234, 5000 },
    };
    std::string patch = choose_patch("fix");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.size);
        std::vector<unsigned char> file = scratch::pattern(c.size, 11);
        scratch::write_file(folder / "insert.bin", file);
        set_insert("insert.bin", c.mode, c.value);
        expect_created(patch);
        build_patch(fake::dialog());
        fake::expect_script_done();

        // Whole sectors of the file, plus those before it, plus two: one for the partial last
        // sector and one to spare. For 5000 bytes at sector 3 that is 2 + 3 + 2 = 7; the data ends
        // in sector 5 and sector 6 must stay as it was. The count is more than enough for the
        // other modes.
        const size_t sectors = c.size / 2048 + c.value + 2;
        const std::vector<unsigned char> original = scratch::pattern(sectors * 2352, 99);
        std::vector<unsigned char> image = original;
        ASSERT_TRUE(apply_patch(scratch::read_file(patch), &image));

        // Marks each byte the file should occupy, so that the second loop can compare all the
        // others with the original image.
        std::vector<bool> target(image.size(), false);
        for (size_t i = 0; i < c.size; ++i) {
            // Worked out here independently of the build. In raw mode at sector 3, byte 2047 goes
            // to 3 * 2352 + 24 + 2047 = 9127 and byte 2048 to 4 * 2352 + 24 = 9432, jumping over
            // the 304 bytes between two sectors' user data. The other modes place the file in one
            // unbroken stretch.
            size_t at = c.mode == INSERT_BIN_SECTOR ? (c.value + i / 2048) * 2352 + 24 + i % 2048
                : c.mode == INSERT_ISO_SECTOR       ? c.value * 2048 + i
                                                    : c.value + i;
            ASSERT_EQ(image[at], file[i]) << "byte " << i;
            target[at] = true;
        }
        for (size_t at = 0; at < image.size(); ++at) {
            if (!target[at]) {
                ASSERT_EQ(image[at], original[at]) << "untouched byte " << at << " changed";
            }
        }
    }
}
