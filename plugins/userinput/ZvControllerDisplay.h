// ZvControllerDisplay: what InputLib.DisplayOut sends to the displays and LEDs of the units a
// map registered with RegisterControl: three-byte control messages for the Denon units and
// 4-byte output reports for the DAC3. The LED, symbol and character tables are data, one row per
// model. The display keeps the last scratch-ring segment of each display id; everything else
// is worked out per call. Instance thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Zelvora::UserInput {

// Model codes of RegisterControl that have displays.
inline constexpr int32_t kModelHc1000s = 1;
inline constexpr int32_t kModelS1200 = 2;
inline constexpr int32_t kModelHd2500 = 3;
inline constexpr int32_t kModelS3700 = 4;
inline constexpr int32_t kModelHc4500 = 5;
inline constexpr int32_t kModelHs5500 = 6;
inline constexpr int32_t kModelSc2000 = 8;
inline constexpr int32_t kModelDac3 = 0x1000;

// The actions of DisplayOut.
enum class ZvDisplayAction : int32_t
{
    ledOff,
    ledOn,
    ledBlink,
    symbolOff,
    symbolOn,
    symbolBlink,
    digit,
    text,
    bar,
    invertedBar,
    trackNumber,
    pitch,
    bpm,
    time,
    scratchRing,
};
inline constexpr int32_t kHighestDisplayAction = int32_t(ZvDisplayAction::scratchRing);

// One parameter of a call: a number (true 1, false 0) or a text (UTF-8).
struct ZvDisplaySlot
{
    double number = 0.0;
    bool hasText = false;
    std::string text;
};
inline constexpr size_t kDisplaySlots = 5;
using ZvDisplayReport = std::array<uint8_t, 4>;

// Where the output goes: the instance's MIDI output and HID device, and the mixer's rate.
class ZvDisplayTarget
{
public:
    virtual bool hasMidiOutput() = 0;
    virtual bool hasHidOutput() = 0;
    virtual void sendShort(int32_t status, int32_t data1, int32_t data2) = 0;
    virtual void writeReport(const ZvDisplayReport& report) = 0;
    // The mixer's sample rate; 0 when unknown.
    virtual double sampleRate() = 0;
    virtual ~ZvDisplayTarget() = default;
};

// The code of an LED of a model (model 1: `page` 1 or more is its second page); none for an id
// outside the model's range or an unknown model.
std::optional<int32_t> ledCode(int32_t model, int32_t id, int32_t page);
// The code of a display symbol; none for models without symbols or an id outside the range.
std::optional<int32_t> displaySymbolCode(int32_t model, int32_t id);

class ZvControllerDisplay
{
public:
    // One DisplayOut call; unsupported combinations send nothing.
    void output(int32_t model, int32_t displayId, int32_t action, const std::array<ZvDisplaySlot, kDisplaySlots>& parameters,
                ZvDisplayTarget& target);

private:
    void denon(int32_t model, uint32_t displayId, ZvDisplayAction action,
               const std::array<ZvDisplaySlot, kDisplaySlots>& parameters, ZvDisplayTarget& target);
    void dac3(uint32_t displayId, ZvDisplayAction action, const std::array<ZvDisplaySlot, kDisplaySlots>& parameters,
              ZvDisplayTarget& target);

    std::array<uint8_t, 2> lastScratchSegment_{};
};

} // namespace Zelvora::UserInput
