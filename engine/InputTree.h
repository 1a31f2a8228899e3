// A whole collection at once: every input beneath a folder, where its output goes in a tree
// that mirrors the collection's, and whether that output is still up to date. The window and
// the command line both work through these.
#pragma once

#include <string>
#include <vector>

struct TreeInput {
    std::string path;    // the folder as given, then the names down to the file
    std::string folder;  // its folder relative to the one given ("" there), native separators
};

struct TreeInputs {
    std::vector<TreeInput> inputs;
    size_t folders = 0;  // how many folders hold inputs
};

// Every file beneath folder whose extension the loader reads, in the file list's order: in
// each folder its sub-folders first, each walked when it comes, then its files. Other files
// are passed over; links to folders are not followed, so no loop. False with a one-line error
// naming the folder that cannot be read.
bool ListInputs(const std::string& folder, TreeInputs& found, std::string& error);

// The folder an input's output goes to: outputDir with the input's relative folder beneath
// it; empty (beside the input) when outputDir is.
std::string MirroredFolder(const std::string& outputDir, const std::string& relativeFolder);

// True when output exists and was written after input was last changed. Reads the times
// alone; neither file is opened.
bool IsUpToDate(const std::string& input, const std::string& output);

// True when output names input itself (however spelled): a file met in a walk that would be
// written over itself is an earlier output, not a map to convert, and is passed over.
bool IsItsOwnOutput(const std::string& input, const std::string& output);
