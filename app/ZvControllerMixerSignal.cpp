// The mixer's signal path: the matrix set-up, formats, the routing pass, the gain laws, and
// start and stop.
#include "app/ZvControllerMixer.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Gain of both crossfader sides on the flat stretch around the centre; crossfadeGains climbs from
// here to 1 on one side and falls to 0 on the other.
constexpr float kCrossfaderPlateau = 0.8f;
// Fixed curve point for the cue/programme blend. In crossfadeGains it gives p = 0.1, so the flat
// stretch covers only positions -10 to 10.
constexpr float kCueBlendPoint = 90.0f;
// Applied when both sides of an output bus land on one channel, where left and right add up and
// would come out louder than in stereo.
constexpr float kMonoGain = 0.65f;
// Upper limit of the curve's corner. It keeps the span 1 - p at 0.01 or more, so crossfadeGains
// never divides by zero.
constexpr float kMaximumCurveP = 0.99f;

// Packs an input and an output channel into one element number, input in the upper 16 bits: input
// 2 and output 1 give 131073. The output must stay below 65536 or it would run into the input
// part.
uint32_t crosspoint(uint32_t input, uint32_t output) noexcept { return input * 65536u + output; }

// On failure the description is left as it was, so a caller has to test the result before using
// it.
bool formatOf(ZvAudioUnit* unit, uint32_t scope, uint32_t element, Audio::ZvStreamDescription* description)
{
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, kZvAudioUnitPropertyStreamFormat, scope, element);
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(value.get());
    if (!format)
        return false;
    *description = *format->streamDescription();
    return true;
}

uint32_t elementCount(ZvAudioUnit* unit, uint32_t scope)
{
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, kZvAudioUnitPropertyElementCount, scope, 0);
    auto* number = dynamic_cast<ZvNumber*>(value.get());
    return number ? number->unsignedIntValue() : 0;
}

// A missing entry, a missing key and a value that is no number all read as 0. For OutputLength
// that means not connected, because the routing pass accepts only lengths 1 and 2.
uint32_t unsignedEntry(ZvDictionary* entry, const char16_t* key)
{
    auto* number = entry ? dynamic_cast<ZvNumber*>(entry->objectForKey(ZvString::stringWithWideChars(key).get()))
                         : nullptr;
    return number ? number->unsignedIntValue() : 0;
}

} // namespace

// The bus count is set first, since setUnitFormat asks the matrix for its element count and would
// otherwise miss the new buses. Only a refused count fails the set-up; an unreadable card format
// just leaves the matrix formats alone.
bool ZvControllerMixer::setUpMatrix()
{
    if (!matrix_->setProperty(kZvAudioUnitPropertyElementCount, kZvAudioUnitScopeInput, 0,
                              ZvNumber::numberWithInt(kMatrixBusCount).get()))
        return false;
    Audio::ZvStreamDescription format{};
    if (formatOf(soundcard_.get(), kZvAudioUnitScopeInput, 0, &format))
        setUnitFormat(matrix_.get(), format);
    // updateMeters depends on this: it multiplies the strip gains in itself, and meters taken
    // after the gain would count them twice.
    matrix_->setProperty(ZvAudioUnitMatrixMixer::kPropertyMetersBeforeGain, kZvAudioUnitScopeInput, 0,
                         ZvNumber::numberWithBool(true).get());
    return true;
}

// Gives a unit's inputs and outputs the rate and sample layout of format while each element keeps
// its own channel count. A stereo element given an eight-channel format at 48000 stays stereo and
// moves to 48000.
void ZvControllerMixer::setUnitFormat(ZvAudioUnit* unit, const Audio::ZvStreamDescription& format)
{
    for (uint32_t scope : {kZvAudioUnitScopeInput, kZvAudioUnitScopeOutput}) {
        // At least element 0 is tried, even when the unit reports a count of 0 or none at all.
        const uint32_t elements = std::max(elementCount(unit, scope), 1u);
        for (uint32_t element = 0; element < elements; ++element) {
            Audio::ZvStreamDescription own{};
            if (!formatOf(unit, scope, element, &own))
                continue;
            Audio::ZvStreamDescription description = format;
            description.channelsPerFrame = own.channelsPerFrame;
            unit->setProperty(kZvAudioUnitPropertyStreamFormat, scope, element,
                              Audio::ZvAudioFormat::formatWithDescription(description).get());
        }
    }
}

// Brings the work buffers, the matrix and the effect units in line with the soundcard's input
// format. With rateOnly the units get only the sample rate and keep the rest of their formats. If
// the card's format can't be read, nothing changes.
void ZvControllerMixer::configureFormats(bool rateOnly)
{
    Audio::ZvStreamDescription format{};
    if (!formatOf(soundcard_.get(), kZvAudioUnitScopeInput, 0, &format))
        return;
    {
        std::lock_guard guard(stateLock_);
        streamFormat_ = format;
        // A rate of 0 gives a period of 0 instead of a division by zero.
        samplePeriod_ = format.sampleRate ? 1.0f / float(format.sampleRate) : 0.0f;
        workBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
        Audio::ZvStreamDescription stereo = format;
        // The effect units process a stereo pair whatever the card's width, so the buffer they
        // pull from in start has two channels.
        stereo.channelsPerFrame = 2;
        vstOutRender_.stereo = Audio::ZvAudioBuffers::buffersWithFormat(stereo, 0);
    }
    const uint32_t buses = elementCount(matrix_.get(), kZvAudioUnitScopeInput);
    // Setting the rate alone is enough here; the matrix gets it on each input bus and on the
    // output before listeners hear of it, so a listener that reads back finds the new rate.
    if (rateOnly) {
        ZvObjectPtr<ZvObject> rate;
        soundcard_->getProperty(rate, kZvAudioUnitPropertySampleRate, 0, 0);
        for (uint32_t b = 0; b < buses; ++b)
            matrix_->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeInput, b, rate.get());
        matrix_->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0, rate.get());
        for (uint32_t b = 0; b < buses; ++b)
            propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeInput, b);
        for (auto& unit : effectUnits_)
            unit->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeGlobal, 0, rate.get());
        return;
    }
    // Output 0 takes the card's format whole, channel count included. setUnitFormat then reads
    // that count back as the element's own, so the width survives the second pass.
    matrix_->setProperty(kZvAudioUnitPropertyStreamFormat, kZvAudioUnitScopeOutput, 0,
                         Audio::ZvAudioFormat::formatWithDescription(format).get());
    setUnitFormat(matrix_.get(), format);
    for (uint32_t b = 0; b < buses; ++b)
        propertyListeners().notify(this, kZvAudioUnitPropertyStreamFormat, kZvAudioUnitScopeInput, b);
    for (auto& unit : effectUnits_)
        setUnitFormat(unit.get(), format);
}

// Returns 0 when the format can't be read. The routing pass then finds no output wide enough and
// connects nothing.
uint32_t ZvControllerMixer::matrixOutputChannels()
{
    Audio::ZvStreamDescription format{};
    return formatOf(matrix_.get(), kZvAudioUnitScopeOutput, 0, &format) ? format.channelsPerFrame : 0;
}

uint32_t ZvControllerMixer::matrixBusChannels(uint32_t bus)
{
    Audio::ZvStreamDescription format{};
    return formatOf(matrix_.get(), kZvAudioUnitScopeInput, bus, &format) ? format.channelsPerFrame : 0;
}

// The view is refreshed only after the block has released stateLock_, so drawing work does not
// keep other threads waiting for the lock.
void ZvControllerMixer::applyRouting()
{
    {
        std::lock_guard guard(stateLock_);
        applyRoutingLocked();
    }
    if (view_)
        refreshView();
}

// Rebuilds the matrix routing from outputBuses_; the caller holds stateLock_. The pass clears all
// crosspoints, maps each output bus to card channels, opens the switches and finally sets the
// gains. It starts from unity gain and 0 dB, so volumes set earlier do not carry over.
void ZvControllerMixer::applyRoutingLocked()
{
    const uint32_t outputs = matrixOutputChannels();
    inputGain_.fill(1.0f);
    preFaderGain_.fill(1.0f);
    postFaderGain_.fill(1.0f);
    outputGain_.fill(1.0f);
    inputVolumeDb_.fill(0.0f);
    outputVolumeDb_.fill(0.0f);
    outputChannelMap_.fill(-1);
    const uint32_t buses = elementCount(matrix_.get(), kZvAudioUnitScopeInput);
    std::vector<uint32_t> busChannels(buses);
    // Matrix inputs are numbered through across the buses: with stereo buses, bus 1 owns inputs 2
    // and 3. Zeroing gain and switch at each crossing removes the routes of the previous pass.
    uint32_t input = 0;
    for (uint32_t b = 0; b < buses; ++b) {
        busChannels[b] = matrixBusChannels(b);
        for (uint32_t s = 0; s < busChannels[b]; ++s, ++input) {
            for (uint32_t o = 0; o < outputs; ++o) {
                matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterGain, 0, crosspoint(input, o), 0.0f);
                matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterSwitch, 0, crosspoint(input, o), 0.0f);
            }
        }
    }

    // One entry per output channel, -1 for unused and the channel's own index for used. With four
    // outputs and one bus at location 2, length 2, the table is -1, -1, 2, 3.
    std::vector<int32_t> usage(outputs, -1);
    uint32_t position = 0;
    for (uint32_t o = 0; o < kOutputCount; ++o) {
        auto* entry = outputBuses_ && o < outputBuses_->count()
                          ? dynamic_cast<ZvDictionary*>(outputBuses_->objectAtIndex(o))
                          : nullptr;
        const uint32_t location = unsignedEntry(entry, u"OutputLocation");
        const uint32_t length = unsignedEntry(entry, u"OutputLength");
        const uint32_t sides = o < busChannels.size() ? busChannels[o] : 2;
        // Compared without sums, so no value of the stored entry can wrap around.
        const bool fits = length >= 1 && length <= 2 && location < outputs && length <= outputs - location;
        if (fits) {
            for (uint32_t k = 0; k < length; ++k) {
                usage[location + k] = int32_t(location + k);
                for (uint32_t s = 0; s < sides; ++s) {
                    // Spreads the bus's sides over its channels. At location 2, length 1 sends
                    // left and right both to channel 2, and length 2 sends left to 2 and right to
                    // 3.
                    if (s % length == k % length && position + s < outputChannelMap_.size())
                        outputChannelMap_[position + s] = int32_t(location + k);
                }
            }
        }
        // Advances for an unconnected bus too, leaving its places at -1. With stereo buses this
        // puts output m at places 2m and 2m + 1, where updateChannelGains looks for it.
        position += sides;
    }
    soundcard_->setProperty(2001, kZvAudioUnitScopeGlobal, 0,
                            ZvData::dataWithBytes(usage.data(), uint32_t(usage.size() * sizeof(int32_t))).get());

    // In external mode each matrix input goes straight to its one mapped output at gain 1. There
    // is no mixing between channels, and updateChannelGains leaves these gains alone.
    if (externalMixer_.load()) {
        for (uint32_t i = 0; i < outputChannelMap_.size(); ++i) {
            if (outputChannelMap_[i] == -1)
                continue;
            const uint32_t point = crosspoint(i, uint32_t(outputChannelMap_[i]));
            matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterGain, 0, point, 1.0f);
            matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterSwitch, 0, point, 1.0f);
        }
    } else {
        // In internal mode each channel is opened towards each connected output bus, left to left
        // and right to right. Only the switches are set here; the gains are still 0 until the last
        // call of this method.
        for (uint32_t c = 0; c < kChannelCount; ++c) {
            for (uint32_t s = 0; s < 2; ++s) {
                for (uint32_t m = 0; m < kOutputCount; ++m) {
                    const int32_t channel = outputChannelMap_[2 * m + s];
                    if (channel != -1)
                        matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterSwitch, 0,
                                              crosspoint(2 * c + s, uint32_t(channel)), 1.0f);
                }
            }
        }
    }
    // Has to come last, because it works from the channel map and the gains that were rebuilt
    // above.
    updateAllChannelGains();
}

void ZvControllerMixer::updateAllChannelGains()
{
    for (uint32_t c = 0; c < kChannelCount; ++c)
        updateChannelGains(c);
}

// Computes the gain from channel c to each output bus and writes it to the matrix. In external
// mode it reports success without writing, as the routing pass has already fixed those gains.
bool ZvControllerMixer::updateChannelGains(uint32_t c)
{
    if (c >= kChannelCount)
        return false;
    if (externalMixer_.load(std::memory_order_relaxed))
        return true;
    // A channel on neither crossfader side passes at full level wherever the crossfader stands. On
    // one side it gets that side's gain, 0.8 at the centre.
    float x = 1.0f;
    if (assign_[c][0] || assign_[c][1]) {
        float gainA = 0.0f;
        float gainB = 0.0f;
        crossfadeGains(crossfade_, crossFadePoint_, kCrossfaderPlateau, &gainA, &gainB);
        x = (assign_[c][0] ? gainA : 0.0f) + (assign_[c][1] ? gainB : 0.0f);
    }
    float cueGain = 0.0f;
    float programmeGain = 0.0f;
    // The same curve blends cue against programme: at -100 the cue gain is 1 and the programme
    // gain 0, at 100 it is the other way round.
    crossfadeGains(cuePgmCrossfade_, kCueBlendPoint, kCrossfaderPlateau, &cueGain, &programmeGain);
    for (uint32_t m = 0; m < kOutputCount; ++m) {
        const float mono = outputChannelMap_[2 * m] == outputChannelMap_[2 * m + 1] ? kMonoGain : 1.0f;
        float gain;
        // The headphones hear the strip after its pre-fader gain and crossfader, plus the cue
        // signal, which bypasses both. The post-fader gain is absent here, so changing it alters
        // the other outputs but not the headphones.
        if (m == kHeadphones) {
            const float cue = cue_[c] ? 1.0f : 0.0f;
            gain = (preFaderGain_[c] * inputGain_[c] * programmeGain * x * outputGain_[m]
                    + cueGain * cue * outputGain_[m])
                   * mono;
        } else {
            gain = outputGain_[m] * x * inputGain_[c] * preFaderGain_[c] * postFaderGain_[c] * mono;
        }
        for (uint32_t s = 0; s < 2; ++s) {
            const int32_t channel = outputChannelMap_[2 * m + s];
            if (channel != -1)
                matrix_->setParameter(ZvAudioUnitMatrixMixer::kParameterGain, 0,
                                      crosspoint(2 * c + s, uint32_t(channel)), gain);
        }
    }
    return true;
}

// An output's gain is a factor in the gain of each channel towards it, so one change means
// recomputing all channels.
bool ZvControllerMixer::setOutputGain(uint32_t output, float gain)
{
    if (output >= kOutputCount)
        return false;
    outputGain_[output] = gain;
    updateAllChannelGains();
    return true;
}

// Position runs from -100 (A) to 100 (B). Both gains are k between -p and p; beyond that one rises
// to 1 while the other falls to 0. With point 50, p is 0.5: at position 0 both are 0.8, at 75 B is
// 0.9 and A 0.4, at 100 B is 1 and A 0.
void ZvControllerMixer::crossfadeGains(float position, float point, float k, float* gainA, float* gainB) noexcept
{
    const float x = position * 0.01f;
    float p = 1.0f - point * 0.01f;
    // Point 0 would make p equal to 1 and the span 0. Written as a negated less-than, the test
    // also catches a NaN, for which a plain comparison would be false.
    if (!(p < kMaximumCurveP))
        p = kMaximumCurveP;
    const float span = 1.0f - p;
    if (x >= p)
        *gainB = k + (1.0f - k) * (x - p) / span;
    else if (x >= -p)
        *gainB = k;
    else
        *gainB = k * (1.0f - (-x - p) / span);
    if (x <= -p)
        *gainA = k + (1.0f - k) * (-x - p) / span;
    else if (x <= p)
        *gainA = k;
    else
        *gainA = k * (1.0f - (x - p) / span);
}

// Besides connecting the renderer to the matrix, its pointer is kept in inputRenderers_, because
// start wires the inputs anew according to the mixer mode.
bool ZvControllerMixer::setInput(uint32_t scope, uint32_t bus, ZvAudioUnitRenderer* renderer)
{
    if (scope != kZvAudioUnitScopeInput || bus >= kChannelCount)
        return false;
    matrix_->setInput(kZvAudioUnitScopeInput, bus, renderer);
    inputRenderers_[bus] = renderer;
    return true;
}

// Wires the inputs for the current mode, then starts the card. It returns false if the card
// already runs, so a caller that wants a restart has to stop first.
bool ZvControllerMixer::start()
{
    if (!soundcard_ || isSoundcardRunning())
        return false;
    // Effect units work in pairs, one pair per channel: slots 2i and 2i + 1, so channel 1 uses
    // slots 2 and 3. Both slots must hold a unit by now.
    for (uint32_t i = 0; i < 4; ++i) {
        ZvAudioUnit* first = effectUnits_[2 * i].get();
        ZvAudioUnit* second = effectUnits_[2 * i + 1].get();
        // In external mode the pair sits in the channel's path: renderer, first unit, second unit,
        // matrix. A channel without a renderer keeps its wiring.
        if (externalMixer_.load()) {
            if (!inputRenderers_[i])
                continue;
            matrix_->setInput(kZvAudioUnitScopeInput, i, second);
            second->setInput(kZvAudioUnitScopeInput, 0, first);
            first->setInput(kZvAudioUnitScopeInput, 0, inputRenderers_[i]);
        } else {
            // In internal mode the renderer feeds the matrix directly, and the effect pair pulls
            // from vstOutRender_ instead.
            if (inputRenderers_[i])
                matrix_->setInput(kZvAudioUnitScopeInput, i, inputRenderers_[i]);
            second->setInput(kZvAudioUnitScopeInput, 0, first);
            first->setInput(kZvAudioUnitScopeInput, 0, &vstOutRender_);
        }
    }
    return soundcard_->start();
}

// A card that is already stopped counts as success, so callers may stop without asking first.
// False means there is no card or the card refused.
bool ZvControllerMixer::stop()
{
    if (!soundcard_)
        return false;
    if (isSoundcardRunning())
        return soundcard_->stop();
    return true;
}

bool ZvControllerMixer::isSoundcardRunning()
{
    if (!soundcard_)
        return false;
    ZvObjectPtr<ZvObject> running;
    soundcard_->getProperty(running, kZvAudioUnitPropertyRunning, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(running.get());
    return number && number->boolValue();
}

// Builds the pull chain: the card asks the master for audio, and the master asks the mixer. It is
// refused while the card runs, so the source is not swapped under a running render.
bool ZvControllerMixer::connectMaster(ZvController* master)
{
    if (!master || isSoundcardRunning())
        return false;
    master->setInput(kZvAudioUnitScopeInput, 0, this);
    soundcard_->setInput(kZvAudioUnitScopeInput, 0, master);
    return true;
}
