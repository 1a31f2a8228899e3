#include "imagekit/PendingOutput.h"

#include <cerrno>
#include <cinttypes>
#include <filesystem>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "imagekit/NativeFile.h"
#include "imagekit/OutputFiles.h"
#include "imagekit/ReplaceSteps.h"

namespace {

constexpr char kPrefix[] = ".zmt2-";
constexpr size_t kTokenLength = 16;
constexpr int kCreateAttempts = 16;
// The stream's buffer: the writer's many small pieces go to the disk in few large writes.
constexpr size_t kWriteBufferSize = size_t(256) << 10;

std::string Hex(uint64_t value) {
    char text[kTokenLength + 1];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// FNV-1a: the same output name gives the same names on every system and in every run.
uint64_t NameHash(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) hash = (hash ^ uint8_t(c)) * 0x100000001b3u;
    return hash;
}

uint64_t RandomToken() {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
}

bool IsToken(const std::string& text) {
    if (text.size() != kTokenLength) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Runs one step unless the tests' hook fails it.
template <class Action>
int Run(ReplaceStep step, Action&& action) {
    if (const int error = ReplaceStepFault(step)) return error;
    return action();
}

// The look-ups, each a step: a name that cannot be looked at stops the replacement with its
// reason, never taken for a name that is free.
NameKind LookUpKind(const std::string& path, int& error) {
    if ((error = ReplaceStepFault(ReplaceStep::LookUp))) return NameKind::Unknown;
    return KindAt(path, error);
}

int LookUpName(const std::string& path, NameKind& kind) {
    return Run(ReplaceStep::LookUp, [&] { return KindOfName(path, kind); });
}

int LookUpSame(const std::string& a, const std::string& b, bool& same) {
    return Run(ReplaceStep::LookUp, [&] { return SameFile(a, b, same); });
}

}  // namespace

PendingOutput::PendingOutput(std::string outputPath, Backup backup) : m_output(std::move(outputPath)), m_backup(backup) {
    size_t cut = m_output.find_last_of(kPathSeparators);
#ifdef _WIN32
    if (cut == std::string::npos && m_output.size() >= 2 && m_output[1] == ':') cut = 1;  // "C:name"
#endif
    m_folder = cut == std::string::npos ? std::string() : m_output.substr(0, cut + 1);
    m_name = cut == std::string::npos ? m_output : m_output.substr(cut + 1);
    m_stem = m_folder + kPrefix + Hex(NameHash(m_name));
}

PendingOutput::~PendingOutput() { Discard(); }

std::string PendingOutput::LockPath() const { return m_stem + ".lock"; }
std::string PendingOutput::TemporaryPath() const { return m_stem + "-" + m_token + ".tmp"; }
std::string PendingOutput::OldPath() const { return m_stem + "-" + m_token + ".old"; }
bool PendingOutput::BackupFits() const { return NameFits(m_folder, m_name + ".bak"); }

Status PendingOutput::CheckOutputName() const {
    int error = 0;
    switch (LookUpKind(m_output, error)) {
        case NameKind::Folder: return Status(Reason::OutputIsFolder);
        case NameKind::Other: return Status(Reason::OutputNotAFile);
        case NameKind::Unknown: return Status::FromErrno(error);
        case NameKind::Missing:
        case NameKind::File: break;
    }
    return {};
}

// keep: a previous file is there to become the ".bak". A folder at that name cannot be
// replaced by it: said before anything is written or moved.
Status PendingOutput::CheckNames(bool& keep) const {
    if (Status checked = CheckOutputName(); !checked.ok()) return checked;
    NameKind previous = NameKind::Unknown, backup = NameKind::Unknown;
    if (const int error = LookUpName(m_output, previous)) return Status::FromErrno(error);
    keep = m_backup == Backup::Keep && previous != NameKind::Missing && BackupFits();
    if (!keep) return {};
    if (const int error = LookUpName(BackupPath(), backup)) return Status::FromErrno(error);
    if (backup == NameKind::Folder) return Status(Reason::BackupIsFolder, BackupPath());
    return {};
}

Status PendingOutput::Open() {
    if (m_file || m_committed) return Status::FromErrno(EINVAL);
    bool keep = false;
    if (Status checked = CheckNames(keep); !checked.ok()) return checked;
    OutputLock lock;
    if (const int error = lock.Acquire(LockPath())) return Status::FromErrno(error);
    if (lock.Held())
        if (const int error = ClearLeftovers()) return Status::FromErrno(error);
    for (int attempt = 1;; ++attempt) {
        m_token = Hex(RandomToken());
        const int error = Run(ReplaceStep::CreateTemporary, [&] {
            errno = 0;
            m_file = CreateNewFile(TemporaryPath());
            return m_file ? 0 : (errno ? errno : EIO);
        });
        if (error == 0) {
            m_buffer.reset(new (std::nothrow) char[kWriteBufferSize]);
            if (m_buffer) std::setvbuf(m_file, m_buffer.get(), _IOFBF, kWriteBufferSize);
            return {};
        }
        m_file = nullptr;
        if (error != EEXIST || attempt == kCreateAttempts) {
            m_token.clear();
            return Status::FromErrno(error);
        }
    }
}

Status PendingOutput::Commit() {
    if (!m_file) return Status::FromErrno(EINVAL);
    if (const int error = Run(ReplaceStep::FlushTemporary, [&] { return FlushToDisk(m_file); }))
        return Status::FromErrno(error);
    OutputLock lock;
    if (const int error = lock.Acquire(LockPath())) return Status::FromErrno(error);
    if (lock.Held())
        if (const int error = ClearLeftovers()) return Status::FromErrno(error);
    bool keep = false;
    if (Status checked = CheckNames(keep); !checked.ok()) return checked;
    // Closing ends the file's own mark; the lock keeps other writes from taking it for
    // abandoned until it has its name.
    errno = 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed) return Status::FromErrno(errno ? errno : EIO);
    Status placed = keep ? ReplaceKeepingPrevious() : PlaceNew();
    m_committed = placed.ok();
    // The new file has its name whatever the flush says; some file systems cannot flush a folder.
    if (m_committed) FlushFolder(m_folder);
    return placed;
}

void PendingOutput::Discard() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    if (!m_token.empty() && !m_committed) RemoveName(TemporaryPath());
    m_token.clear();
}

Status PendingOutput::PlaceNew() const {
    const int error = Run(ReplaceStep::PlaceNew, [&] { return RenameOver(TemporaryPath(), m_output); });
    return error ? Status::FromErrno(error) : Status();
}

// The previous file gets a second name first, so the output's name never goes empty; only a
// file system without links makes it step aside, and then the new file follows at once.
Status PendingOutput::ReplaceKeepingPrevious() const {
    const std::string old = OldPath();
    if (const int held = HeldOpen(m_output)) return Status::FromErrno(held);
    // Looked at before anything moves: the output's second name is its own ".bak" already.
    bool backupAlready = false;
    if (const int error = LookUpSame(m_output, BackupPath(), backupAlready)) return Status::FromErrno(error);
    int error = Run(ReplaceStep::LinkPrevious, [&] { return LinkName(m_output, old); });
    const bool linked = error == 0;
    if (!linked && LinksUnsupported(error))
        error = Run(ReplaceStep::MovePrevious, [&] { return RenameOver(m_output, old); });
    if (error == ENOENT) return PlaceNew();  // the previous file went meanwhile
    if (error) return Status::FromErrno(error);

    error = Run(ReplaceStep::PlaceNew, [&] { return RenameOver(TemporaryPath(), m_output); });
    if (error) {
        if (linked) RemoveName(old);
        else PutBack(old);
        return Status::FromErrno(error);
    }
    if (backupAlready) {
        RemoveName(old);
        return {};
    }
    error = Run(ReplaceStep::KeepBackup, [&] { return RenameOver(old, BackupPath()); });
    if (error) {
        // The older ".bak" stays, so the previous file takes its name back.
        PutBack(old);
        return Status::FromErrno(error);
    }
    return {};
}

// Where this fails too, the ".old" stays for the next write of the output to settle.
void PendingOutput::PutBack(const std::string& old) const {
    Run(ReplaceStep::PutBack, [&] { return RenameOver(old, m_output); });
}

int PendingOutput::ClearLeftovers() const {
    namespace fs = std::filesystem;
    const std::string prefix = m_stem.substr(m_folder.size()) + "-";
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(PathFromUtf8(m_folder.empty() ? "." : m_folder), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = Utf8FromPath(it->path().filename());
        if (name.size() == prefix.size() + kTokenLength + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            IsToken(name.substr(prefix.size(), kTokenLength)))
            found.push_back(name);
    }
    for (const std::string& name : found) {
        const std::string suffix = name.substr(name.size() - 4);
        const std::string path = m_folder + name;
        if (suffix == ".tmp" && path != TemporaryPath()) RemoveAbandoned(path);
        if (suffix == ".old")
            if (const int error = SettlePrevious(path)) return error;
    }
    return 0;
}

// Under the lock no replacement is under way: an ".old" is the previous file of one that stopped.
// A name that cannot be looked at leaves it as it is, and the write stops with the reason.
int PendingOutput::SettlePrevious(const std::string& old) const {
    NameKind output = NameKind::Unknown;
    bool isOutput = false, isBackup = false;
    if (const int error = LookUpName(m_output, output)) return error;
    if (output == NameKind::Missing) {
        RenameOver(old, m_output);  // stopped with the output's name empty
        return 0;
    }
    if (const int error = LookUpSame(old, m_output, isOutput)) return error;
    if (const int error = LookUpSame(old, BackupPath(), isBackup)) return error;
    if (isOutput || isBackup || !BackupFits()) {
        RemoveName(old);  // a second name of a file that keeps its own
    } else {
        RenameOver(old, BackupPath());  // stopped after the new file took the name
    }
    return 0;
}
