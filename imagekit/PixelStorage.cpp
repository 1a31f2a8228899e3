/*
 * Holds a picture's bytes in one of three places: a mapped temporary file from the threshold up,
 * huge pages for large blocks on Linux, or the ordinary heap. Allocate makes the choice, and
 * m_file.data and m_pagesLength record it for Release, which must give the block back the same
 * way. The outcome of each allocation is also kept per thread, for callers that learn only that
 * something failed.
 */
#include "imagekit/PixelStorage.h"

#include "imagekit/HugePages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__
// Large pictures on the heap are asked for in huge pages: filled the first time, a picture of
// tens of megabytes in ordinary pages costs tens of thousands of page faults, which on a
// virtual machine take about as long as decoding the picture. Fresh pages are zero.
constexpr uint64_t kHugePagesFrom = uint64_t(8) << 20;

uint8_t* MapHugePages(uint64_t bytes, uint64_t& length) {
    // The upper bound keeps the rounding below from wrapping. Null is no error here: Allocate
    // falls back to calloc.
    if (bytes < kHugePagesFrom || bytes > SIZE_MAX - 2 * kHugePageBytes) return nullptr;
    const uint64_t rounded = (bytes + kHugePageBytes - 1) & ~uint64_t(kHugePageBytes - 1);
    void* address = MapAtHugePageBoundary(size_t(rounded), -1);
    if (!address) return nullptr;
    // Set only on success; a length left at 0 tells Release that the block is not a mapping of
    // this kind.
    length = rounded;
    return static_cast<uint8_t*>(address);
}
#endif

uint64_t StartingThreshold() {
    uint64_t bytes = 0;
    if (ParseByteCount(std::getenv("ZMT2_PIXEL_FILE_THRESHOLD"), bytes)) return bytes;
    return kDefaultPixelFileThreshold;
}

thread_local Status t_lastAllocation;

Status Noted(Status status) {
    t_lastAllocation = status;
    return status;
}

std::atomic<uint64_t>& Threshold() {
    // The environment is read once, on first use; later changes come only through
    // SetPixelFileThreshold.
    static std::atomic<uint64_t> threshold{StartingThreshold()};
    return threshold;
}

}  // namespace

void SetPixelFileThreshold(uint64_t bytes) { Threshold() = bytes; }

const Status& LastPixelAllocation() { return t_lastAllocation; }

// When this thread's last pixel allocation went well, the failure came from some other allocation,
// so it is reported as NoMemory; otherwise the recorded reason is passed on.
Status PixelAllocationFailure() { return t_lastAllocation ? Status(Reason::NoMemory) : t_lastAllocation; }

bool IsPixelAllocationFailure(const Status& status) {
    const Reason r = status.reason();
    return r == Reason::NoMemory || r == Reason::NoRoomOnDisk || r == Reason::NoPictureFile;
}

uint64_t GetPixelFileThreshold() { return Threshold(); }

bool ParseByteCount(const char* text, uint64_t& bytes) {
    // strtoull itself would skip spaces and accept a sign, turning "-1" into a huge count, so the
    // first character must be a digit.
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would be mistaken for one.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0) return false;
    int shift = 0;
    switch (*end) {
        case '\0': break;
        case 'k': case 'K': shift = 10; ++end; break;
        case 'm': case 'M': shift = 20; ++end; break;
        case 'g': case 'G': shift = 30; ++end; break;
        default: return false;
    }
    // "64k" gives 64 << 10 = 65536. "64kb" is refused for what follows the suffix, and a value
    // whose shift would lose high bits is refused too.
    if (*end != '\0' || value > (UINT64_MAX >> shift)) return false;
    bytes = uint64_t(value) << shift;
    return true;
}

PixelStorage& PixelStorage::operator=(PixelStorage&& other) noexcept {
    if (this == &other) return *this;
    // The block held so far goes first; the exchanges then leave other without one, so no block is
    // released twice.
    Release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_pagesLength = std::exchange(other.m_pagesLength, 0);
    m_file = std::exchange(other.m_file, TemporaryMapping{});
    return *this;
}

Status PixelStorage::Allocate(uint64_t bytes) {
    // The old block is released before the new one is asked for, so the two never take up room
    // together. Zero bytes succeed with a null pointer.
    Release();
    if (bytes == 0) return Noted(Status());
    if (bytes >= GetPixelFileThreshold()) {
        Status status = MapTemporaryFile(bytes, m_file);
        if (!status.ok()) return Noted(status);
        m_data = m_file.data;
    } else {
#ifdef __linux__
        m_data = MapHugePages(bytes, m_pagesLength);
#endif
        // calloc: large blocks come as fresh zero pages, not cleared by hand.
        if (!m_data) m_data = bytes <= SIZE_MAX ? static_cast<uint8_t*>(std::calloc(size_t(bytes), 1)) : nullptr;
        if (!m_data) return Noted(Status(Reason::NoMemory));
    }
    m_size = bytes;
    return Noted(Status());
}

void PixelStorage::PrepareForWriting(uint64_t offset, uint64_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Only a file mapping is prepared. An offset at or past the end returns here, which also keeps
    // the subtraction below from wrapping.
    if (!m_file.data || offset >= m_size) return;
    length = std::min(length, m_size - offset);
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // madvise wants a start on a page boundary: with pages of 4096 bytes, address 5000 goes down
    // to 4096.
    const uintptr_t first = uintptr_t(m_data + offset) & ~(page - 1);
    const uintptr_t end = uintptr_t(m_data + offset + length);
    // Only a hint: kernels without it say EINVAL, and the pages then fault as they are written.
    madvise(reinterpret_cast<void*>(first), size_t(end - first), MADV_POPULATE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

void PixelStorage::Release() {
    // The file comes first because m_data then points into its mapping and must not reach free.
    if (m_file.data) UnmapTemporaryFile(m_file);
#ifdef __linux__
    else if (m_pagesLength > 0) munmap(m_data, size_t(m_pagesLength));
#endif
    else std::free(m_data);
    // With the fields cleared, a further Release ends in free of a null pointer, which does
    // nothing.
    m_pagesLength = 0;
    m_data = nullptr;
    m_size = 0;
}
