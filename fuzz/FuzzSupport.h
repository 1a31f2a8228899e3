// Shared by the harnesses: readers that take a file name get the input through a temporary file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagekit/CxImage.h"

namespace fuzzsupport {

inline uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the input to a per-process temporary file with the given extension and removes it
// when the object goes.
class TempInputFile {
public:
    TempInputFile(const uint8_t* data, size_t size, const std::string& extension) {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/zmt2fuzz-" + std::to_string(getpid()) + extension;
        if (std::FILE* f = std::fopen(m_path.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~TempInputFile() { std::remove(m_path.c_str()); }
    TempInputFile(const TempInputFile&) = delete;
    TempInputFile& operator=(const TempInputFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Reads the last byte of every pixel row, so that a picture whose size does not
// match its memory shows up under the address checker.
inline void TouchRows(const CxImage& image) {
    if (!image.IsValid()) return;
    volatile uint8_t sink = 0;
    for (uint32_t y = 0; y < image.GetHeight(); ++y) sink = sink ^ image.GetBits(y)[image.GetEffWidth() - 1];
    (void)sink;
}

}  // namespace fuzzsupport
