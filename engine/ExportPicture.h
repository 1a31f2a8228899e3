// "Export images" for one file: the input loaded and saved as an ordinary picture.
#pragma once

#include <string>

#include "engine/Operation.h"
#include "imagekit/CxImage.h"

// Loads input and saves it to output in options.exportFormat: a 24-bit picture saved as gif
// gets one 256-colour palette (saved at 24 bits should that fail), jpeg is written from a
// 24-bit picture at options.exportQuality. The output is replaced only when complete; no
// ".bak" is kept.
OperationResult ExportPicture(const std::string& input, const std::string& output, const OperationOptions& options,
                              OperationHost& host);

// The same for a picture already loaded, which is changed (reduced or raised) in place.
OperationResult ExportLoadedPicture(CxImage& picture, const std::string& output, const OperationOptions& options,
                                    OperationHost& host);
