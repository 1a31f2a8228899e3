// "Create ZMT2 files" for one file: the input loaded and written as a ZMT2 file.
#pragma once

#include <string>

#include "engine/Operation.h"
#include "imagekit/CxImage.h"

// Loads input and writes it to output with options.encoding. The previous output is kept
// as output + ".bak"; a failed or stopped conversion leaves output and its ".bak" as they were.
OperationResult ConvertToZmt2(const std::string& input, const std::string& output, const OperationOptions& options,
                              OperationHost& host);

// The same for a picture already loaded (the window's previewed picture). The picture is
// changed: raised to 8 bits if below, and scaled down in place to each further level.
OperationResult ConvertPictureToZmt2(CxImage& picture, const std::string& output, const OperationOptions& options,
                                     OperationHost& host);
