#include "cli/ExportJob.h"

#include <new>

#include "cli/AbortRelay.h"
#include "cli/Args.h"
#include "cli/JobInput.h"
#include "cli/Signals.h"
#include "colour/NeuQuant.h"

namespace {
constexpr int kFormatGif = 0;
constexpr int kFormatJpeg = 1;
constexpr uint8_t kExportJpegQuality = 90;
}  // namespace

JobOutcome ExportFile(const FileJob& job, int format, JobReporter& reporter) {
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
        image.SetJpegQuality(kExportJpegQuality);
    }
    reporter.OnProgress(StepSaveImage, 0);
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!image.Save(job.output, FormatImageType(format))) {
        reporter.Error(failed);
        return JobOutcome::Failed;
    }
    return JobOutcome::Done;
}
