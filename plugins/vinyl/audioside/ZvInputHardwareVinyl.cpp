/*
 * Feeds soundcard input to the vinyl decoders and turns settings calls into changes on them.
 * Wiring a deck copies no audio: its two entries in the deck buffer list point into the input
 * buffers, so once the soundcard unit has filled those, the deck's samples are in place. `create`
 * builds the decoders before `start` sizes them, and `start` adds the renderer last, when all that
 * `render` touches exists. A change of rate or buffer size rebuilds the decoders under the same
 * lock the setters take. Work that decoding leaves for the GUI thread, such as track loading, is
 * collected by `tick`.
 */
#include "plugins/vinyl/audioside/ZvInputHardwareVinyl.h"

#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "plugins/framework/ZvPluginFunctions.h"

#include "contract/ZvInputDriver.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Vinyl {

using AudioUnit::ZvAudioUnit;
using AudioUnit::ZvAudioUnitEvent;

namespace {

constexpr uint32_t kOutputScope = 2;
// Two entries for each of the three decks: deck d reads entries 2d and 2d + 1, so deck 2 uses 4
// and 5.
constexpr uint32_t kDeckBufferEntries = 6;
// 8192 frames of 4-byte floats, 32768 bytes: a filled entry is always marked at its full capacity,
// whatever the current buffer size.
constexpr uint32_t kFilledInputBytes = kVinylInputFrames * sizeof(float);
constexpr float kStoppedPitch = 0.001f;

// Gives 0 when the property is missing or not a number. Both callers treat a rate or size of 0 or
// less as unusable, so no separate error is needed.
int32_t intProperty(ZvAudioUnit* unit, uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, id, 0, 0);
    auto* number = isNumberObject(value.get()) ? static_cast<ZvNumber*>(value.get()) : nullptr;
    return number ? number->intValue() : 0;
}

} // namespace

const CLASSINFO* ZvInputHardwareVinyl::classInfo() const { return &classRecord; }

// The decoders must exist before `start`, which initialises them. When `start` fails halfway,
// `stop` takes back whatever had been set up and the caller gets null.
ZvObjectPtr<ZvInputHardwareVinyl> ZvInputHardwareVinyl::create(ZvInputHost* host, const ZvPositionTableProvider& tables)
{
    auto hardware = ZvObjectPtr<ZvInputHardwareVinyl>::adopt(
        ZvNew("ZvInputHardwareVinyl::create", [] { return new ZvInputHardwareVinyl; }));
    for (auto& deck : hardware->decks_)
        deck = std::make_unique<ZvVinylDecoder>();
    if (!hardware->start(host, tables)) {
        hardware->stop();
        return {};
    }
    return hardware;
}

ZvInputHardwareVinyl::~ZvInputHardwareVinyl() { stop(); }

// Deck players are addressed by their deck index as element, the mixer by its own constant. The
// graph is fetched anew on each call and may be absent, so callers check for null.
ZvAudioUnit* ZvInputHardwareVinyl::controller(uint32_t element) const noexcept
{
    if (!host_ || !host_->graph())
        return nullptr;
    return host_->graph()->controller(element);
}

// Takes no lock, because the audio thread can't reach this object until `addRenderer` succeeds.
// Every step that can fail returns false and leaves the cleanup to `create`.
bool ZvInputHardwareVinyl::start(ZvInputHost* host, const ZvPositionTableProvider& tables)
{
    host_ = host;
    tables_ = &tables;
    ZvAudioUnit* mixer = controller(kMixerElement);
    if (!mixer)
        return false;
    ZvObjectPtr<ZvObject> device;
    mixer->getProperty(device, MixerProperty_CurrentSoundcardDevice, 0, 0);
    // The host's objects come from its own copy of the libraries: classes are told by name.
    if (!isObjectOfClassNamed(device.get(), "ZvAudioUnit"))
        return false;
    device_ = ZvObjectPtr<ZvAudioUnit>(static_cast<ZvAudioUnit*>(device.get()));

    ZvObjectPtr<ZvObject> formatObject;
    device_->getProperty(formatObject, kSoundcardPropertyStreamFormat, kOutputScope, 0);
    if (!isObjectOfClassNamed(formatObject.get(), "ZvAudioFormat"))
        return false;
    // A copy, because the channel count is changed twice below and the soundcard's own format
    // object must stay as it is.
    Audio::ZvStreamDescription description = *static_cast<Audio::ZvAudioFormat*>(formatObject.get())->streamDescription();
    if (description.channelsPerFrame < 2)
        return false;
    // Rounds down to whole stereo pairs: a card with 5 channels counts as 4.
    description.channelsPerFrame &= ~1u;
    inputBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(description, kVinylInputFrames);
    description.channelsPerFrame = kDeckBufferEntries;
    // Asked for with zero frames, as these entries need no memory of their own: `setDeckInput`
    // points them at input buffers.
    deckBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(description, 0);
    if (!inputBuffers_ || !deckBuffers_)
        return false;
    // No deck is wired yet, so this sets every input pair to zero bytes.
    markFilledInputs();
    frameCount_ = intProperty(device_.get(), kSoundcardPropertyBufferSize);
    sampleRate_ = static_cast<int32_t>(description.sampleRate);
    if (frameCount_ <= 0 || sampleRate_ <= 0)
        return false;
    initDecks();

    listener_ = ZvObjectPtr<AudioUnit::ZvAudioUnitEventListener>::adopt(AudioUnit::ZvAudioUnitEventListener::create());
    listener_->init(true);
    // These three properties are the ones `audioUnitEvent` accepts; a property added here must be
    // let through there too.
    for (uint32_t id : {kSoundcardPropertySampleRate, kSoundcardPropertyDevice, kSoundcardPropertyBufferSize}) {
        const ZvAudioUnitEvent type{AudioUnit::kZvAudioUnitEventPropertyChange, device_.get(), id, 0, 0, 0.0f};
        listener_->addEventType(&type, this);
    }
    if (!mixer->addRenderer(0, 0, this))
        return false;
    // Lets `stop` remove the renderer just when it was really added, and not a second time.
    hooked_ = true;
    return true;
}

// Rebuilds each decoder for the current rate and size. With a soundcard buffer of 4096 frames a
// decoder gets room for 1024, with 256 it gets 256. Once the renderer is hooked, the caller must
// hold the lock, since this replaces buffers that `render` uses.
void ZvInputHardwareVinyl::initDecks()
{
    // Decks get at most one piece per call, whatever the soundcard's buffer.
    const int32_t frames = std::min(frameCount_, static_cast<int32_t>(kVinylProcessPiece));
    for (auto& deck : decks_)
        deck->init(frames, sampleRate_, host_, *tables_);
}

// Holding the lock while the renderer is removed can't block the audio thread, which gives up its
// buffer rather than wait. `hooked_` and the emptied listener pointer make a second call pass
// through.
void ZvInputHardwareVinyl::stop()
{
    std::lock_guard lock(lock_);
    if (hooked_) {
        if (ZvAudioUnit* mixer = controller(kMixerElement))
            mixer->removeRenderer(0, 0, this);
        hooked_ = false;
    }
    for (auto& deck : decks_)
        if (deck && deck->seratoDecoder())
            deck->seratoDecoder()->stopThread();
    if (listener_) {
        listener_->removeAllEventTypes();
        listener_.reset();
    }
}

// Skips the whole buffer when its size is not the one the decoders were built for, or when it
// would not fit the input buffers. The output list is not touched.
void ZvInputHardwareVinyl::render(double sampleTime, uint32_t, uint32_t frames, Audio::ZvBufferList*) noexcept
{
    if (static_cast<int32_t>(frames) != frameCount_ || frames > kVinylInputFrames)
        return;
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock() || !device_)
        return;
    // Fills the input buffers, and with them the wired decks' entries, which share the same
    // memory. It has to come before the decks are processed.
    device_->render(sampleTime, 0, frames, inputBuffers_->bufferList());
    const Audio::ZvBufferList* wiring = deckBuffers_->bufferList();
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        ZvVinylDecoder& deck = *decks_[static_cast<size_t>(d)];
        // An unwired deck's entries hold null pointers, so this check also keeps `process` from
        // reading them.
        if (inputChannel_[static_cast<size_t>(d)] == -1 || !deck.timecodeOn.load(std::memory_order_relaxed))
            continue;
        const auto* first = static_cast<const float*>(wiring->buffers[2 * d].data);
        const auto* second = static_cast<const float*>(wiring->buffers[2 * d + 1].data);
        ZvAudioUnit* unit = controller(static_cast<uint32_t>(d));
        // A buffer of 2500 frames goes out as pieces of 1024, 1024 and 452. No piece exceeds the
        // capacity given in `initDecks`.
        for (uint32_t done = 0; done < frames; done += kVinylProcessPiece) {
            const uint32_t piece = std::min(kVinylProcessPiece, frames - done);
            deck.process(unit, first + done, second + done, piece, d);
        }
    }
}

// Channels must be even with their partner on the card: with four inputs 0 and 2 are accepted,
// while 1 and 4 are refused. The lock keeps `render` from seeing one entry rewired and the other
// not.
bool ZvInputHardwareVinyl::setDeckInput(int32_t deck, int32_t channel)
{
    if (!validDeck(deck))
        return false;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->reset();
    Audio::ZvBufferList* wiring = deckBuffers_->bufferList();
    const Audio::ZvBufferList* inputs = inputBuffers_->bufferList();
    const auto entry = static_cast<uint32_t>(2 * deck);
    if (channel == -1) {
        for (uint32_t k : {entry, entry + 1}) {
            wiring->buffers[k].data = nullptr;
            wiring->buffers[k].byteSize = 0;
        }
    } else {
        // Only the first channel of a pair on the card: a stored odd or negative channel, or a
        // pair beyond the card, is refused.
        if (channel < 0 || channel % 2 != 0 || static_cast<uint32_t>(channel) + 1 >= inputs->count)
            return false;
        // Borrows the input buffers' memory, which lives as long as this object. Two decks may
        // share one pair.
        for (uint32_t k = 0; k < 2; ++k) {
            wiring->buffers[entry + k].data = inputs->buffers[static_cast<uint32_t>(channel) + k].data;
            wiring->buffers[entry + k].byteSize = kFilledInputBytes;
        }
    }
    inputChannel_[static_cast<size_t>(deck)] = channel;
    // Must follow the new channel number, from which the marks are worked out. The old pair stops
    // being filled unless another deck still uses it.
    markFilledInputs();
    return true;
}

// Derives the byte sizes from `inputChannel_` alone. With one deck on channel 2 and the others at
// -1, entries 2 and 3 get 32768 bytes and the rest 0.
void ZvInputHardwareVinyl::markFilledInputs() noexcept
{
    // The soundcard fills only entries with a byte size.
    Audio::ZvBufferList* inputs = inputBuffers_->bufferList();
    for (uint32_t k = 0; k + 1 < inputs->count; k += 2) {
        const bool used = std::find(inputChannel_.begin(), inputChannel_.end(), static_cast<int32_t>(k)) !=
                          inputChannel_.end();
        inputs->buffers[k].byteSize = used ? kFilledInputBytes : 0;
        inputs->buffers[k + 1].byteSize = used ? kFilledInputBytes : 0;
    }
}

int32_t ZvInputHardwareVinyl::deckInput(int32_t deck) const
{
    return validDeck(deck) ? inputChannel_[static_cast<size_t>(deck)] : -1;
}

int32_t ZvInputHardwareVinyl::usableInputs() const noexcept
{
    return inputBuffers_ ? static_cast<int32_t>(inputBuffers_->bufferList()->count) : 0;
}

// Reads both values afresh whichever property changed, so a device change that keeps rate and size
// leaves the decoders and their tracking alone. Unusable values are ignored and the old setup
// stays.
void ZvInputHardwareVinyl::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    if (event->kind != AudioUnit::kZvAudioUnitEventPropertyChange || !device_)
        return;
    if (event->id != kSoundcardPropertySampleRate && event->id != kSoundcardPropertyBufferSize &&
        event->id != kSoundcardPropertyDevice)
        return;
    const int32_t rate = intProperty(device_.get(), kSoundcardPropertySampleRate);
    const int32_t frames = intProperty(device_.get(), kSoundcardPropertyBufferSize);
    if ((rate == sampleRate_ && frames == frameCount_) || rate <= 0 || frames <= 0)
        return;
    std::lock_guard lock(lock_);
    sampleRate_ = rate;
    frameCount_ = frames;
    initDecks();
}

// Finishes the pitch checks that `setTimecodeOn` starts, then lets each deck carry out the track
// steps and loads its decoder has asked for.
void ZvInputHardwareVinyl::tick()
{
    for (int32_t d = 0; d < kVinylDeckCount; ++d) {
        int32_t& countdown = pitchResetCountdown_[static_cast<size_t>(d)];
        if (countdown == 0)
            continue;
        // One countdown runs at a time, because the loop ends at the first deck that has one. If
        // decks 0 and 1 both start at 5, deck 0 is checked on the fifth tick and deck 1 on the
        // tenth.
        if (--countdown == 0) {
            if (ZvAudioUnit* unit = controller(static_cast<uint32_t>(d))) {
                float pitch = 0.0f;
                uint32_t offset = 0;
                unit->getScheduledParameter(PlayerParameter_Pitch, 0, 0, &pitch, &offset);
                // A deck left below 0.001 in either direction would stay silent or nearly still,
                // so it goes back to normal pitch; any other pitch is kept.
                if (std::fabs(pitch) < kStoppedPitch)
                    unit->setParameterAtOffset(PlayerParameter_Pitch, 0, 0, 1.0f, 0);
            }
        }
        break;
    }
    for (int32_t d = 0; d < kVinylDeckCount; ++d)
        decks_[static_cast<size_t>(d)]->loadSelectedTrack(d);
}

void ZvInputHardwareVinyl::setTimecodeOn(int32_t deck, bool on)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->timecodeOn = on;
    // A deck left by the vinyl may stand at pitch 0: it is checked a few ticks later.
    if (!on)
        pitchResetCountdown_[static_cast<size_t>(deck)] = kPitchResetTicks;
}

// The zones and the engine's absolute switch depend on the mode, so the format is applied again.
// That turns the mode back off when the format has no absolute source.
void ZvInputHardwareVinyl::setAbsoluteMode(int32_t deck, bool on)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    ZvVinylDecoder& record = *decks_[static_cast<size_t>(deck)];
    record.absoluteMode = on;
    record.setFormat();
}

void ZvInputHardwareVinyl::setStartOffset(int32_t deck, int32_t seconds)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->startOffsetSeconds = seconds;
}

// Converts decibels to a linear factor: 0 dB gives 1, 6 dB about 2 and -12 dB about 0.25.
void ZvInputHardwareVinyl::setGainDb(int32_t deck, float dB)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->gain = std::pow(10.0f, dB * 0.05f);
}

// -80 stands for an invalid deck and for zero gain, whose logarithm would be minus infinity.
float ZvInputHardwareVinyl::gainDb(int32_t deck)
{
    if (!validDeck(deck))
        return -80.0f;
    std::lock_guard lock(lock_);
    const float gain = decks_[static_cast<size_t>(deck)]->gain;
    return gain == 0.0f ? -80.0f : 20.0f * std::log10(gain);
}

void ZvInputHardwareVinyl::setBalance(int32_t deck, float balance)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->balance = std::clamp(balance, -1.0f, 1.0f);
}

void ZvInputHardwareVinyl::setPreAmp(int32_t deck, bool on)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    decks_[static_cast<size_t>(deck)]->preAmp = on ? kPreAmpBoost : 1.0f;
}

// Nothing is kept here: the player's parameter is the state, and `forwardOnly` reads it back from
// there.
void ZvInputHardwareVinyl::setForwardOnly(int32_t deck, bool on)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    if (ZvAudioUnit* unit = controller(static_cast<uint32_t>(deck)))
        unit->setParameterAtOffset(PlayerParameter_ScratchMuteRev, 0, 0, on ? 1.0f : 0.0f, 0);
}

bool ZvInputHardwareVinyl::forwardOnly(int32_t deck)
{
    ZvAudioUnit* unit = validDeck(deck) ? controller(static_cast<uint32_t>(deck)) : nullptr;
    if (!unit)
        return false;
    float value = 0.0f;
    uint32_t offset = 0;
    unit->getScheduledParameter(PlayerParameter_ScratchMuteRev, 0, 0, &value, &offset);
    return value == 1.0f;
}

// One format serves all decks, which is why saving can take it from deck 0. Each decoder rebuilds
// what depends on it.
void ZvInputHardwareVinyl::setFormat(int32_t code)
{
    std::lock_guard lock(lock_);
    for (auto& deck : decks_) {
        if (!deck->engine())
            continue;
        deck->format = code;
        deck->setFormat();
    }
}

// The decoder divides by this speed, so zero and negative values are refused. `setFormat` then
// works out the new speed factor.
void ZvInputHardwareVinyl::setTurntableSpeed(int32_t deck, float rpm)
{
    if (!validDeck(deck) || rpm <= 0.0f)
        return;
    std::lock_guard lock(lock_);
    ZvVinylDecoder& record = *decks_[static_cast<size_t>(deck)];
    record.turntableSpeed = rpm;
    record.setFormat();
}

void ZvInputHardwareVinyl::setThreshold(int32_t deck, float dB)
{
    if (!validDeck(deck))
        return;
    std::lock_guard lock(lock_);
    ZvVinylDecoder& record = *decks_[static_cast<size_t>(deck)];
    if (!record.engine())
        return;
    record.thresholdDb = dB;
    record.setFormat();
}

} // namespace Zelvora::Vinyl
