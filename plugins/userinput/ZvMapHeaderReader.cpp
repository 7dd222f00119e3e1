/*
 * Turns the comment header of a map script into the fields of a ZvMapHeader. readMapHeader resets
 * the scalars, checks the ending of the path and reads the file line by line; applyLine gets the
 * lines after the start marker and stores the values of the keys it knows. State builds up in the
 * header from line to line: the text fields other than DataFilter are taken only once a type is
 * set, so the type line has to come before them.
 */
#include "plugins/userinput/ZvMapHeaderReader.h"

#include "foundation/ZvFileManager.h"
#include "plugins/userinput/ZvUserText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Zelvora {

using UserInput::utf8Of;

namespace {

constexpr int kHeaderSearchLines = 100;

bool contains(const std::string& line, const char* text)
{
    return line.find(text) != std::string::npos;
}

// The decimal value after `key`: leading white space skipped, up to the first non-digit.
int32_t integerAfter(const std::string& line, size_t at)
{
    // The cast is needed because isspace and isdigit are undefined for negative char values, which
    // bytes of UTF-8 text can be.
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    int64_t value = 0;
    // The limit is tested before each digit, so the 64-bit value cannot overflow: 99999999999
    // stops at 9999999999 and is then clamped to 2147483647. A minus sign is no digit, so "-5"
    // gives 0.
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) && value < INT32_MAX)
        value = value * 10 + (line[at++] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

void applyLine(const std::string& line, ZvMapHeader& header)
{
    if (contains(line, "-- Type:") && contains(line, "ControllerInputMidi")) header.Type = ZvMapTypeMidi;
    if (contains(line, "-- Type:") && contains(line, "ControllerInputHid")) header.Type = ZvMapTypeHid;
    // Enabled can only be turned on here, by a 1 anywhere in the line; any other value leaves what
    // resetScalars set. MidiOmni and InstanceOmni below work the same way, while IgnoreRepeats is
    // set both ways.
    if (contains(line, "-- Enabled:") && contains(line, "1")) header.Enabled = true;
    if (contains(line, "-- IgnoreRepeats:")) header.IgnoreRepeats = contains(line, "1");
    // The key is 14 characters long. The rest of the line is kept untrimmed, and no type is needed
    // for it.
    if (size_t at = line.find("-- DataFilter:"); at != std::string::npos)
        header.DataFilter = UserInput::stringFromUtf8(line.substr(at + 14));

    // The dashes and the blank belong to each key: without them "KnobConfig:" would also match a
    // PanKnobConfig line.
    const struct
    {
        const char* key;
        int32_t ZvMapHeader::*field;
    } integers[] = {
        {"-- ButtonInverted:", &ZvMapHeader::ButtonInverted},
        {"-- KnobConfig:", &ZvMapHeader::KnobConfig},
        {"-- PanKnobConfig:", &ZvMapHeader::PanKnobConfig},
        {"-- SwitchConfig:", &ZvMapHeader::SwitchConfig},
        {"-- RotaryConfig:", &ZvMapHeader::RotaryConfig},
        {"-- SliderConfig:", &ZvMapHeader::SliderConfig},
        {"-- SliderWithCenterConfig:", &ZvMapHeader::SliderWithCenterConfig},
        {"-- JogwheelConfig:", &ZvMapHeader::JogwheelConfig},
        {"-- JogwheelMaxValue:", &ZvMapHeader::JogwheelMaxValue},
        {"-- JogwheelDirIdx:", &ZvMapHeader::JogwheelDirIdx},
        {"-- JogwheelResolution:", &ZvMapHeader::JogwheelResolution},
    };
    for (const auto& rule : integers) {
        if (size_t at = line.find(rule.key); at != std::string::npos)
            header.*rule.field = integerAfter(line, at + std::char_traits<char>::length(rule.key));
    }
    if (contains(line, "-- MidiOmni:") && contains(line, "1")) header.MidiOmni = true;
    if (contains(line, "-- InstanceOmni:") && contains(line, "1")) header.InstanceOmni = true;

    if (header.Type == ZvMapTypeNone) return;
    const struct
    {
        const char* key;
        const char* after;
        ZvObjectPtr<ZvString> ZvMapHeader::*field;
    } strings[] = {
        {"-- Name:", "Name:", &ZvMapHeader::Name},
        {"-- InputName:", "InputName:", &ZvMapHeader::InputName},
        {"-- VendorId:", "VendorId:", &ZvMapHeader::VendorId},
        {"-- ProductId:", "ProductId:", &ZvMapHeader::ProductId},
        {"-- InterfaceVersion:", "InterfaceVersion:", &ZvMapHeader::InterfaceVersion},
        {"-- Name1XP:", "Name1XP:", &ZvMapHeader::Name1XP},
        {"-- Name2XP:", "Name2XP:", &ZvMapHeader::Name2XP},
        {"-- Name3XP:", "Name3XP:", &ZvMapHeader::Name3XP},
        {"-- Name4XP:", "Name4XP:", &ZvMapHeader::Name4XP},
    };
    for (const auto& rule : strings) {
        if (!contains(line, rule.key)) continue;
        // The search cannot fail, because each `after` text is part of the key just found.
        const size_t at = line.find(rule.after);
        const std::string value = trimmed(line.substr(at + std::char_traits<char>::length(rule.after)));
        header.*rule.field = UserInput::stringFromUtf8(value);
    }
}

} // namespace

// A null path gives an empty name, which fails the ending test before anything is opened.
bool readMapHeader(const ZvString* path, ZvMapHeader& header)
{
    header.resetScalars();
    const std::string name = utf8Of(path);
    const auto endsWith = [&](const char* suffix) {
        return name.size() >= 3 && name.compare(name.size() - 3, 3, suffix) == 0;
    };
    if (!endsWith("txt") && !endsWith("lua")) return false;
    std::FILE* file = std::fopen(ZvFileManager::fileSystemPath(path).c_str(), "rb");
    if (!file) return false;
    bool started = false;
    for (int lines = 0; lines < kHeaderSearchLines; ++lines) {
        ZvObjectPtr<ZvString> text = readLine(file);
        if (!text) break;
        const std::string line = utf8Of(text.get());
        if (contains(line, "[Header start]")) {
            started = true;
            continue;
        }
        // An end marker stops the reading even when no start marker came before it; without one,
        // reading goes on to the line limit or the end of the file.
        if (contains(line, "[Header end]")) break;
        if (started) applyLine(line, header);
    }
    std::fclose(file);
    return started;
}

} // namespace Zelvora
