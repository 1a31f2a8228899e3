// zmt2conv info on inputs other than ZMT2 files: the text and JSON forms of a description.
#pragma once

#include <string>

#include "engine/PictureDescription.h"

std::string PictureInfoText(const PictureInfo& info);
std::string PictureInfoJson(const PictureInfo& info);
