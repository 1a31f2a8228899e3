/*
 * Loads a regular file into a byte vector with a single read after bounding its length; a failure
 * leaves the vector empty, and once the stream is open a scope guard closes it on every path.
 */
#include "imagekit/FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"

namespace {

struct FileCloser {
    std::FILE* file;
    ~FileCloser() { std::fclose(file); }
};

}  // namespace

Status ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return Status::FromErrno(errno);
    FileCloser closer{f};
    const int64_t size = RegularFileLength(f);
    if (size < 0) {
        // A folder opens on some systems; reading it says so.
        errno = 0;
        // The byte itself is not used: the file is refused either way, and the read only finds the
        // reason.
        const int first = std::fgetc(f);
        if (first == EOF && errno == EISDIR) return Status::FromErrno(EISDIR);
        return Status(Reason::NotReadWhole);
    }
    if (uint64_t(size) > kMaxPixelBytes)
        return Status(Reason::TooLargeForMemory, "a file of " + std::to_string(size) + " bytes");
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        // A short read without a stream error, as when the file shrank after it was measured,
        // gives 0 here and ends as NotReadWhole.
        const int error = std::ferror(f) ? errno : 0;
        bytes.clear();
        return error ? Status::FromErrno(error) : Status(Reason::NotReadWhole);
    }
    return Status();
}
