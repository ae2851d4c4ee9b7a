// The test applier: header check, records up to the trailer, bytes copied into place.
#include "support/applier.h"

#include <gtest/gtest.h>

#include <cstring>

static const char BEGIN_MARK[] = "@BEGIN_FILE_ID.DIZ"; // 18 bytes
static const char END_MARK[] = "@END_FILE_ID.DIZ"; // 16 bytes
constexpr size_t HEADER_SIZE = 1084;

static uint32_t little_endian(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

size_t records_end(const std::vector<unsigned char>& patch)
{
    size_t size = patch.size();
    if (size < HEADER_SIZE + 18 + 16 + 4)
        return size;
    if (std::memcmp(&patch[size - 20], END_MARK, 16) != 0)
        return size;
    uint32_t text = little_endian(&patch[size - 4]);
    if (text > size - HEADER_SIZE - 18 - 20)
        return size;
    size_t begin = size - 20 - text - 18;
    if (std::memcmp(&patch[begin], BEGIN_MARK, 18) != 0)
        return size;
    return begin;
}

std::vector<patch_record> read_records(const std::vector<unsigned char>& patch, bool* whole)
{
    std::vector<patch_record> records;
    if (whole)
        *whole = false;
    if (patch.size() < HEADER_SIZE || std::memcmp(patch.data(), "PPF20", 5) != 0) {
        ADD_FAILURE() << "not a PPF 2.0 patch";
        return records;
    }
    size_t end = records_end(patch);
    for (size_t at = HEADER_SIZE; at < end;) {
        if (end - at < 5 || end - at - 5 < patch[at + 4]) {
            ADD_FAILURE() << "record cut short at " << at;
            return records;
        }
        patch_record record;
        record.offset = static_cast<int32_t>(little_endian(&patch[at]));
        record.data.assign(patch.begin() + at + 5, patch.begin() + at + 5 + patch[at + 4]);
        at += 5 + record.data.size();
        records.push_back(std::move(record));
    }
    if (whole)
        *whole = true;
    return records;
}

bool apply_patch(const std::vector<unsigned char>& patch, std::vector<unsigned char>* image)
{
    bool whole = false;
    std::vector<patch_record> records = read_records(patch, &whole);
    if (!whole)
        return false;
    for (const patch_record& record : records) {
        if (record.offset < 0
            || static_cast<size_t>(record.offset) + record.data.size() > image->size()) {
            ADD_FAILURE() << "record at " << record.offset << " reaches outside the image";
            return false;
        }
        std::copy(record.data.begin(), record.data.end(), image->begin() + record.offset);
    }
    return true;
}
