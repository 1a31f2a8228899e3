// Which output each input file gets, and the checks that need the disk, all done before
// any work starts so that bad usage never leaves half a batch behind.
#pragma once

#include <string>
#include <vector>

#include "cli/Args.h"
#include "engine/Operation.h"

struct FileJob {
    std::string input;
    std::string output;   // empty for info
    std::string problem;  // why the input cannot be read (missing, a folder, unreadable); empty when it can
    bool upToDate = false;  // --update: the output is newer than the input, so the job is left out
};

// The line a failed file is reported with: the window's headline and, in brackets, why; the
// headline alone when why is empty.
std::string FailureLine(OperationResult::Stage stage, const FileJob& job, const std::string& why);

// The one form of a reader's warning: "chart.kap: warning: ...".
std::string WarningLine(const std::string& file, const std::string& warning);

// The extension a command writes (".zmt2" or "." + export format name); empty for info.
std::string OutputExtension(const CliOptions& options);

// Fills jobs in the order of the files given; an input that cannot be read gets its problem
// (the batch reports it and goes on). False with a one-line error when -o names neither a
// folder nor, for one input, a file name with an extension; when two inputs would write the
// same output, however their names are spelled (they would overwrite each other, and in
// parallel race on one temporary file); or when an export would write over its own input.
// An export's format comes from -o's extension when --format was not given. With --recursive
// a folder given stands for the inputs beneath it (none there is an error), their outputs
// in the same folders beneath -o, whose missing folders are made; with --update a job whose
// output is newer than its input is marked up to date.
bool PlanJobs(CliOptions& options, std::vector<FileJob>& jobs, std::string& error);
