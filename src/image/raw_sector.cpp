// Raw sector kinds and areas, and the EDC/ECC of a whole sector from its parts (the EDC is
// worked out in edc.cpp, the parity in parity.cpp).
#include "image/raw_sector.h"

#include <cstring>

#include "common/little_endian.h"
#include "image/parity.h"

namespace {

// Tells a raw sector's kind from its own bytes and fills in the check bytes that depend on the
// rest of it. mend_check_data goes by the kind it finds, while make_raw_sector is given one and
// lays the fields out first. Both leave mode 1 and form 1 to regenerate_edc_ecc and write the form
// 2 EDC themselves. No state is kept between calls; the caller's buffer must hold a whole sector.
constexpr unsigned char SYNC[12]
    = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

constexpr size_t HEADER_START = 12;
constexpr size_t MODE_BYTE = 15;
constexpr size_t SUBHEADER_START = 16;
constexpr size_t MODE1_EDC = 2064;
constexpr size_t MODE1_ZERO_BYTES = 8;
constexpr size_t FORM1_EDC = 2072;
constexpr size_t FORM2_EDC = 2348;

// Holds for 0..99 only, a digit to each half byte: 74 gives 7 << 4 | 4 = 0x74.
unsigned char to_bcd(int64_t value)
{
    return static_cast<unsigned char>((value / 10) << 4 | value % 10);
}

} // namespace

sector_kind raw_sector_kind(const unsigned char* sector)
{
    if (std::memcmp(sector, SYNC, sizeof SYNC) != 0)
        return SECTOR_NOT_DATA;
    switch (sector[MODE_BYTE]) {
    case 1:
        return SECTOR_MODE1;
    case 2:
        if (std::memcmp(sector + SUBHEADER_START, sector + SUBHEADER_START + 4, 4) != 0)
            return SECTOR_NOT_DATA;
        return (sector[SUBHEADER_START + 2] & 0x20) ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1;
    default:
        return SECTOR_NOT_DATA;
    }
}

size_t sector_user_data_start(sector_kind kind)
{
    switch (kind) {
    case SECTOR_MODE1:
        return 16;
    case SECTOR_MODE2_FORM1:
    case SECTOR_MODE2_FORM2:
        return 24;
    default:
        return 0;
    }
}

size_t sector_user_data_size(sector_kind kind)
{
    switch (kind) {
    case SECTOR_MODE1:
    case SECTOR_MODE2_FORM1:
        return 2048;
    case SECTOR_MODE2_FORM2:
        return 2324;
    default:
        return 0;
    }
}

size_t sector_check_data_start(sector_kind kind)
{
    switch (kind) {
    case SECTOR_MODE1:
        return MODE1_EDC;
    case SECTOR_MODE2_FORM1:
        return FORM1_EDC;
    default:
        return RAW_SECTOR_BYTES;
    }
}

void regenerate_edc_ecc(unsigned char* sector, sector_kind kind)
{
    if (kind == SECTOR_MODE1) {
        put_le32(sector + MODE1_EDC, cd_edc(sector, MODE1_EDC));
        // Parity covers bytes 12..2247, so the EDC and these zeros at 2068..2075 must be in place
        // before it is worked out.
        std::memset(sector + MODE1_EDC + 4, 0, MODE1_ZERO_BYTES);
        write_pq_parity(sector);
    } else if (kind == SECTOR_MODE2_FORM1) {
        // Covers bytes 16..2071, subheader included but header not, so clearing the header below
        // does not affect it.
        put_le32(sector + FORM1_EDC, cd_edc(sector + SUBHEADER_START, FORM1_EDC - SUBHEADER_START));
        // The header may be rewritten in transit (a copy to another address), so form 1
        // parity leaves it out by counting it as zero.
        unsigned char header[4];
        std::memcpy(header, sector + HEADER_START, 4);
        std::memset(sector + HEADER_START, 0, 4);
        write_pq_parity(sector);
        std::memcpy(sector + HEADER_START, header, 4);
    }
}

sector_kind mend_check_data(unsigned char* sector)
{
    sector_kind kind = raw_sector_kind(sector);
    if (kind == SECTOR_MODE2_FORM2) {
        if (get_le32(sector + FORM2_EDC) != 0)
            put_le32(
                sector + FORM2_EDC, cd_edc(sector + SUBHEADER_START, FORM2_EDC - SUBHEADER_START));
    } else {
        regenerate_edc_ecc(sector, kind);
    }
    return kind;
}

void make_raw_sector(unsigned char* sector, int64_t lba, sector_kind kind,
    const unsigned char subheader[4], const unsigned char* user_data)
{
    std::memset(sector, 0, RAW_SECTOR_BYTES);
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1 && kind != SECTOR_MODE2_FORM2)
        return;
    constexpr int64_t FRAMES_PER_100_MINUTES = 100 * 60 * 75;
    // The remainder keeps the sign of a negative address, hence the correction below: lba -151
    // gives -1, then 449999, which is written as 99:59:74.
    int64_t address = (lba + 150) % FRAMES_PER_100_MINUTES;
    if (address < 0)
        address += FRAMES_PER_100_MINUTES;
    std::memcpy(sector, SYNC, sizeof SYNC);
    sector[HEADER_START] = to_bcd(address / (60 * 75));
    sector[HEADER_START + 1] = to_bcd(address / 75 % 60);
    sector[HEADER_START + 2] = to_bcd(address % 75);
    sector[MODE_BYTE] = kind == SECTOR_MODE1 ? 1 : 2;
    if (kind != SECTOR_MODE1) {
        std::memcpy(sector + SUBHEADER_START, subheader, 4);
        std::memcpy(sector + SUBHEADER_START + 4, subheader, 4);
    }
    // Must come before the check data, which is computed over it. Form 2 data ends at 24 + 2324 =
    // 2348, just where its EDC starts.
    std::memcpy(sector + sector_user_data_start(kind), user_data, sector_user_data_size(kind));
    // Written directly, since regenerate_edc_ecc skips form 2 and mend_check_data would take the
    // field, still zero here, as a sector without an EDC.
    if (kind == SECTOR_MODE2_FORM2)
        put_le32(sector + FORM2_EDC, cd_edc(sector + SUBHEADER_START, FORM2_EDC - SUBHEADER_START));
    else
        regenerate_edc_ecc(sector, kind);
}
