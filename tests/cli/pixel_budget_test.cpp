// zmt2conv --max-pixels: an input over the budget fails with a message naming the budget and
// the option, and nothing is written; 0 leaves only the program's own bound.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

using cli::Contains;
using cli::RunConv;
namespace fs = std::filesystem;

TEST(PixelBudget, InputsOverTheBudgetFailWithItsNameAndNothingIsWritten) {
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 64, 48).string();  // 3072 pixels
    struct {
        std::vector<std::string> args;
        int status;
        const char* output;
    } const cases[] = {
        {{"convert", "--max-pixels", "3071", input}, 1, "map.zmt2"},
        {{"export", "--format", "bmp", "--max-pixels=3071", input}, 1, "map.bmp"},
        {{"convert", "--max-pixels", "3072", input}, 0, "map.zmt2"},
        {{"export", "--format", "bmp", "--max-pixels", "0", input}, 0, "map.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        fs::remove(dir / c.output);
        const cli::RunResult r = RunConv(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(fs::exists(dir / c.output), c.status == 0);
        if (c.status != 0) {
            EXPECT_TRUE(Contains(r.err, "Error loading file " + input + "!")) << r.err;
            EXPECT_TRUE(Contains(r.err, "64 x 48 pixels is over the pixel budget of 3071 (--max-pixels)")) << r.err;
        }
    }
}

TEST(PixelBudget, TheOptionTakesACountOfPixels) {
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 8, 8).string();
    for (const char* value : {"-1", "lots", "", "1234567890123456789"}) {
        SCOPED_TRACE(value);
        const cli::RunResult r = RunConv({"convert", "--max-pixels", value, input});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, "--max-pixels")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "map.zmt2"));
    }
    // info reads pictures through the budget too, so the option its refusal names works there.
    const cli::RunResult over = RunConv({"info", "--max-pixels", "5", input});
    EXPECT_EQ(over.status, 1);
    EXPECT_TRUE(Contains(over.err, "8 x 8 pixels is over the pixel budget of 5 (--max-pixels)")) << over.err;
    const cli::RunResult within = RunConv({"info", "--max-pixels", "64", input});
    EXPECT_EQ(within.status, 0) << within.err;
}

}  // namespace
