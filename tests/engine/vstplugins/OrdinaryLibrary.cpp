// An ordinary shared library among the plug-ins: no entry point, and an initialiser that
// writes the file $ZV_TEST_LOADED_MARKER names. The plug-in scan must never load it, so the
// file must never appear.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoaded()
{
    if (const char* path = std::getenv("ZV_TEST_LOADED_MARKER")) {
        if (std::FILE* marker = std::fopen(path, "w"))
            std::fclose(marker);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ordinaryLibraryFunction(int value) { return value + 1; }
