// Captures what the process writes to standard output or standard error, for tests of code
// that prints.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

// The stream sent into a temporary file while the capture lives. A file rather than a pipe, so
// a large capture cannot block. peek() reads what was written so far without ending the
// capture (a test can wait for another thread's message); text() ends it and answers all.
class OutputCapture
{
public:
    OutputCapture(std::FILE* stream, int descriptor) : stream_(stream), descriptor_(descriptor)
    {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = ::dup(descriptor_);
        if (file_ && saved_ >= 0)
            ::dup2(::fileno(file_), descriptor_);
    }
    ~OutputCapture()
    {
        stop();
        if (file_)
            std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string peek() const
    {
        std::fflush(stream_);
        std::string captured;
        char buffer[4096];
        ssize_t count;
        off_t at = 0;
        while (file_ && (count = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0) {
            captured.append(buffer, static_cast<size_t>(count));
            at += count;
        }
        return captured;
    }

    std::string text()
    {
        stop();
        return peek();
    }

private:
    void stop()
    {
        if (saved_ < 0)
            return;
        std::fflush(stream_);
        ::dup2(saved_, descriptor_);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* stream_;
    int descriptor_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

class StdoutCapture : public OutputCapture
{
public:
    StdoutCapture() : OutputCapture(stdout, STDOUT_FILENO) {}
};

class StderrCapture : public OutputCapture
{
public:
    StderrCapture() : OutputCapture(stderr, STDERR_FILENO) {}
};
