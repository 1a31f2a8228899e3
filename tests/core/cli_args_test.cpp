// The command line of zmt2conv: option parsing, ranges, and where outputs go.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/Args.h"
#include "cli/Jobs.h"
#include "support/TestData.h"

namespace {

// Runs command lines through the parser and the planner without converting a picture. Most tests
// are tables: Split cuts a line into arguments, ParseArguments turns them into options or an
// error, and the row tells which values or which piece of the message to expect. The planning
// tests go one step further and pass the parsed options to PlanJobs, which yields one job for each
// input or refuses the whole batch. They work on tiny files in a temporary folder, and one of them
// changes the current folder of the process for its duration.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        // Two spaces in a row give end == start, and nothing is added. A table line can therefore
        // hold neither an empty argument nor one with a space in it; there are no quotes.
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One command line and the settings it must lead to. A row states the defaults too, so an option
// that changes a setting it should leave alone is noticed.
struct GoodCase {
    const char* line;
    uint32_t frameX, frameY, mask, miniX, miniY, encoder, depth, quality;
    unsigned jobs;
    bool quiet;
    const char* outputDir;
    const char* files;  // joined with '|'
};

class ParseGood : public testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, SetsTheSettings) {
    const GoodCase& c = GetParam();
    ParseResult r = ParseArguments(Split(c.line));
    // The options are only worth comparing after a successful parse, so a failure ends the case
    // here and shows the parser's message.
    ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
    const EncodingOptions& s = r.options.settings;
    EXPECT_EQ(s.FrameSizeX, c.frameX);
    EXPECT_EQ(s.FrameSizeY, c.frameY);
    EXPECT_EQ(s.ZoomLevelsMask, c.mask);
    EXPECT_EQ(s.MiniFrameSizeX, c.miniX);
    EXPECT_EQ(s.MiniFrameSizeY, c.miniY);
    EXPECT_EQ(s.EncoderCode, c.encoder);
    EXPECT_EQ(s.ColorDepth, c.depth);
    EXPECT_EQ(s.JpegQuality, c.quality);
    EXPECT_EQ(r.options.jobs, c.jobs);
    EXPECT_EQ(r.options.quiet, c.quiet);
    EXPECT_EQ(r.options.outputDir, c.outputDir);
    std::string files;
    // Joining the names checks their number and order in one comparison: "a", "-b" and "--tile"
    // become "a|-b|--tile".
    for (const auto& f : r.options.files) files += (files.empty() ? "" : "|") + f;
    EXPECT_EQ(files, c.files);
}

// The first row shows the defaults: tiles of 160x160, mask 253, preview of 640x640, encoder 0,
// depth 1, quality 80 and one job. The others vary the spelling: a value after a space, after "="
// or joined to a short option, a capital X in a size, and options after the file. After "--" words
// are files even with a dash in front, and a lone "-" is a file as well. In the depth column,
// --depth 8 is 0 and --depth 24 is 1. The test names come from the lines, so no two lines may be
// equal.
INSTANTIATE_TEST_SUITE_P(
    Convert, ParseGood,
    testing::Values(
        GoodCase{"convert a.kap", 160, 160, 253, 640, 640, 0, 1, 80, 1, false, "", "a.kap"},
        GoodCase{"convert --tile 256x128 a.kap b.png", 256, 128, 253, 640, 640, 0, 1, 80, 1, false, "", "a.kap|b.png"},
        GoodCase{"convert --tile=32X512 --zoom none a", 32, 512, 0, 640, 640, 0, 1, 80, 1, false, "", "a"},
        GoodCase{"convert a --zoom=from50 --preview 128x1024", 160, 160, 255, 128, 1024, 0, 1, 80, 1, false, "", "a"},
        GoodCase{"convert --zoom from25 --tile-format jpeg --quality 1 a", 160, 160, 253, 640, 640, 1, 1, 1, 1, false, "",
                 "a"},
        GoodCase{"convert --tile-format tiff --depth 8 --quality=100 a", 160, 160, 253, 640, 640, 4, 0, 100, 1, false, "",
                 "a"},
        GoodCase{"convert --tile-format png --depth 24 -j 3 -q a", 160, 160, 253, 640, 640, 2, 1, 80, 3, true, "", "a"},
        GoodCase{"convert --tile-format bmp -j64 --quiet -o out a", 160, 160, 253, 640, 640, 3, 1, 80, 64, true, "out",
                 "a"},
        GoodCase{"convert -oout/ --jobs=2 a -- -b --tile", 160, 160, 253, 640, 640, 0, 1, 80, 2, false, "out/",
                 "a|-b|--tile"},
        GoodCase{"convert --output-dir=d - a", 160, 160, 253, 640, 640, 0, 1, 80, 1, false, "d", "-|a"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return testdata::ReadableName(info.param.line); });

// A line that must be refused and a piece of its message. Only the piece is compared, so the rest
// of the wording can change without touching the table.
struct BadCase {
    const char* line;
    const char* errorPart;
};

class ParseBad : public testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, RefusesWithAHint) {
    const BadCase& c = GetParam();
    ParseResult r = ParseArguments(Split(c.line));
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.line << " gave: " << r.error;
    // The message must fit on one line.
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// Numbers just outside a range pin down its ends: 31 and 513 for tiles, 127 and 1025 for the
// preview, 0 and 101 for the quality. "8o" ends in a letter and must not pass as 8, and
// 99999999999 is refused as a malformed size instead of being cut down to some smaller number. In
// "--tile -160x160" the word with the dash is taken as the option's value, so the message is about
// the size and not about an unknown option. An option known to one command must still be refused
// by a command that has no use for it.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseBad,
    testing::Values(BadCase{"", "no command"}, BadCase{"convrt a", "unknown command 'convrt'"},
                    BadCase{"--tile 160x160 convert a", "command"}, BadCase{"convert --tile 31x160 a", "32..512"},
                    BadCase{"convert --tile 160x513 a", "32..512"}, BadCase{"convert --tile 160 a", "WxH"},
                    BadCase{"convert --tile 160x a", "WxH"}, BadCase{"convert --tile -160x160 a", "WxH"},
                    BadCase{"convert --tile 99999999999x160 a", "WxH"},
                    BadCase{"convert --preview 127x640 a", "128..1024"},
                    BadCase{"convert --preview 640x1025 a", "128..1024"}, BadCase{"convert --quality 0 a", "1..100"},
                    BadCase{"convert --quality 101 a", "1..100"}, BadCase{"convert --quality 8o a", "1..100"},
                    BadCase{"convert --depth 16 a", "8 or 24"}, BadCase{"convert --zoom from10 a", "from25"},
                    BadCase{"convert --tile-format jpe a", "gif, jpeg"}, BadCase{"convert -j 0 a", "1..64"},
                    BadCase{"convert -j 65 a", "1..64"}, BadCase{"convert --threads 0 a", "1..256"},
                    BadCase{"export --format png --threads 257 a", "1..256"},
                    BadCase{"info --threads 2 a.zmt2", "does not apply to info"},
                    BadCase{"convert --bogus a", "unknown option --bogus"},
                    BadCase{"convert -x a", "unknown option -x"}, BadCase{"convert a --tile", "needs a value"},
                    BadCase{"convert -q5 a", "takes no value"}, BadCase{"convert --quiet=1 a", "takes no value"},
                    BadCase{"convert --format gif a", "does not apply to convert"},
                    BadCase{"convert --verify a", "does not apply to convert"}, BadCase{"convert", "no input files"},
                    BadCase{"convert -q", "no input files"}, BadCase{"export a.kap", "needs --format"},
                    BadCase{"export --format tifff a", "gif, jpeg"}, BadCase{"export --tile 64x64 --format gif a", "export"},
                    BadCase{"info -o out a.zmt2", "does not apply to info"}, BadCase{"info -j 2 a.zmt2", "info"},
                    BadCase{"info --json", "no input files"}, BadCase{"convert --output-dir= a", "empty"},
                    BadCase{"convert --palette sepia a", "expected rgb, day, dusk, night, red, grey, print or print-grey"},
                    BadCase{"export --format png a --palette", "needs a value"},
                    BadCase{"convert --calibration a", "does not apply to convert"},
                    BadCase{"info --palette night a.kap", "does not apply to info"},
                    BadCase{"export --format png --calibration=yes a", "takes no value"},
                    BadCase{"convert --colours fine a", "expected compatible or best"},
                    BadCase{"convert --dither=1 a", "takes no value"},
                    BadCase{"info --colours best a.zmt2", "does not apply to info"},
                    BadCase{"info -u a.zmt2", "does not apply to info"},
                    BadCase{"convert --recursive=yes a", "takes no value"}),
    [](const testing::TestParamInfo<BadCase>& info) { return testdata::ReadableName(info.param.line); });

// Each file gets the threads asked for, or an equal share of the cores among the files
// converted at once.
TEST(ParseArguments, ThreadsPerFile) {
    // The number of cores is an input of the case, so the results do not depend on the machine
    // that runs the test.
    struct Case {
        const char* line;
        unsigned cores;
        unsigned threads;
    } const cases[] = {
        {"convert a", 2, 2},           {"convert a b c d", 8, 8},       {"convert -j 2 a b c d", 8, 4},
        {"convert -j 3 a b c d", 8, 2}, {"convert -j 4 a b", 8, 4},      {"convert -j 4 a b c d", 2, 1},
        {"convert --threads 3 a", 2, 3}, {"export --format png -j 2 --threads 5 a b", 8, 5},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseArguments(Split(c.line));
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        // With -j 3 on 8 cores each file gets 8 / 3, rounded down to 2. With -j 4 but two files,
        // only two run at once, so each gets 4. Four files on 2 cores still get 1 each, never 0. A
        // number given with --threads is taken as it is, even 3 on 2 cores.
        EXPECT_EQ(ThreadsPerFile(r.options, r.options.files.size(), c.cores), c.threads) << c.line << ", " << c.cores;
    }
}

// The colour reduction of 8-bit output, for convert and for an export to gif; dithering acts
// only on a palette of the picture's own, so alone it is warned about.
TEST(ParseArguments, ColourReduction) {
    // The expected reduction, the dither flag and whether a warning about --dither is due. A lone
    // --dither leaves the colours compatible and still sets the flag to 1; the warning is what
    // tells the user.
    struct Case {
        const char* line;
        uint32_t colours;
        uint32_t dither;
        bool warned;
    } const cases[] = {
        {"convert a", ColourCompatible, 0, false},
        {"convert --colours best a", ColourBest, 0, false},
        {"convert --colours=best --dither a", ColourBest, 1, false},
        {"convert --colours compatible a", ColourCompatible, 0, false},
        {"convert --dither a", ColourCompatible, 1, true},
        {"export --format gif --colours best --dither a", ColourBest, 1, false},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseArguments(Split(c.line));
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.options.settings.ColourReduction, c.colours) << c.line;
        // The flag is read from the operation built out of the options, so this also checks that
        // it is passed on from the command line.
        EXPECT_EQ(r.options.Operation().encoding.Dither, c.dither) << c.line;
        bool warned = false;
        // Only warnings that mention --dither count, so a warning about something else does not
        // upset the case.
        for (const std::string& w : OptionWarnings(r.options)) warned |= w.find("--dither") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.line;
    }
}

// Short options may share one dash: "-ru" sets both flags, and in "-qj2" the last letter takes the
// rest of the word as its value. The rows with a single flag check that neither flag sets the
// other.
TEST(ParseArguments, RecursiveAndUpdate) {
    struct Case {
        const char* line;
        bool recursive, update;
    };
    for (const Case& c : {Case{"convert -ru d", true, true}, Case{"export --format png --update -q d", false, true},
                          Case{"info -r d", true, false}, Case{"convert -qj2 --recursive d", true, false},
                          Case{"convert d", false, false}}) {
        ParseResult r = ParseArguments(Split(c.line));
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.options.recursive, c.recursive) << c.line;
        EXPECT_EQ(r.options.update, c.update) << c.line;
    }
}

// Several of these lines would be refused without the help option: "convert --help" and "info
// --json --help" have no input, and "export -h a" has no format. Asking for help must come before
// those checks.
TEST(ParseArguments, HelpWinsOverEverythingElse) {
    for (const char* line : {"--help", "-h", "help", "convert --help", "export -h a", "info --json --help"}) {
        ParseResult r = ParseArguments(Split(line));
        EXPECT_TRUE(r.ok) << line;
        EXPECT_EQ(r.options.command, CliCommand::Help) << line;
    }
}

TEST(ParseArguments, ExportAndInfoOptions) {
    ParseResult e = ParseArguments(Split("export --format=tiff -o dir x.zmt2"));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.options.command, CliCommand::Export);
    // Export formats use the same numbers as the tile formats in the tables: 1 for jpeg, 2 for
    // png, 4 for tiff.
    EXPECT_EQ(e.options.exportFormat, 4);
    EXPECT_EQ(e.options.palette, "");
    EXPECT_FALSE(e.options.calibration);
    ParseResult chart = ParseArguments(Split("export --format png --calibration --palette=NGT x.kap"));
    ASSERT_TRUE(chart.ok) << chart.error;
    EXPECT_TRUE(chart.options.calibration);
    // The palette stays as it was typed, "NGT" here and "Night" below, so code that uses it must
    // not expect one fixed spelling.
    EXPECT_EQ(chart.options.palette, "NGT");
    ParseResult night = ParseArguments(Split("convert --palette Night x.kap"));
    ASSERT_TRUE(night.ok) << night.error;
    EXPECT_EQ(night.options.palette, "Night");
    ParseResult i = ParseArguments(Split("info --verify --json a.zmt2"));
    ASSERT_TRUE(i.ok) << i.error;
    EXPECT_EQ(i.options.command, CliCommand::Info);
    EXPECT_TRUE(i.options.verify);
    EXPECT_TRUE(i.options.json);
}

// Habits from other tools: format names in any case with the usual aliases, bundled short
// options, --version anywhere, the export's own quality, and warnings for options that do
// nothing with the chosen format.
TEST(ParseArguments, Conventions) {
    // There are two qualities, and --quality sets the one that belongs to the command. "export
    // --quality 40" gives 40 and leaves the tile quality at 80; "convert --quality 55" gives 55
    // and leaves the export quality at 90. An export format of -1 means that none was named, as in
    // "export -o b.jpg a". With the default tile format neither --depth nor --quality has an
    // effect, which makes two warnings.
    struct Case {
        const char* line;
        CliCommand command;
        int exportFormat;       // -2: not checked
        uint32_t encoder;       // tile format
        unsigned jobs;
        bool quiet;
        uint8_t exportQuality;
        uint32_t jpegQuality;
        size_t warnings;
    } cases[] = {
        {"export --format JPG a", CliCommand::Export, 1, 0, 1, false, 90, 80, 0},
        {"export --format Tif a", CliCommand::Export, 4, 0, 1, false, 90, 80, 0},
        {"export --format PNG --quality 40 a", CliCommand::Export, 2, 0, 1, false, 40, 80, 1},
        {"export --format jpeg --quality 40 a", CliCommand::Export, 1, 0, 1, false, 40, 80, 0},
        {"export -o b.jpg a", CliCommand::Export, -1, 0, 1, false, 90, 80, 0},
        {"convert --tile-format JPEG --quality 55 a", CliCommand::Convert, -2, 1, 1, false, 90, 55, 0},
        {"convert --tile-format jpg --depth 8 a", CliCommand::Convert, -2, 1, 1, false, 90, 80, 0},
        {"convert --depth 24 --quality 70 a", CliCommand::Convert, -2, 0, 1, false, 90, 70, 2},
        {"convert --tile-format tiff --depth 8 a", CliCommand::Convert, -2, 4, 1, false, 90, 80, 0},
        {"convert -qj2 a b", CliCommand::Convert, -2, 0, 2, true, 90, 80, 0},
        {"convert -qj 3 a", CliCommand::Convert, -2, 0, 3, true, 90, 80, 0},
        {"convert a --version", CliCommand::Version, -2, 0, 1, false, 90, 80, 0},
        {"--version", CliCommand::Version, -2, 0, 1, false, 90, 80, 0},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseArguments(Split(c.line));
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        const CliOptions& o = r.options;
        EXPECT_EQ(o.command, c.command) << c.line;
        // For --version only the command matters; the other columns of those rows are not
        // compared.
        if (c.command == CliCommand::Version) continue;
        if (c.exportFormat != -2) {
            EXPECT_EQ(o.exportFormat, c.exportFormat) << c.line;
        }
        EXPECT_EQ(o.settings.EncoderCode, c.encoder) << c.line;
        EXPECT_EQ(o.jobs, c.jobs) << c.line;
        EXPECT_EQ(o.quiet, c.quiet) << c.line;
        EXPECT_EQ(o.exportQuality, c.exportQuality) << c.line;
        EXPECT_EQ(o.settings.JpegQuality, c.jpegQuality) << c.line;
        EXPECT_EQ(OptionWarnings(o).size(), c.warnings) << c.line;
    }
    // In a bundle the message names the letter that is wrong, "-x", and not the whole word "-qx".
    ParseResult bad = ParseArguments(Split("convert -qx a"));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("unknown option -x"), std::string::npos) << bad.error;
}

// An input, the folder for outputs (empty for the input's own folder), the new extension with its
// dot, and the path that must result.
struct NameCase {
    const char* input;
    const char* outputDir;
    const char* extension;
    const char* expected;
};

class OutputNames : public testing::TestWithParam<NameCase> {};

TEST_P(OutputNames, ReplaceTheExtensionOfTheName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(OutputPath(c.input, c.outputDir, c.extension), c.expected);
}

// The extension starts at the last dot of the file name, so "a.b.png" keeps "a.b", and the dot in
// the folder "maps.v2" does not count. A dot at either end counts too: "map." becomes "map.gif",
// and ".hidden" is all extension and becomes ".zmt2". A folder that already ends in a separator
// gets no second one. "chart.zmt2" comes out unchanged: this step only makes names, and refusing
// to write over an input is left to the planning.
const NameCase kNameCases[] = {
    {"chart.kap", "", ".zmt2", "chart.zmt2"},
    {"a.b.png", "", ".zmt2", "a.b.zmt2"},
    {"noext", "", ".zmt2", "noext.zmt2"},
    {"map.", "", ".gif", "map.gif"},
    {".hidden", "", ".zmt2", ".zmt2"},
    {"maps.v2/chart", "", ".zmt2", "maps.v2/chart.zmt2"},
    {"maps.v2/chart.KAP", "", ".zmt2", "maps.v2/chart.zmt2"},
    {"/abs/dir/x.tif", "", ".jpeg", "/abs/dir/x.jpeg"},
    {"in/chart.kap", "out/", ".tiff", "out/chart.tiff"},
    {"chart.zmt2", "", ".zmt2", "chart.zmt2"},
#ifdef _WIN32
    // The folder joined with the system's separator; a backslash ends a folder name too.
    {"in/chart.kap", "out", ".zmt2", "out\\chart.zmt2"},
    {"C:\\maps.v2\\chart", "", ".zmt2", "C:\\maps.v2\\chart.zmt2"},
    {"in\\chart.kap", "D:\\out\\", ".tiff", "D:\\out\\chart.tiff"},
#else
    {"in/chart.kap", "out", ".zmt2", "out/chart.zmt2"},
#endif
};

INSTANTIATE_TEST_SUITE_P(
    Naming, OutputNames, testing::ValuesIn(kNameCases),
    [](const testing::TestParamInfo<NameCase>& info) {
        // All three parts go into the test name, because "in/chart.kap" occurs with more than one
        // folder and extension, and test names must be unique.
        return testdata::ReadableName(std::string(info.param.input) + " into " + info.param.outputDir + " as " +
                                      info.param.extension);
    });

// One byte is enough for each input, since a plan is accepted or refused here without the content
// being a picture.
TEST(PlanJobs, RefusesBadInputsBeforeAnyWork) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "a.kap", {1});
    testdata::WriteFile(dir / "a.png", {1});
    testdata::WriteFile(dir / "b.png", {1});
    // A folder with the name of a chart serves twice: as an input that cannot be read, and as a
    // detour in "sub.kap/../a.kap", which is the same file as "a.kap".
    std::filesystem::create_directory(dir / "sub.kap");
    const std::string d = dir.path().string() + "/";
    // The arguments are given as a list, not through Split, because the path of the temporary
    // folder may contain spaces. a.kap and a.png clash since both lead to a.zmt2, and exporting
    // b.png to png would land on b.png itself. With one input, -o may name a file, as in
    // "a.kap.tif"; with two inputs the same word has to be a folder, and there is none. The long
    // form --output-dir means a folder even if the name has an extension.
    struct Case {
        std::vector<std::string> line;
        const char* errorPart;  // nullptr: accepted
    } cases[] = {
        {{"convert", d + "a.kap", d + "b.png"}, nullptr},
        {{"convert", "-o", d + "nowhere", d + "a.kap"}, "does not exist"},
        {{"convert", d + "a.kap", d + "a.png"}, "would both write"},
        {{"convert", d + "a.kap", d + "a.kap"}, "would both write"},
        {{"convert", d + "a.kap", d + "sub.kap/../a.kap"}, "would both write"},
        // Inputs that cannot be read are planned; the batch reports them.
        {{"convert", d + "missing.kap", d + "sub.kap"}, nullptr},
        {{"convert", d + "a.kap", "-o", d, d + "../" + dir.path().filename().string() + "/a.png"}, "would both write"},
        {{"export", "--format", "png", d + "a.kap", d + "b.png"}, "over its own input"},
        {{"export", "--format", "png", d + "a.kap", d + "sub.kap/../b.png"}, "over its own input"},
        {{"export", "-o", d + "a.kap.tif", d + "a.kap"}, nullptr},
        {{"export", "-o", d + "a.kap.tif", d + "a.kap", d + "a.png"}, "does not exist"},
        {{"export", "-o", d + "out.webp", d + "a.kap"}, "cannot tell the format"},
        {{"convert", "-o", d + "out", d + "a.kap"}, "needs an extension"},
        {{"convert", "--output-dir", d + "a.zmt2", d + "a.kap"}, "does not exist"},
        {{"export", "--format", "gif", d + "a.kap", d + "a.png"}, "would both write"},
        {{"info", d + "a.kap", d + "a.kap"}, nullptr},  // nothing is written
    };
    for (const Case& c : cases) {
        ParseResult r = ParseArguments(c.line);
        // The lines parse without error, so a refusal below comes from the planning.
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<FileJob> jobs;
        std::string error;
        const bool ok = PlanJobs(r.options, jobs, error);
        if (!c.errorPart) {
            EXPECT_TRUE(ok) << error;
            // An accepted plan has a job for each input, also for those that cannot be read.
            EXPECT_EQ(jobs.size(), r.options.files.size());
        } else {
            EXPECT_FALSE(ok) << c.line.back();
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

// Only the last extension is replaced, so "m.b.kap" becomes "m.b.zmt2". An export takes its
// extension from the format, an existing folder after -o is used as a folder, and info has an
// empty output because it writes nothing.
TEST(PlanJobs, OutputsFollowTheCommand) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "m.b.kap", {1});
    const std::string in = (dir / "m.b.kap").string();
    struct Case {
        std::vector<std::string> line;
        std::string expected;
    } cases[] = {
        {{"convert", in}, (dir / "m.b.zmt2").string()},
        {{"export", "--format", "jpeg", in}, (dir / "m.b.jpeg").string()},
        {{"export", "--format", "tiff", "-o", dir.path().string(), in}, (dir / "m.b.tiff").string()},
        {{"info", in}, ""},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseArguments(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<FileJob> jobs;
        std::string error;
        ASSERT_TRUE(PlanJobs(r.options, jobs, error)) << error;
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].input, in);
        EXPECT_EQ(jobs[0].output, c.expected);
    }
}

// Two spellings of one output are one output, also before it exists: relative and "./",
// absolute, and through a linked folder.
TEST(PlanJobs, OneOutputHoweverItIsSpelled) {
    // The input exists but its output does not, so the planner cannot find out that two outputs
    // are one by looking at the output files; it has to compare the places they would be written
    // to.
    testdata::TempDir dir;
    std::filesystem::create_directory(dir / "real");
    testdata::WriteFile(dir / "real/c.kap", {1});
    std::error_code noLink;  // folder links cannot be made everywhere (Wine)
    std::filesystem::create_directory_symlink(dir / "real", dir / "link", noLink);
    // The current folder belongs to the whole process. It is noted here and put back at the end,
    // since the relative paths in the table only work from inside the temporary folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::vector<std::vector<std::string>> lines = {
        {"convert", "real/c.kap", "./real/c.kap"},
        {"convert", "real/c.kap", (dir / "real/c.kap").string()},
        {"convert", "link/c.kap", "real/c.kap"},
        {"export", "--format", "gif", "-j", "2", "real//c.kap", "link/../real/c.kap"},
    };
    for (const auto& line : lines) {
        // The last two words of a line are its inputs. Without folder links only the line whose
        // first input starts with "link/" is left out; rfind with position 0 tests just the start
        // of the word.
        if (noLink && line[line.size() - 2].rfind("link/", 0) == 0) continue;
        ParseResult r = ParseArguments(line);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<FileJob> jobs;
        std::string error;
        EXPECT_FALSE(PlanJobs(r.options, jobs, error)) << line[line.size() - 2] << " " << line.back();
        EXPECT_NE(error.find("would both write"), std::string::npos) << error;
        // Planning must leave the disk as it was, even when it refuses.
        EXPECT_FALSE(std::filesystem::exists(dir / "real/c.zmt2"));
    }
    // Put back before the temporary folder's object ends, so that later tests do not resolve
    // relative paths inside it.
    std::filesystem::current_path(before);
}

// One unreadable input must not stop the others: the plan succeeds, and the reason travels with
// the job in its problem field. Jobs keep the order of the inputs, which the indices below rely
// on.
TEST(PlanJobs, InputsThatCannotBeReadCarryTheirReason) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "a.kap", {1});
    std::filesystem::create_directory(dir / "sub.kap");
    ParseResult r = ParseArguments({"convert", (dir / "a.kap").string(), (dir / "none.kap").string(),
                                    (dir / "sub.kap").string()});
    ASSERT_TRUE(r.ok);
    std::vector<FileJob> jobs;
    std::string error;
    ASSERT_TRUE(PlanJobs(r.options, jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 3u);
    // An empty problem marks an input that can be worked on.
    EXPECT_EQ(jobs[0].problem, "");
    // The whole text is compared, here and for the folder below, so the wording must be the same
    // on every system the tests run on.
    EXPECT_EQ(jobs[1].problem, "No such file or directory");
    EXPECT_EQ(jobs[2].problem, "Is a directory");
}

}  // namespace
