// Faults inside the tiled map writer reach zmt2conv as a failed file (exit status 1, the file
// named, "Not enough memory" for the palette learning) with nothing written and the previous
// output untouched. The program is zmt2conv built with its fault points armed from the
// environment (tests/cli/zmt2conv_faults.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

using cli::Contains;
namespace fs = std::filesystem;

TEST(WriterFaultPoints, FailTheFileAndWriteNothing) {
    struct {
        const char* fault;
        const char* reason;
    } const cases[] = {{"quantizer-memory", " (Not enough memory)"},
                       {"colour-cache", ""},
                       {"tile-encoding", ""},
                       {"short-tile", ""}};
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 200, 150).string();
    const std::string output = (dir / "map.zmt2").string();
    const std::vector<uint8_t> previous = {'p', 'r', 'e', 'v'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        testdata::WriteFile(output, previous);
        testdata::SetEnvironment("ZMT2_TEST_WRITER_FAULT", c.fault);
        const cli::RunResult r = cli::Process({"convert", "-q", input}, "", ZMT2CONV_FAULTS_PATH).Finish();
        testdata::SetEnvironment("ZMT2_TEST_WRITER_FAULT", nullptr);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "Error while creating/saving file " + output + "!" + c.reason)) << r.err;
        EXPECT_EQ(testdata::ReadFile(output), previous);
        EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.png", "map.zmt2"}));
    }
    // The control: the same program without a fault writes the file.
    const cli::RunResult r = cli::Process({"convert", "-q", input}, "", ZMT2CONV_FAULTS_PATH).Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(testdata::ReadFile(output), previous);
}

}  // namespace
