/*
 * Turns the argument list into a CliOptions or a one-line error. ParseArguments settles the
 * command first, because the command decides which options Accepts lets through and where Apply
 * stores a quality. It then walks the other arguments, finds each option in kOptions, and either
 * sets a flag itself or passes the value to Apply, which checks it before storing it. The first
 * error ends the parse. ThreadsPerFile and OptionWarnings work afterwards on the finished options.
 */
#include "cli/Args.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "imagekit/PictureFormats.h"
#include "readers/BsbPalettes.h"

namespace {

// A count of up to 18 digits, which cannot overflow.
bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    // Written only once the whole text has passed, so a failed parse leaves the caller's value as
    // it was.
    value = v;
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned& value) {
    uint64_t v = 0;
    // The largest accepted text, 999999999, is below the 4294967295 a 32-bit unsigned holds.
    // Leading zeros count towards the nine digits.
    if (text.size() > 9 || !ParseCount(text, v)) return false;  // 9 digits fit
    value = unsigned(v);
    return true;
}

// Options that take a value, by their long name; short forms map onto them.
struct OptionSpec {
    const char* longName;
    // 0 marks an option that has only its long form.
    char shortName;
    bool takesValue;
};
// A new entry also needs a place in Accepts, or it is refused for the commands, and a branch that
// acts on it: in Apply if it takes a value, in ParseArguments if it is a flag. Without that branch
// it would be accepted and do nothing.
const OptionSpec kOptions[] = {
    {"tile", 0, true},        {"zoom", 0, true},   {"preview", 0, true},     {"tile-format", 0, true},
    {"depth", 0, true},       {"quality", 0, true}, {"format", 0, true},     {"output", 'o', true},
    {"output-dir", 0, true},  {"jobs", 'j', true},  {"quiet", 'q', false},   {"verify", 0, false},
    {"json", 0, false},       {"help", 'h', false}, {"version", 0, false},   {"max-pixels", 0, true},
    {"threads", 0, true},     {"palette", 0, true},     {"calibration", 0, false},
    {"colours", 0, true},     {"dither", 0, false},     {"recursive", 'r', false},
    {"update", 'u', false},
};

const OptionSpec* FindLong(const std::string& name) {
    for (const auto& o : kOptions)
        if (name == o.longName) return &o;
    return nullptr;
}
const OptionSpec* FindShort(char c) {
    // The test for 0 keeps a null character from matching the entries without a short form.
    for (const auto& o : kOptions)
        if (o.shortName && c == o.shortName) return &o;
    return nullptr;
}

// Which command accepts which option.
bool Accepts(CliCommand command, const std::string& option) {
    if (option == "help" || option == "version") return true;
    const bool common = option == "output" || option == "output-dir" || option == "jobs" || option == "quiet" ||
                        option == "max-pixels" || option == "threads" || option == "palette" ||
                        option == "recursive" || option == "update";
    switch (command) {
        case CliCommand::Convert:
            return common || option == "tile" || option == "zoom" || option == "preview" || option == "tile-format" ||
                   option == "depth" || option == "quality" || option == "colours" || option == "dither";
        case CliCommand::Export:
            return common || option == "format" || option == "quality" || option == "calibration" ||
                   option == "colours" || option == "dither";
        case CliCommand::Info:
            // Info writes no output, so it takes its own short list instead of the common one;
            // --output or --jobs is an error here.
            return option == "verify" || option == "json" || option == "quiet" || option == "max-pixels" ||
                   option == "recursive";
        case CliCommand::Help:
        case CliCommand::Version:
            return false;
    }
    return false;
}

const char* CommandName(CliCommand command) {
    switch (command) {
        case CliCommand::Convert: return "convert";
        case CliCommand::Export: return "export";
        case CliCommand::Info: return "info";
        case CliCommand::Help: return "help";
        case CliCommand::Version: return "version";
    }
    return "";
}

// Applies one option; returns an error text or nothing.
std::optional<std::string> Apply(CliOptions& o, const std::string& name, const std::string& value) {
    // Names the option by its long form even if the short one was typed: -j 0 is reported as
    // "--jobs 0: expected a number" and the range.
    auto bad = [&](const std::string& why) { return "--" + name + " " + value + ": " + why; };
    unsigned a = 0, b = 0;
    auto range = [](SettingRange r) { return std::to_string(r.min) + ".." + std::to_string(r.max); };
    if (name == "tile") {
        // Both sides are parsed into a and b and checked before either setting changes.
        if (!ParseSize(value, a, b)) return bad("expected WxH, for example 160x160");
        if (!kTileSideRange.Contains(a) || !kTileSideRange.Contains(b)) return bad("each side must be " + range(kTileSideRange));
        o.settings.FrameSizeX = a;
        o.settings.FrameSizeY = b;
    } else if (name == "preview") {
        if (!ParseSize(value, a, b)) return bad("expected WxH, for example 640x640");
        if (!kPreviewSideRange.Contains(a) || !kPreviewSideRange.Contains(b))
            return bad("each side must be " + range(kPreviewSideRange));
        o.settings.MiniFrameSizeX = a;
        o.settings.MiniFrameSizeY = b;
    } else if (name == "zoom") {
        // Collects the names passed over, so that when none matches the error can list the
        // choices.
        std::string names;
        for (const ZoomChoice& choice : kZoomChoices) {
            if (value == choice.name) {
                o.settings.ZoomLevelsMask = choice.mask;
                return std::nullopt;
            }
            names += (names.empty() ? "" : ", ") + std::string(choice.name);
        }
        return bad("expected " + names);
    } else if (name == "tile-format" || name == "format") {
        // One lookup serves both options; a negative code means the name is not a writable format.
        // The code then goes to the export format or to the tile encoder.
        const int f = WritableFormatCode(value);
        if (f < 0) return bad("expected " + WritableFormatNames(", "));
        if (name == "format") o.exportFormat = f;
        else o.settings.EncoderCode = uint32_t(f);
    } else if (name == "depth") {
        if (value == "8") o.settings.ColorDepth = ColorDepth8;
        else if (value == "24") o.settings.ColorDepth = ColorDepth24;
        else return bad("expected 8 or 24");
    } else if (name == "colours") {
        if (value == "compatible") o.settings.ColourReduction = ColourCompatible;
        else if (value == "best") o.settings.ColourReduction = ColourBest;
        else return bad("expected compatible or best");
    } else if (name == "quality") {
        if (!ParseUnsigned(value, a) || !kJpegQualityRange.Contains(a)) return bad("expected a number " + range(kJpegQualityRange));
        // Relies on the command being set before any option is applied.
        if (o.command == CliCommand::Export) o.exportQuality = uint8_t(a);
        else o.settings.JpegQuality = a;
    } else if (name == "output" || name == "output-dir") {
        // An empty outputDir already means "beside each input", so an empty name is refused rather
        // than taken for that.
        if (value.empty()) return "--" + name + ": the name is empty";
        o.outputDir = value;
        // Both options fill the same two fields, so the last one given wins: -o a --output-dir b
        // leaves b, as a folder.
        o.outputIsFolder = name == "output-dir";
    } else if (name == "jobs") {
        if (!ParseUnsigned(value, a) || a < 1 || a > kMaxJobs)
            return bad("expected a number 1.." + std::to_string(kMaxJobs));
        o.jobs = a;
    } else if (name == "palette") {
        if (BsbPaletteByName(value) < 0) return bad("expected " + BsbPaletteNames());
        o.palette = value;
    } else if (name == "max-pixels") {
        if (!ParseCount(value, o.maxPixels)) return bad("expected a number of pixels (0: no budget)");
    } else if (name == "threads") {
        // 0 is refused here because in CliOptions it stands for threads not given, which
        // ThreadsPerFile replaces by a share of the cores.
        if (!ParseUnsigned(value, a) || a < 1 || a > kMaxThreads)
            return bad("expected a number 1.." + std::to_string(kMaxThreads));
        o.threads = a;
    }
    return std::nullopt;
}

// Starts from a fresh result, so options read before the error are dropped and ok stays false.
ParseResult Fail(std::string error) {
    ParseResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

unsigned ThreadsPerFile(const CliOptions& options, size_t files, unsigned cores) {
    if (options.threads > 0) return options.threads;
    // With 8 cores, 4 jobs and 2 files, 2 run at once and each gets 4 threads. The lower bound of
    // 1 prevents a division by zero when there are no files; the one below covers more jobs than
    // cores, where 3 / 8 would give 0.
    const size_t atOnce = std::max<size_t>(1, std::min<size_t>(options.jobs, files));
    return std::max(1u, unsigned(cores / atOnce));
}

bool ParseSize(const std::string& text, unsigned& width, unsigned& height) {
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    // Splits at the first x, so "160x120" gives 160 and 120, while "1x2x3" fails on "2x3" and
    // "160x" on the empty height. The width may already be written when the height fails, so use
    // the results only on true.
    return ParseUnsigned(text.substr(0, x), width) && ParseUnsigned(text.substr(x + 1), height);
}

std::vector<std::string> OptionWarnings(const CliOptions& o) {
    std::vector<std::string> warnings;
    if (o.command == CliCommand::Convert) {
        const PictureFormat* tiles = WritableFormat(int(o.settings.EncoderCode));
        if (!tiles) return warnings;
        const std::string name(tiles->name);
        // Looks at depthGiven, not at the depth itself, because a default value cannot be told
        // from the same value typed by the user.
        if (o.depthGiven && tiles->tileDepth == TileDepth::Always8)
            warnings.push_back("warning: --depth does nothing for " + name + " tiles (always 8 bits)");
        // For formats that use quality only at 24 bits the answer depends on the final depth, so
        // this has to run after all options are read; --depth may follow --quality.
        const bool qualityActs = tiles->tileQuality == QualityUse::Always ||
                                 (tiles->tileQuality == QualityUse::At24Bits && o.settings.ColorDepth == ColorDepth24);
        if (o.qualityGiven && !qualityActs)
            warnings.push_back("warning: --quality does nothing for " + name + " tiles" +
                               (tiles->tileQuality == QualityUse::At24Bits ? " of 8 bits (only 24-bit tiff tiles and jpeg)"
                                                                           : " (only jpeg and 24-bit tiff)"));
    }
    if (o.settings.Dither && o.settings.ColourReduction != ColourBest)
        warnings.push_back("warning: --dither does nothing without --colours best");
    if (o.command == CliCommand::Export && o.qualityGiven) {
        const PictureFormat* format = WritableFormat(o.exportFormat);
        if (format && !format->exportQuality)
            warnings.push_back("warning: --quality does nothing for " + std::string(format->name) + " (only jpeg)");
    }
    return warnings;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult result;
    CliOptions& o = result.options;
    if (args.empty()) return Fail("no command given");

    const std::string& first = args[0];
    // Nothing after this argument is looked at, and the command stays at its default, Help.
    if (first == "help" || first == "--help" || first == "-h") {
        result.ok = true;
        return result;
    }
    if (first == "--version") {
        o.command = CliCommand::Version;
        result.ok = true;
        return result;
    }
    if (first == "convert") o.command = CliCommand::Convert;
    else if (first == "export") o.command = CliCommand::Export;
    else if (first == "info") o.command = CliCommand::Info;
    else if (!first.empty() && first[0] == '-') return Fail("the command (convert, export or info) comes first");
    else return Fail("unknown command '" + first + "' (expected convert, export or info)");

    // Help and version are only noted during the walk, so the rest of the line is still checked:
    // convert --help --bogus reports the unknown option.
    bool wantHelp = false, wantVersion = false;
    bool onlyFiles = false;
    // Takes one option with its value (from the argument or the next one); an error text or nothing.
    auto take = [&](const OptionSpec* known, const std::string& shown, bool haveValue, std::string value,
                    size_t& i) -> std::optional<std::string> {
        if (!known) return "unknown option " + shown;
        if (!Accepts(o.command, known->longName))
            return "option " + shown + " does not apply to " + CommandName(o.command);
        const std::string name = known->longName;
        if (known->takesValue) {
            if (!haveValue) {
                if (i + 1 >= args.size()) return "option " + shown + " needs a value";
                // Advances the caller's loop index, so the value is not read again as a file or an
                // option. The next argument is taken whatever it looks like, even with a leading
                // dash.
                value = args[++i];
            }
            if (name == "depth") o.depthGiven = true;
            if (name == "quality") o.qualityGiven = true;
            return Apply(o, name, value);
        }
        if (haveValue) return "option " + shown + " takes no value";
        if (name == "help") wantHelp = true;
        else if (name == "version") wantVersion = true;
        else if (name == "quiet") o.quiet = true;
        else if (name == "dither") o.settings.Dither = 1;
        else if (name == "verify") o.verify = true;
        else if (name == "json") o.json = true;
        else if (name == "calibration") o.calibration = true;
        else if (name == "recursive") o.recursive = true;
        else if (name == "update") o.update = true;
        return std::nullopt;
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" everything is a file, a second "--" included. A lone "-" and an empty
        // argument are too short to be options and also count as files.
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            o.files.push_back(arg);
            result.operandArgs.push_back(i);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            result.operandArgs.push_back(i);
            continue;
        }
        if (arg[1] == '-') {
            std::string name = arg.substr(2), value;
            // For --tile=160x160 the name becomes "tile" and the value "160x160". Only the first =
            // splits, so a value may contain more of them. With --tile= the value is given but
            // empty, and the next argument is left alone.
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (auto error = take(FindLong(name), "--" + name, eq != std::string::npos, value, i)) return Fail(*error);
            continue;
        }
        // Short options bundle: -qj2 is -q -j 2; a value runs to the end of the argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* known = FindShort(arg[k]);
            const std::string shown = std::string("-") + arg[k];
            // The cast matters because isalpha is undefined for negative char values, which bytes
            // of UTF-8 text can be.
            const bool letterFollows = k + 1 < arg.size() && std::isalpha(static_cast<unsigned char>(arg[k + 1]));
            // Makes -q2 complain that -q takes no value, instead of reporting 2 as an unknown
            // option.
            if (known && !known->takesValue && k + 1 < arg.size() && !letterFollows)
                return Fail("option " + shown + " takes no value");
            // In -j2 the value is "2". With -j at the end of the argument there is none, and take
            // fetches the next argument.
            const bool haveValue = known && known->takesValue && k + 1 < arg.size();
            if (auto error = take(known, shown, haveValue, haveValue ? arg.substr(k + 1) : "", i)) return Fail(*error);
            if (haveValue || (known && known->takesValue)) break;
        }
    }
    // Comes before the checks below, so export --help needs neither a format nor a file. Help wins
    // when both were asked for.
    if (wantHelp || wantVersion) {
        o.command = wantHelp ? CliCommand::Help : CliCommand::Version;
        result.ok = true;
        return result;
    }
    // A name given with -o lets the format stay at -1 here; its extension is not examined at this
    // point.
    if (o.command == CliCommand::Export && o.exportFormat < 0 && (o.outputDir.empty() || o.outputIsFolder))
        return Fail("export needs --format " + WritableFormatNames() + " (or -o NAME with one of those extensions)");
    if (o.files.empty()) return Fail(std::string("no input files given to ") + CommandName(o.command));
    result.ok = true;
    return result;
}
