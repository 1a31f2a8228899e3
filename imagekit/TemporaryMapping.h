// A temporary file mapped into memory for reading and writing, for pixels that should not
// live on the heap. It starts zero-filled, has no name anyone else can open, and disappears
// when it is unmapped or when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imagekit/Status.h"

struct TemporaryMapping {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    intptr_t handle = -1;  // the open file where the system needs it kept (Windows)
};

// The folder the file goes into: TMPDIR (else /tmp); on Windows the user's temporary folder.
std::string TemporaryFolder();

// Every byte of the file is reserved on disk before it is mapped, so that writing the pixels
// cannot fail later: NoRoomOnDisk when the reservation fails for want of room, NoPictureFile
// when the file cannot be made or mapped.
Status MapTemporaryFile(uint64_t bytes, TemporaryMapping& mapping);
void UnmapTemporaryFile(TemporaryMapping& mapping);

// The NoRoomOnDisk reason for a file of `needed` bytes in folder with `available` free.
Status NoRoomForPictureFile(uint64_t needed, const std::string& folder, uint64_t available);

// The room on a folder's file system, in bytes: free for this user, and in all.
struct FolderRoom {
    uint64_t available = 0;
    uint64_t total = 0;
};

// The part both systems share. `attempt` makes, reserves and maps the file, answering
// NoRoomOnDisk when the reservation failed for want of room (its own claim given back).
// Only a failed reservation refuses the file, never a comparison with free space that
// another run may be taking or giving back; it is tried a few times, since two runs that
// reserve at once can both fail where either alone would fit.
Status MapWithRoomReserved(uint64_t bytes, const std::string& folder,
                           const std::function<Status(FolderRoom&)>& measure,
                           const std::function<Status()>& attempt);
