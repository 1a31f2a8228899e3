// Faults while zmt2conv writes: a folder it may not write into, a disk that fills up, and the
// process killed in the middle of a level. In every case the previous output and its ".bak" are
// left as they were and no file under the output name is ever partial.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "Pictures.h"
#include "RunProgram.h"
#include "support/SmallDisk.h"
#include "support/TestData.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Previous output and backup: sizes that are not trivial, contents that are easy to tell apart.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 9));
    return bytes;
}
const std::vector<uint8_t> kPrevious = Pattern(20000, 1);
const std::vector<uint8_t> kBackup = Pattern(9000, 2);

void PutPreviousFiles(const fs::path& folder, const std::string& name) {
    testdata::WriteFile(folder / (name + ".zmt2"), kPrevious);
    testdata::WriteFile(folder / (name + ".zmt2.bak"), kBackup);
}

void ExpectPreviousFilesIntact(const fs::path& folder, const std::string& name) {
    EXPECT_EQ(testdata::ReadFile(folder / (name + ".zmt2")), kPrevious) << "the previous output changed";
    EXPECT_EQ(testdata::ReadFile(folder / (name + ".zmt2.bak")), kBackup) << "the backup changed";
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
using testdata::SmallDisk;

#define SKIP_UNLESS_ROOT()                                                                     \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs; not root, skipped"

TEST(WriterFaults, FolderThatCannotBeWrittenLeavesThePreviousFilesAlone) {
    testdata::TempDir dir;
    const std::string source = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
    const fs::path out = dir / "out";
    std::unique_ptr<SmallDisk> disk;
    if (::geteuid() == 0) {
        // Root writes through folder permissions; a read-only mount stops everybody.
        disk = std::make_unique<SmallDisk>(out, 1 << 20);
        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs (" << disk->error() << "), skipped";
        PutPreviousFiles(out, "map");
        ASSERT_TRUE(disk->MakeReadOnly()) << std::strerror(errno);
    } else {
        fs::create_directory(out);
        PutPreviousFiles(out, "map");
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const cli::RunResult r = cli::RunConv({"convert", "-q", "-o", out.string(), source});
    if (::geteuid() != 0) fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(cli::Contains(r.err, "map")) << "the failed file is named: " << r.err;
    ExpectPreviousFilesIntact(out, "map");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
}

// Marks a file immutable (no rename, no delete, even for root) until the object goes.
class Immutable {
public:
    explicit Immutable(const fs::path& path) : m_path(path) { m_set = Change(true); }
    ~Immutable() {
        if (m_set) Change(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return m_set; }

private:
    bool Change(bool on) {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    fs::path m_path;
    bool m_set = false;
};

// The new file is complete but the old ones cannot be moved: the write must fail, not report
// success with the new file left under its temporary name and the backup deleted.
TEST(WriterFaults, OldFilesThatCannotBeReplacedFailTheWrite) {
    SKIP_UNLESS_ROOT();
    for (const char* locked : {"map.zmt2", "map.zmt2.bak"}) {
        SCOPED_TRACE(locked);
        testdata::TempDir dir;
        const std::string source = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
        PutPreviousFiles(dir.path(), "map");
        Immutable lock(dir / locked);
        if (!lock.set()) GTEST_SKIP() << "the file system has no immutable flag here, skipped";
        const cli::RunResult r = cli::RunConv({"convert", "-q", source});
        EXPECT_EQ(r.status, 1) << r.err;
        ExpectPreviousFilesIntact(dir.path(), "map");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"map.png", "map.zmt2", "map.zmt2.bak"}));
    }
}

// The disk fills up at different points of the write: in the preview, in the first level, near
// the end. The sizes are fractions of the complete file, measured first on an ordinary folder.
TEST(WriterFaults, FullDiskLeavesThePreviousFilesAlone) {
    SKIP_UNLESS_ROOT();
    testdata::TempDir dir;
    const std::string source = cli::WriteColourPicture(dir / "map.png", 500, 400).string();
    const std::vector<std::string> settings = {"convert", "-q", "--tile", "64x64", "--tile-format", "bmp",
                                               "--zoom", "from50"};
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"-o", (dir / "full").string(), source});
    fs::create_directory(dir / "full");
    ASSERT_EQ(cli::RunConv(args).status, 0);
    const uint64_t complete = fs::file_size(dir / "full" / "map.zmt2");
    ASSERT_GT(complete, 600000u);  // 24-bit BMP tiles: far more than the previous files

    struct Case {
        const char* name;
        double fraction;  // room left for the new file, as a part of its complete size
        bool fits;
    };
    const Case cases[] = {
        {"no room at all", 0.0, false},
        {"room for part of the preview", 0.02, false},
        {"room for half the file", 0.5, false},
        {"room for all but the end", 0.97, false},
        {"room for the whole file", 1.0, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("disk" + std::to_string(index++));
        // The previous files, the new one and a margin for the file system's own blocks.
        const uint64_t room = uint64_t(double(complete) * c.fraction) + (c.fits ? 64 * 1024 : 0);
        SmallDisk disk(out, kPrevious.size() + kBackup.size() + 2 * 4096 + room);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (" << disk.error() << "), skipped";
        PutPreviousFiles(out, "map");
        args = settings;
        args.insert(args.end(), {"-o", out.string(), source});
        const cli::RunResult r = cli::RunConv(args);
        if (c.fits) {
            // The control: the same write with room succeeds and keeps the previous file as backup.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(testdata::ReadFile(out / "map.zmt2.bak"), kPrevious);
            EXPECT_EQ(fs::file_size(out / "map.zmt2"), complete);
            EXPECT_EQ(Names(out), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        ExpectPreviousFilesIntact(out, "map");
        EXPECT_EQ(Names(out), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"})) << "a partial file was left";
    }
}

#else
// Another program holds one of the old files open, as a viewer does, without letting it be
// renamed or deleted: the write must fail and leave both old files as they were.
TEST(WriterFaults, OldFilesHeldOpenElsewhereFailTheWrite) {
    for (const char* locked : {"map.zmt2", "map.zmt2.bak"}) {
        SCOPED_TRACE(locked);
        testdata::TempDir dir;
        const std::string source = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
        PutPreviousFiles(dir.path(), "map");
        const HANDLE held = CreateFileW((dir / locked).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const cli::RunResult r = cli::RunConv({"convert", "-q", source});
        CloseHandle(held);
        EXPECT_EQ(r.status, 1) << r.err;
        ExpectPreviousFilesIntact(dir.path(), "map");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"map.png", "map.zmt2", "map.zmt2.bak"}));
    }
}

// The old files read-only: they are still replaced, and the backup is the previous output.
TEST(WriterFaults, ReadOnlyOldFilesAreReplaced) {
    testdata::TempDir dir;
    const std::string source = cli::WriteColourPicture(dir / "map.png", 120, 90).string();
    PutPreviousFiles(dir.path(), "map");
    for (const char* name : {"map.zmt2", "map.zmt2.bak"})
        ASSERT_TRUE(SetFileAttributesW((dir / name).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    const cli::RunResult r = cli::RunConv({"convert", "-q", source});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testdata::ReadFile(dir / "map.zmt2.bak"), kPrevious);
    EXPECT_EQ(cli::RunConv({"info", "--verify", (dir / "map.zmt2").string()}).status, 0);
}
#endif

// SIGKILL gives the program no chance to clean up: its temporary file may stay, but the
// previous output and its backup are untouched, the output name never holds anything else while
// the program runs, and the next write removes the stale file.
struct KillCase {
    const char* name;
    uintmax_t temporaryBytes;  // kill once the temporary file has grown past this
};

// The new file a write is making in folder, if there is one.
std::optional<fs::path> TemporaryFile(const fs::path& folder) {
    for (const std::string& name : testdata::WorkNames(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return folder / name;
    return std::nullopt;
}

class KilledWrite : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWrite, LeavesThePreviousFilesAndTheNextWriteCleansUp) {
    const KillCase& c = GetParam();
    ASSERT_TRUE(fs::exists(cli::Chart())) << "the chart fixture is missing";
    testdata::TempDir dir;
    fs::copy_file(cli::Chart(), dir / "chart.kap");
    PutPreviousFiles(dir.path(), "chart");
    const fs::path output = dir / "chart.zmt2";

    // Tiny PNG tiles at every zoom level: the chart's first level alone takes seconds.
    cli::Process process({"convert", "-q", "--tile", "32x32", "--tile-format", "png", "--zoom", "from50",
                          (dir / "chart.kap").string()});
    bool outputChanged = false;
    const bool reached = cli::WaitFor(
        [&] {
            std::error_code error;
            outputChanged = outputChanged || testdata::ReadFile(output) != kPrevious;
            const std::optional<fs::path> temporary = TemporaryFile(dir.path());
            if (!temporary) return false;
            const uintmax_t size = fs::file_size(*temporary, error);
            return !error && size > c.temporaryBytes;
        },
        300s);
    process.Signal(SIGKILL);
    const cli::RunResult r = process.Finish();
    ASSERT_TRUE(reached) << "the write never got that far: " << r.err;
    EXPECT_EQ(r.status, 128 + SIGKILL) << "the program ended before the kill: " << r.err;
    EXPECT_FALSE(outputChanged) << "the output name held another file during the write";
    ExpectPreviousFilesIntact(dir.path(), "chart");
    ASSERT_TRUE(TemporaryFile(dir.path())) << "a killed write leaves its temporary file";

    // The next write, of a small picture under the same output name, replaces the stale file.
    fs::create_directory(dir / "next");
    const std::string next = cli::WriteColourPicture(dir / "next" / "chart.png", 90, 70).string();
    const cli::RunResult again = cli::RunConv({"convert", "-q", "-o", dir.path().string(), next});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(testdata::WorkNames(dir.path()).empty()) << "the stale temporary file is still there";
    EXPECT_EQ(testdata::ReadFile(dir / "chart.zmt2.bak"), kPrevious);
    EXPECT_EQ(cli::RunConv({"info", "--verify", output.string()}).status, 0) << "the new output is not sound";
    const CxImage written = cli::Load(output);
    EXPECT_EQ(written.GetWidth(), 90u);
    EXPECT_EQ(written.GetHeight(), 70u);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledWrite,
                         testing::Values(KillCase{"AsTheWriteStarts", 0}, KillCase{"InTheFirstLevel", 3u << 20}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The pictures of a conversion kept in files: killed in the middle, the program leaves none of
// them behind (unnamed on POSIX, deleted by the system on close on Windows).
TEST(KilledConversion, LeavesNoPixelFileBehind) {
    ASSERT_TRUE(fs::exists(cli::Chart())) << "the chart fixture is missing";
    testdata::TempDir dir;
    fs::copy_file(cli::Chart(), dir / "chart.kap");
    const fs::path pixels = dir / "pixels";
    fs::create_directory(pixels);
    testdata::PixelFileScope files(64 << 10, pixels);
    ASSERT_TRUE(testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", "64K"));
    cli::Process process({"convert", "-q", "--tile", "32x32", "--tile-format", "png", "--zoom", "from50",
                          (dir / "chart.kap").string()});
    // Killed once it is writing tiles, its pictures in their files.
    auto spilled = [&] {
#ifdef _WIN32
        return !fs::is_empty(pixels);
#else
        std::ifstream maps("/proc/" + std::to_string(process.pid()) + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find(pixels.string()) != std::string::npos && line.find("(deleted)") != std::string::npos)
                return true;
        return false;
#endif
    };
    const bool reached = cli::WaitFor(
        [&] {
            const std::optional<fs::path> temporary = TemporaryFile(dir.path());
            std::error_code error;
            return temporary && fs::file_size(*temporary, error) > (1u << 20) && !error && spilled();
        },
        300s);
    process.Signal(SIGKILL);
    const cli::RunResult r = process.Finish();
    testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", nullptr);
    ASSERT_TRUE(reached) << "the conversion never wrote tiles with its pictures in files: " << r.err;
    EXPECT_EQ(r.status, 128 + SIGKILL) << "the program ended before the kill: " << r.err;
    EXPECT_EQ(testdata::FolderNames(pixels), std::vector<std::string>{}) << "a pixel file outlived the program";
}

}  // namespace
