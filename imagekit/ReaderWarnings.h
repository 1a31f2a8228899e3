// What a reader or decoder mended or chose while it read a picture it gives (rows recovered from
// a damaged chart, the rest of a cut-off JPEG file filled in): one line per warning, without the
// file name. Warnings are not failures; they travel back with the picture.
#pragma once

#include <string>
#include <vector>

using ReaderWarnings = std::vector<std::string>;
