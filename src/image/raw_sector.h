// Raw 2352-byte CD sectors as ECMA-130 lays them out: which kind a sector is, where its
// user data lies, and its EDC and P/Q parity. Pure functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t RAW_SECTOR_BYTES = 2352;

enum sector_kind { SECTOR_NOT_DATA, SECTOR_MODE1, SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2 };

// From the sector's own sync (00, ten FF, 00), mode byte (15) and, for mode 2, subheader.
// The subheader is written twice (16..19, 20..23); a mode 2 sector counts as data only when
// the two copies agree byte for byte, and then the form bit 0x20 of byte 18 tells form 2
// from form 1. No sync, mode 0, any other mode, or copies that differ -> SECTOR_NOT_DATA:
// when the copies disagree nothing says where the user data ends, so the sector is not
// touched as data.
sector_kind raw_sector_kind(const unsigned char* sector);

// Where the user data starts and how long it is: mode 1 16/2048, form 1 24/2048, form 2
// 24/2324, not data 0/0.
size_t sector_user_data_start(sector_kind kind);
size_t sector_user_data_size(sector_kind kind);

// The first byte of the area regenerate_edc_ecc may change (mode 1: 2064, form 1: 2072);
// RAW_SECTOR_BYTES, an empty area, for the kinds it leaves alone.
size_t sector_check_data_start(sector_kind kind);

// The EDC of ECMA-130: a CRC over the polynomial (x^16+x^15+x^2+1)(x^16+x^2+x+1), bits
// taken LSB first, starting from 0.
uint32_t cd_edc(const unsigned char* data, size_t length);

// Rewrites the EDC (little-endian) and the P and Q parity of a mode 1 or mode 2 form 1
// sector in place; for mode 1 also the 8 zero bytes between EDC and P. Form 1 parity is
// computed with the 4 header bytes taken as zero; the header itself is left as it is.
// Other kinds are left untouched.
void regenerate_edc_ecc(unsigned char* sector, sector_kind kind);

// Makes a sector's check data that of the kind its own content has now (sync, mode byte,
// subheader): mode 1 and form 1 get their EDC and parity, form 2 its EDC unless its EDC
// field is zero (a form 2 sector may carry none); other kinds are left as they are. Check
// data that is already right comes out unchanged, so a whole sector copied in with its
// own stands as given. Returns the kind.
sector_kind mend_check_data(unsigned char* sector);

// A whole raw sector around sector_user_data_size(kind) bytes of user data (2048 for mode 1
// and form 1, 2324 for form 2): sync, the BCD address of lba + 150 (minutes counted modulo
// 100, so the lead-in's negative addresses read 99:59:74 downwards), the mode byte, for
// mode 2 the subheader twice, the data, then its EDC and parity. subheader is not read for
// mode 1; a not-data sector becomes 2352 zero bytes (silence). For test images and tools.
void make_raw_sector(unsigned char* sector, int64_t lba, sector_kind kind,
    const unsigned char subheader[4], const unsigned char* user_data);
