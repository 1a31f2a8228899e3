/*
 * Hands names unchanged to the C library and POSIX calls, and turns their results into true or
 * false, a position or length, or -1.
 */
#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>

#include "imagekit/NativeFile.h"

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool SeekFile(std::FILE* file, uint64_t position) { return ::fseeko(file, off_t(position), SEEK_SET) == 0; }

int64_t FilePosition(std::FILE* file) {
    const off_t position = ::ftello(file);
    return position < 0 ? -1 : int64_t(position);
}

int64_t RegularFileLength(std::FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return -1;
    // A successful fstat need not reset errno, so clearing it here lets a caller tell "not a
    // regular file" (-1, errno 0) from a failed fstat.
    errno = 0;
    if (!S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::filesystem::path PathFromUtf8(const std::string& name) { return std::filesystem::path(name); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }
#endif
