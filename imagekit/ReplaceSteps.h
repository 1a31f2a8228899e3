// The steps of putting a new output in place, where the tests can fail one as a faulty or full
// disk would, or stop the program there as a kill does. No hook is installed in the programs,
// and then every step runs as it is.
#pragma once

enum class ReplaceStep {
    CreateTemporary,  // the new file under its temporary name
    FlushTemporary,   // its data to the disk
    LinkPrevious,     // a second name for the previous file
    MovePrevious,     // the previous file renamed aside (file systems without links)
    PlaceNew,         // the new file renamed over the output
    KeepBackup,       // the previous file renamed over the ".bak"
    PutBack,          // the previous file renamed back over the output after a failure
    LookUp,           // a look at a name: what it is, whether it exists, whether two are one file
};

// Called before each step: an error number fails the step with it instead of running it, 0
// runs it.
using ReplaceStepHook = int (*)(ReplaceStep step);

// Installs the hook for the whole process (null removes it).
void SetReplaceStepHook(ReplaceStepHook hook);
int ReplaceStepFault(ReplaceStep step);
