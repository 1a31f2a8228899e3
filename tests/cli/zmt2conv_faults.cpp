// zmt2conv_faults, the zmt2conv of the writer fault tests, is zmt2conv and this file, which
// arms one of the writer's fault points named by ZMT2_TEST_WRITER_FAULT ("quantizer-memory",
// "colour-cache", "tile-encoding", "short-tile") at its first pass in the process, and the
// steps of putting an output in place: ZMT2_TEST_REPLACE_FAIL names a step that fails with an
// input/output error, ZMT2_TEST_REPLACE_STOP one where the program ends at once as a killed one
// does (exit status 137), and ZMT2_TEST_NO_LINKS=1 makes the file system one without hard links.
// Steps: "create", "flush", "link", "move-aside", "place", "keep-backup", "put-back", "look-up".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "imagekit/ReplaceSteps.h"
#include "support/InjectedFault.h"

namespace {

struct FaultFromEnvironment {
    FaultFromEnvironment() {
        const char* name = std::getenv("ZMT2_TEST_WRITER_FAULT");
        if (!name) return;
        static const struct {
            const char* name;
            WriterFault point;
        } kPoints[] = {{"quantizer-memory", WriterFault::QuantizerMemory},
                       {"colour-cache", WriterFault::ColourCache},
                       {"tile-encoding", WriterFault::TileEncoding},
                       {"short-tile", WriterFault::ShortTile}};
        for (const auto& p : kPoints)
            if (std::string(name) == p.name) fault.emplace(p.point);
    }
    std::optional<testdata::InjectedFault> fault;
};

FaultFromEnvironment g_fault;

bool StepNamed(const char* variable, ReplaceStep step) {
    static const char* const kNames[] = {"create", "flush", "link", "move-aside", "place", "keep-backup", "put-back",
                                         "look-up"};
    const char* name = std::getenv(variable);
    return name && std::strcmp(name, kNames[int(step)]) == 0;
}

int StepFromEnvironment(ReplaceStep step) {
    if (StepNamed("ZMT2_TEST_REPLACE_STOP", step)) std::_Exit(137);
    if (StepNamed("ZMT2_TEST_REPLACE_FAIL", step)) return EIO;
    const char* noLinks = std::getenv("ZMT2_TEST_NO_LINKS");
    if (step == ReplaceStep::LinkPrevious && noLinks && std::strcmp(noLinks, "1") == 0) return EOPNOTSUPP;
    return 0;
}

struct StepsFromEnvironment {
    StepsFromEnvironment() { SetReplaceStepHook(&StepFromEnvironment); }
};

StepsFromEnvironment g_steps;

}  // namespace
