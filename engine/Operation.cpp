/*
 * Builds the failure headline and the output name that go with an operation.
 */
#include "engine/Operation.h"

#include "imagekit/NativeFile.h"

std::string FailureHeadline(OperationResult::Stage stage, const std::string& input, const std::string& output) {
    if (stage == OperationResult::Loading) return "Error loading file " + input + "!";
    return "Error while creating/saving file " + output + "!";
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    size_t nameStart = path.find_last_of(kPathSeparators);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: in "maps.v2/chart" the dot is at 4 and the name
    // starts at 8, so ".zmt2" is appended.
    if (dot != std::string::npos && dot >= nameStart) return path.substr(0, dot) + extension;
    return path + extension;
}
