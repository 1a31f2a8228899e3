// zmt2conv never loses a file when it replaces one: two converts of one output at once, a
// convert stopped at each step of the replacement, a folder or a device in the way, links
// planted at names it could use, the longest legal output name, and a ".bak" with nothing to
// replace. The stops and faults are armed in zmt2conv_faults (tests/cli/zmt2conv_faults.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/Status.h"
#include "support/CraftedCharts.h"
#include "support/OtherUser.h"

namespace {

using cli::Contains;
using testdata::FolderNames;
using testdata::ReadFile;
using testdata::WorkNames;
using testdata::WriteFile;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};
const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};

// Sets an environment variable for the programs started while the object lives; its value
// before comes back afterwards.
class Environment {
public:
    Environment(const char* name, const char* value) : m_name(name) {
        if (const char* before = std::getenv(name)) m_before = before;
        testdata::SetEnvironment(name, value);
    }
    ~Environment() { testdata::SetEnvironment(m_name, m_before ? m_before->c_str() : nullptr); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_before;
};


cli::RunResult RunFaults(const std::vector<std::string>& args) {
    return cli::Process(args, "", ZMT2CONV_FAULTS_PATH).Finish();
}

bool Verified(const fs::path& file) { return cli::RunConv({"info", "--verify", file.string()}).status == 0; }

// Two converts of one input to one output, with different tile formats, started together: both
// succeed, the output is the whole file of one, and the ".bak" the whole file of the other.
TEST(OutputReplacement, TwoConvertsOfOneOutputAtOnce) {
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 900, 700).string();
    Environment fixed("SOURCE_DATE_EPOCH", "1");
    const std::vector<std::string> a = {"convert", "-q", "--tile-format", "png", "--tile", "64x64", input};
    const std::vector<std::string> b = {"convert", "-q", "--tile-format", "bmp", "--tile", "64x64", input};
    const fs::path out = dir / "map.zmt2", bak = dir / "map.zmt2.bak";
    std::vector<Bytes> whole;  // the file of each, written alone
    for (const auto& args : {a, b}) {
        ASSERT_EQ(cli::RunConv(args).status, 0);
        whole.push_back(ReadFile(out));
    }
    ASSERT_NE(whole[0], whole[1]);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        WriteFile(out, kPrevious);
        fs::remove(bak);
        cli::Process first(a), second(b);
        const cli::RunResult r1 = first.Finish(), r2 = second.Finish();
        EXPECT_EQ(r1.status, 0) << r1.err;
        EXPECT_EQ(r2.status, 0) << r2.err;
        const Bytes output = ReadFile(out), backup = ReadFile(bak);
        EXPECT_TRUE((output == whole[0] && backup == whole[1]) || (output == whole[1] && backup == whole[0]))
            << "the output and its .bak are not the two whole files";
        EXPECT_TRUE(Verified(out));
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"map.png", "map.zmt2", "map.zmt2.bak"}));
    }
}

// A convert ends at once at a step of the replacement, as a killed one does: the output's name
// holds a whole file (on a file system without links it is empty only between the two
// renames), the ".bak" is untouched, and the next convert settles what was left and keeps the
// right previous file.
TEST(OutputReplacement, ConvertStoppedAtEachStepIsSettledByTheNext) {
    struct Case {
        const char* step;
        bool links;
        const char* outputAfterStop;  // "previous", "new" or "nothing"
        const char* backupAfterNext;  // "previous" or "new": the stopped convert's file
    };
    const Case cases[] = {
        {"flush", true, "previous", "previous"},          {"link", true, "previous", "previous"},
        {"place", true, "previous", "previous"},          {"keep-backup", true, "new", "new"},
        {"move-aside", false, "previous", "previous"},    {"place", false, "nothing", "previous"},
        {"keep-backup", false, "new", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.links ? "" : ", no links"));
        testdata::TempDir dir;
        const std::string input = cli::WriteColourPicture(dir / "map.png", 300, 200).string();
        const fs::path out = dir / "map.zmt2", bak = dir / "map.zmt2.bak";
        WriteFile(out, kPrevious);
        WriteFile(bak, kOlder);
        cli::RunResult stopped;
        {
            Environment stop("ZMT2_TEST_REPLACE_STOP", c.step);
            Environment links("ZMT2_TEST_NO_LINKS", c.links ? nullptr : "1");
            stopped = RunFaults({"convert", "-q", input});
        }
        EXPECT_EQ(stopped.status, 137) << "the step was never reached: " << stopped.err;
        Bytes stoppedFile;
        const std::string state = c.outputAfterStop;
        if (state == "nothing") {
            EXPECT_FALSE(fs::exists(out));
        } else if (state == "previous") {
            EXPECT_EQ(ReadFile(out), kPrevious);
        } else {
            EXPECT_TRUE(Verified(out)) << "the output name holds a partial file";
            stoppedFile = ReadFile(out);
        }
        EXPECT_EQ(ReadFile(bak), kOlder);
        EXPECT_FALSE(WorkNames(dir.path()).empty()) << "a stopped convert leaves its files";

        fs::create_directory(dir / "next");
        const std::string next = cli::WriteColourPicture(dir / "next" / "map.png", 90, 70).string();
        const cli::RunResult again = cli::RunConv({"convert", "-q", "-o", dir.path().string(), next});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(Verified(out));
        EXPECT_EQ(cli::Load(out).GetWidth(), 90u);
        EXPECT_EQ(ReadFile(bak), std::string(c.backupAfterNext) == "new" ? stoppedFile : kPrevious);
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"map.png", "map.zmt2", "map.zmt2.bak", "next"}));
    }
}

// A step that fails: the convert or export fails with the system's reason, and the output and
// its ".bak" are as they were.
TEST(OutputReplacement, FailedStepLeavesTheOutputAsItWas) {
    struct Case {
        std::vector<std::string> args;
        const char* output;
        const char* step;
        bool links;
    };
    const Case cases[] = {
        {{"convert", "-q"}, "map.zmt2", "flush", true},
        {{"convert", "-q"}, "map.zmt2", "place", true},
        {{"convert", "-q"}, "map.zmt2", "keep-backup", true},
        {{"convert", "-q"}, "map.zmt2", "keep-backup", false},
        {{"export", "-q", "--format", "gif"}, "map.gif", "create", true},
        {{"export", "-q", "--format", "gif"}, "map.gif", "place", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.step);
        testdata::TempDir dir;
        const std::string input = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
        const fs::path out = dir / c.output;
        WriteFile(out, kPrevious);
        WriteFile(dir / (std::string(c.output) + ".bak"), kOlder);
        Environment fail("ZMT2_TEST_REPLACE_FAIL", c.step);
        Environment links("ZMT2_TEST_NO_LINKS", c.links ? nullptr : "1");
        std::vector<std::string> args = c.args;
        args.push_back(input);
        const cli::RunResult r = RunFaults(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "Error while creating/saving file " + out.string() + "! (" + std::strerror(EIO) + ")"))
            << r.err;
        EXPECT_EQ(ReadFile(out), kPrevious);
        EXPECT_EQ(ReadFile(dir / (std::string(c.output) + ".bak")), kOlder);
        EXPECT_EQ(FolderNames(dir.path()).size(), 3u) << "another file was left";
    }
}

#ifndef _WIN32
// Each look at a name fails in turn as a flaky disk makes it fail (strace makes the n-th stat of
// the run fail with EIO or EACCES): the convert fails with the previous output in place, or
// succeeds with it as the ".bak"; never exit 0 without it.
TEST(OutputReplacement, FailedStatAtEachStepNeverLosesThePreviousFile) {
    const std::string strace = "/usr/bin/strace";
    const Environment noLeakCheck("ASAN_OPTIONS", cli::AsanOptionsWithoutLeakCheck().c_str());
    testdata::TempDir dir, logs;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
    const fs::path out = dir / "map.zmt2", bak = dir / "map.zmt2.bak";
    const std::string log = (logs / "trace").string();
    const auto traced = [&](const std::string& inject) {
        std::vector<std::string> args = {"-f", "-qq", "-o", log, "-e", "trace=newfstatat"};
        if (!inject.empty()) args.insert(args.end(), {"-e", inject});
        args.insert(args.end(), {ZMT2CONV_PATH, "convert", "-q", "--threads", "1", input});
        return cli::Process(args, "", strace).Finish();
    };
    WriteFile(out, kPrevious);
    if (!fs::exists(strace) || traced("").status != 0) GTEST_SKIP() << "strace cannot trace here; not checked";
    // From the first look in the folder on: the loader's own stats before it only stop the start.
    const Bytes trace = ReadFile(log);
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    size_t stats = 0, first = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!Contains(line, "newfstatat(")) continue;
        ++stats;
        if (first == 0 && Contains(line, dir.path().string())) first = stats;
    }
    ASSERT_GT(first, 0u) << "no stat of the folder was seen";
    ASSERT_GT(stats, first + 5) << "the run looks at fewer names than the replacement does";
    for (const char* fault : {"EIO", "EACCES"}) {
        for (size_t when = first; when <= stats; ++when) {
            SCOPED_TRACE(std::string(fault) + " at stat " + std::to_string(when));
            WriteFile(out, kPrevious);
            WriteFile(bak, kOlder);
            const cli::RunResult r = traced("inject=newfstatat:error=" + std::string(fault) + ":when=" + std::to_string(when));
            if (r.status == 0) {
                EXPECT_EQ(ReadFile(bak), kPrevious) << "the previous file was replaced without its .bak";
                EXPECT_TRUE(Verified(out));
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_EQ(ReadFile(out), kPrevious);
                EXPECT_EQ(ReadFile(bak), kOlder);
            }
        }
    }
}

// The file goes out in large writes, and once the new file has its name the folder is flushed,
// so that the rename outlasts a power loss; both seen in the system calls of a convert.
TEST(OutputReplacement, LargeWritesAndTheFolderFlushedAfterTheRename) {
    const std::string strace = "/usr/bin/strace";
    const Environment noLeakCheck("ASAN_OPTIONS", cli::AsanOptionsWithoutLeakCheck().c_str());
    testdata::TempDir dir, logs;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 900, 700).string();
    const std::string log = (logs / "trace").string();
    const cli::RunResult r =
        cli::Process({"-f", "-qq", "-y", "-o", log, "-e", "trace=write,rename,renameat,renameat2,fsync,fdatasync",
                      ZMT2CONV_PATH, "convert", "-q", "--tile", "64x64", "--tile-format", "bmp", "--depth", "24", input},
                     "", strace)
            .Finish();
    if (!fs::exists(strace) || r.status != 0) GTEST_SKIP() << "strace cannot trace here; not checked: " << r.err;
    const Bytes trace = ReadFile(log);
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    const std::string folder = fs::canonical(dir.path()).string();
    size_t writes = 0;
    bool renamed = false, flushedAfter = false;
    for (std::string line; std::getline(lines, line);) {
        if (Contains(line, " write(") && Contains(line, ".tmp>")) ++writes;
        if (Contains(line, "rename") && Contains(line, "map.zmt2\"")) renamed = true, flushedAfter = false;
        if (renamed && Contains(line, "fsync(") && Contains(line, "<" + folder + ">")) flushedAfter = true;
    }
    const uintmax_t size = fs::file_size(dir / "map.zmt2");
    ASSERT_GT(size, uintmax_t(1) << 20);
    EXPECT_GT(writes, 0u);
    EXPECT_LE(writes, size / 65536) << size << " bytes in " << writes << " writes";
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(flushedAfter) << "the folder was not flushed after the new file took its name";
}
#endif

#ifndef _WIN32
// A folder this user may not write: the reason is "Permission denied", for the converted file
// and the exported picture alike, and nothing is left in it. Run as user nobody (needs root).
TEST(OutputReplacement, FolderTheUserMayNotWriteSaysPermissionDenied) {
    testdata::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string input = cli::WriteColourPicture(dir / "source.png", 60, 40).string();
    const std::vector<std::string> before = FolderNames(dir.path());
    for (const char* format : {"zmt2", "png"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir / (std::string("map.") + format);
        const std::vector<std::string> args =
            std::string(format) == "zmt2" ? std::vector<std::string>{"convert", "-q", "-o", out.string(), input}
                                          : std::vector<std::string>{"export", "-q", "--format", format, "-o",
                                                                     out.string(), input};
        cli::RunResult r;
        {
            testdata::OtherUser nobody;
            if (!nobody.acting()) GTEST_SKIP() << "only root can act as another user; not checked";
            r = cli::RunConv(args);
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "Error while creating/saving file " + out.string() + "! (" + std::strerror(EACCES) +
                                        ")\n"))
            << r.err;
        EXPECT_EQ(FolderNames(dir.path()), before);
    }
}
#endif

// Something that is no file where the output goes: refused with its reason, nothing moved.
TEST(OutputReplacement, FolderLinkOrDeviceInTheWayIsRefused) {
    struct Case {
        const char* name;
        Reason reason;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
    };
    const Case cases[] = {
        {"a folder", Reason::OutputIsFolder, [](const fs::path& p) { return fs::create_directory(p); }},
        {"a link to a folder", Reason::OutputIsFolder,
         [](const fs::path& p) {
             std::error_code error;
             fs::create_directory_symlink(p.parent_path() / "real", p, error);
             return !error;
         }},
        {"a link to a device", Reason::OutputNotAFile,
         [](const fs::path& p) {
             std::error_code error;
             fs::create_symlink("/dev/null", p, error);
             return !error && fs::exists("/dev/null");
         }},
    };
    for (const char* format : {"zmt2", "png"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " for " + format);
            testdata::TempDir dir;
            const std::string input = cli::WriteColourPicture(dir / "map.bmp", 60, 40).string();
            fs::create_directory(dir / "real");
            WriteFile(dir / "real" / "inside", kOlder);
            const fs::path out = dir / (std::string("map.") + format);
            if (!c.make(out)) {
                GTEST_LOG_(INFO) << c.name << ": cannot be made here, not checked";
                continue;
            }
            const std::vector<std::string> before = FolderNames(dir.path());
            const std::vector<std::string> args =
                std::string(format) == "zmt2" ? std::vector<std::string>{"convert", "-q", input}
                                              : std::vector<std::string>{"export", "-q", "--format", format, input};
            const cli::RunResult r = cli::RunConv(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(Contains(r.err, "Error while creating/saving file " + out.string() + "! (" +
                                            ReasonText(c.reason) + ")\n"))
                << r.err;
            EXPECT_EQ(FolderNames(dir.path()), before);
            EXPECT_EQ(ReadFile(dir / "real" / "inside"), kOlder);
        }
    }
}

// Symbolic links at the names earlier versions wrote through are not followed: the old fixed
// temporary names of the converted file, the exported picture and its calibration file.
TEST(OutputReplacement, PlantedLinksAreNotFollowed) {
    testdata::TempDir dir;
    const fs::path victim = dir / "victim";
    WriteFile(victim, kOlder);
    std::error_code error;
    for (const char* name : {"map.zmt2.tmp", "map.gif.tmp", "chart.map.tmp"}) fs::create_symlink(victim, dir / name, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    const std::string input = cli::WriteColourPicture(dir / "map.png", 60, 40).string();
    const std::string chart = (dir / "chart.kap").string();
    WriteFile(chart, crafted::SmallChart());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", "-q", input},
             {"export", "-q", "--format", "gif", input},
             {"export", "-q", "--format", "png", "--calibration", chart}}) {
        const cli::RunResult r = cli::RunConv(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(ReadFile(victim), kOlder);
    EXPECT_TRUE(Verified(dir / "map.zmt2"));
    EXPECT_TRUE(cli::Load(dir / "map.gif").IsValid());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "chart.map")));
    const Bytes calibration = ReadFile(dir / "chart.map");
    EXPECT_TRUE(Contains(std::string(calibration.begin(), calibration.end()), "\r\nchart.png\r\n"));
    EXPECT_EQ(FolderNames(dir.path()),
              (std::vector<std::string>{"chart.kap", "chart.map", "chart.map.tmp", "chart.png", "map.gif", "map.gif.tmp",
                                        "map.png", "map.zmt2", "map.zmt2.tmp", "victim"}));
}

// An output name of 255 bytes, the longest a file name may be: converted and exported, and
// replaced the second time (with no ".bak", which could not have a legal name).
TEST(OutputReplacement, LongestOutputNameConvertsAndExports) {
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 60, 40).string();
    for (const char* extension : {".zmt2", ".png"}) {
        SCOPED_TRACE(extension);
        const std::string name = std::string(255 - std::strlen(extension), 'n') + extension;
        const fs::path out = dir / name;
        const std::vector<std::string> args = std::string(extension) == ".zmt2"
                                                  ? std::vector<std::string>{"convert", "-q", "-o", out.string(), input}
                                                  : std::vector<std::string>{"export", "-q", "-o", out.string(), input};
        for (int time = 0; time < 2; ++time) {
            const cli::RunResult r = cli::RunConv(args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_TRUE(cli::Load(out).IsValid());
        EXPECT_TRUE(WorkNames(dir.path()).empty());
    }
    EXPECT_EQ(FolderNames(dir.path()).size(), 3u);
}

// A folder where the previous output's ".bak" goes: the reason names that folder, and the
// output and the folder stay as they were; with no previous output the folder is not in the way.
TEST(OutputReplacement, FolderAtTheBackupNameIsNamedAsTheReason) {
    struct Case {
        const char* name;
        bool previous;
        bool links;
    };
    const Case cases[] = {
        {"a previous output", true, true},
        {"a previous output, no links", true, false},
        {"no previous output", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::TempDir dir;
        const std::string input = cli::WriteColourPicture(dir / "map.png", 60, 40).string();
        const fs::path out = dir / "map.zmt2", bak = dir / "map.zmt2.bak";
        if (c.previous) WriteFile(out, kPrevious);
        fs::create_directory(bak);
        WriteFile(bak / "inside", kOlder);
        Environment links("ZMT2_TEST_NO_LINKS", c.links ? nullptr : "1");
        const cli::RunResult r = RunFaults({"convert", "-q", input});
        if (c.previous) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, "Error while creating/saving file " + out.string() + "! (" +
                                 Status(Reason::BackupIsFolder, bak.string()).Message() + ")\n");
            EXPECT_EQ(ReadFile(out), kPrevious);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(Verified(out));
        }
        EXPECT_EQ(FolderNames(bak), std::vector<std::string>{"inside"});
        EXPECT_TRUE(WorkNames(dir.path()).empty());
    }
}

// A ".bak" of the user's own with no output to replace stays as it is.
TEST(OutputReplacement, BackupWithoutPreviousOutputIsLeftAlone) {
    testdata::TempDir dir;
    const std::string input = cli::WriteColourPicture(dir / "map.png", 60, 40).string();
    WriteFile(dir / "map.zmt2.bak", kOlder);
    const cli::RunResult r = cli::RunConv({"convert", "-q", input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "map.zmt2.bak"), kOlder);
    EXPECT_TRUE(Verified(dir / "map.zmt2"));
}

}  // namespace
