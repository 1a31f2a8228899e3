#include "cli/Jobs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string_view>

#include "imagekit/NativeFile.h"

namespace fs = std::filesystem;

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    size_t nameStart = path.find_last_of(kPathSeparators);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= nameStart) return path.substr(0, dot) + extension;
    return path + extension;
}

std::string OutputPath(const std::string& input, const std::string& outputDir, const std::string& extension) {
    std::string renamed = ReplaceExtension(input, extension);
    if (outputDir.empty()) return renamed;
    size_t slash = renamed.find_last_of(kPathSeparators);
    std::string name = slash == std::string::npos ? renamed : renamed.substr(slash + 1);
    if (std::string_view(kPathSeparators).find(outputDir.back()) != std::string_view::npos) return outputDir + name;
    return outputDir + "/" + name;
}

std::string OutputExtension(const CliOptions& options) {
    switch (options.command) {
        case CliCommand::Convert: return ".zmt2";
        case CliCommand::Export: return std::string(".") + FormatName(options.exportFormat);
        default: return "";
    }
}

bool PlanJobs(const CliOptions& options, std::vector<FileJob>& jobs, std::string& error) {
    jobs.clear();
    std::error_code ec;
    if (!options.outputDir.empty() && !fs::is_directory(PathFromUtf8(options.outputDir), ec)) {
        error = "output folder " + options.outputDir + " does not exist";
        return false;
    }
    const std::string extension = OutputExtension(options);
    std::map<std::string, std::string> outputs;  // canonical output -> the input that writes it
    for (const std::string& input : options.files) {
        fs::file_status status = fs::status(PathFromUtf8(input), ec);
        if (ec || !fs::exists(status)) {
            error = "cannot find " + input;
            return false;
        }
        if (!fs::is_regular_file(status)) {
            error = input + " is not a file";
            return false;
        }
        FileJob job{input, ""};
        if (!extension.empty()) {
            job.output = OutputPath(input, options.outputDir, extension);
            std::string key = Utf8FromPath(fs::weakly_canonical(PathFromUtf8(job.output), ec));
            if (ec) key = job.output;
#ifdef _WIN32
            // Names differing only in case are one file there.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
#endif
            auto [it, inserted] = outputs.emplace(key, input);
            if (!inserted) {
                error = it->second + " and " + input + " would both write " + job.output;
                return false;
            }
        }
        jobs.push_back(std::move(job));
    }
    return true;
}
