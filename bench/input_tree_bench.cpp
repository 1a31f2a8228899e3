// Walking a chart collection of 10,000 files (1,000 folders of ten panels, a text file in
// each) and deciding which outputs are up to date, half of them written already.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/InputTree.h"
#include "engine/Operation.h"
#include "imagekit/NativeFile.h"

namespace {

namespace fs = std::filesystem;

struct Collection {
    fs::path root, out;
    // Builds base/charts/10000 to 10999 with the inputs, and base/zmt2 with the same folder names
    // for the outputs.
    Collection() {
        std::mt19937 random(7);
        const fs::path base = fs::temp_directory_path() / ("zmt2bench-" + std::to_string(random()));
        root = base / "charts";
        out = base / "zmt2";
        // The inputs are dated a day back, so that the outputs written now are clearly newer,
        // however coarse the file system's time stamps are.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        for (int chart = 0; chart < 1000; ++chart) {
            const std::string folder = std::to_string(10000 + chart);
            fs::create_directories(root / folder);
            fs::create_directories(out / folder);
            std::ofstream(root / folder / "notes.txt") << "x";
            for (int panel = 0; panel < 10; ++panel) {
                const std::string name = folder + "_" + std::to_string(panel);
                std::ofstream(root / folder / (name + ".KAP")) << "x";
                fs::last_write_time(root / folder / (name + ".KAP"), old);
                // Panels 0, 2, 4, 6 and 8 get an output: 5 in each of 1000 folders, the 5000 that
                // BM_ListAndDecideUpToDate expects.
                if (panel % 2 == 0) std::ofstream(out / folder / (name + ".zmt2")) << "x";
            }
        }
    }
    // The parent of root is the base folder, so inputs and outputs go together. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~Collection() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops;
// it is removed when the process exits.
const Collection& TheCollection() {
    static const Collection collection;
    return collection;
}

void BM_ListInputs(benchmark::State& state) {
    const std::string root = Utf8FromPath(TheCollection().root);
    for (auto _ : state) {
        TreeInputs found;
        std::string error;
        // 10000 is 1000 folders times ten panels, so a listing that also took in the notes.txt
        // files would fail here.
        if (!ListInputs(root, found, error) || found.inputs.size() != 10000) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ListInputs)->Unit(benchmark::kMillisecond);

void BM_ListAndDecideUpToDate(benchmark::State& state) {
    const std::string root = Utf8FromPath(TheCollection().root), out = Utf8FromPath(TheCollection().out);
    for (auto _ : state) {
        TreeInputs found;
        std::string error;
        ListInputs(root, found, error);
        size_t upToDate = 0;
        // Each true answer counts as 1. The output path is rebuilt from the input's folder
        // relative to the root, mirrored under out.
        for (const TreeInput& input : found.inputs)
            upToDate += IsUpToDate(input.path, OutputPath(input.path, MirroredFolder(out, input.folder), ".zmt2"));
        if (upToDate != 5000) state.SkipWithError("wrong decision");
    }
}
BENCHMARK(BM_ListAndDecideUpToDate)->Unit(benchmark::kMillisecond);

}  // namespace
