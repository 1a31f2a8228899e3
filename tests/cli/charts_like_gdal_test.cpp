// Charts without a row index, one with a 0 byte between two runs of some rows, read pixel for
// pixel as GDAL's BSB driver reads them (gdal_translate to PNG), from the small chart and the
// bundled one. Skipped where gdal_translate is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Pictures.h"
#include "RunProgram.h"
#include "support/CraftedCharts.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr const char* kGdalTranslate = "/usr/bin/gdal_translate";

TEST(ChartsLikeGdal, ChartsWithoutAnIndexGiveGdalsPixels) {
    if (!fs::exists(kGdalTranslate)) GTEST_SKIP() << "gdal_translate is not installed";
    testdata::TempDir dir;
    const struct {
        const char* label;
        std::vector<uint8_t> chart;
    } sources[] = {{"small", crafted::SmallChart()}, {"real", testdata::ReadFile(cli::Chart())}};
    for (const auto& source : sources) {
        for (const crafted::CraftedChart& c : crafted::CraftCharts(source.chart)) {
            if (c.name != "a-0-between-runs-without-index" && c.name != "no-index-four-spaces") continue;
            SCOPED_TRACE(std::string(source.label) + " " + c.name);
            const fs::path chart = dir / "chart.kap", gdal = dir / "gdal.png";
            testdata::WriteFile(chart, c.bytes);
            fs::remove(gdal);
            const cli::RunResult r =
                cli::Process({"-q", "-of", "PNG", chart.string(), gdal.string()}, "", kGdalTranslate).Finish();
            ASSERT_EQ(r.status, 0) << r.err;
            const CxImage theirs = cli::Load(gdal), ours = cli::Load(chart);
            ASSERT_TRUE(theirs.IsValid());
            ASSERT_TRUE(ours.IsValid());
            const cli::ColourDifference d = cli::Compare(ours, theirs);
            EXPECT_TRUE(d.sameSize);
            EXPECT_EQ(d.max, 0);
        }
    }
}
#endif

}  // namespace
