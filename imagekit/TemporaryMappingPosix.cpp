#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagekit/HugePages.h"
#include "imagekit/TemporaryMapping.h"

namespace {

Status CannotMake(const std::string& folder, int error) {
    return Status(Reason::NoPictureFile, folder + ": " + std::strerror(error));
}

// A new file that no name leads to: O_TMPFILE where the file system has it, else a unique
// name removed at once, so that nothing is left behind even when the process is killed.
int OpenNameless(const std::string& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = folder + "/zmt2-pixels-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// Runs that write their blocks out take turns in a folder: two that fit one after the other but
// not together would otherwise each take part of the room, and both fail.
class FolderTurn {
public:
    explicit FolderTurn(const std::string& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderTurn() {
        if (m_fd >= 0) ::close(m_fd);  // gives the turn back
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

private:
    int m_fd;
};

// Gives the file all its blocks now: a write into a mapping that finds the disk full has no
// way to fail but a crash. Where the file system cannot allocate (ext2, FAT, NFSv3) the blocks
// are written out; 0 or the error.
int Reserve(int fd, uint64_t bytes, const std::string& folder) {
#ifdef __linux__
    if (::fallocate(fd, 0, 0, off_t(bytes)) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
#endif
    FolderTurn turn(folder);
    // Written only when it can fit, so that a picture far too large does not fill the disk first.
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < bytes) return ENOSPC;
    static const std::vector<char> zeros(size_t(1) << 20);
    for (uint64_t offset = 0; offset < bytes;) {
        const size_t piece = size_t(std::min<uint64_t>(zeros.size(), bytes - offset));
        const ssize_t written = ::pwrite(fd, zeros.data(), piece, off_t(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : ENOSPC;
        offset += uint64_t(written);
    }
    return 0;
}

// Where the file system has them, in 2 MiB pages (see HugePages.h).
void* MapFile(int fd, size_t bytes) {
#ifdef __linux__
    if (bytes >= kHugePageBytes)
        if (void* address = MapAtHugePageBoundary(bytes, fd)) return address;
#endif
    return ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

}  // namespace

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

Status MapTemporaryFile(uint64_t bytes, TemporaryMapping& mapping) {
    UnmapTemporaryFile(mapping);
    const std::string folder = TemporaryFolder();
    const auto measure = [&](FolderRoom& room) {
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) != 0) return CannotMake(folder, errno);
        room.available = uint64_t(fs.f_bavail) * fs.f_frsize;
        room.total = uint64_t(fs.f_blocks) * fs.f_frsize;
        return Status();
    };
    const auto attempt = [&] {
        if (bytes > uint64_t(INT64_MAX) || bytes > SIZE_MAX) return Status(Reason::NoRoomOnDisk);
        const int fd = OpenNameless(folder);
        if (fd < 0) return CannotMake(folder, errno);
        Status status;
        if (const int error = Reserve(fd, bytes, folder); error != 0)
            status = error == ENOSPC || error == EFBIG ? Status(Reason::NoRoomOnDisk) : CannotMake(folder, error);
        void* address = MAP_FAILED;
        if (status.ok()) {
            address = MapFile(fd, size_t(bytes));
            if (address == MAP_FAILED) status = CannotMake(folder, errno);
        }
        ::close(fd);  // the mapping keeps the file; a failed one gives its blocks back
        if (status.ok()) {
            mapping.data = static_cast<uint8_t*>(address);
            mapping.size = bytes;
        }
        return status;
    };
    return MapWithRoomReserved(bytes, folder, measure, attempt);
}

void UnmapTemporaryFile(TemporaryMapping& mapping) {
    if (mapping.data) ::munmap(mapping.data, size_t(mapping.size));
    mapping = TemporaryMapping{};
}
#endif
