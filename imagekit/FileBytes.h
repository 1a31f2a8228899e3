// Reading a whole input file into memory, bounded like picture memory so that a huge or
// hostile file cannot exhaust it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/Status.h"

// The whole file, or why not: the system's reason (a missing file, a folder), NotReadWhole
// (a read error part way, a file that is not a regular file), TooLargeForMemory (larger than
// the kit's bound on picture memory) or NoMemory.
Status ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
