/*
 * Finds attached Denon controllers by querying the MIDI outputs and builds units from the answers.
 * start opens the inputs with this driver as receiver, sends identity queries channel by channel
 * and polls atomic members that midiPortDidReceivePackets fills as replies arrive. Each accepted
 * answer joins the input it came in on with the output that was queried, and makeUnits turns these
 * pairs into units once the probing ports are released. stop writes the platter correction of
 * S3700 units back to the preferences, where storedPlatterAdjust finds it at the next start.
 */
#include "plugins/denon/ZvInputDriverDnHc4500.h"

#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/ZvTargetMidiPort.h"
#include "plugins/framework/ZvMidiPortList.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace Zelvora::Denon {

namespace {

constexpr char16_t kDriverName[] = u"Torvex Denon 1200,2500,3700,4500 and 5500 Input Plugin";
constexpr char16_t kPreferenceKeyPath[] = u"Software\\zelvora\\input4500";
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_154e&Pid_5004", u"USB#Vid_154e&Pid_5009",
                                          u"USB#Vid_154e&Pid_5002", u"USB#Vid_154e&Pid_5006",
                                          u"USB#Vid_154e&Pid_5007"};
constexpr ZvControllerIdentity kIdentity{kDriverName, kDeviceIds, kPreferenceKeyPath};
constexpr char16_t kHs5500[] = u"HS5500";

// Stored corrections within this of 25000 read as the default.
constexpr int32_t kPlatterDefaultLow = 24999;
constexpr int32_t kPlatterDefaultHigh = 25001;
// Corrections are stored as whole multiples of 1e-11: 30000 reads back as 3e-7.
constexpr double kPlatterScale = 1e11;

// Two-deck controllers start at deck 2 at most; one-deck units at deck 3.
constexpr int32_t kTwoDeckStartCap = 2;
constexpr int32_t kOneDeckStartCap = 3;

char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    // The size test comes first because std::equal walks b for the length of a.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

bool isPair(const std::u16string& input, const std::u16string& output)
{
    // Names that both contain HS5500, in this exact case, pair even when they differ elsewhere.
    if (output.find(kHs5500) != std::u16string::npos && input.find(kHs5500) != std::u16string::npos)
        return true;
    return equalIgnoringCase(input, output);
}

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

} // namespace

ZvInputDriverDnHc4500::ZvInputDriverDnHc4500() : ZvMidiUnitsDriver(kIdentity) {}

void ZvInputDriverDnHc4500::midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets,
                                                      MidiPort::ZvSourceMidiPort* port)
{
    // Other traffic on the probed inputs yields no reply and is dropped, so it cannot end a wait
    // in start.
    const auto reply = parseIdentityReply(packets);
    if (!reply)
        return;
    if (reply->hasJogFields) {
        jogInterval_ = reply->jogInterval;
        jogResolution_ = reply->jogResolution;
    }
    answeringPort_ = port;
    // Last, so that a start that sees the model also sees the port and the jog fields.
    detectedModel_ = reply->model;
}

double ZvInputDriverDnHc4500::storedPlatterAdjust(uint32_t index)
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
    if (!preferences)
        return kDefaultPlatterAdjust;
    ZvObjectPtr<ZvObject> stored =
        preferences->objectForKey(ZvString::stringWithFormat(u"PlatterSpeedAdjust%d", int32_t(index)).get());
    if (!stored || !stored->isKindOfClass(&ZvNumber::classRecord))
        return kDefaultPlatterAdjust;
    const int32_t value = static_cast<const ZvNumber*>(stored.get())->intValue();
    // Zero and 24999 to 25001 give the exact default instead of a scaled number; 25002 is the
    // first value above them to be scaled, to 2.5002e-7.
    if (value == 0 || (value >= kPlatterDefaultLow && value <= kPlatterDefaultHigh))
        return kDefaultPlatterAdjust;
    return double(value) / kPlatterScale;
}

bool ZvInputDriverDnHc4500::start(ZvInputHost* host)
{
    if (!host)
        return false;

    if (!controllerPresent())
        return false;

    ZvObjectPtr<ZvDictionary> sourceList = MidiPort::ZvSourceMidiPort::sources();
    ZvObjectPtr<ZvDictionary> destinationList = MidiPort::ZvTargetMidiPort::destinations();
    const std::vector<MidiPort::ZvListedMidiPort> inputs = MidiPort::zvMidiPortsInKeyOrder(sourceList.get());
    const std::vector<MidiPort::ZvListedMidiPort> outputs = MidiPort::zvMidiPortsInKeyOrder(destinationList.get());
    answeringPort_ = nullptr;
    std::vector<ZvObjectPtr<MidiPort::ZvSourceMidiPort>> opened;
    bool paired = false;

    for (const MidiPort::ZvListedMidiPort& input : inputs) {
        // One matching name anywhere is enough: paired is a gate for the probing below and does
        // not say which input belongs to which output. The answers settle that.
        for (size_t at = 0; !paired && at < outputs.size(); ++at)
            paired = isPair(input.name, outputs[at].name);
        // A single claimed input fails the whole start; the ports opened so far are released with
        // the vector.
        if (host->isDeviceClaimed(MidiPort::zvStringOf(input.name).get()))
            return false;
        // Passing this makes midiPortDidReceivePackets the receiver, so the inputs must be open
        // before the first query goes out. A port that cannot be opened is left out.
        if (ZvObjectPtr<MidiPort::ZvSourceMidiPort> port = MidiPort::ZvSourceMidiPort::portWithSource(input.description, this))
            opened.push_back(std::move(port));
    }

    if (paired) {
        int32_t deckCounter = 0;
        for (const MidiPort::ZvListedMidiPort& output : outputs) {
            ZvObjectPtr<MidiPort::ZvTargetMidiPort> target = MidiPort::ZvTargetMidiPort::portWithDestination(output.description);
            if (!target)
                continue;
            for (uint8_t channel = 0; channel < kQueriedChannels; ++channel) {
                // Reset before sending, or the previous answer would pass for this one.
                detectedModel_ = -1;
                const auto query = identityQuery(channel);
                target->sendLongMessage(ZvData::dataWithBytes(query.data(), uint32_t(query.size())).get());
                // Sleeps in short steps and stops at the first reply; silence costs kReplyWaits *
                // kReplyWaitStep for each channel.
                for (int32_t wait = 0; wait < kReplyWaits && detectedModel_.load() == -1; ++wait)
                    ZvPluginClock::sleep(kReplyWaitStep);
                const int32_t model = detectedModel_.load();
                // Read after the model: the callback stores the port first, so a known model comes
                // with its port.
                MidiPort::ZvSourceMidiPort* answering = answeringPort_.load();
                if (!isKnownModel(model) || !answering)
                    continue;
                auto source = std::find_if(opened.begin(), opened.end(),
                                           [&](const auto& port) { return port.get() == answering; });
                if (source == opened.end())
                    continue;

                // The counter itself is not capped, just the start deck. Three two-deck units
                // start at 0, 2 and 2; five one-deck units at 0, 1, 2, 3 and 3; a two-deck unit
                // after three one-deck ones moves from 3 back to 2.
                const bool twoDeckCounter = model == int32_t(DenonModel::hd2500) || model == int32_t(DenonModel::hc4500);
                int32_t startDeck = deckCounter;
                if (twoDeckCounter && deckCounter > kTwoDeckStartCap)
                    startDeck = kTwoDeckStartCap;
                else if (!twoDeckCounter && deckCounter > kOneDeckStartCap)
                    startDeck = kOneDeckStartCap;

                // A fresh dictionary takes the port's own entries plus what the probe learned; the
                // unit factory below receives it as its input.
                ZvObjectPtr<ZvMutableDictionary> inputDescription = ZvMutableDictionary::dictionaryWithCapacity(5);
                inputDescription->addEntriesFromDictionary((*source)->portDescription().get());
                inputDescription->setObjectForKey(ZvNumber::numberWithUnsignedInt(channel).get(), text(kMidiChannelKey).get());
                inputDescription->setObjectForKey(ZvNumber::numberWithInt(model).get(), text(kDetectedModelKey).get());
                inputDescription->setObjectForKey(ZvNumber::numberWithUnsignedInt(jogResolution_.load()).get(),
                                                  text(kJogResolutionKey).get());
                inputDescription->setObjectForKey(ZvNumber::numberWithUnsignedInt(jogInterval_.load()).get(),
                                                  text(kJogIntervalKey).get());
                inputDescription->setObjectForKey(ZvNumber::numberWithUnsignedInt(uint32_t(startDeck)).get(),
                                                  text(kStartDeckKey).get());
                ZvObjectPtr<ZvMutableDictionary> outputDescription = ZvMutableDictionary::dictionaryWithCapacity(5);
                outputDescription->addEntriesFromDictionary(output.description);
                addPortPair(inputDescription.get(), outputDescription.get());
                // Decks are counted for accepted units only. The break then leaves this output's
                // remaining channels unasked, so one output gives at most one pair.
                deckCounter += twoDeckCounter ? 2 : 1;
                break;
            }
        }
    }

    // The units open these inputs themselves, on their own threads; an input opens once.
    answeringPort_ = nullptr;
    opened.clear();

    // Numbers the units as they are made. stop uses the unit's index in the same preference key,
    // so both orders must agree for a unit to get its own value back.
    uint32_t position = 0;
    return makeUnits([&](const ZvDictionary* input, const ZvDictionary* output) {
        return ZvInputHardwareDnHc4500::unitWithDevice(storedPlatterAdjust(position++), input, output, host);
    });
}

bool ZvInputDriverDnHc4500::stop(ZvInputHost* host)
{
    for (uint32_t at = 0; at < unitCount(); ++at) {
        ZvInputHardwareDnHc4500* unit = unitAtIndex(at);
        // Other models keep whatever is stored for their index, although start reads a correction
        // for them too.
        if (unit->model() != int32_t(DenonModel::s3700))
            continue;
        ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(kPreferenceDomain).get());
        if (preferences) {
            // The record the settings menu edits; rounded, so a stored value survives any
            // number of sessions.
            const double scaled = unit->deck(unit->startDeck()).platterAdjust * 1000000.0 * 100000.0;
            // A correction of 3e-7 becomes 30000, the inverse of the division by kPlatterScale;
            // one that lands on 24999 to 25001 reads back as the default.
            preferences->setObjectForKey(ZvNumber::numberWithInt(int32_t(std::lround(scaled))).get(),
                                         ZvString::stringWithFormat(u"PlatterSpeedAdjust%d", int32_t(at)).get());
        }
    }
    return ZvMidiUnitsDriver::stop(host);
}

} // namespace Zelvora::Denon
