/*
 * Turns one display call of a map into the bytes a unit understands. output() picks the path by
 * model: the DAC3 goes to dac3(), which writes HID reports, the other models go to denon(), which
 * sends MIDI control changes. Both look up LED and symbol ids in constant tables through findRow()
 * and codeOf(), and both turn numbers, times and percentages into the digit form of the unit at
 * hand. Input that a model has no form for is clamped or dropped without an error. The one state
 * kept between calls is lastScratchSegment_, which the scratch ring compares with the new segment.
 */
#include "plugins/userinput/ZvControllerDisplay.h"

#include "platform/PlatformCodePage.h"
#include "plugins/userinput/ZvLuaObjects.h"
#include "plugins/userinput/ZvUserText.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace Zelvora::UserInput {

namespace {

// ---- Tables

struct ZvCodeRow
{
    int32_t model;
    int32_t page; // model 1 only
    // The id that stands for all codes of the row. In every row it is firstId - 1, so codeOf()
    // finds nothing for it and callers have to test for it first.
    int32_t allId;
    int32_t firstId;
    // The code of id firstId + n stands at index n, so the order is part of the data and must not
    // be sorted. The view points into the constexpr arrays below, which live as long as the
    // program.
    std::span<const uint8_t> codes;
};

// Both pages cover the same ids 1 to 16, and the page alone tells which code is meant: id 1 is
// code 9 on page 0 and 96 on page 1.
constexpr uint8_t kLedHc1000sPage0[] = {9, 36, 62, 64, 42, 18, 20, 22, 24, 26, 17, 19, 21, 23, 25, 43};
constexpr uint8_t kLedHc1000sPage1[] = {96, 107, 108, 109, 110, 98, 100, 102, 104, 106, 97, 99, 101, 103, 105, 111};
constexpr uint8_t kLedSc2000[] = {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 8,  9,  36, 62, 64, 42, 43, 83,
                                  17, 19, 21, 23, 25, 27, 29, 32, 18, 20, 22, 24, 26, 28, 31, 33, 39, 38};
constexpr uint8_t kLedHc4500[] = {2,  5,  6,  7,  8,  9,  10, 4,  11, 12, 13, 14, 15, 16, 17, 19,
                                  21, 23, 25, 18, 20, 22, 24, 26, 30, 36, 37, 60, 61, 38, 39, 59};
// The three zeros hold the places of ids 109 to 111. Without them the later ids would shift to
// wrong codes.
constexpr uint8_t kLedS3700[] = {1,  2,  5,  6,  7,  8,  9,  11, 13, 15, 43, 44, 17, 19, 21, 18, 20, 22, 29,
                                 30, 45, 0,  0,  0,  35, 36, 64, 62, 42, 38, 39, 40, 41, 58, 66, 67, 68, 72};
constexpr uint8_t kLedHs5500[] = {2,  5,  6,  7,  8,  9,  11, 13, 15, 17, 19, 21, 18, 20, 22, 29, 30, 31, 32,
                                  33, 35, 36, 37, 62, 63, 38, 39, 40, 41, 58, 59, 64, 65, 66, 67, 68, 69, 70};
constexpr uint8_t kLedHd2500[] = {2, 6, 7, 9, 11, 13, 15, 29, 30, 35, 36, 37, 62, 63, 38, 39, 40, 41, 58, 59};
constexpr uint8_t kLedS1200[] = {1, 6, 7, 11, 13, 15, 30, 36, 37, 62, 63, 38, 39, 40, 41, 58};
// Here 0 is a real code, unlike the zeros above: dac3() writes codes itself and does not go
// through sendCodes(), which skips 0. The same holds for kSymbolDac3.
constexpr uint8_t kLedDac3[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// From model to model the ids run on without a gap: SC2000 has 36 codes from id 18, so its last id
// is 53 and HC4500 follows with its all id 54. A code added to one row therefore means renumbering
// the rows after it.
constexpr ZvCodeRow kLedRows[] = {
    {kModelHc1000s, 0, 0, 1, kLedHc1000sPage0}, {kModelHc1000s, 1, 0, 1, kLedHc1000sPage1},
    {kModelSc2000, 0, 17, 18, kLedSc2000},      {kModelHc4500, 0, 54, 55, kLedHc4500},
    {kModelS3700, 0, 87, 88, kLedS3700},        {kModelHs5500, 0, 126, 127, kLedHs5500},
    {kModelHd2500, 0, 165, 166, kLedHd2500},    {kModelS1200, 0, 186, 187, kLedS1200},
    {kModelDac3, 0, 203, 204, kLedDac3},
};

constexpr uint8_t kSymbolHc4500[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x13, 0x14,
                                     0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};
constexpr uint8_t kSymbolS3700[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x13, 0x14,
                                    0x15, 0x16, 0x18, 0x1A, 0x1C, 0x46, 0x47, 0x48, 0x49, 0x1E, 0x1F, 0x20};
constexpr uint8_t kSymbolHs5500[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x09, 0x10, 0x11, 0x14,
                                     0x15, 0x42, 0x43, 0x44, 0x45, 0x1A, 0x1B, 0x1C, 0x1D};
constexpr uint8_t kSymbolS1200[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x13, 0x14,
                                    0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};
constexpr uint8_t kSymbolDac3[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

// Symbol ids are numbered apart from LED ids, again without gaps. Each model that
// isDenonDisplayModel() lets through needs a row here, since sendCodes() reads the row without a
// null test.
constexpr ZvCodeRow kSymbolRows[] = {
    {kModelHc4500, 0, 0, 1, kSymbolHc4500}, {kModelS3700, 0, 26, 27, kSymbolS3700},
    {kModelHs5500, 0, 52, 53, kSymbolHs5500}, {kModelS1200, 0, 71, 72, kSymbolS1200},
    {kModelDac3, 0, 97, 98, kSymbolDac3},
};

// Latin-1 bytes outside 32..125 that the Denon character set has: byte, code, and the code on
// the S3700 and HS5500 where it differs.
struct ZvCharacterCode
{
    uint8_t byte;
    uint8_t code;
    uint8_t codeS3700;
};
// The order is free, but a byte should stand here once: makeCharacterTable() lets a later entry
// overwrite an earlier one.
constexpr ZvCharacterCode kLatin1Codes[] = {
    {0xA2, 0xEE, 0xEE}, {0xA3, 0xAA, 0xAA}, {0xA4, 0x24, 0x24}, {0xA6, 0x2D, 0x2D}, {0xAD, 0x2D, 0x2D},
    {0xA7, 0xBF, 0xBF}, {0xAB, 0x0C, 0x0C}, {0xAF, 0x7E, 0x7E}, {0xB0, 0xBB, 0xBB}, {0xBA, 0xBB, 0xBB},
    {0xB1, 0xB4, 0xB4}, {0xB2, 0xB2, 0xB2}, {0xB3, 0xB3, 0xB3}, {0xB5, 0xB8, 0xB8}, {0xF7, 0xB8, 0xB8},
    {0xB9, 0xB1, 0xB1}, {0xBB, 0x0D, 0x0D}, {0xBC, 0xBC, 0xBC}, {0xBD, 0xBD, 0xBD}, {0xBE, 0xBE, 0xBE},
    {0xBF, 0xB9, 0xB9}, {0xC0, 0xC1, 0xC1}, {0xF1, 0x9A, 0x9A}, {0xF3, 0x86, 0x86}, {0xF5, 0xA7, 0xA7},
    {0xF8, 0xF7, 0xF7}, {0xFA, 0x88, 0x88}, {0xFD, 0xF5, 0xF5}, {0xC1, 0xC0, 0xC0}, {0xC4, 0xD1, 0xC4},
    {0xC5, 0xD0, 0xC5}, {0xC6, 0xE2, 0xE2}, {0xC7, 0x8B, 0x8B}, {0xC8, 0xC3, 0xC3}, {0xC9, 0xC2, 0xC2},
    {0xCA, 0xD2, 0xD2}, {0xCB, 0xD3, 0xD3}, {0xCC, 0xC5, 0xC5}, {0xCD, 0xC4, 0xC4}, {0xCE, 0xD4, 0xD4},
    {0xCF, 0xD5, 0xD5}, {0xD1, 0x8A, 0x8A}, {0xD2, 0xC7, 0xC7}, {0xD3, 0xC6, 0xC6}, {0xD4, 0xD6, 0xD6},
    {0xD5, 0xE6, 0xE6}, {0xD6, 0xD7, 0xD6}, {0xD7, 0x78, 0x78}, {0xD8, 0xE7, 0xE7}, {0xD9, 0xC9, 0xC9},
    {0xDA, 0xC8, 0xC8}, {0xFB, 0x98, 0x98}, {0xDB, 0xD8, 0xD8}, {0xDC, 0xD9, 0xD9}, {0xDD, 0xE5, 0xE5},
    {0xDF, 0x8D, 0x8D}, {0xE0, 0x81, 0x81}, {0xE1, 0x80, 0x80}, {0xE2, 0x90, 0x90}, {0xE4, 0x91, 0xE4},
    {0xE5, 0xF1, 0xE5}, {0xE6, 0xF2, 0xF2}, {0xE7, 0x9B, 0x9B}, {0xE8, 0x83, 0x83}, {0xE9, 0x82, 0x82},
    {0xEA, 0x92, 0x92}, {0xEB, 0x93, 0x93}, {0xEC, 0x85, 0x85}, {0xED, 0x84, 0x84}, {0xEE, 0x94, 0x94},
    {0xEF, 0x95, 0x95}, {0xF2, 0x87, 0x87}, {0xF4, 0x96, 0x96}, {0xF6, 0x97, 0xF6}, {0xF9, 0x89, 0x89},
    {0xFC, 0x99, 0x99},
};

constexpr uint8_t kSpaceCode = 0x20;

// The display code of every byte, for the one character set and the S3700/HS5500 one.
struct ZvCharacterTable
{
    std::array<uint8_t, 256> codes{};
    std::array<uint8_t, 256> codesS3700{};
};

constexpr ZvCharacterTable makeCharacterTable()
{
    ZvCharacterTable table;
    for (int32_t byte = 0; byte < 256; ++byte) {
        // Bytes without a code of their own show as a space, among them 126, 127 and the control
        // characters.
        const uint8_t code = byte >= 32 && byte <= 125 ? uint8_t(byte) : kSpaceCode;
        table.codes[size_t(byte)] = code;
        table.codesS3700[size_t(byte)] = code;
    }
    // Has to come second, because the loop above writes all 256 places of both tables.
    for (const ZvCharacterCode& entry : kLatin1Codes) {
        table.codes[entry.byte] = entry.code;
        table.codesS3700[entry.byte] = entry.codeS3700;
    }
    return table;
}
constexpr ZvCharacterTable kCharacterTable = makeCharacterTable();
// Breaks the build if the two code columns get swapped, as 0xE4 is one of the bytes where they
// differ.
static_assert(kCharacterTable.codes[0xE4] == 0x91 && kCharacterTable.codesS3700[0xE4] == 0xE4);

// Returns the first row that matches both keys, or null. Only HC1000S has a row with page 1, so
// for the other models callers must pass page 0.
const ZvCodeRow* findRow(std::span<const ZvCodeRow> rows, int32_t model, int32_t page)
{
    for (const ZvCodeRow& row : rows) {
        if (row.model == model && row.page == page) return &row;
    }
    return nullptr;
}

// Maps an id by its distance from firstId: for HC4500, whose ids start at 55, id 62 is index 7 and
// gives code 4. A null row gives nothing, so the result of a failed findRow() can be passed
// straight in.
std::optional<int32_t> codeOf(const ZvCodeRow* row, int32_t id)
{
    if (!row || id < row->firstId || id >= row->firstId + int32_t(row->codes.size())) return std::nullopt;
    return row->codes[size_t(id - row->firstId)];
}

// ---- Message bytes

constexpr int32_t kDenonStatus = 0xB0;
// Controller numbers: the LED or symbol code travels as the second data byte, and the state it
// should take is chosen by the number.
constexpr int32_t kLedOn = 74;
constexpr int32_t kLedOff = 75;
constexpr int32_t kLedBlink = 76;
constexpr int32_t kSymbolOn = 77;
constexpr int32_t kSymbolOff = 78;
constexpr int32_t kSymbolBlink = 79;
// Position 5 goes to 70 and not 69, because 69 is the address of the sign.
constexpr int32_t kDigitAddresses[] = {64, 65, 66, 67, 68, 70, 71};
constexpr int32_t kTrackHigh = 64;
constexpr int32_t kTrackLow = 65;
constexpr int32_t kMinutes = 66;
constexpr int32_t kSeconds = 67;
constexpr int32_t kHundredths = 68;
constexpr int32_t kSign = 69;
constexpr int32_t kValueHigh = 70;
constexpr int32_t kValueLow = 71;
constexpr int32_t kBar = 72;
constexpr int32_t kInvertedBar = 73;
constexpr int32_t kHs5500PitchHigh = 113;
constexpr int32_t kHs5500PitchLow = 114;
constexpr int32_t kHs5500BpmHigh = 115;
constexpr int32_t kHs5500BpmLow = 116;
constexpr int32_t kDecimalPoints[] = {10, 11, 12};
// Segments that light up count from 1 to 32, which gives the codes 34 to 65.
constexpr int32_t kScratchSegmentBase = 33;
// Both lie above the 0 to 99 of a digit pair, so they can be sent in its place. dac3() accepts the
// same two values in digit and translates them to its own cell bytes.
constexpr int32_t kDashPair = 110;
constexpr int32_t kBlankPair = 111;
constexpr int32_t kTextRowWidth = 13;
constexpr int32_t kTextRowWidthS3700 = 16;
constexpr int32_t kTextChannels = 6;
// The Windows code page number of ISO 8859-1.
constexpr int32_t kLatin1CodePage = 28591;

constexpr uint8_t kDac3Led = 0x70;
constexpr uint8_t kDac3Symbol = 0x90;
constexpr uint8_t kDac3Cell = 0x80;
constexpr uint8_t kDac3Bar = 0x60;
// Each half byte of a DAC3 cell is one character: A is a dash and B a blank. That is why 0xA0 and
// 0xB0 are added below to put one of them before a single digit.
constexpr uint8_t kDac3Dashes = 0xAA;
constexpr uint8_t kDac3Blanks = 0xBB;
constexpr uint8_t kDac3Minus = 0x07;
constexpr uint8_t kDac3Plus = 0x08;
constexpr uint8_t kDac3Dot = 0x09;
constexpr uint8_t kDac3ColonMinutes = 0x0D;
constexpr uint8_t kDac3ColonSeconds = 0x0E;
constexpr int32_t kDac3MixNowLed = 207;
constexpr int32_t kDac3Cells = 6;

// A plain cast of a double outside the int32_t range is undefined in C++, so parameter values,
// which come from a map, are converted through this helper.
int32_t trunc32(double value)
{
    return clampedInteger(value);
}

// Takes 0 to 99: 47 becomes 0x47. Larger values would push the tens past 9 in the upper half byte,
// so callers limit the value first.
uint8_t bcd(int32_t value)
{
    return uint8_t((value / 10) << 4 | (value % 10));
}

// Values closer to zero than 0.001 count as zero: a pitch of 0.0005 shows no sign.
int32_t signCode(double value)
{
    if (value <= -0.001) return 2;
    if (value >= 0.001) return 1;
    return 0;
}

struct ZvTime
{
    int32_t minutes;
    int32_t seconds;
    int32_t hundredths;
};

std::optional<ZvTime> timeOf(double samplePosition, double rate)
{
    // An infinite or NaN position or rate has no time to show (and no integer of its seconds).
    if (rate == 0.0 || !std::isfinite(samplePosition) || !std::isfinite(rate)) return std::nullopt;
    const double t = std::fabs(samplePosition) / rate;
    const double s = std::floor(t);
    // At 48000 Hz, position 3000000 is 62.5 s and gives 1, 2 and 50. The factor is slightly above
    // 1/60, so 60 s gives 1.0002 and is not cut to 0 minutes. Minutes wrap at 100 to fit two
    // digits. The sign is lost through fabs, so callers test the position themselves.
    return ZvTime{trunc32(s * 0.01667) % 100, int32_t(std::fmod(s, 60.0)), trunc32((t - s) * 100.0)};
}

// The code of one id, or every code of the row for its All id; code 0 (no LED) is never sent.
void sendCodes(const ZvCodeRow* row, int32_t id, int32_t status, int32_t data1, ZvDisplayTarget& target)
{
    if (id == row->allId) {
        for (uint8_t code : row->codes) {
            if (code != 0) target.sendShort(status, data1, code);
        }
    } else if (const std::optional<int32_t> code = codeOf(row, id); code && *code != 0) {
        target.sendShort(status, data1, *code);
    }
}

// HC1000S, HD2500 and SC2000 are left out, as they have LED rows but no symbol rows. denon() deals
// with LEDs before it makes this test.
bool isDenonDisplayModel(int32_t model)
{
    return model == kModelS1200 || model == kModelS3700 || model == kModelHc4500 || model == kModelHs5500;
}

bool isTwoDisplayModel(int32_t model)
{
    return model == kModelHc4500 || model == kModelHs5500;
}

} // namespace

std::optional<int32_t> ledCode(int32_t model, int32_t id, int32_t page)
{
    if (model == 0 || id == -1) return std::nullopt;
    // For models other than HC1000S the page is ignored, since their rows are stored under page 0.
    return codeOf(findRow(kLedRows, model, model == kModelHc1000s && page >= 1 ? 1 : 0), id);
}

std::optional<int32_t> displaySymbolCode(int32_t model, int32_t id)
{
    return codeOf(findRow(kSymbolRows, model, 0), id);
}

void ZvControllerDisplay::output(int32_t model, int32_t displayId, int32_t action,
                                 const std::array<ZvDisplaySlot, kDisplaySlots>& parameters, ZvDisplayTarget& target)
{
    // The range test has to come before the casts to ZvDisplayAction. A negative displayId becomes
    // a huge uint32_t below, so the upper bound tests in dac3() and denon() reject it too.
    if (model == 0 || action < 0 || action > kHighestDisplayAction) return;
    if (model == kModelDac3) {
        if (target.hasHidOutput()) dac3(uint32_t(displayId), ZvDisplayAction(action), parameters, target);
    } else if (target.hasMidiOutput()) {
        denon(model, uint32_t(displayId), ZvDisplayAction(action), parameters, target);
    }
}

void ZvControllerDisplay::denon(int32_t model, uint32_t displayId, ZvDisplayAction action,
                                const std::array<ZvDisplaySlot, kDisplaySlots>& p, ZvDisplayTarget& target)
{
    using enum ZvDisplayAction;
    const bool twoDisplays = isTwoDisplayModel(model);
    // Models 2 and 4 have one display, 5 and 6 two.
    const uint32_t displays = twoDisplays ? 2 : 1;
    // 0xB0 is a control change on the first MIDI channel, so channels count from 0 here: channel 2
    // with display 1 added gives 0xB3.
    auto channelStatus = [&](double channel, bool addDisplay) {
        return (kDenonStatus + trunc32(channel) + (addDisplay ? int32_t(displayId) : 0)) & 0xFF;
    };

    if (action == ledOff || action == ledOn || action == ledBlink) {
        // HC1000S uses the display id to choose the table page and leaves the channel alone, while
        // the models in addsDisplay use it to shift the channel. The rest accept display 0 only.
        const bool paged = model == kModelHc1000s;
        const bool addsDisplay =
            model == kModelHd2500 || model == kModelHc4500 || model == kModelHs5500 || model == kModelSc2000;
        const uint32_t ids = (paged || addsDisplay) ? 2 : 1;
        const ZvCodeRow* row = findRow(kLedRows, model, paged ? int32_t(displayId) : 0);
        // sendCodes() reads the row directly, so a model without LED codes has to leave here.
        if (!row || displayId >= ids) return;
        const int32_t data1 = action == ledOn ? kLedOn : action == ledOff ? kLedOff : kLedBlink;
        sendCodes(row, trunc32(p[0].number), channelStatus(p[1].number, addsDisplay), data1, target);
        return;
    }

    if (!isDenonDisplayModel(model)) return;
    // Pitch and bpm take display 0 and 1 on the models with one display as well, and their channel
    // always includes the display id.
    const bool pitchOrBpm = action == pitch || action == bpm;
    if (displayId >= (pitchOrBpm ? 2 : displays)) return;

    switch (action) {
    case symbolOff:
    case symbolOn:
    case symbolBlink: {
        const int32_t data1 = action == symbolOn ? kSymbolOn : action == symbolOff ? kSymbolOff : kSymbolBlink;
        sendCodes(findRow(kSymbolRows, model, 0), trunc32(p[0].number), channelStatus(p[1].number, twoDisplays), data1,
                  target);
        return;
    }
    case digit: {
        const int32_t position = trunc32(p[0].number);
        if (position < 0 || position >= int32_t(std::size(kDigitAddresses))) return;
        const double data = p[1].number;
        // Negative numbers are moved above 100: -5 is sent as 105.
        const int32_t value = data >= 0.0 ? trunc32(data) : trunc32(100.0 - data);
        target.sendShort(channelStatus(p[2].number, twoDisplays), kDigitAddresses[position], value);
        return;
    }
    case text: {
        if (!p[0].hasText) return;
        // The limit of six channels applies to the sum, so channel 5 works on display 0 and is
        // dropped on display 1.
        const int32_t channel = trunc32(p[2].number) + int32_t(displayId);
        // Maps count the rows from 0, the address formulas below from 1.
        const int32_t row = trunc32(p[1].number) + 1;
        if (channel < 0 || channel >= kTextChannels || (row != 1 && row != 2)) return;
        const int32_t width = model == kModelS3700 ? kTextRowWidthS3700 : kTextRowWidth;
        std::array<char, kTextRowWidthS3700> bytes{};
        std::fill(bytes.begin(), bytes.end(), ' ');
        // Characters outside Latin-1 become "?", as the code-page conversion gives.
        const ZvObjectPtr<ZvString> units = stringFromUtf8(p[0].text);
        char latin1[kTextRowWidthS3700];
        // One character less than the width is taken, so the last cell stays a space: at most 12
        // characters, or 15 on the S3700.
        const size_t count = std::min(size_t(units->length()), size_t(width - 1));
        const std::optional<size_t> written = Platform::utf16ToCodePage(
            kLatin1CodePage, reinterpret_cast<const char16_t*>(units->wideChars()), count, latin1, sizeof latin1,
            Platform::CodePageMode::Lossy);
        // When the conversion fails the row still goes out, filled with spaces.
        if (written) std::copy_n(latin1, std::min(*written, size_t(width - 1)), bytes.begin());
        const auto& codes =
            (model == kModelS3700 || model == kModelHs5500) ? kCharacterTable.codesS3700 : kCharacterTable.codes;
        const int32_t status = (kDenonStatus + channel) & 0xFF;
        for (int32_t k = 1; k <= width; ++k) {
            // char may be signed, and without the cast to uint8_t a byte such as 0xE4 would index
            // far outside the table.
            const uint8_t code = codes[uint8_t(bytes[size_t(k - 1)])];
            int32_t a = 0;
            int32_t b = 0;
            if (row == 1) {
                // Row 1 leaves out address 6 and jumps after 13: cell 5 uses 5 and 37, cell 6 uses
                // 7 and 39, cell 13 uses 88 and 92.
                const int32_t j = k <= 5 ? k : k + 1;
                a = j <= 13 ? j : j + 74;
                b = j <= 13 ? j + 32 : j + 78;
            } else {
                // Row 2 has addresses of its own: cell 1 uses 14 and 46, cell 12 uses 25 and 57,
                // cell 13 uses 108 and 112. The last three cells of the S3700 use 109 to 111 and
                // 117 to 119.
                const int32_t j = k;
                a = j <= 12 ? j + 13 : j == 13 ? 108 : j + 95;
                b = j <= 12 ? j + 45 : j == 13 ? 112 : j + 103;
            }
            // MIDI data bytes hold 7 bits and many codes are above 0x7F, so each code is sent as
            // two half bytes: 0x91 as 9 and 1.
            target.sendShort(status, a, code >> 4);
            target.sendShort(status, b, code & 0x0F);
        }
        return;
    }
    case bar:
    case invertedBar: {
        const int32_t percent = trunc32(std::clamp(p[0].number, 0.0, 100.0));
        // These two models get the complement: an inverted bar of 30 is sent as 70.
        const bool flips = action == invertedBar && (model == kModelS3700 || model == kModelHs5500);
        target.sendShort(channelStatus(p[1].number, twoDisplays), action == bar ? kBar : kInvertedBar,
                         flips ? 100 - percent : percent);
        return;
    }
    case trackNumber: {
        // -100 asks for dashes and -101 for blanks; the clamp turns everything below -101 into
        // blanks as well. Otherwise 123 gives 1 and 23, 7 gives a blank pair and 7, and -5 gives
        // dashes and 5.
        const int32_t n = std::clamp(trunc32(p[0].number), -101, 999);
        int32_t high = kBlankPair;
        int32_t low = 0;
        if (n == -100) {
            high = low = kDashPair;
        } else if (n == -101) {
            high = low = kBlankPair;
        } else {
            if (n > 99) high = n / 100;
            if (n < 0) high = kDashPair;
            low = n < 0 ? -n : n % 100;
        }
        const int32_t status = channelStatus(p[1].number, twoDisplays);
        target.sendShort(status, kTrackHigh, high);
        target.sendShort(status, kTrackLow, low);
        return;
    }
    case pitch:
    case bpm: {
        const double v = std::clamp(p[0].number, -999.0, 999.0);
        const double a = std::fabs(v);
        const int32_t status = channelStatus(p[1].number, true);
        if (model == kModelHs5500) {
            if (action == pitch) {
                // Whole part and hundredths: 12.5 gives 12 and 50. Without the limit of 100 the
                // whole part could reach 999, which does not fit a 7-bit data byte.
                const double limited = std::min(a, 100.0);
                target.sendShort(status, kHs5500PitchHigh, trunc32(std::floor(limited)));
                target.sendShort(status, kHs5500PitchLow, trunc32((limited - std::floor(limited)) * 100.0));
                target.sendShort(status, kSign, signCode(v));
            } else {
                // Two pairs with one decimal place: 128.5 gives 12 and 85, the latter as 1285 -
                // 1200.
                const int32_t high = trunc32(std::floor(a / 10.0));
                target.sendShort(status, kHs5500BpmHigh, high);
                target.sendShort(status, kHs5500BpmLow, trunc32(std::floor(a * 10.0) - high * 100.0));
            }
            return;
        }
        int32_t point = 0; // which of the three decimal points is on
        int32_t high = 0;
        int32_t low = 0;
        // The point moves so that the two pairs hold as many digits as possible: 1.25 gives 12, 50
        // and point 2, while 12.5 gives 12, 50 and point 1. Only the point tells these apart, so
        // it must be sent along. 128.5 gives 12, 85 and point 0.
        if (a <= 9.999) {
            point = 2;
            high = trunc32(a * 10.0);
            low = trunc32(a * 1000.0) % 100;
        } else if (a <= 99.99) {
            point = 1;
            high = trunc32(a);
            low = trunc32(a * 100.0) % 100;
        } else {
            point = 0;
            high = trunc32(a * 0.1);
            // The 0.001 lifts values that floating point leaves just below a tenth, which would
            // otherwise be cut to the tenth before.
            low = trunc32((a + 0.001) * 10.0) % 100;
        }
        // All three points are sent each time, so the one of the previous value goes out.
        for (int32_t at = 0; at < 3; ++at)
            target.sendShort(status, at == point ? kSymbolOn : kSymbolOff, kDecimalPoints[at]);
        // For bpm the sign is set to 0, which clears one that an earlier pitch left at the same
        // address.
        target.sendShort(status, kSign, action == pitch ? signCode(v) : 0);
        target.sendShort(status, kValueHigh, high);
        target.sendShort(status, kValueLow, low);
        return;
    }
    case time: {
        const std::optional<ZvTime> shown = timeOf(p[0].number, target.sampleRate());
        if (!shown) return;
        const int32_t status = channelStatus(p[1].number, twoDisplays);
        // Positions before zero add 100, as digit does for negative numbers, and leave one digit
        // for the minutes: 3 minutes before zero is sent as 103.
        const int32_t minutes = p[0].number < 0.0 ? 100 + std::min(shown->minutes & 15, 9) : shown->minutes;
        target.sendShort(status, kMinutes, minutes);
        target.sendShort(status, kSeconds, shown->seconds);
        target.sendShort(status, kHundredths, shown->hundredths);
        return;
    }
    case scratchRing: {
        const double rate = target.sampleRate();
        if (rate == 0.0) return;
        // The ring has 32 segments and advances 20 of them per second, 17.25 on the HS5500. The 31
        // here and the 1 added below put position 0 on segment 32. At 48000 Hz, 2400 samples
        // later, r is 32 and the segment is 1.
        const double r = (p[0].number / rate) * (model == kModelHs5500 ? 17.25 : 20.0) + 31.0;
        double q = (std::fmod(r, 32.0) + 1.0) * 0.03125;
        // Keeps a value just short of a whole segment from being cut to the one before; 0.0005 is
        // 0.016 of a segment.
        if (q > 0.0) q += 0.0005;
        const int32_t segment = trunc32(std::clamp(q, 0.0, 1.0) * 32.0);
        // The test at the top keeps displayId below 2, so it fits the two entries. It has to be a
        // reference, since the newly lit segment is stored through it.
        uint8_t& last = lastScratchSegment_[displayId];
        if (segment == last) return;
        const int32_t status = channelStatus(p[1].number, twoDisplays);
        target.sendShort(status, kSymbolOff, last + kScratchSegmentBase);
        if (segment != 0) {
            target.sendShort(status, kSymbolOn, segment + kScratchSegmentBase);
            last = uint8_t(segment);
        }
        return;
    }
    default:
        return;
    }
}

// Addresses follow from the display id d. An on address is the off address plus 16. The six cells
// of display 0 start at 6, those of display 1 at 0; within them position 0 is the track number, 1
// to 3 the time, 4 and 5 pitch or bpm. digit can overwrite any of these.
void ZvControllerDisplay::dac3(uint32_t displayId, ZvDisplayAction action,
                               const std::array<ZvDisplaySlot, kDisplaySlots>& p, ZvDisplayTarget& target)
{
    using enum ZvDisplayAction;
    if (displayId > 1) return;
    const auto d = uint8_t(displayId);
    auto write = [&](uint8_t kind, int32_t address, int32_t data) {
        target.writeReport({0x00, kind, uint8_t(address), uint8_t(data)});
    };
    switch (action) {
    case ledOff:
    case ledOn: {
        const ZvCodeRow* row = findRow(kLedRows, kModelDac3, 0);
        const int32_t base = action == ledOn ? 26 : 10;
        auto writeLed = [&](int32_t id) {
            // Id 207 has one address for both display ids. The result of codeOf() is used without
            // a test, so writeLed() may be called only with ids inside the row.
            write(kDac3Led, id == kDac3MixNowLed ? base : base + d, *codeOf(row, id));
        };
        const int32_t id = trunc32(p[0].number);
        if (id == row->allId) {
            for (int32_t at = 0; at < int32_t(row->codes.size()); ++at)
                writeLed(row->firstId + at);
        } else if (codeOf(row, id)) {
            writeLed(id);
        }
        return;
    }
    case symbolOff:
    case symbolOn: {
        const ZvCodeRow* row = findRow(kSymbolRows, kModelDac3, 0);
        const int32_t address = action == symbolOn ? 28 - d : 12 - d;
        const int32_t id = trunc32(p[0].number);
        if (id == row->allId) {
            for (uint8_t code : row->codes)
                write(kDac3Symbol, address, code);
        } else if (const std::optional<int32_t> code = codeOf(row, id)) {
            write(kDac3Symbol, address, *code);
        }
        return;
    }
    case digit: {
        // A negative position goes to the first cell here, whereas denon() drops it.
        const int32_t position = std::max(trunc32(p[0].number), 0);
        if (position >= kDac3Cells) return;
        const int32_t data = trunc32(p[1].number);
        uint8_t cell = 0;
        if (data == kDashPair)
            cell = kDac3Dashes;
        else if (data == kBlankPair)
            cell = kDac3Blanks;
        else if (data >= 0 && data <= 99)
            cell = bcd(data);
        else if (data >= -9 && data <= -1)
            cell = uint8_t(0xA0 + -data);
        else
            return; // the cell has no form for other values
        write(kDac3Cell, (1 - d) * kDac3Cells + position, cell);
        return;
    }
    case bar:
    case invertedBar: {
        // The inverted bar swaps both the amount and the two addresses, so it fills from the other
        // end: 30 becomes 70, segments 0 to 6 go dark and 7 to 9 are lit.
        double percent = std::clamp(p[0].number, 0.0, 100.0);
        if (action == invertedBar) percent = 100.0 - percent;
        int32_t lit = 27 - d;
        int32_t dark = 11 - d;
        if (action == invertedBar) std::swap(lit, dark);
        // Every segment is written each time, so nothing of the previous bar stays. A bar of 50
        // lights segments 0 to 4, and 0.05 or less lights none.
        for (int32_t segment = 0; segment < 10; ++segment)
            write(kDac3Bar, percent > 10.0 * segment + 0.05 ? lit : dark, segment);
        return;
    }
    case trackNumber: {
        const int32_t address = (1 - d) * kDac3Cells;
        const int32_t number = trunc32(p[0].number);
        if (number == -100) {
            write(kDac3Cell, address, kDac3Dashes);
        } else if (number == -101) {
            write(kDac3Cell, address, kDac3Blanks);
        } else {
            // One cell has room for two characters, hence -9 to 99: 7 is 0xB7, -5 is 0xA5 and 42
            // is 0x42. The two special values must be caught before this clamp, which would turn
            // them into -9.
            const int32_t n = std::clamp(number, -9, 99);
            const int32_t extra = n < 0 ? 0xA0 : n < 10 ? 0xB0 : 0;
            write(kDac3Cell, address, bcd(std::abs(n)) + extra);
        }
        return;
    }
    case pitch:
    case bpm: {
        const double v = std::clamp(p[0].number, -99.9, 999.9);
        write(kDac3Symbol, 28 - d, kDac3Dot);
        // 128.5 is written as 0x12 and 0x85, 42.5 as 0xB4 and 0x25, and 3.5 as a blank cell and
        // 0x35.
        const int32_t tens = trunc32(std::fabs(v) / 10.0);
        write(kDac3Cell, 10 - 6 * d, tens == 0 ? kDac3Blanks : tens < 10 ? 0xB0 + tens : bcd(tens));
        write(kDac3Cell, 11 - 6 * d, bcd(trunc32(std::fabs(std::fmod(v, 10.0)) * 10.0)));
        // A positive pitch lights both sign symbols, a negative one only kDac3Minus, and zero or
        // bpm neither. Each branch writes both, so the previous sign is replaced.
        if (action == pitch && v >= 0.001) {
            write(kDac3Symbol, 28 - d, kDac3Minus);
            write(kDac3Symbol, 28 - d, kDac3Plus);
        } else if (action == pitch && v <= -0.001) {
            write(kDac3Symbol, 28 - d, kDac3Minus);
            write(kDac3Symbol, 12 - d, kDac3Plus);
        } else {
            write(kDac3Symbol, 12 - d, kDac3Minus);
            write(kDac3Symbol, 12 - d, kDac3Plus);
        }
        return;
    }
    case time: {
        const std::optional<ZvTime> shown = timeOf(p[0].number, target.sampleRate());
        if (!shown) return;
        write(kDac3Symbol, 28 - d, kDac3ColonMinutes);
        write(kDac3Symbol, 28 - d, kDac3ColonSeconds);
        // The dash half byte marks positions before zero: 3 minutes is 0xA3.
        write(kDac3Cell, 7 - 6 * d, bcd(shown->minutes) + (p[0].number < 0.0 ? 0xA0 : 0));
        write(kDac3Cell, 8 - 6 * d, bcd(shown->seconds));
        write(kDac3Cell, 9 - 6 * d, bcd(shown->hundredths));
        return;
    }
    default:
        return; // blinking, text and the scratch ring are not on this unit
    }
}

} // namespace Zelvora::UserInput
