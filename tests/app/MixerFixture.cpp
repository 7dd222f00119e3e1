/*
 * Lets a test run a mixer one device buffer at a time on its own thread, with no sound hardware.
 * makeMixer wraps a fake device in a card unit, leaves it where the factory finds it, creates the
 * mixer and connects a level source to each channel. Each device cycle then has the delegate fill
 * the device's own memory, which the test reads back per channel. SetUp must install the factory
 * first, and stored preferences must come before makeMixer. The factory's card and counters and
 * the posted errors are static, so they are reset around each test.
 */
#include "tests/app/MixerFixture.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace MixerTesting {

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

Audio::ZvStreamDescription monoFloat()
{
    return {44100, Audio::kZvFormatLinearPcm, Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked, 4, 1, 4, 1,
            32, 0};
}

ZvObjectPtr<ZvDictionary> deviceNamed(const std::string& name)
{
    auto device = ZvMutableDictionary::dictionaryWithCapacity(2);
    device->setObjectForKey(ZvNumber::numberWithInt(1).get(), text(u"DriverType").get());
    device->setObjectForKey(ZvString::stringWithUTF8String(name.c_str()).get(), text(u"DriverName").get());
    return device;
}

class ErrorObserver : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification* notification) override
    {
        auto* code = dynamic_cast<ZvNumber*>(notification->userInfo()->objectForKey(text(u"ZvOmbrelErrorCode").get()));
        // A missing code, or one that is not a number, is kept as -1, so the error still counts as
        // posted.
        codes.push_back(code ? code->intValue() : -1);
    }
    std::vector<int32_t> codes;
};

// The first call registers the observer and later calls only return it, so errors posted before
// that first call are not recorded. Being static, the observer outlives the tests whose errors it
// collects.
ErrorObserver& errors()
{
    static ErrorObserver observer;
    static bool registered = [] {
        ZvNotificationCenter::defaultCenter()->addObserver(&observer, text(u"ZvOmbrelError").get(), nullptr);
        return true;
    }();
    (void)registered;
    return observer;
}

} // namespace

std::vector<int32_t> postedErrors() { return errors().codes; }
void clearPostedErrors() { errors().codes.clear(); }

// ---- SourceTap

SourceTap::SourceTap(ZvAudioUnitRenderer* source) : source_(source) { samples.reserve(size_t(44100) * 120); }

void SourceTap::render(double time, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    source_->render(time, flags, frames, buffers);
    const Audio::ZvBufferRecord& first = buffers->buffers[0];
    // With interleaved channels the step skips the others: two channels read values 0, 2, 4 and so
    // on. A count of 0 is read as 1.
    const uint32_t stride = std::max(first.channels, 1u);
    const auto* data = static_cast<const float*>(first.data);
    // A buffer without data adds zeros, which keeps an index into the samples equal to the frame
    // on the device's timeline. The constructor reserves 5,292,000 samples (120 seconds at 44100),
    // so appending allocates nothing during a render until that is used up.
    for (uint32_t i = 0; i < frames; ++i)
        samples.push_back(data ? data[size_t(i) * stride] : 0.0f);
}

// The range is cut to what has been recorded; an empty range answers 0, the same as silence.
float SourceTap::peak(int64_t from, int64_t to) const
{
    float loudest = 0.0f;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(samples.size())); ++i)
        loudest = std::max(loudest, std::fabs(samples[size_t(i)]));
    return loudest;
}

int64_t SourceTap::firstAbove(float level, int64_t from) const
{
    for (size_t i = size_t(std::max<int64_t>(from, 0)); i < samples.size(); ++i)
        if (std::fabs(samples[i]) > level)
            return int64_t(i);
    return -1;
}

// ---- FakeCard

ZvObjectPtr<FakeCard> FakeCard::make(uint32_t outputs, uint32_t frames)
{
    auto card = ZvObjectPtr<FakeCard>::adopt(new FakeCard);
    card->channels_ = outputs;
    card->frames_ = frames;
    card->name = "Fake " + std::to_string(outputs);
    Audio::ZvStreamDescription view = Audio::kZvDefaultStreamDescription;
    view.channelsPerFrame = outputs;
    card->outputs_ = Audio::ZvAudioBuffers::buffersWithFormat(view, 0);
    // The buffer records below point into these vectors, so the vectors must not be resized
    // afterwards. Two outputs of 512 frames give two separate buffers of 2048 bytes each.
    card->memory_.assign(outputs, std::vector<float>(frames, 0.0f));
    for (uint32_t i = 0; i < outputs; ++i)
        card->outputs_->bufferList()->buffers[i] = {1, frames * 4, card->memory_[i].data()};
    return card;
}

void FakeCard::cycle()
{
    // The sizes are set again before each render, so a size changed in one cycle does not carry
    // over into the next.
    for (uint32_t i = 0; i < channels_; ++i)
        outputs_->bufferList()->buffers[i].byteSize = frames_ * 4;
    // This needs a delegate, but it does not look at whether the device is running: a test can
    // cycle a stopped device.
    delegate()->soundcardRender(nullptr, 1.0, outputs_->bufferList(), 1.0, this);
}

float FakeCard::last(uint32_t channel) const { return memory_.at(channel)[frames_ - 1]; }

const float* FakeCard::samples(uint32_t channel) const { return memory_.at(channel).data(); }

ZvObjectPtr<ZvDictionary> FakeCard::deviceDictionary() { return deviceNamed(name); }

bool FakeCard::start()
{
    // Only a change of state is notified; starting a running device succeeds silently.
    if (!running_) {
        running_ = true;
        notifyDidStart();
    }
    return true;
}

void FakeCard::stop()
{
    if (running_) {
        running_ = false;
        notifyDidStop();
    }
}

ZvObjectPtr<ZvArray> FakeCard::availableSampleRates()
{
    return ZvArray::arrayWithObject(ZvNumber::numberWithInt(44100).get());
}

void FakeCard::outputChannelFormat(uint32_t, Audio::ZvStreamDescription* description) { *description = monoFloat(); }

// ---- HarnessCard

ZvObjectPtr<HarnessCard> HarnessCard::make(ZvObjectPtr<FakeCard> card)
{
    auto unit = ZvObjectPtr<HarnessCard>::adopt(new HarnessCard);
    // The unit starts out on a device named "No Sound" and moves to the fake one in a second step;
    // a failure in either gives null.
    if (!unit->initWithWindow(0, deviceNamed("No Sound").get()))
        return nullptr;
    if (!unit->useDevice(card))
        return nullptr;
    // Set only after both steps have passed; until then getProperty leaves element names to the
    // base class and has no device to report.
    unit->card = card;
    unit->device = card->deviceDictionary();
    return unit;
}

ZvObjectPtr<ZvObject>& HarnessCard::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                uint32_t element)
{
    if (id == kPropertyDevice && scope == 0 && element == 0) {
        value = device;
        return value;
    }
    if (id == kZvAudioUnitPropertyElementName && card) {
        // The element is added to the letter P, so 0 gives P, 1 gives Q and 3 gives S; the scope
        // plays no part.
        value = ZvString::stringWithWideChars(std::u16string(1, char16_t(u'P' + element)).c_str());
        return value;
    }
    return ZvAudioUnitSoundcard::getProperty(value, id, scope, element);
}

bool HarnessCard::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (id != kPropertyDevice)
        return ZvAudioUnitSoundcard::setProperty(id, scope, element, value);
    // Each refusal uses up one count and leaves the reported device as it was: with 2, the first
    // two changes fail and the third goes through.
    if (refuseDevice > 0) {
        --refuseDevice;
        return false;
    }
    auto* dictionary = dynamic_cast<ZvDictionary*>(value);
    // Only the reported dictionary changes; the fake device stays in use. A value that is not a
    // dictionary leaves a null device and still succeeds.
    device = settleElsewhere ? deviceNamed("Somewhere else") : ZvObjectPtr<ZvDictionary>(dictionary);
    return true;
}

bool HarnessCard::start()
{
    // Attempts are counted before the outcome is known, so a refused start counts too, though the
    // base class is then not called.
    ++starts;
    return !failStart && ZvAudioUnitSoundcard::start();
}

bool HarnessCard::stop()
{
    ++stops;
    return !failStop && ZvAudioUnitSoundcard::stop();
}

// ---- Sources and views

void LevelSource::render(double, uint32_t, uint32_t frames, Audio::ZvBufferList* buffers) noexcept
{
    // Each buffer is taken as one channel of floats, since only `frames` values are written to it.
    for (uint32_t c = 0; c < buffers->count; ++c) {
        auto* out = static_cast<float*>(buffers->buffers[c].data);
        std::fill(out, out + frames, level);
    }
}

bool RecordingMixerView::saw(const std::string& what, uint32_t index, float value) const
{
    // The line must be built exactly as log builds it. Values carry six decimals, so 0.5 on
    // channel 1 is matched as "input 1 0.500000", and smaller differences are lost.
    const std::string line = what + " " + std::to_string(index) + " " + std::to_string(value);
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// ---- MixerTest

ZvObjectPtr<ZvAudioUnit> MixerTest::factory(int32_t, ZvDictionary*)
{
    ++factoryCalls;
    if (refuseFactoryCalls > 0) {
        --refuseFactoryCalls;
        return nullptr;
    }
    // The card is not used up: each call that is not refused hands out the same one, or null when
    // none is set.
    return ZvObjectPtr<ZvAudioUnit>(nextCard.get());
}

void clearMixerPreferences()
{
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    ASSERT_TRUE(preferences);
    for (const char16_t* key : {u"SoundcardDriver", u"SoundcardBufferSize", u"SoundcardSampleRate",
                                u"UseExternalMixer", u"UseReplayGain", u"CrossFadePoint"})
        preferences->setObjectForKey(nullptr, text(key).get());
    for (const char16_t* word : {u"OutputBuss", u"InputBuss", u"OutputVolume", u"CrossfaderAState",
                                 u"CrossfaderBState", u"OutputPlugin", u"OutputPluginParam"}) {
        // These settings are stored per index, under keys such as "OutputBuss 0" to "OutputBuss
        // 7".
        for (int32_t k = 0; k < 8; ++k)
            preferences->setObjectForKey(nullptr, ZvString::stringWithFormat(u"%S %d", word, k).get());
    }
}

void MixerTest::SetUp()
{
    clearMixerPreferences();
    ZvFoundationInitialize();
    Accelerate::initializeAccelerate();
    initializeStatics();
    // Called for its side effect: the observer must be registered before the test can post an
    // error.
    errors();
    clearPostedErrors();
    factoryCalls = 0;
    refuseFactoryCalls = 0;
    ZvControllerMixer::setSoundcardFactory(&MixerTest::factory);
}

void MixerTest::TearDown()
{
    // The mixer is stopped while its card and sources still exist, and only then are the
    // references dropped. nextCard is static and would otherwise keep the card alive into later
    // tests.
    if (mixer)
        mixer->stop();
    mixer = nullptr;
    harness = nullptr;
    nextCard = nullptr;
    ZvControllerMixer::setSoundcardFactory(nullptr);
}

bool MixerTest::makeMixer(uint32_t outputs)
{
    auto fake = FakeCard::make(outputs);
    harness = HarnessCard::make(fake);
    if (!harness)
        return false;
    // A plain pointer, valid for as long as the harness holds the device.
    card = fake.get();
    // This must come before the mixer is created, because the factory hands out whatever is here
    // at that moment.
    nextCard = harness;
    mixer = ZvControllerMixer::create(1);
    if (!mixer)
        return false;
    for (uint32_t c = 0; c < ZvControllerMixer::kChannelCount; ++c)
        mixer->setInput(kZvAudioUnitScopeInput, c, &sources[c]);
    return mixer->start();
}

void MixerTest::cycles(int count)
{
    for (int i = 0; i < count; ++i)
        card->cycle();
}

float MixerTest::parameter(uint32_t id, uint32_t scope, uint32_t element)
{
    // A value no test expects, so a failed read cannot pass for a real result.
    float value = -12345.0f;
    EXPECT_TRUE(mixer->getParameter(id, scope, element, &value)) << id;
    return value;
}

ZvObjectPtr<ZvDictionary> MixerTest::outputEntry(const char16_t* name, uint32_t location, uint32_t length)
{
    auto entry = ZvMutableDictionary::dictionaryWithCapacity(3);
    entry->setObjectForKey(text(name).get(), text(u"OutputName").get());
    entry->setObjectForKey(ZvNumber::numberWithInt(int32_t(location)).get(), text(u"OutputLocation").get());
    entry->setObjectForKey(ZvNumber::numberWithInt(int32_t(length)).get(), text(u"OutputLength").get());
    return entry;
}

} // namespace MixerTesting
