// File names outside ASCII, in the inputs, the outputs and the output folder, through convert
// and export, in this process and in worker processes.
#include <gtest/gtest.h>

#include <filesystem>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/NativeFile.h"

namespace {

namespace fs = std::filesystem;
using cli::RunConv;

// Takes a chart and a picture with accented and Japanese letters in their names through convert,
// info --verify and export, with one job and then with two, and compares the picture's pixels.
// Names are held as UTF-8 strings for the command line and pass through PathFromUtf8 where the
// test itself touches files.
TEST(FileNames, OutsideAsciiConvertAndExport) {
    testdata::TempDir dir;
    const std::string folder = Utf8FromPath(dir.path());
    const std::string chart = folder + "/Kyöpelinvuori ĉart 海図.kap";
    const std::string picture = folder + "/Ålesund sørøst.png";
    const std::string outFolder = folder + "/ulos ä 出力";
    // A path built straight from the string would use the system's narrow encoding, which on
    // Windows need not be UTF-8.
    fs::copy_file(cli::Chart(), PathFromUtf8(chart));
    cli::WriteColourPicture(PathFromUtf8(picture), 300, 200);
    fs::create_directory(PathFromUtf8(outFolder));

    // The second round writes over the outputs of the first.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        cli::RunResult r = RunConv({"convert", "-q", "--zoom", "none", "--tile-format", "png", "-j", jobs, "-o", outFolder, chart, picture});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string chartOut = outFolder + "/Kyöpelinvuori ĉart 海図.zmt2";
        const std::string pictureOut = outFolder + "/Ålesund sørøst.zmt2";
        r = RunConv({"info", "--verify", chartOut, pictureOut});
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        // Goes to outFolder because the exported PNG has the source picture's own name.
        r = RunConv({"export", "-q", "--format", "png", "-j", jobs, "-o", outFolder, chartOut, pictureOut});
        ASSERT_EQ(r.status, 0) << r.err;
        const CxImage original = cli::Load(PathFromUtf8(picture));
        const CxImage exported = cli::Load(PathFromUtf8(outFolder + "/Ålesund sørøst.png"));
        const cli::ColourDifference d = cli::Compare(original, exported);
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(d.max, 0);
        EXPECT_TRUE(cli::Load(PathFromUtf8(outFolder + "/Kyöpelinvuori ĉart 海図.png")).IsValid());
    }
    // A name the program cannot find is reported as given.
    const cli::RunResult r = RunConv({"convert", folder + "/Puuttuva ö.png"});
    // A missing input counts as a failed file, not as bad usage, which would be 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(cli::Contains(r.err, "Error loading file " + folder + "/Puuttuva ö.png!")) << r.err;
}

}  // namespace
