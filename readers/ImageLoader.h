// The one entry through which the window and the command line turn a file into a picture:
// the reader is chosen by the file name's extension.
#pragma once

#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"
#include "readers/ReaderOptions.h"
#include "tilemap/ProgressSink.h"

// Which reader a file name selects.
enum class ImageReaderKind {
    TileMap,   // ".zmt2"
    BsbChart,  // ".kap", ".nos", ".no1"
    Mjp,       // ".mjp"
    Ozf2,      // ".ozf2"
    ImageKit,  // anything else, or no dot at all
};

// Compares the text from the last dot to the end, ignoring letter case.
ImageReaderKind ReaderKindForName(const std::string& fileName);

// Picture type code for the image kit: the text after the last dot (the whole name when there
// is none) against gif, jpg, jpeg, png, ico, tif, tiff; BMP (1) when nothing matches.
int ImageTypeForName(const std::string& fileName);

// Reports StepLoadImage 0 % to the sink (may be null), empties the picture and lets the reader
// of the extension fill it. previewOnly matters for ZMT2 files only: then just the stored
// preview is read. When currentJob is given it points at the tiled map reader while that
// reads (so an abort request reaches it) and is null again afterwards.
// Returns whether the picture is valid afterwards; a reader that failed after it had put a
// picture in place (OZF2) leaves that picture, and it counts as loaded. When nothing was
// loaded, the picture's GetLastError says why (the system's or the decoder's reason).
// A load that succeeded adds what it found and mended to warnings (may be null).
bool LoadImageFile(const std::string& fileName, CxImage& image, ProgressSink* sink, bool previewOnly = false,
                   AbortableJob** currentJob = nullptr, const ReaderOptions& options = {},
                   ReaderWarnings* warnings = nullptr);
