// Encode/Decode/Load/Save dispatch by picture type code.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileBytes.h"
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

constexpr int kAllTypes[] = {ImageTypeBmp, ImageTypeGif, ImageTypeJpeg, ImageTypePng, ImageTypeIco, ImageTypeTiff};

}  // namespace

bool CxImage::Encode(std::vector<uint8_t>& out, int type) const {
    out.clear();
    if (!IsValid()) return false;
    bool ok = false;
    try {
        switch (type) {
            case ImageTypeBmp: ok = EncodeBmp(*this, out); break;
            case ImageTypeGif: ok = EncodeGif(*this, out); break;
            case ImageTypeJpeg: ok = EncodeJpeg(*this, out); break;
            case ImageTypePng: ok = EncodePng(*this, out); break;
            case ImageTypeTiff: ok = EncodeTiff(*this, out); break;
            default: ok = false; break;
        }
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
    std::vector<uint8_t> data;
    if (!Encode(data, type)) {
        if (GetLastError().empty()) SetLastError("the picture cannot be encoded in this format");
        return false;
    }
    std::FILE* f = OpenFile(path, "wb");
    if (!f) {
        SetLastError(std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    const int writeError = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        SetLastError(std::strerror(ok ? errno : writeError));
        RemoveFile(path);
        return false;
    }
    return true;
}
