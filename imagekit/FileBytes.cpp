#include "imagekit/FileBytes.h"

#include "imagekit/ByteSource.h"

Status ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    FileSource source;
    if (Status opened = source.Open(path); !opened) return opened;
    const uint8_t* data = nullptr;
    return WholeBytes(source, bytes, data);
}
