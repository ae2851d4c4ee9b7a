// Writes ISO 9660 images field by field from a list of folders and their records, with
// no library, so that the tests can make what mastering tools do not.
#include "support/hand_iso.h"

#include <algorithm>
#include <cstring>

namespace hand_iso {

namespace {

    // Lays an image out in passes: first each folder's place and size, then each file's extent
    // behind all the folders, and only then the bytes. Folder records point forward to files and
    // other folders, so nothing can be written until all the sector numbers are known. Sizing a
    // folder and writing it are separate loops that must break records across sectors by the same
    // rule. The image starts as zeros, so padding, unused fields and gaps are left by not writing
    // them.
    constexpr size_t SECTOR = 2048;
    constexpr uint32_t FIRST_FOLDER = 20;

    // The little-endian half comes first, then the big-endian one: 2048 (0x0800) is stored as 00
    // 08 08 00.
    void both16(unsigned char* at, uint32_t value)
    {
        at[0] = at[3] = static_cast<unsigned char>(value);
        at[1] = at[2] = static_cast<unsigned char>(value >> 8);
    }

    void both32(unsigned char* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = at[7 - i] = static_cast<unsigned char>(value >> (8 * i));
    }

    constexpr size_t XA_FIELD = 14;

    // A name of even length gets a pad byte, which keeps the record's length even: 3 name bytes
    // make 36, 8 make 42. The XA field comes after the pad. The sum is stored in one byte, so it
    // must stay at or below 255.
    size_t record_length(size_t name, uint16_t xa = 0)
    {
        return 33 + name + (name % 2 == 0 ? 1 : 0) + (xa != 0 ? XA_FIELD : 0);
    }

    // Writes a record at at; returns its length.
    size_t put_record(unsigned char* at, const std::string& name, uint32_t extent, uint32_t size,
        unsigned char flags, unsigned char unit, unsigned char gap, uint16_t xa = 0)
    {
        size_t length = record_length(name.size(), xa);
        std::memset(at, 0, length);
        at[0] = static_cast<unsigned char>(length);
        both32(at + 2, extent);
        both32(at + 10, size);
        at[18] = 100; // 2000, in years since 1900
        at[19] = 1;
        at[20] = 1;
        at[25] = flags;
        at[26] = unit;
        at[27] = gap;
        both16(at + 28, 1);
        at[32] = static_cast<unsigned char>(name.size());
        std::memcpy(at + 33, name.data(), name.size());
        // The field starts where the record would have ended without it, pad byte included: at
        // byte 40 for a 7-byte name, which makes a record of 54 bytes.
        if (xa != 0) {
            // Group and user 0, the attributes big-endian, "XA", file number 0.
            unsigned char* field = at + record_length(name.size());
            field[4] = static_cast<unsigned char>(xa >> 8);
            field[5] = static_cast<unsigned char>(xa);
            field[6] = 'X';
            field[7] = 'A';
        }
        return length;
    }

    // The sectors a folder's records take, none crossing a sector.
    uint32_t folder_sectors(const folder& each)
    {
        // The count starts at 68 bytes, for the folder's own "." and "..", 34 each. With records
        // of 42 bytes, 47 more fit in the first sector and 48 in each later one, so 60 of them
        // need two sectors.
        uint32_t sectors = 1;
        size_t at = 2 * record_length(1);
        for (const record& r : each.records) {
            size_t length = record_length(r.name.size(), r.xa);
            if (at + length > SECTOR) {
                ++sectors;
                at = 0;
            }
            at += length;
        }
        return sectors;
    }

    // Rounds up: 2049 bytes take two sectors, and an empty file takes none.
    uint32_t data_sectors(const record& r)
    {
        return static_cast<uint32_t>((r.bytes.size() + SECTOR - 1) / SECTOR);
    }

} // namespace

record file(const std::string& name, const std::vector<unsigned char>& bytes, unsigned char flags)
{
    record made;
    made.name = name;
    made.bytes = bytes;
    made.flags = flags;
    return made;
}

record folder_named(const std::string& name, int folder)
{
    record made;
    made.name = name;
    made.folder = folder;
    return made;
}

// The gap counts only between units, not after the last one. Five sectors in units of 2 with gaps
// of 3 span (4 / 2) * 5 + 4 % 2 + 1 = 11: 2 + 3 + 2 + 3 + 1.
uint32_t interleaved_sectors(uint32_t count, unsigned unit, unsigned gap)
{
    if (unit == 0 || count == 0)
        return count;
    return (count - 1) / unit * (unit + gap) + (count - 1) % unit + 1;
}

// Needs at least the root folder, and folder indexes in the records that lie within the list.
std::vector<unsigned char> build(const std::vector<folder>& folders)
{
    std::vector<uint32_t> first(folders.size()), sectors(folders.size());
    std::vector<size_t> parent(folders.size(), SIZE_MAX);
    // The root is its own parent. Setting this first keeps a record that names folder 0 from
    // changing it.
    parent[0] = 0;
    uint32_t next = FIRST_FOLDER;
    for (size_t f = 0; f < folders.size(); ++f) {
        first[f] = next;
        sectors[f] = folder_sectors(folders[f]);
        next += sectors[f];
        for (const record& r : folders[f].records)
            if (r.folder >= 0 && parent[static_cast<size_t>(r.folder)] == SIZE_MAX)
                parent[static_cast<size_t>(r.folder)] = f;
    }
    // One extent per record, in record order, so that the writing loop can look them up by the
    // same index.
    std::vector<std::vector<uint32_t>> extents(folders.size());
    for (size_t f = 0; f < folders.size(); ++f) {
        for (const record& r : folders[f].records) {
            if (r.folder >= 0) {
                extents[f].push_back(first[static_cast<size_t>(r.folder)]);
                continue;
            }
            // An empty file moves next no further, so it shares its extent with the following file
            // unless that one skips sectors.
            next += r.skip;
            extents[f].push_back(next);
            next += interleaved_sectors(data_sectors(r), r.unit, r.gap);
        }
    }

    std::vector<unsigned char> image(static_cast<size_t>(next) * SECTOR, 0);
    unsigned char* pvd = image.data() + 16 * SECTOR;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 64); // system and volume identifiers
    both32(pvd + 80, next);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, SECTOR);
    // The path table's size in bytes: 8 fixed, a one-byte name and its pad.
    both32(pvd + 132, 10);
    // Both fields are four bytes wide, and a sector below 256 needs just one of them: the first in
    // little-endian order, the last in big-endian order.
    pvd[140] = 18; // the little-endian path table's sector
    pvd[151] = 19; // the big-endian one's
    put_record(pvd + 156, std::string(1, '\0'), first[0], sectors[0] * SECTOR, 2, 0, 0);
    pvd[881] = 1;
    unsigned char* end = image.data() + 17 * SECTOR;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    // The same entry twice, differing only in byte order: the root's extent in bytes 2 to 5 and
    // its parent's number, 1, in bytes 6 and 7.
    for (int table = 0; table < 2; ++table) {
        unsigned char* at = image.data() + (18 + table) * SECTOR;
        at[0] = 1;
        for (int i = 0; i < 4; ++i)
            at[2 + (table == 0 ? i : 3 - i)] = static_cast<unsigned char>(first[0] >> (8 * i));
        at[table == 0 ? 6 : 7] = 1;
    }

    for (size_t f = 0; f < folders.size(); ++f) {
        unsigned char* at = image.data() + static_cast<size_t>(first[f]) * SECTOR;
        size_t used = 0;
        // A folder that no record names gets the root as its "..".
        size_t up = parent[f] == SIZE_MAX ? 0 : parent[f];
        used += put_record(at, std::string(1, '\0'), first[f], sectors[f] * SECTOR, 2, 0, 0);
        used += put_record(
            at + used, std::string(1, '\1'), first[up], sectors[up] * SECTOR, 2, 0, 0);
        for (size_t n = 0; n < folders[f].records.size(); ++n) {
            const record& r = folders[f].records[n];
            // This is the test folder_sectors makes. If the two differed, records could run into
            // the next folder's sectors. The zero bytes left behind tell a reader that this sector
            // has no more records.
            if (used + record_length(r.name.size(), r.xa) > SECTOR) {
                at += SECTOR;
                used = 0;
            }
            uint32_t extent = extents[f][n];
            if (r.folder >= 0) {
                size_t inner = static_cast<size_t>(r.folder);
                used += put_record(at + used, r.name, extent, sectors[inner] * SECTOR, 2, 0, 0);
                continue;
            }
            used += put_record(at + used, r.name, extent, static_cast<uint32_t>(r.bytes.size()),
                r.flags, r.unit, r.gap, r.xa);
            for (uint32_t s = 0; s < data_sectors(r); ++s) {
                // The span of s + 1 sectors, less one, is where sector s lies. With units of 2 and
                // gaps of 3, sector 2 lands at 6 - 1 = 5.
                uint32_t place = interleaved_sectors(s + 1, r.unit, r.gap) - 1;
                size_t from = static_cast<size_t>(s) * SECTOR;
                // The last sector may be partly filled; its rest stays zero.
                size_t count = std::min(SECTOR, r.bytes.size() - from);
                std::memcpy(image.data() + (static_cast<size_t>(extent) + place) * SECTOR,
                    r.bytes.data() + from, count);
            }
        }
    }
    return image;
}

} // namespace hand_iso
