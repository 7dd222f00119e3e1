// The ALSA back ends (DirectSound, WDM, MME) against ALSA devices of a configuration the test
// writes itself: each output device is a `file` PCM over a `null` one, so what a back end plays
// is recorded in a file the test then reads.
#include "audio/engine/ZvSoundcard.h"
#include "audio/engine/ZvSoundcardDirectX.h"
#include "audio/engine/ZvSoundcardMme.h"
#include "audio/engine/ZvSoundcardWdm.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformTimer.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Soundcard;

namespace {

// Any non-zero value: the DirectSound-based back ends refuse to open without an owner window.
constexpr int64_t kWindow = 0x1000;
// The rate the cards report when first opened. The delegate computes its phase from this constant
// and not from the card, so the tone is 440 Hz only while the card still runs at 44100.
constexpr uint32_t kRate = 44100;
constexpr double kToneHz = 440.0;
// A share of full scale: 0.5 * 32767 puts the peaks near 16383, well away from clipping.
constexpr double kToneLevel = 0.5;
// Counted in frames, so 88200 means two seconds whether the device has two channels or eight.
constexpr uint32_t kToneFrames = 2 * kRate;

std::string testFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder ? folder : "/tmp";
}

// Both the ALSA configuration and the test that reads the recording build the path here, so the
// two cannot drift apart.
std::string recordingPath(const char* device)
{
    return testFolder() + "/" + device + ".raw";
}

// The configuration every test of this program runs under. "default" and "torvex_card" play
// into files and record silence; "torvex_mulaw" takes only mu-law samples, so it refuses the
// 16-bit format of the back ends.
std::string alsaConfiguration()
{
    // An `asym` PCM has separate playback and capture halves: playback goes through the `file`
    // plugin, capture comes straight from `null`. The hint is what makes the device appear in
    // ALSA's listing, and its description becomes part of the listed names.
    auto outputDevice = [](const char* name, const char* description) {
        // The `!` is ALSA's override mark: "pcm.!default" replaces a definition of that name
        // instead of merging with it. The other device needs none and starts as "pcm.torvex_card
        // {".
        return std::string("pcm.") + (std::string(name) == "default" ? "!" : "") + name + " {\n"
               + "    type asym\n"
               + "    playback.pcm { type file slave.pcm { type null } file \"" + recordingPath(name)
               + "\" format \"raw\" }\n"
               + "    capture.pcm { type null }\n"
               + "    hint { show on description \"" + description + "\" }\n"
               + "}\n";
    };
    // The order of these three definitions matters: the MME tests expect the numbers 00, 01 and 02
    // in this order and open the card as "01". A device put in between would shift them.
    return outputDevice("default", "Torvex test default") + outputDevice("torvex_card", "Torvex test card")
           + "pcm.torvex_mulaw {\n"
             "    type mulaw\n"
             "    slave { pcm { type null } format S16_LE }\n"
             "    hint { show on description \"Torvex mu-law only\" }\n"
             "}\n";
}

// Builds the description a card is opened from. Texts are stored as given, so a test leaves
// DriverID out by not passing it; DriverType goes in as a number because the shared factory picks
// the back end by it.
ZvObjectPtr<ZvDictionary> deviceDictionary(std::initializer_list<std::pair<const char16_t*, const char16_t*>> texts,
                                           int32_t type)
{
    ZvObjectPtr<ZvMutableDictionary> device = ZvMutableDictionary::dictionaryWithCapacity(4);
    for (const auto& [key, value] : texts)
        device->setObjectForKey(str(value).get(), str(key).get());
    device->setObjectForKey(ZvNumber::numberWithInt(type).get(), str(u"DriverType").get());
    return device;
}

// A null dictionary gives a null entry, so a failed listing shows up as a failed expectation
// instead of a crash.
ZvObject* entry(const ZvDictionary* dictionary, const char16_t* key)
{
    return dictionary ? dictionary->objectForKey(str(key).get()) : nullptr;
}

// A missing entry and one that is not a string both come back as empty text. Where absence itself
// matters, the tests call entry() instead.
std::u16string textEntry(const ZvDictionary* dictionary, const char16_t* key)
{
    ZvObject* value = entry(dictionary, key);
    return value && value->isKindOfClass(&ZvString::classRecord) ? units(static_cast<ZvString*>(value)) : u"";
}

// Returns -1 for a missing entry or one that is not a number, which none of the expected driver
// types (2, 8, 16) can be mistaken for.
int64_t numberEntry(const ZvDictionary* dictionary, const char16_t* key)
{
    ZvObject* value = entry(dictionary, key);
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value)->longLongValue()
                                                                 : -1;
}

// The cast is unchecked, so this is for listings only, whose values are themselves dictionaries
// keyed by the listed name.
ZvDictionary* listed(const ZvDictionary* devices, const char16_t* name)
{
    return static_cast<ZvDictionary*>(entry(devices, name));
}

// Plays a tone into every channel of the back end's one interleaved 16-bit output for the
// first kToneFrames frames, then silence; records the four change callbacks in order.
class ToneDelegate : public ZvSoundcardDelegate
{
public:
    void soundcardBufferSizeChanged(ZvSoundcard* card) override
    {
        // Stored before the event is logged. The audio thread compares each buffer with this
        // value, hence the atomic.
        expectedFrames.store(card->bufferFrames());
        log("size");
    }
    void soundcardSampleRateChanged(ZvSoundcard*) override { log("rate"); }
    void soundcardDidStart(ZvSoundcard*) override { log("start"); }
    void soundcardDidStop(ZvSoundcard*) override { log("stop"); }

    // Runs on the back end's audio thread, so it raises flags and counters for the test to read
    // later instead of asserting here. Input is only counted and measured; its samples are not
    // looked at.
    void soundcardRender(Audio::ZvBufferList* inputs, double, Audio::ZvBufferList* outputs, double,
                         ZvSoundcard*) noexcept override
    {
        if (inputs)
            inputRenders.fetch_add(1);
        // Returning here leaves framesRendered where it was, so a test waiting for frames would
        // time out on a card that keeps handing over bad lists.
        if (!outputs || outputs->count != 1 || !outputs->buffers[0].data) {
            badList.store(true);
            return;
        }
        // Two bytes per sample and channel: a stereo buffer of 8192 bytes is 2048 frames, and so
        // is an eight-channel one of 32768 bytes. With a wrong channel count the result is off and
        // wrongSize is raised.
        const uint32_t frames = outputs->buffers[0].byteSize / (2 * channels);
        if (frames != expectedFrames.load())
            wrongSize.store(true);
        // Comparing bytes works because input is opened only beside the stereo DirectSound output,
        // where both sides use four bytes per frame.
        if (inputs && inputs->buffers[0].byteSize != outputs->buffers[0].byteSize)
            wrongSize.store(true);
        auto* samples = static_cast<int16_t*>(outputs->buffers[0].data);
        // The position carries on from one call to the next, so the sine has no phase jump at
        // buffer borders. A jump there would look like a gap in the recording.
        for (uint32_t frame = 0; frame < frames; ++frame, ++position_) {
            const double phase = 2.0 * M_PI * kToneHz * double(position_) / double(kRate);
            // Frame 0 gives exactly 0. Frame 25 is almost a quarter period in (440 * 25 / 44100 =
            // 0.249) and gives 16383, the peak.
            const int16_t value =
                position_ < kToneFrames ? int16_t(std::lround(kToneLevel * 32767.0 * std::sin(phase))) : 0;
            for (uint32_t channel = 0; channel < channels; ++channel)
                samples[frame * channels + channel] = value;
        }
        // Added once the buffer is filled, so frames that a waiting test sees counted have already
        // been written.
        framesRendered.fetch_add(frames);
    }

    // Empties the log as it reads it, so a test sees only what happened since its last call. Tests
    // also use this to drop events they do not care about.
    std::vector<std::string> takeEvents()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }

    // Not atomic, unlike the counters below: it has to match the card's output format and be set
    // before start(), while no audio thread reads it yet.
    uint32_t channels = 2;
    std::atomic<uint32_t> expectedFrames{0};
    // Runs on across stops and restarts, so waits are expressed as the current count plus a number
    // of frames.
    std::atomic<uint64_t> framesRendered{0};
    std::atomic<int> inputRenders{0};
    std::atomic<bool> wrongSize{false};
    std::atomic<bool> badList{false};

private:
    // The lock lets a callback append from one thread while the test takes the list on another.
    void log(const char* event)
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event);
    }
    // Touched by the render call alone, so it needs no lock. It is not reset on a restart, which
    // means a delegate plays its tone once.
    uint64_t position_ = 0;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

// Waits (without busy-spinning) until the back end's audio thread got somewhere; a minute
// without it fails the test.
void awaitFrames(const ToneDelegate& delegate, uint64_t frames)
{
    // The pause comes before each look, so the polling leaves the processor to the audio thread.
    awaitState([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return delegate.framesRendered.load() >= frames;
    });
}

// The "raw" format has no header, so the bytes are the interleaved samples themselves. A missing
// file gives an empty vector, which the caller's size check then reports.
std::vector<int16_t> readRecording(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The division drops an odd last byte: 7 bytes give 3 samples, and the copy below takes just
    // 6.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class AlsaBackEnds : public testing::Test
{
protected:
    // Runs once per test suite, and the fixtures derived from this one are suites of their own.
    // They write the same text to the same path again, which changes nothing.
    static void SetUpTestSuite()
    {
        const std::string path = testFolder() + "/torvex-alsa.conf";
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before ALSA is pointed at it.
        std::ofstream(path) << alsaConfiguration();
        // ALSA reads its configuration afresh whenever this changes.
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
};

// ---- Listing

TEST_F(AlsaBackEnds, DirectSoundListsThePrimaryDeviceAndEveryOtherOutputWithItsCaptureSide)
{
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcardDirectX::availableDevices(kWindow, kZvDriverModeList);
    ASSERT_TRUE(devices);
    // default (the primary device), torvex_card and torvex_mulaw; default is not listed twice.
    EXPECT_EQ(devices->count(), 3u);

    ZvDictionary* primary = listed(devices.get(), u"Primary Sound Driver");
    ASSERT_TRUE(primary);
    EXPECT_EQ(textEntry(primary, u"DriverName"), u"Primary Sound Driver");
    // The primary device goes by this GUID and not by its PCM name; alsaPcmNameForDriverId turns
    // it back into "default" when the device is opened.
    EXPECT_EQ(textEntry(primary, u"DriverID"), u"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(textEntry(primary, u"DriverDxCaptureID"), u"{00000000-0000-0000-0000-000000000000}");
    // The type tells the shared factory which back end an entry belongs to: 8 here, 16 in the WDM
    // listing and 2 in the MME one.
    EXPECT_EQ(numberEntry(primary, u"DriverType"), 8);

    ZvDictionary* card = listed(devices.get(), u"DIRECTX Torvex test card");
    ASSERT_TRUE(card);
    EXPECT_EQ(textEntry(card, u"DriverID"), u"torvex_card");
    // The card records too, under the same description.
    EXPECT_EQ(textEntry(card, u"DriverDxCaptureID"), u"torvex_card");
    EXPECT_EQ(numberEntry(card, u"DriverType"), 8);
}

TEST_F(AlsaBackEnds, WdmListsEveryOutputButThePrimaryDevice)
{
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcardWdm::availableDevices(kWindow, kZvDriverModeList);
    ASSERT_TRUE(devices);
    // The same three outputs as in the DirectSound listing, less the primary device.
    EXPECT_EQ(devices->count(), 2u);
    EXPECT_FALSE(listed(devices.get(), u"WDM Torvex test default"));
    ZvDictionary* card = listed(devices.get(), u"WDM Torvex test card");
    ASSERT_TRUE(card);
    EXPECT_EQ(textEntry(card, u"DriverID"), u"torvex_card");
    EXPECT_EQ(numberEntry(card, u"DriverType"), 16);
    // WDM plays only, so the key is absent altogether although the card itself could record.
    EXPECT_FALSE(entry(card, u"DriverDxCaptureID"));
}

TEST_F(AlsaBackEnds, MmeNumbersEveryOutputInListingOrder)
{
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcardMme::availableDevices(kWindow, kZvDriverModeList);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->count(), 3u);
    std::vector<std::u16string> ids;
    // The names stand in configuration order, so the IDs collected from them show the numbering
    // and not just the set of numbers.
    for (const char16_t* name : {u"MME Torvex test default", u"MME Torvex test card", u"MME Torvex mu-law only"}) {
        ZvDictionary* device = listed(devices.get(), name);
        // The names are plain ASCII, so narrowing each UTF-16 unit to a char is enough for the
        // failure message.
        ASSERT_TRUE(device) << std::string(name, name + std::char_traits<char16_t>::length(name));
        EXPECT_EQ(numberEntry(device, u"DriverType"), 2);
        ids.push_back(textEntry(device, u"DriverID"));
    }
    // Two digits each, numbered in the configuration's order (the other tests open the card
    // as "01").
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"00", u"01", u"02"}));
}

TEST_F(AlsaBackEnds, ListingsAreEmptyOutsideTheListingMode)
{
    // Outside the listing mode the result is an empty dictionary and not null, so callers may ask
    // for its count without a check.
    for (uint32_t mode : {0u, 1u, 3u}) {
        EXPECT_EQ(ZvSoundcardDirectX::availableDevices(kWindow, mode)->count(), 0u) << mode;
        EXPECT_EQ(ZvSoundcardWdm::availableDevices(kWindow, mode)->count(), 0u) << mode;
        EXPECT_EQ(ZvSoundcardMme::availableDevices(kWindow, mode)->count(), 0u) << mode;
    }
}

TEST_F(AlsaBackEnds, TheMergedListingCarriesTheAlsaDevicesInListingModeOnly)
{
    const uint32_t mask = kZvDriverTypeWdm | kZvDriverTypeDirectSound | kZvDriverTypeMme;
    EXPECT_EQ(ZvSoundcard::availableDevices(kWindow, mask, 1)->count(), 0u);
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcard::availableDevices(kWindow, mask, kZvDriverModeList);
    // Names carry a prefix per back end, so a card listed by all three fills three entries instead
    // of overwriting one: 3 DirectSound, 2 WDM and 3 MME make 8.
    EXPECT_EQ(devices->count(), 3u + 2u + 3u);
    EXPECT_TRUE(listed(devices.get(), u"Primary Sound Driver"));
    EXPECT_TRUE(listed(devices.get(), u"WDM Torvex test card"));
    EXPECT_TRUE(listed(devices.get(), u"MME Torvex test card"));
}

// ---- Opening

TEST_F(AlsaBackEnds, OpeningNeedsADictionaryAWindowAndAnId)
{
    ZvObjectPtr<ZvDictionary> card = deviceDictionary({{u"DriverID", u"torvex_card"}}, 8);
    ZvObjectPtr<ZvDictionary> noId = deviceDictionary({{u"DriverName", u"DIRECTX Torvex test card"}}, 8);
    EXPECT_FALSE(ZvSoundcardDirectX::soundcardWithDescription(nullptr, kWindow));
    EXPECT_FALSE(ZvSoundcardDirectX::soundcardWithDescription(card.get(), 0));
    EXPECT_FALSE(ZvSoundcardDirectX::soundcardWithDescription(noId.get(), kWindow));
    // The same dictionary that was refused without a window opens with one, so the window alone
    // made the difference.
    EXPECT_TRUE(ZvSoundcardDirectX::soundcardWithDescription(card.get(), kWindow));

    EXPECT_FALSE(ZvSoundcardWdm::soundcardWithDescription(nullptr, kWindow));
    EXPECT_FALSE(ZvSoundcardWdm::soundcardWithDescription(card.get(), 0));
    EXPECT_FALSE(ZvSoundcardWdm::soundcardWithDescription(noId.get(), kWindow));
    // The dictionary says type 8, yet WDM opens it: called directly, a back end does not check
    // DriverType. Only the factory in ZvSoundcard chooses by it.
    EXPECT_TRUE(ZvSoundcardWdm::soundcardWithDescription(card.get(), kWindow));
}

TEST_F(AlsaBackEnds, MmeRefusesAMissingOrNegativeDeviceNumber)
{
    // Only 00 to 02 are listed, so 03 and 99 show that a number beyond the last device still
    // opens. A missing ID and a negative one do not. MME also needs no owner window, hence the 0
    // below.
    struct Case
    {
        const char16_t* id;
        bool opens;
    } cases[] = {{nullptr, false}, {u"-1", false}, {u"00", true}, {u"03", true}, {u"99", true}};
    for (const Case& c : cases) {
        // With a null ID the key is left out altogether, which is a different case from a key with
        // empty text.
        ZvObjectPtr<ZvDictionary> device = c.id ? deviceDictionary({{u"DriverID", c.id}}, 2)
                                                : deviceDictionary({{u"DriverName", u"MME x"}}, 2);
        EXPECT_EQ(ZvSoundcard::soundcardWithDescription(device.get(), 0) != nullptr, c.opens)
            << (c.id ? std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)) : "none");
    }
    EXPECT_FALSE(ZvSoundcardMme::soundcardWithDescription(nullptr, 0));
}

TEST_F(AlsaBackEnds, EachBackEndNamesItsDeviceAsItsListingDoes)
{
    ZvObjectPtr<ZvDictionary> ds = ZvSoundcardDirectX::availableDevices(kWindow, kZvDriverModeList);
    ZvObjectPtr<ZvDictionary> wdm = ZvSoundcardWdm::availableDevices(kWindow, kZvDriverModeList);
    ZvObjectPtr<ZvDictionary> mme = ZvSoundcardMme::availableDevices(kWindow, kZvDriverModeList);
    // These are plain pointers into the three listings, so ds, wdm and mme have to stay alive
    // until the loop is done.
    const ZvDictionary* listedEntries[] = {
        listed(ds.get(), u"Primary Sound Driver"),
        listed(ds.get(), u"DIRECTX Torvex test card"),
        listed(wdm.get(), u"WDM Torvex test card"),
        listed(mme.get(), u"MME Torvex test card"),
    };
    for (const ZvDictionary* device : listedEntries) {
        ASSERT_TRUE(device);
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device, kWindow);
        ASSERT_TRUE(card);
        ZvObjectPtr<ZvDictionary> named = card->deviceDictionary();
        ASSERT_TRUE(named);
        // Compares the whole entry, including the IDs and the type, so a description saved from an
        // open card can be matched with a later listing.
        EXPECT_TRUE(named->isEqual(device));
        EXPECT_EQ(textEntry(named.get(), u"DriverName"), textEntry(device, u"DriverName"));
    }
}

TEST_F(AlsaBackEnds, AnIdThatNoLongerExistsOpensTheDefaultDevice)
{
    // A GUID stored on another system, and a card that has been unplugged.
    for (const char16_t* id : {u"{6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F90}", u"hw:CARD=Gone,DEV=0"}) {
        ZvObjectPtr<ZvDictionary> device = deviceDictionary({{u"DriverID", id}}, 8);
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device.get(), kWindow);
        ASSERT_TRUE(card);
        // The card names the device it really opened and not the one asked for, so a caller can
        // tell that the fallback took place.
        EXPECT_EQ(textEntry(card->deviceDictionary().get(), u"DriverName"), u"Primary Sound Driver");
    }
    // WDM does not list the default device, so it cannot name it.
    ZvObjectPtr<ZvDictionary> gone = deviceDictionary({{u"DriverID", u"hw:CARD=Gone,DEV=0"}}, 16);
    ZvObjectPtr<ZvSoundcard> wdm = ZvSoundcard::soundcardWithDescription(gone.get(), kWindow);
    ASSERT_TRUE(wdm);
    EXPECT_FALSE(wdm->deviceDictionary());
}

// A plain test without the ALSA fixture, since it only maps one string to another and opens no
// device.
TEST(ZvSoundcardDirectXIds, OnlyTheWholePrimaryGuidNamesTheDefaultDevice)
{
    struct Case
    {
        const char16_t* id;
        const char* pcm;
    };
    // One different digit, or just the beginning of the GUID, is passed through unchanged. A
    // comparison by prefix would send such IDs to the default device.
    for (const Case& c : {Case{u"{00000000-0000-0000-0000-000000000000}", "default"},
                          Case{u"{00000000-0000-0000-0000-00000000000A}", "{00000000-0000-0000-0000-00000000000A}"},
                          Case{u"{00000000", "{00000000"}, Case{u"{", "{"}, Case{u"", ""},
                          Case{u"torvex_card", "torvex_card"}}) {
        EXPECT_EQ(alsaPcmNameForDriverId(str(c.id).get()), c.pcm) << c.pcm;
    }
    // A null ID gives an empty name and not "default", so a missing ID stays distinct from the
    // primary device.
    EXPECT_EQ(alsaPcmNameForDriverId(nullptr), "");
}

TEST_F(AlsaBackEnds, MmeNamesANumberNoDeviceHasWithAnEmptyDictionary)
{
    ZvObjectPtr<ZvDictionary> device = deviceDictionary({{u"DriverID", u"99"}}, 2);
    ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device.get(), 0);
    ASSERT_TRUE(card);
    ZvObjectPtr<ZvDictionary> named = card->deviceDictionary();
    ASSERT_TRUE(named);
    // Callers have to allow for both answers: MME returns an empty dictionary for a device it
    // cannot name, while WDM returns null in the same position.
    EXPECT_EQ(named->count(), 0u);
}

TEST_F(AlsaBackEnds, CaptureOpensOnlyForTheCaptureType)
{
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcardDirectX::availableDevices(kWindow, kZvDriverModeList);
    ZvDictionary* listedCard = listed(devices.get(), u"DIRECTX Torvex test card");
    ASSERT_TRUE(listedCard);
    ZvObjectPtr<ZvSoundcard> outputOnly = ZvSoundcard::soundcardWithDescription(listedCard, kWindow);
    ASSERT_TRUE(outputOnly);
    // The listed entry does carry a capture ID, but its type is 8. The type decides whether input
    // is opened, not the presence of the ID.
    EXPECT_FALSE(outputOnly->inputBuffers());

    // A copy of the listed entry in which only DriverType is replaced, so both IDs stay as listed
    // and the type is the one thing that differs from the card above.
    ZvObjectPtr<ZvMutableDictionary> withCapture = ZvMutableDictionary::dictionaryWithCapacity(4);
    withCapture->addEntriesFromDictionary(listedCard);
    withCapture->setObjectForKey(ZvNumber::numberWithInt(64).get(), str(u"DriverType").get());
    ZvObjectPtr<ZvSoundcard> both = ZvSoundcard::soundcardWithDescription(withCapture.get(), kWindow);
    ASSERT_TRUE(both);
    ZvObjectPtr<Audio::ZvAudioBuffers> inputs = both->inputBuffers();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->numberOfBuffers(), 1u);
    Audio::ZvStreamDescription format{};
    both->inputFormat(0, &format);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 16u);
    // Two channels of 16 bits: 2 * 16 / 8 = 4 bytes per frame.
    EXPECT_EQ(format.bytesPerFrame, 4u);
}

// ---- Formats and timing arithmetic

TEST_F(AlsaBackEnds, OutputFormatsAreSixteenBitInterleaved)
{
    struct Case
    {
        int32_t type;
        const char16_t* id;
        uint32_t channels;
        uint32_t initialFrames;
        // MME starts its range at 256 frames, the other two at 64. The upper end, 4096, is common
        // to all three.
        uint32_t minimum;
    } cases[] = {{8, u"torvex_card", 2, 2048, 64}, {16, u"torvex_card", 8, 2048, 64}, {2, u"01", 2, 2048, 256}};
    for (const Case& c : cases) {
        ZvObjectPtr<ZvSoundcard> card =
            ZvSoundcard::soundcardWithDescription(deviceDictionary({{u"DriverID", c.id}}, c.type).get(), kWindow);
        ASSERT_TRUE(card) << c.type;
        Audio::ZvStreamDescription format{};
        card->outputFormat(0, &format);
        // 2 * channels is the size of one interleaved frame: 4 bytes for the stereo back ends and
        // 16 for WDM, which opens the card with eight channels.
        const Audio::ZvStreamDescription expected{44100, Audio::kZvFormatLinearPcm, 0x0C, 2 * c.channels, 1,
                                                  2 * c.channels, c.channels, 16, 0};
        EXPECT_EQ(format, expected) << c.type;
        EXPECT_EQ(card->outputBuffers()->numberOfBuffers(), 1u);
        EXPECT_EQ(card->bufferFrames(), c.initialFrames);
        EXPECT_EQ(card->minimumBufferFrames(), c.minimum);
        EXPECT_EQ(card->maximumBufferFrames(), 4096u);
        EXPECT_EQ(card->sampleRate(), 44100u);
        ZvObjectPtr<ZvArray> rates = card->availableSampleRates();
        ASSERT_EQ(rates->count(), 4u);
        const int64_t expectedRates[] = {44100, 48000, 88200, 96000};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<ZvNumber*>(rates->objectAtIndex(i))->longLongValue(), expectedRates[i]);
    }
}

TEST_F(AlsaBackEnds, WithoutInputsTheInputFormatIsLeftAlone)
{
    for (int32_t type : {8, 16, 2}) {
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(
            deviceDictionary({{u"DriverID", type == 2 ? u"01" : u"torvex_card"}}, type).get(), kWindow);
        ASSERT_TRUE(card);
        EXPECT_FALSE(card->inputBuffers());
        // Nine different values, so a write to any single field would show in the comparison.
        Audio::ZvStreamDescription format{1, 2, 3, 4, 5, 6, 7, 8, 9};
        const Audio::ZvStreamDescription before = format;
        card->inputFormat(0, &format);
        EXPECT_EQ(format, before) << type;
    }
}

TEST_F(AlsaBackEnds, TimerPeriodIsHalfABufferInWholeMilliseconds)
{
    // Half a buffer in milliseconds, rounded down but not below 1. 2048 frames at 44100: 1024 /
    // 44100 = 23.2 ms, so 23. 64 frames would be 0.7 ms and become 1. A rate of 0 also gives 1 and
    // must not lead to a division by zero.
    struct Case
    {
        uint32_t rate, frames, period;
    } cases[] = {{44100, 2048, 23}, {44100, 64, 1}, {44100, 256, 2}, {44100, 4096, 46}, {96000, 4096, 21},
                 {48000, 512, 5}, {0, 2048, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(halfBufferPeriodMs(c.rate, c.frames), c.period) << c.rate << " " << c.frames;
    // The resolution suits the smallest buffer, within what the timer can do.
    EXPECT_EQ(timerResolutionMs(44100, 64, 1, 1000000), 1u);
    // 128 frames at 44100 last 2.9 ms, rounded down to 2, and the limits 1 and 1000000 leave that
    // alone.
    EXPECT_EQ(timerResolutionMs(44100, 256, 1, 1000000), 2u);
    // The same 2 ms, raised to the timer's lower limit of 5.
    EXPECT_EQ(timerResolutionMs(44100, 256, 5, 1000000), 5u);
    // 2048 frames at 8000 last 256 ms, cut to the upper limit of 100.
    EXPECT_EQ(timerResolutionMs(8000, 4096, 1, 100), 100u);
}

TEST_F(AlsaBackEnds, WdmRingLayoutPairsTheSpeakers)
{
    const ZvSoundcardWdm::RingFormat eight = ZvSoundcardWdm::ringFormat(8, 44100);
    EXPECT_EQ(eight.channels, 8u);
    EXPECT_EQ(eight.blockAlign, 16u);
    // 16 bytes per frame at 44100 frames make 705600 bytes per second.
    EXPECT_EQ(eight.bytesPerSecond, 8u * 2u * 44100u);
    EXPECT_EQ(eight.bitsPerSample, 16u);
    EXPECT_EQ(eight.validBits, 16u);
    EXPECT_EQ(eight.channelMask, 0xFFu);
    // Odd channel counts go up to the next even one, 1 to 2 and 3 to 4. The mask has one bit per
    // resulting channel: 0x33 has four, leaving out bits 2 and 3, and 0x2D6FF has fourteen.
    struct Case
    {
        uint32_t channels, evenChannels, mask;
    } cases[] = {{1, 2, 0x3}, {2, 2, 0x3}, {3, 4, 0x33}, {6, 6, 0x3F}, {14, 14, 0x2D6FF}};
    for (const Case& c : cases) {
        const ZvSoundcardWdm::RingFormat format = ZvSoundcardWdm::ringFormat(c.channels, 48000);
        EXPECT_EQ(format.channels, c.evenChannels) << c.channels;
        EXPECT_EQ(format.channelMask, c.mask) << c.channels;
        EXPECT_EQ(format.blockAlign, c.evenChannels * 2) << c.channels;
    }
}

// ---- The contract, over the three back ends

struct ContractCase
{
    const char* name;
    int32_t type;
    const char16_t* id;
    // The size that smaller requests are raised to, which is also what the clamping test expects
    // to be reported.
    uint32_t minimum;
    // A size change on a running device stops and starts it (MME) or waits for the timer.
    bool sizeChangeRestarts;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ContractCase& c)
{
    return out << c.name;
}

class AlsaContract : public AlsaBackEnds, public testing::WithParamInterface<ContractCase>
{
protected:
    void SetUp() override
    {
        card_ = ZvSoundcard::soundcardWithDescription(
            deviceDictionary({{u"DriverID", GetParam().id}}, GetParam().type).get(), kWindow);
        // A fatal failure here skips the test body but not TearDown, which is why that one checks
        // for a null card.
        ASSERT_TRUE(card_);
        Audio::ZvStreamDescription format{};
        card_->outputFormat(0, &format);
        delegate_.channels = format.channelsPerFrame;
        // The starting size brings no callback, so it is copied by hand before the first render.
        // Later sizes arrive through soundcardBufferSizeChanged.
        delegate_.expectedFrames.store(card_->bufferFrames());
        card_->setDelegate(&delegate_);
    }

    void TearDown() override
    {
        if (card_)
            card_->stop();
        // Released here and not by the destructor: members are destroyed in reverse order, so
        // delegate_ would be gone before the card that calls it.
        card_ = nullptr;
    }

    void startAndAwaitRenders()
    {
        ASSERT_TRUE(card_->start());
        // The target is relative because the count survives a restart. Two buffers of 2048 frames
        // mean waiting for 4096 more.
        awaitFrames(delegate_, delegate_.framesRendered.load() + 2 * card_->bufferFrames());
    }

    ZvObjectPtr<ZvSoundcard> card_;
    ToneDelegate delegate_;
};

TEST_P(AlsaContract, StartingTwiceStartsOnceAndStoppingTwiceStopsOnce)
{
    EXPECT_FALSE(card_->isRunning());
    startAndAwaitRenders();
    EXPECT_TRUE(card_->isRunning());
    // Starting a running card succeeds without doing anything: the log below holds a single
    // "start".
    EXPECT_TRUE(card_->start());
    EXPECT_EQ(delegate_.takeEvents(), Events{"start"});
    card_->stop();
    EXPECT_FALSE(card_->isRunning());
    card_->stop();
    EXPECT_EQ(delegate_.takeEvents(), Events{"stop"});
    // Nothing renders once stop has returned.
    const uint64_t rendered = delegate_.framesRendered.load();
    // At the default size the timer period is 23 ms, so a timer still running would have fired
    // about four times in this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate_.framesRendered.load(), rendered);
    EXPECT_FALSE(delegate_.wrongSize.load());
    EXPECT_FALSE(delegate_.badList.load());
}

TEST_P(AlsaContract, StartsAgainAfterStopping)
{
    // The same card is used in all rounds, so anything a stop failed to give back would get in the
    // way of the next start.
    for (int round = 0; round < 3; ++round) {
        startAndAwaitRenders();
        card_->stop();
        EXPECT_FALSE(card_->isRunning());
    }
    EXPECT_EQ(delegate_.takeEvents(), (Events{"start", "stop", "start", "stop", "start", "stop"}));
}

TEST_P(AlsaContract, BufferSizeIsClampedAndOnlyAChangeIsReported)
{
    // The rows run in order on one card and build on each other: from 2048 the first goes to the
    // minimum, the second asks for what is already set and stays silent. Moving a row changes
    // which ones report.
    struct Case
    {
        uint32_t asked, expected;
        bool reported;
    } cases[] = {{10, GetParam().minimum, true},
                 {GetParam().minimum, GetParam().minimum, false},
                 {100000, 4096, true},
                 {4096, 4096, false},
                 {512, 512, true}};
    for (const Case& c : cases) {
        // The call succeeds even when the size was clamped or did not change, so callers have to
        // read bufferFrames() for the real value.
        EXPECT_TRUE(card_->setBufferFrames(c.asked)) << c.asked;
        EXPECT_EQ(card_->bufferFrames(), c.expected) << c.asked;
        EXPECT_EQ(delegate_.takeEvents(), c.reported ? Events{"size"} : Events{}) << c.asked;
    }
}

TEST_P(AlsaContract, SampleRateChangeStopsChangesAndStartsAgain)
{
    // 22050 is not among the available rates, so it is refused. Asking for the current rate on the
    // next line succeeds but reports nothing.
    EXPECT_FALSE(card_->setSampleRate(22050));
    EXPECT_TRUE(card_->setSampleRate(44100));
    EXPECT_EQ(delegate_.takeEvents(), Events{});
    // Stopped: only the change is reported.
    EXPECT_TRUE(card_->setSampleRate(96000));
    EXPECT_EQ(card_->sampleRate(), 96000u);
    EXPECT_EQ(delegate_.takeEvents(), Events{"rate"});
    // Running: stopped around it.
    startAndAwaitRenders();
    // Drops the "start" and the earlier "rate" leftovers, so the next check sees only what the
    // change on the running card causes.
    delegate_.takeEvents();
    EXPECT_TRUE(card_->setSampleRate(48000));
    EXPECT_TRUE(card_->isRunning());
    EXPECT_EQ(card_->sampleRate(), 48000u);
    // The order is part of the contract: when "rate" arrives the device is stopped, so a delegate
    // may rebuild what depends on the rate before rendering goes on.
    EXPECT_EQ(delegate_.takeEvents(), (Events{"stop", "rate", "start"}));
    Audio::ZvStreamDescription format{};
    card_->outputFormat(0, &format);
    EXPECT_EQ(format.sampleRate, 48000u);
    awaitFrames(delegate_, delegate_.framesRendered.load() + 2 * card_->bufferFrames());
}

TEST_P(AlsaContract, BufferSizeChangeOnARunningDevice)
{
    startAndAwaitRenders();
    delegate_.takeEvents();
    EXPECT_TRUE(card_->setBufferFrames(512));
    EXPECT_EQ(card_->bufferFrames(), 512u);
    // MME rebuilds its buffers and so stops around the change. The timer-driven back ends report
    // the size at once and take it up at a later tick.
    EXPECT_EQ(delegate_.takeEvents(), GetParam().sizeChangeRestarts ? (Events{"stop", "size", "start"}) : Events{"size"});
    EXPECT_TRUE(card_->isRunning());
    // The next buffers are rendered at the new size.
    const uint64_t before = delegate_.framesRendered.load();
    // Eight buffers of the new size, 4096 frames.
    awaitFrames(delegate_, before + 8 * 512);
    // wrongSize is left out on purpose: where the size takes effect at a later tick, a buffer of
    // the old size can still follow the report.
    EXPECT_FALSE(delegate_.badList.load());
}

// The capture case gives no capture ID, so type 64 has to work without one. MME is opened by
// number, "01" being the same card that the others open by name.
INSTANTIATE_TEST_SUITE_P(BackEnds, AlsaContract,
                         testing::Values(ContractCase{"DirectSound", 8, u"torvex_card", 64, false},
                                         ContractCase{"DirectSoundCapture", 64, u"torvex_card", 64, false},
                                         ContractCase{"Wdm", 16, u"torvex_card", 64, false},
                                         ContractCase{"Mme", 2, u"01", 256, true}),
                         [](const testing::TestParamInfo<ContractCase>& info) { return std::string(info.param.name); });

// ---- Back-end specifics while running

TEST_F(AlsaBackEnds, DirectSoundAppliesANewSizeAtTheNextTick)
{
    ZvObjectPtr<ZvSoundcard> card =
        ZvSoundcard::soundcardWithDescription(deviceDictionary({{u"DriverID", u"torvex_card"}}, 8).get(), kWindow);
    ASSERT_TRUE(card);
    // The factory returns the base type; type 8 makes this downcast valid, and the timer and ring
    // values exist only on the derived class.
    auto* directSound = static_cast<ZvSoundcardDirectX*>(card.get());
    ToneDelegate delegate;
    delegate.expectedFrames.store(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_EQ(directSound->timerPeriod(), 23u);
    EXPECT_EQ(directSound->timerResolution(), 1u);
    // 32768 bytes hold 8192 stereo frames, twice the largest buffer a card accepts.
    EXPECT_EQ(directSound->ringBytes(), 32768u);
    EXPECT_TRUE(card->setBufferFrames(512));
    // The new period is taken up on the timer's side, so it has to be waited for: 256 frames at
    // 44100 are 5.8 ms, rounded down to 5.
    awaitState([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return directSound->timerPeriod() == 5u;
    });
    // The delegate is declared after the card and so destroyed before it. The card must have
    // stopped calling it by then.
    card->stop();
}

TEST_F(AlsaBackEnds, DirectSoundWithCaptureRendersRecordedInputs)
{
    ZvObjectPtr<ZvDictionary> device = deviceDictionary(
        {{u"DriverID", u"torvex_card"}, {u"DriverDxCaptureID", u"torvex_card"}}, kZvDriverTypeDirectSoundCapture);
    ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device.get(), kWindow);
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->inputBuffers());
    ToneDelegate delegate;
    delegate.expectedFrames.store(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    awaitFrames(delegate, 4 * card->bufferFrames());
    card->stop();
    // Some renders must bring input, but not each one has to: the test asks only for more than
    // zero.
    EXPECT_GT(delegate.inputRenders.load(), 0);
    EXPECT_FALSE(delegate.wrongSize.load());
}

TEST_F(AlsaBackEnds, WdmRebuildsItsRingOnEachStart)
{
    ZvObjectPtr<ZvSoundcard> card =
        ZvSoundcard::soundcardWithDescription(deviceDictionary({{u"DriverID", u"torvex_card"}}, 16).get(), kWindow);
    ASSERT_TRUE(card);
    ToneDelegate delegate;
    // Has to be the eight channels WDM opens. With the default of 2 the delegate would read each
    // buffer as four times as many frames.
    delegate.channels = 8;
    delegate.expectedFrames.store(card->bufferFrames());
    card->setDelegate(&delegate);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(card->start());
        EXPECT_TRUE(card->isRunning());
        awaitFrames(delegate, delegate.framesRendered.load() + 2 * card->bufferFrames());
        card->stop();
        EXPECT_FALSE(card->isRunning());
    }
}

TEST_F(AlsaBackEnds, WdmReleasedWhileRunningStopsFirst)
{
    // Declared outside the block so that it outlives the card, which still calls it while being
    // released.
    ToneDelegate delegate;
    delegate.channels = 8;
    {
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(
            deviceDictionary({{u"DriverID", u"torvex_card"}}, 16).get(), kWindow);
        ASSERT_TRUE(card);
        delegate.expectedFrames.store(card->bufferFrames());
        card->setDelegate(&delegate);
        ASSERT_TRUE(card->start());
        awaitFrames(delegate, 2 * card->bufferFrames());
    }
    // There is no call to stop() above, so the "stop" comes from the release itself.
    EXPECT_EQ(delegate.takeEvents(), (Events{"start", "stop"}));
    const uint64_t rendered = delegate.framesRendered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate.framesRendered.load(), rendered);
}

TEST_F(AlsaBackEnds, MmeRestartsWithFourBuffersOfTheNewSize)
{
    ZvObjectPtr<ZvSoundcard> card =
        ZvSoundcard::soundcardWithDescription(deviceDictionary({{u"DriverID", u"01"}}, 2).get(), 0);
    ASSERT_TRUE(card);
    auto* mme = static_cast<ZvSoundcardMme*>(card.get());
    ToneDelegate delegate;
    delegate.expectedFrames.store(card->bufferFrames());
    card->setDelegate(&delegate);
    ASSERT_TRUE(card->start());
    EXPECT_EQ(mme->timerPeriod(), 23u);
    // 2 where DirectSound has 1, because the resolution follows the smallest buffer: 256 frames
    // here against 64 there.
    EXPECT_EQ(mme->timerResolution(), 2u);
    // 2048 frames of four bytes, 8192 in all. After the change below it is 256 * 4 = 1024.
    EXPECT_EQ(mme->headerBytes(), 2048u * 4u);
    delegate.takeEvents();
    // 100 lies under the MME minimum, so this checks clamping and restarting together. The restart
    // is over when the call returns, hence the checks without waiting.
    EXPECT_TRUE(card->setBufferFrames(100));
    EXPECT_EQ(card->bufferFrames(), 256u);
    EXPECT_EQ(mme->headerBytes(), 1024u);
    EXPECT_EQ(mme->timerPeriod(), 2u);
    EXPECT_EQ(delegate.takeEvents(), (Events{"stop", "size", "start"}));
    awaitFrames(delegate, delegate.framesRendered.load() + 8 * 256);
    card->stop();
    // Stopping gives the buffers back, so the size falls to 0 until the next start.
    EXPECT_EQ(mme->headerBytes(), 0u);
    EXPECT_FALSE(delegate.wrongSize.load());
}

TEST_F(AlsaBackEnds, ADeviceThatRefusesTheFormatDoesNotStart)
{
    ZvObjectPtr<ZvDictionary> mmeDevices = ZvSoundcardMme::availableDevices(kWindow, kZvDriverModeList);
    ZvDictionary* mulaw = listed(mmeDevices.get(), u"MME Torvex mu-law only");
    ASSERT_TRUE(mulaw);
    ZvObjectPtr<ZvDictionary> directSound = deviceDictionary({{u"DriverID", u"torvex_mulaw"}}, 8);
    ZvObjectPtr<ZvDictionary> wdm = deviceDictionary({{u"DriverID", u"torvex_mulaw"}}, 16);
    // The same mu-law device reached through all three back ends: by its listed number for MME, by
    // PCM name for the other two. Opening it succeeds; the format is refused only by start().
    const ZvDictionary* devices[] = {mulaw, directSound.get(), wdm.get()};
    for (const ZvDictionary* device : devices) {
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device, kWindow);
        ASSERT_TRUE(card);
        ToneDelegate delegate;
        card->setDelegate(&delegate);
        EXPECT_FALSE(card->start());
        EXPECT_FALSE(card->isRunning());
        EXPECT_EQ(delegate.framesRendered.load(), 0u);
        // A failed start has to give back the timer period it may have asked for. The count is not
        // tied to a card, so one left over from any other card would show here too.
        EXPECT_EQ(Platform::timerActivePeriods(), 0u);
    }
}

// ---- What each back end plays

struct ToneCase
{
    const char* name;
    int32_t type;
    const char16_t* id;
    // Null leaves the key out of the description, as for the back ends that only play.
    const char16_t* captureId;
    const char* recording;  // the device whose file receives it
};

std::ostream& operator<<(std::ostream& out, const ToneCase& c)
{
    return out << c.name;
}

// Adds nothing to its bases, but parameterized tests need a fixture bound to their own parameter
// type.
class AlsaTone : public AlsaBackEnds, public testing::WithParamInterface<ToneCase>
{
};

// A 440 Hz tone rendered for two seconds comes out of the device whole: at 440 Hz, at its
// level, for two seconds, without a gap, on every channel.
TEST_P(AlsaTone, ATwoSecondToneComesOutWhole)
{
    const ToneCase& c = GetParam();
    ZvObjectPtr<ZvDictionary> device =
        c.captureId ? deviceDictionary({{u"DriverID", c.id}, {u"DriverDxCaptureID", c.captureId}}, c.type)
                    : deviceDictionary({{u"DriverID", c.id}}, c.type);
    // Lives outside the block because the card calls it until released, and because its flags and
    // channel count are read afterwards.
    ToneDelegate delegate;
    {
        ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(device.get(), kWindow);
        ASSERT_TRUE(card);
        Audio::ZvStreamDescription format{};
        card->outputFormat(0, &format);
        delegate.channels = format.channelsPerFrame;
        delegate.expectedFrames.store(card->bufferFrames());
        card->setDelegate(&delegate);
        ASSERT_TRUE(card->start());
        // A few buffers of silence after the tone: by then all of it has reached the device.
        awaitFrames(delegate, kToneFrames + 4 * card->bufferFrames());
        card->stop();
    }  // released: the device is closed and its file complete
    EXPECT_FALSE(delegate.wrongSize.load());
    EXPECT_FALSE(delegate.badList.load());

    const std::vector<int16_t> samples = readRecording(recordingPath(c.recording));
    const uint32_t channels = delegate.channels;
    // Strictly more than the tone, since silence was rendered after it. This also stops the test
    // when the file is missing or empty.
    ASSERT_GT(samples.size(), size_t(kToneFrames) * channels);
    // The first and the last channel, 1 for stereo and 7 for WDM, which would reveal a frame
    // layout shifted by a channel.
    for (uint32_t channel : {0u, channels - 1}) {
        std::vector<double> signal;
        for (size_t i = channel; i < samples.size(); i += channels)
            signal.push_back(samples[i]);
        // Trims the silence before and after the tone. Zeros inside it stay, so a gap makes the
        // span longer and lost frames make it shorter; either shows in the length check.
        size_t first = 0;
        while (first < signal.size() && signal[first] == 0)
            ++first;
        size_t last = signal.size();
        while (last > first && signal[last - 1] == 0)
            --last;
        // The tone's first sample is 0 and its last is not: the span is one frame short.
        EXPECT_NEAR(double(last - first), double(kToneFrames - 1), 2.0) << "channel " << channel;
        const size_t count = last - first;
        // Guards the division by count below and leaves at least a second of signal, enough to
        // tell 440 Hz from 445.
        ASSERT_GT(count, kRate);
        double energy = 0.0;
        for (size_t i = first; i < last; ++i)
            energy += signal[i] * signal[i];
        // Scaled back to a share of full scale. A sine of level 0.5 has an RMS of 0.5 / 1.414 =
        // 0.354, with 0.005 allowed either way.
        const double rms = std::sqrt(energy / double(count)) / 32767.0;
        EXPECT_NEAR(rms, kToneLevel / std::sqrt(2.0), 0.005) << "channel " << channel;
        // A 440 Hz sine explains all of it: a gap, a repeat or another pitch would not fit.
        EXPECT_LT(residualDb(signal, first, count, 2.0 * M_PI * kToneHz / kRate), -60.0) << "channel " << channel;
        // A counter-check on the measure itself: over two seconds a 445 Hz sine slips ten full
        // periods against the tone, so it explains almost none of it and the residual stays high.
        EXPECT_GT(residualDb(signal, first, count, 2.0 * M_PI * 445.0 / kRate), -10.0) << "channel " << channel;
    }
}

// The last column proves the fallback by sound: the vanished ALSA name and the MME number 42 both
// have to be heard in the default device's file, while the cases for the card use the card's own.
INSTANTIATE_TEST_SUITE_P(
    BackEnds, AlsaTone,
    testing::Values(ToneCase{"DirectSound", 8, u"torvex_card", nullptr, "torvex_card"},
                    ToneCase{"DirectSoundCapture", 64, u"torvex_card", u"torvex_card", "torvex_card"},
                    ToneCase{"DirectSoundPrimary", 8, u"{00000000-0000-0000-0000-000000000000}", nullptr, "default"},
                    ToneCase{"DirectSoundGoneDevice", 8, u"hw:CARD=Gone,DEV=0", nullptr, "default"},
                    ToneCase{"Wdm", 16, u"torvex_card", nullptr, "torvex_card"},
                    ToneCase{"Mme", 2, u"01", nullptr, "torvex_card"},
                    ToneCase{"MmeGoneDevice", 2, u"42", nullptr, "default"}),
    [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

} // namespace
