// Putting a new output in place: at every step the output's name holds the whole previous file
// or the whole new one, a failed step leaves the output and its ".bak" as they were, a stopped
// replacement is settled by the next write, and nothing is ever opened through a link.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ExportPicture.h"
#include "imagekit/ImageTypes.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PendingOutput.h"
#include "support/ReplaceHook.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testdata::FolderNames;
using testdata::ReadFile;
using testdata::ReplaceHook;
using testdata::WorkNames;
using testdata::WriteFile;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
const Bytes kPrevious = Text("the previous output");
const Bytes kOlder = Text("an older backup");
const Bytes kNew = Text("the new output, longer than the others");

// What stands at a name: nothing, one of the known files, or something else.
std::string Holds(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return "nothing";
    const Bytes bytes = ReadFile(path);
    if (bytes == kPrevious) return "previous";
    if (bytes == kOlder) return "older";
    if (bytes == kNew) return "new";
    return "other";
}

// Writes kNew (or bytes) through a PendingOutput; the result of Open, else of Commit.
Status WriteThrough(const fs::path& output, PendingOutput::Backup backup, const Bytes& bytes = kNew) {
    PendingOutput pending(Utf8FromPath(output), backup);
    if (Status opened = pending.Open(); !opened.ok()) return opened;
    if (std::fwrite(bytes.data(), 1, bytes.size(), pending.File()) != bytes.size()) return Status::FromErrno(errno);
    return pending.Commit();
}

constexpr int kNoLinks = EOPNOTSUPP;  // what a file system without hard links answers

class PendingOutputTest : public testing::Test {
protected:
    testdata::TempDir dir;
    fs::path out = dir / "map.zmt2";
    fs::path bak = dir / "map.zmt2.bak";
};

// Every combination of a previous output, an older ".bak", backup kept or not and file systems
// with and without links. The output name is watched before every step.
TEST_F(PendingOutputTest, PutsTheNewFileInPlace) {
    struct Case {
        bool previous, older, keep, links;
    };
    for (const bool previous : {false, true})
        for (const bool older : {false, true})
            for (const bool keep : {false, true})
                for (const bool links : {false, true}) {
                    const Case c{previous, older, keep, links};
                    SCOPED_TRACE(testing::Message() << "previous " << c.previous << ", older .bak " << c.older
                                                    << ", keep " << c.keep << ", links " << c.links);
                    fs::remove(out);
                    fs::remove(bak);
                    if (c.previous) WriteFile(out, kPrevious);
                    if (c.older) WriteFile(bak, kOlder);
                    std::vector<std::string> seen;
                    ReplaceHook hook([&](ReplaceStep step) {
                        seen.push_back(Holds(out));
                        if (step == ReplaceStep::MovePrevious) {
                            EXPECT_FALSE(c.links);
                        }
                        return step == ReplaceStep::LinkPrevious && !c.links ? kNoLinks : 0;
                    });
                    const Status s = WriteThrough(out, c.keep ? PendingOutput::Backup::Keep : PendingOutput::Backup::None);
                    ASSERT_TRUE(s.ok()) << s.Message();
                    EXPECT_EQ(Holds(out), "new");
                    const char* expectedBak = c.keep && c.previous ? "previous" : c.older ? "older" : "nothing";
                    EXPECT_EQ(Holds(bak), expectedBak);
                    EXPECT_TRUE(WorkNames(dir.path()).empty());
                    // Without links the previous file steps aside just before the new one takes its
                    // name; otherwise the name is never empty.
                    const size_t empty = std::count(seen.begin(), seen.end(), "nothing");
                    const bool renamesOnly = c.keep && c.previous && !c.links;
                    if (c.previous) {
                        EXPECT_EQ(empty, renamesOnly ? 1u : 0u);
                    }
                    for (const std::string& state : seen)
                        EXPECT_TRUE(state == "previous" || state == "new" || state == "nothing") << state;
                }
}

// One step fails: the write fails with that step's reason, the output and its ".bak" are as
// they were, no other file remains, and the output name held a whole file at every step.
TEST_F(PendingOutputTest, FailedStepLeavesTheOutputAndItsBackupAsTheyWere) {
    struct Case {
        const char* name;
        ReplaceStep step;
        bool links;
    };
    const Case cases[] = {
        {"creating the new file", ReplaceStep::CreateTemporary, true},
        {"flushing the new file", ReplaceStep::FlushTemporary, true},
        {"linking the previous file", ReplaceStep::LinkPrevious, true},
        {"placing the new file", ReplaceStep::PlaceNew, true},
        {"keeping the backup", ReplaceStep::KeepBackup, true},
        {"moving the previous file aside, no links", ReplaceStep::MovePrevious, false},
        {"placing the new file, no links", ReplaceStep::PlaceNew, false},
        {"keeping the backup, no links", ReplaceStep::KeepBackup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(out, kPrevious);
        WriteFile(bak, kOlder);
        std::vector<std::pair<ReplaceStep, std::string>> seen;
        bool failed = false;
        ReplaceHook hook([&](ReplaceStep step) {
            seen.emplace_back(step, Holds(out));
            if (step == ReplaceStep::LinkPrevious && !c.links) return kNoLinks;
            if (step == c.step && !failed) {
                failed = true;
                return EIO;
            }
            return 0;
        });
        const Status s = WriteThrough(out, PendingOutput::Backup::Keep);
        ASSERT_TRUE(failed) << "the step was never reached";
        EXPECT_EQ(s.reason(), Reason::System);
        EXPECT_EQ(s.SystemError(), EIO) << s.Message();
        EXPECT_EQ(Holds(out), "previous");
        EXPECT_EQ(Holds(bak), "older");
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
        for (const auto& [step, state] : seen) {
            // Only a file system without links empties the name, from moving the previous file
            // aside to the next rename.
            const bool gap = !c.links && (step == ReplaceStep::PlaceNew || step == ReplaceStep::PutBack);
            EXPECT_TRUE(state == "previous" || state == "new" || (gap && state == "nothing"))
                << int(step) << ": " << state;
        }
    }
}

// The replacement stops at a step as a killed program does (the hook throws out of it): the
// output name still holds a whole file, and the next write of the output settles what was left,
// already when it opens, and keeps the right previous file.
TEST_F(PendingOutputTest, StoppedReplacementIsSettledByTheNextWrite) {
    struct Case {
        const char* name;
        ReplaceStep step;
        bool links;
        const char* outputAfterStop;
        const char* backupAfterNext;  // "stopped": the stopped write's new file
    };
    const Case cases[] = {
        {"after the link", ReplaceStep::PlaceNew, true, "previous", "previous"},
        {"after the new file took the name", ReplaceStep::KeepBackup, true, "new", "stopped"},
        {"after the previous file stepped aside, no links", ReplaceStep::PlaceNew, false, "nothing", "previous"},
        {"after the new file took the name, no links", ReplaceStep::KeepBackup, false, "new", "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(out, kPrevious);
        WriteFile(bak, kOlder);
        {
            ReplaceHook hook([&](ReplaceStep step) -> int {
                if (step == ReplaceStep::LinkPrevious && !c.links) return kNoLinks;
                if (step == c.step) throw std::runtime_error("stopped");
                return 0;
            });
            EXPECT_THROW(WriteThrough(out, PendingOutput::Backup::Keep), std::runtime_error);
        }
        EXPECT_EQ(Holds(out), c.outputAfterStop);
        EXPECT_EQ(Holds(bak), "older");
        EXPECT_FALSE(WorkNames(dir.path()).empty()) << "nothing was left to settle";
        {
            PendingOutput next(Utf8FromPath(out), PendingOutput::Backup::Keep);
            ASSERT_TRUE(next.Open().ok());
            EXPECT_EQ(Holds(out), std::string(c.outputAfterStop) == "nothing" ? "previous" : c.outputAfterStop);
        }  // given up: the settled state stays
        const Bytes next = Text("the next output");
        ASSERT_TRUE(WriteThrough(out, PendingOutput::Backup::Keep, next).ok());
        EXPECT_EQ(ReadFile(out), next);
        EXPECT_EQ(Holds(bak), std::string(c.backupAfterNext) == "stopped" ? "new" : c.backupAfterNext);
        EXPECT_TRUE(WorkNames(dir.path()).empty());
    }
}

// A look at a name fails (a flaky disk's EIO, an EACCES), at each look-up of a write in turn: the
// write fails with that reason and the output and its ".bak" are as they were, or it succeeds
// with the previous file as the ".bak"; the previous file is never replaced without it.
TEST_F(PendingOutputTest, FailedLookUpNeverLosesThePreviousFile) {
    struct Case {
        const char* name;
        bool links;
        bool leftover;  // a replacement stopped after the link, for this write to settle
    };
    const Case cases[] = {
        {"a previous output", true, false},
        {"a previous output, no links", false, false},
        {"a stopped replacement to settle", true, true},
    };
    for (const Case& c : cases) {
        for (const int fault : {EIO, EACCES}) {
            int reached = 0;
            for (int failing = 0;; ++failing) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << std::strerror(fault) << " at look-up " << failing);
                for (const std::string& name : FolderNames(dir.path())) fs::remove(dir / name);
                WriteFile(out, kPrevious);
                WriteFile(bak, kOlder);
                if (c.leftover) {
                    ReplaceHook stop([](ReplaceStep step) -> int {
                        if (step == ReplaceStep::PlaceNew) throw std::runtime_error("stopped");
                        return 0;
                    });
                    EXPECT_THROW(WriteThrough(out, PendingOutput::Backup::Keep), std::runtime_error);
                    ASSERT_FALSE(WorkNames(dir.path()).empty());
                }
                int pass = 0;
                ReplaceHook hook([&](ReplaceStep step) {
                    if (step == ReplaceStep::LinkPrevious && !c.links) return kNoLinks;
                    return step == ReplaceStep::LookUp && pass++ == failing ? fault : 0;
                });
                const Status s = WriteThrough(out, PendingOutput::Backup::Keep);
                reached = pass;
                if (s.ok()) {
                    EXPECT_EQ(Holds(out), "new");
                    EXPECT_EQ(Holds(bak), "previous");
                } else {
                    EXPECT_EQ(s.SystemError(), fault) << s.Message();
                    EXPECT_EQ(Holds(out), "previous");
                    EXPECT_EQ(Holds(bak), "older");
                }
                if (pass <= failing) break;  // every look-up of the write has failed once
            }
            EXPECT_GE(reached, c.leftover ? 5 : 2) << c.name << ": fewer look-ups than the write makes";
        }
    }
}

// The lock name of an output, seen while a write holds it.
std::string LockNameOf(const fs::path& output) {
    std::string lock;
    ReplaceHook hook([&](ReplaceStep step) {
        if (step == ReplaceStep::CreateTemporary)
            for (const std::string& name : WorkNames(output.parent_path()))
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) lock = name;
        return 0;
    });
    PendingOutput pending(Utf8FromPath(output), PendingOutput::Backup::None);
    EXPECT_TRUE(pending.Open().ok());
    return lock;
}

// Two writes of one output at once: the one that is still writing keeps its file, the last to
// finish has the name and the other's file is its ".bak". A file of the output's pattern that no
// write holds is removed; files that are not provably such are left alone.
TEST_F(PendingOutputTest, OnlyAbandonedFilesOfTheOutputAreRemoved) {
    const std::string lock = LockNameOf(out);
    ASSERT_EQ(lock.size(), std::string(".zmt2-0123456789abcdef.lock").size()) << lock;
    const std::string stem = lock.substr(0, lock.size() - 5);
    const std::string abandoned = stem + "-00000000000000ab.tmp";
    const std::vector<std::string> strangers = {
        "map.zmt2.tmp",                                 // the old fixed name
        ".zmt2-0000000000000000-00000000000000ab.tmp",  // another output's
        stem + "-00000000000000EF.tmp",                 // not a token of ours
        stem + "-0000000000000ab.tmp",
    };
    WriteFile(dir / abandoned, Text("abandoned"));
    for (const std::string& name : strangers) WriteFile(dir / name, Text("a stranger's"));
    fs::create_directory(dir / (stem + "-00000000000000cd.tmp"));  // a folder is nobody's leftover
    WriteFile(out, kPrevious);

    PendingOutput first(Utf8FromPath(out), PendingOutput::Backup::Keep);
    ASSERT_TRUE(first.Open().ok());
    EXPECT_FALSE(fs::exists(dir / abandoned));
    const Bytes firstBytes = Text("written by the first write");
    ASSERT_EQ(std::fwrite(firstBytes.data(), 1, firstBytes.size(), first.File()), firstBytes.size());
    const size_t workFiles = WorkNames(dir.path()).size();

    const Bytes secondBytes = Text("written by the second write");
    ASSERT_TRUE(WriteThrough(out, PendingOutput::Backup::Keep, secondBytes).ok());
    EXPECT_EQ(WorkNames(dir.path()).size(), workFiles) << "the live write's file was taken";
    ASSERT_TRUE(first.Commit().ok());
    EXPECT_EQ(ReadFile(out), firstBytes);
    EXPECT_EQ(ReadFile(bak), secondBytes);
    for (const std::string& name : strangers) EXPECT_EQ(ReadFile(dir / name), Text("a stranger's")) << name;
    EXPECT_TRUE(fs::is_directory(dir / (stem + "-00000000000000cd.tmp")));
    std::vector<std::string> left = {strangers[1], strangers[2], strangers[3], stem + "-00000000000000cd.tmp"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(WorkNames(dir.path()), left);
}

// Folders, links to folders and devices in the way of the output: refused with their reason
// before anything is created or moved.
TEST_F(PendingOutputTest, OutputNameThatIsNoFileIsRefused) {
    struct Case {
        const char* name;
        Reason reason;
        std::function<bool(const fs::path&)> make;  // false: the system cannot make it here
        std::string output = "map.zmt2";
    };
    std::vector<Case> cases = {
        {"a folder", Reason::OutputIsFolder, [](const fs::path& p) { return fs::create_directory(p); }},
        {"a link to a folder", Reason::OutputIsFolder,
         [](const fs::path& p) {
             std::error_code error;
             fs::create_directory(p.parent_path() / "target");
             fs::create_directory_symlink(p.parent_path() / "target", p, error);
             return !error;
         }},
#ifndef _WIN32
        {"a link to a device", Reason::OutputNotAFile,
         [](const fs::path& p) {
             fs::create_symlink("/dev/null", p);
             return true;
         }},
        {"a pipe", Reason::OutputNotAFile, [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
#endif
    };
    for (const PendingOutput::Backup backup : {PendingOutput::Backup::Keep, PendingOutput::Backup::None}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            testdata::TempDir folder;
            if (!c.make(folder / c.output)) {
                GTEST_LOG_(INFO) << c.name << ": cannot be made here, not checked";
                continue;
            }
            WriteFile(folder / (c.output + ".bak"), kOlder);
            const std::vector<std::string> before = FolderNames(folder.path());
            PendingOutput pending(Utf8FromPath(folder / c.output), backup);
            const Status s = pending.Open();
            EXPECT_EQ(s.reason(), c.reason) << s.Message();
            EXPECT_EQ(FolderNames(folder.path()), before);
            EXPECT_EQ(ReadFile(folder / (c.output + ".bak")), kOlder);
        }
    }
#ifndef _WIN32
    // A device named directly: nothing is created beside it.
    PendingOutput device("/dev/null", PendingOutput::Backup::Keep);
    EXPECT_EQ(device.Open().reason(), Reason::OutputNotAFile);
#endif
}

// Nothing is opened or moved through a symbolic link standing at a name a write uses or could
// use: the old fixed temporary name, the output's lock, the ".bak", or the output itself.
TEST_F(PendingOutputTest, SymbolicLinksAreNeverFollowed) {
    const fs::path victim = dir / "victim";
    WriteFile(victim, Text("not to be touched"));
    std::error_code error;
    fs::create_symlink(victim, dir / "probe", error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    fs::remove(dir / "probe");
    const std::string lock = LockNameOf(out);
    struct Case {
        const char* name;
        std::string link;
        bool writes;  // else refused with the system's reason
        const char* outputAfter;
        const char* backupAfter;
        bool linkStays;
    };
    const Case cases[] = {
        {"old temporary name", "map.zmt2.tmp", true, "new", "previous", true},
        {"the output's lock", lock, false, "previous", "older", true},
        {"the backup", "map.zmt2.bak", true, "new", "previous", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : FolderNames(dir.path()))
            if (name != "victim") fs::remove(dir / name);
        WriteFile(out, kPrevious);
        if (c.link != "map.zmt2.bak") WriteFile(bak, kOlder);
        fs::create_symlink(victim, dir / c.link);
        const Status s = WriteThrough(out, PendingOutput::Backup::Keep);
        EXPECT_EQ(s.ok(), c.writes) << s.Message();
        EXPECT_EQ(ReadFile(victim), Text("not to be touched"));
        EXPECT_EQ(Holds(out), c.outputAfter);
        EXPECT_EQ(Holds(bak), c.backupAfter);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / c.link)), c.linkStays);
    }
    // The output itself a link: the new file takes the name, the link becomes the ".bak".
    for (const std::string& name : FolderNames(dir.path()))
        if (name != "victim") fs::remove(dir / name);
    fs::create_symlink(victim, out);
    ASSERT_TRUE(WriteThrough(out, PendingOutput::Backup::Keep).ok());
    EXPECT_EQ(Holds(out), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(bak)));
    EXPECT_EQ(ReadFile(victim), Text("not to be touched"));
}

// An output name of 255 bytes, the longest most file systems allow: written, and replaced with
// no ".bak" (that name could not exist).
TEST_F(PendingOutputTest, LongestOutputNameIsWrittenAndReplaced) {
    const fs::path longest = dir / (std::string(250, 'n') + ".zmt2");
    for (const Bytes& bytes : {kPrevious, kNew}) {
        ASSERT_TRUE(WriteThrough(longest, PendingOutput::Backup::Keep, bytes).ok());
        EXPECT_EQ(ReadFile(longest), bytes);
        EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{Utf8FromPath(longest.filename())});
    }
}

TEST_F(PendingOutputTest, GivenUpFileLeavesNothing) {
    WriteFile(out, kPrevious);
    {
        PendingOutput pending(Utf8FromPath(out), PendingOutput::Backup::Keep);
        ASSERT_TRUE(pending.Open().ok());
        ASSERT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), pending.File()), kNew.size());
        EXPECT_EQ(WorkNames(dir.path()).size(), 1u);
    }
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"map.zmt2"});
    EXPECT_EQ(Holds(out), "previous");
}

// The new file goes to the disk in large pieces: 200 KiB written are still all in the stream's
// buffer, and more than the buffer holds reaches the file.
TEST_F(PendingOutputTest, NewFileIsWrittenThroughALargeBuffer) {
    PendingOutput pending(Utf8FromPath(out), PendingOutput::Backup::None);
    ASSERT_TRUE(pending.Open().ok());
    ASSERT_EQ(WorkNames(dir.path()).size(), 1u);
    const fs::path temporary = dir / WorkNames(dir.path()).front();
    const Bytes piece(1024, 'x');
    const auto writeKiB = [&](int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), pending.File()), piece.size());
    };
    writeKiB(200);
    EXPECT_EQ(fs::file_size(temporary), 0u) << "written out in pieces smaller than 200 KiB";
    writeKiB(100);
    EXPECT_GT(fs::file_size(temporary), 0u);
    ASSERT_TRUE(pending.Commit().ok());
    EXPECT_EQ(fs::file_size(out), 300u * 1024);
}

// A host that asks to stop once the picture has been encoded, if told to.
class StopAfterSave : public OperationHost {
public:
    explicit StopAfterSave(bool stop) : m_stop(stop) {}
    void OnProgress(int step, int) override { m_saving = m_saving || step == StepSaveImage; }
    // Asked once before the save and once after it.
    bool StopRequested() override { return m_stop && m_saving && ++m_asked > 1; }

private:
    bool m_stop;
    bool m_saving = false;
    int m_asked = 0;
};

// The export's save: the picture replaces the output when whole, no ".bak" is kept or touched;
// a picture the encoder refuses, or a stop once it is encoded, leaves the output as it was.
TEST_F(PendingOutputTest, ExportedPictureReplacesTheOutputOnlyWhenWhole) {
    const fs::path picture = dir / "map.png";
    struct Case {
        const char* name;
        bool empty;  // no picture to encode
        bool stop;
        Outcome::Kind outcome;
    };
    const Case cases[] = {
        {"saved", false, false, Outcome::Done},
        {"nothing to encode", true, false, Outcome::Failed},
        {"stopped once encoded", false, true, Outcome::Cancelled},
    };
    OperationOptions options;
    options.exportFormat = WritableFormatCode("png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(picture, kPrevious);
        WriteFile(dir / "map.png.bak", kOlder);
        CxImage image = c.empty ? CxImage() : testdata::MakeColourPicture(40, 30);
        StopAfterSave host(c.stop);
        const OperationResult result = ExportLoadedPicture(image, Utf8FromPath(picture), options, host);
        EXPECT_EQ(result.outcome.kind(), c.outcome) << result.outcome.failure().Message();
        EXPECT_EQ(ReadFile(dir / "map.png.bak"), kOlder);
        if (c.outcome == Outcome::Done) {
            CxImage back;
            ASSERT_TRUE(back.Load(Utf8FromPath(picture), ImageTypePng));
            EXPECT_EQ(back.GetWidth(), 40u);
        } else {
            EXPECT_EQ(ReadFile(picture), kPrevious);
        }
        EXPECT_TRUE(WorkNames(dir.path()).empty());
    }
}

}  // namespace
