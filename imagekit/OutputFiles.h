// The file system steps of replacing an output, on UTF-8 names, each the system's own. Steps
// that can fail return 0 or the C library's error number (on every system). Nothing here
// follows a symbolic link it could be handed instead of a file it made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class NameKind { Missing, File, Folder, Other, Unknown };

// Only "no such file" (or a folder on the way that is none) says a name does not exist; any
// other error of a look-up says nothing, and the look-ups below return it.

// What a write to path would reach (links followed); Unknown when the system cannot say, with
// the reason in error.
NameKind KindAt(const std::string& path, int& error);
// What the name itself is (links not followed: a link is Other).
int KindOfName(const std::string& path, NameKind& kind);
// Whether both names exist and are one file (links not followed).
int SameFile(const std::string& a, const std::string& b, bool& same);
// Whether name can exist in folder ("" is the current folder): file systems limit its length.
bool NameFits(const std::string& folder, const std::string& name);

// Creates path, which must not exist, for binary reading and writing. While it stays open it
// is marked as being written, so that no other run takes it for abandoned. nullptr with errno
// on failure.
std::FILE* CreateNewFile(const std::string& path);
// Flushes the stream and the system's buffers to the disk.
int FlushToDisk(std::FILE* file);
// Flushes the folder's names to the disk ("" is the current folder), so that a rename in it
// outlasts a power loss (Windows: the write-through rename already does).
int FlushFolder(const std::string& folder);
// Removes path if it is a plain file that no live writer holds; false when it stays.
bool RemoveAbandoned(const std::string& path);

// Whether another program holds path open so that it cannot be replaced (Windows); such a file
// keeps every name it has, so a second one is not given to it.
int HeldOpen(const std::string& path);
// A second name for the file existing; EEXIST when added exists.
int LinkName(const std::string& existing, const std::string& added);
// Errors of LinkName that mean the file system has no hard links (FAT, some network shares).
bool LinksUnsupported(int error);
// Renames from to to in one step, replacing what to names (a file, or a link, never followed).
int RenameOver(const std::string& from, const std::string& to);
int RemoveName(const std::string& path);

// A lock on one name in a folder, held by one run at a time, for its short steps of creating
// and replacing. Acquire waits for the holder; the lock file goes when it is released. On a
// file system without locks Acquire succeeds and Held says false.
class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    int Acquire(const std::string& path);
    bool Held() const { return m_held; }

private:
    std::string m_path;
    intptr_t m_handle = -1;
    bool m_held = false;
};
