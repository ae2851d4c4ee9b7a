// Patch build throughput: build_patch from one large insert in each mode, timed against
// a plain copy of the same file through the same kind of stream, synced to the disk as the
// build syncs the patch it puts in place. The copy is the physical limit of the job; a
// patch carries 5 head bytes per 255 data bytes, so build / copy can at best come near 1.02.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "bench_files.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "patch/build.h"
#include "support/quiet_platform.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t INSERT_SIZE = int64_t { 256 } << 20;
// As the build moves bytes: a page-aligned megabyte, through unbuffered streams.
constexpr size_t COPY_BUFFER_SIZE = 1 << 20;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// fopen, then fread / fwrite of one buffer's worth at a time with the streams'
// own buffers off, as the build reads inserts and writes patches, and fsync at the end;
// every call checked, as the build's are.
bool plain_copy(const fs::path& from, const fs::path& to)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    alignas(4096) static unsigned char buffer[COPY_BUFFER_SIZE];
    bool copied = true;
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
            copied = false;
            break;
        }
        if (got < sizeof buffer) {
            copied = std::ferror(in) == 0;
            break;
        }
    }
    copied = std::fclose(in) == 0 && copied;
    copied = std::fflush(out) == 0 && copied;
    copied = fsync(fileno(out)) == 0 && copied;
    copied = std::fclose(out) == 0 && copied;
    return copied;
}

bool set_path(char* into, size_t size, const fs::path& path)
{
    std::string text = path.string();
    if (text.size() + 1 > size)
        return false;
    std::memset(into, 0, size);
    std::memcpy(into, text.c_str(), text.size());
    return true;
}

// One iteration runs the copy and the build of the same insert, alternating which goes
// first so that writeback left by one falls on both alike. The reported time is the
// build's; ratio is the median of the per-iteration build / copy times.
void BM_build_patch_vs_copy(benchmark::State& state)
{
    const insert_mode mode = static_cast<insert_mode>(state.range(0));
    fs::path folder = make_bench_folder("build");
    fs::path insert = folder / "insert.bin";
    fs::path copied = folder / "copy.bin";
    fs::path patch = folder / "patch.ppf";
    if (folder.empty() || !write_insert_file(insert, INSERT_SIZE)) {
        state.SkipWithError("cannot write the insert file");
        remove_bench_folder(folder);
        return;
    }
    list_clear();
    std::memset(patch_description, 0, sizeof patch_description);
    std::memcpy(patch_description, "benchmark", 9);
    current_insert.mode = mode;
    current_insert.value = 0;
    if (!set_path(current_insert.path, sizeof current_insert.path, insert)
        || !set_path(patch_path, sizeof patch_path, patch)) {
        state.SkipWithError("scratch folder path too long");
        remove_bench_folder(folder);
        return;
    }
    // Build from the folder, as the dialog does after its chooser, so no file_id.diz
    // from elsewhere is picked up.
    std::error_code error;
    fs::path before = fs::current_path(error);
    fs::current_path(folder, error);

    std::vector<double> ratios;
    double copy_total = 0;
    const std::string created = "File " + patch.string() + " created!";
    bool failed = false;
    for (auto _ : state) {
        fs::remove(copied, error);
        fs::remove(patch, error);
        double build_time = 0;
        double copy_time = 0;
        for (int step = 0; step < 2 && !failed; ++step) {
            bool copy_turn = (step == 0) == (ratios.size() % 2 == 0);
            auto start = std::chrono::steady_clock::now();
            if (copy_turn) {
                failed = !plain_copy(insert, copied);
                copy_time = seconds_since(start);
            } else {
                quiet::forget_shown();
                build_patch(quiet::dialog());
                build_time = seconds_since(start);
                failed = quiet::last_text() != created;
            }
        }
        if (failed) {
            state.SkipWithError(("the build or copy failed: " + quiet::last_text()).c_str());
            break;
        }
        state.SetIterationTime(build_time);
        ratios.push_back(build_time / copy_time);
        copy_total += copy_time;
    }
    fs::current_path(before, error);
    if (!failed && !ratios.empty()) {
        std::uintmax_t patch_size = fs::file_size(patch, error);
        std::sort(ratios.begin(), ratios.end());
        size_t n = ratios.size();
        double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        state.SetBytesProcessed(state.iterations() * INSERT_SIZE);
        state.counters["copy_bytes_per_second"]
            = benchmark::Counter(static_cast<double>(n) * INSERT_SIZE / copy_total,
                benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
        state.counters["build_over_copy"] = median;
        state.counters["patch_over_insert"] = static_cast<double>(patch_size) / INSERT_SIZE;
    }
    remove_bench_folder(folder);
}

} // namespace

BENCHMARK(BM_build_patch_vs_copy)
    ->ArgName("mode")
    ->Arg(INSERT_ISO_SECTOR)
    ->Arg(INSERT_BIN_SECTOR)
    ->Arg(INSERT_ABSOLUTE_OFFSET)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
