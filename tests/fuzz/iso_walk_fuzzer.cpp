// The ISO 9660 walk and the lookup of names on fuzzed filesystems: the input is the image
// from sector 16 on (the volume descriptors, then folders and files), its first byte
// choosing 2048-byte sectors or raw mode 1 or mode 2 form 1 ones. Whatever the records
// say, the walk must end, read nothing past the image and keep its memory to what it is
// looking at; the lookup must answer every name, and find the files the walk listed.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/iso_filesystem.h"
#include "image/raw_sector.h"

namespace {

constexpr size_t SECTOR = 2048;
constexpr size_t FIRST_SECTOR = 16;
const char* const IMAGE = "image.img";

std::vector<unsigned char> image_of(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> plain(FIRST_SECTOR * SECTOR);
    plain.insert(plain.end(), data + 1, data + size);
    sector_kind kind = data[0] % 3 == 1 ? SECTOR_MODE1
        : data[0] % 3 == 2              ? SECTOR_MODE2_FORM1
                                        : SECTOR_NOT_DATA;
    if (kind == SECTOR_NOT_DATA)
        return plain;
    // A part sector at the end stays a part, as in an image cut short.
    std::vector<unsigned char> raw;
    const unsigned char subheader[4] = { 0, 0, 8, 0 };
    for (size_t at = 0; at < plain.size(); at += SECTOR) {
        unsigned char user[SECTOR] = {};
        size_t count = plain.size() - at < SECTOR ? plain.size() - at : SECTOR;
        std::copy(plain.begin() + static_cast<long>(at),
            plain.begin() + static_cast<long>(at + count), user);
        unsigned char sector[RAW_SECTOR_BYTES];
        make_raw_sector(sector, static_cast<int64_t>(at / SECTOR), kind, subheader, user);
        size_t keep = count == SECTOR ? RAW_SECTOR_BYTES : sector_user_data_start(kind) + count;
        raw.insert(raw.end(), sector, sector + keep);
    }
    return raw;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::write_file(IMAGE, image_of(data, size));

    std::vector<std::string> paths;
    std::set<int64_t> folders;
    std::string damage;
    iso_status status = walk_iso_tree(
        IMAGE,
        [&](const iso_folder& folder) {
            if (!folders.insert(folder.first_sector).second)
                fuzz::fail("the folder " + folder.path + " was walked twice");
            if (folder.sectors <= 0)
                fuzz::fail("the folder " + folder.path + " has no sectors");
        },
        [&](const iso_file& file) {
            if (file.extents.empty() || file.first_sector != file.extents.front().sector)
                fuzz::fail("the file " + file.path + " has no extents of its own");
            int64_t size = 0;
            for (const iso_extent& extent : file.extents)
                size += extent.size;
            if (size != file.size)
                fuzz::fail("the file " + file.path + " is not the sum of its extents");
            if (paths.size() < 8)
                paths.push_back(file.path);
        },
        &damage);
    if (status == ISO_DAMAGED && damage.empty())
        fuzz::fail("damage without a word of what it is");

    std::vector<std::string> asked = paths;
    for (const std::string& path : paths)
        asked.push_back(lower(path));
    asked.insert(asked.end(), { "", "/", "A", "a/b;1", "SUB/B.TXT", "./x", "../x" });
    std::vector<iso_lookup> found;
    iso_status looked = find_iso_files(IMAGE, asked, &found);
    if (found.size() != asked.size())
        fuzz::fail("a name went unanswered");
    if (status == ISO_OK && looked != ISO_OK)
        fuzz::fail("a filesystem walked whole could not be looked into");
    for (size_t i = 0; i < asked.size(); ++i) {
        const iso_lookup& answer = found[i];
        if (answer.status == ISO_OK && answer.file.extents.empty())
            fuzz::fail("found " + asked[i] + " without its record");
        if (answer.status == ISO_AMBIGUOUS && answer.candidates.size() < 2)
            fuzz::fail(asked[i] + " is ambiguous between fewer than two");
        // A file the walk listed in the root is found: itself, or a record that answers its
        // name better. (Deeper, two folders of one name would each be walked, and the
        // lookup goes into the first.)
        if (status == ISO_OK && i < paths.size() && paths[i].find('/', 1) == std::string::npos
            && answer.status == ISO_NOT_FOUND)
            fuzz::fail("the walk listed " + paths[i] + ", which the lookup does not find");
    }
    return 0;
}
