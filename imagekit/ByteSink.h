// Where encoders put their bytes: a growing memory buffer (tiles, CxImage::Encode) or a file
// written as the picture is encoded (CxImage::Save). Encoders hand over whole pieces (headers,
// rows, compressed blocks), never single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/Status.h"
#include "imagekit/StopPoll.h"

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends size bytes; false when they could not all be kept (the encoder then gives up).
    virtual bool Write(const void* data, size_t size) = 0;
    // A hint that about bytes more are coming; memory sinks may reserve for them.
    virtual void Expect(uint64_t bytes) { (void)bytes; }
    // Moves to a position counted from the sink's start, for encoders that go back over what
    // they wrote (libtiff fills in its header last); writes then go on from there, a gap past
    // the end reading as zeros. False where it cannot (a pipe).
    virtual bool Seek(uint64_t position) = 0;
    // Reads back from the position; fewer bytes at the end or where the sink cannot.
    virtual size_t Read(void* data, size_t size) = 0;

    // Set when the encoding stopped because memory could not be had (by the sink itself or by
    // the encoder writing into it), so that the caller names the real reason.
    void NoteNoMemory() { m_noMemory = true; }
    bool NoMemory() const { return m_noMemory; }
    // The encoder's own words on why it gave up (the first ones are kept).
    void NoteWhy(std::string why) {
        if (m_why.empty()) m_why = std::move(why);
    }
    // Why an encoding into this sink failed.
    virtual Status Failure() const { return Status(m_noMemory ? Reason::NoMemory : Reason::CannotEncode, m_why); }

    // Asked while the picture is encoded; a yes refuses the next write, and the encoder gives up.
    void SetStopPoll(StopPoll* poll) { m_stop = poll; }
    bool StopAsked() { return ::StopAsked(m_stop); }

private:
    bool m_noMemory = false;
    std::string m_why;
    StopPoll* m_stop = nullptr;
};

// Appends to a vector, whose memory is reused when the caller keeps it from one picture to the next.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>& out) : m_out(out), m_start(out.size()), m_position(out.size()) {}
    bool Write(const void* data, size_t size) override;
    void Expect(uint64_t bytes) override;
    bool Seek(uint64_t position) override;
    size_t Read(void* data, size_t size) override;

private:
    std::vector<uint8_t>& m_out;
    size_t m_start;     // what the vector held before
    size_t m_position;  // in the vector
};
