// Encode/Decode/Load/Save dispatch by picture type code.
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileSink.h"
#include "imagekit/NativeFile.h"

namespace {

using Decoder = Status (*)(CxImage&, ByteSource&);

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

namespace {

// One decoder on a source; anything thrown is a reason too.
Status TryDecoder(CxImage& image, ByteSource& source, int type) {
    Status result(Reason::NotAPicture);
    try {
        if (Decoder decoder = DecoderFor(type)) result = decoder(image, source);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    } catch (...) {
        result = Status(Reason::NotAPicture);
    }
    if (!result) image.Destroy();
    return result;
}

// The decoder for `first` (none for ImageTypeAny), then, when `others`, every other in turn.
Status TryDecoders(CxImage& image, ByteSource& source, int first, bool others) {
    Status result(Reason::NotAPicture);
    if (DecoderFor(first)) {
        result = TryDecoder(image, source, first);
        if (result || !others) return result;
    }
    for (int t : kAllTypes) {
        if (t == first || !others) continue;
        Status tried = TryDecoder(image, source, t);
        if (tried) return tried;
        if (Telling(tried) && !Telling(result)) result = tried;
    }
    return result;
}

}  // namespace

Status CxImage::Decode(const uint8_t* data, size_t size, int type) {
    Destroy();
    if (!data || size == 0) return Status(Reason::EmptyFile);
    MemorySource source(data, size);
    return TryDecoders(*this, source, type, type == ImageTypeAny);
}

Status CxImage::Load(const std::string& path, int type) {
    Destroy();
    FileSource source;
    if (Status opened = source.Open(path); !opened) return opened;
    if (source.Size() == 0) return Status(Reason::EmptyFile);
    Status result = TryDecoders(*this, source, type, true);
    // A file that could not be read (or shrank meanwhile) says so, not that it is damaged.
    if (!result && !source.Failure().ok()) return source.Failure();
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

Status CxImage::Save(std::FILE* file, int type, StopPoll* stop) const {
    FileSink sink(file);
    sink.SetStopPoll(stop);
    Status result = IsValid() ? EncodeInto(*this, sink, type) : Status(Reason::NoPicture);
    if (!sink.Close() && result) result = Status::FromErrno(sink.Error());
    return result;
}
