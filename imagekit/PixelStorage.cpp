#include "imagekit/PixelStorage.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

uint64_t StartingThreshold() {
    uint64_t bytes = 0;
    if (ParseByteCount(std::getenv("ZMT2_PIXEL_FILE_THRESHOLD"), bytes)) return bytes;
    return kDefaultPixelFileThreshold;
}

std::atomic<uint64_t>& Threshold() {
    static std::atomic<uint64_t> threshold{StartingThreshold()};
    return threshold;
}

}  // namespace

void SetPixelFileThreshold(uint64_t bytes) { Threshold() = bytes; }

uint64_t GetPixelFileThreshold() { return Threshold(); }

bool ParseByteCount(const char* text, uint64_t& bytes) {
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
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
    if (*end != '\0' || value > (UINT64_MAX >> shift)) return false;
    bytes = uint64_t(value) << shift;
    return true;
}

PixelStorage& PixelStorage::operator=(PixelStorage&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_file = std::exchange(other.m_file, TemporaryMapping{});
    return *this;
}

Status PixelStorage::Allocate(uint64_t bytes) {
    Release();
    if (bytes == 0) return Status();
    if (bytes >= GetPixelFileThreshold()) {
        Status status = MapTemporaryFile(bytes, m_file);
        if (!status.ok()) return status;
        m_data = m_file.data;
    } else {
        // calloc: large blocks come as fresh zero pages, not cleared by hand.
        m_data = bytes <= SIZE_MAX ? static_cast<uint8_t*>(std::calloc(size_t(bytes), 1)) : nullptr;
        if (!m_data) return Status(Reason::NoMemory);
    }
    m_size = bytes;
    return Status();
}

void PixelStorage::Release() {
    if (m_file.data) UnmapTemporaryFile(m_file);
    else std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}
