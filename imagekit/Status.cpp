/*
 * Turns a failure's reason and detail into the sentence the user reads. A Status carries the
 * reason from where the failure happened; Message looks up its row in kReasons through EntryFor,
 * and the row's Join decides how the fixed text and the detail combine. ReasonText uses the same
 * lookup but ignores the detail, so the wording is kept in one table.
 */
#include "imagekit/Status.h"

#include <cerrno>
#include <cstring>

namespace {

// How a reason's detail joins its text.
enum class Join : uint8_t {
    TextOnly,       // the detail is for the program, not the user
    DetailOr,       // the detail replaces the text when there is one
    TextColon,      // "text: detail"
    DetailSuffix,   // "detail" + text
};

struct ReasonEntry {
    Reason reason;
    const char* text;
    Join join;
};

// Rows are found by their reason, not their position, so their order is free except for the first:
// EntryFor falls back to it.
constexpr ReasonEntry kReasons[] = {
    {Reason::None, "no failure", Join::TextOnly},
    {Reason::System, "an input/output error", Join::DetailOr},
    {Reason::NoMemory, "Not enough memory", Join::TextOnly},
    {Reason::OverPixelBudget, " (--max-pixels)", Join::DetailSuffix},  // detail: "W x H pixels is over ..."
    {Reason::TooLargeForMemory, " is too large for this program's memory", Join::DetailSuffix},  // detail: "W x H pixels"
    {Reason::EmptyFile, "the file is empty", Join::TextOnly},
    {Reason::NotReadWhole, "the file cannot be read whole", Join::TextOnly},
    {Reason::NotAPicture, "not a picture in any known format", Join::TextOnly},
    {Reason::BadPicture, "the picture is damaged", Join::DetailOr},
    {Reason::NotAChart, "not a BSB/KAP chart the reader accepts", Join::TextColon},
    {Reason::NotAnMjp, "not an MJP mosaic the reader accepts", Join::TextColon},
    {Reason::NotAnOzf2, "not an OZF map the reader accepts", Join::TextColon},
    {Reason::NotAZmt2, "not a ZMT2 file the reader accepts", Join::TextColon},
    {Reason::CannotEncode, "the picture cannot be encoded in this format", Join::DetailOr},
    {Reason::TileNotEncoded, "a tile could not be encoded", Join::TextOnly},
    {Reason::TilePrefixMismatch, "a tile does not start with the level's shared bytes", Join::TextOnly},
    {Reason::OutputTooLarge, "the file would grow beyond the bytes its offsets can reach", Join::DetailOr},
    {Reason::BadSettings, "settings no tile grid can be made of", Join::TextOnly},
    {Reason::NoPicture, "no picture", Join::TextOnly},
    {Reason::PaletteNotLearned, "the palette could not be learned", Join::TextOnly},
    {Reason::OutputIsFolder, "the output name is a folder", Join::TextOnly},
    {Reason::OutputNotAFile, "the output name is not a regular file", Join::TextOnly},
    {Reason::BackupIsFolder, "the backup name is a folder", Join::TextColon},
    {Reason::NoRoomOnDisk, "no room on disk for the picture", Join::TextColon},
    {Reason::NoPictureFile, "the picture's temporary file cannot be made", Join::TextColon},
    {Reason::NoSuchColourTable, "the chart has no such colour table", Join::DetailOr},
    {Reason::CalibrationNotWritten, "the calibration could not be written", Join::TextColon},
    {Reason::TileDamaged, "the tile is damaged", Join::TextColon},
    {Reason::TooFewBytes, "the file holds too few bytes for the picture it declares", Join::TextColon},
};

// A linear search; a reason without a row would read "no failure", so a new Reason needs a row in
// the table too.
const ReasonEntry& EntryFor(Reason reason) {
    for (const ReasonEntry& entry : kReasons)
        if (entry.reason == reason) return entry;
    return kReasons[0];
}

}  // namespace

// With error 0 the detail stays empty, and Message then falls back to the System row's own text.
// The strerror text is copied into the Status at once, as a later call may overwrite its buffer.
Status Status::FromErrno(int error) {
    Status status(Reason::System, error ? std::strerror(error) : "");
    status.m_systemError = error;
    return status;
}

// Points at a string literal, so the caller may keep it and must not free it.
const char* ReasonText(Reason reason) { return EntryFor(reason).text; }

std::string Status::Message() const {
    const ReasonEntry& entry = EntryFor(m_reason);
    // A suffix is only the tail of a sentence, so without a detail a whole one is given here. A
    // further DetailSuffix reason needs its own case, or it gets the memory sentence.
    if (m_detail.empty() && entry.join == Join::DetailSuffix) {
        if (m_reason == Reason::OverPixelBudget) return "the picture is over the pixel budget (--max-pixels)";
        return "the picture is too large for this program's memory";
    }
    if (m_detail.empty()) return entry.text;
    switch (entry.join) {
        case Join::TextOnly: return entry.text;
        case Join::DetailOr: return m_detail;
        case Join::TextColon: return std::string(entry.text) + ": " + m_detail;
        // The text brings its own leading space: "9 x 9 pixels" gives "9 x 9 pixels is too large
        // for this program's memory".
        case Join::DetailSuffix: return m_detail + entry.text;
    }
    return entry.text;
}
