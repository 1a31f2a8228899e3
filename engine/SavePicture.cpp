/*
 * Encodes a picture into a pending output and commits it.
 */
#include "engine/SavePicture.h"

#include <cerrno>

#include "engine/PendingOutput.h"

Status SavePicture(const CxImage& image, const std::string& output, int type, const std::function<bool()>& stopped) {
    PendingOutput pending(output, PendingOutput::Backup::None);
    if (Status opened = pending.Open(); !opened.ok()) return opened;
    if (!image.Save(pending.File(), type))
        return errno ? Status::FromErrno(errno) : Status(Reason::CannotEncode, image.GetLastError());
    // Returning without Commit leaves the removal of the temporary file to pending's destructor.
    if (stopped && stopped()) return {};
    return pending.Commit();
}
