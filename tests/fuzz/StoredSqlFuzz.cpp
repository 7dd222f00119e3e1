// Fuzzes the filler of stored SQL texts. The bytes are UTF-16 units: the stored text, then up
// to three texts to put in, separated by zero units. Checks the filled text against the
// filler's rules: every "%S" with a text left takes it, "%%", "%," and "%/" give their second
// character, a lone "%" at the end vanishes and every other unit is copied.
#include "foundation/ZvString.h"
#include "library/ZvStoredSql.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// The filled text, built unit by unit from the rules.
std::u16string expectedFill(const std::u16string& stored, const std::vector<std::u16string>& texts)
{
    std::u16string out;
    size_t next = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != u'%') {
            out += stored[i];
            continue;
        }
        if (i + 1 == stored.size())
            break;
        const char16_t kind = stored[++i];
        if (kind == u'S' && next < texts.size())
            out += texts[next++];
        else if (kind == u'%' || kind == u',' || kind == u'/')
            out += kind;
        else
            out += std::u16string{u'%', kind};
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    std::vector<std::u16string> parts;
    for (size_t start = 0;;) {
        const size_t end = units.find(u'\0', start);
        parts.push_back(units.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos || parts.size() == 4)
            break;
        start = end + 1;
    }
    const std::u16string stored = parts[0];
    const std::vector<std::u16string> texts(parts.begin() + 1, parts.end());

    std::vector<ZvObjectPtr<ZvString>> strings;
    for (const std::u16string& text : texts)
        strings.push_back(ZvString::stringWithCharacters(text.data(), uint32_t(text.size())));
    const auto storedString = ZvString::stringWithCharacters(stored.data(), uint32_t(stored.size()));
    const ZvString* none = nullptr;
    const ZvString* at[3] = {none, none, none};
    for (size_t i = 0; i < strings.size(); ++i)
        at[i] = strings[i].get();

    ZvObjectPtr<ZvString> filled;
    switch (strings.size()) {
    case 0: filled = Database::fillStoredSql(storedString.get(), {}); break;
    case 1: filled = Database::fillStoredSql(storedString.get(), {at[0]}); break;
    case 2: filled = Database::fillStoredSql(storedString.get(), {at[0], at[1]}); break;
    default: filled = Database::fillStoredSql(storedString.get(), {at[0], at[1], at[2]}); break;
    }
    FUZZ_CHECK(filled != nullptr);
    FUZZ_CHECK(std::u16string(filled->wideChars(), filled->length()) == expectedFill(stored, texts));
    FUZZ_CHECK(filled->wideChars()[filled->length()] == 0);

    // A null stored text gives an empty one.
    const auto empty = Database::fillStoredSql(nullptr, {at[0]});
    FUZZ_CHECK(empty != nullptr && empty->length() == 0);
    return 0;
}
