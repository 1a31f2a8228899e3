// One input file's work in zmt2conv: the core's conversion or export, its progress and
// interrupt wired to the job's reporter, its warnings reported naming the file, its failure
// reported with the reason.
#pragma once

#include "cli/JobRunner.h"
#include "engine/Operation.h"

enum class FileWork { Convert, Export };

JobOutcome RunFileWork(FileWork work, const FileJob& job, const OperationOptions& options, JobReporter& reporter);
