/*
 * Opens, queries and closes shared libraries through the system loader, and lists a library's
 * exported functions by reading its ELF file directly. exportedSymbols goes from the file header
 * to the section table, then to the dynamic symbol table and the string table it links to. Each
 * read on the way goes through readAt, which checks the range against the file's size. The
 * functions share no state, and a file descriptor is held just for the length of one call.
 */
#include "platform/PlatformModule.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "PlatformModule: add this processor's ELF machine number"
#endif

// A symbol table larger than this is not a plug-in's; reading it would only cost memory.
constexpr uint64_t kMaximumTableBytes = 64ull << 20;

// Closes the descriptor it holds.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had gone to
    // another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads exactly `size` bytes at `offset`, within a file of `fileSize` bytes.
bool readAt(int fd, uint64_t fileSize, uint64_t offset, void* destination, uint64_t size)
{
    // Written as a subtraction because offset + size could wrap round. With a file of 100 bytes,
    // offset 90 leaves 10, so a size of 20 is refused.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    auto* bytes = static_cast<char*>(destination);
    while (size > 0) {
        // pread may give fewer bytes than asked, so the loop goes on from where it stopped; an end
        // of file or an error fails the whole read.
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<uint64_t>(got);
    }
    return true;
}

// A readable section of the file, checked against the file's size and our limit.
bool readSection(int fd, uint64_t fileSize, const Elf64_Shdr& section, std::vector<char>& out)
{
    // Tested before the resize, so the file's own figure cannot ask for more than the limit. A
    // NOBITS section takes up no bytes in the file, so there is nothing to read.
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaximumTableBytes)
        return false;
    out.resize(section.sh_size);
    return readAt(fd, fileSize, section.sh_offset, out.data(), section.sh_size);
}

} // namespace

ModuleHandle openModule(const std::string& path)
{
    if (path.empty() || path.front() != '/' || isWritableByAnyone(path))
        return nullptr;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* moduleSymbol(ModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return ::dlsym(module, name);
}

void closeModule(ModuleHandle module)
{
    if (module)
        ::dlclose(module);
}

void keepModuleLoaded(const void* address)
{
    Dl_info module{};
    if (!address || ::dladdr(address, &module) == 0 || !module.dli_fname)
        return;
    // One more reference to the loaded module, never given back, and marked not to unload.
    ::dlopen(module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::vector<std::string> exportedSymbols(const std::string& path, const std::vector<std::string_view>& names)
{
    std::vector<std::string> found;
    if (path.empty() || names.empty())
        return found;
    // Non-blocking, so that a FIFO put where a library was expected cannot hold the scan.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return found;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return found;
    const auto fileSize = static_cast<uint64_t>(info.st_size);

    Elf64_Ehdr header {};
    if (!readAt(file.get(), fileSize, 0, &header, sizeof header))
        return found;
    // The section table is read straight into Elf64_Shdr records, so class, byte order and entry
    // size must match the layout used here.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN || header.e_machine != kMachine
        || header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr))
        return found;

    // With 0 here the real count sits in the first section header's size.
    uint64_t sectionCount = header.e_shnum;
    if (sectionCount == 0) {
        Elf64_Shdr first {};
        if (!readAt(file.get(), fileSize, header.e_shoff, &first, sizeof first))
            return found;
        sectionCount = first.sh_size;
    }
    if (sectionCount == 0 || sectionCount * sizeof(Elf64_Shdr) > kMaximumTableBytes)
        return found;
    std::vector<Elf64_Shdr> sections(sectionCount);
    if (!readAt(file.get(), fileSize, header.e_shoff, sections.data(), sectionCount * sizeof(Elf64_Shdr)))
        return found;

    const auto dynamicSymbols = std::find_if(sections.begin(), sections.end(),
                                             [](const Elf64_Shdr& s) { return s.sh_type == SHT_DYNSYM; });
    // sh_link is the index of the string table that holds the symbols' names; its range is checked
    // before it is used as an index.
    if (dynamicSymbols == sections.end() || dynamicSymbols->sh_link >= sectionCount
        || sections[dynamicSymbols->sh_link].sh_type != SHT_STRTAB)
        return found;
    std::vector<char> symbolBytes;
    std::vector<char> stringTable;
    if (!readSection(file.get(), fileSize, *dynamicSymbols, symbolBytes)
        || !readSection(file.get(), fileSize, sections[dynamicSymbols->sh_link], stringTable))
        return found;

    // Bytes left over after the last whole entry are ignored: 100 bytes hold 4 entries of 24.
    const size_t symbolCount = symbolBytes.size() / sizeof(Elf64_Sym);
    for (size_t i = 0; i < symbolCount; ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, symbolBytes.data() + i * sizeof(Elf64_Sym), sizeof symbol);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
        // Only what the loader would hand out: a defined function visible outside the library.
        if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC
            || (binding != STB_GLOBAL && binding != STB_WEAK)
            || (visibility != STV_DEFAULT && visibility != STV_PROTECTED) || symbol.st_name >= stringTable.size())
            continue;
        const char* start = stringTable.data() + symbol.st_name;
        // strnlen stops at the table's end. In a table of 10 bytes, a name at 6 with no zero after
        // it gives length 4, and 6 + 4 reaches the end, so the symbol is skipped.
        const size_t length = strnlen(start, stringTable.size() - symbol.st_name);
        if (symbol.st_name + length >= stringTable.size())
            continue;  // not terminated inside the table
        const std::string_view name(start, length);
        // A name may stand in the table several times, as with symbol versions, but is reported
        // once. The result follows the table's order, not that of `names`.
        if (std::find(names.begin(), names.end(), name) != names.end()
            && std::find(found.begin(), found.end(), name) == found.end())
            found.emplace_back(name);
    }
    return found;
}

bool isWritableByAnyone(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return true;
    return (info.st_mode & S_IWOTH) != 0;
}

std::vector<std::string> vstPathFolders()
{
    std::vector<std::string> folders;
    const char* list = std::getenv("VST_PATH");
    if (!list)
        return folders;
    std::string_view text(list);
    for (;;) {
        const size_t colon = text.find(':');
        // Without a colon the count is npos, and substr takes the whole rest.
        std::string folder(text.substr(0, colon));
        // A lone "/" is kept as the root folder: "/a//:b::/" gives "/a" and "/".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(std::move(folder));
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    return folders;
}

} // namespace Platform
