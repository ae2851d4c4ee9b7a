// The one file that speaks to libiso9660 (libcdio): opens an image of either sector size
// (a track that starts inside its file, past a pregap, is read here directly), walks its
// directory tree folder by folder, each by its extent, and finds files by name.
#include "image/iso_filesystem.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cdio/xa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/file_position.h"
#include "image/library_name.h"
#include "image/raw_sector.h"

namespace {

constexpr size_t SECTOR_SIZE = ISO_BLOCKSIZE;
constexpr int64_t PVD_SECTOR = ISO_PVD_SECTOR;
constexpr size_t ROOT_RECORD_OFFSET = 156; // in the primary volume descriptor
constexpr size_t RECORD_HEAD = 33; // the fixed fields, up to the name's length byte
constexpr unsigned char FLAG_FOLDER = ISO_DIRECTORY;
constexpr unsigned char FLAG_NOT_FINAL = ISO_MULTIEXTENT;

// An open image. libiso9660 reads raw images itself once it has found where in each
// 2352-byte sector the user data starts; every read here is of one sector, since a read
// of several would run straight across the raw sectors' headers and EDC/ECC.
struct iso_volume {
    iso9660_t* iso = nullptr;
    int64_t sectors = 0; // whole sectors in the image, from the track's sector 0
    // The file's sectors before the track's sector 0 (a pregap a cue sheet's BIN holds),
    // and the bytes of each: a track that starts inside its file is read from `file`.
    int64_t origin = 0;
    bool raw = false; // sectors of 2352 bytes
    // Rock Ridge: the root's first record says so (SUSP's "SP"), and how many bytes of
    // every other record's system use area come before its entries.
    bool rock_ridge = false;
    size_t system_use_skip = 0;
    // The last two sectors read: a walk back from a folder into its parent's sector then
    // costs no read, where the library's stream would refill a buffer of 128 KiB.
    unsigned char slots[2][SECTOR_SIZE] = {};
    int64_t slot_sector[2] = { -1, -1 };
    int last = 0;
    const unsigned char* data = nullptr; // the sector read last
    // The image opened again unbuffered: for the subheaders of files' first sectors in a
    // raw image, which the library does not give, and for every read of a track that
    // starts inside its file.
    std::FILE* file = nullptr;
};

cdio_log_handler_t library_handler = nullptr;

// The library's warnings would reach stderr beside the caller's own message. Its
// assertions are its own faults and stop the program as the library means them to.
void keep_quiet(cdio_log_level_t level, const char message[])
{
    if (level == CDIO_LOG_ASSERT && library_handler != nullptr)
        library_handler(level, message);
}

// The image's size and, where the track's sector 16 is a raw data sector, its bytes: only
// a regular file is opened, so a pipe or a device never makes the walk wait.
iso_status probe_image(const char* image_path, int64_t origin, int64_t* size,
    unsigned char* sector16, sector_kind* kind)
{
    *kind = SECTOR_NOT_DATA;
    std::FILE* in = open_input(image_path, size);
    if (in == nullptr)
        return ISO_CANNOT_OPEN;
    int64_t at = (origin + PVD_SECTOR) * static_cast<int64_t>(RAW_SECTOR_BYTES);
    bool read = *size >= at + static_cast<int64_t>(RAW_SECTOR_BYTES) && seek_file(in, at)
        && std::fread(sector16, 1, RAW_SECTOR_BYTES, in) == RAW_SECTOR_BYTES;
    bool failed = std::ferror(in) != 0;
    if (std::fclose(in) != 0 || failed)
        return ISO_CANNOT_READ;
    if (read)
        *kind = raw_sector_kind(sector16);
    return ISO_OK;
}

// One sector's 2048 bytes of user data, read from the file itself.
bool read_own(iso_volume* volume, int64_t sector, unsigned char* into)
{
    int64_t at = (volume->origin + sector)
        * static_cast<int64_t>(volume->raw ? RAW_SECTOR_BYTES : SECTOR_SIZE);
    if (!volume->raw)
        return seek_file(volume->file, at)
            && std::fread(into, 1, SECTOR_SIZE, volume->file) == SECTOR_SIZE;
    unsigned char raw[RAW_SECTOR_BYTES];
    if (!seek_file(volume->file, at) || std::fread(raw, 1, sizeof raw, volume->file) != sizeof raw)
        return false;
    sector_kind kind = raw_sector_kind(raw);
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return false;
    std::memcpy(into, raw + sector_user_data_start(kind), SECTOR_SIZE);
    return true;
}

bool read_sector(iso_volume* volume, int64_t sector)
{
    for (int slot = 0; slot < 2; ++slot) {
        if (volume->slot_sector[slot] == sector) {
            volume->last = slot;
            volume->data = volume->slots[slot];
            return true;
        }
    }
    if (sector < 0 || sector >= volume->sectors || sector > INT32_MAX)
        return false;
    int slot = 1 - volume->last;
    volume->slot_sector[slot] = -1;
    bool read = volume->iso == nullptr
        ? read_own(volume, sector, volume->slots[slot])
        : iso9660_iso_seek_read(volume->iso, volume->slots[slot], static_cast<lsn_t>(sector), 1)
            == static_cast<long>(SECTOR_SIZE);
    if (!read)
        return false;
    volume->slot_sector[slot] = sector;
    volume->last = slot;
    volume->data = volume->slots[slot];
    return true;
}

// A track that starts origin sectors into its file, read by this file itself: the
// library's search for the volume descriptor gives up once it would look before the
// file's start, 17 sectors from sector 16, short of a pregap of 2 seconds (150 sectors).
// Its sector 16 must hold a primary volume descriptor, as the library checks one.
iso_status open_shifted(const char* image_path, int64_t origin, int64_t size, sector_kind kind,
    iso_volume* volume)
{
    volume->origin = origin;
    volume->raw = kind == SECTOR_MODE1 || kind == SECTOR_MODE2_FORM1;
    volume->sectors
        = size / static_cast<int64_t>(volume->raw ? RAW_SECTOR_BYTES : SECTOR_SIZE) - origin;
    if ((volume->file = open_input(image_path)) == nullptr)
        return ISO_CANNOT_READ;
    std::setvbuf(volume->file, nullptr, _IONBF, 0);
    if (volume->sectors <= PVD_SECTOR)
        return ISO_NOT_ISO9660;
    if (!read_sector(volume, PVD_SECTOR))
        return std::ferror(volume->file) != 0 ? ISO_CANNOT_READ : ISO_NOT_ISO9660;
    if (volume->data[0] != ISO_VD_PRIMARY || std::memcmp(volume->data + 1, ISO_STANDARD_ID, 5) != 0)
        return ISO_NOT_ISO9660;
    return ISO_OK;
}

// Joliet is left out so that the names are the ISO 9660 ones. A raw image is opened by
// the library's search for the volume descriptor, and what it then reads as sector 16
// must be that sector's user data, where the sector's own mode puts it.
iso_status open_volume(const char* image_path, int64_t origin, iso_volume* volume)
{
    library_handler = cdio_log_set_handler(keep_quiet);
    int64_t size = 0;
    unsigned char sector16[RAW_SECTOR_BYTES];
    sector_kind kind = SECTOR_NOT_DATA;
    iso_status status = probe_image(image_path, origin, &size, sector16, &kind);
    if (status != ISO_OK)
        return status;
    if (origin > 0)
        return open_shifted(image_path, origin, size, kind, volume);
    std::string name;
    if (!library_path(image_path, &name))
        return ISO_CANNOT_OPEN;
    volume->iso = iso9660_open_ext(name.c_str(), ISO_EXTENSION_NONE);
    if (volume->iso != nullptr) {
        volume->sectors = size / static_cast<int64_t>(SECTOR_SIZE);
        return ISO_OK;
    }
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return ISO_NOT_ISO9660;
    // The library's search tries the sectors within i_fuzz of 16 but for the last: 1 is
    // sector 16 alone.
    volume->iso = iso9660_open_fuzzy_ext(name.c_str(), ISO_EXTENSION_NONE, 1);
    if (volume->iso == nullptr)
        return ISO_NOT_ISO9660;
    volume->sectors = size / static_cast<int64_t>(RAW_SECTOR_BYTES);
    volume->raw = true;
    if ((volume->file = open_input(image_path)) == nullptr)
        return ISO_CANNOT_READ;
    std::setvbuf(volume->file, nullptr, _IONBF, 0);
    if (!read_sector(volume, PVD_SECTOR))
        return ISO_CANNOT_READ;
    if (std::memcmp(volume->data, sector16 + sector_user_data_start(kind), SECTOR_SIZE) != 0)
        return ISO_NOT_ISO9660;
    return ISO_OK;
}

void close_volume(iso_volume* volume)
{
    if (volume->iso != nullptr)
        iso9660_close(volume->iso);
    if (volume->file != nullptr)
        std::fclose(volume->file);
    cdio_log_set_handler(library_handler);
}

iso_status damaged(std::string* damage, const std::string& what)
{
    *damage = what;
    return ISO_DAMAGED;
}

uint32_t le32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int64_t sectors_for(int64_t size)
{
    return (size + static_cast<int64_t>(SECTOR_SIZE) - 1) / static_cast<int64_t>(SECTOR_SIZE);
}

// One directory record as read, and where it lies.
struct dir_record {
    int64_t sector;
    size_t offset;
    uint32_t extent;
    uint32_t size;
    unsigned char flags;
    unsigned char unit;
    unsigned char gap;
    uint16_t xa_attributes; // 0 where the record carries none
    std::string iso_name; // as stored
    std::string name; // the Rock Ridge name where there is one, otherwise iso_name
    bool self_or_parent;
};

// The Rock Ridge name in a record's system use area, if it has one. Continuation areas
// are not followed, as libiso9660 does not follow them: a name is what fits the record.
std::string rock_ridge_name(const unsigned char* record, size_t length, size_t at)
{
    std::string name;
    while (at + 4 <= length) {
        size_t entry = record[at + 2];
        if (entry < 4 || at + entry > length)
            break;
        if (record[at] == 'S' && record[at + 1] == 'T')
            break;
        if (record[at] == 'N' && record[at + 1] == 'M' && entry >= 5) {
            // The names of a folder's own two entries stand for nothing else.
            if ((record[at + 4] & (ISO_ROCK_NM_CURRENT | ISO_ROCK_NM_PARENT)) != 0)
                return {};
            name.append(reinterpret_cast<const char*>(record + at + 5), entry - 5);
        }
        at += entry;
    }
    return name;
}

// CD-XA's attributes, where a record has them: 14 bytes right after its name (padded to
// an even length), the attribute word big-endian at 4, the signature "XA" at 6.
constexpr size_t XA_FIELD = 14;

const unsigned char* xa_field(const unsigned char* record, size_t length, size_t name_length)
{
    size_t at = RECORD_HEAD + name_length + (name_length % 2 == 0 ? 1 : 0);
    if (at + XA_FIELD <= length && record[at + 6] == 'X' && record[at + 7] == 'A')
        return record + at;
    return nullptr;
}

// Where a record's system use area starts: after its name, padded to an even length, and
// after CD-XA's attributes where a record has them.
size_t system_use_start(const unsigned char* record, size_t length, size_t name_length)
{
    size_t at = RECORD_HEAD + name_length + (name_length % 2 == 0 ? 1 : 0);
    return at + (xa_field(record, length, name_length) != nullptr ? XA_FIELD : 0);
}

// A file's kind from its record's CD-XA attributes and, in a raw image, its first
// sector's subheader: a record that says nothing leaves it to the sector, a sector of
// mode 1 makes it form 1 whatever the record says, and where the two name different forms
// the file holds both. An empty file has no sector of its own to ask.
iso_file_kind file_kind(
    iso_volume* volume, uint16_t attributes, int64_t first_sector, uint32_t size)
{
    sector_kind sector = SECTOR_NOT_DATA;
    unsigned char head[24];
    if (volume->raw && size > 0
        && first_sector >= 0 && first_sector < volume->sectors
        && seek_file(volume->file,
            (volume->origin + first_sector) * static_cast<int64_t>(RAW_SECTOR_BYTES))
        && std::fread(head, 1, sizeof head, volume->file) == sizeof head)
        sector = raw_sector_kind(head);
    bool form1 = (attributes & XA_ATTR_MODE2FORM1) != 0;
    bool form2 = (attributes & XA_ATTR_MODE2FORM2) != 0;
    if (sector == SECTOR_MODE1)
        return FILE_FORM1;
    if ((attributes & XA_ATTR_INTERLEAVED) != 0 || (form1 && form2)
        || (sector == SECTOR_MODE2_FORM1 && form2) || (sector == SECTOR_MODE2_FORM2 && form1))
        return FILE_MIXED;
    return form2 || sector == SECTOR_MODE2_FORM2 ? FILE_FORM2 : FILE_FORM1;
}

void decode_record(
    const iso_volume& volume, const unsigned char* record, size_t length, dir_record* into)
{
    size_t name_length = record[32];
    into->extent = le32(record + 2);
    into->size = le32(record + 10);
    into->flags = record[25];
    into->unit = record[26];
    into->gap = record[27];
    const unsigned char* xa = xa_field(record, length, name_length);
    into->xa_attributes = xa != nullptr ? static_cast<uint16_t>(xa[4] << 8 | xa[5]) : 0;
    into->iso_name.assign(reinterpret_cast<const char*>(record + RECORD_HEAD), name_length);
    into->self_or_parent
        = name_length == 1 && (record[RECORD_HEAD] == 0 || record[RECORD_HEAD] == 1);
    into->name = into->iso_name;
    if (volume.rock_ridge && !into->self_or_parent) {
        std::string rock = rock_ridge_name(
            record, length, system_use_start(record, length, name_length) + volume.system_use_skip);
        if (!rock.empty() && rock != "." && rock != "..")
            into->name = rock;
    }
}

// A folder's records, read in order, a sector at a time.
struct folder_cursor {
    int64_t first;
    int64_t sectors;
    int64_t index = 0; // the sector within the folder
    size_t at = 0; // the next record's offset in it
};

// The next record of the folder at path, as libiso9660 would read it: a zero length ends
// a sector's records, and one that would run into the next sector is damage the library
// passes over, so the walk does too. A record too short for its fields and name the
// library would read all the same, past its end. got is false after the last.
iso_status next_record(iso_volume* volume, folder_cursor* cursor, const std::string& path,
    dir_record* record, bool* got, std::string* damage)
{
    *got = false;
    while (cursor->index < cursor->sectors) {
        int64_t sector = cursor->first + cursor->index;
        if (!read_sector(volume, sector))
            return ISO_CANNOT_READ;
        size_t at = cursor->at;
        size_t length = at < SECTOR_SIZE ? volume->data[at] : 0;
        if (length == 0 || at + length > SECTOR_SIZE) {
            ++cursor->index;
            cursor->at = 0;
            continue;
        }
        const unsigned char* bytes = volume->data + at;
        size_t name = length > RECORD_HEAD - 1 ? bytes[32] : 0;
        if (name == 0 || RECORD_HEAD + name > length)
            return damaged(
                damage, "a record in the folder " + path + " is too short to hold its name");
        record->sector = sector;
        record->offset = at;
        decode_record(*volume, bytes, length, record);
        if (!record->self_or_parent && record->name.find('/') != std::string::npos)
            return damaged(damage,
                "a record in the folder " + path + " has a '/' in its name: " + record->name);
        cursor->at = at + length;
        *got = true;
        return ISO_OK;
    }
    return ISO_OK;
}

// A folder's entry: a folder, or a file with all its extents.
struct dir_entry {
    bool folder;
    std::string name; // as listed
    std::string iso_name;
    iso_file file; // a file's; its path is left empty
    iso_folder place; // a folder's extent and record; its path is left empty
};

// The next entry of the folder, its own two records passed over. A file's records are
// gathered while they say that more of it follows: each must be a file's, of the same name.
iso_status next_entry(iso_volume* volume, folder_cursor* cursor, const std::string& path,
    dir_entry* entry, bool* got, std::string* damage)
{
    bool open = false;
    for (;;) {
        dir_record record;
        iso_status status = next_record(volume, cursor, path, &record, got, damage);
        if (status != ISO_OK)
            return status;
        if (!*got) {
            if (open)
                return damaged(damage,
                    "the file " + path + entry->name + " is continued past the end of its folder");
            return ISO_OK;
        }
        if (record.self_or_parent && !open)
            continue;
        bool folder = (record.flags & FLAG_FOLDER) != 0;
        if (open && (folder || record.self_or_parent || record.iso_name != entry->iso_name))
            return damaged(damage,
                "the file " + path + entry->name + " is continued by a record of another name");
        if (folder) {
            *entry = dir_entry {};
            entry->folder = true;
            entry->name = record.name;
            entry->iso_name = record.iso_name;
            entry->place = iso_folder { {}, record.extent, sectors_for(record.size), record.sector,
                record.offset };
            return ISO_OK;
        }
        if (!open) {
            *entry = dir_entry {};
            entry->folder = false;
            entry->name = record.name;
            entry->iso_name = record.iso_name;
            entry->file = iso_file { record.extent, 0, 0, {}, {}, record.unit, record.gap,
                file_kind(volume, record.xa_attributes, record.extent, record.size) };
            open = true;
        }
        entry->file.extents.push_back(
            iso_extent { record.extent, record.size, record.sector, record.offset });
        entry->file.size += record.size;
        entry->file.sectors += sectors_for(record.size);
        if ((record.flags & FLAG_NOT_FINAL) == 0) {
            *got = true;
            return ISO_OK;
        }
    }
}

// What a folder's own record gives, checked before a byte of the folder is read: a
// record can claim up to 4 GiB, whatever the image holds.
iso_status check_folder(const iso_volume& volume, const iso_folder& folder, const std::string& path,
    std::string* damage)
{
    if (folder.sectors == 0)
        return damaged(damage, "the folder " + path + " has no room for its records");
    if (folder.first_sector + folder.sectors > volume.sectors)
        return damaged(damage, "the folder " + path + " runs past the end of the image");
    return ISO_OK;
}

// The root folder's record in the primary volume descriptor, checked; and from its first
// record, whether the names are Rock Ridge ones.
iso_status open_root(iso_volume* volume, iso_folder* root, std::string* damage)
{
    if (!read_sector(volume, PVD_SECTOR))
        return ISO_CANNOT_READ;
    const unsigned char* record = volume->data + ROOT_RECORD_OFFSET;
    *root = iso_folder { "/", le32(record + 2), sectors_for(le32(record + 10)), PVD_SECTOR,
        ROOT_RECORD_OFFSET };
    iso_status status = check_folder(*volume, *root, root->path, damage);
    if (status != ISO_OK)
        return status;
    if (!read_sector(volume, root->first_sector))
        return ISO_CANNOT_READ;
    const unsigned char* self = volume->data;
    size_t length = self[0];
    if (length > RECORD_HEAD && RECORD_HEAD + self[32] <= length) {
        size_t at = system_use_start(self, length, self[32]);
        if (at + 7 <= length && self[at] == 'S' && self[at + 1] == 'P' && self[at + 4] == 0xBE
            && self[at + 5] == 0xEF) {
            volume->rock_ridge = true;
            volume->system_use_skip = self[at + 6];
        }
    }
    return ISO_OK;
}

// A folder being walked: its records, and how much of the walk's path names it.
struct walk_level {
    folder_cursor cursor;
    size_t path_length;
};

iso_status walk_tree(iso_volume* volume, const std::function<void(const iso_folder&)>& on_folder,
    const std::function<void(const iso_file&)>& on_file, std::string* damage)
{
    iso_folder root;
    iso_status status = open_root(volume, &root, damage);
    if (status != ISO_OK)
        return status;
    std::string path = "/";
    std::set<int64_t> walked = { root.first_sector };
    std::vector<walk_level> inside = { { { root.first_sector, root.sectors }, path.size() } };
    if (on_folder)
        on_folder(root);
    while (!inside.empty()) {
        walk_level& level = inside.back();
        path.resize(level.path_length);
        dir_entry entry;
        bool got = false;
        status = next_entry(volume, &level.cursor, path, &entry, &got, damage);
        if (status != ISO_OK)
            return status;
        if (!got) {
            inside.pop_back();
            continue;
        }
        if (!entry.folder) {
            if (on_file) {
                entry.file.path = path + entry.name;
                on_file(entry.file);
            }
            continue;
        }
        // The path grows in place: a copy for each folder would cost the square of the
        // depth of a deep tree.
        path += entry.name;
        path += '/';
        status = check_folder(*volume, entry.place, path, damage);
        if (status != ISO_OK)
            return status;
        if (!walked.insert(entry.place.first_sector).second) {
            for (const walk_level& outer : inside)
                if (outer.cursor.first == entry.place.first_sector)
                    return damaged(damage,
                        "the folder " + path + " leads back to "
                            + path.substr(0, outer.path_length));
            // Reached again by another way: walked once, where it was met first.
            continue;
        }
        if (on_folder) {
            entry.place.path = path;
            on_folder(entry.place);
        }
        inside.push_back({ { entry.place.first_sector, entry.place.sectors }, path.size() });
    }
    return ISO_OK;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(const std::string& text)
{
    std::string form = text;
    for (char& c : form)
        c = ascii_lower(c);
    return form;
}

// A name as compared: its version, when it ends in ';' and digits, apart, and without the
// dot that ends a name with no extension ("README.;1").
struct name_form {
    std::string base;
    long version; // -1: none
};

name_form form_of(const std::string& name)
{
    name_form form { name, -1 };
    size_t semicolon = name.rfind(';');
    size_t digits = semicolon == std::string::npos ? 0 : name.size() - semicolon - 1;
    if (digits > 0 && digits <= 5
        && name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos) {
        form.version = std::stol(name.substr(semicolon + 1));
        form.base.resize(semicolon);
    }
    if (form.base.size() > 1 && form.base.back() == '.')
        form.base.pop_back();
    return form;
}

// How well a record's name answers a name asked for.
enum match_level { MATCH_NONE, MATCH_ANY_CASE, MATCH_SAME_CASE, MATCH_EXACT };

match_level match_of(const std::string& asked, const name_form& asked_form, const std::string& name,
    name_form* matched)
{
    if (name == asked) {
        *matched = form_of(name);
        return MATCH_EXACT;
    }
    name_form form = form_of(name);
    if (asked_form.version >= 0 && form.version != asked_form.version)
        return MATCH_NONE;
    *matched = form;
    if (form.base == asked_form.base)
        return MATCH_SAME_CASE;
    return folded(form.base) == folded(asked_form.base) ? MATCH_ANY_CASE : MATCH_NONE;
}

// The names asked for, as a tree of their folders: one walk answers them all, and each
// folder on the way is read once for every name that passes through it.
struct query_node {
    std::string name; // as asked
    name_form form;
    std::vector<size_t> ends; // the paths that name a file here
    std::map<std::string, size_t> children; // by name as asked
};

struct candidate {
    dir_entry entry;
    match_level level;
    name_form matched;
};

// One answer for every path that goes through the folder node names: it failed.
void answer_under(const std::vector<query_node>& nodes, size_t node, const iso_lookup& answer,
    std::vector<iso_lookup>* found)
{
    // Names given can be deep: no recursion.
    std::vector<size_t> left = { node };
    while (!left.empty()) {
        size_t at = left.back();
        left.pop_back();
        for (const auto& [name, child] : nodes[at].children) {
            for (size_t path : nodes[child].ends)
                (*found)[path] = answer;
            left.push_back(child);
        }
    }
}

iso_lookup failed_lookup(
    iso_status status, const std::string& damage, const std::vector<std::string>& candidates = {})
{
    iso_lookup answer;
    answer.status = status;
    answer.damage = damage;
    answer.candidates = candidates;
    return answer;
}

// The candidate a name means, among those of the kind wanted; nullptr when none or when
// the name is ambiguous (then candidates holds the paths).
const candidate* choose(const std::vector<candidate>& all, bool folder, const std::string& path,
    std::vector<std::string>* ambiguous)
{
    match_level best = MATCH_NONE;
    for (const candidate& each : all)
        if (each.entry.folder == folder && each.level > best)
            best = each.level;
    const candidate* chosen = nullptr;
    bool one_name = true;
    for (const candidate& each : all) {
        if (each.entry.folder != folder || each.level != best)
            continue;
        if (best == MATCH_EXACT)
            return &each;
        if (chosen != nullptr && chosen->matched.base != each.matched.base)
            one_name = false;
        if (chosen == nullptr || each.matched.version > chosen->matched.version)
            chosen = &each;
    }
    if (best == MATCH_ANY_CASE && !one_name) {
        for (const candidate& each : all)
            if (each.entry.folder == folder && each.level == best)
                ambiguous->push_back(path + each.entry.name + (folder ? "/" : ""));
        return nullptr;
    }
    return chosen;
}

// A folder a lookup goes into next: the query node its name answers, and the name.
struct way_in {
    size_t node;
    iso_folder place;
    std::string name;
};

// The names asked for under node, in the folder at path: the files answered, the folders
// to go into next added to inner.
void look_in(iso_volume* volume, const iso_folder& folder, const std::string& path,
    const std::vector<query_node>& nodes, size_t node, std::vector<iso_lookup>* found,
    std::vector<way_in>* inner)
{
    std::string damage;
    iso_status status = check_folder(*volume, folder, path, &damage);
    const query_node& here = nodes[node];
    // The names asked for here, by their form in lower case.
    std::multimap<std::string, size_t> asked;
    for (const auto& [name, child] : here.children)
        asked.emplace(folded(nodes[child].form.base), child);
    std::map<size_t, std::vector<candidate>> candidates;
    folder_cursor cursor { folder.first_sector, folder.sectors };
    while (status == ISO_OK) {
        dir_entry entry;
        bool got = false;
        status = next_entry(volume, &cursor, path, &entry, &got, &damage);
        if (status != ISO_OK || !got)
            break;
        std::set<size_t> seen;
        for (const std::string* name : { &entry.name, &entry.iso_name }) {
            auto [from, to] = asked.equal_range(folded(form_of(*name).base));
            for (auto it = from; it != to; ++it) {
                const query_node& query = nodes[it->second];
                name_form matched;
                match_level level = match_of(query.name, query.form, *name, &matched);
                if (level == MATCH_NONE)
                    continue;
                std::vector<candidate>& list = candidates[it->second];
                // A record met under both its names counts once, as the better match.
                if (!seen.insert(it->second).second) {
                    if (level > list.back().level)
                        list.back() = candidate { entry, level, matched };
                    continue;
                }
                list.push_back(candidate { entry, level, matched });
            }
        }
    }
    if (status != ISO_OK) {
        answer_under(nodes, node, failed_lookup(status, damage), found);
        return;
    }
    for (const auto& [name, child] : here.children) {
        const std::vector<candidate>& all = candidates[child];
        const query_node& query = nodes[child];
        if (!query.ends.empty()) {
            std::vector<std::string> ambiguous;
            const candidate* file = choose(all, false, path, &ambiguous);
            for (size_t asked_path : query.ends) {
                iso_lookup& answer = (*found)[asked_path];
                answer.candidates = ambiguous;
                answer.status = !ambiguous.empty() ? ISO_AMBIGUOUS
                    : file == nullptr              ? ISO_NOT_FOUND
                                                   : ISO_OK;
                if (file != nullptr) {
                    answer.file = file->entry.file;
                    answer.file.path = path + file->entry.name;
                    answer.record_sector = answer.file.extents.front().record_sector;
                    answer.record_offset = answer.file.extents.front().record_offset;
                }
            }
        }
        if (query.children.empty())
            continue;
        std::vector<std::string> ambiguous;
        const candidate* folder_found = choose(all, true, path, &ambiguous);
        if (folder_found == nullptr) {
            answer_under(nodes, child,
                failed_lookup(ambiguous.empty() ? ISO_NOT_FOUND : ISO_AMBIGUOUS, {}, ambiguous),
                found);
            continue;
        }
        inner->push_back(way_in { child, folder_found->entry.place, folder_found->entry.name });
    }
}

// Every name asked for, from the root down, a folder at a time: as the walk of the tree,
// with no recursion, since names given can be deep, and one path that grows in place.
void look_up(iso_volume* volume, const iso_folder& root, const std::vector<query_node>& nodes,
    std::vector<iso_lookup>* found)
{
    struct level {
        std::vector<way_in> inner;
        size_t next = 0;
        size_t path_length;
    };
    std::string path = root.path;
    std::vector<level> levels(1);
    levels[0].path_length = path.size();
    look_in(volume, root, path, nodes, 0, found, &levels[0].inner);
    while (!levels.empty()) {
        level& here = levels.back();
        if (here.next == here.inner.size()) {
            levels.pop_back();
            continue;
        }
        const way_in& way = here.inner[here.next++];
        path.resize(here.path_length);
        path += way.name;
        path += '/';
        std::vector<way_in> inner;
        look_in(volume, way.place, path, nodes, way.node, found, &inner);
        levels.push_back(level { std::move(inner), 0, path.size() });
    }
}

std::vector<std::string> path_names(const std::string& path)
{
    std::vector<std::string> names;
    std::string name;
    for (char c : path) {
        if (c == '/') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

} // namespace

iso_status walk_iso_tree(const char* image_path,
    const std::function<void(const iso_folder&)>& on_folder,
    const std::function<void(const iso_file&)>& on_file, std::string* damage, int64_t origin)
{
    std::string unused;
    iso_volume volume;
    iso_status status = open_volume(image_path, origin, &volume);
    if (status == ISO_OK)
        status = walk_tree(&volume, on_folder, on_file, damage != nullptr ? damage : &unused);
    close_volume(&volume);
    return status;
}

iso_status list_iso_files(const char* image_path, std::vector<iso_file>* files,
    std::string* damage, int64_t origin)
{
    files->clear();
    iso_status status = walk_iso_tree(
        image_path, nullptr, [files](const iso_file& file) { files->push_back(file); }, damage,
        origin);
    if (status != ISO_OK)
        files->clear();
    return status;
}

iso_status find_iso_files(const char* image_path, const std::vector<std::string>& paths,
    std::vector<iso_lookup>* found, int64_t origin)
{
    found->assign(paths.size(), iso_lookup {});
    std::vector<query_node> nodes(1);
    for (size_t path = 0; path < paths.size(); ++path) {
        std::vector<std::string> names = path_names(paths[path]);
        if (names.empty())
            continue; // not found
        size_t node = 0;
        for (const std::string& name : names) {
            auto it = nodes[node].children.find(name);
            if (it == nodes[node].children.end()) {
                nodes.push_back(query_node { name, form_of(name), {}, {} });
                it = nodes[node].children.emplace(name, nodes.size() - 1).first;
            }
            node = it->second;
        }
        nodes[node].ends.push_back(path);
    }

    iso_volume volume;
    iso_status status = open_volume(image_path, origin, &volume);
    iso_folder root;
    std::string damage;
    if (status == ISO_OK)
        status = open_root(&volume, &root, &damage);
    if (status == ISO_OK)
        look_up(&volume, root, nodes, found);
    else if (status == ISO_DAMAGED)
        answer_under(nodes, 0, failed_lookup(status, damage), found);
    close_volume(&volume);
    if (status != ISO_OK && status != ISO_DAMAGED)
        for (iso_lookup& answer : *found)
            answer.status = status;
    return status == ISO_DAMAGED ? ISO_OK : status;
}

iso_status find_iso_file(
    const char* image_path, const char* path, iso_lookup* found, std::string* damage)
{
    std::vector<iso_lookup> answers;
    iso_status status = find_iso_files(image_path, { path }, &answers);
    *found = answers.front();
    if (damage != nullptr)
        *damage = found->damage;
    return status != ISO_OK ? status : found->status;
}
