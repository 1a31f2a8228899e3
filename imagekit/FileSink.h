// An output file written while its picture is encoded: opened on the first write (so that a
// picture the encoder refuses leaves any file of that name alone), through a large buffer, or
// a file the caller has opened and keeps. Keeps the system's reason for the first failure;
// removing a partial file is the caller's job.
#pragma once

#include <cstdio>
#include <string>

#include "imagekit/ByteSink.h"

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::string path, const char* mode = "wb");
    // Writes into a new, empty file the caller has opened and keeps: flushed, not closed.
    explicit FileSink(std::FILE* file);
    ~FileSink() override;  // closes a file still open that it opened
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool Write(const void* data, size_t size) override;
    bool Seek(uint64_t position) override;
    size_t Read(void* data, size_t size) override;
    // The system's reason when the file failed, else the encoder's.
    Status Failure() const override;

    // The open file, opened now if need be; nullptr when it cannot be opened or has failed.
    std::FILE* Stream();
    bool Opened() const { return m_opened; }
    // Closes the file (flushes one it was given); false if that or anything before failed.
    bool Close();
    // Records a failure of the file's own (first one wins); errno's value when no number is given.
    void Fail(int error = 0);
    int Error() const { return m_error; }

private:
    std::string m_path;
    const char* m_mode;
    std::FILE* m_file = nullptr;
    bool m_opened = false;
    bool m_owned = true;
    int m_error = 0;
};
