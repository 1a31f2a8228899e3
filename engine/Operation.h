// What the conversion and the export share with the faces that run them: the one options
// record, the interface through which an operation reports and is stopped, and its result.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/PictureFormats.h"
#include "imagekit/ProgressSink.h"
#include "imagekit/Status.h"
#include "readers/ReaderOptions.h"
#include "tilemap/EncodingOptions.h"

struct OperationOptions {
    EncodingOptions encoding;                       // convert: how the ZMT2 file is written
    int exportFormat = 0;                           // export: a writable format's code (0 gif .. 4 tiff)
    uint8_t exportQuality = kDefaultExportQuality;  // export as jpeg
    ReaderOptions reading;                          // how the input is read (a chart's colour table)
    bool calibration = false;                       // export: an OziExplorer .map beside the picture
};

// The face an operation works for: progress reports, and a stop request polled after the
// load, before the colour reduction, before the save and at every progress report. Reports
// come on the thread that runs the operation.
class OperationHost : public ProgressSink {
public:
    virtual bool StopRequested() = 0;
    // The input is read and the output is about to be made.
    virtual void WritingBegins() {}
};

// How an operation ended, and at which of its two stages a failure happened.
struct OperationResult {
    enum Stage : uint8_t { Loading, Writing };
    Outcome outcome;
    Stage stage = Writing;
    // What the reading mended or chose, and what could not be added (a calibration the input
    // has none of): the work is done all the same.
    ReaderWarnings warnings;
};

// The headline a failure is reported with, as the window words it: "Error loading file
// chart.kap!" or "Error while creating/saving file chart.zmt2!".
std::string FailureHeadline(OperationResult::Stage stage, const std::string& input, const std::string& output);

// The output's name: the file name's extension (from its last ".") replaced by extension (dot
// included), or extension appended when the name has none; folders are kept.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// Where the output of input goes, the window's and the command line's alike: input with its
// extension replaced, beside it, or in outputDir (with or without its last separator) when
// that is not empty.
std::string OutputPath(const std::string& input, const std::string& outputDir, const std::string& extension);
