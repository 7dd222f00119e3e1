// The safe way the plug-in replaces a file it writes (maps, generated sections, system
// scripts): the new text goes to a temporary file in the same folder, is flushed to disk with
// the permissions of the file it replaces and is renamed over it. Every step is checked; on a
// failure the temporary file is removed, whatever was at the path is left untouched and the
// failure is logged.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace Zelvora::UserInput {

// The new text of a file, written in pieces to "<folder of path>/<temporaryName>" and renamed
// over the file by commit(); dropped (the temporary file removed) when not committed or when a
// step fails.
class ZvReplacementFile
{
public:
    ZvReplacementFile(const std::string& path, std::string_view temporaryName);
    ~ZvReplacementFile();
    ZvReplacementFile(const ZvReplacementFile&) = delete;
    ZvReplacementFile& operator=(const ZvReplacementFile&) = delete;

    // Creates the temporary file (owner-only until commit); false when it cannot.
    bool open();
    // Appends to the temporary file; false, and the file dropped, when the write fails.
    bool write(std::string_view bytes);
    // Flushes the text to disk with the replaced file's permissions and renames it over the
    // file; false, and the file dropped, when a step fails.
    bool commit();

private:
    void drop();

    const std::string path_;
    const std::string temporary_;
    std::FILE* file_ = nullptr;
};

// Puts `bytes` at `path` through a ZvReplacementFile named `temporaryName`; false when a step
// fails.
bool replaceFileContents(const std::string& path, std::string_view temporaryName, std::string_view bytes);

} // namespace Zelvora::UserInput
