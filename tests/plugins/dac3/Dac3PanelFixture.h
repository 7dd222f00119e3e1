// Dac3Panel: what a DAC3's two sides show, decoded from the output reports the plug-in wrote:
// the digit pairs, the ten bar segments and the LEDs of groups A and B per side. Dac3Device:
// an in-memory DAC3 (the deck-select button is cookie 2, the 9-byte state cookie 4) with the
// reports a test sends through it.
#pragma once

#include "platform/PlatformHid.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Dac3Test {

enum Digit : int { number = 0, minutes = 1, seconds = 2, hundredths = 3, decimalHigh = 4, decimalLow = 5 };

struct Dac3Side
{
    std::array<int, 6> digits{-1, -1, -1, -1, -1, -1};   // -1: never sent
    std::array<int, 10> bar{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // 1 lit, 0 dark
    std::map<int, bool> ledA;
    std::map<int, bool> ledB;
    int resets = 0;
};

struct Dac3Panel
{
    std::array<Dac3Side, 2> sides;
    int unitResets = 0;
    int unknown = 0;

    // Applies reports in order; a report that decodes to nothing counts as unknown.
    void apply(const std::vector<std::vector<uint8_t>>& reports, size_t from = 0);
};

// The in-memory device's report descriptor.
std::vector<uint8_t> dac3Descriptor();

// A 9-byte control state with every button up, the fader raw at `fader` and the jog at `jog`.
std::array<uint8_t, 9> idleState(uint8_t fader = 128, uint8_t jog = 0);

// The input report the device sends: the select button, the state, two unused bytes.
std::vector<uint8_t> inputReport(const std::array<uint8_t, 9>& state, bool select = false);

} // namespace Dac3Test
