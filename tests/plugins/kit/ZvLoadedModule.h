// ZvLoadedModule: a plug-in module opened from its file as the program opens it, its driver made
// through its export. A module keeps its own copies of the platform's back ends and of the
// framework's port and device lists, all hidden: `internal` finds one of the module's own
// functions or variables by its name in the module file's symbol table, so that a test can hand
// the module the in-memory devices it hands the program's side.
//
//     ZvLoadedModule module(DAC3_MODULE_PATH);
//     *module.internal<Platform::HidBackend*>("Platform::(anonymous namespace)::currentBackend") = &hid;
#pragma once

#include "contract/ZvInputDriver.h"

#include <cstddef>
#include <string>

namespace Zelvora::PluginTestKit {

// A new driver from a module's export, its first pointer released as the program does; null when
// the module made none.
inline ZvInputDriver* newInputDriver(ZvNewInputDriverFunction make)
{
    Platform::AsioUnknown* object = make ? make() : nullptr;
    if (!object)
        return nullptr;
    void* driver = nullptr;
    object->queryInterface(kZvInputDriverInterfaceId, &driver);
    object->release();
    return static_cast<ZvInputDriver*>(driver);
}

class ZvLoadedModule
{
public:
    explicit ZvLoadedModule(const std::string& path);
    ~ZvLoadedModule();
    ZvLoadedModule(const ZvLoadedModule&) = delete;
    ZvLoadedModule& operator=(const ZvLoadedModule&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // A new driver from the module's export (`newInputDriver`).
    ZvInputDriver* newDriver();
    // The address of the module's own symbol whose demangled name is `name` (for a function
    // with its parameter list) and, unless `size` is 0, whose size is `size`; null when the
    // module has none.
    void* internalSymbol(const std::string& name, size_t size = 0) const;
    // A variable of the module's, told apart from others of the same name by its type's size.
    template <class T>
    T* internal(const std::string& name) const
    {
        return static_cast<T*>(internalSymbol(name, sizeof(T)));
    }

private:
    std::string path_;
    void* handle_ = nullptr;
};

} // namespace Zelvora::PluginTestKit
