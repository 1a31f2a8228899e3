/*
 * Words the headline of a failure and derives output names by string work alone, without touching
 * the disk. OutputPath swaps the extension first, then drops the input's folders if an output
 * folder is given.
 */
#include "engine/Operation.h"

#include <string_view>

#include "imagekit/NativeFile.h"

std::string FailureHeadline(OperationResult::Stage stage, const std::string& input, const std::string& output) {
    if (stage == OperationResult::Loading) return "Error loading file " + input + "!";
    return "Error while creating/saving file " + output + "!";
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    size_t nameStart = path.find_last_of(kPathSeparators);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder's name is no extension: in "maps.v2/chart" the dot at 4 lies before the
    // name's start at 8, so the extension is appended.
    if (dot != std::string::npos && dot >= nameStart) return path.substr(0, dot) + extension;
    return path + extension;
}

std::string OutputPath(const std::string& input, const std::string& outputDir, const std::string& extension) {
    std::string renamed = ReplaceExtension(input, extension);
    if (outputDir.empty()) return renamed;
    size_t slash = renamed.find_last_of(kPathSeparators);
    std::string name = slash == std::string::npos ? renamed : renamed.substr(slash + 1);
    // A separator is added only where the folder lacks one, so "out" and "out/" lead to the same
    // file.
    if (std::string_view(kPathSeparators).find(outputDir.back()) != std::string_view::npos) return outputDir + name;
    return outputDir + kNativeSeparator + name;
}
