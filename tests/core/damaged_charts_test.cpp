// Charts as they are found in the wild, read through the loader as the window and zmt2conv
// read them: every row that can be recovered is, exactly; what is gone is white; the load warns
// whenever the picture is not the chart's own; only a chart none of whose rows decode fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "readers/ImageLoader.h"
#include "support/CraftedCharts.h"
#include "support/TestData.h"

namespace {

using crafted::CraftedChart;

// Looks at the colour behind the index, so a white row may use any palette entry that is white.
bool IsWhite(const CxImage& image, uint8_t index) {
    const CxPaletteEntry e = image.GetPaletteColor(index);
    return e.red == 255 && e.green == 255 && e.blue == 255;
}

std::string Joined(const ReaderWarnings& warnings) {
    std::string text;
    for (const std::string& w : warnings) text += "\n  " + w;
    return text;
}

// Loads the intact chart as the reference, then each crafted variant of it, and compares outcome,
// warnings, rows and palette. A failed ASSERT returns from this function, so the remaining cases
// are then not run.
void CheckCases(const std::vector<uint8_t>& intact) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "intact.kap", intact);
    CxImage reference;
    ASSERT_TRUE(LoadImageFile((dir / "intact.kap").string(), reference, nullptr));
    const uint32_t width = reference.GetWidth(), height = reference.GetHeight();

    const std::vector<CraftedChart> cases = crafted::CraftCharts(intact);
    // Keeps the loop below from passing with few or no cases to check.
    ASSERT_GE(cases.size(), 30u);
    for (const CraftedChart& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / ("case" + c.extension)).string();
        testdata::WriteFile(path, c.bytes);
        CxImage image;
        ReaderWarnings warnings;
        const Status loaded = LoadImageFile(path, image, nullptr, false, {}, &warnings);
        // A refused chart must also leave the image empty; there are no rows or warnings to
        // compare.
        if (c.refused) {
            EXPECT_FALSE(loaded);
            EXPECT_FALSE(image.IsValid());
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.Message();
        ASSERT_EQ(image.GetWidth(), width);
        ASSERT_EQ(image.GetHeight(), height);
        // No expected warning means the load must be silent; otherwise one warning has to contain
        // the expected text, and others may stand beside it.
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << Joined(warnings);
        } else {
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& w) { return w.find(c.warning) != std::string::npos; }))
                << "wanted \"" << c.warning << "\" among:" << Joined(warnings);
        }

        size_t wrongRows = 0, notWhite = 0;
        uint32_t firstWrong = UINT32_MAX;
        for (uint32_t y = 0; y < height; ++y) {
            // Rows listed as damaged may hold anything. This test comes first, so it also exempts
            // such a row at or below whiteFrom.
            if (std::find(c.damagedRows.begin(), c.damagedRows.end(), y) != c.damagedRows.end()) continue;
            // y counts from the top while storage starts at the bottom: in a chart 100 rows high,
            // y = 0 is storage row 99.
            const uint8_t* row = image.GetBits(height - 1 - y);
            if (y >= c.whiteFrom) {
                notWhite += !std::all_of(row, row + width, [&](uint8_t p) { return IsWhite(image, p); });
                continue;
            }
            // Compares palette indices, one byte per pixel, without the row padding. Equal indices
            // do not prove equal colours, which is why the palette is checked separately below.
            if (std::memcmp(row, reference.GetBits(height - 1 - y), width) != 0) {
                ++wrongRows;
                firstWrong = std::min(firstWrong, y);
            }
        }
        // Rows are counted and reported once, so a badly read chart gives one message with its
        // first wrong row instead of one for each row.
        EXPECT_EQ(wrongRows, 0u) << "the first from the top: row " << firstWrong;
        EXPECT_EQ(notWhite, 0u);

        // The expected colours come from the intact bytes, under the palette tag the case names,
        // not from the reference image.
        const auto table = crafted::ChartTable(intact, c.paletteTag);
        for (int k = 0; k < 127; ++k) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
            EXPECT_EQ((std::array<uint8_t, 3>{e.red, e.green, e.blue}), table[size_t(k)]) << "palette entry " << k;
        }
    }
}

TEST(DamagedCharts, SmallChart) { CheckCases(crafted::SmallChart()); }

TEST(DamagedCharts, RealChart) { CheckCases(testdata::ReadFile(testdata::Path("NZ61401.KAP"))); }

}  // namespace
