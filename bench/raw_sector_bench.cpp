// The per-sector work of an image-aware BIN build: EDC and P/Q parity of one raw sector,
// for mode 1 and mode 2 form 1; then its parts, the EDC over a form 1 sector's range and
// the parity, each the fast way this processor allows and the portable way.
#include <benchmark/benchmark.h>

#include <array>

#include "image/edc.h"
#include "image/parity.h"
#include "image/raw_sector.h"

namespace {

std::array<unsigned char, RAW_SECTOR_BYTES> sample_sector(sector_kind kind)
{
    std::array<unsigned char, 2048> data;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    const unsigned char subheader[4] = { 0x00, 0x00, 0x08, 0x00 };
    std::array<unsigned char, RAW_SECTOR_BYTES> sector;
    make_raw_sector(sector.data(), 1000, kind, subheader, data.data());
    return sector;
}

void BM_regenerate_edc_ecc(benchmark::State& state)
{
    const sector_kind kind = static_cast<sector_kind>(state.range(0));
    auto sector = sample_sector(kind);
    for (auto _ : state) {
        // A changing user-data byte, so that no run can reuse the one before.
        ++sector[sector_user_data_start(kind)];
        regenerate_edc_ecc(sector.data(), kind);
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(RAW_SECTOR_BYTES));
}
BENCHMARK(BM_regenerate_edc_ecc)->ArgName("kind")->Arg(SECTOR_MODE1)->Arg(SECTOR_MODE2_FORM1);

void BM_edc(benchmark::State& state)
{
    const edc_way way = static_cast<edc_way>(state.range(0));
    if (!edc_way_available(way)) {
        state.SkipWithError("not on this processor");
        return;
    }
    auto sector = sample_sector(SECTOR_MODE2_FORM1);
    for (auto _ : state) {
        ++sector[24];
        uint32_t value = cd_edc_by(way, sector.data() + 16, 2056);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * 2056);
}
// way: 0 tables, 1 carry-less 128-bit, 2 carry-less 512-bit
BENCHMARK(BM_edc)
    ->Name("BM_cd_edc")
    ->ArgName("way")
    ->Arg(EDC_TABLES)
    ->Arg(EDC_CARRYLESS)
    ->Arg(EDC_CARRYLESS_512);

void BM_parity(benchmark::State& state)
{
    const parity_way way = static_cast<parity_way>(state.range(0));
    if (!parity_way_available(way)) {
        state.SkipWithError("not on this processor");
        return;
    }
    auto sector = sample_sector(SECTOR_MODE1);
    for (auto _ : state) {
        ++sector[16];
        write_pq_parity_by(way, sector.data());
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(RAW_SECTOR_BYTES));
}
// way: 0 portable, 1 SSE2, 2 AVX-512 and GFNI, 3 SSSE3 shuffles, 4 AVX2 shuffles
BENCHMARK(BM_parity)
    ->Name("BM_write_pq_parity")
    ->ArgName("way")
    ->Arg(PARITY_PORTABLE)
    ->Arg(PARITY_SSE2)
    ->Arg(PARITY_AVX512_GFNI)
    ->Arg(PARITY_SSSE3)
    ->Arg(PARITY_AVX2);

} // namespace
