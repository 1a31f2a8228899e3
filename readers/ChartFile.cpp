/*
 * Serves a chart's bytes at any position through a buffered window that belongs to one reader,
 * over a source that several readers may share. Open and Adopt install a new shared source and
 * mark the window empty; Reader hands on only the shared pointer, so each copy fills its own
 * window while the mutex keeps source reads apart. Bytes of a ".no1" chart are decoded on their
 * way out of the source, both in At and in ReadAll.
 */
#include "readers/ChartFile.h"

#include <algorithm>
#include <new>

#include "readers/BsbHeaderText.h"

namespace {
constexpr size_t kWindowBytes = size_t(256) << 10;
}

Status ChartFile::Open(const std::string& path) {
    auto file = std::make_unique<FileSource>();
    if (Status opened = file->Open(path); !opened) return opened;
    m_shared = std::make_shared<Shared>();
    m_shared->source = std::move(file);
    m_shared->no1 = IsNo1ChartName(path);
    m_windowLength = 0;
    m_failure = Status();
    return Status();
}

void ChartFile::Adopt(std::vector<uint8_t> bytes) {
    auto shared = std::make_shared<Shared>();
    shared->memory = std::move(bytes);
    // The source points into the vector beside it, so the bytes are moved in first and must not be
    // resized afterwards. The no1 flag stays false: adopted bytes count as already decoded, as
    // ReadAll delivers them.
    shared->source = std::make_unique<MemorySource>(shared->memory.data(), shared->memory.size());
    m_shared = std::move(shared);
    m_windowLength = 0;
    std::vector<uint8_t>().swap(m_window);
}

ChartFile ChartFile::Reader() const {
    ChartFile reader;
    reader.m_shared = m_shared;
    return reader;
}

const uint8_t* ChartFile::At(uint64_t pos, size_t want, size_t& available) {
    static const uint8_t kNothing = 0;
    available = 0;
    const uint64_t size = Size();
    if (pos >= size) return &kNothing;
    want = size_t(std::min<uint64_t>(want, size - pos));
    if (const uint8_t* memory = m_shared->source->Memory()) {
        available = want;
        return memory + pos;
    }
    // A request must lie wholly inside the window, or the window is refilled starting at pos. With
    // 262144 bytes held from 0, asking for 16 at 262140 would end at 262156, so the refill starts
    // at 262140.
    if (pos < m_windowStart || pos + want > m_windowStart + m_windowLength) {
        const size_t length = size_t(std::min<uint64_t>(std::max(want, kWindowBytes), size - pos));
        try {
            if (m_window.size() < length) m_window.resize(length);
        } catch (const std::bad_alloc&) {
            m_failure = Status(Reason::NoMemory);
            m_windowLength = 0;
            return &kNothing;
        }
        m_windowStart = pos;
        {
            std::lock_guard<std::mutex> lock(m_shared->reading);
            ByteSource& source = *m_shared->source;
            m_windowLength = source.ReadAt(pos, m_window.data(), length);
            if (m_windowLength < length && m_failure.ok())
                m_failure = source.Failure().ok() ? Status(Reason::NotReadWhole) : source.Failure();
        }
        // Runs once per refill, on the fresh bytes only; decoding on every call would decode the
        // same bytes twice.
        if (m_shared->no1) DecodeNo1Bytes(m_window.data(), m_windowLength);
    }
    const size_t at = size_t(pos - m_windowStart);
    available = std::min(want, m_windowLength - std::min(at, m_windowLength));
    return m_window.data() + at;
}

Status ChartFile::ReadAll(std::vector<uint8_t>& bytes) {
    const uint8_t* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_shared->reading);
        if (Status read = WholeBytes(*m_shared->source, bytes, data); !read) return read;
    }
    if (data != bytes.data()) {  // bytes in memory: copied, not read
        try {
            bytes.assign(data, data + Size());
        } catch (const std::bad_alloc&) {
            return Status(Reason::NoMemory);
        }
    }
    if (m_shared->no1) DecodeNo1Bytes(bytes.data(), bytes.size());
    return Status();
}
