// Where encoders put their bytes: a growing memory buffer (tiles, CxImage::Encode) or a file
// written as the picture is encoded (CxImage::Save). Encoders hand over whole pieces (headers,
// rows, compressed blocks), never single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagekit/StopPoll.h"

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends size bytes; false when they could not all be kept (the encoder then gives up).
    virtual bool Write(const void* data, size_t size) = 0;
    // A hint that about bytes more are coming; memory sinks may reserve for them.
    virtual void Expect(uint64_t bytes) { (void)bytes; }

    // Set when the encoding stopped because memory could not be had (by the sink itself or by
    // the encoder writing into it), so that the caller names the real reason.
    void NoteNoMemory() { m_noMemory = true; }
    bool NoMemory() const { return m_noMemory; }

    // Asked while the picture is encoded; a yes refuses the next write, and the encoder gives up.
    void SetStopPoll(StopPoll* poll) { m_stop = poll; }
    bool StopAsked() { return ::StopAsked(m_stop); }

private:
    bool m_noMemory = false;
    StopPoll* m_stop = nullptr;
};

// Appends to a vector, whose memory is reused when the caller keeps it from one picture to the next.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>& out) : m_out(out) {}
    bool Write(const void* data, size_t size) override;
    void Expect(uint64_t bytes) override;

private:
    std::vector<uint8_t>& m_out;
};
