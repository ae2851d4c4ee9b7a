// The P/Q Reed-Solomon product code of ECMA-130, several codewords at a time: the patch
// build computes it once per touched sector.
//
// The code sees bytes 12.. as 16-bit words whose two bytes lie in separate planes, each
// plane a code of its own. P: 86 columns (43 words x 2 planes) down 24 rows of 86 bytes,
// row r at 12 + 86 r, then two parity rows. Q: 52 diagonals (26 x 2 planes) over those 26
// rows: diagonal d takes word c of row (c + d) mod 26 for c from 0 to 42, then two parity
// bytes each, at 2248 + (2 d + plane) and 52 bytes further.
#include "image/parity.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#define PARITY_HAS_SSE2 1
#include <emmintrin.h>
#endif

// A row at a time where the processor has GFNI and AVX-512, picked at run time. Not in
// Windows builds: MinGW's GCC cannot align the stack for the vectors it spills there.
#if defined(PARITY_HAS_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)   \
    && !defined(_WIN32)
#define PARITY_HAS_GFNI 1
#endif

// Nibble tables and byte shuffles where it has SSSE3, or AVX2 for 32 bytes at a time; the
// 32-byte way is not in Windows builds either, for the same reason.
#if defined(PARITY_HAS_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define PARITY_HAS_SSSE3 1
#if !defined(_WIN32)
#define PARITY_HAS_AVX2 1
#endif
#include <immintrin.h>

#include "image/processor_features.h"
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
#pragma GCC unroll 16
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
#pragma GCC unroll 8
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

#ifdef PARITY_HAS_SSE2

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
#pragma GCC unroll 8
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
#pragma GCC unroll 4
        for (size_t k = 0; k < Q_VECTORS; ++k) {
            sum[k] = _mm_xor_si128(sum[k], load_vector(words + 8 * k));
            horner[k] = _mm_xor_si128(vector_times_alpha(horner[k]), sum[k]);
        }
    }
    store_parity_vectors(sum, horner, Q_BYTES, sector + Q_PARITY, sector + Q_PARITY + Q_BYTES);
}

#endif

#ifdef PARITY_HAS_SSSE3

// What the ways that weight whole rows share: products in the CD field.

constexpr unsigned CD_FIELD = 0x11D;

constexpr unsigned field_product(unsigned a, unsigned b, unsigned polynomial)
{
    unsigned product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b >> bit & 1)
            product ^= a;
        a <<= 1;
        if (a & 0x100)
            a ^= polynomial;
    }
    return product;
}

// alpha^n for any n; alpha has order 255.
constexpr unsigned alpha_power(int n)
{
    n %= 255;
    if (n < 0)
        n += 255;
    unsigned power = 1;
    for (int i = 0; i < n; ++i)
        power = field_product(power, 2, CD_FIELD);
    return power;
}

constexpr unsigned cd_inverse(unsigned a)
{
    for (unsigned b = 1; b < 256; ++b)
        if (field_product(a, b, CD_FIELD) == 1)
            return b;
    return 0;
}

// p0 = (weighted sum + sum) / (alpha + 1), for both codes.
constexpr unsigned PARITY_DIVISOR_INVERSE = cd_inverse(alpha_power(1) ^ 1);

constexpr size_t Q_WINDOWS = 3; // m = -1, 0, 1, as below

#endif

#ifdef PARITY_HAS_GFNI

// Where the processor has GFNI and AVX-512, no Horner chain and no transposing: the
// affine instruction multiplies 64 bytes by one constant of the CD field (as an 8 x 8 bit
// matrix) at once, so each row or window of words is weighted as a whole.
//
// P: row r of the 24 is weighted alpha^(25 - r) and summed.
//
// Q: word c of row r belongs to diagonal (r - c) mod 26 with weight alpha^(44 - c). Read
// row r in windows of 26 words from word r + 26 m (m = -1, 0, 1), so that lane e of every
// window holds diagonal -e mod 26, at column c = e + r + 26 m. The weight splits into
// alpha^(-r), the same for the whole window, and alpha^(44 - e - 26 m), the same for every
// row: windows are summed per m weighted by the first, and the three sums are weighted by
// the second once at the end. That last product has a constant per lane, which the
// affine instruction cannot do; the GFNI multiply can, but in its own field (polynomial
// 0x11B), so those three are taken there and back through an isomorphism of the fields.

constexpr unsigned GFNI_FIELD = 0x11B;

// A root in the GFNI field of the CD field's polynomial: alpha^i maps to beta^i.
constexpr unsigned find_beta()
{
    for (unsigned beta = 2; beta < 256; ++beta) {
        unsigned power[9] = { 1 };
        for (int i = 1; i <= 8; ++i)
            power[i] = field_product(power[i - 1], beta, GFNI_FIELD);
        if ((power[8] ^ power[4] ^ power[3] ^ power[2] ^ power[0]) == 0)
            return beta;
    }
    return 0;
}
constexpr unsigned BETA = find_beta();
static_assert(BETA != 0);

constexpr unsigned to_gfni_field(unsigned x)
{
    unsigned image = 0;
    unsigned power = 1;
    for (int bit = 0; bit < 8; ++bit) {
        if (x >> bit & 1)
            image ^= power;
        power = field_product(power, BETA, GFNI_FIELD);
    }
    return image;
}

// beta^n back to alpha^n.
constexpr unsigned from_gfni_field(unsigned y)
{
    unsigned there = 1;
    unsigned here = 1;
    for (int n = 0; n < 255 && y != 0; ++n) {
        if (there == y)
            return here;
        there = field_product(there, BETA, GFNI_FIELD);
        here = field_product(here, 2, CD_FIELD);
    }
    return 0;
}

// The matrix operand of the affine instruction for a linear map of bytes: its byte 7 - i
// holds the input bits that make output bit i.
template <typename Map> constexpr uint64_t affine_matrix(Map map)
{
    unsigned column[8] = {};
    for (int in = 0; in < 8; ++in)
        column[in] = map(1u << in);
    uint64_t matrix = 0;
    for (int out = 0; out < 8; ++out) {
        unsigned row = 0;
        for (int in = 0; in < 8; ++in)
            if (column[in] >> out & 1)
                row |= 1u << in;
        matrix |= static_cast<uint64_t>(row) << (8 * (7 - out));
    }
    return matrix;
}

constexpr uint64_t times_matrix(unsigned k)
{
    return affine_matrix([k](unsigned x) { return field_product(k, x, CD_FIELD); });
}

constexpr uint64_t TO_GFNI_FIELD = affine_matrix(to_gfni_field);
constexpr uint64_t FROM_GFNI_FIELD = affine_matrix(from_gfni_field);

template <size_t N, typename Power> constexpr std::array<uint64_t, N> power_matrices(Power power)
{
    std::array<uint64_t, N> matrices {};
    for (size_t i = 0; i < N; ++i)
        matrices[i] = times_matrix(alpha_power(power(static_cast<int>(i))));
    return matrices;
}

constexpr auto P_ROW_MATRICES = power_matrices<P_DATA_ROWS>([](int row) { return 25 - row; });
constexpr auto Q_ROW_MATRICES = power_matrices<Q_ROWS>([](int row) { return -row; });

constexpr int Q_LAST_COLUMN = static_cast<int>(Q_COLUMNS) - 1;

// Which lanes (words) of window m of row r hold a column of the code.
constexpr std::array<std::array<uint32_t, Q_WINDOWS>, Q_ROWS> make_window_masks()
{
    std::array<std::array<uint32_t, Q_WINDOWS>, Q_ROWS> masks {};
    for (int row = 0; row < static_cast<int>(Q_ROWS); ++row)
        for (int m = -1; m <= 1; ++m)
            for (int lane = 0; lane < static_cast<int>(Q_ROWS); ++lane) {
                int column = lane + row + 26 * m;
                if (column >= 0 && column <= Q_LAST_COLUMN)
                    masks[row][m + 1] |= uint32_t { 1 } << lane;
            }
    return masks;
}
constexpr auto Q_WINDOW_MASKS = make_window_masks();

// alpha^(44 - e - 26 m) in the GFNI field, in both bytes of lane e.
constexpr std::array<std::array<unsigned char, 64>, Q_WINDOWS> make_lane_weights()
{
    std::array<std::array<unsigned char, 64>, Q_WINDOWS> weights {};
    for (int m = -1; m <= 1; ++m)
        for (int lane = 0; lane < static_cast<int>(Q_ROWS); ++lane) {
            auto weight
                = static_cast<unsigned char>(to_gfni_field(alpha_power(44 - lane - 26 * m)));
            weights[m + 1][2 * lane] = weights[m + 1][2 * lane + 1] = weight;
        }
    return weights;
}
constexpr auto Q_LANE_WEIGHTS = make_lane_weights();

// Lane d of the parity takes lane -d mod 26 of the sums.
constexpr std::array<uint16_t, 32> make_diagonal_order()
{
    std::array<uint16_t, 32> order {};
    for (size_t d = 0; d < Q_ROWS; ++d)
        order[d] = static_cast<uint16_t>((Q_ROWS - d) % Q_ROWS);
    return order;
}
constexpr auto Q_DIAGONAL_ORDER = make_diagonal_order();

#define GFNI_TARGET __attribute__((target("avx512f,avx512bw,gfni")))

GFNI_TARGET inline __m512i times(__m512i v, uint64_t matrix)
{
    return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(matrix)), 0);
}

constexpr __mmask64 P_SECOND_PART = (__mmask64 { 1 } << (ROW_BYTES - 64)) - 1;
constexpr __mmask32 Q_LANES_USED = (__mmask32 { 1 } << Q_ROWS) - 1;

GFNI_TARGET void write_p_gfni(unsigned char* sector)
{
    __m512i sum[2] = { _mm512_setzero_si512(), _mm512_setzero_si512() };
    __m512i weighted[2] = { _mm512_setzero_si512(), _mm512_setzero_si512() };
    for (size_t row = 0; row < P_DATA_ROWS; ++row) {
        const unsigned char* in = sector + FIRST + row * ROW_BYTES;
        __m512i x[2] = { _mm512_loadu_si512(in), _mm512_maskz_loadu_epi8(P_SECOND_PART, in + 64) };
        for (size_t k = 0; k < 2; ++k) {
            sum[k] = _mm512_xor_si512(sum[k], x[k]);
            weighted[k] = _mm512_xor_si512(weighted[k], times(x[k], P_ROW_MATRICES[row]));
        }
    }
    const uint64_t divide = times_matrix(PARITY_DIVISOR_INVERSE);
    unsigned char* p0 = sector + P_PARITY;
    unsigned char* p1 = p0 + ROW_BYTES;
    for (size_t k = 0; k < 2; ++k) {
        __m512i first = times(_mm512_xor_si512(weighted[k], sum[k]), divide);
        __m512i second = _mm512_xor_si512(first, sum[k]);
        __mmask64 bytes = k == 0 ? ~__mmask64 { 0 } : P_SECOND_PART;
        _mm512_mask_storeu_epi8(p0 + 64 * k, bytes, first);
        _mm512_mask_storeu_epi8(p1 + 64 * k, bytes, second);
    }
}

GFNI_TARGET void write_q_gfni(unsigned char* sector)
{
    // Sums kept per window too, so that no chain of dependent additions is longer than
    // the 26 rows.
    __m512i window_sum[Q_WINDOWS];
    __m512i window_weighted[Q_WINDOWS];
    for (size_t w = 0; w < Q_WINDOWS; ++w)
        window_sum[w] = window_weighted[w] = _mm512_setzero_si512();
    // Unrolled, so that the sums stay in registers and the masks are constants.
#pragma GCC unroll 26
    for (size_t row = 0; row < Q_ROWS; ++row)
#pragma GCC unroll 3
        for (size_t w = 0; w < Q_WINDOWS; ++w) {
            __mmask32 lanes = Q_WINDOW_MASKS[row][w];
            if (lanes == 0)
                continue;
            // Word row + 26 (w - 1) of row r; where that is before the row's start (w = 0),
            // the lanes read there are masked and still inside the sector (row >= 1).
            const unsigned char* in
                = sector + FIRST + row * (ROW_BYTES + 2) + 2 * Q_ROWS * w - 2 * Q_ROWS;
            __m512i x = _mm512_maskz_loadu_epi16(lanes, in);
            window_sum[w] = _mm512_xor_si512(window_sum[w], x);
            window_weighted[w]
                = _mm512_xor_si512(window_weighted[w], times(x, Q_ROW_MATRICES[row]));
        }
    __m512i sum = _mm512_setzero_si512();
    __m512i weighted = _mm512_setzero_si512();
    for (size_t w = 0; w < Q_WINDOWS; ++w) {
        sum = _mm512_xor_si512(sum, window_sum[w]);
        weighted = _mm512_xor_si512(weighted,
            _mm512_gf2p8mul_epi8(times(window_weighted[w], TO_GFNI_FIELD),
                _mm512_loadu_si512(Q_LANE_WEIGHTS[w].data())));
    }
    __m512i sum_there = times(sum, TO_GFNI_FIELD);
    __m512i first = _mm512_gf2p8mul_epi8(_mm512_xor_si512(weighted, sum_there),
        _mm512_set1_epi8(static_cast<char>(to_gfni_field(PARITY_DIVISOR_INVERSE))));
    __m512i second = _mm512_xor_si512(first, sum_there);
    const __m512i order = _mm512_loadu_si512(Q_DIAGONAL_ORDER.data());
    first = _mm512_permutexvar_epi16(order, times(first, FROM_GFNI_FIELD));
    second = _mm512_permutexvar_epi16(order, times(second, FROM_GFNI_FIELD));
    _mm512_mask_storeu_epi16(sector + Q_PARITY, Q_LANES_USED, first);
    _mm512_mask_storeu_epi16(sector + Q_PARITY + Q_BYTES, Q_LANES_USED, second);
}

GFNI_TARGET void write_pq_parity_gfni(unsigned char* sector)
{
    write_p_gfni(sector);
    write_q_gfni(sector);
}

#endif

#ifdef PARITY_HAS_SSSE3

// By nibble tables, where the processor has SSSE3 (16 bytes) or AVX2 (32): each row of Q
// read as the GFNI way reads it, and with AVX2 each row of P, is multiplied by its
// constant as a whole. The 16-byte way leaves P to the SSE2 chain of products by alpha,
// which measured faster there: a product by alpha takes four instructions, one by nibble
// tables six, and SSSE3's shuffle overwrites its table, which costs a copy each time.
//
// Q reads row r into a frame of 160 bytes, its word c at frame byte 2 (c - r) + 64: so the
// three windows of 26 words (m = -1, 0, 1) lie back to back from frame byte 12, and row 0
// starts on a vector boundary (nothing is read before the sector). After the rows, the
// windows are weighted by alpha^(44 - 26 m) and folded, then lane e by alpha^(-e): that
// per-lane product goes bit by bit, once a sector.

struct nibble_table {
    unsigned char low[16]; // k times 0 .. 15
    unsigned char high[16]; // k times 0x00, 0x10 .. 0xF0
};

constexpr nibble_table times_table(unsigned k)
{
    nibble_table table {};
    for (unsigned i = 0; i < 16; ++i) {
        table.low[i] = static_cast<unsigned char>(field_product(k, i, CD_FIELD));
        table.high[i] = static_cast<unsigned char>(field_product(k, i << 4, CD_FIELD));
    }
    return table;
}

template <size_t N, typename Power> constexpr std::array<nibble_table, N> power_tables(Power power)
{
    std::array<nibble_table, N> tables {};
    for (size_t i = 0; i < N; ++i)
        tables[i] = times_table(alpha_power(power(static_cast<int>(i))));
    return tables;
}

constexpr auto P_ROW_TABLES = power_tables<P_DATA_ROWS>([](int row) { return 25 - row; });
constexpr auto Q_ROW_TABLES = power_tables<Q_ROWS>([](int row) { return -row; });
constexpr auto Q_WINDOW_TABLES = power_tables<Q_WINDOWS>([](int w) { return 70 - 26 * w; });
constexpr nibble_table DIVIDE_TABLE = times_table(PARITY_DIVISOR_INVERSE);

constexpr size_t Q_FRAME_BYTES = 160;
constexpr size_t Q_FRAME_ROW_START = 64;
constexpr size_t Q_FRAME_FIRST_WINDOW = Q_FRAME_ROW_START - 2 * Q_ROWS;
static_assert(Q_FRAME_ROW_START >= 2 * (Q_ROWS - 1));
static_assert(Q_FRAME_ROW_START + ROW_BYTES <= Q_FRAME_BYTES);

// A row's bytes of a frame vector: 0xFF from Q_MASK_ROW_START for a row's length.
constexpr size_t Q_MASK_ROW_START = 32;
constexpr std::array<unsigned char, Q_MASK_ROW_START + ROW_BYTES + 32> make_row_mask()
{
    std::array<unsigned char, Q_MASK_ROW_START + ROW_BYTES + 32> mask {};
    for (size_t i = 0; i < ROW_BYTES; ++i)
        mask[Q_MASK_ROW_START + i] = 0xFF;
    return mask;
}
constexpr auto Q_ROW_MASK = make_row_mask();

// For bit b, inv(alpha + 1) alpha^(b - e) in both bytes of lane e.
constexpr size_t Q_LANE_BYTES = 64;
struct lane_powers {
    unsigned char power[8][Q_LANE_BYTES];
};
constexpr lane_powers make_lane_powers()
{
    lane_powers powers {};
    const unsigned alpha_inverse = cd_inverse(2);
    unsigned lane_power = PARITY_DIVISOR_INVERSE; // times alpha^(-e)
    for (size_t lane = 0; lane < Q_ROWS; ++lane) {
        unsigned power = lane_power;
        for (int bit = 0; bit < 8; ++bit) {
            powers.power[bit][2 * lane] = powers.power[bit][2 * lane + 1]
                = static_cast<unsigned char>(power);
            power = field_product(power, 2, CD_FIELD);
        }
        lane_power = field_product(lane_power, alpha_inverse, CD_FIELD);
    }
    return powers;
}
constexpr lane_powers Q_LANE_POWERS = make_lane_powers();

// Diagonal d takes lane -d mod 26: lane 0 stays, lanes 1 .. 25 go in reverse order.
struct window_halves {
    __m128i half[4];
};

__attribute__((target("ssse3"))) inline void write_diagonals(
    const window_halves& lanes, unsigned char* out)
{
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    // Lanes 18 .. 25, 10 .. 17, 2 .. 9 to diagonals 1 .. 8, 9 .. 16, 17 .. 24.
    for (size_t k = 0; k < 3; ++k) {
        __m128i words = _mm_alignr_epi8(lanes.half[3 - k], lanes.half[2 - k], 4);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 2 + 16 * k), _mm_shuffle_epi8(words, reverse));
    }
    auto first_lanes = static_cast<uint32_t>(_mm_cvtsi128_si32(lanes.half[0]));
    auto lane_0 = static_cast<uint16_t>(first_lanes);
    auto lane_1 = static_cast<uint16_t>(first_lanes >> 16);
    std::memcpy(out, &lane_0, 2);
    std::memcpy(out + 50, &lane_1, 2);
}

#define SHUFFLE_TARGET __attribute__((target("ssse3")))
namespace ssse3 {

using vector = __m128i;
constexpr size_t BYTES = 16;

SHUFFLE_TARGET inline vector zero() { return _mm_setzero_si128(); }
SHUFFLE_TARGET inline vector load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
SHUFFLE_TARGET inline vector load_table(const unsigned char* at) { return load(at); }
SHUFFLE_TARGET inline vector exclusive_or(vector a, vector b) { return _mm_xor_si128(a, b); }
SHUFFLE_TARGET inline vector both(vector a, vector b) { return _mm_and_si128(a, b); }
SHUFFLE_TARGET inline vector low_nibbles(vector v) { return both(v, _mm_set1_epi8(0x0F)); }
SHUFFLE_TARGET inline vector high_nibbles(vector v)
{
    return both(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}
SHUFFLE_TARGET inline vector look_up(vector table, vector index)
{
    return _mm_shuffle_epi8(table, index);
}
// 0xFF in the bytes whose bit `bit` is set: the shift brings it to each byte's top.
SHUFFLE_TARGET inline vector bit_set(vector v, int bit)
{
    return _mm_cmplt_epi8(_mm_slli_epi16(v, 7 - bit), zero());
}
// Bytes N .. 15 of low, then high's.
template <int N> SHUFFLE_TARGET inline vector bytes_from(vector low, vector high)
{
    return _mm_alignr_epi8(high, low, N);
}
SHUFFLE_TARGET inline window_halves halves(const vector (&v)[4])
{
    return { { v[0], v[1], v[2], v[3] } };
}

#include "image/parity_shuffle.inc"

} // namespace ssse3
#undef SHUFFLE_TARGET

#ifdef PARITY_HAS_AVX2
#define SHUFFLE_TARGET __attribute__((target("avx2")))
#define SHUFFLE_P 1
namespace avx2 {

using vector = __m256i;
constexpr size_t BYTES = 32;

SHUFFLE_TARGET inline vector zero() { return _mm256_setzero_si256(); }
SHUFFLE_TARGET inline vector load(const unsigned char* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
SHUFFLE_TARGET inline void store(unsigned char* at, vector v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}
// The shuffle looks up within each 16-byte half: the table goes in both.
SHUFFLE_TARGET inline vector load_table(const unsigned char* at)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}
SHUFFLE_TARGET inline vector exclusive_or(vector a, vector b) { return _mm256_xor_si256(a, b); }
SHUFFLE_TARGET inline vector both(vector a, vector b) { return _mm256_and_si256(a, b); }
SHUFFLE_TARGET inline vector low_nibbles(vector v) { return both(v, _mm256_set1_epi8(0x0F)); }
SHUFFLE_TARGET inline vector high_nibbles(vector v)
{
    return both(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}
SHUFFLE_TARGET inline vector look_up(vector table, vector index)
{
    return _mm256_shuffle_epi8(table, index);
}
SHUFFLE_TARGET inline vector bit_set(vector v, int bit)
{
    return _mm256_cmpgt_epi8(zero(), _mm256_slli_epi16(v, 7 - bit));
}
// Bytes N .. 31 of low, then high's. The shuffles align within 16-byte halves, so the
// halves in between are put side by side first.
template <int N> SHUFFLE_TARGET inline vector bytes_from(vector low, vector high)
{
    vector middle = _mm256_permute2x128_si256(low, high, 0x21);
    if constexpr (N < 16)
        return _mm256_alignr_epi8(middle, low, N);
    else if constexpr (N == 16)
        return middle;
    else
        return _mm256_alignr_epi8(high, middle, N - 16);
}
SHUFFLE_TARGET inline window_halves halves(const vector (&v)[2])
{
    return { { _mm256_castsi256_si128(v[0]), _mm256_extracti128_si256(v[0], 1),
        _mm256_castsi256_si128(v[1]), _mm256_extracti128_si256(v[1], 1) } };
}

#include "image/parity_shuffle.inc"

} // namespace avx2
#undef SHUFFLE_P
#undef SHUFFLE_TARGET
#endif

#endif

} // namespace

bool parity_way_available(parity_way way)
{
    switch (way) {
    case PARITY_PORTABLE:
        return true;
    case PARITY_SSE2:
#ifdef PARITY_HAS_SSE2
        return true;
#else
        return false;
#endif
    case PARITY_SSSE3: {
#ifdef PARITY_HAS_SSSE3
        static const bool ssse3 = processor_has(FEATURE_SSSE3);
        return ssse3;
#else
        return false;
#endif
    }
    case PARITY_AVX2: {
#ifdef PARITY_HAS_AVX2
        static const bool avx2 = processor_has(FEATURE_AVX2);
        return avx2;
#else
        return false;
#endif
    }
    case PARITY_AVX512_GFNI: {
#ifdef PARITY_HAS_GFNI
        static const bool gfni = processor_has(FEATURE_AVX512F)
            && processor_has(FEATURE_AVX512BW) && processor_has(FEATURE_GFNI);
        return gfni;
#else
        return false;
#endif
    }
    }
    return false;
}

void write_pq_parity_by(parity_way way, unsigned char* sector)
{
    switch (way) {
#ifdef PARITY_HAS_GFNI
    case PARITY_AVX512_GFNI:
        write_pq_parity_gfni(sector);
        return;
#endif
#ifdef PARITY_HAS_AVX2
    case PARITY_AVX2:
        avx2::write_p(sector);
        avx2::write_q(sector);
        return;
#endif
#ifdef PARITY_HAS_SSSE3
    case PARITY_SSSE3:
        write_p_vectors(sector);
        ssse3::write_q(sector);
        return;
#endif
#ifdef PARITY_HAS_SSE2
    case PARITY_SSE2:
        write_p_vectors(sector);
        write_q_vectors(sector);
        return;
#endif
    default:
        write_p_lanes(sector);
        write_q_lanes(sector);
    }
}

void write_pq_parity(unsigned char* sector)
{
    static const parity_way widest = [] {
        for (parity_way way : { PARITY_AVX512_GFNI, PARITY_AVX2, PARITY_SSSE3, PARITY_SSE2 })
            if (parity_way_available(way))
                return way;
        return PARITY_PORTABLE;
    }();
    write_pq_parity_by(widest, sector);
}
