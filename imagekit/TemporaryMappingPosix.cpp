#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return CannotMake(folder, errno);
    const uint64_t available = uint64_t(fs.f_bavail) * fs.f_frsize;
    if (available < bytes) return NoRoomForPictureFile(bytes, folder, available);
    if (bytes > uint64_t(INT64_MAX) || bytes > SIZE_MAX) return NoRoomForPictureFile(bytes, folder, available);

    const int fd = OpenNameless(folder);
    if (fd < 0) return CannotMake(folder, errno);
    Status status;
#ifdef __linux__
    // Reserved now, so that the disk cannot fill while the pixels are written (a write into a
    // mapping has no way to fail but a crash).
    const int reserve = ::fallocate(fd, 0, 0, off_t(bytes));
    if (reserve != 0 && errno == ENOSPC) status = NoRoomForPictureFile(bytes, folder, available);
    else if (reserve != 0 && errno != EOPNOTSUPP && errno != ENOSYS) status = CannotMake(folder, errno);
#endif
    if (status.ok() && ::ftruncate(fd, off_t(bytes)) != 0)
        status = errno == ENOSPC || errno == EFBIG ? NoRoomForPictureFile(bytes, folder, available)
                                                   : CannotMake(folder, errno);
    void* address = MAP_FAILED;
    if (status.ok()) {
        address = MapFile(fd, size_t(bytes));
        if (address == MAP_FAILED) status = CannotMake(folder, errno);
    }
    ::close(fd);  // the mapping keeps the file
    if (!status.ok()) return status;
    mapping.data = static_cast<uint8_t*>(address);
    mapping.size = bytes;
    return status;
}

void UnmapTemporaryFile(TemporaryMapping& mapping) {
    if (mapping.data) ::munmap(mapping.data, size_t(mapping.size));
    mapping = TemporaryMapping{};
}
#endif
