// The scratch file of a fuzz target that hands its input to code reading files: one per process,
// "<TMPDIR or /tmp>/<program>_XXXXXX.mp3" (the tag code goes by the extension), made on first
// use and removed when the process exits. A failure to make or write it aborts: the run would
// test nothing.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline const std::string& fuzzScratchPath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string name = std::string(folder && *folder ? folder : "/tmp") + "/" + program_invocation_short_name
            + "_XXXXXX.mp3";
        const int fd = ::mkstemps(&name[0], 4);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::atexit([] { std::remove(fuzzScratchPath().c_str()); });
        return name;
    }();
    return path;
}

// Puts the input in the scratch file, replacing what it held.
inline void writeFuzzScratch(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(fuzzScratchPath().c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
}
