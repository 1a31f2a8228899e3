// Every file format the product reads or writes, in one table: the ordinary picture formats
// (what tiles are encoded in and exports are saved as) and the map formats with readers of their
// own. The command line's names and help, the window's lists, the loader's choice of reader and
// info's descriptions all read it; a new format is one line here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imagekit/ImageTypes.h"

// Which depths a tile format takes: --depth applies only where both do.
enum class TileDepth : uint8_t { Always8, Always24, Either };
// Where a JPEG quality acts: jpeg always, tiff on 24-bit pictures (JPEG-compressed strips).
enum class QualityUse : uint8_t { None, Always, At24Bits };

struct PictureFormat {
    std::string_view name;            // as users name it; an exported file ends in "." + name
    std::string_view alias;           // also accepted for the name ("jpg", "tif"), or empty
    std::string_view description;     // what info calls a file of it
    ImageType type;                   // the image kit's code
    std::string_view extensions[2];   // the file name extensions that pick its decoder first
    bool writable;                    // tiles and exports (EncoderCode = position among these)
    TileDepth tileDepth;
    QualityUse tileQuality;           // what --quality does for tiles
    bool exportQuality;               // what --quality does for an export
};

inline constexpr PictureFormat kPictureFormats[] = {
    // name   alias  description      type            extensions       write  tile depth           quality               export q.
    {"gif",  "",    "GIF picture",  ImageTypeGif,  {"gif", ""},     true,  TileDepth::Always8,  QualityUse::None,     false},
    {"jpeg", "jpg", "JPEG picture", ImageTypeJpeg, {"jpg", "jpeg"}, true,  TileDepth::Always24, QualityUse::Always,   true},
    {"png",  "",    "PNG picture",  ImageTypePng,  {"png", ""},     true,  TileDepth::Either,   QualityUse::None,     false},
    {"bmp",  "",    "BMP picture",  ImageTypeBmp,  {"bmp", ""},     true,  TileDepth::Either,   QualityUse::None,     false},
    {"tiff", "tif", "TIFF picture", ImageTypeTiff, {"tif", "tiff"}, true,  TileDepth::Either,   QualityUse::At24Bits, false},
    {"ico",  "",    "ICO picture",  ImageTypeIco,  {"ico", ""},     false, TileDepth::Either,   QualityUse::None,     false},
};

// The writable formats in their order: tile format codes and the export list's rows.
inline constexpr int kWritableFormatCount = 5;
// The writable format at position code (0 gif .. 4 tiff); null outside.
const PictureFormat* WritableFormat(int code);
// Position among the writable formats of a name or alias, in any letter case; -1 when unknown.
int WritableFormatCode(std::string_view name);
// "gif|jpeg|png|bmp|tiff" (or with another separator): the writable names for help and errors.
std::string WritableFormatNames(std::string_view separator = "|");
// The picture format whose decoder a file name's extension picks (after the last dot, any
// letter case); null when none does.
const PictureFormat* PictureFormatForExtension(std::string_view extension);
// The kit's JPEG quality of a new picture, which exports use unless told otherwise.
inline constexpr uint8_t kDefaultExportQuality = 90;

// Map formats read by readers of their own, chosen by extension.
enum class ImageReaderKind {
    TileMap,   // ".zmt2"
    BsbChart,  // ".kap", ".nos", ".no1"
    Mjp,       // ".mjp"
    Ozf2,      // ".ozf2", ".ozfx3", ".ozf3"
    ImageKit,  // anything else, or no dot at all
};
struct MapFormat {
    std::string_view extension;  // without the dot
    ImageReaderKind reader;
    std::string_view description;
};
inline constexpr MapFormat kMapFormats[] = {
    {"zmt2", ImageReaderKind::TileMap, "ZMT2 file"},
    {"kap", ImageReaderKind::BsbChart, "BSB/KAP chart"},
    {"nos", ImageReaderKind::BsbChart, "BSB/KAP chart"},  // old NOS/ charts
    {"no1", ImageReaderKind::BsbChart, "BSB/KAP chart"},  // every byte stored plus 9
    {"mjp", ImageReaderKind::Mjp, "MJP mosaic"},
    {"ozf2", ImageReaderKind::Ozf2, "OZF2 map"},
    {"ozfx3", ImageReaderKind::Ozf2, "OZFx3 map"},
    {"ozf3", ImageReaderKind::Ozf2, "OZFx3 map"},
};

// Every extension the product reads (pictures and maps), without dots: the file list shows
// files with these.
std::span<const std::string_view> InputExtensions();
