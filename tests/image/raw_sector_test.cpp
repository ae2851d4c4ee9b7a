// Raw sector kinds, EDC and P/Q parity against the known-answer sectors of
// fixtures/raw-sectors.bin, and against the check equations of ECMA-130 worked out here
// the slow way.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/little_endian.h"
#include "image/edc.h"
#include "image/parity.h"
#include "image/processor_features.h"
#include "image/raw_sector.h"
#include "support/scratch_dir.h"

namespace {

using raw_sector = std::array<unsigned char, RAW_SECTOR_BYTES>;

// What one sector of the fixture file should be. The rows of FIXTURE are in file order, so the
// tests use one index for both the row and the sector.
struct fixture_sector {
    sector_kind kind;
    int64_t lba;
};

// What fixtures/README.md says each of the five sectors is.
const fixture_sector FIXTURE[] = {
    { SECTOR_MODE1, 16 },
    { SECTOR_MODE1, 1234 },
    { SECTOR_MODE2_FORM1, 16 },
    { SECTOR_MODE2_FORM1, 300000 },
    { SECTOR_MODE2_FORM2, 500 },
};

// Cuts the fixture file into sectors; five of 2352 bytes make 11760. ASSERT cannot be used in a
// function that returns a value, so a wrong size is only recorded here, and callers assert the
// count before they index FIXTURE or a fixed sector.
std::vector<raw_sector> fixture_sectors()
{
    std::vector<unsigned char> bytes = scratch::read_file(SECTORSMITH_FIXTURES "/raw-sectors.bin");
    EXPECT_EQ(bytes.size(), std::size(FIXTURE) * RAW_SECTOR_BYTES);
    std::vector<raw_sector> sectors(bytes.size() / RAW_SECTOR_BYTES);
    for (size_t i = 0; i < sectors.size(); ++i)
        std::memcpy(sectors[i].data(), bytes.data() + i * RAW_SECTOR_BYTES, RAW_SECTOR_BYTES);
    return sectors;
}

// Fills all 2352 bytes, sync and mode included, so the result has no kind of its own and the
// caller must name one. The callers use fixed seeds, so a failure repeats with the same bytes.
raw_sector random_sector(std::mt19937& random)
{
    raw_sector sector;
    for (auto& byte : sector)
        byte = static_cast<unsigned char>(random());
    return sector;
}

// The EDC from its definition: the product of the two factors, bit-reversed because bits
// enter LSB first, one bit at a time.
uint32_t edc_bit_by_bit(const unsigned char* data, size_t length)
{
    uint64_t product = 0;
    // The factors are x^16+x^15+x^2+1 and x^16+x^2+x+1. The loop multiplies them without carries:
    // for each set bit of b, a shifted by that bit is XORed in. The product is 0x18001801B.
    const uint64_t a = (1ull << 16) | (1ull << 15) | (1ull << 2) | 1;
    const uint64_t b = (1ull << 16) | (1ull << 2) | (1ull << 1) | 1;
    for (int bit = 0; bit < 17; ++bit)
        if (b >> bit & 1)
            product ^= a << bit;
    // The x^32 term must be there but is left implicit: the reversal below takes only bits 0 to 31
    // and turns 0x8001801B into 0xD8018001.
    EXPECT_EQ(product >> 32, 1u);
    uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (product >> bit & 1)
            reversed |= 1u << (31 - bit);
    // The register starts at zero and is not inverted at the end, so empty input, or input of zero
    // bytes only, gives 0.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            // The bit leaving the register is combined with the next data bit, lowest bit of each
            // byte first; a 1 brings in the reversed polynomial.
            bool feedback = ((crc ^ (data[i] >> bit)) & 1) != 0;
            crc >>= 1;
            if (feedback)
                crc ^= reversed;
        }
    return crc;
}

// GF(2^8) over x^8+x^4+x^3+x^2+1 through logarithms.
struct galois_field {
    // power[i] is alpha to the i, and log is its inverse. The powers repeat after 255 steps, so
    // 255 entries reach every nonzero value. Zero has no logarithm and log[0] is never set.
    unsigned char power[255];
    int log[256];
    galois_field()
    {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            power[i] = static_cast<unsigned char>(x);
            log[x] = i;
            x <<= 1;
            // Reduces the value back to eight bits: 0x80 doubled is 0x100, and XOR with 0x11D
            // gives 0x1D, which becomes power[8].
            if (x & 0x100)
                x ^= 0x11D;
        }
    }
    unsigned char times_alpha_to(unsigned char b, int exponent) const
    {
        // Multiplying adds exponents modulo 255, for example 254 + 44 = 298, which wraps to 43.
        // Zero must be handled first because its log entry is unset.
        return b == 0 ? 0 : power[(log[b] + exponent) % 255];
    }
};

// Both syndromes of every P and Q codeword, from the word numbering of ECMA-130: P vector
// Np takes words 43 Mp + Np (Mp 0..25), weights alpha^(25 - Mp); Q vector Nq takes words
// (44 Mq + 43 Nq) mod 1118 (Mq 0..42), then 1118 + Nq and 1144 + Nq, weights
// alpha^(44 - Mq). Words are bytes 12 + 2n and 13 + 2n, one code per byte of the word.
bool parity_checks_hold(raw_sector sector, bool header_as_zero)
{
    static const galois_field gf;
    // The sector was passed by value, so clearing the address and mode here leaves the caller's
    // bytes alone.
    if (header_as_zero)
        std::memset(sector.data() + 12, 0, 4);
    // Word 0 starts at byte 12, just after the sync, and the highest word used, 1169, ends at byte
    // 2351. The two planes are the two bytes of each word, and each plane is checked as a code of
    // its own.
    auto word_byte = [&](int word, int plane) { return sector[12 + 2 * word + plane]; };
    for (int plane = 0; plane < 2; ++plane) {
        for (int np = 0; np < 43; ++np) {
            unsigned char s0 = 0, s1 = 0;
            for (int mp = 0; mp < 26; ++mp) {
                unsigned char x = word_byte(43 * mp + np, plane);
                // s0 is the plain sum of the codeword and s1 the weighted one. Both are zero for
                // an intact codeword, and a single wrong byte always leaves s0 nonzero.
                s0 ^= x;
                s1 ^= gf.times_alpha_to(x, 25 - mp);
            }
            if (s0 != 0 || s1 != 0)
                return false;
        }
        for (int nq = 0; nq < 26; ++nq) {
            unsigned char s0 = 0, s1 = 0;
            for (int mq = 0; mq < 45; ++mq) {
                // The diagonal wraps within the first 1118 words: for nq 0, mq 26 gives 1144,
                // which becomes word 26. Steps 43 and 44 take the two Q parity words. The 1118
                // words include P parity, so P has to be in place before Q is computed.
                int word = mq < 43 ? (44 * mq + 43 * nq) % 1118 : 1118 + 26 * (mq - 43) + nq;
                unsigned char x = word_byte(word, plane);
                s0 ^= x;
                s1 ^= gf.times_alpha_to(x, 44 - mq);
            }
            if (s0 != 0 || s1 != 0)
                return false;
        }
    }
    return true;
}

} // namespace

TEST(RawSector, KindOfEachFixtureSector)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    for (size_t i = 0; i < sectors.size(); ++i)
        EXPECT_EQ(raw_sector_kind(sectors[i].data()), FIXTURE[i].kind) << "sector " << i;
}

TEST(RawSector, UserDataAndCheckAreaOfEachKind)
{
    // For mode 1 and form 1 the check area begins where user data ends: 16 + 2048 = 2064 and 24 +
    // 2048 = 2072. Form 2 data ends at 2348, yet its check area is given as 2352, so its EDC does
    // not count as part of one.
    struct {
        sector_kind kind;
        size_t start, size, check_start;
    } cases[] = {
        { SECTOR_NOT_DATA, 0, 0, 2352 },
        { SECTOR_MODE1, 16, 2048, 2064 },
        { SECTOR_MODE2_FORM1, 24, 2048, 2072 },
        { SECTOR_MODE2_FORM2, 24, 2324, 2352 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sector_user_data_start(c.kind), c.start) << c.kind;
        EXPECT_EQ(sector_user_data_size(c.kind), c.size) << c.kind;
        EXPECT_EQ(sector_check_data_start(c.kind), c.check_start) << c.kind;
    }
}

TEST(RawSector, RegenerateRestoresTheFixtureEdcAndParity)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    for (size_t i = 0; i < sectors.size(); ++i) {
        sector_kind kind = FIXTURE[i].kind;
        // Form 2 is left out because regenerating does nothing to it, as a later test checks.
        if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
            continue;
        // Several fillers, because the result must not depend on what the check area held before.
        // In mode 1 the spoilt range also covers the eight zero bytes between EDC and parity,
        // which have to come back too.
        for (unsigned char garbage : { 0x00, 0xA5, 0xFF }) {
            raw_sector sector = sectors[i];
            size_t start = sector_check_data_start(kind);
            std::memset(sector.data() + start, garbage, RAW_SECTOR_BYTES - start);
            regenerate_edc_ecc(sector.data(), kind);
            EXPECT_EQ(sector, sectors[i]) << "sector " << i << " garbage " << int { garbage };
        }
        // Checks the fixture itself against the equations above, so the test does not rest on the
        // fixture bytes alone.
        EXPECT_TRUE(parity_checks_hold(sectors[i], kind == SECTOR_MODE2_FORM1)) << i;
    }
}

TEST(RawSector, Form1ParityCountsTheHeaderAsZeroAndKeepsIt)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    // Sector 1 is mode 1 and sector 3 is form 1, one for each way of treating the header.
    for (size_t i : { 1, 3 }) {
        raw_sector sector = sectors[i];
        // Only the three address bytes change. Byte 15 is the mode and keeps its value.
        const unsigned char header[4] = { 0x12, 0x34, 0x56, sector[15] };
        std::memcpy(sector.data() + 12, header, 4);
        regenerate_edc_ecc(sector.data(), FIXTURE[i].kind);
        EXPECT_EQ(0, std::memcmp(sector.data() + 12, header, 4)) << i;
        size_t check = sector_check_data_start(FIXTURE[i].kind);
        bool same_checks
            = std::memcmp(sector.data() + check, sectors[i].data() + check, 2352 - check) == 0;
        // Mode 1's EDC and parity cover the header; form 1's do not.
        EXPECT_EQ(same_checks, FIXTURE[i].kind == SECTOR_MODE2_FORM1) << i;
    }
}

TEST(RawSector, LeavesForm2AndOtherKindsUntouched)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    raw_sector form2 = sectors[4];
    // Makes the stored EDC wrong, so that a call which recomputed it would show as a change.
    form2[2348] ^= 0xFF;
    raw_sector before = form2;
    regenerate_edc_ecc(form2.data(), SECTOR_MODE2_FORM2);
    EXPECT_EQ(form2, before);
    for (size_t i = 0; i < sectors.size(); ++i) {
        raw_sector sector = sectors[i];
        std::memset(sector.data() + 2064, 0x5A, 2352 - 2064);
        before = sector;
        // Most of these sectors still look like valid data. The kind passed in decides, not the
        // contents, so nothing may be written.
        regenerate_edc_ecc(sector.data(), SECTOR_NOT_DATA);
        EXPECT_EQ(sector, before) << i;
    }
}

// Mending takes the kind from the sector itself: each fixture sector with its check data
// spoilt comes back whole, one whose check data is right is left as it is, and a form 2
// sector without an EDC keeps none.
TEST(RawSector, MendingFollowsTheSectorsOwnKind)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    for (size_t i = 0; i < sectors.size(); ++i) {
        SCOPED_TRACE(i);
        sector_kind kind = FIXTURE[i].kind;
        raw_sector sector = sectors[i];
        // First with correct check data, where mending must change no byte.
        EXPECT_EQ(mend_check_data(sector.data()), kind);
        EXPECT_EQ(sector, sectors[i]);
        // sector_check_data_start gives 2352 for form 2, which would leave nothing to spoil, so
        // the position of its EDC is given here. The 0xA5 filler is not zero and therefore counts
        // as an EDC to be put right.
        size_t check = kind == SECTOR_MODE2_FORM2 ? 2348 : sector_check_data_start(kind);
        std::memset(sector.data() + check, 0xA5, 2352 - check);
        EXPECT_EQ(mend_check_data(sector.data()), kind);
        EXPECT_EQ(sector, sectors[i]);
    }
    raw_sector no_edc = sectors[4];
    std::memset(no_edc.data() + 2348, 0, 4);
    // The changed data makes sure that the zero EDC stays because the sector has none, and not
    // because it happens to match.
    no_edc[100] ^= 0xFF;
    raw_sector before = no_edc;
    EXPECT_EQ(mend_check_data(no_edc.data()), SECTOR_MODE2_FORM2);
    EXPECT_EQ(no_edc, before);
    // Sync spoilt: not data, nothing changes.
    raw_sector not_data = sectors[0];
    // Byte 5 belongs to the sync and should be 0xFF. The mode byte is still 1, so only the sync
    // check keeps the flip at 2100 from being mended.
    not_data[5] = 0;
    not_data[2100] ^= 0xFF; // in what would be its check data
    before = not_data;
    EXPECT_EQ(mend_check_data(not_data.data()), SECTOR_NOT_DATA);
    EXPECT_EQ(not_data, before);
}

TEST(RawSector, EdcOfTheForm2SectorIsTheStoredOne)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    const raw_sector& form2 = sectors[4];
    uint32_t stored = get_le32(form2.data() + 2348);
    // A zero field would mean that the sector has no EDC, and the comparison below would have
    // nothing to compare with.
    EXPECT_NE(stored, 0u);
    // In mode 2 the EDC starts at the subheader, here 2332 bytes; in mode 1 it starts at the sync
    // and covers 2064.
    EXPECT_EQ(cd_edc(form2.data() + 16, 2348 - 16), stored);
    EXPECT_EQ(cd_edc(sectors[0].data(), 2064), get_le32(sectors[0].data() + 2064));
}

TEST(RawSector, EdcAgreesWithTheBitByBitDefinitionEveryWay)
{
    std::mt19937 random(14);
    raw_sector data = random_sector(random);
    EXPECT_EQ(cd_edc(data.data(), 0), 0u);
    // Every start modulo 8 and lengths around the table steps (16), the carry-less blocks
    // (16) and stripes (64, and 256 for the 512-bit ones), so every tail is taken.
    const size_t lengths[] = { 1, 7, 8, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 143, 191,
        192, 200, 255, 256, 257, 271, 319, 320, 511, 512, 513, 767, 2048, 2056, 2064, 2332 };
    for (edc_way way : { EDC_TABLES, EDC_CARRYLESS, EDC_CARRYLESS_512 }) {
        // Calling a way the processor lacks could stop the program, so it is skipped, and the
        // printed line shows that it was not tested.
        if (!edc_way_available(way)) {
            std::printf("EDC way %d: not on this processor\n", way);
            continue;
        }
        EXPECT_EQ(cd_edc_by(way, data.data(), 0), 0u);
        // The largest start plus the longest length is 8 + 2332 = 2340, which stays inside the
        // 2352 random bytes.
        for (size_t start = 0; start < 9; ++start)
            for (size_t length : lengths)
                EXPECT_EQ(cd_edc_by(way, data.data() + start, length),
                    edc_bit_by_bit(data.data() + start, length))
                    << "way " << way << " start " << start << " length " << length;
    }
    // The default entry point has to agree as well, whichever way it picks.
    for (size_t length : lengths)
        EXPECT_EQ(cd_edc(data.data(), length), edc_bit_by_bit(data.data(), length)) << length;
}

#if defined(__x86_64__) || defined(__i386__)
// The ways are picked by what the C library found the processor and the system to allow
// as the program started: the answers of the compiler's own probe.
TEST(RawSector, ProcessorFeaturesAreTheCompilersAnswers)
{
    // The compiler's probe accepts only a string literal, so each row calls it itself and keeps
    // the name separately for the failure message.
    struct {
        processor_feature feature;
        bool supported;
        const char* name;
    } cases[] = {
        { FEATURE_SSSE3, __builtin_cpu_supports("ssse3") != 0, "ssse3" },
        { FEATURE_AVX2, __builtin_cpu_supports("avx2") != 0, "avx2" },
        { FEATURE_AVX512F, __builtin_cpu_supports("avx512f") != 0, "avx512f" },
        { FEATURE_AVX512BW, __builtin_cpu_supports("avx512bw") != 0, "avx512bw" },
        { FEATURE_GFNI, __builtin_cpu_supports("gfni") != 0, "gfni" },
        { FEATURE_PCLMUL, __builtin_cpu_supports("pclmul") != 0, "pclmul" },
        { FEATURE_VPCLMULQDQ, __builtin_cpu_supports("vpclmulqdq") != 0, "vpclmulqdq" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor_has(c.feature), c.supported) << c.name;
}
#endif

TEST(RawSector, RegeneratedParityMeetsTheCheckEquations)
{
    std::mt19937 random(2352);
    for (sector_kind kind : { SECTOR_MODE1, SECTOR_MODE2_FORM1 }) {
        for (int round = 0; round < 8; ++round) {
            raw_sector sector = random_sector(random);
            regenerate_edc_ecc(sector.data(), kind);
            EXPECT_TRUE(parity_checks_hold(sector, kind == SECTOR_MODE2_FORM1))
                << kind << " round " << round;
            size_t edc_at = sector_check_data_start(kind);
            // The EDC covers everything from here up to its own position: 2064 bytes in mode 1 and
            // 2056 in form 1.
            size_t edc_from = kind == SECTOR_MODE1 ? 0 : 16;
            EXPECT_EQ(get_le32(sector.data() + edc_at),
                edc_bit_by_bit(sector.data() + edc_from, edc_at - edc_from));
            // One changed data byte must show in the checks.
            raw_sector changed = sector;
            // Bytes 100 to 107 are user data in both kinds, so the change falls within the
            // parity's reach.
            changed[100 + round] ^= 1;
            EXPECT_FALSE(parity_checks_hold(changed, kind == SECTOR_MODE2_FORM1));
        }
    }
}

// Every way this processor has gives the fixtures' parity and the portable way's bytes,
// for random sectors and for each data byte alone (parity is linear, so a wrong weight,
// mask or lane for any one byte shows there).
TEST(RawSector, EveryParityWayGivesTheSameBytes)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    std::mt19937 random(43);
    std::vector<raw_sector> samples;
    for (int round = 0; round < 8; ++round)
        samples.push_back(random_sector(random));
    for (parity_way way :
        { PARITY_PORTABLE, PARITY_SSE2, PARITY_SSSE3, PARITY_AVX2, PARITY_AVX512_GFNI }) {
        if (!parity_way_available(way)) {
            std::printf("parity way %d: not on this processor\n", way);
            continue;
        }
        // Only the mode 1 sectors, since this call is given no kind and takes the header as it
        // stands. Form 1 parity needs the header counted as zero.
        for (size_t i : { 0, 1 }) {
            raw_sector sector = sectors[i];
            // Spoils P and Q parity, which start at 2076, and leaves the EDC before them alone.
            std::memset(sector.data() + 2076, 0xC3, 2352 - 2076);
            write_pq_parity_by(way, sector.data());
            EXPECT_EQ(sector, sectors[i]) << "way " << way << " fixture " << i;
        }
        for (size_t round = 0; round < samples.size(); ++round) {
            raw_sector fast = samples[round];
            raw_sector portable = fast;
            write_pq_parity_by(way, fast.data());
            write_pq_parity_by(PARITY_PORTABLE, portable.data());
            EXPECT_EQ(fast, portable) << "way " << way << " round " << round;
            // The equations are checked on the portable result only; the other ways are tied to
            // them by being equal to it.
            EXPECT_TRUE(parity_checks_hold(portable, false)) << round;
        }
        std::uniform_int_distribution<int> value(1, 255);
        // From the header's first byte to the last byte before the parity: 2064 positions, each
        // tried alone in a sector of zeros. The value is never 0, because that would leave the
        // sector empty and prove nothing.
        for (size_t at = 12; at < 2076; ++at) {
            raw_sector fast {};
            fast[at] = static_cast<unsigned char>(value(random));
            raw_sector portable = fast;
            write_pq_parity_by(way, fast.data());
            write_pq_parity_by(PARITY_PORTABLE, portable.data());
            if (fast != portable) {
                ADD_FAILURE() << "way " << way << " byte " << at << " alone";
                // One report for each way is enough; a wrong table could otherwise fail at
                // thousands of bytes.
                break;
            }
        }
    }
    // The default is one of them.
    raw_sector chosen = samples[0];
    raw_sector portable = samples[0];
    write_pq_parity(chosen.data());
    write_pq_parity_by(PARITY_PORTABLE, portable.data());
    EXPECT_EQ(chosen, portable);
}

TEST(RawSector, MakeRawSectorReproducesTheFixture)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    for (size_t i = 0; i < sectors.size(); ++i) {
        const raw_sector& expected = sectors[i];
        sector_kind kind = FIXTURE[i].kind;
        raw_sector made;
        // The filler makes any byte that make_raw_sector leaves unwritten show up in the
        // comparison.
        made.fill(0xEE);
        // The subheader is read from byte 16 of the expected sector. Mode 1 has none, so there the
        // pointer merely lands on user data.
        make_raw_sector(made.data(), FIXTURE[i].lba, kind, expected.data() + 16,
            expected.data() + sector_user_data_start(kind));
        EXPECT_EQ(made, expected) << "sector " << i;
    }
}

TEST(RawSector, AddressesInBcdFromLbaPlus150)
{
    // The address counts LBA + 150 frames, 75 to a second: 1234 + 150 = 1384 is 18 seconds and 34
    // frames. It wraps after 100 minutes, or 450000 frames, so 449850 becomes 00:00:00 and -151
    // becomes 99:59:74.
    struct {
        int64_t lba;
        unsigned char minute, second, frame;
    } cases[] = {
        { 0, 0x00, 0x02, 0x00 },
        { -150, 0x00, 0x00, 0x00 },
        { 74, 0x00, 0x02, 0x74 },
        { 1234, 0x00, 0x18, 0x34 },
        { 300000, 0x66, 0x42, 0x00 },
        { 449849, 0x99, 0x59, 0x74 },
        { 449850, 0x00, 0x00, 0x00 },
        { -151, 0x99, 0x59, 0x74 },
    };
    const unsigned char subheader[4] = { 0, 0, 8, 0 };
    std::vector<unsigned char> data = scratch::pattern(2048);
    for (const auto& c : cases) {
        raw_sector sector;
        make_raw_sector(sector.data(), c.lba, SECTOR_MODE2_FORM1, subheader, data.data());
        EXPECT_EQ(sector[12], c.minute) << c.lba;
        EXPECT_EQ(sector[13], c.second) << c.lba;
        EXPECT_EQ(sector[14], c.frame) << c.lba;
        EXPECT_EQ(raw_sector_kind(sector.data()), SECTOR_MODE2_FORM1) << c.lba;
    }
    // A sector that is not data comes out as zeros only, sync included, and the subheader and data
    // passed in are ignored.
    raw_sector silence;
    silence.fill(0x77);
    make_raw_sector(silence.data(), 0, SECTOR_NOT_DATA, subheader, data.data());
    EXPECT_EQ(silence, raw_sector {});
}

TEST(RawSector, BrokenSyncModeOrSubheaderIsNotData)
{
    auto sectors = fixture_sectors();
    ASSERT_EQ(sectors.size(), std::size(FIXTURE));
    // Each row replaces one byte of a fixture sector. Bytes 0 to 11 are the sync, 15 the mode, and
    // 16 to 19 and 20 to 23 the two subheader copies, so changing one copy makes them disagree.
    struct {
        size_t sector;
        size_t at;
        unsigned char value;
        sector_kind expected;
    } cases[] = {
        { 0, 0, 0x01, SECTOR_NOT_DATA }, { 0, 1, 0xFE, SECTOR_NOT_DATA },
        { 1, 10, 0x00, SECTOR_NOT_DATA }, { 2, 11, 0xFF, SECTOR_NOT_DATA },
        { 0, 15, 0, SECTOR_NOT_DATA }, // mode 0
        { 0, 15, 3, SECTOR_NOT_DATA }, { 2, 15, 0x82, SECTOR_NOT_DATA },
        { 0, 15, 2, SECTOR_MODE2_FORM1 }, // zero subheader, both copies alike
        { 2, 18, 0x28, SECTOR_NOT_DATA }, // the copies disagree on the form
        { 4, 22, 0x44, SECTOR_NOT_DATA },
        { 3, 16, 0x02, SECTOR_NOT_DATA }, // ... or on the file number
        { 2, 15, 1, SECTOR_MODE1 }, // mode 1 has no subheader to check
    };
    for (const auto& c : cases) {
        raw_sector sector = sectors[c.sector];
        sector[c.at] = c.value;
        EXPECT_EQ(raw_sector_kind(sector.data()), c.expected)
            << "sector " << c.sector << " byte " << c.at << " = " << int { c.value };
    }
    // A zeroed sector fails at the sync, whose middle ten bytes must be 0xFF.
    raw_sector zeros {};
    EXPECT_EQ(raw_sector_kind(zeros.data()), SECTOR_NOT_DATA);
}
