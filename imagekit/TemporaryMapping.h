// A temporary file mapped into memory for reading and writing, for pixels that should not
// live on the heap. It starts zero-filled, has no name anyone else can open, and disappears
// when it is unmapped or when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/Status.h"

struct TemporaryMapping {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    intptr_t handle = -1;  // the open file where the system needs it kept (Windows)
};

// The folder the file goes into: TMPDIR (else /tmp); on Windows the user's temporary folder.
std::string TemporaryFolder();

// Checks the folder's free space first: NoRoomOnDisk when the file would not fit,
// NoPictureFile when it cannot be made or mapped.
Status MapTemporaryFile(uint64_t bytes, TemporaryMapping& mapping);
void UnmapTemporaryFile(TemporaryMapping& mapping);

// The NoRoomOnDisk reason for a file of `needed` bytes in folder with `available` free.
Status NoRoomForPictureFile(uint64_t needed, const std::string& folder, uint64_t available);
