// Loadable code modules: opening a shared library, finding its symbols and closing it, and
// reading which symbols a library file exports without loading it, so that a folder scan never
// runs a library's initialisers. Stateless; every function is safe on any thread.
// Paths are UTF-8, "/" separated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// An opened module; null for none.
using ModuleHandle = void*;

// Loads the module at `path` with its symbols kept private to it, resolving everything at once.
// Only an absolute path is accepted (a bare name would be looked up in the system's library
// folders, a relative one in the current folder), and never a file that anyone may write to.
// Null when refused or when the module cannot be loaded.
ModuleHandle openModule(const std::string& path);
// The address of the module's symbol `name`; null when it has none.
void* moduleSymbol(ModuleHandle module, const char* name);
// Unloads a module from openModule; nothing for null.
void closeModule(ModuleHandle module);
// Keeps the module whose code or data holds `address` loaded until the process ends: closing it
// no longer unloads it. For a module whose thread may outlive its last user. Nothing for an
// address outside any module.
void keepModuleLoaded(const void* address);

// The names among `names` that the shared library file at `path` exports as defined symbols of
// its dynamic symbol table, read from the file without loading it. Empty when the file is not
// a regular file, not a shared library for this machine, cannot be read, or exports none.
std::vector<std::string> exportedSymbols(const std::string& path, const std::vector<std::string_view>& names);

// True when the file or folder at `path` (links followed) may be written by every user, or when
// its record cannot be read: code is never taken from such a place.
bool isWritableByAnyone(const std::string& path);

// The folders that $VST_PATH lists (":" separated), in order; empty entries and relative ones
// (which would depend on the current folder) are left out, as are trailing "/".
std::vector<std::string> vstPathFolders();

} // namespace Platform
