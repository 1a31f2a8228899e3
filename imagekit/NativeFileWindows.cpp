/*
 * Turns UTF-8 names into wide ones for the Windows calls, and uses 64-bit seek, tell and size
 * calls because long has 32 bits here. ErrnoFromWindowsError supplies the errno for a failed size
 * query and serves other callers that hold a Windows error.
 */
#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <cerrno>
#include <stdio.h>

#include "imagekit/NativeFile.h"
#include "imagekit/WideText.h"

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

bool SeekFile(std::FILE* file, uint64_t position) { return _fseeki64(file, int64_t(position), SEEK_SET) == 0; }

int64_t FilePosition(std::FILE* file) {
    const int64_t position = _ftelli64(file);
    return position < 0 ? -1 : position;
}

int64_t RegularFileLength(std::FILE* file) {
    const HANDLE handle = HANDLE(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    // Cleared after the local declarations but before the type test, so a pipe or console gives -1
    // with errno 0, while a failed size query below sets a reason.
    errno = 0;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return -1;
    if (!GetFileSizeEx(handle, &size)) {
        errno = ErrnoFromWindowsError(GetLastError());
        return -1;
    }
    return size.QuadPart;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(WideFromUtf8(path).c_str()) != 0; }

// Many-to-one: a sharing violation and a refused access both come back as EACCES. Unlisted errors
// become EIO, so the result is never 0, which callers could take for success.
int ErrnoFromWindowsError(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
        case ERROR_TOO_MANY_LINKS: return EMLINK;
        default: return EIO;
    }
}

std::filesystem::path PathFromUtf8(const std::string& name) { return std::filesystem::path(WideFromUtf8(name)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.wstring()); }
#endif
