// ZvInputDriverDac2: the serial controllers' driver. Its start asks every serial port who is
// there and makes a unit for each Vesk1 or DAC-2 that answers, at most two: the first drives
// decks 1 and 2, the second deck 3 and the library's pre-listen player. On the host's thread.
#pragma once

#include "plugins/dac2/ZvInputHardwareDac2.h"
#include "plugins/framework/ZvControllerDriver.h"


namespace Zelvora::Dac2 {

// The identity text our own controller puts in its probe reply.
inline constexpr char kVesk1Identity[] = "Zelvora";
inline constexpr char kDac2Identity[] = "PCDJ DAC-2";
inline constexpr uint8_t kVesk1Model = 2;
inline constexpr uint8_t kDac2Model = 3;
inline constexpr uint32_t kProbeTimeOutMs = 250;
inline constexpr size_t kShortestReply = 18;
inline constexpr size_t kLongestReply = 42;
inline constexpr int32_t kProbeReads = 5;
inline constexpr double kProbeReadPause = 0.1;

class ZvInputDriverDac2 final : public ZvUnitsDriver<ZvInputHardwareDac2>
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverDac2", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverDac2();

    bool start(ZvInputHost* host) override;

    // True when the port answers as a Vesk1 or a DAC-2; sets isVesk1.
    bool probePort(const ZvString* portName);
    bool isVesk1() const noexcept { return isVesk1_; }

private:
    bool isVesk1_ = false;
};

} // namespace Zelvora::Dac2
