// The test applier: header check, records up to the trailer, bytes copied into place.
#include "support/applier.h"

#include <gtest/gtest.h>

#include <cstring>

// Reads the bytes of a PPF 2.0 or 3.0 patch into records and copies them into an image held in
// memory. apply_patch takes its records from read_records, which walks from records_start to
// records_end; is_ppf3 picks the layout for them. Only read_records checks for the PPF 2.0 mark,
// so the other two treat whatever is not PPF 3.0 as 2.0.
static const char BEGIN_MARK[] = "@BEGIN_FILE_ID.DIZ"; // 18 bytes
static const char END_MARK[] = "@END_FILE_ID.DIZ"; // 16 bytes

// Goes from the last byte down, so the bytes 34 12 (hex) give 0x12 and then 0x1234.
static uint64_t little_endian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

static bool is_ppf3(const std::vector<unsigned char>& patch)
{
    // The size check also lets callers read the header bytes at 57 and 58.
    return patch.size() >= 60 && std::memcmp(patch.data(), "PPF30", 5) == 0;
}

size_t records_start(const std::vector<unsigned char>& patch)
{
    if (is_ppf3(patch))
        return patch[57] == 1 ? 60 + 1024 : 60;
    return 1084;
}

size_t records_end(const std::vector<unsigned char>& patch)
{
    size_t size = patch.size();
    size_t length_size = is_ppf3(patch) ? 2 : 4;
    size_t start = records_start(patch);
    // Too short for even an empty trailer. This also keeps the unsigned subtractions below from
    // wrapping.
    if (size < start + 18 + 16 + length_size)
        return size;
    if (std::memcmp(&patch[size - 16 - length_size], END_MARK, 16) != 0)
        return size;
    uint64_t text = little_endian(&patch[size - length_size], static_cast<int>(length_size));
    // A length that would reach back past the first record means this is no trailer. A 200-byte
    // PPF 3.0 patch without check block has room for 200 - 60 - 18 - 16 - 2 = 104.
    if (text > size - start - 18 - 16 - length_size)
        return size;
    size_t begin = size - length_size - 16 - text - 18;
    if (std::memcmp(&patch[begin], BEGIN_MARK, 18) != 0)
        return size;
    return begin;
}

std::vector<patch_record> read_records(const std::vector<unsigned char>& patch, bool* whole)
{
    std::vector<patch_record> records;
    if (whole)
        *whole = false;
    bool ppf3 = is_ppf3(patch);
    if (!ppf3 && (patch.size() < 1084 || std::memcmp(patch.data(), "PPF20", 5) != 0)) {
        ADD_FAILURE() << "not a PPF 2.0 or 3.0 patch";
        return records;
    }
    // The offset, 8 or 4 bytes, and one byte of length.
    size_t head = ppf3 ? 9 : 5;
    size_t copies = ppf3 && patch[58] == 1 ? 2 : 1;
    size_t end = records_end(patch);
    for (size_t at = records_start(patch); at < end;) {
        // The first test must come first: it makes sure the length byte lies before the end.
        if (end - at < head || end - at - head < copies * patch[at + head - 1]) {
            ADD_FAILURE() << "record cut short at " << at;
            return records;
        }
        size_t length = patch[at + head - 1];
        patch_record record;
        uint64_t offset = little_endian(&patch[at], static_cast<int>(head - 1));
        // PPF 2.0 offsets are signed: 0xFFFFFFFF becomes -1, which apply_patch refuses.
        record.offset = ppf3 ? static_cast<int64_t>(offset)
                             : static_cast<int32_t>(static_cast<uint32_t>(offset));
        auto data = patch.begin() + static_cast<std::ptrdiff_t>(at + head);
        record.data.assign(data, data + static_cast<std::ptrdiff_t>(length));
        if (copies == 2)
            record.undo.assign(data + static_cast<std::ptrdiff_t>(length),
                data + static_cast<std::ptrdiff_t>(2 * length));
        at += head + copies * length;
        records.push_back(std::move(record));
    }
    if (whole)
        *whole = true;
    return records;
}

bool apply_patch(
    const std::vector<unsigned char>& patch, std::vector<unsigned char>* image, bool undo)
{
    bool whole = false;
    std::vector<patch_record> records = read_records(patch, &whole);
    if (!whole)
        return false;
    // Where records overlap, the first one's undo bytes must be written last.
    if (undo)
        std::reverse(records.begin(), records.end());
    for (const patch_record& record : records) {
        const std::vector<unsigned char>& bytes = undo ? record.undo : record.data;
        // The size comparison catches undo asked of a patch that has no undo data. Records before
        // a refused one stay written.
        if (record.offset < 0 || bytes.size() != record.data.size()
            || static_cast<uint64_t>(record.offset) + bytes.size() > image->size()) {
            ADD_FAILURE() << "record at " << record.offset << " reaches outside the image";
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), image->begin() + record.offset);
    }
    return true;
}
