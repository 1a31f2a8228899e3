// Interrupting zmt2conv: SIGINT or SIGTERM during a long conversion leaves no temporary file, the
// older output and its ".bak" untouched, files finished before in place, and status 130.
#include <gtest/gtest.h>

#include <algorithm>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<uint8_t> kOlder = {'o', 'l', 'd', 'e', 'r'};
const std::vector<uint8_t> kOldest = {'o', 'l', 'd', 'e', 's', 't'};

// Settings that make the chart take many seconds: tiny PNG tiles at every zoom level.
const std::vector<std::string> kSlow = {"convert", "--tile", "32x32", "--tile-format", "png", "--zoom", "from50"};

std::string CopyChart(const testdata::TempDir& dir, const std::string& name) {
    EXPECT_TRUE(fs::exists(cli::Chart())) << "the chart fixture is missing";
    fs::copy_file(cli::Chart(), dir / (name + ".kap"));
    testdata::WriteFile(dir / (name + ".zmt2"), kOlder);
    testdata::WriteFile(dir / (name + ".zmt2.bak"), kOldest);
    return (dir / (name + ".kap")).string();
}

void ExpectUntouched(const testdata::TempDir& dir, const std::string& name) {
    EXPECT_EQ(testdata::ReadFile(dir / (name + ".zmt2")), kOlder) << name;
    EXPECT_EQ(testdata::ReadFile(dir / (name + ".zmt2.bak")), kOldest) << name;
}

struct InterruptCase {
    const char* name;
    int signal;
    const char* jobs;
    bool duringWrite;  // else right after the start, while the chart is still being read
};

class Interrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, LeavesNoTemporaryFileAndTheOlderFilesIntact) {
    const InterruptCase& c = GetParam();
#ifdef _WIN32
    if (cli::RunningUnderWine()) GTEST_SKIP() << "Wine does not deliver Ctrl-Break to another process";
#endif
    testdata::TempDir dir;
    const std::string small = cli::WriteColourPicture(dir / "small.png", 50, 40).string();
    const std::string chart = CopyChart(dir, "chart");
    const std::string second = CopyChart(dir, "second");

    std::vector<std::string> args = kSlow;
    args.insert(args.end(), {"-j", c.jobs, small, chart, second});
    cli::Process process(args);
    if (c.duringWrite) {
        // The small picture is done by then (with -j 2 it runs beside the chart's read).
        ASSERT_TRUE(cli::WaitFor(
            [&] {
                const std::vector<std::string> work = testdata::WorkNames(dir.path());
                const bool writing = std::any_of(work.begin(), work.end(), [](const std::string& name) {
                    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
                });
                return fs::exists(dir / "small.zmt2") && writing;
            },
            180s))
            << "the conversion never started writing";
        std::this_thread::sleep_for(200ms);
    } else {
        std::this_thread::sleep_for(300ms);
    }
    process.Signal(c.signal);
    const cli::RunResult r = process.Finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(cli::Contains(r.err, "interrupted")) << "the program, not the signal, ended it: " << r.err;
    EXPECT_FALSE(cli::Contains(r.err, "Error")) << r.err;
    ExpectUntouched(dir, "chart");
    ExpectUntouched(dir, "second");
    EXPECT_TRUE(testdata::WorkNames(dir.path()).empty()) << "a temporary file was left";
    if (c.duringWrite) {
        // Finished before the interrupt: still there and sound.
        EXPECT_TRUE(fs::is_regular_file(dir / "small.zmt2"));
        EXPECT_EQ(cli::RunConv({"info", "--verify", (dir / "small.zmt2").string()}).status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         testing::Values(InterruptCase{"SigintDuringWrite", SIGINT, "1", true},
                                         InterruptCase{"SigtermDuringWriteParallel", SIGTERM, "2", true},
                                         InterruptCase{"SigintDuringRead", SIGINT, "1", false},
                                         InterruptCase{"SigintDuringReadParallel", SIGINT, "3", false}),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
