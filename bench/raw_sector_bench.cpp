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

template <uint32_t (*edc)(const unsigned char*, size_t)> void BM_edc(benchmark::State& state)
{
    auto sector = sample_sector(SECTOR_MODE2_FORM1);
    for (auto _ : state) {
        ++sector[24];
        uint32_t value = edc(sector.data() + 16, 2056);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * 2056);
}
BENCHMARK(BM_edc<cd_edc>)->Name("BM_cd_edc");
BENCHMARK(BM_edc<cd_edc_by_tables>)->Name("BM_cd_edc_by_tables");

template <void (*parity)(unsigned char*)> void BM_parity(benchmark::State& state)
{
    auto sector = sample_sector(SECTOR_MODE1);
    for (auto _ : state) {
        ++sector[16];
        parity(sector.data());
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(RAW_SECTOR_BYTES));
}
BENCHMARK(BM_parity<write_pq_parity>)->Name("BM_write_pq_parity");
BENCHMARK(BM_parity<write_pq_parity_portable>)->Name("BM_write_pq_parity_portable");

} // namespace
