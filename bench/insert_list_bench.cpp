// The insert list at sizes far past what a person types in: loading a project of
// 100,000 entries, and replacing one entry of 10,000 (which redraws every line).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_files.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "support/quiet_platform.h"

namespace fs = std::filesystem;

namespace {

// A path of ordinary length; entries differ in name, mode and value.
std::string entry_path(int i)
{
    char path[PATH_SIZE];
    std::snprintf(
        path, sizeof path, "C:\\work\\translation\\data\\track%02d\\file%06d.bin", i % 100, i);
    return path;
}

insert_mode entry_mode(int i)
{
    return static_cast<insert_mode>(INSERT_ISO_SECTOR + i % 3);
}

void fill_list(int count)
{
    quiet::keep_lines(false);
    list_clear();
    for (int i = 0; i < count; ++i)
        list_append(quiet::dialog(), entry_path(i).c_str(), entry_mode(i), i * 16);
}

int list_length()
{
    int length = 0;
    for (const insert_entry* entry = inserts.head; entry != nullptr; entry = entry->next)
        ++length;
    return length;
}

// The project is written by save_project itself; each iteration empties the list
// (untimed, as Load Project does before loading) and times load_project alone.
void BM_load_project(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    fs::path folder = make_bench_folder("project");
    fs::path project = folder / "big.ppj";
    fill_list(count);
    std::memset(patch_description, 0, sizeof patch_description);
    std::memcpy(patch_description, "benchmark", 9);
    quiet::forget_shown();
    if (folder.empty() || !save_project(quiet::dialog(), project.c_str())) {
        state.SkipWithError("cannot write the project file");
        remove_bench_folder(folder);
        return;
    }
    for (auto _ : state) {
        list_clear();
        quiet::forget_shown();
        auto start = std::chrono::steady_clock::now();
        load_project(quiet::dialog(), project.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!quiet::last_text().empty() || list_length() != count) {
            state.SkipWithError(("load failed: " + quiet::last_text()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(project));
    list_clear();
    remove_bench_folder(folder);
}

// Replaces the last entry, the farthest walk, in turn with two different inserts.
void BM_list_replace_at(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    fill_list(count);
    const std::string paths[2] = { entry_path(count), entry_path(count + 1) };
    int turn = 0;
    for (auto _ : state) {
        list_replace_at(quiet::dialog(), count - 1, paths[turn].c_str(), entry_mode(turn), turn);
        turn ^= 1;
    }
    insert_entry* last = list_entry_at(count - 1);
    if (list_length() != count || std::strcmp(last->path, paths[turn ^ 1].c_str()) != 0)
        state.SkipWithError("the list does not hold what was replaced");
    state.SetItemsProcessed(state.iterations() * count);
    list_clear();
}

} // namespace

BENCHMARK(BM_load_project)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_replace_at)->Arg(10000)->Unit(benchmark::kMicrosecond);
