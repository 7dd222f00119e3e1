// ZvTargetMidiPort: one open MIDI output. Callers serialise their sends; one long message is
// under way at a time, and the next is refused until the back end has sent it.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvData.h"
#include "foundation/ZvObject.h"
#include "platform/PlatformMidi.h"

#include <atomic>
#include <memory>

namespace Zelvora::MidiPort {

class ZvTargetMidiPort : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTargetMidiPort", &ZvObject::classRecord};

    // The present outputs, "%02d" -> description; outputs whose name holds "live", "Live",
    // "synth" or "Synth" are left out.
    static ZvObjectPtr<ZvDictionary> destinations();
    // Null without a description or id, or when the output cannot be opened.
    static ZvObjectPtr<ZvTargetMidiPort> portWithDestination(const ZvDictionary* description);

    // The description the port was opened with (ZvObject::description is the object's text).
    ZvObjectPtr<ZvDictionary> portDescription() const { return description_; }

    // Each value cut to a byte.
    void sendShortMessage(int32_t status, int32_t data1, int32_t data2);
    // False for null data, while the previous long message is still being sent, or when the
    // back end refused it.
    bool sendLongMessage(const ZvData* data);

    const CLASSINFO* classInfo() const override;
    ~ZvTargetMidiPort() override;

protected:
    ZvTargetMidiPort() = default;

private:
    static ZvTargetMidiPort* alloc();
    bool open(const ZvDictionary* description);

    ZvObjectPtr<ZvDictionary> description_;
    std::unique_ptr<Platform::MidiOutput> output_;
    // Shared with the back end's completion of a pending send, which may come after the port.
    std::shared_ptr<std::atomic<bool>> longUnderWay_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace Zelvora::MidiPort
