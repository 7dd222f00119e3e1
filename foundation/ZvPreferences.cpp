/*
 * Maps foundation objects to registry values and back, under one key opened from a dotted domain
 * name. Writing picks the registry type from the object's class and number kind, while reading
 * picks the class from the registry type, so a change to one side needs its counterpart in the
 * other. Reals, arrays and dictionaries travel as property-list documents in binary values.
 * initWithDomain has to succeed before any read or write, because both work on the key_ it opens.
 */
#include "foundation/ZvPreferences.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "foundation/ZvString.h"

#include <new>
#include <string_view>
#include <vector>

namespace Zelvora {

namespace {

// The view borrows the string's units, so the name must be non-null and outlive the view.
std::u16string_view nameOf(const ZvString* name) { return {name->wideChars(), name->length()}; }

bool isSuccess(Platform::RegistryStatus status) { return status == Platform::RegistryStatus::success; }

template <class Word>
void storeLittleEndian(Word value, unsigned char* bytes)
{
    // Shifting instead of copying memory fixes the byte order whatever the host's: 0x01020304 is
    // stored as 04 03 02 01.
    for (size_t i = 0; i < sizeof(Word); ++i)
        bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

// Needs at least sizeof(Word) bytes, which readObject checks before each call.
template <class Word>
Word loadLittleEndian(const std::vector<uint8_t>& bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(Word); ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return static_cast<Word>(value);
}

} // namespace

ZvPreferences* ZvPreferences::alloc()
{
    return ZvNew("ZvPreferences::alloc", [] { return new ZvPreferences; });
}

ZvPreferences* ZvPreferences::initWithDomain(const ZvString* domain)
{
    // ZvFailInit drops the reference from alloc, so after a failed init the caller must use the
    // returned null, not its old pointer.
    if (!domain)
        return ZvFailInit(this);
    const auto separator = ZvString::stringWithWideChars(u".");
    const auto parts = domain->componentsSeparatedByString(separator.get());
    if (!parts || parts->count() < 3)
        return ZvFailInit(this);
    // Part 0 is not used: "com.zelvora.torvex" opens Software\zelvora\torvex.
    const auto path = ZvString::stringWithFormat(u"Software\\%S\\%S", static_cast<ZvString*>(parts->objectAtIndex(1)),
                                                 static_cast<ZvString*>(parts->objectAtIndex(2)));
    if (!isSuccess(Platform::RegistryKey::currentUser().createKey(nameOf(path.get()), key_)))
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvPreferences> ZvPreferences::preferencesForDomain(const ZvString* domain)
{
    // A failed init passes null to adopt, which gives an empty pointer.
    return ZvObjectPtr<ZvPreferences>::adopt(alloc()->initWithDomain(domain));
}

bool ZvPreferences::setObjectForKey(const ZvObject* value, const ZvString* name)
{
    if (!name)
        return false;
    const std::u16string_view valueName = nameOf(name);
    if (!value)
        return isSuccess(key_.deleteValue(valueName));

    // Null bytes mean the tree has no property-list form; answering false before setValue leaves
    // the previously stored value in place.
    auto writeBinary = [&](const ZvData* bytes) {
        return bytes && isSuccess(key_.setValue(valueName, Platform::REG_BINARY, bytes->bytes(), bytes->length()));
    };

    if (value->isKindOfClass(&ZvData::classRecord)) {
        const auto* data = static_cast<const ZvData*>(value);
        // Plain bytes are stored as they are. Bytes that happen to form a property list would
        // read back as that tree, so they go wrapped in a document of their own, which reads
        // back as this very data.
        if (ZvPropertyListSerialization::propertyListFromData(data))
            return writeBinary(ZvPropertyListSerialization::dataFromPropertyList(data).get());
        return writeBinary(data);
    }
    if (value->isKindOfClass(&ZvString::classRecord)) {
        const auto* string = static_cast<const ZvString*>(value);
        // The units and their terminating zero, which the string always holds.
        const uint64_t bytes = (uint64_t(string->length()) + 1) * 2;
        // The store takes a 32-bit byte count. A string of 2147483647 units would need 4294967296
        // bytes, one more than fits.
        if (bytes > UINT32_MAX)
            return false;
        return isSuccess(key_.setValue(valueName, Platform::REG_SZ, string->wideChars(), uint32_t(bytes)));
    }
    if (value->isKindOfClass(&ZvNumber::classRecord)) {
        const auto* number = static_cast<const ZvNumber*>(value);
        if (number->numberKind() == ZvNumber::KindFloatingPoint)
            return writeBinary(ZvPropertyListSerialization::dataFromPropertyList(number).get());
        // Below -2^31 as well as from 2^31 up the value needs the quad word; a double word
        // would keep only its low 32 bits.
        const double amount = number->doubleValue();
        if (amount >= 2147483648.0 || amount < -2147483648.0) {
            unsigned char bytes[8];
            storeLittleEndian(number->longLongValue(), bytes);
            return isSuccess(key_.setValue(valueName, Platform::REG_QWORD, bytes, sizeof bytes));
        }
        unsigned char bytes[4];
        storeLittleEndian(number->longValue(), bytes);
        return isSuccess(key_.setValue(valueName, Platform::REG_DWORD, bytes, sizeof bytes));
    }
    // Numbers inside a tree are written as text, so -1 in an array reads back as -1, although a
    // bare -1 reads back as 4294967295.
    if (value->isKindOfClass(&ZvArray::classRecord) || value->isKindOfClass(&ZvDictionary::classRecord))
        return writeBinary(ZvPropertyListSerialization::dataFromPropertyList(value).get());
    return false;
}

ZvObjectPtr<ZvObject> ZvPreferences::objectForKey(const ZvString* name) const
{
    if (!name)
        return nullptr;
    return ZvOrDie("ZvPreferences::objectForKey", [&] { return readObject(name); });
}

ZvObjectPtr<ZvObject> ZvPreferences::readObject(const ZvString* name) const
{
    // Type and bytes in one read, so that a write by another thread or process in between
    // cannot pair one value's type with another's bytes.
    uint32_t type = Platform::REG_NONE;
    std::vector<uint8_t> bytes;
    if (!isSuccess(key_.readValue(nameOf(name), type, bytes)))
        return nullptr;
    // The casts of the size to uint32_t below rely on this bound.
    if (bytes.size() > UINT32_MAX)
        return nullptr;
    switch (type) {
    case Platform::REG_SZ: {
        // An odd last byte is dropped: 7 bytes give 3 units. The loop also stops at the end of the
        // bytes, so a value lacking its zero unit still reads.
        const size_t units = bytes.size() / 2;
        std::vector<char16_t> text(units);
        size_t length = 0;
        for (; length < units; ++length) {
            text[length] = char16_t(bytes[2 * length] | bytes[2 * length + 1] << 8);
            if (text[length] == 0)
                break;
        }
        // An empty value or a leading zero unit gives length 0; text.data() may then be null, so
        // it is not passed on.
        return length ? ZvString::stringWithCharacters(text.data(), uint32_t(length)) : ZvString::string();
    }
    case Platform::REG_BINARY: {
        auto data = ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()));
        // This strips just one layer, so data that setObjectForKey wrapped comes back as the
        // original bytes even when those are a property list themselves.
        if (auto tree = ZvPropertyListSerialization::propertyListFromData(data.get()))
            return tree;
        // Not a property list: the bytes of a ZvData that was stored as it is.
        return data;
    }
    case Platform::REG_DWORD:
        // The registry does not tie a value's length to its type, so the size is checked before
        // the bytes are indexed.
        if (bytes.size() != 4)
            return nullptr;
        return ZvNumber::numberWithUnsignedLong(loadLittleEndian<uint32_t>(bytes));
    case Platform::REG_QWORD:
        if (bytes.size() != 8)
            return nullptr;
        return ZvNumber::numberWithUnsignedLongLong(loadLittleEndian<uint64_t>(bytes));
    default:
        return nullptr;
    }
}

const CLASSINFO* ZvPreferences::classInfo() const { return &classRecord; }

// Also runs after a failed init, when key_ may never have been opened.
ZvPreferences::~ZvPreferences() { key_.close(); }

} // namespace Zelvora
