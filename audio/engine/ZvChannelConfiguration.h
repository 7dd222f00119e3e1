// The answer to unit property 13 (channel configuration): a dictionary of "ZvAudioUnitInChannels"
// and "ZvAudioUnitOutChannels"; the units build it here and differ only in the numbers.
// Called from getProperty on controlling threads, never on the audio thread.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObjectPtr.h"

namespace Zelvora {
class ZvNumber;
}

namespace Zelvora::AudioUnit {

// A new dictionary holding `inChannels` and `outChannels` (both retained) under the shared
// channel keys. Before the start-up chain has made those keys (a unit made on its own), equal
// strings made here serve instead, so the answer is the same either way. The unit picks the
// numbers' kind (signed or unsigned); a null number leaves its key out.
ZvObjectPtr<ZvDictionary> channelConfiguration(ZvNumber* inChannels, ZvNumber* outChannels);

} // namespace Zelvora::AudioUnit
