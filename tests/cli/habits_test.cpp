// zmt2conv as users of gdal_translate, vips and ImageMagick expect it: one output however its
// name is spelled, exports that never leave partial pictures, reasons for every failure, the
// batch going on past unreadable inputs, and the usual option conventions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <map>

#include "Pictures.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"
#include "readers/ImageLoader.h"
#include "RunProgram.h"
#include "support/Ozf2Bytes.h"
#include "tilemap/TileMapWriter.h"

namespace {

using cli::Contains;
namespace fs = std::filesystem;

// A folder with a.png and b.png (24-bit), junk.png (no picture), cut.png (half a PNG), a
// sub-folder real/ holding c.png and link/ pointing at it (where links can be made).
struct Workspace {
    testdata::TempDir dir;
    bool linked = false;
    Workspace() {
        cli::WriteColourPicture(dir / "a.png", 64, 48);
        cli::WriteColourPicture(dir / "b.png", 40, 30);
        testdata::WriteFile(dir / "junk.png", {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'});
        const auto png = testdata::ReadFile(dir / "a.png");
        testdata::WriteFile(dir / "cut.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
        fs::create_directory(dir / "real");
        cli::WriteColourPicture(dir / "real/c.png", 32, 32);
        std::error_code error;
        fs::create_directory_symlink(dir / "real", dir / "link", error);
        linked = !error;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

struct Invocation {
    const char* name;
    std::vector<std::string> args;     // "{dir}" stands for the workspace; the program starts there
    int status;
    std::vector<std::string> errParts;  // in standard error, in any order
    std::vector<std::string> outParts;  // in standard output
    std::vector<std::string> written;   // files that exist afterwards
    std::vector<std::string> absent;    // files that do not
    size_t errLines = size_t(-1);       // lines on standard error, when checked
};

const Invocation kInvocations[] = {
    {"Version", {"--version"}, 0, {}, {"zmt2conv 1."}, {}, {}, 0},
    // One output, two spellings: refused before any work, also when the output does not exist yet.
    {"DotSlashSpelling", {"convert", "./a.png", "a.png"}, 2, {"would both write"}, {}, {}, {"a.zmt2", "a.zmt2.bak"}},
    {"AbsoluteSpelling", {"convert", "-j", "2", "a.png", "{dir}/a.png"}, 2, {"would both write"}, {}, {},
     {"a.zmt2"}},
    {"LinkedFolder", {"convert", "link/c.png", "real/c.png"}, 2, {"would both write"}, {}, {}, {"real/c.zmt2"}},
    {"ExportOntoItself", {"export", "--format", "PNG", "a.png"}, 2, {"over its own input"}, {}, {}, {}},
    // Format names, aliases and -o FILE.
    {"JpgAlias", {"export", "--format", "jpg", "a.png"}, 0, {}, {}, {"a.jpeg"}, {"a.jpg"}, 0},
    {"FormatFromName", {"export", "-o", "out.JPG", "a.png"}, 0, {}, {}, {"out.JPG"}, {"a.jpeg"}, 0},
    {"OutputNameWithTwoInputs", {"export", "-o", "out.tif", "a.png", "b.png"}, 2, {"does not exist"}, {}, {},
     {"out.tif"}},
    {"OutputNameWithoutExtension", {"convert", "-o", "chart", "a.png"}, 2, {"needs an extension"}, {}, {},
     {"chart", "a.zmt2"}},
    {"ConvertOutputName", {"convert", "-o", "x.zmt2", "a.png"}, 0, {}, {}, {"x.zmt2"}, {"a.zmt2"}, 0},
    {"BundledOptions", {"convert", "-qj2", "a.png", "b.png"}, 0, {}, {}, {"a.zmt2", "b.zmt2"}, {}, 0},
    // Unreadable inputs are reported with their reason and the batch goes on.
    {"MissingAndFolderInputs",
     {"convert", "a.png", "missing.kap", "real", "b.png"},
     1,
     {"Error loading file missing.kap! (No such file or directory)\n", "Error loading file real! (Is a directory)\n",
      "zmt2conv: 4 files: 2 done, 2 failed, "},
     {},
     {"a.zmt2", "b.zmt2"},
     {"missing.zmt2", "real.zmt2"},
     3},
    {"NoPicture", {"export", "--format", "gif", "junk.png"}, 1,
     {"Error loading file junk.png! (not a picture in any known format)\n"}, {}, {}, {"junk.gif"}, 1},
    {"DecoderReason", {"convert", "cut.png"}, 1, {"Error loading file cut.png! (PNG: "}, {}, {}, {"cut.zmt2"}, 1},
    // Options that do nothing for the format are warned about; the work goes on.
    {"DepthWithGifTiles", {"convert", "--tile-format", "gif", "--depth", "24", "a.png"}, 0,
     {"zmt2conv: warning: --depth does nothing for gif tiles"}, {}, {"a.zmt2"}, {}, 1},
    {"QualityWithGif", {"export", "--format", "gif", "--quality", "50", "a.png"}, 0,
     {"zmt2conv: warning: --quality does nothing for gif"}, {}, {"a.gif"}, {}, 1},
    // info on any input it can read.
    {"InfoOnAPicture", {"info", "a.png", "missing.png"}, 1, {"Error loading file missing.png! (No such file"},
     {"a.png\n  PNG picture\n  picture 64 x 48, 24 bits per pixel, no palette\n"}, {}, {}, 1},
};

class Habits : public testing::TestWithParam<Invocation> {};

TEST_P(Habits, ExitStatusMessagesAndFiles) {
    const Invocation& c = GetParam();
    Workspace w;
    for (const std::string& a : c.args)
        if (a.rfind("link/", 0) == 0 && !w.linked) GTEST_SKIP() << "no folder links here";
    const auto pngBefore = testdata::ReadFile(w.dir / "a.png");
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a.rfind("{dir}", 0) == 0) a = w.dir.path().string() + a.substr(5);
    const cli::RunResult r = cli::RunConvIn(w.dir.path().string(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.errParts) EXPECT_TRUE(Contains(r.err, part)) << part << " not in\n" << r.err;
    for (const std::string& part : c.outParts) EXPECT_TRUE(Contains(r.out, part)) << part << " not in\n" << r.out;
    if (c.errLines != size_t(-1)) {
        EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), c.errLines) << r.err;
    }
    for (const std::string& name : c.written) EXPECT_TRUE(fs::is_regular_file(w.dir / name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(w.dir / name)) << name;
    EXPECT_TRUE(testdata::WorkNames(w.dir.path()).empty()) << "a file of the work was left";
    EXPECT_EQ(testdata::ReadFile(w.dir / "a.png"), pngBefore) << "an input was changed";
}

INSTANTIATE_TEST_SUITE_P(Invocations, Habits, testing::ValuesIn(kInvocations),
                         [](const testing::TestParamInfo<Invocation>& info) { return std::string(info.param.name); });

// --depth acts on jpeg tiles: at 8 bits they take the map's 256 colours before they are
// encoded, so the two depths give different files, each the one the writer makes with that
// depth, and nothing is warned about.
TEST(Habits, DepthActsOnJpegTiles) {
    Workspace w;
    ASSERT_TRUE(testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1700000000"));
    CxImage picture;
    ASSERT_TRUE(LoadImageFile(w.Path("a.png"), picture, nullptr));
    std::map<std::string, std::vector<uint8_t>> converted;
    for (const auto& [depth, colorDepth] : {std::pair{"8", ColorDepth8}, std::pair{"24", ColorDepth24}}) {
        const std::string name = std::string("d") + depth + ".zmt2";
        const cli::RunResult r = cli::RunConvIn(w.dir.path().string(),
                                                {"convert", "--tile-format", "jpeg", "--depth", depth, "-o", name, "a.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(Contains(r.err, "warning")) << r.err;
        converted[depth] = testdata::ReadFile(w.dir / name);

        EncodingOptions settings;
        settings.EncoderCode = uint32_t(WritableFormatCode("jpeg"));
        settings.ColorDepth = colorDepth;
        CxImage copy = picture;
        CTileMapWriter writer(settings, nullptr);
        ASSERT_TRUE(writer.Write(copy, w.Path("writer" + name)).done());
        EXPECT_EQ(converted[depth], testdata::ReadFile(w.dir / ("writer" + name))) << "--depth " << depth;
    }
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
    EXPECT_NE(converted["8"], converted["24"]);
}

// The colour reduction the command line asks for is the writer's, byte for byte.
TEST(Habits, ColourOptionsGiveTheWritersBytes) {
    Workspace w;
    ASSERT_TRUE(testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1700000000"));
    CxImage picture;
    ASSERT_TRUE(LoadImageFile(w.Path("a.png"), picture, nullptr));
    struct Case {
        std::vector<std::string> options;
        uint32_t colours, dither;
    } const cases[] = {
        {{}, ColourCompatible, 0},
        {{"--colours", "best"}, ColourBest, 0},
        {{"--colours", "best", "--dither"}, ColourBest, 1},
    };
    std::vector<std::vector<uint8_t>> outputs;
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", "-o", "cli.zmt2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("a.png");
        const cli::RunResult r = cli::RunConvIn(w.dir.path().string(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EncodingOptions settings;
        settings.ColourReduction = c.colours;
        settings.Dither = c.dither;
        CxImage copy = picture;
        CTileMapWriter writer(settings, nullptr);
        ASSERT_TRUE(writer.Write(copy, w.Path("writer.zmt2")).done());
        outputs.push_back(testdata::ReadFile(w.dir / "cli.zmt2"));
        EXPECT_EQ(outputs.back(), testdata::ReadFile(w.dir / "writer.zmt2")) << c.options.size() << " options";
    }
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_NE(outputs[1], outputs[2]);
}

TEST(Habits, ExportNamesItsFormatByTheOutputsExtensionAndQuality) {
    Workspace w;
    const cli::RunResult a = cli::RunConvIn(w.dir.path().string(), {"export", "-o", "low.jpg", "--quality", "20", "a.png"});
    const cli::RunResult b = cli::RunConvIn(w.dir.path().string(), {"export", "-o", "default.jpg", "a.png"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto low = testdata::ReadFile(w.dir / "low.jpg"), usual = testdata::ReadFile(w.dir / "default.jpg");
    ASSERT_GT(low.size(), 2u);
    EXPECT_EQ(low[0], 0xFF);
    EXPECT_EQ(low[1], 0xD8);
    EXPECT_LT(low.size(), usual.size()) << "quality 20 gives a smaller file than the default 90";
}

// An export replaces its output only when complete, keeps no ".bak", and one that fails
// leaves the older output as it was. What stands at the name earlier versions wrote through
// is someone else's and is left alone.
TEST(Habits, ExportWritesThroughATemporaryFile) {
    Workspace w;
    testdata::WriteFile(w.dir / "a.gif", {'o', 'l', 'd'});
    fs::create_directory(w.dir / "a.gif.tmp");
    testdata::SetEnvironment("ZMT2_TEST_REPLACE_FAIL", "place");
    cli::RunResult r = cli::Process({"export", "--format", "gif", "a.png"}, w.dir.path().string(), ZMT2CONV_FAULTS_PATH)
                           .Finish();
    testdata::SetEnvironment("ZMT2_TEST_REPLACE_FAIL", nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, std::string("Error while creating/saving file a.gif! (") + std::strerror(EIO) + ")"))
        << r.err;
    EXPECT_EQ(testdata::ReadFile(w.dir / "a.gif"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(testdata::WorkNames(w.dir.path()).empty());

    r = cli::RunConvIn(w.dir.path().string(), {"export", "--format", "gif", "a.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto gif = testdata::ReadFile(w.dir / "a.gif");
    ASSERT_GT(gif.size(), 6u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_FALSE(fs::exists(w.dir / "a.gif.bak"));
    EXPECT_TRUE(fs::is_directory(w.dir / "a.gif.tmp"));
    EXPECT_TRUE(testdata::WorkNames(w.dir.path()).empty());
}

// A failed write names the system's reason: here the output's folder does not exist.
TEST(Habits, WriteFailuresNameTheSystemsReason) {
    Workspace w;
    const std::string missing = std::strerror(ENOENT);
    cli::RunResult r = cli::RunConvIn(w.dir.path().string(), {"export", "-o", "gone/a.png", "real/c.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Error while creating/saving file gone/a.png! (" + missing + ")")) << r.err;
    r = cli::RunConvIn(w.dir.path().string(), {"convert", "-o", "gone/a.zmt2", "a.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Error while creating/saving file gone/a.zmt2! (" + missing + ")")) << r.err;
    EXPECT_FALSE(fs::exists(w.dir / "gone"));
}

// The JSON is valid UTF-8 whatever the file names hold (on Windows every name is Unicode).
TEST(Habits, InfoJsonEscapesBytesThatAreNotUtf8) {
    Workspace w;
    const std::string good = "caf\xC3\xA9.png", bad = "bad\xFF\xC3.png";
    std::vector<std::string> args = {"info", "--json", good};
    fs::copy_file(w.dir / "a.png", w.dir.path() / PathFromUtf8(good));
#ifndef _WIN32
    fs::copy_file(w.dir / "a.png", w.dir / bad);
    args.push_back(bad);
#endif
    const cli::RunResult r = cli::RunConvIn(w.dir.path().string(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"file\": \"caf\xC3\xA9.png\"")) << r.out;
#ifndef _WIN32
    EXPECT_TRUE(Contains(r.out, "\"file\": \"bad\\u00ff\\u00c3.png\"")) << r.out;
#endif
    EXPECT_FALSE(Contains(r.out, "\xFF"));
}

// A chart whose first row ends at once: the reader's warning names the file, also from
// worker processes, and the chart is still converted.
TEST(Habits, ReaderWarningsNameTheirFile) {
    testdata::TempDir dir;
    auto chart = testdata::ReadFile(cli::Chart());
    ASSERT_GT(chart.size(), 4u);
    const auto bigEndian = [&](size_t at) {
        return uint32_t(chart[at]) << 24 | uint32_t(chart[at + 1]) << 16 | uint32_t(chart[at + 2]) << 8 | chart[at + 3];
    };
    const uint32_t firstRow = bigEndian(bigEndian(chart.size() - 4));
    ASSERT_LT(firstRow + 1, chart.size());
    ASSERT_EQ(chart[firstRow], 1) << "row records start with their number";
    chart[firstRow + 1] = 0;  // the row ends before its first run
    for (const char* name : {"one.kap", "two.kap"}) testdata::WriteFile(dir / name, chart);

    const cli::RunResult r = cli::RunConvIn(dir.path().string(), {"convert", "-j", "2", "one.kap", "two.kap"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"one.kap", "two.kap"}) {
        EXPECT_TRUE(Contains(r.err, std::string(name) + ": warning: 1 row is 8 or more pixels short (the first: row 0"))
            << r.err;
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string(name, 3) + ".zmt2")));
    }
    EXPECT_TRUE(Contains(r.err, "zmt2conv: 2 files: 2 done, 0 failed, ")) << r.err;
    const cli::RunResult info = cli::RunConvIn(dir.path().string(), {"info", "one.kap"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "one.kap: warning: 1 row is 8 or more pixels short (the first: row 0 from the top); the rest of "
                        "such a row repeats the row above, white at the top\n");
    EXPECT_TRUE(Contains(info.out, "chart name Tasman Bay (NZ61401)\n  chart scale 1:100000\n")) << info.out;

#ifndef _WIN32  // no pseudo-terminal there
    // On a terminal the warning clears the progress lines and stands on its own line.
    const cli::RunResult t = cli::RunOnTerminal({"convert", (dir / "one.kap").string()});
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(Contains(t.err, "\x1b[J" + (dir / "one.kap").string() + ": warning: 1 row is")) << t.err;
#endif
}

// An OZF2 map cut short is read up to the tile that fails, and that is said in the one form
// every reader warning has, by a convert in this process and in worker processes, an export
// and info.
TEST(Habits, AMapCutShortIsWarnedOfLikeEveryReaderWarning) {
    testdata::TempDir dir;
    for (const char* name : {"one.ozf2", "two.ozf2"}) testdata::WriteFile(dir / name, ozf2bytes::CutShortOzf2());
    fs::create_directory(dir / "out");
    const std::string kOne = "one.ozf2: warning: tile 1 does not decode; the map stops there\n";
    const std::string kTwo = "two.ozf2: warning: tile 1 does not decode; the map stops there\n";
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"convert", "-q", "one.ozf2"}, {kOne}},
        {{"convert", "-q", "-j", "2", "-o", "out", "one.ozf2", "two.ozf2"}, {kOne, kTwo}},
        {{"export", "-q", "--format", "png", "one.ozf2"}, {kOne}},
        {{"info", "one.ozf2"}, {kOne}},
    };
    for (const auto& [args, lines] : runs) {
        SCOPED_TRACE(args[0] + " " + args[args.size() - 1]);
        const cli::RunResult r = cli::RunConvIn(dir.path().string(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t said = 0;
        for (const std::string& line : lines) {
            EXPECT_TRUE(Contains(r.err, line)) << r.err;
            said += line.size();
        }
        EXPECT_EQ(r.err.size(), said) << r.err;
    }
    for (const char* name : {"one.zmt2", "out/one.zmt2", "out/two.zmt2", "one.png"})
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
}

}  // namespace
