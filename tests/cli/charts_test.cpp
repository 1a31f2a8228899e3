// zmt2conv on charts as they are found: damaged ones recovered with warnings naming the file,
// colour tables picked by --palette, the georeferencing info shows, and the OziExplorer
// calibration export --calibration writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "Pictures.h"
#include "RunProgram.h"
#include "support/CraftedCharts.h"
#include "support/Ozf2Bytes.h"

namespace {

using cli::Contains;
using cli::RunConv;
using cli::RunConvIn;

// Indexes the crafted charts by name. The tests look them up with at(), which throws on a
// misspelled name where operator[] would quietly supply an empty chart.
std::map<std::string, crafted::CraftedChart> SmallCases() {
    std::map<std::string, crafted::CraftedChart> cases;
    // The move is only a cast until the assignment runs, so the name is still intact when it is
    // used as the key.
    for (crafted::CraftedChart& c : crafted::CraftCharts(crafted::SmallChart())) cases[c.name] = std::move(c);
    return cases;
}

// Copies the bytes one for one, so expected texts can be compared down to their "\r\n" line ends.
std::string Text(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = testdata::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// One damaged chart and what the program must make of it. The status also decides which form of
// line is searched for the text: a warning for 0, a loading error otherwise.
struct DamageCase {
    const char* crafted;
    const char* command;
    int status;
    std::string said;  // on standard error, in the line that names the file
};

// convert and export, one file at a time and in worker processes: a chart that could be
// recovered is done with its warnings; one none of whose rows decode is refused.
TEST(Charts, DamagedChartsAreDoneWithWarningsNamingTheFile) {
    testdata::TempDir dir;
    const auto cases = SmallCases();
    // A text may be just part of the line: " of 150 rows are missing" starts with a space because
    // the number before it is left open.
    const std::vector<DamageCase> table = {
        {"index-zeroed", "convert", 0, "the row index does not agree with the rows: 150 of 150 rows found"},
        {"cut-at-60-percent", "export", 0, " of 150 rows are missing and left white"},
        {"IFM-7-rows-at-5", "export", 0,
         "the colour depth of IFM/ (7) and of the byte after the header (5) disagree; the rows are read at depth 5"},
        {"NGT-table-only", "convert", 0, "the chart has no RGB/ colour table; its NGT/ table (night) is used"},
        {"no-row-decodes", "export", 1, "no row of the chart decodes"},
    };
    // The same expectations hold for one job and for two, so messages and status must come through
    // unchanged from worker processes.
    for (const char* jobs : {"1", "2"}) {
        for (const DamageCase& c : table) {
            SCOPED_TRACE(std::string(c.crafted) + " -j " + jobs);
            const crafted::CraftedChart& chart = cases.at(c.crafted);
            const std::string name = std::string(c.crafted) + chart.extension;
            testdata::WriteFile(dir / name, chart.bytes);
            // The names are relative because the program starts in the folder, and its messages
            // repeat them as given. The intact chart shares the batch to show that damage in one
            // input does not affect what is said of another.
            std::vector<std::string> args = {c.command, "-q", "-j", jobs, name, "intact.kap"};
            // Options go right after the command word, giving "export --format png -q -j 1 ...";
            // convert takes no format here.
            if (std::string(c.command) == "export") args.insert(args.begin() + 1, {"--format", "png"});
            testdata::WriteFile(dir / "intact.kap", cases.at("intact").bytes);
            const cli::RunResult r = RunConvIn(dir.path().string(), args);
            EXPECT_EQ(r.status, c.status) << r.err;
            // What a line about this chart starts with. For status 1 it is "Error loading file
            // <name>! (", for status 0 "<name>: warning: ".
            const std::string lead = c.status ? "Error loading file " + name + "! (" : name + ": warning: ";
            bool said = false;
            // A chart can draw several warnings, so each line with the lead is tried and one match
            // is enough. The cut ends at the newline, which keeps a text from another line from
            // counting. Without a final newline the length is still larger than what is left, and
            // substr stops at the end.
            for (size_t at = r.err.find(lead); at != std::string::npos; at = r.err.find(lead, at + 1))
                said = said || Contains(r.err.substr(at, r.err.find('\n', at) - at), c.said);
            EXPECT_TRUE(said) << r.err;
            // Checked in the failing case as well: the status is then 1 for the whole batch, yet
            // nothing may be said of the good chart.
            EXPECT_FALSE(Contains(r.err, "intact.kap")) << r.err;
        }
    }
}

// The loader takes old ".nos" charts and ".no1" charts, whose every byte is stored plus 9.
TEST(Charts, NosAndNo1ChartsAreRead) {
    testdata::TempDir dir;
    const auto cases = SmallCases();
    for (const char* name : {"NOS-header", "every-byte-plus-9"}) {
        const crafted::CraftedChart& chart = cases.at(name);
        // A full path this time, since the program is started in the test's own current folder.
        const std::string file = (dir / (std::string(name) + chart.extension)).string();
        testdata::WriteFile(file, chart.bytes);
        const cli::RunResult r = RunConv({"info", file});
        EXPECT_EQ(r.status, 0) << r.err;
        // Reading these variants is ordinary work, not a recovery, so not even a warning may
        // appear.
        EXPECT_EQ(r.err, "");
        // The size comes from the chart's header, so finding 200 x 150 for the shifted file shows
        // that the 9 was taken off each byte before parsing.
        EXPECT_TRUE(Contains(r.out, "  BSB/KAP chart\n  picture 200 x 150, 8 bits per pixel")) << r.out;
    }
}

// One value of --palette and its outcome. The table name is empty where the run is refused, as
// there is no picture to compare then.
struct PaletteCase {
    std::string option;  // --palette's value, empty for none
    int status;
    std::string table;   // the table the picture's colours come from
    std::string said;    // on standard error
};

// Tells two refusals apart: "dusk" is a known name that this chart has no table for and fails as
// an input with status 1, while "purple" is no name at all and fails as a command line with status
// 2. "DAY" shows that letter case does not matter.
TEST(Charts, PaletteOptionPicksTheColourTable) {
    testdata::TempDir dir;
    const std::vector<uint8_t> chart = crafted::SmallChart();
    testdata::WriteFile(dir / "chart.kap", chart);
    const std::string refused = "Error loading file chart.kap! (the chart has no DSK/ colour table (dusk); it has RGB/ "
                                "(rgb), DAY/ (day), NGT/ (night))";
    const std::vector<PaletteCase> cases = {
        {"", 0, "RGB", ""}, {"night", 0, "NGT", ""}, {"DAY", 0, "DAY", ""}, {"dusk", 1, "", refused},
        {"purple", 2, "", "zmt2conv: --palette purple: expected rgb, day, dusk, night, red, grey, print or print-grey"},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE("--palette " + c.option);
        // The rounds share one output name. Without this, the refused "dusk" would find the
        // picture left by "DAY", and a round that wrote nothing could be judged by an older file.
        // Removing a file that is not there is no error.
        std::filesystem::remove(dir / "chart.png");
        std::vector<std::string> args = {"export", "--format", "png", "chart.kap"};
        // With an empty value the option is left out altogether, which tests the default table
        // rather than an empty argument.
        if (!c.option.empty()) args.insert(args.begin() + 1, {"--palette", c.option});
        const cli::RunResult r = RunConvIn(dir.path().string(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty expectation is found in any text, so the accepted rows are judged by their
        // status and colours.
        EXPECT_TRUE(Contains(r.err, c.said)) << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "chart.png"));
            continue;
        }
        const CxImage picture = cli::Load(dir / "chart.png");
        const auto table = crafted::ChartTable(chart, c.table);
        // Twelve is the number of colours in each table of the small chart. Comparing by index
        // also requires the exported PNG to keep a palette, with its entries in the chart's order.
        for (int k = 0; k < 12; ++k) {
            const CxPaletteEntry e = picture.GetPaletteColor(uint8_t(k));
            // The inner parentheses keep the macro from splitting its arguments at the commas
            // between the braces.
            EXPECT_EQ((std::array<uint8_t, 3>{e.red, e.green, e.blue}), table[size_t(k)]) << "entry " << k;
        }
    }
    // The option is for charts; other inputs are read as ever, and convert takes it too.
    cli::WriteColourPicture(dir / "photo.png", 40, 30);
    // A photo has no colour tables to choose from, so the empty error output below shows that the
    // option passes over it without a warning, even in one batch with a chart.
    const cli::RunResult r = RunConvIn(dir.path().string(), {"convert", "-q", "--palette", "night", "photo.png", "chart.kap"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Charts, InfoShowsTheTablesAndTheGeoreferencing) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "chart.kap", crafted::SmallChart());
    const cli::RunResult text = RunConvIn(dir.path().string(), {"info", "chart.kap"});
    // Stops here on failure, since each later check would only repeat that the output is missing.
    ASSERT_EQ(text.status, 0) << text.err;
    // Matched as one block, so the order of the lines counts too. The projection parameter keeps
    // its "-41.0", while the coordinates are printed as numbers and lose the trailing zero: -41.
    EXPECT_TRUE(Contains(text.out, "  chart name Small Test (T1)\n  chart scale 1:50000\n"
                                   "  colour tables RGB/ (rgb, 12 colours), DAY/ (day, 12 colours), NGT/ (night, 12 colours)\n"
                                   "  projection MERCATOR (projection parameter -41.0)\n  datum WGS84\n  depth units METRES\n"
                                   "  reference points 9 (pixel -> latitude, longitude)\n    0, 0 -> -41, 172.7\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out, "  border 5 points (latitude, longitude)\n    -41, 172.7\n")) << text.out;

    const cli::RunResult json = RunConvIn(dir.path().string(), {"info", "--json", "chart.kap"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The header's values, such as the scale and the projection parameter, are quoted strings;
    // coordinates, pixels and colour counts are bare numbers. The parts that end in the middle of
    // a list check only its first entry.
    for (const char* part :
         {"\"chartName\": \"Small Test\"", "\"chartNumber\": \"T1\"", "\"chartScale\": \"50000\"",
          "\"colourTables\": [{\"tag\": \"RGB/\", \"name\": \"rgb\", \"colours\": 12}, {\"tag\": \"DAY/\", \"name\": \"day\", "
          "\"colours\": 12}, {\"tag\": \"NGT/\", \"name\": \"night\", \"colours\": 12}]",
          "\"projection\": \"MERCATOR\"", "\"projectionParameter\": \"-41.0\"", "\"datum\": \"WGS84\"",
          "\"referencePoints\": [{\"x\": 0, \"y\": 0, \"latitude\": -41, \"longitude\": 172.7}, {\"x\": 100, ",
          "\"border\": [{\"latitude\": -41, \"longitude\": 172.7}, {"})
        EXPECT_TRUE(Contains(json.out, part)) << part << "\n" << json.out;
    // Each of the 9 reference points and 5 border points has one latitude, 14 in all, so this
    // checks the length of both lists whose first entries were matched above.
    EXPECT_EQ(cli::Count(json.out, "\"latitude\""), 9u + 5u);
}

// The calibration beside the picture: from a chart's reference points, or from an OZF2 map's
// own .map with the picture named in it; a warning where the input has none to give.
TEST(Charts, CalibrationIsWrittenBesideThePicture) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "chart.kap", crafted::SmallChart());
    // A picture of 100 x 70 on 2 by 2 tiles, four in all. Its calibration text below gives the
    // size padded to whole tiles, 128 x 128, so that the export can be seen to put the true size
    // in its place.
    testdata::WriteFile(dir / "map.ozf2", ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4)));
    const std::string ownMap =
        "OziExplorer Map Data File Version 2.2\r\nA map\r\nmap.ozf2\r\n1 ,Map Code,\r\nWGS 84,WGS 84,   0.0000,   "
        "0.0000,WGS 84\r\nPoint01,xy,    1,    2,in, deg,  41, 1.5,S, 172, 3.5,E, grid,   ,           ,           ,N\r\n"
        "IWH,Map Image Width/Height,128,128\r\n";
    // The shared name before the extension ties this file to map.ozf2; plain.ozf2 gets none, which
    // is what draws its warning.
    testdata::WriteFile(dir / "map.map", std::vector<uint8_t>(ownMap.begin(), ownMap.end()));
    testdata::WriteFile(dir / "plain.ozf2", ozf2bytes::BuildOzf2(64, 64, 1, 1, ozf2bytes::Tiles(1)));
    cli::WriteColourPicture(dir / "photo.png", 40, 30);
    // A folder apart from the inputs, as the calibration written for map.ozf2 is again called
    // map.map.
    std::filesystem::create_directory(dir / "out");

    const cli::RunResult r = RunConvIn(dir.path().string(), {"export", "-q", "--format", "gif", "--calibration", "-o", "out",
                                                             "chart.kap", "map.ozf2", "plain.ozf2", "photo.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An exact comparison: warnings come through despite -q, and the chart and the map that have a
    // calibration draw none. A calibration that cannot be given is no failure, hence status 0.
    EXPECT_EQ(r.err, "plain.ozf2: warning: no calibration written: the map has no .map calibration file beside it\n"
                     "photo.png: warning: no calibration written: only charts and OZF2 maps with their .map file carry a "
                     "calibration\n");
    const std::string chartMap = Text(dir / "out" / "chart.map");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(chartMap.rfind("OziExplorer Map Data File Version 2.2\r\nSmall Test\r\nchart.gif\r\n1 ,Map Code,\r\n"
                             "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n", 0),
              0u)
        << chartMap;
    EXPECT_TRUE(Contains(chartMap, "Map Projection,Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n")) << chartMap;
    // Signed degrees become whole degrees, minutes and a hemisphere: 172.7 gives 172 and 0.7 x 60
    // = 42 minutes E, and -41 gives 41 and 0 minutes S.
    EXPECT_TRUE(Contains(chartMap, "\r\nPoint01,xy,    0,    0,in, deg,  41,  0.000000,S, 172, 42.000000,E, grid,"))
        << chartMap;
    // The format has 30 point lines whatever is known; the chart fills 9, and the other 21 must be
    // there but blank.
    EXPECT_EQ(cli::Count(chartMap, ",in, deg,    ,        ,N,"), 30u - 9u);
    // The corners are pixel positions counted from 0, so a 200 x 150 picture ends at 199 and 149.
    // They run clockwise from the top left.
    EXPECT_TRUE(Contains(chartMap, "\r\nMMPNUM,4\r\nMMPXY,1,0,0\r\nMMPXY,2,199,0\r\nMMPXY,3,199,149\r\nMMPXY,4,0,149\r\n"))
        << chartMap;
    EXPECT_TRUE(Contains(chartMap, "\r\nIWH,Map Image Width/Height,200,150\r\n")) << chartMap;
    // Compared whole, since just two things may differ from the map's own file: the picture's
    // name, now map.gif, and the size, now 100,70. The point line is carried over as it was,
    // spacing included.
    EXPECT_EQ(Text(dir / "out" / "map.map"),
              "OziExplorer Map Data File Version 2.2\r\nA map\r\nmap.gif\r\n1 ,Map Code,\r\nWGS 84,WGS 84,   0.0000,   "
              "0.0000,WGS 84\r\nPoint01,xy,    1,    2,in, deg,  41, 1.5,S, 172, 3.5,E, grid,   ,           ,           ,N\r\n"
              "IWH,Map Image Width/Height,100,70\r\n");
    EXPECT_EQ(Text(dir / "map.map"), ownMap);
    // The first two belong to the inputs that were warned about; the last shows that no temporary
    // file stays behind.
    for (const char* absent : {"plain.map", "photo.map", "chart.map.tmp"})
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / absent)) << absent;

    // Beside the map, its own .map would be replaced: refused before any work.
    const cli::RunResult beside = RunConvIn(dir.path().string(), {"export", "--format", "png", "--calibration", "map.ozf2"});
    // Status 2 marks a command refused as a whole, unlike the 1 for an input that fails while
    // being worked on.
    EXPECT_EQ(beside.status, 2);
    EXPECT_TRUE(Contains(beside.err, "export --calibration would write map.map over map.map; give -o")) << beside.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "map.png"));
    EXPECT_EQ(Text(dir / "map.map"), ownMap);
}

// Takes one requirement at a time away from a good chart: the projection, the datum, then the
// reference points. The picture must still be exported with status 0, and the warning must name
// the reason.
TEST(Charts, ChartsWithoutAUsableGeoreferencingGetNoCalibration) {
    testdata::TempDir dir;
    const std::vector<uint8_t> small = crafted::SmallChart();
    // Built from a range, so zero bytes in the picture data are kept and the chart can be edited
    // as one string.
    const std::string text(small.begin(), small.end());
    struct Case {
        const char* from;
        const char* to;
        std::string said;
    };
    // Each replacement is as long as what it replaces (MERCATOR and GNOMONIC have 8 letters),
    // because the chart's row index holds byte positions. The line break before REF/ limits that
    // change to tags at the start of a line.
    const std::vector<Case> cases = {
        {"PR=MERCATOR", "PR=GNOMONIC",
         "OziExplorer files are written here for Mercator and transverse Mercator charts, not for GNOMONIC"},
        {"GD=WGS84", "GD=NAD27", "OziExplorer files are written here for charts on WGS 84 or NAD83, not for the datum NAD27"},
        {"\r\nREF/", "\r\nXXX/", "the chart has 0 usable reference points (REF/), 3 are needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string changed = text;
        // Changes each occurrence, not just the first: the nine reference points have a REF/ line
        // apiece, and the expected warning counts 0 of them.
        for (size_t at = changed.find(c.from); at != std::string::npos; at = changed.find(c.from, at + 1))
            changed.replace(at, std::strlen(c.from), c.to);
        ASSERT_EQ(changed.size(), text.size());  // the index still fits
        testdata::WriteFile(dir / "chart.kap", std::vector<uint8_t>(changed.begin(), changed.end()));
        const cli::RunResult r = RunConvIn(dir.path().string(), {"export", "--format", "bmp", "--calibration", "chart.kap"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared whole, so the edits themselves may not cause a damage warning about the chart.
        EXPECT_EQ(r.err, "chart.kap: warning: no calibration written: " + c.said + "\n");
        EXPECT_TRUE(std::filesystem::exists(dir / "chart.bmp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "chart.map"));
    }
}

}  // namespace
