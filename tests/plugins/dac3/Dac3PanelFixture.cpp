/*
 * Turns the raw output reports into the state of a two-sided panel, so that tests compare digits
 * and LEDs instead of bytes, and builds the input side to match: a descriptor, an idle control
 * state and the report that carries it. apply() adds to what the panel already holds, so a fresh
 * panel and a start index show just the later reports.
 */
#include "tests/plugins/dac3/Dac3PanelFixture.h"

#include <algorithm>

namespace Dac3Test {

void Dac3Panel::apply(const std::vector<std::vector<uint8_t>>& reports, size_t from)
{
    for (size_t i = from; i < reports.size(); ++i) {
        const std::vector<uint8_t>& r = reports[i];
        if (r.size() != 4 || r[0] != 0x00) {
            ++unknown;
            continue;
        }
        const int argument = r[2];
        const int value = r[3];
        switch (r[1]) {
        case 0x60: {
            const bool lit = argument >= 0x1A;
            // Side 0 has the higher argument here: 0x1B and 0x0B are side 0, 0x1A and 0x0A side 1.
            const int side = (lit ? 0x1B : 0x0B) - argument;
            if ((side == 0 || side == 1) && value < 10)
                sides[size_t(side)].bar[size_t(value)] = lit ? 1 : 0;
            else
                ++unknown;
            break;
        }
        case 0x70: {
            const bool lit = argument >= 26;
            // The order is the other way round for this group: 26 and 10 are side 0, 27 and 11
            // side 1.
            const int side = argument - (lit ? 26 : 10);
            if (side == 0 || side == 1)
                sides[size_t(side)].ledA[value] = lit;
            else
                ++unknown;
            break;
        }
        case 0x90: {
            const bool lit = argument >= 27;
            const int side = (lit ? 28 : 12) - argument;
            if (side == 0 || side == 1)
                sides[size_t(side)].ledB[value] = lit;
            else
                ++unknown;
            break;
        }
        case 0x80:
            // Arguments 0 to 5 are side 1 and 6 to 11 side 0, so 8 is the seconds pair of side 0.
            if (argument < 12)
                sides[argument >= 6 ? 0 : 1].digits[size_t(argument % 6)] = value;
            else
                ++unknown;
            break;
        case 0x99:
            if (argument == 0)
                ++unitResets;
            else if (argument <= 2)
                ++sides[size_t(argument - 1)].resets;
            else
                ++unknown;
            break;
        default:
            ++unknown;
        }
    }
}

std::vector<uint8_t> dac3Descriptor()
{
    // Two link collections; buttons 1 and 2 (the select button is the second), a 9-byte state
    // array in a physical collection and a 2-byte array after it; a 3-byte output report.
    return {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,              // vendor application
        0x05, 0x09, 0x19, 0x01, 0x29, 0x02, 0x15, 0x00, 0x25, 0x01,
        0x75, 0x01, 0x95, 0x02, 0x81, 0x02,                    // buttons 1-2
        0x75, 0x06, 0x95, 0x01, 0x81, 0x01,                    // padding
        0x06, 0x00, 0xFF, 0xA1, 0x00,                          // physical
        0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x09, 0x81, 0x02,
        0xC0,
        0x09, 0x21, 0x95, 0x02, 0x81, 0x02,
        0x09, 0x30, 0x95, 0x03, 0x91, 0x02,                    // output
        0xC0,
    };
}

std::array<uint8_t, 9> idleState(uint8_t fader, uint8_t jog)
{
    // Buttons are active low, hence the 0xFF bytes.
    return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, jog, 0x00, fader, 0x00};
}

std::vector<uint8_t> inputReport(const std::array<uint8_t, 9>& state, bool select)
{
    std::vector<uint8_t> report(1 + state.size() + 2, 0);
    // The select button is the second one-bit field, so it sits in bit 1.
    report[0] = select ? 0x02 : 0x00;
    std::copy(state.begin(), state.end(), report.begin() + 1);
    return report;
}

} // namespace Dac3Test
