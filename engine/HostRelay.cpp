/*
 * Loads one input, hands the picture to the caller's writer and puts the reading's warnings ahead
 * of the writer's own.
 */
#include "engine/HostRelay.h"

#include "readers/ImageLoader.h"

OperationResult LoadThenWrite(const std::string& input, const ReaderOptions& reading, OperationHost& host,
                              const std::function<OperationResult(CxImage&)>& write, BsbChartInfo* chart) {
    CxImage picture;
    ReaderWarnings warnings;
    const Status loaded = LoadImageFile(input, picture, &host, false, reading, &warnings, chart);
    // Asked before loaded is looked at, so a read that failed after a stop request counts as
    // cancelled.
    if (host.StopRequested()) return OperationResult{Outcome::Cancel(), OperationResult::Loading, {}};
    if (!loaded) return OperationResult{Outcome::Fail(loaded), OperationResult::Loading, {}};
    host.WritingBegins();
    OperationResult result = write(picture);
    result.warnings.insert(result.warnings.begin(), warnings.begin(), warnings.end());
    return result;
}
