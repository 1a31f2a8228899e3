// Points where the writer can be made to fail as a starved or faulty machine would, for the
// tests: no hook is installed in the programs, and then every point reports no fault.
#pragma once

enum class WriterFault {
    TileEncoding,     // a tile's encoder fails
    ShortTile,        // a tile comes out shorter than its level's shared prefix
    ColourCache,      // the colour cache cannot be allocated
    QuantizerMemory,  // the palette learning runs out of memory ("Not enough memory")
};

// Returns true when the fault shall happen at this point.
using WriterFaultHook = bool (*)(WriterFault point);

// Installs the hook for the whole process (null removes it).
void SetWriterFaultHook(WriterFaultHook hook);
bool WriterFaultInjected(WriterFault point);
