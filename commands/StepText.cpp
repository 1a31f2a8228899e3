/*
 * Turns a progress step code into the text shown for it, through fixed cases first and the zoom
 * table after them.
 */
#include "commands/StepText.h"

#include "tilemap/ProgressSink.h"
#include "tilemap/ZoomList.h"

QString StepText(int step) {
    switch (step) {
    case StepLoadImage: return QStringLiteral("Loading image...");
    case StepSaveImage: return QStringLiteral("Saving image...");
    case StepIndexColors: return QStringLiteral("Indexing colors...");
    case StepCreatePreview: return QStringLiteral("Creating preview image...");
    case StepScaleToNextZoom: return QStringLiteral("Scaling image to next zoom...");
    default: break;
    }
    // Codes from StepWriteZoomFrames upward count zoom levels: StepWriteZoomFrames + 2 gives level
    // 2 and the text takes kZoomList[2] / 100. The range check keeps other codes from indexing
    // past the table.
    const int level = step - StepWriteZoomFrames;
    if (level >= 0 && level < kZoomLevelCount)
        return QStringLiteral("Writing frames for zoom %1%...").arg(kZoomList[level] / 100);
    return QString();
}
