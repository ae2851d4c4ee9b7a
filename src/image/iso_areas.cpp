// The non-file areas of an ISO 9660 image and the parts of a raw sector (iso_areas.h).
#include "image/iso_areas.h"

#include <cstring>

#include "common/little_endian.h"
#include "image/raw_sector.h"

namespace {

constexpr int64_t DESCRIPTORS_AT = 16;
constexpr int64_t LOGICAL_SECTOR = 2048;
// Directory numbers in a path table are 16 bits; a table longer than their names could
// fill is damaged, and not read.
constexpr uint32_t PATH_TABLE_LIMIT = 65536 * (8 + 256);
constexpr int DESCRIPTOR_LIMIT = 64;

uint32_t get_le16(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
}

} // namespace

bool read_logical_sector(image_file* image, int64_t sector, unsigned char* into)
{
    if (image->layout != IMAGE_RAW)
        return read_image(image, sector * LOGICAL_SECTOR, into, LOGICAL_SECTOR);
    unsigned char raw[RAW_SECTOR_BYTES];
    if (!read_image(image, sector * static_cast<int64_t>(RAW_SECTOR_BYTES), raw, sizeof raw))
        return false;
    sector_kind kind = raw_sector_kind(raw);
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return false;
    std::memcpy(into, raw + sector_user_data_start(kind), LOGICAL_SECTOR);
    return true;
}

bool read_iso_areas(image_file* image, std::vector<iso_area>* areas, std::string* damage)
{
    areas->clear();
    areas->push_back({ 0, DESCRIPTORS_AT, ISO_AREA_SYSTEM, "" });
    unsigned char sector[LOGICAL_SECTOR];
    if (!read_logical_sector(image, DESCRIPTORS_AT, sector) || sector[0] != 1
        || std::memcmp(sector + 1, "CD001", 5) != 0)
        return *damage = "sector 16 holds no primary volume descriptor", false;
    uint32_t table_size = get_le32(sector + 132);
    int64_t table_at = get_le32(sector + 140);
    int64_t descriptors = 1;
    unsigned char next[LOGICAL_SECTOR];
    while (descriptors < DESCRIPTOR_LIMIT
        && read_logical_sector(image, DESCRIPTORS_AT + descriptors, next)
        && std::memcmp(next + 1, "CD001", 5) == 0) {
        ++descriptors;
        if (next[0] == 255)
            break;
    }
    areas->push_back({ DESCRIPTORS_AT, descriptors, ISO_AREA_DESCRIPTORS, "" });
    if (table_size == 0 || table_size > PATH_TABLE_LIMIT)
        return *damage = "its path table claims " + std::to_string(table_size) + " bytes", false;
    int64_t table_sectors = (table_size + LOGICAL_SECTOR - 1) / LOGICAL_SECTOR;
    // The L table is read; the optional and big-endian copies only take up room.
    const size_t copies[] = { 140, 144, 148, 152 };
    for (size_t at : copies) {
        uint32_t location = at < 148 ? get_le32(sector + at)
                                     : (static_cast<uint32_t>(sector[at]) << 24
                                         | static_cast<uint32_t>(sector[at + 1]) << 16
                                         | static_cast<uint32_t>(sector[at + 2]) << 8 | sector[at + 3]);
        if (location != 0)
            areas->push_back({ location, table_sectors, ISO_AREA_PATH_TABLE, "" });
    }

    std::vector<unsigned char> table(table_sectors * LOGICAL_SECTOR);
    for (int64_t i = 0; i < table_sectors; ++i)
        if (!read_logical_sector(image, table_at + i, table.data() + i * LOGICAL_SECTOR))
            return *damage = "its path table lies outside the image", false;
    std::vector<std::string> paths;
    for (size_t at = 0; at + 8 <= table_size;) {
        size_t name_length = table[at];
        if (name_length == 0 || at + 8 + name_length > table_size)
            return *damage = "its path table holds a record cut short", false;
        int64_t extent = get_le32(&table[at + 2]);
        size_t parent = get_le16(&table[at + 6]);
        std::string name(reinterpret_cast<const char*>(&table[at + 8]), name_length);
        if (parent == 0 || parent > paths.size() + (paths.empty() ? 1 : 0))
            return *damage = "its path table names a parent that comes later", false;
        std::string path = paths.empty() ? "/"
            : (paths[parent - 1] == "/" ? "" : paths[parent - 1]) + "/" + name;
        paths.push_back(path);
        // The directory's own first record, ".", gives its length.
        unsigned char first[LOGICAL_SECTOR];
        if (read_logical_sector(image, extent, first)) {
            int64_t length = get_le32(first + 10);
            int64_t sectors = (length + LOGICAL_SECTOR - 1) / LOGICAL_SECTOR;
            areas->push_back({ extent, sectors > 0 ? sectors : 1, ISO_AREA_DIRECTORY, path });
        }
        at += 8 + name_length + (name_length & 1);
    }
    return true;
}

sector_part part_of_position(
    image_layout layout, const unsigned char* head, int64_t at, int64_t* sector, int64_t* run)
{
    if (layout != IMAGE_RAW) {
        *sector = at / LOGICAL_SECTOR;
        *run = LOGICAL_SECTOR - at % LOGICAL_SECTOR;
        return PART_USER_DATA;
    }
    const int64_t raw = static_cast<int64_t>(RAW_SECTOR_BYTES);
    *sector = at / raw;
    int64_t within = at % raw;
    sector_kind kind = raw_sector_kind(head);
    int64_t start = static_cast<int64_t>(sector_user_data_start(kind));
    int64_t end = start + static_cast<int64_t>(sector_user_data_size(kind));
    if (kind == SECTOR_NOT_DATA) {
        *run = raw - within;
        return PART_USER_DATA; // audio: all of it is what the disc plays
    }
    if (within < start) {
        *run = start - within;
        return PART_HEADER;
    }
    if (within < end) {
        *run = end - within;
        return PART_USER_DATA;
    }
    *run = raw - within;
    return PART_CHECK_DATA;
}
