/*
 * Holds the logic behind the map records: header defaults, the sort orders for named controls, the
 * name check and the script line reader. Each order packs its fields into one integer, most
 * significant field first, and compares the integers.
 */
#include "plugins/framework/ZvMappingRecords.h"

#include "foundation/ZvStringEncoding.h"

#include <string>

namespace Zelvora {

void ZvMapHeader::resetScalars() noexcept
{
    // These values repeat the member initialisers of ZvMapHeader; change both together, or a
    // reused header starts differently from a new one.
    Type = ZvMapTypeNone;
    xpNameIndex = 0;
    Enabled = false;
    IgnoreRepeats = true;
    ButtonInverted = KnobConfig = PanKnobConfig = SwitchConfig = RotaryConfig = 0;
    SliderConfig = SliderWithCenterConfig = JogwheelConfig = JogwheelMaxValue = JogwheelDirIdx = 0;
    JogwheelResolution = kZvDefaultJogwheelResolution;
    MidiOmni = false;
    InstanceOmni = false;
}

bool isHidControlBefore(const ZvAssignedControl& a, const ZvAssignedControl& b) noexcept
{
    // Type 1, cookie 2, byte index 3 gives 0x010203. ZvControlTypeNone (-1) gives a negative key
    // and sorts first. Only the low 8 bits of cookie and index count, so cookies 1 and 257 compare
    // equal.
    auto key = [](const ZvAssignedControl& control) {
        return int32_t(uint32_t(control.controlType) << 16 | uint32_t(control.value2 & 0xFF) << 8
                       | uint32_t(control.code0 & 0xFF));
    };
    return key(a) < key(b);
}

bool isMidiControlBefore(const ZvAssignedControl& a, const ZvAssignedControl& b) noexcept
{
    // The code has 24 bits below the type: type 1 with code 0x90 gives 0x01000090. A larger code
    // would carry into the type.
    auto key = [](const ZvAssignedControl& control) {
        return int32_t((uint32_t(control.controlType) << 24) + uint32_t(control.code));
    };
    return key(a) < key(b);
}

bool isValidControlName(const ZvString* name, bool* startsWithDigit) noexcept
{
    if (startsWithDigit)
        *startsWithDigit = false;
    if (!name || name->length() == 0)
        return false;
    const char16_t* units = name->wideChars();
    if (units[0] >= u'0' && units[0] <= u'9') {
        if (startsWithDigit)
            *startsWithDigit = true;
        return false;
    }
    for (uint32_t at = 0; at < name->length(); ++at) {
        const char16_t unit = units[at];
        const bool allowed = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z')
                             || (unit >= u'0' && unit <= u'9') || unit == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

ZvObjectPtr<ZvString> readLine(std::FILE* file)
{
    if (!file)
        return nullptr;
    std::string bytes;
    bool readAny = false;
    for (;;) {
        const int byte = std::fgetc(file);
        if (byte == EOF) {
            // A read error discards the bytes gathered so far, whereas a plain end of file still
            // delivers them as the last line.
            if (std::ferror(file) || !readAny)
                return nullptr;
            break;
        }
        readAny = true;
        if (byte == '\n')
            break;
        if (byte != '\r')
            bytes.push_back(char(byte));
    }
    auto line = ZvString::stringWithBytes(bytes.data(), uint32_t(bytes.size()), ZvEncodingUTF8);
    // An empty string replaces a null conversion result, so that callers don't mistake the line
    // for the end of the file.
    return line ? line : ZvString::string();
}

} // namespace Zelvora
