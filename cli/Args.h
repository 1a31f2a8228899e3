// Command line of zmt2conv: what the user asked for, checked for range and spelling.
// No file system access here; see Jobs.h for the checks that need the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/PixelBudget.h"
#include "engine/Operation.h"

enum class CliCommand { Help, Version, Convert, Export, Info };

struct CliOptions {
    CliCommand command = CliCommand::Help;
    EncodingOptions settings;  // convert: the tile encoding; defaults are the settings' defaults
    int exportFormat = -1;     // export: a writable format's code (0 gif .. 4 tiff); -1 from -o's name
    uint8_t exportQuality = kDefaultExportQuality;  // export as jpeg, the window's quality
    std::string outputDir;       // -o: a folder, or with one input the output's name; empty: beside each input
    bool outputIsFolder = false;  // given as --output-dir: always a folder
    unsigned jobs = 1;
    unsigned threads = 0;  // convert, export: threads per file; 0 = the cores shared among the jobs
    uint64_t maxPixels = kDefaultPixelBudget;  // convert, export: 0 = no budget
    bool quiet = false;
    std::string palette;       // convert, export: a chart's colour table by name; empty: the chart's own choice
    bool calibration = false;  // export: an OziExplorer .map beside each picture of a chart or a calibrated map
    bool recursive = false;  // -r: a folder given stands for every input beneath it
    bool update = false;     // -u: convert, export: an input whose output is newer is left alone
    bool verify = false;  // info
    bool json = false;    // info
    std::vector<std::string> files;
    bool depthGiven = false;    // for the warnings: given on the command line
    bool qualityGiven = false;

    // What the conversion or export works with.
    OperationOptions Operation() const {
        return OperationOptions{settings, exportFormat, exportQuality, ReaderOptions{palette}, calibration};
    }
};

struct ParseResult {
    bool ok = false;
    CliOptions options;
    std::string error;  // one line, without the program name, when !ok
    // The positions in args of what is not an option: the files, and a "--" that ends the options.
    std::vector<size_t> operandArgs;
};

inline constexpr unsigned kMaxJobs = 64;
inline constexpr unsigned kMaxThreads = 256;

// The threads each file is converted with: --threads, or the cores divided among the files
// converted at once (at least 1), so that -j does not oversubscribe the machine.
unsigned ThreadsPerFile(const CliOptions& options, size_t files, unsigned cores);

// Options that do nothing for the chosen format (--depth with jpeg tiles, --quality with gif),
// one line each, without the program name. Call once the export format is known.
std::vector<std::string> OptionWarnings(const CliOptions& options);

// args excludes the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// "WxH" with both sides decimal; false on anything else or overflow.
bool ParseSize(const std::string& text, unsigned& width, unsigned& height);
