// Path operations on plain strings. They split on both "/" and "\" (stored Windows paths in
// playlists and old libraries must still read) and join with "/". Nothing here touches the
// file system.
#include "foundation/ZvString.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSets.h"

#include <vector>

namespace Zelvora {

namespace {

constexpr char16_t kJoiner = u'/';

bool isSeparator(char16_t unit) noexcept { return ZvCharacterSetPathSeparators::isMember(unit); }

// The length without trailing separators, keeping at least one unit.
uint32_t lengthWithoutTrailingSeparators(const char16_t* units, uint32_t count) noexcept
{
    while (count > 1 && isSeparator(units[count - 1]))
        --count;
    return count;
}

// Index of the last unit in [from, to) equal to `wanted` (or, for 0, any separator); `to`
// when there is none.
uint32_t lastIndexOf(const char16_t* units, uint32_t from, uint32_t to, char16_t wanted) noexcept
{
    for (uint32_t i = to; i-- > from;)
        if (wanted ? units[i] == wanted : isSeparator(units[i]))
            return i;
    return to;
}

constexpr char16_t kAnySeparator = 0;

ZvObjectPtr<ZvString> retained(const ZvString* string)
{
    return ZvObjectPtr<ZvString>(const_cast<ZvString*>(string));
}

} // namespace

ZvObjectPtr<ZvString> ZvString::pathExtension() const
{
    const char16_t* units = wideChars();
    const uint32_t end = lengthWithoutTrailingSeparators(units, length());
    const uint32_t dot = lastIndexOf(units, 0, end, u'.');
    if (dot == end || lastIndexOf(units, dot + 1, end, kAnySeparator) != end)
        return string();
    return stringWithCharacters(units + dot + 1, end - dot - 1);
}

ZvObjectPtr<ZvString> ZvString::lastPathComponent() const
{
    const char16_t* units = wideChars();
    const uint32_t end = lengthWithoutTrailingSeparators(units, length());
    // Stored Windows paths split on "\" first; "/" only counts in a path without any "\".
    uint32_t separator = lastIndexOf(units, 0, end, u'\\');
    if (separator == end)
        separator = lastIndexOf(units, 0, end, u'/');
    const uint32_t start = separator == end ? 0 : separator + 1;
    uint32_t titleEnd = lastIndexOf(units, start, end, u'.');
    if (lastIndexOf(units, start, titleEnd, kAnySeparator) != titleEnd)
        return string();
    return stringWithCharacters(units + start, titleEnd - start);
}

ZvObjectPtr<ZvString> ZvString::lastPathComponentBySet() const
{
    const uint32_t total = length();
    const char16_t* units = wideChars();
    const uint32_t end = lengthWithoutTrailingSeparators(units, total);
    // Only separators (or a single one): the first of them stands for the root.
    if (end == 1 && isSeparator(units[0]))
        return total == 1 ? retained(this) : stringWithCharacters(units, 1);
    const uint32_t separator = lastIndexOf(units, 0, end, kAnySeparator);
    const uint32_t start = separator == end ? 0 : separator + 1;
    if (start == 0 && end == total)
        return retained(this);
    return stringWithCharacters(units + start, end - start);
}

ZvObjectPtr<ZvString> ZvString::stringByDeletingLastPathComponent() const
{
    const char16_t* units = wideChars();
    const uint32_t end = lengthWithoutTrailingSeparators(units, length());
    const uint32_t separator = lastIndexOf(units, 0, end, kAnySeparator);
    if (separator == end)
        return string();
    if (separator == 0)
        return stringWithWideChars(u"/");
    return stringWithCharacters(units, separator);
}

ZvObjectPtr<ZvString> ZvString::stringByAppendingPathComponent(const ZvString* component) const
{
    if (!component)
        return string();

    const char16_t* units = wideChars();
    std::vector<char16_t> joined(units, units + lengthWithoutTrailingSeparators(units, length()));
    if (component->length()) {
        if (!joined.empty() && !isSeparator(joined.back()))
            joined.push_back(kJoiner);
        joined.insert(joined.end(), component->wideChars(), component->wideChars() + component->length());
    }
    joined.resize(lengthWithoutTrailingSeparators(joined.data(), uint32_t(joined.size())));

    if (joined.size() > 1) {
        // Each run of separators keeps its first unit, wherever it is (a leading "\\" too).
        std::size_t kept = 0;
        for (std::size_t i = 0; i < joined.size(); ++i)
            if (!(i > 0 && isSeparator(joined[i]) && isSeparator(joined[i - 1])))
                joined[kept++] = joined[i];
        joined.resize(kept);
    }
    return stringWithCharacters(joined.data(), uint32_t(joined.size()));
}

ZvObjectPtr<ZvArray> ZvString::pathComponents() const
{
    const uint32_t total = length();
    const char16_t* units = wideChars();
    std::vector<ZvObjectPtr<ZvString>> pieces;
    if (total) {
        uint32_t start = 0;
        for (uint32_t i = 0; i <= total; ++i) {
            if (i < total && units[i] != u'/')
                continue; // only "/" splits here
            if (i > start)
                pieces.push_back(stringWithCharacters(units + start, i - start));
            else if (start == 0 || (i == total && total > 1))
                pieces.push_back(stringWithWideChars(u"/")); // the root, or a trailing "/"
            start = i + 1;
        }
    }
    std::vector<ZvObject*> objects;
    objects.reserve(pieces.size());
    for (const auto& piece : pieces)
        objects.push_back(piece.get());
    return ZvArray::arrayWithObjects(objects.data(), uint32_t(objects.size()));
}

ZvObjectPtr<ZvString> ZvString::pathWithComponents(const ZvArray* components)
{
    if (!components || components->count() == 0)
        return string();
    // An element that is not a string counts as an empty component.
    auto componentAt = [components](uint32_t index) -> const ZvString* {
        const ZvObject* element = components->objectAtIndex(index);
        return element->isKindOfClass(&ZvString::classRecord) ? static_cast<const ZvString*>(element) : nullptr;
    };
    const ZvString* first = componentAt(0);
    ZvObjectPtr<ZvString> path =
        (first && first->length()) ? stringWithString(first) : stringWithWideChars(u"/");
    const auto empty = string();
    for (uint32_t i = 1; i < components->count(); ++i) {
        const ZvString* next = componentAt(i);
        path = path->stringByAppendingPathComponent(next ? next : empty.get());
    }
    return path;
}

} // namespace Zelvora
