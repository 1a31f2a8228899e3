// Encode/Decode/Load/Save dispatch by picture type code.
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileBytes.h"
#include "imagekit/FileSink.h"
#include "imagekit/NativeFile.h"

namespace {

using Decoder = Status (*)(CxImage&, const uint8_t*, size_t);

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

Status EncodeInto(const CxImage& image, std::vector<uint8_t>& out, int type) {
    switch (type) {
        case ImageTypeBmp: return EncodeBmp(image, out);
        case ImageTypeGif: return EncodeGif(image, out);
        case ImageTypeJpeg: return EncodeJpeg(image, out);
        case ImageTypePng: return EncodePng(image, out);
        case ImageTypeTiff: return EncodeTiff(image, out);
        default: return Status(Reason::CannotEncode);
    }
}

// The file is written as the picture is encoded.
Status EncodeInto(const CxImage& image, FileSink& file, int type) {
    bool ok = false;
    switch (type) {
        case ImageTypeBmp: ok = EncodeBmp(image, file); break;
        case ImageTypeGif: ok = EncodeGif(image, file); break;
        case ImageTypeJpeg: ok = EncodeJpeg(image, file); break;
        case ImageTypePng: ok = EncodePng(image, file); break;
        case ImageTypeTiff: return EncodeTiff(image, file);
        default: return Status(Reason::CannotEncode);
    }
    if (ok) return Status();
    if (file.Error()) return Status::FromErrno(file.Error());
    return Status(file.NoMemory() ? Reason::NoMemory : Reason::CannotEncode);
}

constexpr int kAllTypes[] = {ImageTypeBmp, ImageTypeGif, ImageTypeJpeg, ImageTypePng, ImageTypeIco, ImageTypeTiff};

// A decoder that recognised its format says more than one that did not.
bool Telling(const Status& status) { return !status.ok() && status.reason() != Reason::NotAPicture; }

}  // namespace

Status CxImage::Encode(std::vector<uint8_t>& out, int type) const {
    out.clear();
    if (!IsValid()) return Status(Reason::NoPicture);
    Status result;
    try {
        result = EncodeInto(*this, out, type);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    } catch (...) {
        result = Status(Reason::CannotEncode);
    }
    if (!result) out.clear();
    return result;
}

Status CxImage::Decode(const uint8_t* data, size_t size, int type) {
    Destroy();
    if (!data || size == 0) return Status(Reason::EmptyFile);
    Status result(Reason::NotAPicture);
    try {
        if (type == ImageTypeAny) {
            for (int t : kAllTypes) {
                Status tried = DecoderFor(t)(*this, data, size);
                if (tried) return tried;
                if (Telling(tried) && !Telling(result)) result = tried;
                Destroy();
            }
            return result;
        }
        if (Decoder decoder = DecoderFor(type)) result = decoder(*this, data, size);
        if (result) return result;
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    } catch (...) {
        result = Status(Reason::NotAPicture);
    }
    Destroy();
    return result;
}

Status CxImage::Load(const std::string& path, int type) {
    Destroy();
    std::vector<uint8_t> data;
    if (Status read = ReadFileBytes(path, data); !read) return read;
    if (data.empty()) return Status(Reason::EmptyFile);
    Status result(Reason::NotAPicture);
    if (DecoderFor(type)) {
        result = Decode(data.data(), data.size(), type);
        if (result) return result;
    }
    for (int t : kAllTypes) {
        if (t == type) continue;
        Status tried = Decode(data.data(), data.size(), t);
        if (tried) return tried;
        if (Telling(tried) && !Telling(result)) result = tried;
    }
    Destroy();
    return result;
}

Status CxImage::Save(const std::string& path, int type) const {
    // Written while it is encoded: the file never waits whole in memory.
    FileSink file(path);
    Status result = IsValid() ? EncodeInto(*this, file, type) : Status(Reason::NoPicture);
    const bool opened = file.Opened();
    if (!file.Close() && result) result = Status::FromErrno(file.Error());
    if (result && opened) return result;
    if (result) result = Status(Reason::CannotEncode);
    if (opened) RemoveFile(path);
    return result;
}
