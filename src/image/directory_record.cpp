// Rewriting fields of an ISO 9660 directory record in memory, and the sizes a file's
// records take when another file replaces it, with no library: the patch build uses
// them on both builds, with or without libiso9660.
#include "common/little_endian.h"
#include "image/iso_filesystem.h"

// The data length is recorded twice, little-endian then big-endian; readers take either.
void set_directory_record_size(unsigned char* record, uint32_t size)
{
    put_le32(record + 10, size);
    for (int i = 0; i < 4; ++i)
        record[14 + i] = static_cast<unsigned char>(size >> (8 * (3 - i)));
}

replacement_fit replacement_sizes(
    const iso_file& file, int64_t size, std::vector<uint32_t>* sizes, int64_t* limit)
{
    constexpr int64_t SECTOR = 2048;
    sizes->clear();
    *limit = 0;
    if (file.unit_sectors != 0 || file.gap_sectors != 0)
        return REPLACEMENT_INTERLEAVED;
    if (file.extents.empty())
        return REPLACEMENT_EXTENTS_APART;
    int64_t before_last = 0; // the bytes of every extent but the last, kept full
    for (size_t i = 0; i + 1 < file.extents.size(); ++i) {
        int64_t sectors = (file.extents[i].size + SECTOR - 1) / SECTOR;
        if (file.extents[i + 1].sector != file.extents[i].sector + sectors
            || sectors * SECTOR > UINT32_MAX)
            return REPLACEMENT_EXTENTS_APART;
        sizes->push_back(static_cast<uint32_t>(sectors * SECTOR));
        before_last += sectors * SECTOR;
    }
    int64_t last = (file.extents.back().size + SECTOR - 1) / SECTOR * SECTOR;
    *limit = before_last + (last < UINT32_MAX ? last : UINT32_MAX);
    if (size > *limit)
        return REPLACEMENT_TOO_LARGE;
    if (size < before_last) {
        *limit = before_last;
        return REPLACEMENT_TOO_SMALL;
    }
    sizes->push_back(static_cast<uint32_t>(size - before_last));
    return REPLACEMENT_FITS;
}
