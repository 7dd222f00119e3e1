/*
 * Opens a module and reaches into it in two ways: dlsym for the exported driver maker, and the
 * file's own symbol table for names the dynamic linker does not offer. The second way reads the
 * file afresh on each lookup and adds the offset found to the module's load address.
 */
#include "tests/plugins/kit/ZvLoadedModule.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace Zelvora::PluginTestKit {

namespace {

std::string demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    // A name that is not mangled, such as a C function's, fails to demangle and is compared as it
    // stands.
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The value (offset from the load address) of the symbol-table entry whose demangled name is
// `name` and, unless `size` is 0, whose size is `size`; 0 when there is none.
ElfW(Addr) symbolValue(const std::string& path, const std::string& name, size_t size)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < sizeof(ElfW(Ehdr)))
        return 0;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes.data());
    // Section headers are read only once the magic matches and the whole table lies within the
    // bytes read.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_shoff == 0
        || header->e_shoff + size_t(header->e_shnum) * sizeof(ElfW(Shdr)) > bytes.size())
        return 0;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes.data() + header->e_shoff);
    for (size_t index = 0; index < header->e_shnum; ++index) {
        const ElfW(Shdr)& table = sections[index];
        // SHT_SYMTAB also lists local and hidden symbols, which the dynamic table leaves out; a
        // stripped file has none, so the answer is 0.
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum)
            continue;
        const ElfW(Shdr)& strings = sections[table.sh_link];
        if (table.sh_offset + table.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size())
            return 0;
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes.data() + table.sh_offset);
        const size_t count = table.sh_size / sizeof(ElfW(Sym));
        for (size_t at = 0; at < count; ++at) {
            const ElfW(Sym)& symbol = symbols[at];
            // Undefined symbols have value 0, which is also the answer for not found, so they are
            // passed over.
            if (symbol.st_value == 0 || symbol.st_name >= strings.sh_size || (size != 0 && symbol.st_size != size))
                continue;
            const char* symbolName = bytes.data() + strings.sh_offset + symbol.st_name;
            if (demangled(symbolName) == name)
                return symbol.st_value;
        }
    }
    return 0;
}

} // namespace

// RTLD_NOW makes an unresolved function fail the open, leaving a null handle, instead of failing
// at its first call.
ZvLoadedModule::ZvLoadedModule(const std::string& path)
    : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

ZvLoadedModule::~ZvLoadedModule()
{
    // Drivers and addresses taken from the module must not be used after this, as its code may be
    // unmapped.
    if (handle_)
        dlclose(handle_);
}

ZvInputDriver* ZvLoadedModule::newDriver()
{
    return newInputDriver(handle_ ? reinterpret_cast<ZvNewInputDriverFunction>(dlsym(handle_, kZvNewInputDriverSymbol))
                                  : nullptr);
}

void* ZvLoadedModule::internalSymbol(const std::string& name, size_t size) const
{
    link_map* map = nullptr;
    if (!handle_ || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    const ElfW(Addr) value = symbolValue(path_, name, size);
    // A value of 0x4000 in a module loaded at 0x7f0000000000 gives 0x7f0000004000.
    return value ? reinterpret_cast<void*>(map->l_addr + value) : nullptr;
}

} // namespace Zelvora::PluginTestKit
