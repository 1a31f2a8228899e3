// A collection converted in one go: zmt2conv -r walks a folder tree into a mirrored one, and
// -u leaves alone what is up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <map>
#include <set>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/ImageTypes.h"

namespace {

using cli::Contains;
using cli::RunConv;
namespace fs = std::filesystem;

// Two levels of folders, two dozen small maps of several formats (one name in two folders,
// extensions in either case), files that are no maps, and a folder without maps.
struct Collection {
    testdata::TempDir dir;
    fs::path root = dir / "charts";
    std::vector<std::string> maps;  // relative to root, with '/'

    Collection() {
        const char* const extensions[] = {"png", "BMP", "gif", "tif"};
        const uint32_t types[] = {ImageTypePng, ImageTypeBmp, ImageTypeGif, ImageTypeTiff};
        for (int folder = 0; folder < 4; ++folder)
            for (int file = 0; file < 6; ++file) {
                const int kind = (folder + file) % 4;
                // Folders 2 and 3 lie one level deeper; each folder has a "panel_0".
                const std::string name = (folder < 2 ? "set" + std::to_string(folder)
                                                     : "deep/set" + std::to_string(folder)) +
                                         "/panel_" + std::to_string(file) + "." + extensions[kind];
                fs::create_directories((root / name).parent_path());
                CxImage picture = testdata::MakeColourPicture(40 + file, 30 + folder, uint32_t(folder * 6 + file));
                if (types[kind] == ImageTypeGif) picture = testdata::MakePalettePicture(40 + file, 30, uint32_t(file));
                EXPECT_TRUE(picture.Save(Utf8FromPath(root / name), types[kind])) << name;
                maps.push_back(name);
            }
        fs::create_directories(root / "empty");
        testdata::WriteFile(root / "empty" / "notes.txt", {'h', 'i'});
        testdata::WriteFile(root / "set0" / "readme", {'h', 'i'});
        testdata::WriteFile(root / "set0" / "panel_0.png.bak", {1});
    }

    fs::path Output(const fs::path& out, const std::string& map, const char* extension) const {
        return (out / map).replace_extension(extension);
    }
    std::set<std::string> Expected(const char* extension) const {
        std::set<std::string> names;
        for (const std::string& map : maps) names.insert(fs::path(map).replace_extension(extension).generic_string());
        return names;
    }
};

std::set<std::string> FilesBeneath(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).generic_string());
    return names;
}

std::string Summary(const std::string& err) {
    const size_t at = err.rfind("zmt2conv: ");
    return at == std::string::npos ? "" : err.substr(at, err.find(", ", err.rfind("failed")) - at);
}

TEST(Collection, ConvertsATreeIntoAMirroredTreeAndUpdatesOnlyWhatChanged) {
    Collection c;
    const fs::path out = c.dir / "out" / "zmt2";  // made by the run
    const cli::RunResult first = RunConv({"convert", "-r", "-o", out.string(), c.root.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Summary(first.err), "zmt2conv: 24 files: 24 done, 0 failed");
    EXPECT_EQ(FilesBeneath(out), c.Expected(".zmt2"));
    // Every output is a whole ZMT2 file, found by walking the output tree too.
    const cli::RunResult verified = RunConv({"info", "-r", "--verify", out.string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(cli::Count(verified.out, "verified: sound"), 24u) << verified.out;

    // The inputs from long ago; a touched one is changed now, after its output was written.
    for (const std::string& map : c.maps)
        fs::last_write_time(c.root / map, fs::file_time_type::clock::now() - std::chrono::hours(1));
    struct Step {
        std::vector<int> touched;  // inputs changed before the run
        const char* jobs;
        const char* summary;
    };
    const Step steps[] = {
        {{}, "1", "zmt2conv: 24 files: 0 done, 24 up to date, 0 failed"},
        {{0, 19}, "1", "zmt2conv: 24 files: 2 done, 22 up to date, 0 failed"},
        {{6, 7, 23}, "3", "zmt2conv: 24 files: 3 done, 21 up to date, 0 failed"},  // workers
    };
    for (const Step& step : steps) {
        std::map<std::string, fs::file_time_type> before;
        for (const std::string& map : c.maps) before[map] = fs::last_write_time(c.Output(out, map, ".zmt2"));
        for (int i : step.touched) fs::last_write_time(c.root / c.maps[size_t(i)], fs::file_time_type::clock::now());
        const cli::RunResult r = RunConv({"convert", "-u", "-r", "-j", step.jobs, "-o", out.string(), c.root.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Summary(r.err), step.summary) << r.err;
        for (size_t i = 0; i < c.maps.size(); ++i) {
            const bool touched = std::find(step.touched.begin(), step.touched.end(), int(i)) != step.touched.end();
            EXPECT_EQ(fs::last_write_time(c.Output(out, c.maps[i], ".zmt2")) != before[c.maps[i]], touched)
                << c.maps[i];
        }
    }
    EXPECT_EQ(FilesBeneath(out).size(), 24u + 5u) << "only the five replaced outputs keep a .bak";
}

TEST(Collection, WithoutOutputFolderEachOutputGoesBesideItsInput) {
    Collection c;
    const cli::RunResult r = RunConv({"export", "-r", "--format", "jpeg", "-q", (c.root / "deep").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& map : c.maps) {
        const bool beneath = map.rfind("deep/", 0) == 0;
        const fs::path output = c.Output(c.root, map, ".jpeg");
        EXPECT_EQ(cli::Load(output).IsValid(), beneath) << output;
    }
}

// Run again beside the inputs, the outputs of the first run are in the tree too: each is its
// own output, and is passed over rather than written over itself or counted as a second
// writer of its name.
TEST(Collection, OutputsBesideTheInputsAreNoInputsTheNextTime) {
    for (const std::vector<std::string>& command : {std::vector<std::string>{"convert"},
                                                   std::vector<std::string>{"export", "--format", "jpeg"}}) {
        Collection c;
        SCOPED_TRACE(command[0]);
        for (const bool update : {false, true}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"-r", c.root.string()});
            if (update) args.push_back("-u");
            const cli::RunResult r = RunConv(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Summary(r.err), update ? "zmt2conv: 24 files: 0 done, 24 up to date, 0 failed"
                                             : "zmt2conv: 24 files: 24 done, 0 failed")
                << r.err;
        }
    }
}

// A batch killed half-way leaves whole outputs only; started again with -u it does the rest.
TEST(Collection, AKilledBatchAgainWithUpdateDoesOnlyTheRest) {
    testdata::TempDir dir;
    const fs::path root = dir / "charts", out = dir / "out";
    constexpr size_t kMaps = 8;
    for (size_t i = 0; i < kMaps; ++i) {
        const fs::path name = root / ("set" + std::to_string(i % 2)) / ("panel_" + std::to_string(i) + ".png");
        fs::create_directories(name.parent_path());
        cli::WriteColourPicture(name, 1000, 700);
    }
    const auto outputs = [&out] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            n += it->path().extension() == ".zmt2";
        return n;
    };
    cli::Process batch({"convert", "-r", "-q", "-o", out.string(), root.string()});
    ASSERT_TRUE(cli::WaitFor([&] { return outputs() >= 2; }, std::chrono::seconds(60)));
    batch.Signal(SIGKILL);
    batch.Finish();
    const size_t finished = outputs();
    ASSERT_LT(finished, kMaps) << "the batch ended before it was killed";
    const cli::RunResult rest = RunConv({"convert", "-r", "-u", "-o", out.string(), root.string()});
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(Summary(rest.err), "zmt2conv: 8 files: " + std::to_string(kMaps - finished) + " done, " +
                                     std::to_string(finished) + " up to date, 0 failed");
    EXPECT_EQ(outputs(), kMaps);
}

// Refused before any work, naming what is wrong; or, for what is no folder, the input failed.
TEST(Collection, AFolderWithoutInputsOrAnOutputFolderThatIsAFileIsRefused) {
    Collection c;
    const std::string empty = (c.root / "empty").string(), file = (c.root / "set0" / "readme").string();
    struct Case {
        std::vector<std::string> args;
        const char* error;  // "" when the input fails instead
        std::string named;
    };
    const Case cases[] = {
        {{"convert", "-r", empty}, "no input in folder", empty},
        {{"convert", "-r", (c.root / "set0").string(), empty}, "no input in folder", empty},  // nothing done
        {{"convert", "-r", "-o", file, (c.root / "set0").string()}, "is a file", file},
        {{"info", "-r", (c.root / "missing").string()}, "", ""},  // not a folder: a missing input
        {{"convert", (c.root / "set0").string()}, "", ""},         // without -r a folder is no input
    };
    for (const Case& test : cases) {
        const cli::RunResult r = RunConv(test.args);
        if (*test.error) {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(Contains(r.err, test.error) && Contains(r.err, test.named)) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(c.root / "set0" / "panel_1.zmt2"));
}

}  // namespace
