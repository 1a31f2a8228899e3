// Why an operation failed: one list of reasons for the whole product, each with one message,
// set where the failure happens and handed back with the result. A Status adds to its reason
// only what the reason needs: the system's error number, or a detail (a size, a decoder's own
// words, the damage a reader found).
#pragma once

#include <cstdint>
#include <string>

enum class Reason : uint8_t {
    None = 0,
    System,              // the system refused (errno in SystemError)
    NoMemory,            // an allocation failed
    OverPixelBudget,     // detail: "W x H"; the message names the budget and --max-pixels
    TooLargeForMemory,   // detail: "W x H"; beyond what the program holds in memory
    EmptyFile,
    NotReadWhole,        // the file shrank or could not be read to its end
    NotAPicture,         // no decoder accepts the file
    BadPicture,          // detail: the decoder's own words ("PNG: ...")
    NotAChart,           // not a BSB/KAP chart the reader accepts; detail may say why
    NotAnMjp,
    NotAnOzf2,
    NotAZmt2,            // detail: the damage the reader found
    CannotEncode,        // the picture cannot be encoded in this format; detail: the encoder's words
    TileNotEncoded,
    TilePrefixMismatch,
    OutputTooLarge,      // detail: the byte count the format's offsets can reach
    BadSettings,
    NoPicture,
    PaletteNotLearned,
    OutputIsFolder,
    OutputNotAFile,      // a device, a pipe: nothing a file can replace
    BackupIsFolder,      // detail: the ".bak" in the way of the previous file
    NoRoomOnDisk,        // detail: the picture's temporary file, its size and the free space
    NoPictureFile,       // detail: the folder and the system's reason
    NoSuchColourTable,   // detail: the table asked for and the tables the chart has
    CalibrationNotWritten,  // detail: the .map file and the system's reason
    TileDamaged,         // one tile of a ZMT2 file; detail: the damage
    TooFewBytes,         // a run-length file far too small for its size; detail: bytes and pixels
};

class Status {
public:
    Status() = default;
    explicit Status(Reason reason, std::string detail = {}) : m_reason(reason), m_detail(std::move(detail)) {}
    // The system's reason; errno 0 (a failure the system did not explain) gives the detail
    // "an input/output error" rather than "Success".
    static Status FromErrno(int error);

    bool ok() const { return m_reason == Reason::None; }
    // True when it succeeded, so that `if (!image.Load(...))` reads as it always did.
    explicit operator bool() const { return ok(); }
    Reason reason() const { return m_reason; }
    int SystemError() const { return m_systemError; }
    const std::string& Detail() const { return m_detail; }
    // What the user reads.
    std::string Message() const;

private:
    Reason m_reason = Reason::None;
    int m_systemError = 0;
    std::string m_detail;
};

// The one message of each reason, without details.
const char* ReasonText(Reason reason);

// What an operation the user may stop came to: done, stopped on request (nothing written), or
// failed with its reason.
class Outcome {
public:
    enum Kind : uint8_t { Done, Cancelled, Failed };

    Outcome() = default;  // done
    static Outcome Cancel() { return Outcome(Cancelled, Status()); }
    static Outcome Fail(Status why) { return Outcome(Failed, std::move(why)); }

    Kind kind() const { return m_kind; }
    bool done() const { return m_kind == Done; }
    bool cancelled() const { return m_kind == Cancelled; }
    bool failed() const { return m_kind == Failed; }
    const Status& failure() const { return m_failure; }

private:
    Outcome(Kind kind, Status failure) : m_kind(kind), m_failure(std::move(failure)) {}
    Kind m_kind = Done;
    Status m_failure;
};
