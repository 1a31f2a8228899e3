#include "engine/ExportPicture.h"

#include <cerrno>
#include <new>

#include "colour/NeuQuant.h"
#include "engine/HostRelay.h"
#include "imagekit/NativeFile.h"

namespace {

OperationResult Written(Outcome outcome) { return OperationResult{std::move(outcome), OperationResult::Writing}; }

// Saves under "<output>.tmp" and renames that over the output, so that a failed or stopped
// export leaves the output as it was and never a partial picture.
Outcome SaveReplacing(const CxImage& picture, const std::string& output, int type, OperationHost& host) {
    const std::string temporary = output + ".tmp";
    MakeOwnerWritable(temporary);
    if (Status saved = picture.Save(temporary, type); !saved) return Outcome::Fail(saved);
    if (host.StopRequested()) {
        RemoveFile(temporary);
        return Outcome::Cancel();
    }
    errno = 0;
    if (MoveReplacing(temporary, output) != MoveResult::Moved) {
        const Status refused = Status::FromErrno(errno);
        RemoveFile(temporary);
        return Outcome::Fail(refused);
    }
    return Outcome();
}

}  // namespace

OperationResult ExportPicture(const std::string& input, const std::string& output, const OperationOptions& options,
                              OperationHost& host) {
    return LoadThenWrite(input, host,
                         [&](CxImage& picture) { return ExportLoadedPicture(picture, output, options, host); });
}

OperationResult ExportLoadedPicture(CxImage& picture, const std::string& output, const OperationOptions& options,
                                    OperationHost& host) {
    const PictureFormat* format = WritableFormat(options.exportFormat);
    if (!format) return Written(Outcome::Fail(Status(Reason::CannotEncode)));

    if (format->type == ImageTypeGif && picture.GetBpp() == 24) {
        host.OnProgress(StepIndexColors, 0);
        if (host.StopRequested()) return Written(Outcome::Cancel());
        try {
            CNeuQuant quantizer(256);
            // When the reduction fails the picture is saved at 24 bits, which gif refuses.
            quantizer.QuantizeImage(&picture, 0, nullptr, 10, nullptr);
        } catch (const NotEnoughMemoryError&) {
            return Written(Outcome::Fail(Status(Reason::NoMemory)));
        } catch (const std::bad_alloc&) {
            return Written(Outcome::Fail(Status(Reason::NoMemory)));
        }
    }
    if (format->type == ImageTypeJpeg) {
        if (picture.GetBpp() != 24 && !picture.IncreaseBpp(24)) return Written(Outcome::Fail(Status(Reason::NoMemory)));
        picture.SetJpegQuality(options.exportQuality);
    }
    host.OnProgress(StepSaveImage, 0);
    if (host.StopRequested()) return Written(Outcome::Cancel());
    return Written(SaveReplacing(picture, output, format->type, host));
}
