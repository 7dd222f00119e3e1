// ZvDenonDisplayDecoder: reads what a Denon unit's output got back into what the unit shows, per
// MIDI channel: the two text lines, the plain LEDs (0x4A/0x4B), the dots and ring segments
// (0x4D/0x4E), the number, BPM, pitch and time fields, the position bar and the platter motor.
// Feed it the recorded messages (ZvDenonSimulator::received) in order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

struct DenonShownChannel
{
    // Display codes per cell (13 or 16 used), high and low nibble as sent.
    std::array<std::array<uint8_t, 16>, 2> cells{};
    std::map<int32_t, bool> leds;      // 0x4A lit, 0x4B dark
    std::map<int32_t, bool> segments;  // 0x4D lit, 0x4E dark
    std::map<int32_t, int32_t> fields; // control number -> last value, for 64-73, 102-105, 113-116
};

class ZvDenonDisplayDecoder
{
public:
    explicit ZvDenonDisplayDecoder(int32_t model);

    void feed(const std::vector<uint8_t>& message);
    void feed(const std::vector<std::vector<uint8_t>>& messages);

    // The line as text (UTF-8; codes mapped back to ISO 8859-1), trailing blanks dropped.
    std::string line(int32_t channel, int32_t line) const;
    // Display code of a cell (1-based).
    uint8_t cell(int32_t channel, int32_t line, int32_t cell) const;
    // Unset: never sent.
    std::optional<bool> led(int32_t channel, int32_t led) const;
    std::optional<bool> segment(int32_t channel, int32_t led) const;
    std::optional<int32_t> field(int32_t channel, int32_t control) const;
    // The lit segments of the 32-segment jog ring (1-32, LEDs 34-65), ascending.
    std::vector<int32_t> litRing(int32_t channel) const;
    // Motor: on (102 = 127), the speed control (104 above, 105 below 100 %) with its percent,
    // reverse (103 = 127).
    std::optional<bool> motorOn(int32_t channel) const;
    std::optional<bool> motorReverse(int32_t channel) const;
    // The time field as "mm:ss.ff".
    std::string time(int32_t channel) const;

private:
    const DenonShownChannel* channelState(int32_t channel) const;
    int32_t cells() const { return model_ == 4 ? 16 : 13; }

    int32_t model_;
    std::map<int32_t, DenonShownChannel> channels_;
};

} // namespace Zelvora::PluginTestKit
