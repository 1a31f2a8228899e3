/*
 * Loads the input, fits its colours to the chosen format, saves it and, if asked, writes a
 * calibration beside it. Interrupts are polled between these steps, because the relay stops only
 * the object at work during loading.
 */
#include "cli/ExportJob.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/AbortRelay.h"
#include "cli/Args.h"
#include "cli/JobInput.h"
#include "cli/Signals.h"
#include "colour/NeuQuant.h"
#include "engine/Calibration.h"
#include "imagekit/NativeFile.h"

namespace {
constexpr int kFormatGif = 0;
constexpr int kFormatJpeg = 1;

// Saves under "<output>.tmp" and renames that over the output, so that a failed or stopped
// export leaves the output as it was and never a partial picture.
bool SaveInPlace(const CxImage& image, const std::string& output, int format, std::string& reason) {
    const std::string temporary = output + ".tmp";
    MakeOwnerWritable(temporary);
    if (!image.Save(temporary, FormatImageType(format))) {
        reason = image.GetLastError();
        return false;
    }
    // Returns true although nothing was put in place. ExportFile must therefore ask for the
    // interrupt again before it reports success.
    if (InterruptRequested()) {
        RemoveFile(temporary);
        return true;
    }
    if (MoveReplacing(temporary, output) != MoveResult::Moved) {
        reason = errno ? std::strerror(errno) : "the file cannot be replaced";
        RemoveFile(temporary);
        return false;
    }
    return true;
}

}  // namespace

JobOutcome ExportFile(const FileJob& job, const ExportRequest& request, const ReaderOptions& reading,
                      JobReporter& reporter) {
    const int format = request.format;
    AbortRelay relay(reporter);
    CxImage image;
    if (const JobOutcome loaded = LoadJobInput(job, image, relay, reporter, reading); loaded != JobOutcome::Done)
        return loaded;
    reporter.SetName(job.output);
    const std::string failed = "Error while creating/saving file " + job.output + "!";

    // Only 24-bit pictures are reduced to 256 colours; those with fewer bits go to the save as
    // they are.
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
        // Brings pictures of other depths to 24 bits before a jpeg save.
        if (image.GetBpp() != 24) image.IncreaseBpp(24);
        image.SetJpegQuality(request.quality);
    }
    reporter.OnProgress(StepSaveImage, 0);
    if (InterruptRequested()) return JobOutcome::Interrupted;
    std::string reason;
    if (!SaveInPlace(image, job.output, format, reason)) {
        reporter.Error(failed + " (" + reason + ")");
        return JobOutcome::Failed;
    }
    // Catches an interrupt seen inside SaveInPlace. One that comes after the rename also ends
    // here, with the new picture already in place.
    if (InterruptRequested()) return JobOutcome::Interrupted;
    // Runs last, since it describes the saved picture by its name and size.
    if (request.calibration) {
        switch (WriteCalibration(job.input, job.output, image.GetWidth(), image.GetHeight(), reason)) {
            case CalibrationOutcome::Written: break;
            case CalibrationOutcome::NotAvailable:
                // Only a warning: the picture is complete, so the job still counts as done. A
                // failed write below fails the job, though the picture stays.
                reporter.Error(job.input + ": warning: no calibration written: " + reason);
                break;
            case CalibrationOutcome::Failed:
                reporter.Error("Error while creating/saving file " + CalibrationPathFor(job.output) + "! (" + reason + ")");
                return JobOutcome::Failed;
        }
    }
    return JobOutcome::Done;
}
