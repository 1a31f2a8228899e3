#include "imagekit/FileBytes.h"

#include <cstdio>
#include <new>

#include "imagekit/NativeFile.h"

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

}  // namespace

FileReadResult ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return FileReadResult::CannotOpen;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && uint64_t(size) <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes.resize(size_t(size));
            ok = size == 0 || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::fclose(f);
    if (!ok) bytes.clear();
    return ok ? FileReadResult::Ok : FileReadResult::CannotRead;
}
