/*
 * Sets up what a test needs and takes it away again: scratch folders, the temporary-folder
 * variable, the pixel file threshold and the thread count are changed by a constructor and put
 * back by its destructor. Apart from the scratch folder, these are process-wide, so nested scopes
 * must end in reverse order of creation, or a stale value is left behind. The picture makers draw
 * from a seeded generator, so equal arguments give equal pixels that SamePicture can compare byte
 * for byte.
 */
#include "support/TestData.h"

#include "imagekit/Parallel.h"
#include "imagekit/PixelStorage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testdata {

std::filesystem::path Path(const std::string& name) { return std::filesystem::path(ZMT2_TEST_DATA_DIR) / name; }

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when the folder did not exist.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("zmt2test-" + std::to_string(random()));
        std::error_code ec;
        // An existing folder gives false without an error, so m_path stays empty and the loop
        // tries another name; this way no folder of someone else's is adopted.
        if (std::filesystem::create_directory(candidate, ec)) m_path = candidate;
    }
    if (m_path.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "zmt2test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer, and pattern is
    // the real path only after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
#endif
}

TempDir::~TempDir() {
    // With an error code these calls report failures instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The entry gets its rights before increment steps into it, so a locked subfolder can
        // still be opened.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The iterator visits only what lies below m_path, so the folder itself needs its own call.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

// Texts that differ only in punctuation can come out alike ("a b" and "a+b" both give "a_b"), so
// they cannot serve as distinct test names.
std::string ReadableName(const std::string& text) {
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        // isalnum is undefined for negative values, which a plain char above 127 may be.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c)) {
            name += char(c);
        } else if (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            // The separator goes before the word: "a-1" gives "a_minus1", while "a-b" takes the
            // branch below and gives "a_b".
            if (!name.empty() && name.back() != '_') name += '_';
            name += "minus";
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "Empty" : name;
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> WorkNames(const std::filesystem::path& folder) {
    std::vector<std::string> names = FolderNames(folder);
    // rfind from position 0 can match only at the start, so this is a prefix test; erasing keeps
    // the sorted order.
    std::erase_if(names, [](const std::string& name) { return name.rfind(".zmt2-", 0) != 0; });
    return names;
}

bool SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // Here an empty value removes the variable just as null does; the other branch sets it to an
    // empty string.
    return _putenv_s(name, value ? value : "") == 0;
#else
    return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
#endif
}

namespace {

#ifdef _WIN32
constexpr const char* kTemporaryFolderVariable = "TMP";
#else
constexpr const char* kTemporaryFolderVariable = "TMPDIR";
#endif

}  // namespace

PixelFileScope::PixelFileScope(uint64_t threshold, const std::filesystem::path& folder)
    : m_threshold(GetPixelFileThreshold()) {
    if (const char* old = std::getenv(kTemporaryFolderVariable)) {
        m_hadFolder = true;
        // Copied at once, because changing the environment may invalidate the pointer getenv
        // returned.
        m_folder = old;
    }
    SetPixelFileThreshold(threshold);
    SetFolder(folder);
}

PixelFileScope::~PixelFileScope() {
    SetPixelFileThreshold(m_threshold);
    // A variable that was not set before is removed, not left empty.
    SetEnvironment(kTemporaryFolderVariable, m_hadFolder ? m_folder.c_str() : nullptr);
}

ThreadCountScope::ThreadCountScope(unsigned threads) : m_before(GetThreadCount()) { SetThreadCount(threads); }

ThreadCountScope::~ThreadCountScope() { SetThreadCount(m_before); }

void PixelFileScope::SetFolder(const std::filesystem::path& folder) {
    // Leaves m_folder alone, so the destructor still restores the original folder however often
    // this is called.
    SetEnvironment(kTemporaryFolderVariable, folder.string().c_str());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

CxImage MakeColourPicture(uint32_t width, uint32_t height, uint32_t seed) {
    CxImage image;
    image.Create(width, height, 24);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < width; ++x) {
            // The cast keeps the low eight bits: x = 40, y = 0 gives 280, stored as 24.
            row[3 * x] = uint8_t(x * 7 + y * 3);
            // The only channel that depends on the seed; one draw per pixel, so changing the loop
            // order changes the picture.
            row[3 * x + 1] = uint8_t(y * 5 + (random() & 15));
            row[3 * x + 2] = uint8_t((x ^ y) * 11);
        }
    }
    return image;
}

CxImage MakePalettePicture(uint32_t width, uint32_t height, uint32_t seed) {
    CxImage image;
    image.Create(width, height, 8);
    CxPaletteEntry palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = CxPaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    image.SetPalette(palette, 256);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        // Blocks of 4 x 4 pixels with noise of 0 to 2: x = 9, y = 5 gives 2 + 1, so an index from
        // 3 to 5.
        for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t((x / 4 + y / 4 + (random() % 3)) & 0xFF);
    }
    return image;
}

bool SamePicture(const CxImage& a, const CxImage& b) {
    // The sizes and colour counts are compared first, so that each memcmp reads a length both
    // pictures have.
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBpp() == b.GetBpp() &&
           a.GetNumColors() == b.GetNumColors() && a.GetTransIndex() == b.GetTransIndex() &&
           a.GetXDPI() == b.GetXDPI() && a.GetYDPI() == b.GetYDPI() && a.GetImageSize() == b.GetImageSize() &&
           std::memcmp(a.GetBits(0), b.GetBits(0), size_t(a.GetImageSize())) == 0 &&
           (a.GetNumColors() == 0 ||
            std::memcmp(a.GetPalette(), b.GetPalette(), a.GetNumColors() * sizeof(CxPaletteEntry)) == 0);
}

}  // namespace testdata
