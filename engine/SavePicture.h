// An export's save: the picture encoded into a new file beside the output, which takes the
// output's name only when complete; the file it replaces is not kept.
#pragma once

#include <functional>
#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/Status.h"

// type: an image type code. When stopped says so once the picture is encoded, the new file is
// given up and the output stays as it was (the caller knows why: the result is no failure).
Status SavePicture(const CxImage& image, const std::string& output, int type,
                   const std::function<bool()>& stopped = {});
