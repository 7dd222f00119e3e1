// Fuzzes the property-list reader and writer. The bytes are read as a document; a tree that
// comes back is written and read again, and must give the same document the second time. The
// bytes are also taken as UTF-16 units, split at the first zero unit into a key and a string:
// a dictionary of the two that the writer accepts reads back as the same key and string,
// trimmed as the reader trims text.
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "foundation/ZvString.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Zelvora;

namespace {

std::string bytesOf(const ZvData* data)
{
    return {reinterpret_cast<const char*>(data->bytes()), data->length()};
}

void checkDocument(const uint8_t* bytes, size_t size)
{
    const auto data = ZvData::dataWithBytes(bytes, uint32_t(size));
    const auto tree = ZvPropertyListSerialization::propertyListFromData(data.get());
    if (!tree)
        return;
    const auto written = ZvPropertyListSerialization::dataFromPropertyList(tree.get());
    if (!written)
        return;
    const auto again = ZvPropertyListSerialization::propertyListFromData(written.get());
    FUZZ_CHECK(again != nullptr);
    const auto rewritten = ZvPropertyListSerialization::dataFromPropertyList(again.get());
    FUZZ_CHECK(rewritten != nullptr && bytesOf(rewritten.get()) == bytesOf(written.get()));
}

void checkKeyAndString(const uint8_t* bytes, size_t size)
{
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const size_t split = units.find(u'\0');
    const std::u16string keyText = units.substr(0, split);
    const std::u16string valueText = split == std::u16string::npos ? std::u16string() : units.substr(split + 1);

    const auto key = ZvString::stringWithCharacters(keyText.data(), uint32_t(keyText.size()));
    const auto value = ZvString::stringWithCharacters(valueText.data(), uint32_t(valueText.size()));
    const auto tree = ZvDictionary::dictionaryWithObjectForKey(value.get(), key.get());
    const auto written = ZvPropertyListSerialization::dataFromPropertyList(tree.get());
    if (!written)
        return; // a character XML cannot carry, or an unpaired surrogate
    const auto read = ZvPropertyListSerialization::propertyListFromData(written.get());
    FUZZ_CHECK(read != nullptr && read->isKindOfClass(&ZvDictionary::classRecord));
    const auto* dictionary = static_cast<const ZvDictionary*>(read.get());
    FUZZ_CHECK(dictionary->count() == 1);

    const auto blanks = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    const auto trimmedKey = key->stringByTrimmingCharactersInSet(blanks.get());
    const auto trimmedValue = value->stringByTrimmingCharactersInSet(blanks.get());
    const ZvObject* found = dictionary->objectForKey(trimmedKey.get());
    FUZZ_CHECK(found != nullptr && found->isKindOfClass(&ZvString::classRecord));
    FUZZ_CHECK(static_cast<const ZvString*>(found)->isEqualToString(trimmedValue.get()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    checkDocument(data, size);
    checkKeyAndString(data, size);
    return 0;
}
