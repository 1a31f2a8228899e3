// Helpers shared by the tests: fixture paths, temporary folders, small pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"

namespace testdata {

// Path of a file under tests/data.
std::filesystem::path Path(const std::string& name);

// A fresh, empty temporary folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A parameterised test's name made from the text that describes its case: letters and
// digits stay, a minus sign becomes "minus" before a digit, every other run of characters
// one underscore ("convert --tile -1x2 a" gives "convert_tile_minus1x2_a"; nothing, "Empty").
std::string ReadableName(const std::string& text);

// Sets (value null: removes) a variable of this process's environment, which programs it
// starts inherit.
bool SetEnvironment(const char* name, const char* value);

// Pictures from `threshold` bytes on keep their pixels in a temporary file in `folder` (TMPDIR;
// TMP on Windows) while the object lives; both are restored afterwards.
class PixelFileScope {
public:
    PixelFileScope(uint64_t threshold, const std::filesystem::path& folder);
    ~PixelFileScope();
    PixelFileScope(const PixelFileScope&) = delete;
    PixelFileScope& operator=(const PixelFileScope&) = delete;
    void SetFolder(const std::filesystem::path& folder);

private:
    uint64_t m_threshold;
    bool m_hadFolder = false;
    std::string m_folder;
};

// Work is shared among `threads` threads while the object lives.
class ThreadCountScope {
public:
    explicit ThreadCountScope(unsigned threads);
    ~ThreadCountScope();
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    unsigned m_before;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
// The names in folder (not below it), sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);
// The names of the files a write keeps beside its output while it works (".zmt2-..."), sorted.
std::vector<std::string> WorkNames(const std::filesystem::path& folder);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A 24-bit picture with a deterministic colourful pattern.
CxImage MakeColourPicture(uint32_t width, uint32_t height, uint32_t seed = 1);
// An 8-bit picture with a 256-entry palette and a deterministic pattern.
CxImage MakePalettePicture(uint32_t width, uint32_t height, uint32_t seed = 1);
// Size, depth, transparent index, resolution, pixels and palette all equal.
bool SamePicture(const CxImage& a, const CxImage& b);

}  // namespace testdata
