#include "engine/HostRelay.h"

#include "readers/ImageLoader.h"

OperationResult LoadThenWrite(const std::string& input, OperationHost& host,
                              const std::function<OperationResult(CxImage&)>& write) {
    CxImage picture;
    const Status loaded = LoadImageFile(input, picture, &host);
    if (host.StopRequested()) return OperationResult{Outcome::Cancel(), OperationResult::Loading};
    if (!loaded) return OperationResult{Outcome::Fail(loaded), OperationResult::Loading};
    host.WritingBegins();
    return write(picture);
}
