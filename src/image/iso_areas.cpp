// The non-file areas of an ISO 9660 image and the parts of a raw sector (iso_areas.h).
#include "image/iso_areas.h"

#include <cstring>

#include "common/little_endian.h"
#include "image/raw_sector.h"

namespace {

// Finds which sectors of an ISO 9660 image hold its system area, volume descriptors and path
// tables, and splits a byte position into a sector and a part of it. read_iso_areas gets its
// sectors through read_logical_sector, so the same descriptor offsets serve raw and 2048-byte
// images. That function counts sectors from the start of the file, so origin is added for each
// read but left out of the areas recorded. part_of_position reads nothing and relies on the sector
// head its caller passes.
constexpr int64_t DESCRIPTORS_AT = 16;
constexpr int64_t LOGICAL_SECTOR = 2048;
// Directory numbers in a path table are 16 bits; a table longer than their names could
// fill is damaged.
constexpr uint32_t PATH_TABLE_LIMIT = 65536 * (8 + 256);
constexpr int DESCRIPTOR_LIMIT = 64;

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

bool read_iso_areas(
    image_file* image, int64_t origin, std::vector<iso_area>* areas, std::string* damage)
{
    // Areas are added as they are found, so after a false return the list may still hold the first
    // ones.
    areas->clear();
    areas->push_back({ 0, DESCRIPTORS_AT, ISO_AREA_SYSTEM });
    unsigned char sector[LOGICAL_SECTOR];
    if (!read_logical_sector(image, origin + DESCRIPTORS_AT, sector) || sector[0] != 1
        || std::memcmp(sector + 1, "CD001", 5) != 0)
        return *damage = "sector 16 holds no primary volume descriptor", false;
    uint32_t table_size = get_le32(sector + 132);
    int64_t descriptors = 1;
    unsigned char next[LOGICAL_SECTOR];
    // The set terminator (type 255) is counted before the loop ends; a sector that cannot be read
    // or lacks "CD001" ends it uncounted and is not reported as damage. A primary descriptor at 16
    // and a terminator at 17 give 2.
    while (descriptors < DESCRIPTOR_LIMIT
        && read_logical_sector(image, origin + DESCRIPTORS_AT + descriptors, next)
        && std::memcmp(next + 1, "CD001", 5) == 0) {
        ++descriptors;
        if (next[0] == 255)
            break;
    }
    areas->push_back({ DESCRIPTORS_AT, descriptors, ISO_AREA_DESCRIPTORS });
    if (table_size == 0 || table_size > PATH_TABLE_LIMIT)
        return *damage = "its path table claims " + std::to_string(table_size) + " bytes", false;
    // Rounded up to whole sectors: a table of 2049 bytes takes 2.
    int64_t table_sectors = (table_size + LOGICAL_SECTOR - 1) / LOGICAL_SECTOR;
    // The little-endian table, its optional copy, and the two big-endian ones.
    const size_t copies[] = { 140, 144, 148, 152 };
    for (size_t at : copies) {
        // The locations at 140 and 144 are stored little-endian, those at 148 and 152 big-endian.
        uint32_t location = at < 148
            ? get_le32(sector + at)
            : (static_cast<uint32_t>(sector[at]) << 24 | static_cast<uint32_t>(sector[at + 1]) << 16
                | static_cast<uint32_t>(sector[at + 2]) << 8 | sector[at + 3]);
        // Zero means that copy is absent.
        if (location != 0)
            areas->push_back({ location, table_sectors, ISO_AREA_PATH_TABLE });
    }

    return true;
}

sector_part part_of_position(
    image_layout layout, const unsigned char* head, int64_t at, int64_t* sector, int64_t* run)
{
    // Position 5000 lies 904 bytes into sector 2, which leaves a run of 1144.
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
    // In a mode 1 sector, with user data from byte 16 up to 2064, byte 2000 gives a run of 64, and
    // byte 2070 falls through to check data with a run of 282.
    if (within < end) {
        *run = end - within;
        return PART_USER_DATA;
    }
    *run = raw - within;
    return PART_CHECK_DATA;
}
