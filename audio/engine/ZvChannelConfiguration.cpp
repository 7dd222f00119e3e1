/*
 * Resolves each of the two keys first, to the shared string or to a fresh equal one, and then
 * stores the caller's numbers under them.
 */
#include "audio/engine/ZvChannelConfiguration.h"

#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

namespace Zelvora::AudioUnit {

namespace {

ZvObjectPtr<ZvString> keyOr(ZvString* shared, const char* name)
{
    if (shared) return ZvObjectPtr<ZvString>(shared);
    return ZvString::stringWithUTF8String(name);
}

} // namespace

ZvObjectPtr<ZvDictionary> channelConfiguration(ZvNumber* inChannels, ZvNumber* outChannels)
{
    // These pointers hold the keys until both entries are set, so a string made by the fallback
    // outlives its use below.
    const ZvObjectPtr<ZvString> inKey = keyOr(AUInChannelsKey(), "ZvAudioUnitInChannels");
    const ZvObjectPtr<ZvString> outKey = keyOr(AUOutChannelsKey(), "ZvAudioUnitOutChannels");
    auto configuration = ZvMutableDictionary::dictionaryWithCapacity(2);
    configuration->setObjectForKey(inChannels, inKey.get());
    configuration->setObjectForKey(outChannels, outKey.get());
    return configuration;
}

} // namespace Zelvora::AudioUnit
