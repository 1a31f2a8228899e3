/*
 * Gets aligned memory by reserving more address space than asked for, placing the real mapping at
 * the first 2 MiB boundary inside it and giving back what is left over, so that the caller has a
 * single range to unmap.
 */
#include "imagekit/HugePages.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

void* MapAtHugePageBoundary(size_t length, int fd) {
    if (length == 0 || length > SIZE_MAX - 2 * kHugePageBytes) {
        errno = EINVAL;
        return nullptr;
    }
    // An address range with room to align in, then the memory mapped over its aligned part.
    const size_t reserved = length + kHugePageBytes;
    void* base = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // Rounds up to the boundary. With base at 3 MiB and a length of 5 MiB, the reservation ends at
    // 10 MiB, start is 4 MiB, and 3 to 4 and 9 to 10 MiB are given back below.
    const uintptr_t start = (uintptr_t(base) + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const int flags = fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED : MAP_SHARED | MAP_FIXED;
    void* address = ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (address == MAP_FAILED) {
        // Saved because munmap may change errno, which has to tell the caller why the mapping
        // failed.
        const int error = errno;
        ::munmap(base, reserved);
        errno = error;
        return nullptr;
    }
    // The range's slack on either side handed back.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t end = start + ((length + page - 1) & ~(page - 1));
    if (start > uintptr_t(base)) ::munmap(base, start - uintptr_t(base));
    if (uintptr_t(base) + reserved > end) ::munmap(reinterpret_cast<void*>(end), uintptr_t(base) + reserved - end);
    ::madvise(address, length, MADV_HUGEPAGE);
    return address;
}
#endif
