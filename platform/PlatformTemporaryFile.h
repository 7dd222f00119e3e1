// Files with names no other file has, made inside a folder the caller chooses (usually the
// private temporary folder), for temporary copies. Stateless; safe on any thread. Paths are
// UTF-8, "/" separated.
#pragma once

#include <cstdio>
#include <string>

namespace Platform {

// Creates a new file "<folder>/<prefix>XXXXXX<suffix>", the six characters chosen so that no
// file of that name exists; the file is made by this call (never an existing file or a link),
// readable and writable by the owner only, closed on exec. Answers it open for reading and
// writing at its start and sets `path`; null (and `path` empty) when it cannot be made. The
// caller closes the stream and removes the file.
std::FILE* createUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                            std::string& path);

} // namespace Platform
