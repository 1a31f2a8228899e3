#include "cli/HelpText.h"

#include <string>
#include <vector>

#include "imagekit/PictureFormats.h"
#include "imagekit/PixelBudget.h"
#include "readers/BsbPalettes.h"
#include "tilemap/EncodingOptions.h"

namespace {

// Gives the limits as min..max without spaces, so a range from 1 to 9 reads 1..9.
std::string Range(SettingRange range) { return std::to_string(range.min) + ".." + std::to_string(range.max); }

// "label" padded to the help's first column.
std::string Column(std::string label, size_t width = 25) {
    // Taking the larger of the two lengths means resize can only lengthen the label, never cut it.
    // "--tile WxH" has 10 characters, so max(11, 25) pads it with 15 spaces; a label of 40
    // characters grows to 41, which still leaves one space before the text that follows.
    label.resize(std::max(label.size() + 1, width), ' ');
    return label;
}

// Joins the choices in table order as the alternatives of --zoom. The separator depends on whether
// names is still empty, so it stands between entries and not before the first: choices a, b and c
// give a|b|c.
std::string ZoomNames() {
    std::string names;
    for (const ZoomChoice& choice : kZoomChoices) names.append(names.empty() ? "" : "|").append(choice.name);
    return names;
}

// Pairs each name with its level description, in the form a: x; b: y. The order matches ZoomNames
// because both walk kZoomChoices.
std::string ZoomLevels() {
    std::string levels;
    for (const ZoomChoice& choice : kZoomChoices)
        levels.append(levels.empty() ? "" : "; ").append(choice.name).append(": ").append(choice.levels);
    return levels;
}

std::string Name(const PictureFormat& format) { return std::string(format.name); }


std::string Extension(const PictureFormat& format) { return std::string(".").append(format.name); }

bool Any(const PictureFormat&) { return true; }

// The writable formats' extensions, the last on a line of its own: ".gif, .jpeg, .png, .bmp\n  or .tiff".
std::string ExportExtensions(const std::string& indent) {
    const PictureFormat* lastWritable = nullptr;
    for (const PictureFormat& format : kPictureFormats)
        if (format.writable) lastWritable = &format;
    const auto allButLast = [&](const PictureFormat& format) { return format.writable && &format != lastWritable; };
    return FormatList(allButLast, Extension, ", ") + "\n" + indent + "or " + Extension(*lastWritable);
}

std::string DepthHelp(const EncodingOptions& defaults, const std::string& indent) {
    const auto follows = [](const PictureFormat& f) { return f.writable && f.tileDepth == TileDepth::Either; };
    const auto always8 = [](const PictureFormat& f) { return f.writable && f.tileDepth == TileDepth::Always8; };
    const auto raised = [&](const PictureFormat& f) { return follows(f) && f.encodedDepth == EncodedDepth::TrueColour; };
    return "colour depth of " + FormatList(follows, Name, "/", "/") + " tiles (" +
           (defaults.ColorDepth == ColorDepth8 ? "8" : "24") + "); " + FormatList(always8, Name) +
           " is always 8. At 8,\n" + indent + FormatList(raised, Name) +
           " tiles too take the map's 256 colours (and are stored at 24 bits)\n";
}

std::string TileQualityHelp() {
    const auto always = [](const PictureFormat& f) { return f.writable && f.tileQuality == QualityUse::Always; };
    const auto at24 = [](const PictureFormat& f) { return f.writable && f.tileQuality == QualityUse::At24Bits; };
    return "of " + FormatList(always, Name) + " tiles, and of 24-bit " + FormatList(at24, Name) +
           " tiles (JPEG-compressed)";
}

// "jpg and tif are accepted for jpeg and tiff"
std::string AliasHelp() {
    const auto aliased = [](const PictureFormat& f) { return f.writable && !f.alias.empty(); };
    return FormatList(aliased, [](const PictureFormat& f) { return std::string(f.alias); }) + " are accepted for " +
           FormatList(aliased, Name);
}

}  // namespace

std::string HelpText() {
    const EncodingOptions defaults;
    const std::string formats = WritableFormatNames();
    const std::string tile = std::to_string(defaults.FrameSizeX) + "x" + std::to_string(defaults.FrameSizeY);
    const std::string preview = std::to_string(defaults.MiniFrameSizeX) + "x" + std::to_string(defaults.MiniFrameSizeY);
    const std::string indent(25, ' ');
    const PictureFormat* reduced = nullptr;  // the export format that takes palette pictures only
    for (const PictureFormat& format : kPictureFormats)
        if (format.writable && format.encodedDepth == EncodedDepth::Palette && !reduced) reduced = &format;
    return "zmt2conv - convert raster maps and charts into tiled ZMT2 files, and back into pictures\n"
           "\n"
           "Usage:\n"
           "  zmt2conv convert [options] FILE...     write FILE's ZMT2 file (extension replaced by .zmt2)\n"
           "  zmt2conv export --format " + formats + " [options] FILE...   save FILE as an ordinary picture\n"
           "  zmt2conv info [--verify] [--json] FILE...    describe a ZMT2 file, or any other input as a picture\n"
           "  zmt2conv --version\n"
           "\n"
           "Inputs: BSB/KAP charts (.kap, .nos, .no1), OZF2 and OZFx3 maps (.ozf2, .ozfx3, .ozf3), MJP mosaics\n"
           "(.mjp), ZMT2 files (.zmt2) and " + FormatList(Any, UpperName) + " pictures. A damaged chart gives\n"
           "every row that can be recovered, with a warning that says what was mended.\n"
           "\n"
           "convert options (defaults are the settings' defaults):\n"
           "  " + Column("--tile WxH") + Column("tile size, " + Range(kTileSideRange) + " each", 35) + "(" + tile + ")\n"
           "  --zoom " + ZoomNames() + "   additional zoom levels       (" +
           std::string(kZoomChoices[kDefaultZoomChoice].name) + ")\n"
           "                         " + ZoomLevels() + "\n"
           "  " + Column("--preview WxH") + Column("preview box, " + Range(kPreviewSideRange) + " each", 35) + "(" +
           preview + ")\n"
           "  --tile-format " + formats + "                       (" + std::string(WritableFormat(int(defaults.EncoderCode))->name) +
           ")\n"
           "  --depth 8|24           " + DepthHelp(defaults, indent) +
           "  " + Column("--quality N") + Column("JPEG quality " + Range(kJpegQualityRange), 35) + "(" +
           std::to_string(defaults.JpegQuality) + ")\n"
           + indent + TileQualityHelp() + "\n"
           "export options:\n"
           "  --format " + formats + "   picture format; the output ends in " + ExportExtensions(indent) +
           ". 24-bit pictures exported as " + Name(*reduced) + " get a 256-colour palette.\n"
           "                         Without --format, the extension of -o FILE names the format\n"
           "  " + Column("--quality N") + Column("JPEG quality " + Range(kJpegQualityRange), 35) + "(" +
           std::to_string(kDefaultExportQuality) + ")\n"
           "  --calibration          also write an OziExplorer .map calibration beside each picture of a\n"
           "                         chart, or of an OZF2 map that has its .map file\n"
           "convert and export options:\n"
           "  --colours compatible|best\n"
           "                         8-bit output (gif tiles, --depth 8, gif exports): compatible (the\n"
           "                         default), one palette for the whole map as always; best, a palette\n"
           "                         for each zoom level and the preview, much closer to the picture\n"
           "  --dither               with --colours best: diffuse the colour error (aerial and relief\n"
           "                         maps; not for charts)\n"
           "  --palette NAME         the colour table of a BSB/KAP chart (default rgb, else the first it has):\n"
           "                         " + BsbPaletteNames() + "; a chart\n"
           "                         without the table asked for fails, naming the tables it has\n"
           "info options:\n"
           "  --verify               decode the preview and every tile, check the file's layout\n"
           "  --json                 print the description as JSON (an array, one object per file)\n"
           "  --max-pixels N         the pixel budget for describing pictures (as below)\n"
           "  -r, --recursive        as below\n"
           "common options:\n"
           "  -o, --output DIR|FILE  write outputs into the folder DIR (default: beside each input); with\n"
           "                         one input, a name with an extension that is no folder is the output\n"
           "      --output-dir DIR   write outputs into the folder DIR\n"
           "  -r, --recursive        a FOLDER given stands for every input beneath it, in the order the\n"
           "                         window lists them (other files are passed over, folder links not\n"
           "                         followed); with -o the outputs go to the same folders beneath DIR,\n"
           "                         made as needed, else beside each input\n"
           "  -u, --update           leave alone each input whose output exists and is newer than the\n"
           "                         input; a change of settings is not seen (remove the outputs, or run\n"
           "                         without -u)\n"
           "  -j, --jobs N           convert N files at once (default 1)\n"
           "      --threads N        threads for each file (default: the cores, divided among the -j\n"
           "                         files converted at once); the outputs are the same for any N\n"
           "  -q, --quiet            no progress display and no summary line\n"
           "      --max-pixels N     refuse inputs of more than N pixels (" + std::to_string(kDefaultPixelBudget) +
           ", 32768 x 32768);\n"
           "                         0: no budget (a large picture needs room on disk instead)\n"
           "  -h, --help             show this text\n"
           "      --version          show the program's version\n"
           "Format names may be given in any case; " + AliasHelp() + ". Short\n"
           "options may be bundled (-qj2). An option that does nothing for the chosen format is warned about.\n"
           "\n"
           "Outputs are written into a new file beside them (.zmt2-...) and renamed into place only when\n"
           "complete, so a failed or interrupted file never leaves a partial output. convert keeps the\n"
           "file it replaces with \".bak\" appended; export keeps no \".bak\", and refuses to write a file\n"
           "over its own input. An output name that is a folder or a device is refused. Ctrl-C stops\n"
           "cleanly: the file being written is left as it was.\n"
           "\n"
           "An input that is missing, a folder, unreadable or no picture is reported with the reason and\n"
           "the batch goes on. Progress appears on standard error when it is a terminal; a batch of\n"
           "more than one file ends with a summary line.\n"
           "\n"
           "Exit status: 0 all files done, 1 one or more files failed (or, for info, are cut short or\n"
           "damaged), 2 bad usage (nothing has been done), 130 interrupted.\n"
           "\n"
           "Examples:\n"
           "  zmt2conv convert -j 2 charts/*.kap\n"
           "  zmt2conv convert -r -u -j 4 -o charts-zmt2 charts\n"
           "  zmt2conv convert --tile-format jpeg --quality 70 -o out/ map.tif\n"
           "  zmt2conv export --format png chart.zmt2\n"
           "  zmt2conv export -o chart.jpg --quality 75 chart.kap\n"
           "  zmt2conv info --verify chart.zmt2\n"
           "  zmt2conv export --format png --palette night --calibration chart.kap\n"
           "  zmt2conv info chart.kap\n";
}
