#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imagekit/OutputFiles.h"

namespace {

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int ErrorOr(bool ok) { return ok ? 0 : (errno ? errno : EIO); }

bool NoSuchName(int error) { return error == ENOENT || error == ENOTDIR; }

// The name itself: 0 with found set, or the reason it cannot be looked at.
int LookAt(const std::string& path, struct stat& st, bool& found) {
    errno = 0;
    found = ::lstat(path.c_str(), &st) == 0;
    return found || NoSuchName(errno) ? 0 : ErrorOr(false);
}

}  // namespace

NameKind KindAt(const std::string& path, int& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return NoSuchName(error) ? NameKind::Missing : NameKind::Unknown;
    }
    if (S_ISDIR(st.st_mode)) return NameKind::Folder;
    return S_ISREG(st.st_mode) ? NameKind::File : NameKind::Other;
}

int KindOfName(const std::string& path, NameKind& kind) {
    struct stat st {};
    bool found = false;
    kind = NameKind::Unknown;
    if (const int error = LookAt(path, st, found)) return error;
    kind = !found ? NameKind::Missing : S_ISDIR(st.st_mode) ? NameKind::Folder : S_ISREG(st.st_mode) ? NameKind::File
                                                                                                      : NameKind::Other;
    return 0;
}

int SameFile(const std::string& a, const std::string& b, bool& same) {
    struct stat sa {}, sb {};
    bool foundA = false, foundB = false;
    same = false;
    if (const int error = LookAt(a, sa, foundA)) return error;
    if (const int error = LookAt(b, sb, foundB)) return error;
    same = foundA && foundB && Same(sa, sb);
    return 0;
}

bool NameFits(const std::string& folder, const std::string& name) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return name.size() <= size_t(limit > 0 ? limit : 255);
}

std::FILE* CreateNewFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // The mark: an advisory lock for as long as the file is open. Where the file system has
    // none, no later run can take the lock either, and so none removes the file.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
    }
    return file;
}

int FlushToDisk(std::FILE* file) {
    errno = 0;
    if (std::fflush(file) != 0) return ErrorOr(false);
    return ErrorOr(::fsync(::fileno(file)) == 0);
}

int FlushFolder(const std::string& folder) {
    errno = 0;
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrorOr(false);
    const int error = ErrorOr(::fsync(fd) == 0);
    ::close(fd);
    return error;
}

bool RemoveAbandoned(const std::string& path) {
    struct stat named {};
    // Only plain files are opened: a device's open may act.
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    // Still the file looked at, and its writer's lock free: the writer is gone.
    const bool removed = ::fstat(fd, &opened) == 0 && Same(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

int HeldOpen(const std::string&) { return 0; }  // an open file is replaced and removed all the same

int LinkName(const std::string& existing, const std::string& added) {
    errno = 0;
    return ErrorOr(::link(existing.c_str(), added.c_str()) == 0);
}

bool LinksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

int RenameOver(const std::string& from, const std::string& to) {
    errno = 0;
    return ErrorOr(::rename(from.c_str(), to.c_str()) == 0);
}

int RemoveName(const std::string& path) {
    errno = 0;
    return ErrorOr(::unlink(path.c_str()) == 0);
}

int OutputLock::Acquire(const std::string& path) {
    m_path = path;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Another user's lock file: reading is enough to lock it. No file to read means the
        // folder refused to make one, and that is the reason.
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) return EACCES;
        }
        if (fd < 0) return ErrorOr(false);
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            // No locks on this file system: nothing to hold, and no file to leave behind.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) return 0;
            return error;
        }
        struct stat opened {}, named {};
        bool found = false;
        errno = 0;
        int error = ::fstat(fd, &opened) == 0 ? LookAt(path, named, found) : ErrorOr(false);
        if (error == 0 && found && Same(opened, named)) {
            m_handle = fd;
            m_held = true;
            return 0;
        }
        ::close(fd);
        // Else the holder before removed the file: lock the one that now has the name.
        if (error) return error;
    }
}

OutputLock::~OutputLock() {
    if (!m_held) return;
    ::unlink(m_path.c_str());
    ::close(int(m_handle));
}
#endif
