// Encode/Decode/Load/Save dispatch by picture type code.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileBytes.h"
#include "imagekit/FileSink.h"
#include "imagekit/NativeFile.h"

namespace {

using Decoder = bool (*)(CxImage&, const uint8_t*, size_t);

Decoder DecoderFor(int type) {
    switch (type) {
        case ImageTypeBmp: return DecodeBmp;
        case ImageTypeGif: return DecodeGif;
        case ImageTypeJpeg: return DecodeJpeg;
        case ImageTypePng: return DecodePng;
        case ImageTypeIco: return DecodeIco;
        case ImageTypeTiff: return DecodeTiff;
        default: return nullptr;
    }
}

// Output is a vector (the whole file in memory) or a FileSink (the file written as it goes).
template <class Output>
bool EncodeAs(const CxImage& image, Output& out, int type) {
    switch (type) {
        case ImageTypeBmp: return EncodeBmp(image, out);
        case ImageTypeGif: return EncodeGif(image, out);
        case ImageTypeJpeg: return EncodeJpeg(image, out);
        case ImageTypePng: return EncodePng(image, out);
        case ImageTypeTiff: return EncodeTiff(image, out);
        default: return false;
    }
}

constexpr int kAllTypes[] = {ImageTypeBmp, ImageTypeGif, ImageTypeJpeg, ImageTypePng, ImageTypeIco, ImageTypeTiff};

}  // namespace

bool CxImage::Encode(std::vector<uint8_t>& out, int type) const {
    out.clear();
    if (!IsValid()) return false;
    bool ok = false;
    try {
        ok = EncodeAs(*this, out, type);
    } catch (...) {
        ok = false;
    }
    if (!ok) out.clear();
    return ok;
}

bool CxImage::Decode(const uint8_t* data, size_t size, int type) {
    Destroy();
    if (!data || size == 0) return false;
    try {
        if (type == ImageTypeAny) {
            for (int t : kAllTypes) {
                if (DecoderFor(t)(*this, data, size)) return true;
                Destroy();
            }
            return false;
        }
        Decoder decoder = DecoderFor(type);
        if (!decoder) return false;
        if (decoder(*this, data, size)) return true;
    } catch (...) {
    }
    Destroy();
    return false;
}

bool CxImage::Load(const std::string& path, int type) {
    Destroy();
    SetLastError("");
    std::vector<uint8_t> data;
    switch (ReadFileBytes(path, data)) {
        case FileReadResult::Ok: break;
        case FileReadResult::CannotOpen: SetLastError(std::strerror(errno)); return false;
        case FileReadResult::CannotRead: SetLastError("the file cannot be read whole"); return false;
    }
    if (data.empty()) {
        SetLastError("the file is empty");
        return false;
    }
    if (DecoderFor(type) && Decode(data.data(), data.size(), type)) return true;
    for (int t : kAllTypes) {
        if (t == type) continue;
        if (Decode(data.data(), data.size(), t)) return true;
    }
    Destroy();
    return false;
}

bool CxImage::Save(const std::string& path, int type) const {
    SetLastError("");
    // Written while it is encoded: the file never waits whole in memory.
    FileSink file(path);
    bool ok = IsValid() && EncodeAs(*this, file, type);
    const bool opened = file.Opened();
    if (!file.Close()) ok = false;
    if (ok && opened) return true;
    if (file.Error()) SetLastError(std::strerror(file.Error()));
    else if (GetLastError().empty()) SetLastError("the picture cannot be encoded in this format");
    if (opened) RemoveFile(path);
    return false;
}

bool CxImage::Save(std::FILE* file, int type) const {
    SetLastError("");
    FileSink sink(file);
    bool ok = IsValid() && EncodeAs(*this, sink, type);
    if (!sink.Close()) ok = false;
    errno = sink.Error();
    if (ok) return true;
    if (sink.Error()) SetLastError(std::strerror(sink.Error()));
    else if (GetLastError().empty()) SetLastError("the picture cannot be encoded in this format");
    return false;
}
