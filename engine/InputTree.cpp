/*
 * Collects the input files beneath a folder and compares an input with its output. ListInputs
 * empties the result and starts Walk, which calls itself for each subfolder and carries two paths
 * side by side: the one to open and the one relative to the start. MirroredFolder joins that
 * relative path to an output folder. IsUpToDate and IsItsOwnOutput look at the files on disk and
 * answer false when these cannot be examined.
 */
#include "engine/InputTree.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/NameOrder.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"

namespace fs = std::filesystem;

namespace {

bool EndsInSeparator(const std::string& path) {
    return !path.empty() && std::string_view(kPathSeparators).find(path.back()) != std::string_view::npos;
}

std::string Joined(const std::string& folder, const std::string& name) {
    // At the top of the tree the relative path is empty, so a first subfolder "a" stays "a" with
    // no separator before it.
    if (folder.empty()) return name;
    return EndsInSeparator(folder) ? folder + name : folder + kNativeSeparator + name;
}

// A symbolic link or, on Windows, a junction: walking into it could lead back up the tree.
bool IsFolderLink(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec)) return true;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(entry.path().c_str());
    // The failure value has all its bits set, so without the first test an unreadable entry would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return false;
#endif
}

bool Walk(const std::string& folder, const std::string& relative, TreeInputs& found, std::string& error) {
    std::vector<std::string> folders, files;
    std::error_code ec;
    // An empty folder is read as ".", but the joined names stay without it. A failed open or step
    // does not throw: it sets ec, which ends the loop and is tested below it.
    for (fs::directory_iterator it(PathFromUtf8(folder.empty() ? "." : folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = Utf8FromPath(it->path().filename());
        // Kept apart from ec, so an entry whose type cannot be told is passed over instead of
        // failing the walk.
        std::error_code kind;
        if (it->is_directory(kind)) {
            if (!IsFolderLink(*it)) folders.push_back(name);
        } else if (HasInputExtension(name) && it->is_regular_file(kind)) {
            files.push_back(name);
        }
    }
    if (ec) {
        error = "cannot read folder " + folder + ": " + std::strerror(ec.value());
        return false;
    }
    std::sort(folders.begin(), folders.end(), Utf8NameSortsBefore);
    std::sort(files.begin(), files.end(), Utf8NameSortsBefore);
    // Subfolders go first, so their files stand in the list before this folder's own. One
    // unreadable subfolder fails the whole walk, and found keeps what was gathered until then.
    for (const std::string& name : folders)
        if (!Walk(Joined(folder, name), Joined(relative, name), found, error)) return false;
    // Only files directly inside count: a folder that holds nothing but subfolders adds none for
    // itself.
    if (!files.empty()) ++found.folders;
    for (const std::string& name : files) found.inputs.push_back(TreeInput{Joined(folder, name), relative});
    return true;
}

}  // namespace

bool ListInputs(const std::string& folder, TreeInputs& found, std::string& error) {
    found = TreeInputs{};
    return Walk(folder, "", found, error);
}

std::string MirroredFolder(const std::string& outputDir, const std::string& relativeFolder) {
    // An empty outputDir must stay empty: Joined would otherwise return the relative folder alone,
    // a path beneath the working directory.
    if (outputDir.empty() || relativeFolder.empty()) return outputDir;
    return Joined(outputDir, relativeFolder);
}

namespace {

// When the file was last written, in the system's finest steps; false when it cannot be told.
bool LastWritten(const std::string& path, std::chrono::nanoseconds& when) {
#ifdef _WIN32
    // The C library's stat, on which std::filesystem stands here, counts whole seconds only.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(PathFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return false;
    const uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    when = std::chrono::nanoseconds(int64_t(ticks) * 100);
    return true;
#else
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(PathFromUtf8(path), ec);
    when = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return !ec;
#endif
}

}  // namespace

bool IsUpToDate(const std::string& input, const std::string& output) {
    std::chrono::nanoseconds written{}, changed{};
    // A missing output ends the test at once. Equal times do not count as up to date.
    return LastWritten(output, written) && LastWritten(input, changed) && written > changed;
}

bool IsItsOwnOutput(const std::string& input, const std::string& output) {
    std::error_code ec;
    // Compares the files themselves, not the spelling of their names, so a relative and an
    // absolute path to one file match.
    return fs::equivalent(PathFromUtf8(input), PathFromUtf8(output), ec) && !ec;
}
