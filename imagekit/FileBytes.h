// Reading a whole input file into memory, bounded like picture memory so that a huge or
// hostile file cannot exhaust it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FileReadResult {
    Ok,
    CannotOpen,  // errno tells why
    CannotRead,  // unreadable, larger than 2 GiB, or memory could not be had
};

FileReadResult ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
