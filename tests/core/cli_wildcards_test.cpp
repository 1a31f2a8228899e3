// Wildcards in zmt2conv's file arguments: expanded by the program on Windows, where cmd.exe
// leaves them as typed; left alone elsewhere, where the shell has expanded them and a * is part
// of a name. And the arguments worker processes get, which must give them the same files.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/Args.h"
#include "cli/Wildcards.h"
#include "imagekit/NativeFile.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
    return text;
}

// Replaces every "{dir}" in text with folder, and every "{drive}" with its first two characters
// (on Windows its drive, "C:").
std::string WithFolder(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder);
    for (size_t at; (at = text.find("{drive}")) != std::string::npos;) text.replace(at, 7, folder.substr(0, 2));
    return text;
}

// A folder of names that sort differently with and without regard to case, one outside ASCII,
// one whose extension only begins like .png, a sub-folder whose name looks like a picture's,
// and sub-folders with files, one a level deeper.
struct Folder {
    testdata::TempDir dir;
    fs::path before = fs::current_path();
    Folder() {
        for (const char* name :
             {"b.png", "A.png", "a2.PNG", "Z.gif", "x.pngx", "sub/d.png", "sub/e.kap", "Sub2/e.kap", "sub/deeper/g.kap"}) {
            fs::create_directories((dir / name).parent_path());
            testdata::WriteFile(dir / name, {1});
        }
        testdata::WriteFile(PathFromUtf8(Utf8FromPath(dir.path()) + "/\xC3\xA4.png"), {1});  // ä.png
        fs::create_directory(dir / "pics.png");
        fs::current_path(dir.path());
    }
    ~Folder() { fs::current_path(before); }
};

struct ExpandCase {
    const char* files;    // '|'-separated; {dir} is the folder, written with the system's separator, and
                          // {drive} its drive
    const char* windows;  // what they become there; elsewhere they stay as given
};

const ExpandCase kExpandCases[] = {
    // Sorted as the file list sorts: without regard to case, then by code unit; folders too.
    {"*.png", "A.png|a2.PNG|b.png|pics.png|\xC3\xA4.png"},
    {"*.PNG", "A.png|a2.PNG|b.png|pics.png|\xC3\xA4.png"},
    {"?.png", "A.png|b.png|\xC3\xA4.png"},
    {"*.*", "A.png|a2.PNG|b.png|pics.png|sub|Sub2|x.pngx|Z.gif|\xC3\xA4.png"},
    {"a*", "A.png|a2.PNG"},
    {"*2*", "a2.PNG|Sub2"},
    // The folder part is kept as typed, with either separator.
    {"sub\\*", "sub\\d.png|sub\\deeper|sub\\e.kap"},
    {"sub/*.kap", "sub/e.kap"},
    {"{dir}*.gif", "{dir}Z.gif"},
    {"{drive}*.gif", "{drive}Z.gif"},  // the current folder of that drive
    // In the order given, each expanded where it stands.
    {"Z.gif|*.kap|sub/?.png", "Z.gif|*.kap|sub/d.png"},
    // Nothing matches: left as given, to be reported as a missing input.
    {"none*.png", "none*.png"},
    {"*.kap", "*.kap"},
    {"a*\\*", "a*\\*"},          // a file is no folder to look in
    {"*.png\\*", "*.png\\*"},    // an empty folder
    // Patterns in the folder parts: each folder matched, walked in the list's order.
    {"*\\*.kap", "sub\\e.kap|Sub2\\e.kap"},
    {"s*/?.*", "sub/d.png|sub/e.kap|Sub2/e.kap"},
    {"sub*\\d.png", "sub\\d.png"},
    {"*\\e.kap", "sub\\e.kap|Sub2\\e.kap"},  // a name as typed after a pattern, where it exists
    {"*\\deeper\\*.KAP", "sub\\deeper\\g.kap"},
    {"{dir}*\\*.kap", "{dir}sub\\e.kap|{dir}Sub2\\e.kap"},
    {"*\\*\\*", "sub\\deeper\\g.kap"},
};

class ExpandWildcardsCase : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandWildcardsCase, AsTheSystemExpects) {
    const ExpandCase& c = GetParam();
    Folder folder;
    const std::string dir = Utf8FromPath(folder.dir.path()) + kNativeSeparator;
    std::vector<std::string> files;
    for (std::string rest = WithFolder(c.files, dir);;) {
        const size_t bar = rest.find('|');
        files.push_back(rest.substr(0, bar));
        if (bar == std::string::npos) break;
        rest.erase(0, bar + 1);
    }
#ifdef _WIN32
    const std::string expected = WithFolder(c.windows, dir);
#else
    const std::string expected = Joined(files);
#endif
    EXPECT_EQ(Joined(ExpandWildcards(files)), expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ExpandWildcardsCase, testing::ValuesIn(kExpandCases),
                         [](const testing::TestParamInfo<ExpandCase>& info) {
                             return std::to_string(info.index) + "_" + testdata::ReadableName(info.param.files);
                         });

#ifndef _WIN32
// The shell has done its work: a * that reaches the program is a character of a name.
TEST(ExpandWildcards, LiteralStarStaysLiteralOutsideWindows) {
    Folder folder;
    testdata::WriteFile(folder.dir / "*.png", {1});
    EXPECT_EQ(Joined(ExpandWildcards({"*.png", "?.png"})), "*.png|?.png");
}
#endif

// Worker processes parse the rewritten arguments: they must find the same options and exactly
// the files given, also names that look like options or like "--".
TEST(ArgumentsWithFiles, ParseBackToTheSameOptionsAndFiles) {
    const std::vector<std::string> files = {"-b.kap", "--", "--tile", "c d.png", "-"};
    const std::vector<std::vector<std::string>> lines = {
        {"convert", "*.kap"},
        {"convert", "a*.kap", "-q", "--tile", "256x128", "b?.png", "-j2"},
        {"convert", "-o", "--", "*.kap"},
        {"convert", "-j", "2", "--", "-x*", "--zoom"},
        {"export", "--format=png", "*.kap", "-o", "out/", "--quality", "40"},
        {"info", "--verify", "*.zmt2", "--json"},
    };
    for (const auto& line : lines) {
        const ParseResult first = ParseArguments(line);
        ASSERT_TRUE(first.ok) << Joined(line) << ": " << first.error;
        const std::vector<std::string> rewritten = ArgumentsWithFiles(line, first, files);
        const ParseResult again = ParseArguments(rewritten);
        ASSERT_TRUE(again.ok) << Joined(rewritten) << ": " << again.error;
        const CliOptions &a = first.options, &b = again.options;
        EXPECT_EQ(Joined(b.files), Joined(files)) << Joined(rewritten);
        EXPECT_EQ(b.command, a.command) << Joined(rewritten);
        EXPECT_EQ(b.settings.FrameSizeX, a.settings.FrameSizeX);
        EXPECT_EQ(b.settings.FrameSizeY, a.settings.FrameSizeY);
        EXPECT_EQ(b.settings.ZoomLevelsMask, a.settings.ZoomLevelsMask);
        EXPECT_EQ(b.exportFormat, a.exportFormat);
        EXPECT_EQ(b.exportQuality, a.exportQuality);
        EXPECT_EQ(b.outputDir, a.outputDir) << Joined(rewritten);
        EXPECT_EQ(b.jobs, a.jobs);
        EXPECT_EQ(b.quiet, a.quiet);
        EXPECT_EQ(b.verify, a.verify);
        EXPECT_EQ(b.json, a.json);
    }
}

// A worker of a run through folders gets its one input and output: whatever -o the line had,
// and whatever its files look like.
TEST(ArgumentsForOneJob, GiveTheWorkerItsInputAndOutputAlone) {
    const std::vector<std::vector<std::string>> lines = {
        {"convert", "-ru", "-j", "3", "charts"},
        {"convert", "-r", "--output-dir", "out", "--tile", "256x128", "charts", "more"},
        {"export", "-r", "--format=png", "-o", "out/", "--", "-charts"},
        {"export", "-qrj2", "-oout", "--calibration", "--format", "tiff", "charts"},
    };
    for (const auto& line : lines) {
        const ParseResult first = ParseArguments(line);
        ASSERT_TRUE(first.ok) << Joined(line) << ": " << first.error;
        const std::vector<std::string> rewritten = ArgumentsForOneJob(line, "--a b/c.kap", "o u/t/c.png");
        const ParseResult again = ParseArguments(rewritten);
        ASSERT_TRUE(again.ok) << Joined(rewritten) << ": " << again.error;
        EXPECT_EQ(Joined(again.options.files), "--a b/c.kap") << Joined(rewritten);
        EXPECT_EQ(again.options.outputDir, "o u/t/c.png") << Joined(rewritten);
        EXPECT_FALSE(again.options.outputIsFolder) << Joined(rewritten);
        EXPECT_EQ(again.options.exportFormat, first.options.exportFormat);
        EXPECT_EQ(again.options.settings.FrameSizeX, first.options.settings.FrameSizeX);
        EXPECT_EQ(again.options.jobs, first.options.jobs);
        EXPECT_EQ(again.options.calibration, first.options.calibration);
    }
}

}  // namespace
