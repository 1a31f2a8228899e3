// zmt2conv end to end: convert with several settings, verify the file, export it back
// and compare the pixels with the source.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

using cli::Contains;
using cli::RunConv;

// Runs zmt2conv as a user would: converts a picture to ZMT2, checks the file with info --verify,
// exports it to PNG and compares that with the source. A RoundTripCase holds the options to pass
// along with the figures expected from them, and the list at the end turns its rows into tests.
// The steps hand files on through one temporary folder, so a failed step ends the test at once.
struct RoundTripCase {
    const char* name;
    bool chart;  // the real chart, else a 700 x 500 24-bit picture
    std::vector<std::string> options;
    const char* tileFormat;
    int tileBpp;
    uint32_t tileWidth, tileHeight;
    // Number of zoom levels info must list: 6 by default, 7 with from50, 1 with none.
    size_t levels;
    uint32_t boxWidth, boxHeight;  // preview box
    double meanLimit;              // 0: the pixels must come back exactly
};

// The preview size as the writer computes it: single-precision scale, truncated products.
std::pair<uint32_t, uint32_t> PreviewSize(uint32_t w, uint32_t h, uint32_t boxW, uint32_t boxH) {
    // The smaller ratio makes the picture fit the box both ways. Float rounding can show in the
    // result: for 700 x 500 in a 128 x 1024 box, 128/700 is stored slightly low, so the width
    // comes to 127.99999 and is cut to 127; the height is 91.
    const float scale = std::min(float(boxW) / float(w), float(boxH) / float(h));
    return {uint32_t(double(w) * double(scale)), uint32_t(double(h) * double(scale))};
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ConvertVerifyExportCompare) {
    const RoundTripCase& c = GetParam();
    testdata::TempDir dir;
    std::filesystem::path source;
    if (c.chart) {
        ASSERT_TRUE(std::filesystem::exists(cli::Chart())) << "the chart fixture is missing";
        source = dir / "chart.kap";
        // Convert gets no -o and writes beside its input, so a copy of the fixture keeps the
        // output in the temporary folder.
        std::filesystem::copy_file(cli::Chart(), source);
    } else {
        source = cli::WriteColourPicture(dir / "picture.png");
    }
    const std::string zmt2 = (dir / (c.chart ? "chart.zmt2" : "picture.zmt2")).string();

    std::vector<std::string> convert = {"convert"};
    convert.insert(convert.end(), c.options.begin(), c.options.end());
    convert.push_back(source.string());
    cli::RunResult r = RunConv(convert);
    ASSERT_EQ(r.status, 0) << r.err;
    // Settings that do nothing for the tile format (--depth with jpeg) are warned about.
    std::string messages;
    // Collects the lines that are not warnings. min turns npos into the text's size for a last
    // line without a newline; at then passes the end and the loop stops.
    for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
        end = std::min(r.err.find('\n', at), r.err.size());
        if (r.err.compare(at, 19, "zmt2conv: warning: ") != 0) messages += r.err.substr(at, end - at + 1);
    }
    EXPECT_EQ(messages, "") << "no progress or messages when standard error is not a terminal";
    EXPECT_EQ(r.out, "");

    r = RunConv({"info", "--verify", "--json", zmt2});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A reference to r.out, so the JSON checks have to come before r takes the export's result.
    const std::string& json = r.out;
    EXPECT_TRUE(Contains(json, "\"sound\": true")) << json;
    EXPECT_TRUE(Contains(json, std::string("\"tileFormat\": \"") + c.tileFormat + "\"")) << json;
    EXPECT_TRUE(Contains(json, "\"tileBitsPerPixel\": " + std::to_string(c.tileBpp))) << json;
    // The key stands once per level, so the count checks the tile size on every level.
    EXPECT_EQ(cli::Count(json, "\"tileWidth\": " + std::to_string(c.tileWidth)), c.levels) << json;
    EXPECT_EQ(cli::Count(json, "\"tileHeight\": " + std::to_string(c.tileHeight)), c.levels) << json;
    EXPECT_EQ(cli::Count(json, "\"position\": "), c.levels) << json;

    const CxImage original = cli::Load(source);
    ASSERT_TRUE(original.IsValid());
    EXPECT_TRUE(Contains(json, "\"pictureWidth\": " + std::to_string(original.GetWidth()) +
                                   ", \"pictureHeight\": " + std::to_string(original.GetHeight())));
    const auto [pw, ph] = PreviewSize(original.GetWidth(), original.GetHeight(), c.boxWidth, c.boxHeight);
    EXPECT_TRUE(Contains(json, "\"width\": " + std::to_string(pw) + ", \"height\": " + std::to_string(ph))) << json;

    // The export of picture.zmt2 is called picture.png like its source, so it needs a folder of
    // its own. That must exist first, as a missing -o folder is refused.
    const std::filesystem::path back = dir / "back";
    std::filesystem::create_directory(back);
    r = RunConv({"export", "--format", "png", "-o", back.string(), zmt2});
    ASSERT_EQ(r.status, 0) << r.err;
    const CxImage exported = cli::Load(back / (c.chart ? "chart.png" : "picture.png"));
    ASSERT_TRUE(exported.IsValid());
    const cli::ColourDifference d = cli::Compare(original, exported);
    ASSERT_TRUE(d.sameSize) << exported.GetWidth() << " x " << exported.GetHeight();
    // Exact cases test the largest difference, so one wrong pixel is enough to fail.
    if (c.meanLimit == 0) EXPECT_EQ(d.max, 0) << "mean difference " << d.mean;
    else EXPECT_LE(d.mean, c.meanLimit) << "largest difference " << d.max;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTrip,
    testing::Values(
        // The chart has its own palette: gif tiles keep it, so the pixels come back exactly.
        RoundTripCase{"ChartDefaults", true, {}, "gif", 8, 160, 160, 6, 640, 640, 0},
        RoundTripCase{"ChartJpeg24", true, {"--tile-format", "jpeg", "--depth", "24", "--zoom", "none"}, "jpeg", 24,
                      160, 160, 1, 640, 640, 6.0},
        RoundTripCase{"PicturePng24", false, {"--tile-format", "png", "--tile", "256x128", "--zoom", "from50"}, "png",
                      24, 256, 128, 7, 640, 640, 0},
        RoundTripCase{"PictureBmp24", false, {"--tile-format=bmp", "--tile=32x512", "--preview=1024x128"}, "bmp", 24,
                      32, 512, 6, 1024, 128, 0},
        RoundTripCase{"PictureTiff24", false, {"--tile-format", "tiff", "--quality", "95", "--zoom", "none"}, "tiff",
                      24, 160, 160, 1, 640, 640, 2.5},
        // 8-bit output learns one palette: close to the picture, not equal.
        RoundTripCase{"PictureGif", false, {"--preview", "128x1024"}, "gif", 8, 160, 160, 6, 128, 1024, 12.0},
        RoundTripCase{"PicturePng8", false, {"--tile-format", "png", "--depth", "8", "--zoom", "none"}, "png", 8, 160,
                      160, 1, 640, 640, 12.0}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
