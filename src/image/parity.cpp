// The P/Q Reed-Solomon product code of ECMA-130, several codewords at a time: the patch
// build computes it once per touched sector.
//
// The code sees bytes 12.. as 16-bit words whose two bytes lie in separate planes, each
// plane a code of its own. P: 86 columns (43 words x 2 planes) down 24 rows of 86 bytes,
// row r at 12 + 86 r, then two parity rows. Q: 52 diagonals (26 x 2 planes) over those 26
// rows: diagonal d takes word c of row (c + d) mod 26 for c from 0 to 42, then two parity
// bytes each, at 2248 + (2 d + plane) and 52 bytes further.
#include "image/parity.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define PARITY_SSE2 1
#include <emmintrin.h>
#endif

namespace {

constexpr size_t FIRST = 12;
constexpr size_t ROW_BYTES = 86;
constexpr size_t P_DATA_ROWS = 24;
constexpr size_t P_PARITY = FIRST + ROW_BYTES * P_DATA_ROWS; // 2076
constexpr size_t Q_ROWS = 26;
constexpr size_t Q_COLUMNS = 43;
constexpr size_t Q_BYTES = 2 * Q_ROWS;
constexpr size_t Q_PARITY = FIRST + ROW_BYTES * Q_ROWS; // 2248
static_assert(Q_PARITY + 2 * Q_BYTES == 2352);

// GF(2^8) over x^8+x^4+x^3+x^2+1, alpha = x, + is exclusive or.
//
// A codeword d_0 .. d_(n-3), p0, p1 must have sum 0 and sum of alpha^(n-1-i) x_i 0. With
// S the running sum of the d_i and h <- alpha h + S after each of them, p1 = alpha h and
// p0 = p1 + S: then p0 = sum of d_i (1 + alpha + ... + alpha^(n-2-i)), which is d_i
// (alpha^(n-1-i) + 1) / (alpha + 1), and both checks hold without dividing.

// Eight field elements side by side in a 64-bit word, byte i of a run in lane i.
using lanes = uint64_t;
constexpr size_t LANE_BYTES = 8;
constexpr lanes HIGH_BITS = 0x8080808080808080;

constexpr lanes lanes_times_alpha(lanes v)
{
    return ((v & ~HIGH_BITS) << 1) ^ (((v & HIGH_BITS) >> 7) * 0x1D);
}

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

// Two bytes as they sit in the low quarter of a lane.
lanes load_word(const unsigned char* at)
{
    return static_cast<lanes>(at[0]) | static_cast<lanes>(at[1]) << 8;
}

template <size_t N>
void store_parity_lanes(const lanes (&sum)[N], const lanes (&horner)[N], size_t count,
    unsigned char* p0, unsigned char* p1)
{
    unsigned char first[N * LANE_BYTES];
    unsigned char second[N * LANE_BYTES];
    for (size_t k = 0; k < N; ++k) {
        lanes p1_lanes = lanes_times_alpha(horner[k]);
        store_lanes(second + k * LANE_BYTES, p1_lanes);
        store_lanes(first + k * LANE_BYTES, p1_lanes ^ sum[k]);
    }
    std::memcpy(p0, first, count);
    std::memcpy(p1, second, count);
}

// A row's 86 bytes as 11 lanes; the last reaches 2 bytes into the next row, into lanes no
// parity byte is taken from.
constexpr size_t P_LANES = (ROW_BYTES + LANE_BYTES - 1) / LANE_BYTES;
constexpr size_t Q_LANES = (Q_BYTES + LANE_BYTES - 1) / LANE_BYTES;

void write_p_lanes(unsigned char* sector)
{
    lanes sum[P_LANES] = {};
    lanes horner[P_LANES] = {};
    for (size_t row = 0; row < P_DATA_ROWS; ++row) {
        const unsigned char* in = sector + FIRST + row * ROW_BYTES;
        for (size_t k = 0; k < P_LANES; ++k) {
            sum[k] ^= load_lanes(in + k * LANE_BYTES);
            horner[k] = lanes_times_alpha(horner[k]) ^ sum[k];
        }
    }
    store_parity_lanes(sum, horner, ROW_BYTES, sector + P_PARITY, sector + P_PARITY + ROW_BYTES);
}

// Step c gathers word c of rows c mod 26, c mod 26 + 1, ... (wrapping), one per diagonal.
void write_q_lanes(unsigned char* sector)
{
    lanes sum[Q_LANES] = {};
    lanes horner[Q_LANES] = {};
    for (size_t column = 0; column < Q_COLUMNS; ++column) {
        size_t row = column % Q_ROWS;
        for (size_t k = 0; k < Q_LANES; ++k) {
            lanes x = 0;
            for (size_t j = 0; j < LANE_BYTES / 2 && k * LANE_BYTES / 2 + j < Q_ROWS; ++j) {
                x |= load_word(sector + FIRST + row * ROW_BYTES + 2 * column) << (16 * j);
                if (++row == Q_ROWS)
                    row = 0;
            }
            sum[k] ^= x;
            horner[k] = lanes_times_alpha(horner[k]) ^ sum[k];
        }
    }
    store_parity_lanes(sum, horner, Q_BYTES, sector + Q_PARITY, sector + Q_PARITY + Q_BYTES);
}

#ifdef PARITY_SSE2

constexpr size_t VECTOR_BYTES = 16;

__m128i load_vector(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

__m128i vector_times_alpha(__m128i v)
{
    __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(high, _mm_set1_epi8(0x1D)));
}

template <size_t N>
void store_parity_vectors(const __m128i (&sum)[N], const __m128i (&horner)[N], size_t count,
    unsigned char* p0, unsigned char* p1)
{
    unsigned char first[N * VECTOR_BYTES];
    unsigned char second[N * VECTOR_BYTES];
    for (size_t k = 0; k < N; ++k) {
        __m128i p1_vector = vector_times_alpha(horner[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + k * VECTOR_BYTES), p1_vector);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(first + k * VECTOR_BYTES), _mm_xor_si128(p1_vector, sum[k]));
    }
    std::memcpy(p0, first, count);
    std::memcpy(p1, second, count);
}

// Six vectors a row; the last reaches 10 bytes past it, into lanes no parity byte is taken
// from (and still inside the sector for the last row).
constexpr size_t P_VECTORS = (ROW_BYTES + VECTOR_BYTES - 1) / VECTOR_BYTES;

void write_p_vectors(unsigned char* sector)
{
    __m128i sum[P_VECTORS];
    __m128i horner[P_VECTORS];
    for (size_t k = 0; k < P_VECTORS; ++k)
        sum[k] = horner[k] = _mm_setzero_si128();
    for (size_t row = 0; row < P_DATA_ROWS; ++row) {
        const unsigned char* in = sector + FIRST + row * ROW_BYTES;
        for (size_t k = 0; k < P_VECTORS; ++k) {
            sum[k] = _mm_xor_si128(sum[k], load_vector(in + k * VECTOR_BYTES));
            horner[k] = _mm_xor_si128(vector_times_alpha(horner[k]), sum[k]);
        }
    }
    store_parity_vectors(sum, horner, ROW_BYTES, sector + P_PARITY, sector + P_PARITY + ROW_BYTES);
}

// Eight rows of eight words become eight columns of eight rows.
void transpose_words(__m128i (&m)[8])
{
    __m128i a[8];
    __m128i b[8];
    for (size_t i = 0; i < 8; i += 2) {
        a[i / 2] = _mm_unpacklo_epi16(m[i], m[i + 1]);
        a[4 + i / 2] = _mm_unpackhi_epi16(m[i], m[i + 1]);
    }
    // a[0..3]: words 0-3 of rows 0-1, 2-3, 4-5, 6-7 interleaved; a[4..7]: words 4-7.
    for (size_t half = 0; half < 8; half += 4) {
        b[half] = _mm_unpacklo_epi32(a[half], a[half + 1]);
        b[half + 1] = _mm_unpackhi_epi32(a[half], a[half + 1]);
        b[half + 2] = _mm_unpacklo_epi32(a[half + 2], a[half + 3]);
        b[half + 3] = _mm_unpackhi_epi32(a[half + 2], a[half + 3]);
    }
    // b[half], b[half + 1]: two words each of rows 0-3; b[half + 2], b[half + 3]: of rows 4-7.
    for (size_t half = 0; half < 8; half += 4)
        for (size_t k = 0; k < 2; ++k) {
            m[half + 2 * k] = _mm_unpacklo_epi64(b[half + k], b[half + 2 + k]);
            m[half + 2 * k + 1] = _mm_unpackhi_epi64(b[half + k], b[half + 2 + k]);
        }
}

// The 26 rows x 48 words (43 and padding) are transposed in blocks of 8 x 8 into one line
// of words per column, rows 0..25 written twice over so that the words of step c, rows c
// mod 26 onwards with wrapping, lie side by side from word c mod 26.
constexpr size_t ROW_BLOCKS = 4;
constexpr size_t COLUMN_BLOCKS = 6;
constexpr size_t LINE_WORDS = 64;
constexpr size_t Q_VECTORS = 4;

void write_q_vectors(unsigned char* sector)
{
    alignas(16) uint16_t lines[8 * COLUMN_BLOCKS][LINE_WORDS];
    // Downwards, so that the second copy of rows 0..7 lands after, and over, the padding
    // that the first copy of the last block leaves past row 25.
    for (size_t block = ROW_BLOCKS; block-- > 0;) {
        for (size_t column_block = 0; column_block < COLUMN_BLOCKS; ++column_block) {
            __m128i m[8];
            for (size_t i = 0; i < 8; ++i) {
                size_t row = 8 * block + i;
                m[i] = row < Q_ROWS
                    ? load_vector(sector + FIRST + row * ROW_BYTES + column_block * VECTOR_BYTES)
                    : _mm_setzero_si128();
            }
            transpose_words(m);
            for (size_t j = 0; j < 8; ++j) {
                uint16_t* line = lines[8 * column_block + j];
                _mm_store_si128(reinterpret_cast<__m128i*>(line + 8 * block), m[j]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + Q_ROWS + 8 * block), m[j]);
            }
        }
    }
    __m128i sum[Q_VECTORS];
    __m128i horner[Q_VECTORS];
    for (size_t k = 0; k < Q_VECTORS; ++k)
        sum[k] = horner[k] = _mm_setzero_si128();
    for (size_t column = 0; column < Q_COLUMNS; ++column) {
        const uint16_t* words = lines[column] + column % Q_ROWS;
        for (size_t k = 0; k < Q_VECTORS; ++k) {
            sum[k] = _mm_xor_si128(sum[k], load_vector(words + 8 * k));
            horner[k] = _mm_xor_si128(vector_times_alpha(horner[k]), sum[k]);
        }
    }
    store_parity_vectors(sum, horner, Q_BYTES, sector + Q_PARITY, sector + Q_PARITY + Q_BYTES);
}

#endif

} // namespace

void write_pq_parity(unsigned char* sector)
{
#ifdef PARITY_SSE2
    write_p_vectors(sector);
    write_q_vectors(sector);
#else
    write_pq_parity_portable(sector);
#endif
}

void write_pq_parity_portable(unsigned char* sector)
{
    write_p_lanes(sector);
    write_q_lanes(sector);
}
