// ZvInputDriverIon: the Ion Discover plug-in's driver. Its start needs the Ion's USB device,
// then pairs the first qualifying MIDI input with the output of the same name and makes one
// unit of them. Host thread only.
#pragma once

#include "plugins/framework/midicontroller/ZvMidiControllerDriver.h"
#include "plugins/ion/ZvInputHardwareIon.h"

namespace Zelvora::Ion {

class ZvInputDriverIon final : public ZvMidiControllerDriver
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverIon", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverIon();
    bool start(ZvInputHost* host) override;

    ZvInputHardwareIon* ionUnit(uint32_t index) const { return static_cast<ZvInputHardwareIon*>(unitAtIndex(index)); }

    // Whether an input of that name is an Ion's.
    static bool qualifies(const std::u16string& inputName);
};

} // namespace Zelvora::Ion
