#include "cli/Jobs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "engine/InputTree.h"
#include "georef/Calibration.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"

namespace fs = std::filesystem;

std::string FailureLine(OperationResult::Stage stage, const FileJob& job, const std::string& why) {
    const std::string headline = FailureHeadline(stage, job.input, job.output);
    return why.empty() ? headline : headline + " (" + why + ")";
}

std::string WarningLine(const std::string& file, const std::string& warning) { return file + ": warning: " + warning; }

std::string OutputExtension(const CliOptions& options) {
    switch (options.command) {
        case CliCommand::Convert: return ".zmt2";
        case CliCommand::Export: {
            const PictureFormat* format = WritableFormat(options.exportFormat);
            return format ? std::string(".").append(format->name) : std::string();
        }
        default: return "";
    }
}

namespace {

// One spelling for every name of a file, whether it exists yet or not: "./a" and "a", an
// absolute name, and folders reached through symbolic links all give the same text.
std::string SameFileKey(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(PathFromUtf8(path), ec);
    if (ec) return path;
    // weakly_canonical resolves the part of the path that exists and normalises the rest, so an
    // output not yet written can be compared too. If it fails, the key is only tidied as text and
    // links are not followed.
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    std::string key = Utf8FromPath(ec ? absolute.lexically_normal() : canonical);
#ifdef _WIN32
    // Names differing only in case are one file there.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
#endif
    return key;
}

std::string InputProblem(const std::string& input) {
    std::error_code ec;
    const fs::file_status status = fs::status(PathFromUtf8(input), ec);
    // A missing file may be reported through the status alone with ec clear; ENOENT then supplies
    // the reason.
    if (ec || !fs::exists(status)) return std::strerror(ec ? ec.value() : ENOENT);
    if (fs::is_directory(status)) return std::strerror(EISDIR);
    if (!fs::is_regular_file(status)) return "not a regular file";
    // Only opening the file shows whether this process may read it; the status above does not
    // tell.
    std::FILE* file = OpenFile(input, "rb");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return "";
}

// The extension of a file name without its dot; empty when it has none.
std::string NameExtension(const std::string& path) {
    const std::string extension = Utf8FromPath(PathFromUtf8(path).filename().extension());
    // "chart." has the extension "." and so counts as having none, as does a name like ".kap",
    // whose leading dot starts no extension.
    return extension.size() > 1 ? extension.substr(1) : "";
}

// Decides what -o names; outputFile is set when it names the one output file. A run through
// folder trees makes its output folder.
bool ResolveOutput(CliOptions& options, bool throughFolders, std::string& outputFile, std::string& error) {
    const std::string& named = options.outputDir;
    if (named.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(named), ec)) return true;
    if (throughFolders) {
        if (!fs::exists(PathFromUtf8(named), ec)) return true;
        error = "output folder " + named + " is a file";
        return false;
    }
    const bool looksLikeFolder =
        options.outputIsFolder || std::string_view(kPathSeparators).find(named.back()) != std::string_view::npos;
    if (looksLikeFolder || options.files.size() != 1 || NameExtension(named).empty()) {
        error = "output folder " + named + " does not exist" +
                (looksLikeFolder || options.files.size() != 1 ? "" : " (an output file name needs an extension)");
        return false;
    }
    if (options.command == CliCommand::Export && options.exportFormat < 0) {
        options.exportFormat = WritableFormatCode(NameExtension(named));
        if (options.exportFormat < 0) {
            error = "cannot tell the format from " + named + "; give --format " + WritableFormatNames();
            return false;
        }
    }
    outputFile = named;
    return true;
}

struct PlannedInput {
    TreeInput input;
    bool walked = false;  // found beneath a folder given, not given itself
};

// The inputs to work on: the files as given, and with -r each folder's inputs, their folders
// relative to it kept for the mirrored outputs.
bool ListFiles(const CliOptions& options, std::vector<PlannedInput>& inputs, bool& throughFolders, std::string& error) {
    throughFolders = false;
    for (const std::string& file : options.files) {
        std::error_code ec;
        if (!options.recursive || !fs::is_directory(PathFromUtf8(file), ec)) {
            inputs.push_back(PlannedInput{TreeInput{file, ""}, false});
            continue;
        }
        TreeInputs found;
        if (!ListInputs(file, found, error)) return false;
        if (found.inputs.empty()) {
            error = "no input in folder " + file + " or beneath it";
            return false;
        }
        for (TreeInput& input : found.inputs) inputs.push_back(PlannedInput{std::move(input), true});
        throughFolders = true;
    }
    return true;
}

}  // namespace

bool PlanJobs(CliOptions& options, std::vector<FileJob>& jobs, std::string& error) {
    jobs.clear();
    std::vector<PlannedInput> inputs;
    bool throughFolders = false;
    if (!ListFiles(options, inputs, throughFolders, error)) return false;
    std::string outputFile;
    if (options.command != CliCommand::Info && !ResolveOutput(options, throughFolders, outputFile, error)) return false;
    const std::string outputDir = outputFile.empty() ? options.outputDir : "";
    const std::string extension = OutputExtension(options);
    std::map<std::string, std::string> outputs;  // output, one spelling -> the input that writes it
    for (const auto& [tree, walked] : inputs) {
        const std::string& input = tree.path;
        FileJob job{input, "", ""};
        if (!extension.empty()) {
            job.output = outputFile.empty() ? OutputPath(input, MirroredFolder(outputDir, tree.folder), extension) : outputFile;
            if (walked && IsItsOwnOutput(input, job.output)) continue;
            const std::string key = SameFileKey(job.output);
            auto [it, inserted] = outputs.emplace(key, input);
            if (!inserted) {
                error = it->second + " and " + input + " would both write " + job.output;
                return false;
            }
            if (options.command == CliCommand::Export && key == SameFileKey(input)) {
                error = "export would write " + job.output + " over its own input; give -o or another --format";
                return false;
            }
        }
        // Up to date by the files' times alone: such an input is not even opened.
        job.upToDate = options.update && !job.output.empty() && IsUpToDate(input, job.output);
        if (!job.upToDate) job.problem = InputProblem(input);
        jobs.push_back(std::move(job));
    }
    if (options.command == CliCommand::Export && options.calibration) {
        // A calibration must not replace an input, nor the .map an OZF2 input is calibrated by.
        std::map<std::string, std::string> kept;  // one spelling -> what it is
        for (const FileJob& job : jobs) {
            kept.emplace(SameFileKey(job.input), job.input);
            if (const std::string own = OwnCalibrationOf(job.input); !own.empty()) kept.emplace(SameFileKey(own), own);
        }
        for (const FileJob& job : jobs) {
            const std::string calibration = CalibrationPathFor(job.output);
            if (auto it = kept.find(SameFileKey(calibration)); it != kept.end()) {
                error = "export --calibration would write " + calibration + " over " + it->second + "; give -o";
                return false;
            }
        }
    }
    // The mirrored folders, made now that nothing can stop the batch; a folder that cannot be
    // made fails its files when they are written.
    if (throughFolders)
        for (const FileJob& job : jobs)
            if (!job.upToDate) {
                std::error_code ec;
                fs::create_directories(PathFromUtf8(job.output).parent_path(), ec);
            }
    return true;
}
