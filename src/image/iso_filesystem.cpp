// The one file that speaks to libiso9660 (libcdio): opens an image of either sector size,
// walks its directory tree and finds the directory record that describes a file.
#include "image/iso_filesystem.h"

#include <cdio/bytesex.h>
#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/file_io.h"
#include "common/file_position.h"
#include "common/windows_files.h"
#include "image/raw_sector.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t SECTOR_SIZE = ISO_BLOCKSIZE;

// An open image. libiso9660 reads 2048-byte images itself. Raw ones go through libcdio's
// BIN/CUE reader and a cue sheet of ours, because libiso9660's own raw reading takes a
// directory of several sectors as one run of 2048-byte blocks, straight across the
// sectors' EDC/ECC and headers, and so loses or garbles its later records.
struct iso_volume {
    iso9660_t* iso = nullptr;
    CdIo_t* cd = nullptr;
    std::string cue_folder; // the cue sheet and a link to the image; removed on close
    int64_t sectors = 0; // whole sectors in the image
};

cdio_log_handler_t library_handler = nullptr;

// The library's warnings would reach stderr beside the caller's own message. Its
// assertions are its own faults and stop the program as the library means them to.
void keep_quiet(cdio_log_level_t level, const char message[])
{
    if (level == CDIO_LOG_ASSERT && library_handler != nullptr)
        library_handler(level, message);
}

// The image's size, and the kind of raw sector 16, where the volume descriptors start:
// SECTOR_NOT_DATA when the file is too short for it or it is no raw data sector.
iso_status probe_image(const char* image_path, int64_t* size, sector_kind* kind)
{
    *kind = SECTOR_NOT_DATA;
    std::FILE* in = open_input(image_path, size);
    if (in == nullptr)
        return ISO_CANNOT_READ;
    unsigned char sector[RAW_SECTOR_BYTES];
    bool read = seek_file(in, static_cast<int64_t>(ISO_PVD_SECTOR * RAW_SECTOR_BYTES))
        && std::fread(sector, 1, sizeof sector, in) == sizeof sector;
    bool failed = std::ferror(in) != 0;
    if (std::fclose(in) != 0 || failed)
        return ISO_CANNOT_READ;
    if (read)
        *kind = raw_sector_kind(sector);
    return ISO_OK;
}

// The name libcdio opens a file by: on Windows it takes UTF-8, where the program's
// names are text of the ANSI code page.
bool library_path(const char* path, std::string* name)
{
#ifdef _WIN32
    return windows_utf8_path(path, name);
#else
    *name = path;
    return true;
#endif
}

[[maybe_unused]] bool write_cue_sheet(const std::string& path, sector_kind kind)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    bool written = std::fprintf(out,
                       "FILE \"image.bin\" BINARY\n  TRACK 01 MODE%d/2352\n"
                       "    INDEX 01 00:00:00\n",
                       kind == SECTOR_MODE1 ? 1 : 2)
        > 0;
    return std::fclose(out) == 0 && written;
}

// The BIN/CUE reader takes the image from the .bin beside the cue sheet, named as it is.
iso_status open_raw(const char* image_path, sector_kind kind, iso_volume* volume)
{
#ifdef _WIN32
    (void)image_path, (void)kind, (void)volume;
    return ISO_CANNOT_READ; // PROVISIONAL until the walk without a cue sheet
#else
    std::error_code error;
    fs::path image = fs::absolute(image_path, error);
    if (error)
        return ISO_CANNOT_READ;
    fs::path temporary = fs::temp_directory_path(error);
    if (error)
        return ISO_CANNOT_READ;
    std::string folder = (temporary / "sectorsmith-iso-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return ISO_CANNOT_READ;
    volume->cue_folder = folder;
    std::string bin = folder + "/image.bin";
    std::string cue = folder + "/image.cue";
    if (symlink(image.c_str(), bin.c_str()) != 0 || !write_cue_sheet(cue, kind))
        return ISO_CANNOT_READ;
    volume->cd = cdio_open_bincue(cue.c_str());
    if (volume->cd == nullptr)
        return ISO_CANNOT_READ;
    return iso9660_fs_read_superblock(volume->cd, ISO_EXTENSION_NONE) ? ISO_OK : ISO_NOT_ISO9660;
#endif
}

// Joliet is left out so that the names are the ISO 9660 ones.
iso_status open_volume(const char* image_path, iso_volume* volume)
{
    library_handler = cdio_log_set_handler(keep_quiet);
    int64_t size = 0;
    sector_kind kind = SECTOR_NOT_DATA;
    iso_status status = probe_image(image_path, &size, &kind);
    if (status != ISO_OK)
        return status;
    std::string name;
    if (!library_path(image_path, &name))
        return ISO_CANNOT_READ;
    volume->iso = iso9660_open_ext(name.c_str(), ISO_EXTENSION_NONE);
    if (volume->iso != nullptr) {
        volume->sectors = size / SECTOR_SIZE;
        return ISO_OK;
    }
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return ISO_NOT_ISO9660;
    volume->sectors = size / static_cast<int64_t>(RAW_SECTOR_BYTES);
    return open_raw(image_path, kind, volume);
}

void close_volume(iso_volume* volume)
{
    if (volume->iso != nullptr)
        iso9660_close(volume->iso);
    if (volume->cd != nullptr)
        cdio_destroy(volume->cd);
    // A folder left behind in the temporary directory harms nothing; the answer stands.
    if (!volume->cue_folder.empty()) {
        std::error_code error;
        fs::remove_all(volume->cue_folder, error);
    }
    cdio_log_set_handler(library_handler);
}

bool read_sector(const iso_volume& volume, int64_t sector, unsigned char* into)
{
    if (sector < 0 || sector > INT32_MAX)
        return false;
    lsn_t lsn = static_cast<lsn_t>(sector);
    if (volume.iso != nullptr)
        return iso9660_iso_seek_read(volume.iso, into, lsn, 1) == SECTOR_SIZE;
    return cdio_read_data_sectors(volume.cd, into, lsn, ISO_BLOCKSIZE, 1) == DRIVER_OP_SUCCESS;
}

const iso9660_stat_t* entry_of(CdioListNode_t* node)
{
    return static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
}

bool is_folder(const iso9660_stat_t* entry)
{
    return entry->type == iso9660_stat_s::_STAT_DIR;
}

bool is_self_or_parent(const iso9660_stat_t* entry)
{
    return std::strcmp(entry->filename, ".") == 0 || std::strcmp(entry->filename, "..") == 0;
}

int64_t sector_of(const iso9660_stat_t* entry)
{
    return static_cast<uint32_t>(entry->lsn);
}

iso_file file_of(const iso9660_stat_t* entry, const std::string& path)
{
    return iso_file { sector_of(entry), entry->size, entry->secsize, path };
}

iso_status damaged(std::string* damage, const std::string& what)
{
    *damage = what;
    return ISO_DAMAGED;
}

// A folder's records, as its own record places them.
struct folder_extent {
    int64_t sector;
    int64_t sectors;
};

// Where a directory record lies, and what it says.
struct record_place {
    int64_t sector;
    size_t offset; // within the sector's 2048 bytes
    uint32_t extent;
    uint32_t size;
    bool folder;
};

// The records of the folder at path, walked as the library walks them when it lists the
// folder: a zero length ends a sector's records, and one that would run into the next
// sector is damage the library passes over, so the walk does too. A record too short for
// its fields and name the library would read all the same, past its end.
iso_status folder_records(const iso_volume& volume, const std::string& path,
    const folder_extent& folder, std::vector<record_place>* places, std::string* damage)
{
    unsigned char data[ISO_BLOCKSIZE];
    for (int64_t n = 0; n < folder.sectors; ++n) {
        if (!read_sector(volume, folder.sector + n, data))
            return ISO_CANNOT_READ;
        size_t at = 0;
        while (at < sizeof data) {
            const iso9660_dir_t* record = reinterpret_cast<const iso9660_dir_t*>(data + at);
            size_t length = iso9660_get_dir_len(record);
            if (length == 0 || at + length > sizeof data)
                break;
            size_t name = length >= sizeof(iso9660_dir_t) ? from_711(record->filename.len) : 0;
            if (name == 0 || sizeof(iso9660_dir_t) + name > length)
                return damaged(
                    damage, "a record in the folder " + path + " is too short to hold its name");
            if (places != nullptr)
                places->push_back(record_place { folder.sector + n, at, from_733(record->extent),
                    from_733(record->size), (record->file_flags & ISO_DIRECTORY) != 0 });
            at += length;
        }
    }
    return ISO_OK;
}

// Finds the folder at path as the library will find it when asked to list it (the first
// record of each name on the way, whatever the caller matched) and checks what that
// record gives before the library reads a byte of it: the library allocates all the room
// a folder's record claims, up to 4 GiB, before it learns that the image ends sooner.
// The folders on the way were checked so when they were opened in their turn.
iso_status open_folder(
    const iso_volume& volume, const std::string& path, folder_extent* folder, std::string* damage)
{
    iso9660_stat_t* stat = volume.iso != nullptr ? iso9660_ifs_stat(volume.iso, path.c_str())
                                                 : iso9660_fs_stat(volume.cd, path.c_str());
    if (stat == nullptr)
        return ISO_CANNOT_READ;
    bool is_a_folder = is_folder(stat);
    *folder = folder_extent { sector_of(stat), stat->secsize };
    iso9660_stat_free(stat);
    if (!is_a_folder)
        return ISO_CANNOT_READ;
    if (folder->sectors == 0)
        return damaged(damage, "the folder " + path + " has no room for its records");
    if (folder->sector + folder->sectors > volume.sectors)
        return damaged(damage, "the folder " + path + " runs past the end of the image");
    return folder_records(volume, path, *folder, nullptr, damage);
}

// The entries of a folder that open_folder has checked.
CdioList_t* read_directory(const iso_volume& volume, const std::string& path)
{
    return volume.iso != nullptr ? iso9660_ifs_readdir(volume.iso, path.c_str())
                                 : iso9660_fs_readdir(volume.cd, path.c_str());
}

// The folders a walk has listed, by first sector, and those it is inside of now with
// their paths: a damaged tree can lead to the same folder twice, or back into itself.
struct folder_walk {
    std::set<int64_t> listed;
    std::vector<std::pair<int64_t, std::string>> inside;
};

iso_status list_folder(const iso_volume& volume, const std::string& path, folder_walk* walk,
    std::vector<iso_file>* files, std::string* damage)
{
    folder_extent folder;
    iso_status status = open_folder(volume, path, &folder, damage);
    if (status != ISO_OK)
        return status;
    for (const auto& [sector, outer] : walk->inside)
        if (sector == folder.sector)
            return damaged(damage, "the folder " + path + " leads back to " + outer);
    // Reached again by another way: listed once, where it was met first.
    if (!walk->listed.insert(folder.sector).second)
        return ISO_OK;
    CdioList_t* entries = read_directory(volume, path);
    if (entries == nullptr)
        return ISO_CANNOT_READ;
    walk->inside.emplace_back(folder.sector, path);
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH(node, entries)
    {
        const iso9660_stat_t* entry = entry_of(node);
        if (entry == nullptr || is_self_or_parent(entry))
            continue;
        std::string entry_path = path + entry->filename;
        if (!is_folder(entry)) {
            files->push_back(file_of(entry, entry_path));
        } else {
            status = list_folder(volume, entry_path + "/", walk, files, damage);
            if (status != ISO_OK)
                break;
        }
    }
    walk->inside.pop_back();
    iso9660_filelist_free(entries);
    return status;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name as looked up: without the version ";1", without the dot that ends a name with
// no extension ("README.;1"), and, unless the case must match, in lower case.
std::string lookup_form(const std::string& name, bool fold_case)
{
    std::string form = name;
    if (form.size() >= 2 && form.compare(form.size() - 2, 2, ";1") == 0)
        form.resize(form.size() - 2);
    if (form.size() > 1 && form.back() == '.')
        form.pop_back();
    if (fold_case)
        for (char& c : form)
            c = ascii_lower(c);
    return form;
}

// One directory entry as found: enough to go on or to check its record against.
struct found_entry {
    size_t index; // among all of the folder's records, as the library lists them
    bool folder;
    iso_file file; // its path is the entry's name alone
};

// The entry named name of the folder at path, which open_folder has checked, if any.
iso_status find_entry(
    const iso_volume& volume, const std::string& path, const std::string& name, found_entry* found)
{
    CdioList_t* entries = read_directory(volume, path);
    if (entries == nullptr)
        return ISO_CANNOT_READ;
    std::string wanted = lookup_form(name, false);
    std::string wanted_any_case = lookup_form(name, true);
    bool exact = false;
    bool any = false;
    size_t index = 0;
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH(node, entries)
    {
        const iso9660_stat_t* entry = entry_of(node);
        if (entry != nullptr && !is_self_or_parent(entry) && !exact) {
            bool same = wanted == lookup_form(entry->filename, false);
            if (same || (!any && wanted_any_case == lookup_form(entry->filename, true))) {
                exact = same;
                any = true;
                *found = found_entry { index, is_folder(entry), file_of(entry, entry->filename) };
            }
        }
        ++index;
    }
    iso9660_filelist_free(entries);
    return any ? ISO_OK : ISO_NOT_FOUND;
}

// The record the library listed at the entry's place must describe that very file.
iso_status locate_record(const iso_volume& volume, const std::string& path,
    const folder_extent& folder, const found_entry& entry, iso_lookup* found, std::string* damage)
{
    std::vector<record_place> places;
    iso_status status = folder_records(volume, path, folder, &places, damage);
    if (status != ISO_OK)
        return status;
    if (entry.index >= places.size())
        return ISO_CANNOT_READ;
    const record_place& place = places[entry.index];
    if (place.folder || place.extent != entry.file.first_sector || place.size != entry.file.size)
        return ISO_CANNOT_READ;
    found->record_sector = place.sector;
    found->record_offset = place.offset;
    return ISO_OK;
}

std::vector<std::string> path_names(const char* path)
{
    std::vector<std::string> names;
    std::string name;
    for (const char* c = path;; ++c) {
        if (*c == '/' || *c == '\0') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
            if (*c == '\0')
                break;
        } else {
            name += *c;
        }
    }
    return names;
}

iso_status find_in(const iso_volume& volume, const std::vector<std::string>& names,
    iso_lookup* found, std::string* damage)
{
    std::string folder = "/";
    for (size_t level = 0; level < names.size(); ++level) {
        folder_extent extent;
        iso_status status = open_folder(volume, folder, &extent, damage);
        if (status != ISO_OK)
            return status;
        found_entry entry;
        status = find_entry(volume, folder, names[level], &entry);
        if (status != ISO_OK)
            return status;
        std::string path = folder + entry.file.path;
        if (level + 1 < names.size()) {
            if (!entry.folder)
                return ISO_NOT_FOUND;
            folder = path + "/";
        } else {
            if (entry.folder)
                return ISO_NOT_FOUND;
            status = locate_record(volume, folder, extent, entry, found, damage);
            if (status != ISO_OK)
                return status;
            found->file = entry.file;
            found->file.path = path;
        }
    }
    return ISO_OK;
}

} // namespace

iso_status list_iso_files(const char* image_path, std::vector<iso_file>* files, std::string* damage)
{
    files->clear();
    std::string unused;
    iso_volume volume;
    iso_status status = open_volume(image_path, &volume);
    if (status == ISO_OK) {
        folder_walk walk;
        status = list_folder(volume, "/", &walk, files, damage != nullptr ? damage : &unused);
    }
    close_volume(&volume);
    if (status != ISO_OK)
        files->clear();
    return status;
}

iso_status find_iso_file(
    const char* image_path, const char* path, iso_lookup* found, std::string* damage)
{
    std::vector<std::string> names = path_names(path);
    std::string unused;
    iso_volume volume;
    iso_status status = open_volume(image_path, &volume);
    if (status == ISO_OK)
        status = names.empty()
            ? ISO_NOT_FOUND
            : find_in(volume, names, found, damage != nullptr ? damage : &unused);
    close_volume(&volume);
    return status;
}
