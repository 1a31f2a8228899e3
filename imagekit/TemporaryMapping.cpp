#include "imagekit/TemporaryMapping.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

// Rounds up: 1 byte reads 1 MB, 1048577 bytes 2 MB.
std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MB"; }

constexpr int kReservationTries = 4;

// Runs that failed together try again at different moments.
std::chrono::milliseconds PauseBeforeTry(int tried) {
    static thread_local std::minstd_rand spread{std::random_device{}()};
    return std::chrono::milliseconds((10 << tried) + int(spread() % 20));
}

}  // namespace

Status NoRoomForPictureFile(uint64_t needed, const std::string& folder, uint64_t available) {
    return Status(Reason::NoRoomOnDisk, Megabytes(needed) + " needed in " + folder + ", " + Megabytes(available) + " free");
}

Status MapWithRoomReserved(uint64_t bytes, const std::string& folder,
                           const std::function<Status(FolderRoom&)>& measure,
                           const std::function<Status()>& attempt) {
    for (int tried = 0;; ++tried) {
        FolderRoom room;
        if (Status measured = measure(room); !measured) return measured;
        // More than the whole file system holds: nobody giving back space changes that.
        if (bytes > room.total) return NoRoomForPictureFile(bytes, folder, room.available);
        Status made = attempt();
        if (made.reason() != Reason::NoRoomOnDisk) return made;
        if (tried + 1 == kReservationTries) {
            // The figure of now, after the failed claim was given back.
            if (Status measured = measure(room); !measured) return made;
            return NoRoomForPictureFile(bytes, folder, room.available);
        }
        std::this_thread::sleep_for(PauseBeforeTry(tried));
    }
}
