#include "cli/ExportJob.h"

#include <new>

#include "cli/AbortRelay.h"
#include "cli/Args.h"
#include "cli/JobInput.h"
#include "cli/Signals.h"
#include "colour/NeuQuant.h"
#include "engine/SavePicture.h"

namespace {
constexpr int kFormatGif = 0;
constexpr int kFormatJpeg = 1;
}  // namespace

JobOutcome ExportFile(const FileJob& job, int format, uint8_t quality, JobReporter& reporter) {
    AbortRelay relay(reporter);
    CxImage image;
    if (const JobOutcome loaded = LoadJobInput(job, image, relay, reporter); loaded != JobOutcome::Done) return loaded;
    reporter.SetName(job.output);
    const std::string failed = "Error while creating/saving file " + job.output + "!";

    if (format == kFormatGif && image.GetBpp() == 24) {
        reporter.OnProgress(StepIndexColors, 0);
        if (InterruptRequested()) return JobOutcome::Interrupted;
        try {
            CNeuQuant quantizer(256);
            // When the reduction fails the picture is saved at 24 bits, as the window does.
            quantizer.QuantizeImage(&image, 0, nullptr, 10, nullptr);
        } catch (const NotEnoughMemoryError& e) {
            reporter.Error(failed + " (" + e.what() + ")");
            return JobOutcome::Failed;
        } catch (const std::bad_alloc&) {
            reporter.Error(failed + " (Not enough memory)");
            return JobOutcome::Failed;
        }
    }
    if (format == kFormatJpeg) {
        if (image.GetBpp() != 24) image.IncreaseBpp(24);
        image.SetJpegQuality(quality);
    }
    reporter.OnProgress(StepSaveImage, 0);
    if (InterruptRequested()) return JobOutcome::Interrupted;
    // A stop asked for during the save leaves the output as it was.
    const Status saved = SavePicture(image, job.output, FormatImageType(format), [] { return InterruptRequested(); });
    if (!saved.ok()) {
        reporter.Error(failed + " (" + saved.Message() + ")");
        return JobOutcome::Failed;
    }
    return InterruptRequested() ? JobOutcome::Interrupted : JobOutcome::Done;
}
