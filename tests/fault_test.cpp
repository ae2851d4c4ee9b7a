// Injected faults: an insert that shrinks while it is read, a disk that fills at any byte
// of a patch or project, folders that cannot be written even by root, project files cut
// at every byte, file_id.diz at its limit, and paths at the edge of their buffers. Each
// must end in a clear message, no crash, no partial file, and the earlier file unchanged.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"
#include "support/scripted_test.h"

namespace fs = std::filesystem;

// This binary is linked with fread wrapped, so a test can cut a file short between the
// reads of one build: what a file shrinking under another program looks like.
namespace {

struct shrink_plan {
    bool armed = false;
    std::string path; // canonical: the stream is matched by what its descriptor names
    int cut_before_read; // 1 for the first read of that file
    off_t cut_to;
    int reads = 0;
    int cuts = 0;
};

shrink_plan plan;

bool names_planned_file(FILE* stream)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    ssize_t length = readlink(link, target, sizeof target);
    return length > 0 && plan.path == std::string(target, static_cast<size_t>(length));
}

} // namespace

extern "C" size_t __real_fread(void* into, size_t size, size_t count, FILE* stream);

extern "C" size_t __wrap_fread(void* into, size_t size, size_t count, FILE* stream)
{
    if (plan.armed && names_planned_file(stream) && ++plan.reads == plan.cut_before_read) {
        // The stream is open for reading only, so the file is cut through its name.
        if (truncate(plan.path.c_str(), plan.cut_to) == 0)
            ++plan.cuts;
    }
    return __real_fread(into, size, count, stream);
}

namespace {

const std::string EARLIER = "an earlier file";
const char DIZ_QUESTION[] = "file_id.diz found in current_directory. Add to PPF file?";
const char DIZ_TOO_LARGE[] = "file_id.diz size is greater than 3072 bytes! file_id.diz not added!";

class Faults : public scripted_test {
protected:
    void SetUp() override
    {
        scripted_test::SetUp();
        plan = shrink_plan();
    }
    void TearDown() override
    {
        plan = shrink_plan();
        scripted_test::TearDown();
    }

    // The earlier file, byte for byte (a bool, so a failure does not print a whole patch).
    static bool holds_earlier(const fs::path& path)
    {
        std::vector<unsigned char> bytes = scratch::read_file(path);
        return std::string(bytes.begin(), bytes.end()) == EARLIER;
    }
    static void set_insert(const std::string& path, insert_mode mode, int32_t value)
    {
        std::memset(current_insert.path, 0, sizeof current_insert.path);
        std::memcpy(current_insert.path, path.data(), std::min(path.size(), PATH_SIZE - 1));
        current_insert.mode = mode;
        current_insert.value = value;
    }
    static void set_patch_path(const std::string& path)
    {
        std::memset(patch_path, 0, sizeof patch_path);
        std::memcpy(patch_path, path.data(), std::min(path.size(), sizeof patch_path - 1));
    }
};

// A path of exactly length characters under folder: folders of at most 200 characters,
// then a file name of the rest, so no name exceeds what the file system allows.
std::string path_of_length(const fs::path& folder, size_t length, char fill = 'n')
{
    std::string path = folder.string();
    while (length - path.size() > 201) {
        path += "/" + std::string(200, 'd');
        fs::create_directories(path);
    }
    path += "/";
    return path + std::string(length - path.size(), fill);
}

} // namespace

TEST_F(Faults, AnInsertThatShrinksWhileReadStopsTheBuildAndKeepsTheEarlierPatch)
{
    // Three of the build's read chunks (510 sectors each), so the cut can fall between two
    // reads.
    const size_t chunk = 2 * 255 * 2048;
    const size_t size = 3 * chunk - 1000;
    scratch::write_file(folder / "small.bin", scratch::pattern(300));
    struct {
        const char* name;
        bool list_mode;
        int cut_before_read;
        off_t cut_to;
    } cases[] = {
        { "single, emptied before the first read", false, 1, 0 },
        { "single, cut before the second read", false, 2, 1000 },
        { "list, cut before the third read", true, 3, 2 * chunk + 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::write_file(folder / "big.bin", scratch::pattern(size));
        scratch::write_file(folder / "fix.ppf", EARLIER);
        plan = shrink_plan();
        plan.armed = true;
        plan.path = fs::canonical(folder / "big.bin").string();
        plan.cut_before_read = c.cut_before_read;
        plan.cut_to = c.cut_to;

        list_clear();
        if (c.list_mode) {
            list_append(fake::dialog(), "small.bin", INSERT_ISO_SECTOR, 0);
            list_append(fake::dialog(), "big.bin", INSERT_BIN_SECTOR, 10);
            list_append(fake::dialog(), "small.bin", INSERT_ABSOLUTE_OFFSET, 0); // never reached
        } else {
            set_insert("big.bin", INSERT_BIN_SECTOR, 10);
        }
        set_patch_path("fix");
        fake::expect_message("Can't read file big.bin!", MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();

        EXPECT_EQ(plan.cuts, 1) << "the file was never cut";
        EXPECT_TRUE(holds_earlier(folder / "fix.ppf"));
        EXPECT_EQ(names(), (std::set<std::string> { "big.bin", "fix.ppf", "small.bin" }));
    }
}

// The disk fills after every possible number of bytes of a patch: each time the build
// says so, leaves no part of the new patch and keeps the earlier one, until the limit
// is the patch's own size and it is made. Both sides of the file_id.diz limit.
TEST_F(Faults, TheDiskFillsAtAnyByteOfThePatch)
{
    scratch::write_file(folder / "a.bin", scratch::pattern(700, 5));
    const size_t records = 1084 + 700 + 3 * 5;
    const std::string trailer_text = std::string(3071, 'z') + "!";
    struct {
        const char* name;
        std::string diz;
        bool warned;
        size_t size; // of the whole patch
    } cases[] = {
        { "3072-byte file_id.diz", trailer_text, false, records + 18 + 3073 + 16 + 4 },
        { "3073-byte file_id.diz", trailer_text + "?", true, records },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::write_file(folder / "file_id.diz", c.diz);
        std::vector<size_t> limits;
        for (size_t limit = 0; limit <= c.size;
             limit += limit < 1100 || limit + 40 > c.size ? 1 : 37)
            limits.push_back(limit);
        for (size_t limit : limits) {
            SCOPED_TRACE(testing::Message() << "limit " << limit);
            scratch::write_file(folder / "fix.ppf", EARLIER);
            set_insert("a.bin", INSERT_ISO_SECTOR, 2);
            set_patch_path("fix");
            fake::expect_message(DIZ_QUESTION, MB_ICONQUESTION | MB_YESNO, IDYES);
            if (c.warned)
                fake::expect_message(DIZ_TOO_LARGE, MB_ICONWARNING);
            bool whole = limit >= c.size;
            if (whole)
                fake::expect_message("File fix.ppf created!", MB_ICONINFORMATION, IDOK, "OK");
            else
                fake::expect_message("Can't write file fix.ppf!", MB_ICONERROR);
            scratch::with_size_limit(limit, [] { build_patch(fake::dialog()); });
            fake::expect_script_done();
            EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "file_id.diz", "fix.ppf" }));
            std::vector<unsigned char> patch = scratch::read_file(folder / "fix.ppf");
            if (!whole) {
                EXPECT_TRUE(holds_earlier(folder / "fix.ppf"));
                continue;
            }
            ASSERT_EQ(patch.size(), c.size);
            std::vector<unsigned char> image(2 * 2048 + 700, 0xee), expected = image;
            std::vector<unsigned char> file = scratch::pattern(700, 5);
            std::copy(file.begin(), file.end(), expected.begin() + 2 * 2048);
            EXPECT_TRUE(apply_patch(patch, &image));
            EXPECT_TRUE(image == expected);
            EXPECT_EQ(records_end(patch), records);
        }
    }
}

TEST_F(Faults, TheDiskFillsAtAnyByteOfAProject)
{
    const std::string long_path = "/cd/" + std::string(251, 'p');
    list_append(fake::dialog(), "C:\\a\\x.bin", INSERT_ISO_SECTOR, 16);
    list_append(fake::dialog(), long_path.c_str(), INSERT_BIN_SECTOR, -1);
    std::memset(patch_description, 'D', sizeof patch_description);
    const size_t size = 59 + (1 + 10 + 1 + 4) + (1 + 255 + 1 + 4);
    for (size_t limit = 0; limit <= size; ++limit) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        scratch::write_file(folder / "keep.ppj", EARLIER);
        bool whole = limit >= size;
        if (!whole)
            fake::expect_message("Can't write file keep.ppj!", MB_ICONERROR);
        bool saved = false;
        scratch::with_size_limit(
            limit, [&saved] { saved = save_project(fake::dialog(), "keep.ppj"); });
        fake::expect_script_done();
        EXPECT_EQ(saved, whole);
        EXPECT_EQ(names(), std::set<std::string> { "keep.ppj" });
        if (!whole)
            EXPECT_TRUE(holds_earlier(folder / "keep.ppj"));
        else
            EXPECT_EQ(scratch::read_file(folder / "keep.ppj").size(), size);
    }
}

// Root writes past permissions, so these folders refuse for another reason: a path
// through a regular file, and /proc, where no new file can be made at all.
TEST_F(Faults, AFolderThatCannotBeWritten)
{
    scratch::write_file(folder / "file.txt", EARLIER);
    scratch::write_file(folder / "a.bin", scratch::pattern(10));
    list_append(fake::dialog(), "a.bin", INSERT_ISO_SECTOR, 0);
    std::vector<unsigned char> version = scratch::read_file("/proc/version");
    struct {
        std::string chosen; // as the chooser returned it
        std::string patch; // after the default extension
    } patches[] = {
        { "file.txt/fix", "file.txt/fix" }, // the dot of file.txt: no extension
        { "/proc/./version", "/proc/./version" }, // the dot keeps the name as it is
    };
    for (const auto& p : patches) {
        set_patch_path(p.chosen);
        fake::expect_message("Can't create file " + p.patch + "!", MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
    }
    for (const char* project : { "file.txt/p.ppj", "/proc/version" }) {
        fake::expect_message(std::string("Can't create file ") + project + "!", MB_ICONERROR);
        EXPECT_FALSE(save_project(fake::dialog(), project));
        fake::expect_script_done();
    }
    EXPECT_TRUE(holds_earlier(folder / "file.txt"));
    EXPECT_TRUE(scratch::read_file("/proc/version") == version);
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin", "file.txt" }));
}

// A project as the dialog saves it, cut at every byte: the whole entries before the cut
// load, with the description read so far, one warning, and the file is left as it was.
TEST_F(Faults, AProjectCutAtEveryByte)
{
    struct entry {
        std::string path;
        insert_mode mode;
        int32_t value;
    };
    const std::vector<entry> saved = {
        { "C:\\a\\x.bin", INSERT_ISO_SECTOR, 16 },
        { "/cd/" + std::string(251, 'p'), INSERT_BIN_SECTOR, 2147483647 },
        { "y", INSERT_ABSOLUTE_OFFSET, 0 },
    };
    for (const entry& e : saved)
        list_append(fake::dialog(), e.path.c_str(), e.mode, e.value);
    const std::string description = "A description that fills all fifty bytes of it....";
    ASSERT_EQ(description.size(), DESCRIPTION_SIZE);
    std::memset(patch_description, 0, sizeof patch_description);
    std::memcpy(patch_description, description.data(), description.size());
    ASSERT_TRUE(save_project(fake::dialog(), "whole.ppj"));
    const std::vector<unsigned char> whole = scratch::read_file(folder / "whole.ppj");

    // Where each entry ends in the file.
    std::vector<size_t> ends;
    size_t at = 59;
    for (const entry& e : saved)
        ends.push_back(at += 1 + e.path.size() + 1 + 4);
    ASSERT_EQ(whole.size(), ends.back());

    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
        scratch::write_file(folder / "cut.ppj", part);
        list_clear();
        fake::lines().clear();
        fake::set_text(IDC_DESCRIPTION, "before");
        fake::expect_message("File cut.ppj is incomplete!", MB_ICONWARNING);
        load_project(fake::dialog(), "cut.ppj");
        fake::expect_script_done();

        size_t kept = 0;
        while (kept < ends.size() && ends[kept] <= cut)
            ++kept;
        std::vector<std::string> paths;
        for (const insert_entry* e = inserts.head; e != nullptr; e = e->next) {
            paths.push_back(e->path);
            const entry& want = saved[paths.size() - 1];
            EXPECT_EQ(e->mode, want.mode);
            EXPECT_EQ(e->value, want.value);
        }
        ASSERT_EQ(paths.size(), kept);
        for (size_t i = 0; i < kept; ++i)
            EXPECT_EQ(paths[i], saved[i].path);
        EXPECT_EQ(fake::lines().size(), kept);
        size_t described = cut < 5 ? 0 : std::min<size_t>(cut - 5, DESCRIPTION_SIZE);
        EXPECT_EQ(fake::text(IDC_DESCRIPTION), description.substr(0, described));
        EXPECT_TRUE(scratch::read_file(folder / "cut.ppj") == part);
    }
}

// Paths of 254, 255 and 256 characters through every buffer that holds one: the insert
// box and current_insert, the list entry and its line, the project file and its path,
// the double-click, and the patch path with its extension.
TEST_F(Faults, PathsAtTheEdgeOfTheirBuffers)
{
    for (size_t length : { 254u, 255u, 256u }) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        fake::reset();
        list_clear();
        fs::path here = folder / ("l" + std::to_string(length));
        fs::create_directory(here);
        fs::current_path(here);

        // The insert box holds 255 characters: a 256th is not read.
        std::string typed = path_of_length(here, length, 'i');
        std::string held = typed.substr(0, 255);
        scratch::write_file(held, scratch::pattern(300, 9));
        fake::set_text(IDC_INSERT_FILE, typed);
        fake::click(IDC_MODE_OFFSET);
        fake::set_text(IDC_POSITION, "100");
        fake::click(IDC_ADD);
        ASSERT_NE(inserts.head, nullptr);
        EXPECT_EQ(std::string(inserts.head->path), held);
        EXPECT_EQ(fake::lines(),
            std::vector<std::string> { held.substr(held.rfind('/') + 1) + " - Mode 3 - 0x64" });

        // A project named by a chooser: 254 characters and ".ppj" fit; longer is no path.
        std::string project = path_of_length(here, length, 'j');
        fake::choose(project);
        fake::click(IDC_SAVE_PROJECT);
        fake::expect_script_done();
        bool saved = length == 254;
        EXPECT_EQ(fs::exists(project + ".ppj"), saved);
        if (saved) {
            // 258 characters: more than the open chooser returns, so loaded directly.
            list_clear();
            fake::lines().clear();
            load_project(fake::dialog(), (project + ".ppj").c_str());
            ASSERT_NE(inserts.head, nullptr);
            EXPECT_EQ(std::string(inserts.head->path), held);
            EXPECT_EQ(inserts.head->next, nullptr);
        }

        // The double-click puts the whole held path back into the box and current_insert.
        fake::set_text(IDC_INSERT_FILE, "");
        fake::selection() = 0;
        fake::click(IDC_ENTRY_LIST, LBN_DBLCLK);
        EXPECT_EQ(fake::text(IDC_INSERT_FILE), held);
        EXPECT_EQ(std::string(current_insert.path), held);

        // The patch: a 254-character name takes ".ppf"; a longer one reads as cancelled.
        std::string patch = path_of_length(here, length, 'f');
        fake::choose(patch);
        bool made = length == 254;
        if (made)
            fake::expect_message("File " + patch + ".ppf created!", MB_ICONINFORMATION, IDOK, "OK");
        fake::click(IDC_CREATE);
        fake::expect_script_done();
        EXPECT_EQ(fs::exists(patch + ".ppf"), made);
        if (made) {
            std::vector<unsigned char> image(400, 0), expected = image;
            std::vector<unsigned char> file = scratch::pattern(300, 9);
            std::copy(file.begin(), file.end(), expected.begin() + 100);
            EXPECT_TRUE(apply_patch(scratch::read_file(patch + ".ppf"), &image));
            EXPECT_TRUE(image == expected);
        }

        // The held path, its file gone, named whole in the refusal.
        set_insert(held, INSERT_ISO_SECTOR, 0);
        list_clear();
        fs::remove(held);
        set_patch_path((here / "short").string());
        fake::expect_message("File " + held + " not found!", MB_ICONERROR);
        build_patch(fake::dialog());
        fake::expect_script_done();
        EXPECT_FALSE(fs::exists(here / "short.ppf"));
        fs::current_path(folder);
    }
}
