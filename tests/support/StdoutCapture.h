// Captures what the process writes to standard output, for tests of code that prints.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

// Standard output sent into a temporary file while it lives; text() stops the capture and
// answers what was written. A file rather than a pipe, so a large capture cannot block.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        if (file_ && saved_ >= 0)
            ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { stop(); }

    std::string text()
    {
        stop();
        std::string captured;
        if (!file_)
            return captured;
        std::rewind(file_);
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            captured.append(buffer, count);
        return captured;
    }

private:
    void stop()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
