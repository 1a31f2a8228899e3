// What a decoder reads a picture from: bytes in memory (a piece of a mosaic, a tile), or a file
// read piece by piece while the picture is decoded, so that a large file needs no buffer of its
// size and a file shortened meanwhile gives a failed read, not a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "imagekit/Status.h"

class ByteSource {
public:
    virtual ~ByteSource() = default;
    uint64_t Size() const { return m_size; }
    // Copies [offset, offset + length), clipped to the end, into out; returns how many bytes.
    // Fewer than that before the end means the read failed, and Failure() says why.
    virtual size_t ReadAt(uint64_t offset, void* out, size_t length) = 0;
    // All the bytes when they are in memory; null for a file.
    virtual const uint8_t* Memory() const { return nullptr; }
    // Why a read failed (the system's reason, or NotReadWhole for a file that shrank); ok else.
    const Status& Failure() const { return m_failure; }
    // The bytes [offset, offset + length) into out, whole or not at all.
    bool ReadExactly(uint64_t offset, std::vector<uint8_t>& out, size_t length);

protected:
    uint64_t m_size = 0;
    Status m_failure;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data) { m_size = data ? size : 0; }
    size_t ReadAt(uint64_t offset, void* out, size_t length) override;
    const uint8_t* Memory() const override { return m_data; }

private:
    const uint8_t* m_data;
};

class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens a file for reading: the system's reason when it cannot be opened (a folder: EISDIR),
    // NotReadWhole when it is no regular file.
    Status Open(const std::string& path);
    size_t ReadAt(uint64_t offset, void* out, size_t length) override;

private:
    std::FILE* m_file = nullptr;
    uint64_t m_position = 0;  // where the next read starts without a seek
};

// One source read by several threads at once, a read at a time: a file reads from one position.
class SharedSource final : public ByteSource {
public:
    explicit SharedSource(ByteSource& inner) : m_inner(inner) { m_size = inner.Size(); }
    size_t ReadAt(uint64_t offset, void* out, size_t length) override;
    const uint8_t* Memory() const override { return m_inner.Memory(); }

private:
    ByteSource& m_inner;
    std::mutex m_mutex;
};

// All the bytes of a source in memory (a source already in memory is not copied): for the few
// formats read whole, which are small by nature. TooLargeForMemory past 2 GiB, NoMemory, or the
// source's failure.
Status WholeBytes(ByteSource& source, std::vector<uint8_t>& holder, const uint8_t*& data);

// The whole file, or why not: the system's reason (a missing file, a folder), NotReadWhole
// (a read error part way, a file that is not a regular file), TooLargeForMemory (larger than
// 2 GiB) or NoMemory. For the inputs read whole, small by nature.
Status ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

// Whether the source begins with the given bytes.
bool StartsWith(ByteSource& source, const void* prefix, size_t length);

// A source read from a position onwards through a buffer, for decoders that take their input
// a piece at a time.
class SourceReader {
public:
    explicit SourceReader(ByteSource& source, uint64_t position = 0, size_t bufferSize = size_t(1) << 16);
    // Up to `wanted` next bytes, valid until the next call (at most the buffer's size); 0 at the
    // end or when the read failed.
    size_t Next(const uint8_t*& data, size_t wanted);
    uint64_t Position() const { return m_position; }
    void Seek(uint64_t position);

private:
    ByteSource& m_source;
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferStart = 0;  // file position of m_buffer[0]
    size_t m_bufferLength = 0;
    uint64_t m_position;
};
