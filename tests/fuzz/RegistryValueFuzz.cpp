// Fuzzes the registry store's typed values and the preferences that read them: any type and
// any bytes under any value name are stored, read back whole, measured, and read by
// ZvPreferences, which answers each type as its kind (or null) and never reads past a value.
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "tests/support/TestHome.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Zelvora;
using Platform::RegistryStatus;

namespace {

// The first input byte picks one of these modulo 8. The last entry equals none of the types the
// switch below names, so with REG_NONE, REG_EXPAND_SZ and REG_MULTI_SZ it reaches the default
// case, where the preferences must answer null.
constexpr uint32_t kTypes[] = {Platform::REG_NONE,  Platform::REG_SZ,       Platform::REG_EXPAND_SZ,
                               Platform::REG_BINARY, Platform::REG_DWORD, Platform::REG_MULTI_SZ,
                               Platform::REG_QWORD, 0xFFFFFFFFu};
constexpr size_t kMaximumNameUnits = 24;

// Opened on the first call and shared by every input after it; detach() gives up the smart
// pointer's hold, so the object outlives the lambda.
ZvPreferences* preferences()
{
    static ZvPreferences* opened = [] {
        const auto domain = ZvString::stringWithWideChars(u"com.zelvora.fuzz");
        return ZvPreferences::preferencesForDomain(domain.get()).detach();
    }();
    return opened;
}

// Must name the same place as the preferences' domain above: values are written through this key
// and then looked up through preferences().
Platform::RegistryKey key()
{
    Platform::RegistryKey opened;
    FUZZ_CHECK(Platform::RegistryKey::currentUser().createKey(u"Software\\zelvora\\fuzz", opened) ==
          RegistryStatus::success);
    return opened;
}

// Zero-extends: bytes 2A 01 give 0x2A + 0x100 = 298. The count must stay at 8 or below, since a
// shift by 64 is undefined.
uint64_t littleEndian(const uint8_t* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TestHome::setUp();
    std::atexit(TestHome::tearDown);
    // Opens the preferences only after the test home is set up, and stops the run here if that
    // fails.
    FUZZ_CHECK(preferences() != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const uint32_t type = kTypes[data[0] % std::size(kTypes)];
    // The name takes no more than the input holds: with size 9 and a second byte of 30, 30 % 25
    // asks for 5 units, (9 - 2) / 2 allows 3, and one byte is left as the value.
    const size_t nameUnits = std::min<size_t>(data[1] % (kMaximumNameUnits + 1), (size - 2) / 2);
    std::u16string name(nameUnits, u'\0');
    for (size_t i = 0; i < nameUnits; ++i)
        name[i] = char16_t(data[2 + 2 * i] | data[3 + 2 * i] << 8);
    const uint8_t* bytes = data + 2 + 2 * nameUnits;
    const auto length = static_cast<uint32_t>(size - 2 - 2 * nameUnits);

    const Platform::RegistryKey store = key();
    if (store.setValue(name, type, bytes, length) != RegistryStatus::success) {
        // Only a malformed value is refused, and a refused write keeps nothing.
        FUZZ_CHECK((type == Platform::REG_DWORD && length != 4) || (type == Platform::REG_QWORD && length != 8));
        return 0;
    }

    uint32_t readType = 0;
    std::vector<uint8_t> read;
    FUZZ_CHECK(store.readValue(name, readType, read) == RegistryStatus::success);
    FUZZ_CHECK(readType == type && read == std::vector<uint8_t>(bytes, bytes + length));

    uint32_t measured = 0;
    FUZZ_CHECK(store.queryValue(name, nullptr, nullptr, &measured) == RegistryStatus::success && measured == length);
    // An empty value cannot be offered less room: length - 1 would wrap round.
    if (length > 0) {
        // One byte short (the buffer itself is never null, also for room 0).
        std::vector<uint8_t> small(length);
        uint32_t room = length - 1;
        // The room goes in as the space offered and must come back as the full length.
        FUZZ_CHECK(store.queryValue(name, nullptr, small.data(), &room) == RegistryStatus::moreData && room == length);
    }

    // A name ends at its first zero unit, as the store reads it.
    const size_t nameEnd = name.find(u'\0');
    // Units 'a', 0, 'b' give "a"; with no zero unit, find returns npos and the whole name is kept.
    const std::u16string storedName = name.substr(0, nameEnd);
    const auto valueName = ZvString::stringWithCharacters(storedName.data(), uint32_t(storedName.size()));
    const auto object = preferences()->objectForKey(valueName.get());
    switch (type) {
    case Platform::REG_SZ: {
        FUZZ_CHECK(object && object->isKindOfClass(&ZvString::classRecord));
        std::u16string units;
        // An odd last byte is left out: 41 00 42 00 43 must read as "AB".
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            const char16_t unit = char16_t(bytes[i] | bytes[i + 1] << 8);
            if (unit == 0)
                break;
            units += unit;
        }
        const auto* text = static_cast<const ZvString*>(object.get());
        FUZZ_CHECK(std::u16string(text->wideChars(), text->length()) == units);
        break;
    }
    case Platform::REG_DWORD:
    case Platform::REG_QWORD: {
        FUZZ_CHECK(object && object->isKindOfClass(&ZvNumber::classRecord));
        // Compared unsigned, so a REG_DWORD of FF FF FF FF must read as 4294967295, not as a
        // sign-extended -1.
        FUZZ_CHECK(static_cast<const ZvNumber*>(object.get())->unsignedLongLongValue() == littleEndian(bytes, length));
        break;
    }
    case Platform::REG_BINARY:
        FUZZ_CHECK(object != nullptr);
        break;
    default:
        FUZZ_CHECK(object == nullptr);
        break;
    }

    // The store outlives this call, so the value is removed before the next input runs.
    FUZZ_CHECK(store.deleteValue(name) == RegistryStatus::success);
    return 0;
}
