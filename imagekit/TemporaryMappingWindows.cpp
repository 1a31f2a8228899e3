/*
 * Backs a block of pixel memory with a temporary file in the user's temp folder and maps it into
 * the address space for reading and writing. MapTemporaryFile hands MapWithRoomReserved two
 * lambdas, one that measures the folder's disk and one that creates, sizes and maps the file. On
 * success the mapping owns both the view and the file handle until UnmapTemporaryFile releases
 * them.
 */
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "imagekit/NativeFile.h"
#include "imagekit/TemporaryMapping.h"
#include "imagekit/WideText.h"

namespace {

std::wstring TemporaryFolderWide() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    // A result above MAX_PATH + 1 is the buffer size Windows would need, not a length, so the
    // buffer holds no path. Both returns end in a backslash, which lets callers append a file name
    // directly.
    if (length == 0 || length > MAX_PATH + 1) return L".\\";
    return std::wstring(buffer, length);
}

Status CannotMake(const std::wstring& folder, DWORD error) {
    return Status(Reason::NoPictureFile, Utf8FromWide(folder) + ": " + std::strerror(ErrnoFromWindowsError(error)));
}

bool DiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

}  // namespace

std::string TemporaryFolder() { return Utf8FromWide(TemporaryFolderWide()); }

Status MapTemporaryFile(uint64_t bytes, TemporaryMapping& mapping) {
    // Frees the previous file first, so its room counts as available, and leaves the mapping empty
    // if a later step fails.
    UnmapTemporaryFile(mapping);
    const std::wstring folder = TemporaryFolderWide();
    const auto measure = [&](FolderRoom& room) {
        ULARGE_INTEGER available{}, total{};
        if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) return CannotMake(folder, GetLastError());
        room.available = available.QuadPart;
        room.total = total.QuadPart;
        return Status();
    };
    const auto attempt = [&] {
        // In a 32-bit process a size of 4 GiB or more cannot be addressed; the cast to SIZE_T
        // below would cut it short.
        if (bytes > SIZE_MAX) return Status(Reason::NoRoomOnDisk);
        // Deleted by the system when its last handle closes, also when the process is killed.
        static std::atomic<uint32_t> counter{0};
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int tries = 0; tries < 100 && file == INVALID_HANDLE_VALUE; ++tries) {
            const std::wstring name = folder + L"zmt2-pixels-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(counter++) + L".tmp";
            file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            // Only a name already taken is worth another try with the next counter value; other
            // errors would repeat.
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (file == INVALID_HANDLE_VALUE) return CannotMake(folder, GetLastError());

        // Setting the end allocates the file's clusters: a full disk fails here, not in a write.
        Status status;
        LARGE_INTEGER end{};
        end.QuadPart = LONGLONG(bytes);
        if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
            const DWORD error = GetLastError();
            status = DiskFull(error) ? Status(Reason::NoRoomOnDisk) : CannotMake(folder, error);
        }
        void* view = nullptr;
        if (status.ok()) {
            // The size goes in as two 32-bit halves: 5 GiB gives 1 and 0x40000000. Zero bytes fail
            // here, since Windows does not map an empty file.
            HANDLE section =
                CreateFileMappingW(file, nullptr, PAGE_READWRITE, DWORD(bytes >> 32), DWORD(bytes), nullptr);
            if (section) {
                view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SIZE_T(bytes));
                if (!view) status = CannotMake(folder, GetLastError());
                CloseHandle(section);  // the view keeps it
            } else {
                status = CannotMake(folder, GetLastError());
            }
        }
        if (!status.ok()) {
            CloseHandle(file);
            return status;
        }
        mapping.data = static_cast<uint8_t*>(view);
        mapping.size = bytes;
        // The handle must stay open as long as the view is used, because closing it deletes the
        // file.
        mapping.handle = reinterpret_cast<intptr_t>(file);
        return status;
    };
    return MapWithRoomReserved(bytes, Utf8FromWide(folder), measure, attempt);
}

void UnmapTemporaryFile(TemporaryMapping& mapping) {
    if (mapping.data) UnmapViewOfFile(mapping.data);
    if (mapping.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(mapping.handle));
    mapping = TemporaryMapping{};
}
#endif
