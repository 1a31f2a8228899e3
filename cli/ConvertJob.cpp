/*
 * Loads the input, then has a CTileMapWriter write the output, turning exceptions and failures
 * into one reported error. The relay links progress reports to the writer, so an interrupt takes
 * effect at the next report.
 */
#include "cli/ConvertJob.h"

#include <new>

#include "cli/AbortRelay.h"
#include "cli/JobInput.h"
#include "colour/NeuQuant.h"
#include "tilemap/TileMapWriter.h"

JobOutcome ConvertFile(const FileJob& job, const EncoderSettings& settings, const ReaderOptions& reading,
                       JobReporter& reporter) {
    AbortRelay relay(reporter);
    CxImage image;
    if (const JobOutcome loaded = LoadJobInput(job, image, relay, reporter, reading); loaded != JobOutcome::Done)
        return loaded;

    const std::string failed = "Error while creating/saving file " + job.output + "!";
    bool ok = false;
    std::string reason;
    {
        CTileMapWriter writer(settings, &relay);
        // Set before Write, or an interrupt would find no object to abort.
        relay.CurrentJob() = &writer;
        try {
            ok = writer.Write(image, job.output);
        } catch (const NotEnoughMemoryError& e) {
            reporter.Error(failed + " (" + e.what() + ")");
            return JobOutcome::Failed;
        } catch (const std::bad_alloc&) {
            reporter.Error(failed + " (Not enough memory)");
            return JobOutcome::Failed;
        }
        // Cleared while the writer still exists, so the relay keeps no pointer to a destroyed
        // object; the reason is copied out for the same cause.
        relay.CurrentJob() = nullptr;
        reason = writer.GetLastError();
    }
    if (!ok) {
        reporter.Error(failed + " (" + reason + ")");
        return JobOutcome::Failed;
    }
    // The writer returns success after an abort too; then it has written nothing.
    return relay.AbortSent() ? JobOutcome::Interrupted : JobOutcome::Done;
}
