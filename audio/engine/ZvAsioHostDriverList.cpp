/*
 * Turns the registry's ASIO entries into a linked list of records and opens, closes and names
 * drivers by record id. The constructor fills the list once; after that only the driver pointers
 * in the records and the current index change. loadDriver ties the parts together: it finds a
 * record by its listed name, closes the current driver, opens the new one and falls back to the
 * old one on failure. A record's raw driver pointer stands for one reference, so it must be
 * released explicitly before the record goes.
 */
#include "audio/engine/ZvAsioHostDriverList.h"

#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"
#include "platform/PlatformAsioClassTable.h"
#include "platform/PlatformCodePage.h"
#include "platform/PlatformRegistry.h"

#include <cstring>
#include <string>

namespace Zelvora::Soundcard {

namespace {

// A REG_SZ value's text, or nothing when it does not read as one within `maximumBytes`.
bool readText(const Platform::RegistryKey& key, std::u16string_view name, uint32_t maximumBytes,
              std::u16string& text)
{
    char16_t buffer[512] = {};
    uint32_t type = 0;
    // `size` goes in as the capacity in bytes and is then read as the length of the value. A limit
    // of 256 therefore allows at most 128 UTF-16 units.
    uint32_t size = std::min<uint32_t>(maximumBytes, sizeof buffer);
    if (key.queryValue(name, &type, buffer, &size) != Platform::RegistryStatus::success)
        return false;
    if (type != Platform::REG_SZ && type != Platform::REG_EXPAND_SZ)
        return false;
    std::u16string_view units(buffer, size / sizeof(char16_t));
    // The text ends at the first zero, or takes all units when there is none. A 78-byte value is
    // 39 units, and with a closing zero it gives 38 characters.
    size_t end = units.find(u'\0');
    text.assign(units.substr(0, end));
    return true;
}

// The registry's UTF-16 text as the 8-bit text of the ANSI code page, cut to `size` - 1 bytes.
void ansiText(const std::u16string& text, char* destination, size_t size)
{
    // Set first, so that both early returns leave a valid empty text. `size` must be at least 1.
    destination[0] = 0;
    ZvObjectPtr<ZvString> string = ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
    if (!string)
        return;
    ZvObjectPtr<ZvData> bytes = string->dataUsingEncoding(Platform::kAnsiCodePage, true);
    if (!bytes)
        return;
    size_t length = std::min<size_t>(bytes->length(), size - 1);
    std::memcpy(destination, bytes->bytes(), length);
    destination[length] = 0;
}

} // namespace

ZvAsioDriverList::ZvAsioDriverList()
{
    initFromRegistry();
}

ZvAsioDriverList::~ZvAsioDriverList()
{
    // Destroying a record does not release its driver, so this pass has to come before the
    // unlinking.
    for (Record* record = records_.get(); record; record = record->next.get()) {
        if (record->driver) {
            record->driver->release();
            record->driver = nullptr;
        }
    }
    // Unlink iteratively, so a long list cannot exhaust the stack.
    while (records_)
        records_ = std::move(records_->next);
}

void ZvAsioDriverList::initFromRegistry()
{
    Platform::registerBuiltInAsioDrivers();
    Platform::RegistryKey asio;
    if (Platform::RegistryKey::localMachine().openKey(u"software\\asio", asio) != Platform::RegistryStatus::success)
        return;
    // Points at the link to fill next: first the head, then the `next` of the last record.
    // Appending this way keeps the registry's order without walking the list.
    std::unique_ptr<Record>* tail = &records_;
    for (uint32_t index = 0;; ++index) {
        std::u16string keyName;
        if (asio.enumerateKey(index, keyName) != Platform::RegistryStatus::success)
            break;
        if (keyName.size() > 128)
            continue;
        Platform::RegistryKey driverKey;
        if (asio.openKey(keyName, driverKey) != Platform::RegistryStatus::success)
            continue;
        std::u16string classText;
        if (!readText(driverKey, u"clsid", 256, classText))
            continue;
        if (classText.size() > 100)
            classText.resize(100);
        // The registration: a class in the program's own table. Nothing is loaded from a path.
        std::optional<Platform::ClassId> classId = Platform::parseClassId(classText);
        if (!classId || !Platform::isAsioClassRegistered(*classId))
            continue;
        auto record = ZvNew("ZvAsioDriverList", [] { return std::make_unique<Record>(); });
        // Only accepted entries are counted, so ids have no gaps: if the second of three keys is
        // skipped, the other two get ids 0 and 1.
        record->driverId = driverCount_;
        record->classId = *classId;
        std::u16string description;
        // The key's own name stands in when the description cannot be read.
        ansiText(readText(driverKey, u"description", 256, description) ? description : keyName, record->name,
                 sizeof record->name);
        *tail = std::move(record);
        tail = &(*tail)->next;
        ++driverCount_;
    }
}

ZvAsioDriverList::Record* ZvAsioDriverList::recordWithId(int32_t driverId) const noexcept
{
    for (Record* record = records_.get(); record; record = record->next.get()) {
        if (record->driverId == driverId)
            return record;
    }
    return nullptr;
}

int32_t ZvAsioDriverList::openDriver(int32_t driverId, Platform::AsioDriver** driver)
{
    if (!driver)
        return kNullOutput;
    Record* record = recordWithId(driverId);
    if (!record)
        return kNoSuchDriver;
    // An open driver is not handed out a second time, as the record holds just one reference. On
    // this and the other failures `*driver` is not written.
    if (record->driver)
        return kDriverAlreadyOpen;
    void* object = nullptr;
    // The class id is also the driver interface's id.
    int32_t result = Platform::createAsioInstance(record->classId, record->classId, &object);
    if (result != Platform::kResultOk)
        return result;
    record->driver = static_cast<Platform::AsioDriver*>(object);
    *driver = record->driver;
    return 0;
}

int32_t ZvAsioDriverList::closeDriver(int32_t driverId)
{
    if (Record* record = recordWithId(driverId)) {
        if (Platform::AsioDriver* driver = record->driver) {
            // The record forgets the driver before releasing it, so it never holds a released
            // pointer. The current index is not touched here; closeCurrentDriver resets that.
            record->driver = nullptr;
            driver->release();
        }
    }
    return 0;
}

int32_t ZvAsioDriverList::driverName(int32_t driverId, char* destination, int32_t size) const
{
    if (!destination)
        return kNullOutput;
    const Record* record = recordWithId(driverId);
    if (!record)
        return kNoSuchDriver;
    if (size <= 0)
        return 0;
    size_t length = std::strlen(record->name);
    // Strictly less, to leave room for the zero: with size 32 a name of 31 characters fits whole.
    if (length < size_t(size)) {
        std::memcpy(destination, record->name, length + 1);
    } else if (size >= 4) {
        // The four bytes kept back hold the three dots and the zero. With size 32, a 40-character
        // name becomes its first 28 characters and "...". Sizes 1 to 3 have no room for that and
        // give an empty text.
        size_t kept = size_t(size) - 4;
        std::memcpy(destination, record->name, kept);
        std::memcpy(destination + kept, "...", 4);
    } else {
        destination[0] = 0;
    }
    return 0;
}

bool ZvAsioDriverList::loadDriver(const char* name, Platform::AsioDriver** currentDriver)
{
    if (!name)
        return false;
    for (Record* record = records_.get(); record; record = record->next.get()) {
        // Compared in the cut form that driverNames gives out, so a name taken from there finds
        // its record again. Where two records share a listed name, the first one is used.
        char listed[32];
        driverName(record->driverId, listed, sizeof listed);
        if (std::strcmp(listed, name) != 0)
            continue;
        // Saved before the close, which resets the current index and with it the way to this name.
        char previous[32];
        currentDriverName(previous);
        // Closing comes first even when the same driver is asked for again; otherwise openDriver
        // would answer kDriverAlreadyOpen.
        closeCurrentDriver();
        Platform::AsioDriver* opened = nullptr;
        if (openDriver(record->driverId, &opened) == 0) {
            *currentDriver = opened;
            currentIndex_ = record->driverId;
            return true;
        }
        *currentDriver = nullptr;
        // The previous driver comes back, so the program is not left without one.
        if (previous[0] && std::strcmp(previous, name) != 0)
            loadDriver(previous, currentDriver);
        // False even if the previous driver came back, in which case `currentDriver` points at
        // that one. The nested call cannot recurse further: the current index was already -1, so
        // its own `previous` is empty.
        return false;
    }
    return false;
}

void ZvAsioDriverList::closeCurrentDriver()
{
    if (currentIndex_ >= 0)
        closeDriver(currentIndex_);
    currentIndex_ = -1;
}

bool ZvAsioDriverList::currentDriverName(char destination[32]) const
{
    // The parameter is really a plain pointer, so the caller must provide all 32 bytes.
    destination[0] = 0;
    if (currentIndex_ < 0 || !recordWithId(currentIndex_))
        return false;
    driverName(currentIndex_, destination, 32);
    return true;
}

int32_t ZvAsioDriverList::driverNames(char (*names)[32], int32_t count) const
{
    if (!names || count <= 0)
        return 0;
    int32_t written = 0;
    // Stops at the end of the list or of the array, whichever comes first. With 3 records and a
    // count of 8, three rows are written and the other five stay as they were.
    for (const Record* record = records_.get(); record && written < count; record = record->next.get())
        driverName(record->driverId, names[written++], 32);
    return written;
}

} // namespace Zelvora::Soundcard
