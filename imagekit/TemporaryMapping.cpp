/*
 * Words the out-of-room failure both platforms report.
 */
#include "imagekit/TemporaryMapping.h"

namespace {

// Rounds up: 1 byte reads 1 MB, 1048577 bytes 2 MB.
std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MB"; }

}  // namespace

Status NoRoomForPictureFile(uint64_t needed, const std::string& folder, uint64_t available) {
    return Status(Reason::NoRoomOnDisk, Megabytes(needed) + " needed in " + folder + ", " + Megabytes(available) + " free");
}
