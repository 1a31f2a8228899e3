// Encode/Decode/Load/Save reach the codecs through the format table's rows.
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileSink.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"

namespace {

PictureEncoder EncoderFor(int type) {
    const PictureFormat* format = PictureFormatOfType(type);
    return format ? format->encode : nullptr;
}

// The file is written as the picture is encoded.
Status EncodeInto(const CxImage& image, FileSink& file, int type) {
    const PictureEncoder encode = EncoderFor(type);
    if (!encode) return Status(Reason::CannotEncode);
    return encode(image, file) ? Status() : file.Failure();
}

// A decoder that recognised its format says more than one that did not.
bool Telling(const Status& status) { return !status.ok() && status.reason() != Reason::NotAPicture; }

}  // namespace

Status CxImage::Encode(std::vector<uint8_t>& out, int type) const {
    out.clear();
    if (!IsValid()) return Status(Reason::NoPicture);
    Status result;
    try {
        const PictureEncoder encode = EncoderFor(type);
        result = encode ? EncodeIntoVector(encode, *this, out) : Status(Reason::CannotEncode);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    } catch (...) {
        result = Status(Reason::CannotEncode);
    }
    if (!result) out.clear();
    return result;
}

namespace {

// One decoder on a source; anything thrown is a reason too. Warnings only from the decoder that
// gave the picture.
Status TryDecoder(CxImage& image, ByteSource& source, const PictureFormat& format, ReaderWarnings* warnings) {
    Status result(Reason::NotAPicture);
    ReaderWarnings found;
    try {
        result = format.decode(image, source, &found);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    } catch (...) {
        result = Status(Reason::NotAPicture);
    }
    if (!result) image.Destroy();
    if (result && warnings) warnings->insert(warnings->end(), found.begin(), found.end());
    return result;
}

// The decoder for `first` (none for ImageTypeAny), then, when `others`, every other in turn.
Status TryDecoders(CxImage& image, ByteSource& source, int first, bool others, ReaderWarnings* warnings) {
    Status result(Reason::NotAPicture);
    const PictureFormat* firstFormat = PictureFormatOfType(first);
    if (firstFormat) {
        result = TryDecoder(image, source, *firstFormat, warnings);
        if (result || !others) return result;
    }
    for (const PictureFormat* format : PictureFormatsByType()) {
        if (format == firstFormat || !others) continue;
        Status tried = TryDecoder(image, source, *format, warnings);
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
    return TryDecoders(*this, source, type, type == ImageTypeAny, nullptr);
}

Status CxImage::Load(const std::string& path, int type, ReaderWarnings* warnings) {
    Destroy();
    FileSource source;
    if (Status opened = source.Open(path); !opened) return opened;
    if (source.Size() == 0) return Status(Reason::EmptyFile);
    Status result = TryDecoders(*this, source, type, true, warnings);
    // A file that could not be read (or shrank meanwhile) says so, not that it is damaged.
    if (!result && !source.Failure().ok()) return source.Failure();
    return result;
}

Status CxImage::Save(const std::string& path, int type) const {
    // Written while it is encoded: the file never waits whole in memory.
    FileSink file(path);
    Status result = IsValid() ? EncodeInto(*this, file, type) : Status(Reason::NoPicture);
    const bool opened = file.Opened();
    // Close stands first in the condition so that it runs after a failed encode too; its error
    // replaces only a success, never an earlier reason.
    if (!file.Close() && result) result = Status::FromErrno(file.Error());
    if (result && opened) return result;
    // A success gets this far only when the file was not opened, so it is turned into a failure.
    if (result) result = Status(Reason::CannotEncode);
    // A partly written file is removed, but a path that could not be opened is left alone.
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
