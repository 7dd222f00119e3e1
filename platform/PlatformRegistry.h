// The registry as the program's code expects it. HKEY_CURRENT_USER is a typed key/value store
// kept in one SQLite file ($XDG_CONFIG_HOME/Zelvora/registry.db) that every module, thread and
// process of the user shares; HKEY_LOCAL_MACHINE is computed from the system and read only.
// Key handles are plain values owned by their user; every operation is safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Value types, with the registry's own numbers: stored values keep them.
enum RegistryValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,        // UTF-16 text with its terminating zero
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,     // 4 bytes, little-endian
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,    // 8 bytes, little-endian
};

// Answers of the registry operations, with the registry's error numbers.
enum class RegistryStatus : int32_t {
    success = 0,
    fileNotFound = 2,       // no such key or value
    accessDenied = 5,       // a read-only key, or deleteKey of a key that still has subkeys
    invalidHandle = 6,      // the handle is not open
    invalidParameter = 87,  // a malformed name, or a DWORD/QWORD of the wrong size
    badPathname = 161,      // an empty component inside a key path
    moreData = 234,         // the caller's buffer is too small; the size says how much is needed
    noMoreItems = 259,      // enumeration past the last item
    ioFailed = 1016,        // the store file cannot be opened, read or written
    keyDeleted = 1018,      // the key behind the handle was deleted
};

// An open registry key. Copies are independent handles to the same key; a handle whose key is
// deleted answers keyDeleted from then on, also when a key of the same name is made again.
// Key paths are "\" separated, relative to the handle ("Software\Zelvora\Torvex"); key and
// value names ignore case and keep the case they were created with. The empty value name is the
// key's default value. A name ends at its first zero unit.
class RegistryKey
{
public:
    RegistryKey() noexcept = default; // not open

    // The two root keys. They are always open and cannot be deleted.
    static RegistryKey currentUser() noexcept;
    static RegistryKey localMachine() noexcept;

    bool isOpen() const noexcept { return root_ != Root::none; }
    void close() noexcept;

    // Opens an existing key below this one; an empty path gives another handle to this key.
    RegistryStatus openKey(std::u16string_view subKey, RegistryKey& result) const;
    // Opens the key, creating it and every missing parent in one transaction. created (may be
    // null) says whether the last key was new. Under HKEY_LOCAL_MACHINE only existing keys open.
    RegistryStatus createKey(std::u16string_view subKey, RegistryKey& result, bool* created = nullptr) const;

    // The registry's query: type and size may be null. With data null the size is set to the
    // value's byte length. With data set, size gives the buffer's length in and the value's
    // length out; a buffer too small answers moreData (its contents are then unspecified).
    RegistryStatus queryValue(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const;
    // The value's type and all its bytes.
    RegistryStatus readValue(std::u16string_view name, uint32_t& type, std::vector<uint8_t>& data) const;

    // Writes the value whole, replacing any older value of that name, or leaves the old one.
    RegistryStatus setValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size) const;
    RegistryStatus deleteValue(std::u16string_view name) const;

    // Deletes the key at the path (empty: this key) with its values, refused with accessDenied
    // while it still has subkeys.
    RegistryStatus deleteKey(std::u16string_view subKey) const;
    // Deletes the key at the path with its whole subtree in one transaction. An empty path
    // empties this key (every subkey and value) and keeps the key itself.
    RegistryStatus deleteTree(std::u16string_view subKey) const;

    // The subkeys in order of their names ignoring case; values in the order they were first
    // written. Past the end: noMoreItems.
    RegistryStatus enumerateKey(uint32_t index, std::u16string& name) const;
    RegistryStatus enumerateValue(uint32_t index, std::u16string& name, uint32_t* type = nullptr,
                                  std::vector<uint8_t>* data = nullptr) const;

private:
    enum class Root : uint8_t { none, currentUser, localMachine };

    Root root_ = Root::none;
    int64_t keyId_ = 0;         // the stored key under HKEY_CURRENT_USER
    std::u16string machinePath_; // the computed key under HKEY_LOCAL_MACHINE, "\" separated
};

// Closes the process's connection to the store; the next operation opens it again (the path
// is read anew from the environment). Open handles stay valid. A process that forks a child
// which will use the registry closes the store first: SQLite's file locks do not survive fork.
void closeRegistryStore() noexcept;

// The file that holds HKEY_CURRENT_USER.
std::string registryStorePath();

// The ASIO-shaped drivers listed under HKEY_LOCAL_MACHINE "SOFTWARE\ASIO": one subkey per
// driver, named after it, with the values "CLSID" (the class id text) and "Description" (the
// name). Drivers are built into the program, so the list starts empty and the driver table
// registers each one here. A name that is empty, holds "\" or is already listed (ignoring case)
// is refused.
bool registerAsioDriver(std::u16string_view name, std::u16string_view classId);
bool unregisterAsioDriver(std::u16string_view name);

// One serial port as HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM" lists it: the value's
// name is the kernel's name of the device, its data the path to open.
struct SerialPortEntry
{
    std::string name;
    std::string path;
};

// The serial ports: every entry of the tty class folder that has a device behind it (a legacy
// UART slot without a UART, type 0, is left out) and every link of the by-id folder. A port
// reached through a by-id link takes that stable path. Sorted by name. The folders are
// parameters so that tests can lay out their own.
std::vector<SerialPortEntry> listSerialPorts(const std::string& byIdFolder = "/dev/serial/by-id",
                                             const std::string& ttyClassFolder = "/sys/class/tty",
                                             const std::string& deviceFolder = "/dev");

} // namespace Platform
