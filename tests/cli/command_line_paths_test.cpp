// File arguments as each system's command line hands them over. On Windows cmd.exe leaves
// wildcards to the program, and a path may be spelled with backslashes or slashes, a drive
// letter, the \\?\ prefix or as a UNC name; elsewhere the shell has expanded the wildcards and
// a * that reaches the program is part of a name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/NativeFile.h"

namespace {

namespace fs = std::filesystem;
using cli::Contains;

#ifdef _WIN32
// Workers started while the batch runs are given the list expanded at its start: "*.zmt2"
// matched nothing then and stays a missing input, although a.zmt2 or b.zmt2 exists by the
// time its worker starts.
TEST(Wildcards, ExpandedOnceForTheWholeBatch) {
    testdata::TempDir dir;
    cli::WriteColourPicture(dir / "b.png", 48, 40);
    cli::WriteColourPicture(dir / "A.png", 40, 32);
    const cli::RunResult r =
        cli::RunConvIn(Utf8FromPath(dir.path()), {"convert", "-j", "2", "--zoom", "none", "*.png", "*.zmt2"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error loading file *.zmt2! (No such file or directory)")) << r.err;
    EXPECT_TRUE(Contains(r.err, "zmt2conv: 3 files: 2 done, 1 failed")) << r.err;
    const cli::RunResult info = cli::RunConvIn(Utf8FromPath(dir.path()), {"info", "--verify", "*.zmt2"});
    EXPECT_EQ(info.status, 0) << info.err;
    const size_t a = info.out.find("A.zmt2"), b = info.out.find("b.zmt2");
    ASSERT_NE(a, std::string::npos) << info.out;
    ASSERT_NE(b, std::string::npos) << info.out;
    EXPECT_LT(a, b) << "sorted by name without regard to case:\n" << info.out;
}

// A folder as the test writes into it and as the arguments spell it.
struct Place {
    std::string local;
    std::string spelled;
};

// The UNC name of a folder of its own: under Wine \\host\share is the prefix's
// dosdevices\unc\host\share; on Windows itself, the drive's administrative share.
Place UncPlace(const std::string& local) {
    const std::string name = Utf8FromPath(PathFromUtf8(local).filename());
    if (const char* prefix = std::getenv("WINEPREFIX")) {
        std::string root = std::string("Z:") + prefix + "\\dosdevices\\unc\\zmt2-test\\share\\";
        for (char& c : root)
            if (c == '/') c = '\\';
        return {root + name, "\\\\zmt2-test\\share\\" + name};
    }
    return {local, "\\\\localhost\\" + local.substr(0, 1) + "$" + local.substr(2)};
}

struct Spelling {
    const char* name;
    Place (*place)(const std::string& local);
};

const Spelling kSpellings[] = {
    {"Backslashes", [](const std::string& local) { return Place{local, local}; }},
    {"Slashes",
     [](const std::string& local) {
         std::string slashed = local;
         for (char& c : slashed)
             if (c == '\\') c = '/';
         return Place{local, slashed};
     }},
    {"LongPathPrefix", [](const std::string& local) { return Place{local, "\\\\?\\" + local}; }},
    {"Unc", UncPlace},
};

class PathSpellings : public testing::TestWithParam<Spelling> {};

// Every command takes its inputs and -o in each spelling, names outside ASCII included.
TEST_P(PathSpellings, EveryCommand) {
    testdata::TempDir dir;
    const Place place = GetParam().place(Utf8FromPath(dir.path()));
    const std::string& local = place.local;
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{PathFromUtf8(local)};
    fs::create_directories(PathFromUtf8(local + "\\l\xC3\xA4hde"));
    if (!fs::is_directory(PathFromUtf8(place.spelled))) GTEST_SKIP() << place.spelled << " cannot be reached here";
    const std::string folder = place.spelled;
    const std::string sep = std::string(1, folder.find('/') != std::string::npos ? '/' : '\\');
    fs::create_directories(PathFromUtf8(local + "\\ulos \xE5\x87\xBA"));
    cli::WriteColourPicture(PathFromUtf8(local + "\\l\xC3\xA4hde\\kartta \xC3\xB6.png"), 64, 48);
    const std::string input = folder + sep + "l\xC3\xA4hde" + sep + "kartta \xC3\xB6.png";
    const std::string out = folder + sep + "ulos \xE5\x87\xBA" + sep;

    cli::RunResult r = cli::RunConv({"convert", "-q", "--zoom", "none", "-o", out, input});
    ASSERT_EQ(r.status, 0) << input << "\n" << r.err;
    r = cli::RunConv({"info", "--verify", out + "kartta \xC3\xB6.zmt2"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = cli::RunConv({"export", "-q", "--format", "bmp", "-o", out, out + "kartta \xC3\xB6.zmt2", input});
    EXPECT_EQ(r.status, 2) << "two inputs named kartta \xC3\xB6 would write one output:\n" << r.err;
    r = cli::RunConv({"export", "-q", "--format", "bmp", "-o", out, input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli::Compare(cli::Load(PathFromUtf8(local + "\\l\xC3\xA4hde\\kartta \xC3\xB6.png")),
                           cli::Load(PathFromUtf8(local + "\\ulos \xE5\x87\xBA\\kartta \xC3\xB6.bmp")))
                  .max,
              0);
    // A wildcard in such a path, in the program started elsewhere.
    r = cli::RunConv({"info", folder + sep + "l\xC3\xA4hde" + sep + "*.png", out + "*.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "kartta \xC3\xB6.png\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "kartta \xC3\xB6.bmp\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Windows, PathSpellings, testing::ValuesIn(kSpellings),
                         [](const testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });
#else
// The shell has expanded what it could; the program reads a * as part of a name.
TEST(Wildcards, StarInANameStaysLiteral) {
    testdata::TempDir dir;
    cli::WriteColourPicture(dir / "a.png", 40, 32);
    cli::WriteColourPicture(dir / "*.png", 48, 40);
    const cli::RunResult r = cli::RunConvIn(dir.path().string(), {"convert", "-q", "--zoom", "none", "*.png", "?.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Error loading file ?.png! (No such file or directory)")) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "*.zmt2"));
    EXPECT_FALSE(fs::exists(dir / "a.zmt2"));
}
#endif

}  // namespace
