/*
 * Carries an encoder's bytes to a stdio stream that Stream() hands to Write, Seek and Read. Before
 * a call whose failure is recorded here, errno is cleared, so a stale value is not taken for the
 * reason. Once m_error is set, Stream() returns null and later operations fail.
 */
#include "imagekit/FileSink.h"

#include <cerrno>
#include <utility>

#include "imagekit/NativeFile.h"

namespace {
// Large enough that the small pieces encoders hand over reach the system in big writes.
constexpr size_t kBufferSize = size_t(1) << 18;
}  // namespace

FileSink::FileSink(std::string path, const char* mode) : m_path(std::move(path)), m_mode(mode) {}

FileSink::FileSink(std::FILE* file) : m_mode(nullptr), m_file(file), m_opened(true), m_owned(false) {
    std::setvbuf(m_file, nullptr, _IOFBF, kBufferSize);
}

FileSink::~FileSink() {
    if (m_file && m_owned) std::fclose(m_file);
}

std::FILE* FileSink::Stream() {
    if (m_error) return nullptr;
    if (!m_opened) {
        errno = 0;
        m_file = OpenFile(m_path, m_mode);
        if (!m_file) {
            Fail();
            return nullptr;
        }
        m_opened = true;
        // setvbuf must come before any other operation on the stream.
        std::setvbuf(m_file, nullptr, _IOFBF, kBufferSize);
    }
    return m_file;
}

bool FileSink::Write(const void* data, size_t size) {
    if (StopAsked()) return false;
    std::FILE* file = Stream();
    if (!file) return false;
    errno = 0;
    if (std::fwrite(data, 1, size, file) == size) return true;
    Fail();
    return false;
}

bool FileSink::Seek(uint64_t position) {
    std::FILE* file = Stream();
    if (!file) return false;
    errno = 0;
    if (SeekFile(file, position)) return true;
    Fail();
    return false;
}

// A short count, from end of file or an error, leaves m_error unset.
size_t FileSink::Read(void* data, size_t size) {
    std::FILE* file = Stream();
    return file ? std::fread(data, 1, size, file) : 0;
}

Status FileSink::Failure() const { return m_error ? Status::FromErrno(m_error) : ByteSink::Failure(); }

bool FileSink::Close() {
    // Nothing was opened, or Close has already run: the recorded error alone decides.
    if (!m_file) return m_error == 0;
    errno = 0;
    // Buffered bytes may reach the system only now, so a full disk can first show here.
    const bool closed = (m_owned ? std::fclose(m_file) : std::fflush(m_file)) == 0;
    // Keeps the destructor from closing the stream twice.
    m_file = nullptr;
    if (!closed) Fail();
    return m_error == 0;
}

void FileSink::Fail(int error) {
    if (m_error) return;
    m_error = error ? error : errno;
    if (!m_error) m_error = EIO;  // a failure the system gave no reason for
}
