// Every file format the product reads or writes, in one table: the ordinary picture formats
// (what tiles are encoded in and exports are saved as) and the map formats with readers of their
// own. The image kit's sniffing, decoding and encoding, the command line's names and help, the
// window's lists, the loader's choice of reader and info's descriptions all read it; a new
// picture format is one row here and its codec files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imagekit/Codecs.h"
#include "imagekit/ImageTypes.h"
#include "imagekit/ReaderWarnings.h"

// What --depth does for a tile format's tiles: gif tiles are always 8 bits; the others follow
// the setting (jpeg tiles of depth 8 hold the map's 256 colours, encoded at 24 bits).
enum class TileDepth : uint8_t { Always8, Either };
// The pictures an encoder takes: palette pictures only (24-bit ones are reduced first), 24-bit
// ones only (palette pictures are raised first), or either.
enum class EncodedDepth : uint8_t { Palette, TrueColour, Either };
// Where a JPEG quality acts: jpeg always, tiff on 24-bit pictures (JPEG-compressed strips).
enum class QualityUse : uint8_t { None, Always, At24Bits };

// Leading bytes that mark a format: `lead` at offset 0 and, when not empty, `tag` at offset 6.
struct Signature {
    std::string_view lead;
    std::string_view tag;
    bool Matches(const uint8_t* bytes, size_t length) const;
};

using PictureDecoder = Status (*)(CxImage& image, ByteSource& source, ReaderWarnings* warnings);
using PictureEncoder = bool (*)(const CxImage& image, ByteSink& out);

struct PictureFormat {
    std::string_view name;            // as users name it; an exported file ends in "." + name
    std::string_view alias;           // also accepted for the name ("jpg", "tif"), or empty
    std::string_view description;     // what info calls a file of it
    ImageType type;                   // the image kit's code (a stored value)
    std::string_view extensions[2];   // the file name extensions that pick its decoder first
    Signature signatures[2];          // what SniffImageType recognises it by; none: never sniffed
    PictureDecoder decode;
    PictureEncoder encode;            // null: the kit cannot write it
    bool writable;                    // tiles and exports (EncoderCode = position among these)
    TileDepth tileDepth;
    EncodedDepth encodedDepth;
    QualityUse tileQuality;           // what --quality does for tiles
    bool exportQuality;               // what --quality does for an export
};

// The signatures share no first byte, so the order of the rows never decides a sniff.
inline constexpr PictureFormat kPictureFormats[] = {
    {"gif", "", "GIF picture", ImageTypeGif, {"gif", ""}, {{"GIF87", ""}, {"GIF89", ""}}, DecodeGif, EncodeGif,
     true, TileDepth::Always8, EncodedDepth::Palette, QualityUse::None, false},
    {"jpeg", "jpg", "JPEG picture", ImageTypeJpeg, {"jpg", "jpeg"},
     {{std::string_view("\xFF\xD8\xFF\xE0", 4), "JFIF"}, {std::string_view("\xFF\xD8\xFF\xE1", 4), "Exif"}},
     DecodeJpeg, EncodeJpeg, true, TileDepth::Either, EncodedDepth::TrueColour, QualityUse::Always, true},
    {"png", "", "PNG picture", ImageTypePng, {"png", ""}, {{std::string_view("\x89PNG\x0D", 5), ""}, {}}, DecodePng,
     EncodePng, true, TileDepth::Either, EncodedDepth::Either, QualityUse::None, false},
    {"bmp", "", "BMP picture", ImageTypeBmp, {"bmp", ""}, {{"BM", ""}, {}}, DecodeBmp, EncodeBmp, true,
     TileDepth::Either, EncodedDepth::Either, QualityUse::None, false},
    {"tiff", "tif", "TIFF picture", ImageTypeTiff, {"tif", "tiff"},
     {{std::string_view("MM\x00\x2A", 4), ""}, {std::string_view("II\x2A\x00", 4), ""}}, DecodeTiff, EncodeTiff,
     true, TileDepth::Either, EncodedDepth::Either, QualityUse::At24Bits, false},
    {"ico", "", "ICO picture", ImageTypeIco, {"ico", ""}, {}, DecodeIco, nullptr, false, TileDepth::Either,
     EncodedDepth::Either, QualityUse::None, false},
};

// The row of a type code; null for ImageTypeAny, ImageTypeUnknown and numbers no format has.
const PictureFormat* PictureFormatOfType(int type);
// The row of a name or alias, in any letter case, writable or not; null when unknown.
const PictureFormat* PictureFormatNamed(std::string_view name);
// Every row in the order of the type codes: the order in which a file's decoders are tried.
std::span<const PictureFormat* const> PictureFormatsByType();

// The writable formats in their order: tile format codes and the export list's rows.
inline constexpr int kWritableFormatCount = [] {
    int count = 0;
    for (const PictureFormat& format : kPictureFormats) count += format.writable ? 1 : 0;
    return count;
}();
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

// The rows picked, each spelt by `spell`, as "a, b and c" (or with another last joint): the
// lists of formats in help texts and messages.
template <typename Pick, typename Spell>
std::string FormatList(Pick pick, Spell spell, const char* last = " and ", const char* joint = ", ") {
    std::vector<std::string> words;
    for (const PictureFormat& format : kPictureFormats)
        if (pick(format)) words.push_back(spell(format));
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
        list.append(i == 0 ? "" : i + 1 == words.size() ? last : joint).append(words[i]);
    return list;
}

// A format's name in capitals ("GIF"), as sentences name it.
std::string UpperName(const PictureFormat& format);

// Every extension the product reads (pictures and maps), without dots: the file list shows
// files with these.
std::span<const std::string_view> InputExtensions();
// True when the name's extension (after its last dot) is one of those, in any case.
bool HasInputExtension(std::string_view name);
