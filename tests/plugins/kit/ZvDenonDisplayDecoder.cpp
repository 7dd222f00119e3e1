/*
 * Rebuilds what a Denon display shows from the MIDI controller messages sent to it, so that tests
 * can check text and lights instead of raw bytes. feed() applies messages in order to a state kept
 * per channel, and the query methods read that state without changing it. Text arrives as two half
 * bytes under separate control numbers, so a cell is complete once both have come. LEDs, segments
 * and fields that were never sent stay distinguishable from ones that were switched off.
 */
#include "tests/plugins/kit/ZvDenonDisplayDecoder.h"

#include "plugins/denon/DenonMidiOutput.h"

#include <cstdio>

namespace Zelvora::PluginTestKit {

namespace {

struct CellControl
{
    int32_t line;  // 1 or 2
    int32_t cell;  // 0-based
    bool high;
};

// The text cell a control number writes, if any.
std::optional<CellControl> cellOf(int32_t control)
{
    if (control >= 1 && control <= 5)
        return CellControl{1, control - 1, true};
    // Control 6 belongs to no cell, so the offset grows from 1 to 2 here: 5 gives cell 4 and 7
    // gives cell 5.
    if (control >= 7 && control <= 13)
        return CellControl{1, control - 2, true};
    if (control >= 33 && control <= 37)
        return CellControl{1, control - 33, false};
    if (control >= 39 && control <= 45)
        return CellControl{1, control - 34, false};
    if (control >= 88 && control <= 91)
        return CellControl{1, control - 76, true};
    if (control >= 92 && control <= 95)
        return CellControl{1, control - 80, false};
    if (control >= 14 && control <= 25)
        return CellControl{2, control - 14, true};
    if (control >= 46 && control <= 57)
        return CellControl{2, control - 46, false};
    if (control >= 108 && control <= 111)
        return CellControl{2, control - 96, true};
    if (control == 112)
        return CellControl{2, 12, false};
    if (control >= 117 && control <= 119)
        return CellControl{2, control - 104, false};
    return std::nullopt;
}

// These ranges overlap none of those in cellOf(), so a control number is either a field or part of
// a cell.
bool isField(int32_t control)
{
    return (control >= 64 && control <= 73) || (control >= 102 && control <= 105) || (control >= 113 && control <= 116);
}

// Two bytes are enough because the caller passes nothing above 0xFD. For example, 0xE4 becomes
// 0xC3 0xA4.
void appendUtf8(std::string& text, uint32_t code)
{
    if (code < 0x80) {
        text.push_back(char(code));
    } else {
        text.push_back(char(0xC0 | (code >> 6)));
        text.push_back(char(0x80 | (code & 0x3F)));
    }
}

} // namespace

ZvDenonDisplayDecoder::ZvDenonDisplayDecoder(int32_t model) : model_(model) {}

void ZvDenonDisplayDecoder::feed(const std::vector<std::vector<uint8_t>>& messages)
{
    for (const auto& message : messages)
        feed(message);
}

void ZvDenonDisplayDecoder::feed(const std::vector<uint8_t>& message)
{
    if (message.size() != 3 || (message[0] & 0xF0) != 0xB0)
        return;
    const int32_t channel = message[0] & 0x0F;
    const int32_t control = message[1];
    const int32_t value = message[2];
    // The first controller message creates the channel, whatever its control number, and fills the
    // text with blanks. Later messages must not clear it again.
    auto [found, fresh] = channels_.try_emplace(channel);
    DenonShownChannel& shown = found->second;
    if (fresh) {
        for (auto& line : shown.cells)
            line.fill(0x20);
    }
    // For these four controls the value is the number of the LED or segment, and the control
    // itself says on or off.
    switch (control) {
    case Denon::kLedOn: shown.leds[value] = true; return;
    case Denon::kLedOff: shown.leds[value] = false; return;
    case Denon::kSegmentOn: shown.segments[value] = true; return;
    case Denon::kSegmentOff: shown.segments[value] = false; return;
    default: break;
    }
    if (isField(control)) {
        shown.fields[control] = value;
        return;
    }
    if (const auto where = cellOf(control)) {
        uint8_t& cell = shown.cells[size_t(where->line - 1)][size_t(where->cell)];
        // Replaces one half and keeps the other, so the order doesn't matter. From a blank 0x20,
        // high 4 gives 0x40 and low 1 then gives 0x41, an "A".
        cell = where->high ? uint8_t((cell & 0x0F) | (value << 4)) : uint8_t((cell & 0xF0) | (value & 0x0F));
    }
}

const DenonShownChannel* ZvDenonDisplayDecoder::channelState(int32_t channel) const
{
    auto found = channels_.find(channel);
    return found == channels_.end() ? nullptr : &found->second;
}

// Line and cell count from 1 here, unlike the stored cells. A channel that has received nothing
// reads as blank.
uint8_t ZvDenonDisplayDecoder::cell(int32_t channel, int32_t line, int32_t cell) const
{
    const DenonShownChannel* shown = channelState(channel);
    return shown ? shown->cells[size_t(line - 1)][size_t(cell - 1)] : 0x20;
}

std::string ZvDenonDisplayDecoder::line(int32_t channel, int32_t line) const
{
    std::string text;
    size_t kept = 0;
    for (int32_t at = 1; at <= cells(); ++at) {
        const uint8_t code = cell(channel, line, at);
        uint32_t character = code;
        if (code >= 0x80 || code < 0x20) {
            character = '?';
            // Searches backwards for a character whose display code is this one. The lowest match
            // wins, and "?" stays if there is none.
            for (uint32_t byte = 0xA2; byte <= 0xFD; ++byte) {
                if (Denon::denonDisplayCode(uint8_t(byte), model_) == code) {
                    character = byte;
                    break;
                }
            }
        }
        appendUtf8(text, character);
        // Remembers the length in bytes after the last character that isn't a space, so trailing
        // blanks are cut, inner ones stay and a two-byte character is never split.
        if (character != ' ')
            kept = text.size();
    }
    text.resize(kept);
    return text;
}

std::optional<bool> ZvDenonDisplayDecoder::led(int32_t channel, int32_t led) const
{
    const DenonShownChannel* shown = channelState(channel);
    if (!shown || !shown->leds.contains(led))
        return std::nullopt;
    return shown->leds.at(led);
}

std::optional<bool> ZvDenonDisplayDecoder::segment(int32_t channel, int32_t led) const
{
    const DenonShownChannel* shown = channelState(channel);
    if (!shown || !shown->segments.contains(led))
        return std::nullopt;
    return shown->segments.at(led);
}

std::optional<int32_t> ZvDenonDisplayDecoder::field(int32_t channel, int32_t control) const
{
    const DenonShownChannel* shown = channelState(channel);
    if (!shown || !shown->fields.contains(control))
        return std::nullopt;
    return shown->fields.at(control);
}

std::vector<int32_t> ZvDenonDisplayDecoder::litRing(int32_t channel) const
{
    std::vector<int32_t> lit;
    // Ring positions 1 to 32 are segments 34 to 65. A segment never mentioned counts as dark.
    for (int32_t k = 1; k <= 32; ++k) {
        if (segment(channel, 33 + k).value_or(false))
            lit.push_back(k);
    }
    return lit;
}

std::optional<bool> ZvDenonDisplayDecoder::motorOn(int32_t channel) const
{
    const auto value = field(channel, 102);
    // Anything but 127 reads as off, while no value at all gives nullopt.
    return value ? std::optional<bool>(*value == 127) : std::nullopt;
}

std::optional<bool> ZvDenonDisplayDecoder::motorReverse(int32_t channel) const
{
    const auto value = field(channel, 103);
    return value ? std::optional<bool>(*value == 127) : std::nullopt;
}

std::string ZvDenonDisplayDecoder::time(int32_t channel) const
{
    char text[16];
    // A part not sent yet prints as -1, so it can't be mistaken for a zero.
    std::snprintf(text, sizeof text, "%02d:%02d.%02d", field(channel, 66).value_or(-1), field(channel, 67).value_or(-1),
                  field(channel, 68).value_or(-1));
    return text;
}

} // namespace Zelvora::PluginTestKit
