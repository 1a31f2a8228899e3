// The few file operations that differ between systems, on file names in UTF-8. On Windows the
// names become wide-character names, so that any name the file system holds can be opened;
// elsewhere they are handed on unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The characters that end a folder name, and the one the system writes.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr const char* kPathSeparators = "/";
inline constexpr char kNativeSeparator = '/';
#endif

// std::fopen for a UTF-8 name (mode as for fopen, "b" included where wanted).
std::FILE* OpenFile(const std::string& path, const char* mode);

// 64-bit positions, whatever the size of long.
bool SeekFile(std::FILE* file, uint64_t position);
int64_t FilePosition(std::FILE* file);  // -1 on failure
// The length of an open regular file; -1 for anything else (a folder, a device: errno 0) or
// when the file cannot be looked at (errno the reason).
int64_t RegularFileLength(std::FILE* file);

bool RemoveFile(const std::string& path);

#ifdef _WIN32
// The C library's number for a Windows error (GetLastError), so that callers can give
// strerror's reason.
int ErrnoFromWindowsError(unsigned long error);
#endif

// std::filesystem paths from and to UTF-8 names.
std::filesystem::path PathFromUtf8(const std::string& name);
std::string Utf8FromPath(const std::filesystem::path& path);
