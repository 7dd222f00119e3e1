// ZvMutableString: a ZvString edited in place (the builders of SQL statements, scripts and
// messages append to one). Edited by one thread at a time and not read while edited; a
// wideChars pointer taken before an edit is invalid after it.
#pragma once

#include "foundation/ZvString.h"

namespace Zelvora {

class ZvMutableString : public ZvString
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMutableString", &ZvString::classRecord};

    static ZvMutableString* alloc();
    // An empty string with room for at least n units plus the NUL.
    static ZvObjectPtr<ZvMutableString> stringWithCapacity(uint32_t n);
    static ZvObjectPtr<ZvMutableString> stringWithString(const ZvString* other);

    void replaceCharactersInRange(uint32_t location, uint32_t length, const ZvString* replacement);
    // Answers how many matches were replaced; text a replacement produced is never searched.
    uint32_t replaceOccurrencesOfString(const ZvString* target, const ZvString* replacement, uint32_t options,
                                        uint32_t location, uint32_t length);
    void setString(const ZvString* other);
    void appendString(const ZvString* other);
    void appendCharacters(const char16_t* units, uint32_t count);
    void insertStringAtIndex(const ZvString* other, uint32_t index);
    void deleteCharactersInRange(uint32_t location, uint32_t length);

    template <class... Args>
    void appendFormat(const ZvString* format, const Args&... args)
    {
        const ZvFormatArgument list[] = {ZvFormatArgument(args)..., ZvFormatArgument(0)};
        appendFormatWithArguments(format, ZvFormatArguments(list, sizeof...(Args)));
    }
    template <class... Args>
    void appendFormat(const char16_t* format, const Args&... args)
    {
        const ZvFormatArgument list[] = {ZvFormatArgument(args)..., ZvFormatArgument(0)};
        appendFormatWithArguments(format, ZvFormatArguments(list, sizeof...(Args)));
    }
    void appendFormatWithArguments(const ZvString* format, ZvFormatArguments arguments);
    void appendFormatWithArguments(const char16_t* format, ZvFormatArguments arguments);

    const CLASSINFO* classInfo() const override;
    ~ZvMutableString() override;

protected:
    ZvMutableString();
};

} // namespace Zelvora
