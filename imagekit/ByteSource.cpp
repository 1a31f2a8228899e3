/*
 * Gives decoders their bytes from memory or from a file through one call, ReadAt, which takes an
 * explicit offset. A short read is explained by the source's Failure, so callers look there after
 * getting fewer bytes than they asked for. WholeBytes and SourceReader build on this: both hand
 * out pointers straight into a source that is in memory, and otherwise read into a buffer.
 */
#include "imagekit/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "imagekit/NativeFile.h"

bool ByteSource::ReadExactly(uint64_t offset, std::vector<uint8_t>& out, size_t length) {
    try {
        out.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // After false, out may hold a partly filled buffer, so its contents count only after true.
    return ReadAt(offset, out.data(), length) == length;
}

size_t SharedSource::ReadAt(uint64_t offset, void* out, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t read = m_inner.ReadAt(offset, out, length);
    // The reason is copied while the lock is still held, before another thread's read can change
    // it. A later good read does not clear it.
    if (!m_inner.Failure().ok()) m_failure = m_inner.Failure();
    return read;
}

// On success data points either into the source or into holder, so both must outlive its use.
Status WholeBytes(ByteSource& source, std::vector<uint8_t>& holder, const uint8_t*& data) {
    // Formats read whole are small by nature; this bounds a hostile file.
    constexpr uint64_t kMaxWholeBytes = uint64_t(1) << 31;
    data = source.Memory();
    if (data) return Status();
    if (source.Size() > kMaxWholeBytes)
        return Status(Reason::TooLargeForMemory, "a file of " + std::to_string(source.Size()) + " bytes");
    if (!source.ReadExactly(0, holder, size_t(source.Size()))) {
        // ReadExactly returns false for a failed read and for a failed allocation alike; a source
        // with no failure of its own means it was memory.
        if (!source.Failure().ok()) return source.Failure();
        return Status(Reason::NoMemory);
    }
    data = holder.data();
    return Status();
}

Status ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    FileSource source;
    if (Status opened = source.Open(path); !opened) return opened;
    const uint8_t* data = nullptr;
    // A FileSource has no bytes in memory, so they land in the caller's vector and data can be
    // dropped.
    return WholeBytes(source, bytes, data);
}

bool StartsWith(ByteSource& source, const void* prefix, size_t length) {
    // A prefix longer than these 16 bytes is answered with false, as is a source shorter than the
    // prefix.
    uint8_t head[16];
    if (length > sizeof head || source.ReadAt(0, head, length) != length) return false;
    return std::memcmp(head, prefix, length) == 0;
}

size_t MemorySource::ReadAt(uint64_t offset, void* out, size_t length) {
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= m_size || length == 0) return 0;
    const size_t n = size_t(std::min<uint64_t>(length, m_size - offset));
    std::memcpy(out, m_data + offset, n);
    return n;
}

FileSource::~FileSource() {
    if (m_file) std::fclose(m_file);
}

Status FileSource::Open(const std::string& path) {
    if (m_file) std::fclose(m_file);
    m_file = OpenFile(path, "rb");
    m_size = 0;
    m_position = 0;
    m_failure = Status();
    if (!m_file) return Status::FromErrno(errno);
    const int64_t size = RegularFileLength(m_file);
    if (size < 0 && errno != 0) {
        // Taken before fclose, which may change errno.
        const Status failed = Status::FromErrno(errno);
        std::fclose(m_file);
        m_file = nullptr;
        return failed;
    }
    if (size < 0) {
        // A folder opens on some systems; reading it says so.
        errno = 0;
        const int first = std::fgetc(m_file);
        const Status refused = first == EOF && errno == EISDIR ? Status::FromErrno(EISDIR) : Status(Reason::NotReadWhole);
        std::fclose(m_file);
        m_file = nullptr;
        return refused;
    }
    m_size = uint64_t(size);
    return Status();
}

size_t FileSource::ReadAt(uint64_t offset, void* out, size_t length) {
    if (!m_file || offset >= m_size || length == 0) return 0;
    const size_t wanted = size_t(std::min<uint64_t>(length, m_size - offset));
    // Reads that follow on from one another skip the seek.
    if (offset != m_position && !SeekFile(m_file, offset)) {
        m_failure = Status::FromErrno(errno);
        // No offset below m_size equals this value, so the next read has to seek and does not
        // trust an unknown position.
        m_position = UINT64_MAX;
        return 0;
    }
    const size_t n = std::fread(out, 1, wanted, m_file);
    m_position = offset + n;
    if (n < wanted) {
        // Shorter than it was when opened, or unreadable.
        m_failure = std::ferror(m_file) && errno ? Status::FromErrno(errno) : Status(Reason::NotReadWhole);
        // The end and error marks stick to the stream; clearing them lets a later read be judged
        // on its own.
        std::clearerr(m_file);
        m_position = UINT64_MAX;
    }
    return n;
}

SourceReader::SourceReader(ByteSource& source, uint64_t position, size_t bufferSize)
    : m_source(source), m_position(position) {
    if (!source.Memory()) m_buffer.resize(bufferSize);
}

// May return less than wanted before the end, so callers loop until 0. With a 65536-byte buffer
// filled from 0 and the position at 65000, a wish for 1000 gives 536, and the next call refills
// from 65536.
size_t SourceReader::Next(const uint8_t*& data, size_t wanted) {
    if (m_position >= m_source.Size() || wanted == 0) return 0;
    if (const uint8_t* memory = m_source.Memory()) {
        const size_t n = size_t(std::min<uint64_t>(wanted, m_source.Size() - m_position));
        data = memory + m_position;
        m_position += n;
        return n;
    }
    if (m_position < m_bufferStart || m_position >= m_bufferStart + m_bufferLength) {
        m_bufferStart = m_position;
        m_bufferLength = m_source.ReadAt(m_position, m_buffer.data(), m_buffer.size());
        if (m_bufferLength == 0) return 0;
    }
    const size_t at = size_t(m_position - m_bufferStart);
    const size_t n = std::min(wanted, m_bufferLength - at);
    data = m_buffer.data() + at;
    m_position += n;
    return n;
}

// Reads nothing by itself: a target inside the buffer is served from it, and one past the end
// makes Next return 0.
void SourceReader::Seek(uint64_t position) { m_position = position; }
