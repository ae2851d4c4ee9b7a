// Sector kinds and the P/Q Reed-Solomon product code of ECMA-130 (the EDC is in edc.cpp),
// fast because the patch build runs them once per touched sector.
#include "image/raw_sector.h"

#include <array>
#include <bit>
#include <cstring>

#include "common/little_endian.h"

namespace {

constexpr unsigned char SYNC[12]
    = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

constexpr size_t HEADER_START = 12;
constexpr size_t MODE_BYTE = 15;
constexpr size_t SUBHEADER_START = 16;
constexpr size_t MODE1_EDC = 2064;
constexpr size_t MODE1_ZERO_BYTES = 8;
constexpr size_t FORM1_EDC = 2072;
constexpr size_t FORM2_EDC = 2348;

// The parity code sees bytes 12.. as 16-bit words, each word's two bytes in separate
// planes. P: 43 words x 2 planes = 86 columns, 24 rows of data, row r being the 86 bytes at
// 12 + 86 r, then two parity rows. Q: 26 diagonals x 2 planes of 43 bytes over those
// 26 rows, then two parity bytes each.
constexpr size_t ROW_BYTES = 86;
constexpr size_t P_DATA_ROWS = 24;
constexpr size_t P_PARITY = HEADER_START + ROW_BYTES * P_DATA_ROWS; // 2076
constexpr size_t Q_ROWS = 26;
constexpr size_t Q_COLUMNS = 43;
constexpr size_t Q_BYTES = 2 * Q_ROWS;
constexpr size_t Q_PARITY = HEADER_START + ROW_BYTES * Q_ROWS; // 2248
static_assert(Q_PARITY + 2 * Q_BYTES == RAW_SECTOR_BYTES);

// GF(2^8) over x^8+x^4+x^3+x^2+1, alpha = x.
constexpr unsigned char times_alpha(unsigned char b)
{
    return static_cast<unsigned char>((b << 1) ^ ((b & 0x80) ? 0x1D : 0));
}

constexpr unsigned char gf_multiply(unsigned char a, unsigned char b)
{
    unsigned char product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a = times_alpha(a);
    }
    return product;
}

// x / (1 + alpha) for every x: the one division that solving for two parity bytes needs.
constexpr std::array<unsigned char, 256> make_divide_by_one_plus_alpha()
{
    unsigned char inverse = 1;
    while (gf_multiply(inverse, 3) != 1)
        ++inverse;
    std::array<unsigned char, 256> table {};
    for (int x = 0; x < 256; ++x)
        table[x] = gf_multiply(static_cast<unsigned char>(x), inverse);
    return table;
}

constexpr auto DIVIDE_BY_ONE_PLUS_ALPHA = make_divide_by_one_plus_alpha();

// Eight field elements side by side in one 64-bit word, so that one shift, mask and
// multiply step works on eight codewords at once.
using lanes = uint64_t;
constexpr size_t LANE_BYTES = 8;
constexpr lanes HIGH_BITS = 0x8080808080808080;

constexpr lanes lanes_times_alpha(lanes v)
{
    return ((v & ~HIGH_BITS) << 1) ^ (((v & HIGH_BITS) >> 7) * 0x1D);
}

// Bytes in lanes in memory order, so that lane i of a word is always byte i of its run.
lanes load_lanes(const unsigned char* at)
{
    lanes v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, at, sizeof v);
    else
        for (size_t i = 0; i < LANE_BYTES; ++i)
            v |= static_cast<lanes>(at[i]) << (8 * i);
    return v;
}

void store_lanes(unsigned char* at, lanes v)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(at, &v, sizeof v);
    else
        for (size_t i = 0; i < LANE_BYTES; ++i)
            at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Two bytes as they would sit in the low quarter of a lane.
uint16_t load_word(const unsigned char* at)
{
    uint16_t w;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&w, at, sizeof w);
    else
        w = static_cast<uint16_t>(at[0] | at[1] << 8);
    return w;
}

// A codeword d_0 .. d_(n-3), p0, p1 must have sum 0 and sum of alpha^(n-1-i) x_i 0.
// Given sum = sum d_i and horner = sum alpha^(n-3-i) d_i, the second sum is alpha^2 horner
// + alpha p0 + p1, so p0 = (sum + alpha^2 horner) / (1 + alpha) and p1 = sum + p0.
template <size_t LANES>
void solve_parity(const lanes (&sum)[LANES], const lanes (&horner)[LANES], size_t count,
    unsigned char* p0, unsigned char* p1)
{
    unsigned char sum_bytes[LANES * LANE_BYTES];
    unsigned char both_bytes[LANES * LANE_BYTES];
    for (size_t k = 0; k < LANES; ++k) {
        store_lanes(sum_bytes + k * LANE_BYTES, sum[k]);
        store_lanes(
            both_bytes + k * LANE_BYTES, sum[k] ^ lanes_times_alpha(lanes_times_alpha(horner[k])));
    }
    for (size_t i = 0; i < count; ++i) {
        p0[i] = DIVIDE_BY_ONE_PLUS_ALPHA[both_bytes[i]];
        p1[i] = sum_bytes[i] ^ p0[i];
    }
}

// The 86 bytes of a row as 11 lanes; the last lane reaches 2 bytes into the next row,
// which land in lanes no parity byte is taken from.
constexpr size_t P_LANES = (ROW_BYTES + LANE_BYTES - 1) / LANE_BYTES;

void write_p_parity(unsigned char* sector)
{
    lanes sum[P_LANES] = {};
    lanes horner[P_LANES] = {};
    for (size_t row = 0; row < P_DATA_ROWS; ++row) {
        const unsigned char* in = sector + HEADER_START + row * ROW_BYTES;
        for (size_t k = 0; k < P_LANES; ++k) {
            lanes x = load_lanes(in + k * LANE_BYTES);
            sum[k] ^= x;
            horner[k] = lanes_times_alpha(horner[k]) ^ x;
        }
    }
    solve_parity(sum, horner, ROW_BYTES, sector + P_PARITY, sector + P_PARITY + ROW_BYTES);
}

// Diagonal d takes word c of row (c + d) mod 26 at step c: the byte offset of that row,
// for c mod 26 + d from 0 to 51.
constexpr size_t Q_LANES = (Q_BYTES + LANE_BYTES - 1) / LANE_BYTES;
constexpr size_t WORDS_PER_LANE = LANE_BYTES / 2;

constexpr std::array<uint16_t, 2 * Q_ROWS> make_q_row_offsets()
{
    std::array<uint16_t, 2 * Q_ROWS> offsets {};
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = static_cast<uint16_t>(HEADER_START + i % Q_ROWS * ROW_BYTES);
    return offsets;
}

constexpr auto Q_ROW_OFFSETS = make_q_row_offsets();

void write_q_parity(unsigned char* sector)
{
    lanes sum[Q_LANES] = {};
    lanes horner[Q_LANES] = {};
    for (size_t column = 0; column < Q_COLUMNS; ++column) {
        const unsigned char* words = sector + 2 * column;
        const uint16_t* rows = Q_ROW_OFFSETS.data() + column % Q_ROWS;
        for (size_t k = 0; k < Q_LANES; ++k) {
            lanes x = 0;
            for (size_t j = 0; j < WORDS_PER_LANE; ++j) {
                size_t diagonal = k * WORDS_PER_LANE + j;
                if (diagonal < Q_ROWS)
                    x |= static_cast<lanes>(load_word(words + rows[diagonal])) << (16 * j);
            }
            sum[k] ^= x;
            horner[k] = lanes_times_alpha(horner[k]) ^ x;
        }
    }
    solve_parity(sum, horner, Q_BYTES, sector + Q_PARITY, sector + Q_PARITY + Q_BYTES);
}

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
        std::memset(sector + MODE1_EDC + 4, 0, MODE1_ZERO_BYTES);
        write_p_parity(sector);
        write_q_parity(sector);
    } else if (kind == SECTOR_MODE2_FORM1) {
        put_le32(sector + FORM1_EDC, cd_edc(sector + SUBHEADER_START, FORM1_EDC - SUBHEADER_START));
        // The header may be rewritten in transit (a copy to another address), so form 1
        // parity leaves it out by counting it as zero.
        unsigned char header[4];
        std::memcpy(header, sector + HEADER_START, 4);
        std::memset(sector + HEADER_START, 0, 4);
        write_p_parity(sector);
        write_q_parity(sector);
        std::memcpy(sector + HEADER_START, header, 4);
    }
}

void make_raw_sector(unsigned char* sector, int64_t lba, sector_kind kind,
    const unsigned char subheader[4], const unsigned char* user_data)
{
    std::memset(sector, 0, RAW_SECTOR_BYTES);
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1 && kind != SECTOR_MODE2_FORM2)
        return;
    constexpr int64_t FRAMES_PER_100_MINUTES = 100 * 60 * 75;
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
    std::memcpy(sector + sector_user_data_start(kind), user_data, sector_user_data_size(kind));
    if (kind == SECTOR_MODE2_FORM2)
        put_le32(sector + FORM2_EDC, cd_edc(sector + SUBHEADER_START, FORM2_EDC - SUBHEADER_START));
    else
        regenerate_edc_ecc(sector, kind);
}
