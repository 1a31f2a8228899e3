/*
 * Writes a picture as a ZMT2 file, either loaded here through LoadThenWrite or handed over already
 * in memory. Both ways end in the same writer, whose progress reports carry the host's stop
 * request back to it.
 */
#include "engine/ConvertToZmt2.h"

#include "engine/HostRelay.h"
#include "tilemap/TileMapWriter.h"

OperationResult ConvertToZmt2(const std::string& input, const std::string& output, const OperationOptions& options,
                              OperationHost& host) {
    return LoadThenWrite(input, options.reading, host,
                         [&](CxImage& picture) { return ConvertPictureToZmt2(picture, output, options, host); });
}

OperationResult ConvertPictureToZmt2(CxImage& picture, const std::string& output, const OperationOptions& options,
                                     OperationHost& host) {
    // Writer and relay refer to each other, so the writer starts without a sink and gets the relay
    // once that exists. SetSink must come before Write.
    CTileMapWriter writer(options.encoding, nullptr);
    HostRelay relay(host, &writer);
    writer.SetSink(&relay);
    return OperationResult{writer.Write(picture, output), OperationResult::Writing, {}};
}
