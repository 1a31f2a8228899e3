/*
 * Carries out the steps of replacing an output with Windows calls on wide names, reporting
 * failures as errno numbers by way of ErrnoFromWindowsError. Share modes do the work of locks:
 * CreateNewFile keeps its file open without delete sharing, which is what RemoveAbandoned and
 * HeldOpen run into, and OutputLock holds a lock file that nobody else can open. RenameOver and
 * RemoveName first clear a read-only flag that would stop them.
 */
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>

#include "imagekit/NativeFile.h"
#include "imagekit/OutputFiles.h"
#include "imagekit/WideText.h"

namespace {

// Milliseconds: Acquire gives up on a busy lock once more than 60 seconds have passed.
constexpr ULONGLONG kLockWaitMs = 60000;

// The last error belongs to the calling thread and later calls can overwrite it, so this has to
// run before any clean-up such as CloseHandle.
int LastError() { return ErrnoFromWindowsError(GetLastError()); }

// The Windows call stands as the argument, so it has finished when LastError runs. Temporary wide
// names in that argument live until this returns, so freeing them cannot disturb the error.
int ErrorOr(BOOL ok) { return ok ? 0 : LastError(); }

// Opens the name itself (a link is not followed), for its attributes only.
HANDLE OpenName(const std::wstring& name) {
    // Access 0 asks for no reading or writing, so another program's share mode does not refuse it.
    // Backup semantics are needed to open folders.
    return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A read-only file can be neither replaced nor removed.
void ClearReadOnly(const std::wstring& name) {
    // Results are not reported from here: if the flag cannot be cleared, the rename or removal
    // that follows fails and gives the reason.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

}  // namespace

NameKind KindAt(const std::string& path, int& error) {
    const std::wstring name = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError();
        return error == ENOENT ? NameKind::Missing : NameKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NameKind::Folder;
    // Devices (NUL, COM1) answer too: only a disk file is a file.
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A file link whose target is gone still has attributes of its own, but this open follows it
    // and fails, so it counts as Missing.
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return error == ENOENT ? NameKind::Missing : NameKind::Unknown;
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk ? NameKind::File : NameKind::Other;
}

int KindOfName(const std::string& path, NameKind& kind) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int error = LastError();
        kind = error == ENOENT ? NameKind::Missing : NameKind::Unknown;
        // A missing name is an answer, not a failure: 0 with Missing. Other errors are returned,
        // with kind left at Unknown.
        return error == ENOENT ? 0 : error;
    }
    kind = (attributes & FILE_ATTRIBUTE_DIRECTORY)       ? NameKind::Folder
           : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? NameKind::Other
                                                         : NameKind::File;
    return 0;
}

// Compares volume serial number and file index, so two hard links to one file count as the same.
// Both handles stay open during the comparison, because an index is only sure to identify a file
// while it is open. If either name is missing the result is 0 with same false.
int SameFile(const std::string& a, const std::string& b, bool& same) {
    same = false;
    const HANDLE ha = OpenName(WideFromUtf8(a));
    if (ha == INVALID_HANDLE_VALUE) {
        const int error = LastError();
        return error == ENOENT ? 0 : error;
    }
    const HANDLE hb = OpenName(WideFromUtf8(b));
    int error = hb == INVALID_HANDLE_VALUE ? LastError() : 0;
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (hb != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib))
            same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
                   ia.nFileIndexLow == ib.nFileIndexLow;
        else
            error = LastError();
        CloseHandle(hb);
    }
    CloseHandle(ha);
    return error == ENOENT ? 0 : error;
}

// The limit counts UTF-16 units, not bytes: 200 letters "é" take 400 bytes in UTF-8 but 200 units,
// and fit. The folder plays no part.
bool NameFits(const std::string&, const std::string& name) { return WideFromUtf8(name).size() <= 255; }

std::FILE* CreateNewFile(const std::string& path) {
    // The mark: no other program may remove the file while it is open (no delete sharing).
    const HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = LastError();
        return nullptr;
    }
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // On failure only the outermost owner is closed, as _close also closes the handle.
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "r+b");
    if (!file) {
        if (fd < 0) CloseHandle(handle);
        else _close(fd);
        // Comes after the close, since the handle's missing delete sharing would refuse this
        // removal too.
        DeleteFileW(WideFromUtf8(path).c_str());
        errno = EMFILE;
    }
    return file;
}

int FlushToDisk(std::FILE* file) {
    errno = 0;
    // The stream's own buffer must reach the system first; FlushFileBuffers knows nothing of bytes
    // still held by the C library.
    if (std::fflush(file) != 0) return errno ? errno : EIO;
    return ErrorOr(FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(file)))));
}

int FlushFolder(const std::string&) { return 0; }  // MOVEFILE_WRITE_THROUGH has flushed it

bool RemoveAbandoned(const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    // A read-only file is left alone here, unlike in RemoveName, which clears the flag.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)))
        return false;
    // Refused while its writer holds it open.
    return DeleteFileW(name.c_str()) != 0;
}

int HeldOpen(const std::string& path) {
    // Asks for DELETE, the right a replacement needs, without deleting anything. It meets a
    // sharing violation when some open handle does not share deletion.
    const HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return 0;
    }
    // Other refusals are for the steps themselves to meet.
    return GetLastError() == ERROR_SHARING_VIOLATION ? EACCES : 0;
}

int LinkName(const std::string& existing, const std::string& added) {
    // CreateHardLinkW takes the new name first, the reverse of this function's order.
    return ErrorOr(CreateHardLinkW(WideFromUtf8(added).c_str(), WideFromUtf8(existing).c_str(), nullptr));
}

// EOPNOTSUPP stands for ERROR_INVALID_FUNCTION and ERROR_NOT_SUPPORTED; EMLINK means this file can
// take no more names.
bool LinksUnsupported(int error) { return error == EOPNOTSUPP || error == EMLINK; }

int RenameOver(const std::string& from, const std::string& to) {
    const std::wstring target = WideFromUtf8(to);
    ClearReadOnly(target);
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with EXDEV instead of turning
    // into a copy, which would not be one step.
    return ErrorOr(MoveFileExW(WideFromUtf8(from).c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

int RemoveName(const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    ClearReadOnly(name);
    return ErrorOr(DeleteFileW(name.c_str()));
}

int OutputLock::Acquire(const std::string& path) {
    m_path = path;
    const std::wstring name = WideFromUtf8(path);
    const ULONGLONG start = GetTickCount64();
    // A link standing at the name is neither followed nor taken for the lock.
    const DWORD planted = GetFileAttributesW(name.c_str());
    if (planted != INVALID_FILE_ATTRIBUTES && (planted & FILE_ATTRIBUTE_REPARSE_POINT)) return ELOOP;
    for (;;) {
        // Held by one handle at a time, and removed when that handle closes, however the
        // program ends.
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = intptr_t(handle);
            m_held = true;
            return 0;
        }
        // Saved at once, because the attribute look-up below replaces the last error.
        const DWORD error = GetLastError();
        // Held, or being removed by its last holder: wait, as long as a holder's steps can
        // take. A name that can never be opened (a folder, a read-only file, a folder that
        // refuses new files) fails at once.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        // A file awaiting deletion refuses even the attribute query. A folder or read-only file
        // that blocks the open still shows its attributes, so it is not taken for busy.
        const bool removing = attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
        const bool busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && removing);
        // Both busy errors map to EACCES, so a wait that runs out returns that.
        if (!busy || GetTickCount64() - start > kLockWaitMs) return ErrnoFromWindowsError(error);
        Sleep(5);
    }
}

OutputLock::~OutputLock() {
    // Closing the handle also deletes the lock file, through FILE_FLAG_DELETE_ON_CLOSE, so no
    // separate removal is needed.
    if (m_held) CloseHandle(HANDLE(m_handle));
}
#endif
