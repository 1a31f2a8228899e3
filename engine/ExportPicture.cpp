#include "engine/ExportPicture.h"

#include <new>

#include "colour/ExactColourMap.h"
#include "colour/LevelPalette.h"
#include "colour/NeuQuant.h"
#include "engine/HostRelay.h"
#include "georef/Calibration.h"
#include "imagekit/PendingOutput.h"
#include "imagekit/StopPoll.h"

namespace {

// Long steps that make no reports of their own report the step again as they poll, which is
// when the host takes its input (the window's Abort) and says whether to stop.
StopPoll StepStopPoll(int step, OperationHost& host) {
    return StopPoll([step, &host] {
        host.OnProgress(step, 0);
        return host.StopRequested();
    });
}

// Tags an outcome with the Writing stage, so that a failure is reported against the output and not
// the input.
OperationResult Written(Outcome outcome) { return OperationResult{std::move(outcome), OperationResult::Writing, {}}; }

// Saves into a new file beside the output, which takes the output's name only when complete:
// a failed or stopped export leaves the output as it was and never a partial picture.
Outcome SaveReplacing(const CxImage& picture, const std::string& output, int type, OperationHost& host) {
    PendingOutput pending(output, PendingOutput::Backup::None);
    if (Status opened = pending.Open(); !opened) return Outcome::Fail(opened);
    StopPoll stop = StepStopPoll(StepSaveImage, host);
    const Status saved = picture.Save(pending.File(), type, &stop);
    if (stop.Stopped() || host.StopRequested()) return Outcome::Cancel();
    if (!saved) return Outcome::Fail(saved);
    if (Status placed = pending.Commit(); !placed) return Outcome::Fail(placed);
    return Outcome();
}

}  // namespace

OperationResult ExportPicture(const std::string& input, const std::string& output, const OperationOptions& options,
                              OperationHost& host) {
    BsbChartInfo chart;  // a chart's georeferencing, as its reader found it
    return LoadThenWrite(input, options.reading, host, [&](CxImage& picture) {
        OperationResult result = ExportLoadedPicture(picture, output, options, host);
        if (!result.outcome.done() || !options.calibration) return result;
        std::string why;
        switch (WriteCalibration(input, chart, output, picture.GetWidth(), picture.GetHeight(), why)) {
            case CalibrationOutcome::Written: break;
            case CalibrationOutcome::NotAvailable: result.warnings.push_back("no calibration written: " + why); break;
            case CalibrationOutcome::Failed:
                result.outcome = Outcome::Fail(Status(Reason::CalibrationNotWritten, CalibrationPathFor(output) + ": " + why));
                break;
        }
        return result;
    }, options.calibration ? &chart : nullptr);
}

OperationResult ExportLoadedPicture(CxImage& picture, const std::string& output, const OperationOptions& options,
                                    OperationHost& host) {
    const PictureFormat* format = WritableFormat(options.exportFormat);
    if (!format) return Written(Outcome::Fail(Status(Reason::CannotEncode)));

    if (format->encodedDepth == EncodedDepth::Palette && picture.GetBpp() == 24) {
        host.OnProgress(StepIndexColors, 0);
        if (host.StopRequested()) return Written(Outcome::Cancel());
        try {
            // When the reduction fails the picture is saved at 24 bits, which gif refuses.
            StopPoll stop = StepStopPoll(StepIndexColors, host);
            if (options.encoding.ColourReduction == ColourBest) {
                LevelPalette palette;
                ExactColourMap map;
                if (CLevelPaletteLearner().Learn(picture, palette)) {
                    map.SetPalette(palette.entries, palette.count, palette.manyColours);
                    map.MapPicture(picture, options.encoding.Dither != 0, &stop, true);
                }
            } else {
                CNeuQuant quantizer(256);
                quantizer.SetStopPoll(&stop);
                quantizer.QuantizeImage(&picture, 0, nullptr, 10, nullptr);
            }
            if (stop.Stopped()) return Written(Outcome::Cancel());
        } catch (const NotEnoughMemoryError&) {
            return Written(Outcome::Fail(Status(Reason::NoMemory)));
        } catch (const std::bad_alloc&) {
            return Written(Outcome::Fail(Status(Reason::NoMemory)));
        }
    }
    if (format->encodedDepth == EncodedDepth::TrueColour && picture.GetBpp() != 24 && !picture.IncreaseBpp(24))
        return Written(Outcome::Fail(Status(Reason::NoMemory)));
    if (format->exportQuality) picture.SetJpegQuality(options.exportQuality);
    host.OnProgress(StepSaveImage, 0);
    if (host.StopRequested()) return Written(Outcome::Cancel());
    return Written(SaveReplacing(picture, output, format->type, host));
}
