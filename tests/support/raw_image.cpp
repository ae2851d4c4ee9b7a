// Wrapping ISO images into raw sectors and checking raw images sector by sector.
#include "support/raw_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/little_endian.h"

namespace {

constexpr size_t ISO_SECTOR_BYTES = 2048;

bool wrap_stream(FILE* in, FILE* out, sector_kind kind)
{
    // Seeking to the end makes ftell give the byte size, which decides how many sectors to write.
    if (std::fseek(in, 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(in);
    // The first test catches both an empty file and ftell's -1 on failure. The seek back must
    // succeed too, as the reads below start from LBA 0.
    if (size <= 0 || size % ISO_SECTOR_BYTES != 0 || std::fseek(in, 0, SEEK_SET) != 0)
        return false;
    const int64_t sectors = size / static_cast<long>(ISO_SECTOR_BYTES);
    const unsigned char data_subheader[4] = { 0x00, 0x00, 0x08, 0x00 };
    const unsigned char last_subheader[4] = { 0x00, 0x00, 0x89, 0x00 };
    unsigned char user_data[ISO_SECTOR_BYTES];
    unsigned char sector[RAW_SECTOR_BYTES];
    for (int64_t lba = 0; lba < sectors; ++lba) {
        if (std::fread(user_data, 1, sizeof user_data, in) != sizeof user_data)
            return false;
        // Only the final sector gets the end-of-file subheader: a 4096-byte image has two sectors,
        // so LBA 0 gets the data one and LBA 1 the last one.
        make_raw_sector(
            sector, lba, kind, lba + 1 == sectors ? last_subheader : data_subheader, user_data);
        if (std::fwrite(sector, 1, sizeof sector, out) != sizeof sector)
            return false;
    }
    return true;
}

} // namespace

bool wrap_iso_as_raw(const std::string& iso, const std::string& raw, sector_kind kind)
{
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return false;
    // Opening iso before raw means a missing iso leaves any existing raw file untouched, since
    // "wb" truncates.
    FILE* in = std::fopen(iso.c_str(), "rb");
    if (in == nullptr)
        return false;
    FILE* out = std::fopen(raw.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    bool wrapped = wrap_stream(in, out, kind);
    // The fclose call stands left of && so that both files are closed even when wrapping failed.
    // Closing out also flushes buffered bytes, so a write error may show only there.
    wrapped = std::fclose(in) == 0 && wrapped;
    wrapped = std::fclose(out) == 0 && wrapped;
    return wrapped;
}

bool raw_sector_checks_ok(const unsigned char* sector)
{
    sector_kind kind = raw_sector_kind(sector);
    if (kind == SECTOR_NOT_DATA)
        return false;
    // Form 2 has no parity to recompute, so its EDC over bytes 16 to 2347 is compared directly.
    if (kind == SECTOR_MODE2_FORM2) {
        uint32_t stored = get_le32(sector + 2348);
        return stored == 0 || stored == cd_edc(sector + 16, 2348 - 16);
    }
    // Regenerating in a copy leaves the caller's sector unchanged, and any byte that comes out
    // different means a failed check.
    unsigned char copy[RAW_SECTOR_BYTES];
    std::memcpy(copy, sector, sizeof copy);
    regenerate_edc_ecc(copy, kind);
    return std::memcmp(copy, sector, sizeof copy) == 0;
}

int64_t first_bad_raw_sector(const std::vector<unsigned char>& image)
{
    for (size_t at = 0; at < image.size(); at += RAW_SECTOR_BYTES) {
        // The length test comes first, so a part sector is reported without being read. Two good
        // sectors plus 100 bytes give 2.
        if (image.size() - at < RAW_SECTOR_BYTES || !raw_sector_checks_ok(image.data() + at))
            return static_cast<int64_t>(at / RAW_SECTOR_BYTES);
    }
    return -1;
}

std::string layout_name(sector_kind kind)
{
    return kind == SECTOR_MODE1 ? "RawMode1" : kind == SECTOR_MODE2_FORM1 ? "RawMode2Form1" : "Iso";
}

std::vector<unsigned char> user_data_of(const std::vector<unsigned char>& image, size_t sector_size,
    size_t data_start, int64_t sector, size_t count)
{
    std::vector<unsigned char> data;
    // The caller must make sure image holds the whole range. With 2352-byte sectors, data_start
    // 16, sector 5 and count 3000, it takes 2048 bytes from offset 11776, then 952 from sector 6.
    for (size_t s = static_cast<size_t>(sector); data.size() < count; ++s) {
        size_t at = s * sector_size + data_start;
        size_t take = std::min<size_t>(2048, count - data.size());
        data.insert(data.end(), image.begin() + static_cast<long>(at),
            image.begin() + static_cast<long>(at + take));
    }
    return data;
}
