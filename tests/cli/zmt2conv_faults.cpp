// zmt2conv_faults, the zmt2conv of the writer fault tests, is zmt2conv and this file, which
// arms one of the writer's fault points named by ZMT2_TEST_WRITER_FAULT ("quantizer-memory",
// "colour-cache", "tile-encoding", "short-tile") at its first pass in the process.
#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
