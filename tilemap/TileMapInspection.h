// Describes a ZMT2 file from its header, level table and index tables, and optionally checks
// it against the format's layout rules and decodes its preview and every tile. Every
// offset and length is checked against the file before it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tilemap/TileMapFormat.h"

struct ZmtLevelInfo {
    int position = 0;  // in the zoom list
    zmt2::ZoomLevelRecord record;
    uint64_t bytes = 0;  // index table + shared prefix + tile bodies
};

struct ZmtFileInfo {
    std::string path;
    uint64_t fileSize = 0;
    zmt2::TileMapHeader header;
    uint32_t pictureWidth = 0;  // as a reader sees it (old versions: the first level's grid)
    uint32_t pictureHeight = 0;
    std::vector<ZmtLevelInfo> levels;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    uint32_t previewWidth = 0;  // 0 when no preview is stored or it does not decode
    uint32_t previewHeight = 0;
    std::string tileFormat;  // "gif", "jpeg", "png", "bmp", "tiff" or "unknown", of the first tile
    uint32_t tileBpp = 0;    // of the first tile, 0 when it does not decode
    // Parts the file's tables name that lie outside it (a file cut short); empty when whole.
    std::vector<std::string> missing;
    // Filled by verification:
    bool verified = false;
    uint64_t tilesDecoded = 0;
    std::vector<std::string> problems;  // what readers cannot read, or would read wrongly
    std::vector<std::string> notes;     // a layout readers accept, though not the writer's own
};

// Reads the description and notes in missing what lies outside the file: index tables,
// shared prefixes, tiles and preview. False with error set when the file cannot
// be read or is no ZMT2 file a reader accepts (wrong magic, header too short, too few index
// entries).
bool DescribeZmtFile(const std::string& path, ZmtFileInfo& info, std::string& error);

// Checks the described file against what readers accept; problems are added to
// info.problems, departures from the writer's own layout to info.notes. shouldStop is polled
// between tiles; verification ends early (with a problem noted) when it returns true.
void VerifyZmtFile(ZmtFileInfo& info, bool (*shouldStop)());
