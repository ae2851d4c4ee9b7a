// The EDC of ECMA-130, a CRC over (x^16+x^15+x^2+1)(x^16+x^2+x+1) with bits LSB first. A
// sector's 2 KiB go through carry-less multiplication where the processor has it (several
// times faster than tables, and the patch build needs one EDC per touched sector), and
// through tables otherwise and for short runs.
#include "image/edc.h"

#include <array>

#include "common/little_endian.h"
#include "image/raw_sector.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define EDC_HAS_CARRYLESS 1
#include <immintrin.h>

#include "image/processor_features.h"

// Four 16-byte blocks to an instruction where the processor multiplies 512-bit vectors.
// Not in Windows builds: MinGW's GCC cannot align the stack for the vectors it spills.
#ifndef _WIN32
#define EDC_HAS_CARRYLESS_512 1
#endif
#endif

namespace {

// x^32+x^31+x^16+x^15+x^4+x^3+x+1 with x^0 in bit 0, and bit-reversed (x^31 in bit 0) as
// the LSB-first register sees it.
constexpr uint64_t EDC_POLYNOMIAL = 0x18001801B;
constexpr uint32_t EDC_POLYNOMIAL_REVERSED = 0xD8018001;

constexpr size_t SLICES = 16;

constexpr std::array<std::array<uint32_t, 256>, SLICES> make_tables()
{
    std::array<std::array<uint32_t, 256>, SLICES> tables {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? EDC_POLYNOMIAL_REVERSED : 0);
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < SLICES; ++k)
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr auto TABLES = make_tables();

uint32_t continue_by_tables(uint32_t crc, const unsigned char* data, size_t length)
{
    const auto& t = TABLES;
    for (; length >= SLICES; data += SLICES, length -= SLICES) {
        uint32_t a = crc ^ get_le32(data);
        uint32_t b = get_le32(data + 4);
        uint32_t c = get_le32(data + 8);
        uint32_t d = get_le32(data + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24]
            ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24]
            ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24]
            ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    }
    for (; length > 0; ++data, --length)
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
    return crc;
}

#ifdef EDC_HAS_CARRYLESS

// Sixteen bytes loaded little-endian hold, in bit i, the coefficient of x^(127-i) of their
// piece of the message: the bit-reversal of that piece. Carry-less multiplying two 64-bit
// reversals gives the reversal of the product times x, so moving a 64-bit half forward by
// n bits takes the reversal of x^(n-1) mod P.
constexpr uint64_t reversed_power(unsigned n)
{
    uint64_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder >> 32)
            remainder ^= EDC_POLYNOMIAL;
    }
    uint64_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (remainder >> bit & 1)
            reversed |= uint64_t { 1 } << (63 - bit);
    return reversed;
}

// The low 64 bits of 16 loaded bytes hold the higher powers, so they move 64 bits further.
constexpr uint64_t FOLD_512_LOW_HALF = reversed_power(512 + 64 - 1);
constexpr uint64_t FOLD_512_HIGH_HALF = reversed_power(512 - 1);
constexpr uint64_t FOLD_128_LOW_HALF = reversed_power(128 + 64 - 1);
constexpr uint64_t FOLD_128_HIGH_HALF = reversed_power(128 - 1);

constexpr size_t BLOCK = 16;
constexpr size_t STRIPES = 4;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i value, __m128i constants)
{
    return _mm_xor_si128(
        _mm_clmulepi64_si128(value, constants, 0x00), _mm_clmulepi64_si128(value, constants, 0x11));
}

// Four stripes of 16 bytes are folded 512 bits forward at a time, then into one another,
// leaving 16 bytes congruent to the message; the tables finish from there.
__attribute__((target("pclmul,sse2"))) uint32_t folded(const unsigned char* data, size_t length)
{
    const __m128i by_512 = _mm_set_epi64x(
        static_cast<long long>(FOLD_512_HIGH_HALF), static_cast<long long>(FOLD_512_LOW_HALF));
    const __m128i by_128 = _mm_set_epi64x(
        static_cast<long long>(FOLD_128_HIGH_HALF), static_cast<long long>(FOLD_128_LOW_HALF));
    auto load = [](const unsigned char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i stripe[STRIPES];
    for (size_t i = 0; i < STRIPES; ++i)
        stripe[i] = load(data + i * BLOCK);
    data += STRIPES * BLOCK;
    length -= STRIPES * BLOCK;
    for (; length >= STRIPES * BLOCK; data += STRIPES * BLOCK, length -= STRIPES * BLOCK)
        for (size_t i = 0; i < STRIPES; ++i)
            stripe[i] = _mm_xor_si128(fold(stripe[i], by_512), load(data + i * BLOCK));
    __m128i value = stripe[0];
    for (size_t i = 1; i < STRIPES; ++i)
        value = _mm_xor_si128(fold(value, by_128), stripe[i]);
    for (; length >= BLOCK; data += BLOCK, length -= BLOCK)
        value = _mm_xor_si128(fold(value, by_128), load(data));
    unsigned char rest[BLOCK];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), value);
    return continue_by_tables(continue_by_tables(0, rest, BLOCK), data, length);
}

#ifdef EDC_HAS_CARRYLESS_512

constexpr uint64_t FOLD_2048_LOW_HALF = reversed_power(2048 + 64 - 1);
constexpr uint64_t FOLD_2048_HIGH_HALF = reversed_power(2048 - 1);
constexpr size_t WIDE_BLOCK = 64;

#define EDC_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse2")))

EDC_WIDE_TARGET inline __m512i fold_wide(__m512i value, __m512i constants)
{
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(value, constants, 0x00),
        _mm512_clmulepi64_epi128(value, constants, 0x11));
}

EDC_WIDE_TARGET inline __m512i constants_wide(uint64_t high, uint64_t low)
{
    auto h = static_cast<long long>(high);
    auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// As folded, with each stripe four blocks wide: four stripes of 64 bytes folded 2048 bits
// forward at a time, then into one another, then their four blocks into one.
EDC_WIDE_TARGET uint32_t folded_wide(const unsigned char* data, size_t length)
{
    const __m512i by_2048 = constants_wide(FOLD_2048_HIGH_HALF, FOLD_2048_LOW_HALF);
    const __m512i by_512 = constants_wide(FOLD_512_HIGH_HALF, FOLD_512_LOW_HALF);
    const __m128i by_128 = _mm_set_epi64x(
        static_cast<long long>(FOLD_128_HIGH_HALF), static_cast<long long>(FOLD_128_LOW_HALF));
    __m512i stripe[STRIPES];
    for (size_t i = 0; i < STRIPES; ++i)
        stripe[i] = _mm512_loadu_si512(data + i * WIDE_BLOCK);
    data += STRIPES * WIDE_BLOCK;
    length -= STRIPES * WIDE_BLOCK;
    for (; length >= STRIPES * WIDE_BLOCK;
         data += STRIPES * WIDE_BLOCK, length -= STRIPES * WIDE_BLOCK)
        for (size_t i = 0; i < STRIPES; ++i)
            stripe[i] = _mm512_xor_si512(
                fold_wide(stripe[i], by_2048), _mm512_loadu_si512(data + i * WIDE_BLOCK));
    __m512i wide = stripe[0];
    for (size_t i = 1; i < STRIPES; ++i)
        wide = _mm512_xor_si512(fold_wide(wide, by_512), stripe[i]);
    alignas(64) __m128i blocks[WIDE_BLOCK / BLOCK];
    _mm512_store_si512(blocks, wide);
    __m128i value = blocks[0];
    for (size_t i = 1; i < WIDE_BLOCK / BLOCK; ++i)
        value = _mm_xor_si128(fold(value, by_128), blocks[i]);
    for (; length >= BLOCK; data += BLOCK, length -= BLOCK)
        value = _mm_xor_si128(
            fold(value, by_128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    unsigned char rest[BLOCK];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), value);
    return continue_by_tables(continue_by_tables(0, rest, BLOCK), data, length);
}

#endif

#endif

} // namespace

bool edc_way_available(edc_way way)
{
    switch (way) {
    case EDC_TABLES:
        return true;
    case EDC_CARRYLESS: {
#ifdef EDC_HAS_CARRYLESS
        static const bool carryless = processor_has(FEATURE_PCLMUL);
        return carryless;
#else
        return false;
#endif
    }
    case EDC_CARRYLESS_512: {
#ifdef EDC_HAS_CARRYLESS_512
        static const bool wide
            = processor_has(FEATURE_AVX512F) && processor_has(FEATURE_VPCLMULQDQ);
        return wide;
#else
        return false;
#endif
    }
    }
    return false;
}

uint32_t cd_edc_by(edc_way way, const unsigned char* data, size_t length)
{
    switch (way) {
#ifdef EDC_HAS_CARRYLESS_512
    case EDC_CARRYLESS_512:
        if (length >= STRIPES * WIDE_BLOCK)
            return folded_wide(data, length);
        [[fallthrough]];
#endif
#ifdef EDC_HAS_CARRYLESS
    case EDC_CARRYLESS:
        if (length >= STRIPES * BLOCK)
            return folded(data, length);
        break;
#endif
    default:
        break;
    }
    return continue_by_tables(0, data, length);
}

uint32_t cd_edc(const unsigned char* data, size_t length)
{
    static const edc_way widest = edc_way_available(EDC_CARRYLESS_512) ? EDC_CARRYLESS_512
        : edc_way_available(EDC_CARRYLESS)                             ? EDC_CARRYLESS
                                                                       : EDC_TABLES;
    return cd_edc_by(widest, data, length);
}
