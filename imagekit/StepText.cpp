/*
 * Maps a progress step's code to its caption, with one fixed text per single step and a computed
 * one for the zoom range.
 */
#include "imagekit/StepText.h"

#include "imagekit/ProgressSink.h"
#include "tilemap/ZoomList.h"

std::string StepText(int step) {
    switch (step) {
        case StepLoadImage: return "Loading image...";
        case StepSaveImage: return "Saving image...";
        case StepIndexColors: return "Indexing colors...";
        case StepCreatePreview: return "Creating preview image...";
        case StepScaleToNextZoom: return "Scaling image to next zoom...";
        default: break;
    }
    // The offset into the range picks the zoom; list entries are hundredths of a percent, so 5000
    // reads 50%.
    if (step >= StepWriteZoomFrames && step < StepWriteZoomFrames + kZoomLevelCount)
        return "Writing frames for zoom " + std::to_string(kZoomList[step - StepWriteZoomFrames] / 100) + "%...";
    return "";
}
