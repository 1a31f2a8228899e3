// A tmpfs of a given size mounted over a folder, unmounted when the object goes: a disk that
// fills up on demand. Needs root; mounted() says whether the system allowed it. SmallExt2Disk
// is the same on a file system that cannot reserve space ahead (no fallocate).
#pragma once
#ifndef _WIN32

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace testdata {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, uint64_t bytes) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    bool MakeReadOnly() {
        return ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_error;
};

// An ext2 image of `bytes` bytes beside the folder, loop-mounted over it (mkfs.ext2 and mount).
class SmallExt2Disk {
public:
    SmallExt2Disk(const std::filesystem::path& folder, uint64_t bytes)
        : m_folder(folder), m_image(folder.string() + ".ext2") {
        std::filesystem::create_directories(folder);
        const std::string command = "truncate -s " + std::to_string(bytes) + " '" + m_image.string() +
                                    "' && mkfs.ext2 -q -F '" + m_image.string() + "' >/dev/null 2>&1 && mount -o loop '" +
                                    m_image.string() + "' '" + folder.string() + "' 2>/dev/null";
        m_mounted = std::system(command.c_str()) == 0;
    }
    ~SmallExt2Disk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(m_image, ignored);
    }
    SmallExt2Disk(const SmallExt2Disk&) = delete;
    SmallExt2Disk& operator=(const SmallExt2Disk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_image;
    bool m_mounted = false;
};

}  // namespace testdata

#endif
