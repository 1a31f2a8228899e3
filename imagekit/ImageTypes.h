// The numbers by which the converter names a picture format to the image kit. They are stored
// values; the format table (PictureFormats.h) is the list of formats and gives each its code.
#pragma once

enum ImageType : int {
    ImageTypeUnknown = -1,  // not recognised (sniffing only)
    ImageTypeAny = 0,       // try every decoder
    ImageTypeBmp = 1,
    ImageTypeGif = 2,
    ImageTypeJpeg = 3,
    ImageTypePng = 4,
    ImageTypeIco = 5,
    ImageTypeTiff = 6,
};
