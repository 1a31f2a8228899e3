// The one entry through which the window and the command line turn a file into a picture:
// the reader is chosen by the file name's extension.
#pragma once

#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/ProgressSink.h"
#include "imagekit/Status.h"
#include "readers/BsbChartInfo.h"
#include "readers/ReaderOptions.h"

// Compares the text from the last dot to the end, ignoring letter case.
ImageReaderKind ReaderKindForName(const std::string& fileName);

// Picture type code for the image kit: the text after the last dot (the whole name when there
// is none) against the picture formats' extensions; BMP (1) when nothing matches.
int ImageTypeForName(const std::string& fileName);

// Reports StepLoadImage 0 % to the sink (may be null), empties the picture and lets the reader
// of the extension fill it; an OZF map (by its first bytes) goes to its reader whatever its
// extension. previewOnly matters for ZMT2 files only: then just the stored
// preview is read. Succeeds exactly when the picture is valid afterwards; a reader that failed
// after it had put a picture in place (OZF2) leaves that picture, and it counts as loaded.
// Otherwise the picture is empty and the reason says why. A load that succeeded adds what it
// found and mended (rows of a damaged chart recovered, a colour table chosen) to warnings,
// which may be null. A chart that loaded puts what its header says of the chart into chart
// (may be null); other inputs leave it as it was.
Status LoadImageFile(const std::string& fileName, CxImage& image, ProgressSink* sink, bool previewOnly = false,
                     const ReaderOptions& options = {}, ReaderWarnings* warnings = nullptr,
                     BsbChartInfo* chart = nullptr);
