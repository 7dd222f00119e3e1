/*
 * Goes through the input host to its audio graph to find a controller or the mixer's sample rate,
 * and stores a deck's settings in the host's preferences. A null host or graph becomes a null
 * controller.
 */
#include "plugins/framework/ZvHostAccess.h"

#include "contract/ZvGraphElements.h"
#include "contract/ZvMixerIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

namespace Zelvora {

namespace {

constexpr char16_t kHostPreferenceDomain[] = u"com.zelvora.torvex";

} // namespace

AudioUnit::ZvAudioUnit* ZvHostController(ZvInputHost* host, uint32_t element)
{
    AudioUnit::ZvAudioUnitGraph* graph = host ? host->graph() : nullptr;
    return graph ? graph->controller(element) : nullptr;
}

float ZvHostSampleRate(ZvInputHost* host)
{
    float rate = 0.0f;
    uint32_t offset = 0;
    AudioUnit::ZvAudioUnit* mixer = ZvHostController(host, kMixerElement);
    // A missing mixer, a failed read and a rate of 0 or less all give 0, so test for 0 before
    // dividing by the result.
    if (!mixer || !mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &rate, &offset) || rate <= 0.0f)
        return 0.0f;
    return rate;
}

// The element serves just to form the key: 1 saves under "Player1", replacing what that key held.
void ZvSaveDeckSettingsToHost(AudioUnit::ZvAudioUnit* deck, int32_t element)
{
    if (!deck)
        return;
    ZvObjectPtr<ZvMutableDictionary> own = ZvMutableDictionary::dictionaryWithCapacity(20);
    deck->saveSettings(own.get());
    if (ZvObjectPtr<ZvPreferences> host =
            ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kHostPreferenceDomain).get()))
        host->setObjectForKey(own.get(), ZvString::stringWithFormat(u"Player%d", element).get());
}

} // namespace Zelvora
