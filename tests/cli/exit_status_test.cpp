// zmt2conv's exit statuses: 2 for bad usage before any work, 1 when files fail (the batch
// goes on), 0 when everything is done; and the error texts that name the file.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/Status.h"

namespace {

using cli::Contains;
using cli::RunConv;
namespace fs = std::filesystem;

// Starts zmt2conv with wrong arguments, with help requests, with batches holding bad files and
// with good files, and checks the status, the texts and the files that exist afterwards. A refused
// command line must give 2 and write nothing, while a file that fails in a running batch gives 1
// and leaves the others to finish. UsageCase rows run in one loop on a shared folder; BatchCase
// rows become separate tests with a folder each.
struct UsageCase {
    std::vector<std::string> args;  // "@" is replaced by the good input
    const char* errorPart;
};

TEST(ExitStatus, BadUsageStopsBeforeAnyWork) {
    testdata::TempDir dir;
    const std::string good = cli::WriteColourPicture(dir / "good.png", 64, 48).string();
    // Several rows look for the allowed range or names in the message, so changing a limit in the
    // program means changing its row here.
    const UsageCase cases[] = {
        {{}, "no command"},
        {{"transmogrify", "@"}, "unknown command"},
        {{"convert"}, "no input files"},
        {{"convert", "--tile", "16x16", "@"}, "32..512"},
        {{"convert", "--preview", "640x2000", "@"}, "128..1024"},
        {{"convert", "--quality", "0", "@"}, "1..100"},
        {{"convert", "--tile-format", "webp", "@"}, "gif, jpeg"},
        {{"convert", "--depth", "32", "@"}, "8 or 24"},
        {{"convert", "--zoom", "all", "@"}, "from25"},
        {{"convert", "-j", "0", "@"}, "1..64"},
        {{"convert", "@", "--frobnicate"}, "unknown option"},
        {{"convert", "-o", (dir / "nowhere").string(), "@"}, "does not exist"},
        {{"convert", "@", "@"}, "would both write"},
        {{"export", "@"}, "--format"},
        {{"export", "--format", "jpe", "@"}, "gif, jpeg"},
        {{"export", "--format", "png", "@"}, "over its own input"},
        {{"export", "-o", (dir / "x.webp").string(), "@"}, "cannot tell the format"},
        {{"convert", "-o", (dir / "x.zmt2").string(), "@", "@"}, "does not exist"},
        {{"info", "--tile", "64x64", "@"}, "does not apply"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "@") a = good;
        const cli::RunResult r = RunConv(args);
        // args[0] and back() are undefined on an empty vector, which the first row has, hence the
        // test.
        SCOPED_TRACE(args.empty() ? "(no arguments)" : args[0] + " ... " + args.back());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, c.errorPart)) << r.err;
        EXPECT_TRUE(Contains(r.err, "--help")) << r.err;
        // Counts newlines, so the error and the pointer to --help must share one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
        // good.zmt2 and good.gif are where convert and a gif export would write for good.png. The
        // folder is shared, so a file left by one row also fails the rows after it.
        EXPECT_FALSE(fs::exists(dir / "good.zmt2")) << "work started despite bad usage";
        EXPECT_FALSE(fs::exists(dir / "good.gif"));
    }
}

TEST(ExitStatus, HelpGoesToStandardOutput) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"convert", "-h"}}) {
        const cli::RunResult r = RunConv(args);
        EXPECT_EQ(r.status, 0);
        // Help that was asked for is a success, so standard error stays empty, unlike for the
        // usage errors above.
        EXPECT_EQ(r.err, "");
        for (const char* part : {"zmt2conv convert [options] FILE...", "--tile WxH", "--zoom none|from25|from50",
                                 "--jobs N", "--verify", "130"})
            EXPECT_TRUE(Contains(r.out, part)) << part;
    }
}

struct BatchCase {
    const char* name;
    std::vector<std::string> options;  // command and its options
    // Includes the dot; it is appended to the inputs' base names to get the outputs.
    const char* extension;
};

class FailedFiles : public testing::TestWithParam<BatchCase> {};

// A file that cannot be loaded, and one that cannot be written, among good ones: both are
// named with the window's texts, the others are done, the status is 1.
TEST_P(FailedFiles, AreReportedAndTheBatchGoesOn) {
    const BatchCase& c = GetParam();
    testdata::TempDir dir;
    const std::string first = cli::WriteColourPicture(dir / "first.png", 90, 70).string();
    const std::string broken = (dir / "broken.png").string();
    // Begins like a PNG, but the rest of the signature is wrong, so the expected reason is an
    // unknown format and not a decoder's message.
    testdata::WriteFile(broken, {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string blocked = cli::WriteColourPicture(dir / "blocked.bmp", 40, 30).string();
    // A folder in the way of the output makes the write fail.
    const std::string blockedOut = (dir / (std::string("blocked") + c.extension)).string();
    fs::create_directory(blockedOut);
    // Comes after both bad files in the arguments, so its output shows that the batch went on past
    // them.
    const std::string last = cli::WriteColourPicture(dir / "last.tif", 50, 60).string();

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {first, broken, blocked, last});
    const cli::RunResult r = RunConv(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error loading file " + broken + "! (not a picture in any known format)\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error while creating/saving file " + blockedOut + "! (" + ReasonText(Reason::OutputIsFolder) + ")\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "zmt2conv: 4 files: 2 done, 2 failed, ")) << r.err;
    // One line for each of the two failed files and one for the summary; progress output would
    // raise the count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string("first") + c.extension)));
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string("last") + c.extension)));
    // The blocked output is not tested here, since the folder made above does stand at that name.
    EXPECT_FALSE(fs::exists(dir / (std::string("broken") + c.extension)));
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FailedFiles,
    testing::Values(BatchCase{"Convert", {"convert"}, ".zmt2"},
                    BatchCase{"ConvertParallel", {"convert", "-j", "3", "--tile-format", "png"}, ".zmt2"},
                    BatchCase{"ExportGif", {"export", "--format", "gif"}, ".gif"},
                    BatchCase{"ExportJpegParallel", {"export", "--format", "jpeg", "-j", "2"}, ".jpeg"}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(ExitStatus, AllDoneIsZeroAndWritesBesideEachInputOrIntoTheFolder) {
    testdata::TempDir dir;
    // The dot in the folder name matters: for noext, cutting at the last dot of the whole path
    // would give in.zmt2 instead of in.v2/noext.zmt2.
    fs::create_directories(dir / "in.v2");
    fs::create_directories(dir / "out");
    const std::string a = cli::WriteColourPicture(dir / "in.v2/a.b.png", 40, 40).string();
    const std::string b = cli::WriteColourPicture(dir / "in.v2/noext", 40, 40).string();
    cli::RunResult r = RunConv({"convert", "-q", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "in.v2/a.b.zmt2"));
    EXPECT_TRUE(fs::is_regular_file(dir / "in.v2/noext.zmt2"));
    // Exports the source pictures themselves, and the -o folder replaces the inputs' own folder in
    // the output names.
    r = RunConv({"export", "--format", "tiff", "-o", (dir / "out").string(), a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out/a.b.tiff"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/noext.tiff"));
}

}  // namespace
