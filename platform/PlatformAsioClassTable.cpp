/*
 * Keeps driver classes in one list guarded by a mutex and changes the registry listing under the
 * same lock, so the two move together. Creating an object looks up the factory by class id, calls
 * it unlocked and hands out the requested interface. The two text functions share one byte order
 * table, which makes them inverses of each other.
 */
#include "platform/PlatformAsioClassTable.h"

#include "platform/PlatformJackDriver.h"
#include "platform/PlatformRegistry.h"

#include <mutex>
#include <vector>

namespace Platform {

namespace {

struct AsioClass
{
    ClassId classId;
    std::u16string name;
    AsioClassFactory factory;
};

struct AsioClassTable
{
    std::mutex mutex;
    std::vector<AsioClass> classes;
};

AsioClassTable& table()
{
    // Never destroyed: drivers may be released by static destructors of other units.
    static AsioClassTable* instance = new AsioClassTable;
    return *instance;
}

// Byte order of the text's groups: the first three are little-endian numbers.
constexpr int kTextByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int hexValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

} // namespace

bool registerAsioClass(const ClassId& classId, std::u16string_view name, AsioClassFactory factory)
{
    if (classId.isNull() || !factory)
        return false;
    AsioClassTable& classes = table();
    std::lock_guard lock(classes.mutex);
    for (const AsioClass& entry : classes.classes) {
        if (entry.classId == classId)
            return false;
    }
    // The registry goes first, so a refused name leaves the table unchanged. The mutex is held and
    // not recursive: nothing called here may come back to this table.
    if (!registerAsioDriver(name, classIdText(classId)))
        return false;
    classes.classes.push_back({classId, std::u16string(name), std::move(factory)});
    return true;
}

bool unregisterAsioClass(const ClassId& classId)
{
    AsioClassTable& classes = table();
    std::lock_guard lock(classes.mutex);
    for (auto entry = classes.classes.begin(); entry != classes.classes.end(); ++entry) {
        if (entry->classId == classId) {
            // The name is read from the entry, so the listing has to go before the erase.
            unregisterAsioDriver(entry->name);
            classes.classes.erase(entry);
            return true;
        }
    }
    return false;
}

bool isAsioClassRegistered(const ClassId& classId)
{
    AsioClassTable& classes = table();
    std::lock_guard lock(classes.mutex);
    for (const AsioClass& entry : classes.classes) {
        if (entry.classId == classId)
            return true;
    }
    return false;
}

int32_t createAsioInstance(const ClassId& classId, const ClassId& interfaceId, void** object)
{
    if (!object)
        return kResultNullPointer;
    *object = nullptr;
    // A copy, so that the class can be unregistered while its factory runs.
    AsioClassFactory factory;
    {
        AsioClassTable& classes = table();
        std::lock_guard lock(classes.mutex);
        for (const AsioClass& entry : classes.classes) {
            if (entry.classId == classId)
                factory = entry.factory;
        }
    }
    if (!factory)
        return kResultClassNotRegistered;
    // The factory runs outside the table's lock: a driver may look at the table itself.
    AsioUnknown* made = nullptr;
    try {
        made = factory();
    } catch (...) {
        made = nullptr;
    }
    if (!made)
        return kResultOutOfMemory;
    int32_t result = made->queryInterface(interfaceId, object);
    // Gives back the factory's reference. On success the object lives on through the one
    // queryInterface added; on refusal this frees it.
    made->release();
    return result;
}

void registerBuiltInAsioDrivers()
{
    static std::once_flag once;
    // Threads arriving during the first call wait here until the registration has finished.
    std::call_once(once, [] {
        registerAsioClass(kJackAsioDriverClassId, kJackAsioDriverName, [] { return createJackAsioDriver(); });
    });
}

std::u16string classIdText(const ClassId& classId)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text = u"{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        // With bytes 78 56 34 12 at the front, i = 0 picks index 3, and the text starts with
        // 12345678.
        uint8_t byte = classId.bytes[size_t(kTextByteOrder[i])];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    text += u'}';
    return text;
}

std::optional<ClassId> parseClassId(std::u16string_view text)
{
    // Two braces, 32 digits and four dashes make 38. This check keeps every index below in range:
    // the position starts at 1 and ends at 37, on the closing brace.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        return std::nullopt;
    ClassId classId;
    size_t at = 1;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at] != u'-')
                return std::nullopt;
            ++at;
        }
        int high = hexValue(text[at]);
        int low = hexValue(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "1A", high is 1 and low is 10, which gives 26.
        classId.bytes[size_t(kTextByteOrder[i])] = uint8_t(high * 16 + low);
        at += 2;
    }
    return classId;
}

} // namespace Platform
