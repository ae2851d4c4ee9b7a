// Rewriting fields of an ISO 9660 directory record in memory, with no library: the
// patch build uses it on both builds, with or without libiso9660.
#include "common/little_endian.h"
#include "image/iso_filesystem.h"

// The data length is recorded twice, little-endian then big-endian; readers take either.
void set_directory_record_size(unsigned char* record, uint32_t size)
{
    put_le32(record + 10, size);
    for (int i = 0; i < 4; ++i)
        record[14 + i] = static_cast<unsigned char>(size >> (8 * (3 - i)));
}
