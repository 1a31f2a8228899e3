// zmt2conv -j N: every output is byte-identical to the one of -j 1 (with SOURCE_DATE_EPOCH
// set, so that the header's random values repeat).
#include <gtest/gtest.h>

#include <cstdlib>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;

// One command to run at both job counts. The names in outputs must match what the command makes of
// the inputs: the base name with the format's extension, so p2.bmp gives p2.gif in ExportGif.
struct ParallelCase {
    const char* name;
    std::vector<std::string> command;
    bool withChart;
    std::vector<const char*> outputs;
};

class Parallel : public testing::TestWithParam<ParallelCase> {};

TEST_P(Parallel, OutputEqualsSingleJob) {
    const ParallelCase& c = GetParam();
    // Set before either run starts, since a started program takes its environment at launch, and
    // kept for both so that they share one value.
    ASSERT_TRUE(testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1700000000"));
    testdata::TempDir dir;
    // The base names must differ because all outputs of a run land in one folder. With 64x96 tiles
    // no picture divides evenly: 333 is 5 * 64 + 13.
    std::vector<std::string> inputs = {cli::WriteColourPicture(dir / "p1.png", 333, 222).string(),
                                       cli::WriteColourPicture(dir / "p2.bmp", 161, 160).string(),
                                       cli::WriteColourPicture(dir / "p3.tiff", 520, 90).string()};
    if (c.withChart) {
        ASSERT_TRUE(fs::exists(cli::Chart())) << "the chart fixture is missing";
        fs::copy_file(cli::Chart(), dir / "chart.kap");
        // Second place, so the chart has pictures on both sides: p1, chart, p2, p3.
        inputs.insert(inputs.begin() + 1, (dir / "chart.kap").string());
    }
    // Each run gets its own folder, j1 or j2, so the second cannot replace the files it is
    // compared with.
    for (const std::string jobs : {"1", "2"}) {
        const fs::path outDir = dir / ("j" + jobs);
        fs::create_directory(outDir);
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"-j", jobs, "-o", outDir.string()});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const cli::RunResult r = cli::RunConv(args);
        ASSERT_EQ(r.status, 0) << "-j " << jobs << ": " << r.err;
    }
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
    for (const char* name : c.outputs) {
        if (!c.withChart && std::string(name).starts_with("chart")) continue;
        const auto one = testdata::ReadFile(dir / "j1" / name), two = testdata::ReadFile(dir / "j2" / name);
        // Two empty results would compare equal and prove nothing.
        ASSERT_FALSE(one.empty()) << name;
        EXPECT_TRUE(one == two) << name << " differs between -j 1 and -j 2";
    }
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(dir / "j2")) extra.push_back(entry.path().filename().string());
    // One output per input: 4 files with the chart, 3 without.
    EXPECT_EQ(extra.size(), inputs.size()) << "no temporary or stray files";
}

// The case name becomes part of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Jobs, Parallel,
    testing::Values(ParallelCase{"ConvertDefaults", {"convert"}, true,
                                 {"p1.zmt2", "chart.zmt2", "p2.zmt2", "p3.zmt2"}},
                    ParallelCase{"ConvertJpeg", {"convert", "--tile-format", "jpeg", "--tile", "64x96"}, false,
                                 {"p1.zmt2", "p2.zmt2", "p3.zmt2"}},
                    ParallelCase{"ExportGif", {"export", "--format", "gif"}, false, {"p1.gif", "p2.gif", "p3.gif"}}),
    [](const testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

}  // namespace
