// Where a picture's pixels live: on the heap, or, from a size on, in a temporary file mapped
// into memory, so that a picture larger than memory is paged by the system instead of refused.
#pragma once

#include <cstdint>

#include "imagekit/Status.h"
#include "imagekit/TemporaryMapping.h"

// Pixels of at least this many bytes go into a temporary file.
inline constexpr uint64_t kDefaultPixelFileThreshold = uint64_t(256) << 20;

// For the whole process. Starts from the environment variable ZMT2_PIXEL_FILE_THRESHOLD when it
// holds a byte count (an optional K, M or G multiplies by 1024, 1024^2, 1024^3), else the default.
void SetPixelFileThreshold(uint64_t bytes);
uint64_t GetPixelFileThreshold();
// The byte count of such a text; false when it is none.
bool ParseByteCount(const char* text, uint64_t& bytes);

// What this thread's last allocation of pixels came to: ok, or why it failed (memory, the
// temporary file). Steps that give only true or false after making pictures ask it for the
// reason of their failure.
const Status& LastPixelAllocation();
// That failure's reason, NoMemory when the last allocation succeeded.
Status PixelAllocationFailure();
// Whether a failure is one of a picture that could not be made (memory, the temporary file),
// not of the work itself.
bool IsPixelAllocationFailure(const Status& status);

class PixelStorage {
public:
    PixelStorage() = default;
    ~PixelStorage() { Release(); }
    PixelStorage(PixelStorage&& other) noexcept { *this = std::move(other); }
    PixelStorage& operator=(PixelStorage&& other) noexcept;
    PixelStorage(const PixelStorage&) = delete;
    PixelStorage& operator=(const PixelStorage&) = delete;

    // `bytes` zero bytes in place of what it held. Fails with NoMemory, or for a file with
    // NoRoomOnDisk or NoPictureFile; it is empty then.
    Status Allocate(uint64_t bytes);
    void Release();

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    bool InFile() const { return m_file.data != nullptr; }
    // Bytes [offset, offset + length) are about to be written: pixels in a file get their pages
    // ready in one call, far cheaper than a fault on each page as it is first written.
    void PrepareForWriting(uint64_t offset, uint64_t length);

private:
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_pagesLength = 0;  // heap pixels in pages of their own: the length mapped
    TemporaryMapping m_file;     // empty for heap pixels
};
