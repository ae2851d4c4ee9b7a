// Runs genisoimage, with its arguments as an argv array and no shell, to make the test
// images from files written into a scratch folder; finds and rewrites their directory
// records by plain byte offsets, without the code under test.
#include "support/iso_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "support/scratch_dir.h"

// Making an image and looking into one are separate halves that share no state: make leaves its
// result on disk, while the record functions work on bytes the caller has loaded. A path is
// resolved to the byte offset of its directory record, and that offset is what the getters and
// setters take. The setters change the bytes in place and move nothing, so offsets found earlier
// stay usable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t SECTOR = 2048;
// The primary volume descriptor is sector 16 and holds the root's record at byte 156, so this is
// 32924.
constexpr size_t ROOT_RECORD = 16 * SECTOR + 156;

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit an int. The caller makes sure that four bytes are there.
uint32_t le32(const std::vector<unsigned char>& data, size_t at)
{
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8
        | static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// Fills eight bytes: little-endian in the first four, big-endian in the last four.
void set_both_endian(std::vector<unsigned char>& data, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        data[at + i] = static_cast<unsigned char>(value >> (8 * i));
        data[at + 7 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The record named name among those of the folder whose own record is at folder.
size_t record_named(const std::vector<unsigned char>& iso, size_t folder, const std::string& name)
{
    // In 64 bits, because a damaged extent such as 0xFFFFFFFF times 2048 does not fit in 32.
    uint64_t start = static_cast<uint64_t>(le32(iso, folder + 2)) * SECTOR;
    // The size is rounded up to whole sectors: 2049 bytes are searched as two.
    uint64_t end = start + (le32(iso, folder + 10) + uint64_t { SECTOR - 1 }) / SECTOR * SECTOR;
    if (end > iso.size())
        return iso_image::NO_RECORD;
    for (uint64_t sector = start; sector < end; sector += SECTOR) {
        // A zero length byte ends the records of this sector, not of the folder, so the search
        // goes on in the next one. The bound keeps byte 32, the name's length, inside the sector.
        for (size_t at = 0; at + 33 < SECTOR && iso[sector + at] != 0; at += iso[sector + at]) {
            size_t record = static_cast<size_t>(sector) + at;
            // A damaged name length is cut at the end of the sector, which keeps the read inside
            // the image.
            size_t length = std::min<size_t>(iso[record + 32], SECTOR - at - 33);
            auto stored = iso.begin() + static_cast<long>(record + 33);
            if (std::string(stored, stored + static_cast<long>(length)) == name)
                return record;
        }
    }
    return iso_image::NO_RECORD;
}

} // namespace

namespace iso_image {

bool make(
    const fs::path& iso, const std::vector<file>& files, const std::vector<std::string>& options)
{
    fs::path folder = iso.parent_path() / (iso.filename().string() + ".files");
    fs::create_directories(folder);
    for (const file& each : files) {
        fs::path path = folder / each.path;
        fs::create_directories(path.parent_path());
        scratch::write_file(path, each.bytes);
    }

    std::vector<std::string> words = { "genisoimage", "-quiet" };
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), { "-o", iso.string(), folder.string() });
    // argv points into the strings of words, so words must not change from here until the program
    // is started.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The log lies beside the folder, not in it, or it would become part of the image.
    fs::path log = iso.parent_path() / (iso.filename().string() + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 must already be the log here, so that errors and normal output land in the same
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child;
    int error = posix_spawnp(&child, "genisoimage", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    EXPECT_EQ(error, 0) << "cannot run genisoimage: " << std::strerror(error);
    if (error != 0)
        return false;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // A program ended by a signal has no exit status and counts as failed.
    bool made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<unsigned char> said = scratch::read_file(log);
    EXPECT_TRUE(made) << "genisoimage failed on " << folder << ":\n"
                      << std::string(said.begin(), said.end());
    return made;
}

std::vector<file> sample_files()
{
    std::vector<file> files = {
        { "readme.txt", scratch::pattern(5, 3) },
        { "empty.dat", {} },
        { "sub/big.bin", scratch::pattern(5000, 7) },
        { "sub/one.sec", scratch::pattern(2048, 11) },
        { "sub/deeper/title.tim", scratch::pattern(2049, 13) },
    };
    // 60 records of 42 bytes or so: two sectors of them.
    for (int i = 0; i < 60; ++i)
        files.push_back({ "many/file" + std::to_string(i) + ".dat",
            scratch::pattern(static_cast<size_t>(i + 1), static_cast<unsigned>(i)) });
    return files;
}

size_t record_of(const std::vector<unsigned char>& iso, const std::string& path)
{
    // The root's record is 34 bytes long, so a shorter image cannot hold it whole.
    if (iso.size() < ROOT_RECORD + 34)
        return NO_RECORD;
    size_t record = ROOT_RECORD;
    // For "SUB/BIG.BIN;1" the first turn looks up "SUB" and the second, from 4, the rest. After
    // the last name, from is past the end and the loop stops.
    for (size_t from = 0; from < path.size() && record != NO_RECORD;) {
        size_t slash = std::min(path.find('/', from), path.size());
        record = record_named(iso, record, path.substr(from, slash - from));
        from = slash + 1;
    }
    return record;
}

// The record must be a found one: NO_RECORD is not checked for here or in the three functions
// below.
uint32_t record_extent(const std::vector<unsigned char>& iso, size_t record)
{
    return le32(iso, record + 2);
}

uint32_t record_size(const std::vector<unsigned char>& iso, size_t record)
{
    return le32(iso, record + 10);
}

void set_record_extent(std::vector<unsigned char>& iso, size_t record, uint32_t sector)
{
    set_both_endian(iso, record + 2, sector);
}

void set_record_size(std::vector<unsigned char>& iso, size_t record, uint32_t size)
{
    set_both_endian(iso, record + 10, size);
}

} // namespace iso_image
