// The soundcard interface: the factory, the listing, the default device, and the contract every
// back end keeps (start twice, stop twice, buffer-size clamps, the sample-rate change sequence),
// run as one suite over every back end that can run here.
#include "audio/engine/ZvSoundcard.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/TestStrings.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Soundcard;

namespace {

// Builds a device description with fixed name and ID texts, so that the type is the one thing that
// varies between cases. A null type leaves the "DriverType" key out altogether, which is how the
// tests get a description without a type. Taking any object also lets a test store a type of the
// wrong class, such as the text "1".
ZvObjectPtr<ZvDictionary> deviceOfType(ZvObject* type)
{
    ZvObjectPtr<ZvMutableDictionary> device = ZvMutableDictionary::dictionaryWithCapacity(3);
    if (type)
        device->setObjectForKey(type, str(u"DriverType").get());
    device->setObjectForKey(str(u"Some Device").get(), str(u"DriverName").get());
    device->setObjectForKey(str(u"Some Device").get(), str(u"DriverID").get());
    return device;
}

// A literal 0 picks this overload, since int is an exact match, while nullptr can only pick the
// pointer overload. So deviceOfType(0) stores the number 0 and deviceOfType(nullptr) stores no
// type.
ZvObjectPtr<ZvDictionary> deviceOfType(int32_t type)
{
    return deviceOfType(ZvNumber::numberWithInt(type).get());
}

// Reads a text entry without trusting the dictionary. A null dictionary, an absent key and a value
// of another class all give "<missing>", so a broken description shows up as a failed comparison
// and not as a bad cast.
std::u16string stringEntry(const ZvDictionary* dictionary, const char16_t* key)
{
    auto* value = dictionary ? dictionary->objectForKey(str(key).get()) : nullptr;
    if (!value || !value->isKindOfClass(&ZvString::classRecord))
        return u"<missing>";
    return units(static_cast<ZvString*>(value));
}

// The number counterpart of stringEntry, with -1 for a null dictionary, an absent key or a value
// that is not a number. A stored -1 looks the same as a missing entry, which does no harm here
// because the types compared against are all positive.
int64_t numberEntry(const ZvDictionary* dictionary, const char16_t* key)
{
    auto* value = dictionary ? dictionary->objectForKey(str(key).get()) : nullptr;
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return -1;
    return static_cast<ZvNumber*>(value)->longLongValue();
}

// ---- The factory and the listing.

TEST(SoundcardFactory, NullDescriptionGivesTheSilentDevice)
{
    // A null description is a valid request and not an error: it opens the silent device, just as
    // type 1 does in the next test.
    ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(nullptr, 0);
    ASSERT_TRUE(card);
    ZvObjectPtr<ZvDictionary> device = card->deviceDescription();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->count(), 3u);
    EXPECT_EQ(numberEntry(device.get(), u"DriverType"), 1);
    EXPECT_EQ(stringEntry(device.get(), u"DriverID"), u"No Sound");
    EXPECT_EQ(stringEntry(device.get(), u"DriverName"), u"No Sound");
    EXPECT_FALSE(card->isRunning());
    EXPECT_EQ(card->delegate(), nullptr);
}

TEST(SoundcardFactory, TypeOneGivesTheSilentDeviceWhateverTheRest)
{
    ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDescription(deviceOfType(1).get(), 0);
    ASSERT_TRUE(card);
    EXPECT_EQ(numberEntry(card->deviceDictionary().get(), u"DriverType"), 1);
}

// The factory wants exactly one known type, stored as a number. Type 3 is 1 | 2, two types that
// exist on their own, yet the value is refused because it is not read as a mask. The text "1" is
// refused too, although the number 1 would open the silent device.
TEST(SoundcardFactory, UnknownOrMissingTypesGiveNull)
{
    struct Case
    {
        const char* what;
        ZvObjectPtr<ZvDictionary> device;
    };
    const Case cases[] = {
        {"type 4", deviceOfType(4)},
        {"type 32", deviceOfType(32)},
        {"type 0", deviceOfType(0)},
        {"type -1", deviceOfType(-1)},
        {"type 3 (two bits)", deviceOfType(3)},
        {"no type", deviceOfType(nullptr)},
        {"type as text", deviceOfType(str(u"1").get())},
        {"empty dictionary", ZvDictionary::dictionary()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ZvSoundcard::soundcardWithDescription(c.device.get(), 0)) << c.what;
}

TEST(SoundcardFactory, OtherNamesReachTheSameOperations)
{
    ZvObjectPtr<ZvSoundcard> card = ZvSoundcard::soundcardWithDevice(nullptr, 0);
    ASSERT_TRUE(card);
    ZvObjectPtr<ZvArray> rates = card->sampleRates();
    ZvObjectPtr<ZvArray> available = card->availableSampleRates();
    ASSERT_TRUE(rates && available);
    EXPECT_TRUE(rates->isEqualToArray(available.get()));
    // Both start zeroed, so fields that neither call fills in still compare equal.
    Audio::ZvStreamDescription a{}, b{};
    card->outputFormat(0, &a);
    card->outputChannelFormat(0, &b);
    EXPECT_EQ(a, b);
    card->inputFormat(1, &a);
    card->inputChannelFormat(1, &b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(ZvSoundcard::primaryDevice()->isEqual(ZvSoundcard::defaultDeviceDescription().get()));
}

TEST(SoundcardFactory, DefaultDeviceIsThePrimaryDirectSoundDevice)
{
    // Held until the end of the test. The second dictionary made in the last check therefore can't
    // reuse this one's address, and the pointer comparison there is meaningful.
    ZvObjectPtr<ZvDictionary> device = ZvSoundcard::defaultDeviceDescription();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->count(), 4u);
    EXPECT_EQ(numberEntry(device.get(), u"DriverType"), 8);
    EXPECT_EQ(stringEntry(device.get(), u"DriverName"), u"Primary Sound Driver");
    EXPECT_EQ(stringEntry(device.get(), u"DriverID"), u"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(stringEntry(device.get(), u"DriverDxCaptureID"), u"{00000000-0000-0000-0000-000000000000}");
    // Each call makes a new dictionary, so a caller may change its copy.
    EXPECT_NE(device.get(), ZvSoundcard::defaultDeviceDescription().get());
}

TEST(SoundcardListing, SilentBitListsNoSoundOnly)
{
    // The second argument is a mask of driver types, unlike the single type a description holds.
    // The result is keyed by driver name, so the one entry is looked up under "No Sound".
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcard::availableDevices(0, kZvDriverTypeSilent);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->count(), 1u);
    auto* entry = devices->objectForKey(str(u"No Sound").get());
    ASSERT_TRUE(entry && entry->isKindOfClass(&ZvDictionary::classRecord));
    EXPECT_EQ(numberEntry(static_cast<ZvDictionary*>(entry), u"DriverType"), 1);
}

TEST(SoundcardListing, BitsWithoutBackEndListNothing)
{
    // 0x4, 0x20 and 0x40 name no listing (0x40 is only ever opened from a stored dictionary).
    for (uint32_t mask : {0u, 0x4u, 0x20u, 0x40u, 0x800u, 0x80000000u}) {
        // An empty result is a dictionary with no entries, not null, so callers can go through it
        // without a check.
        ZvObjectPtr<ZvDictionary> devices = ZvSoundcard::availableDevices(0, mask);
        ASSERT_TRUE(devices) << mask;
        EXPECT_EQ(devices->count(), 0u) << mask;
    }
}

TEST(SoundcardListing, EveryListedDeviceIsStoredUnderItsNameWithItsType)
{
    // All bits set asks for whatever this machine has. What comes back depends on the hardware and
    // drivers, so only "No Sound" is required by name; the other entries are checked for form
    // alone.
    ZvObjectPtr<ZvDictionary> devices = ZvSoundcard::availableDevices(0, 0xFFFFFFFF);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->objectForKey(str(u"No Sound").get()));
    ZvObjectPtr<ZvArray> names = devices->allKeys();
    for (uint32_t i = 0; i < names->count(); ++i) {
        auto* name = static_cast<ZvString*>(names->objectAtIndex(i));
        auto* device = static_cast<ZvDictionary*>(devices->objectForKey(name));
        EXPECT_EQ(stringEntry(device, u"DriverName"), units(name));
        // Each accepted value is a single bit, so a listed entry's type can go straight back to
        // the factory. A missing type reads as -1 and fails here as well.
        const int64_t type = numberEntry(device, u"DriverType");
        EXPECT_TRUE(type == 1 || type == 2 || type == 8 || type == 16 || type == 128 || type == 1024)
            << "listed type " << type;
    }
}

// ---- The contract, over every back end that can run here.

// One back end as the contract suite drives it. Back ends that need a prepared environment
// (an ALSA configuration, a JACK server) do it in `prepare` and undo it in `finish`.
struct BackEndCase
{
    // Shown in failure messages and used as the last part of the generated test names, so it must
    // be unique among the rows and made of letters, digits and underscores.
    const char* name;
    // A function and not a stored dictionary, so the description is built when a test asks for it
    // and not while the static table is being initialised.
    ZvObjectPtr<ZvDictionary> (*description)();
    // May be null when there is nothing to prepare. It runs before the card is opened.
    void (*prepare)();
    // May be null. It runs after the fixture has let go of its card, so the environment is still
    // in place while the card is stopped and released.
    void (*finish)();
    uint32_t otherRate;       // accepted, and different from the rate at creation
    uint32_t refusedRate;
    bool setsBufferFrames;    // false for a back end that refuses every size
    bool stopAlwaysReports;   // `soundcardDidStop` also when stopping a stopped device
    bool sameRateRestarts;    // the whole change sequence even for the current rate
};

// GoogleTest prints a test parameter through this operator. Without it, a failure would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BackEndCase& c)
{
    return out << c.name;
}

ZvObjectPtr<ZvDictionary> silentDescription()
{
    return deviceOfType(1);
}

// A new row here runs the whole contract suite on another back end. Its otherRate must differ from
// the rate a fresh card has, which SampleRateChangeStopsChangesAndRestarts asserts. For the silent
// device, 48000 is accepted, 22050 is refused, and stopping a stopped card gives a further "stop"
// event.
const BackEndCase kBackEnds[] = {
    {"Silent", silentDescription, nullptr, nullptr, 48000, 22050, true, true, true},
};

// Records what a back end tells it. `soundcardRender` only counts and checks, as an audio
// thread callback should.
class RecordingDelegate : public ZvSoundcardDelegate
{
public:
    void soundcardBufferSizeChanged(ZvSoundcard*) override { log("size"); }
    void soundcardSampleRateChanged(ZvSoundcard*) override { log("rate"); }
    void soundcardDidStart(ZvSoundcard*) override { log("start"); }
    void soundcardDidStop(ZvSoundcard*) override { log("stop"); }
    // Being noexcept, it would end the process if anything threw. It therefore takes no lock and
    // makes no test assertion: it sets atomic flags that are never cleared, so one bad render out
    // of thousands is still seen when expectCleanRenders reads them.
    void soundcardRender(Audio::ZvBufferList* inputs, double inputTime, Audio::ZvBufferList* outputs,
                         double outputTime, ZvSoundcard* soundcard) noexcept override
    {
        renders.fetch_add(1);
        if (!mayRender.load())
            rendersWhileStopped.fetch_add(1);
        if (soundcard != card)
            wrongCard.store(true);
        // Compares addresses, not contents: the back end has to pass the very lists that the
        // card's outputBuffers and inputBuffers gave when the expectation was set.
        if (inputs != expectedInputs || outputs != expectedOutputs)
            wrongLists.store(true);
        // Every output record holds the frames of one call at least.
        if (outputs)
            for (uint32_t i = 0; i < outputs->count; ++i)
                if (!outputs->buffers[i].data || outputs->buffers[i].byteSize < minimumOutputBytes.load())
                    shortBuffer.store(true);
        // Both times must lie between the moment just before start and now. With a start at 10.0
        // and a render at 10.5, a time of 9.9 or 10.6 sets the flag.
        if (inputTime < startedAt.load() || outputTime < startedAt.load() || inputTime > ZvTimeNow() || outputTime > ZvTimeNow())
            wrongTime.store(true);
    }

    // Empties the log as it reads it, so each check sees just the events since the previous take.
    // Tests also call it and drop the result to get rid of events they don't care about.
    std::vector<std::string> takeEvents()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }

    // A plain pointer, because SetUp writes it before the card is ever started and nothing changes
    // it afterwards.
    ZvSoundcard* card = nullptr;
    // Changed by the test while a device may be rendering.
    std::atomic<Audio::ZvBufferList*> expectedInputs{nullptr};
    std::atomic<Audio::ZvBufferList*> expectedOutputs{nullptr};
    std::atomic<uint32_t> minimumOutputBytes{0};
    std::atomic<double> startedAt{0.0};
    // Cleared by the test once `stop` has returned: no render may arrive until it starts again.
    std::atomic<bool> mayRender{false};
    std::atomic<int> renders{0};
    std::atomic<int> rendersWhileStopped{0};
    std::atomic<bool> wrongCard{false};
    std::atomic<bool> wrongLists{false};
    std::atomic<bool> shortBuffer{false};
    std::atomic<bool> wrongTime{false};

private:
    void log(const char* event)
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event);
    }
    // Guards events_, so that notifications may arrive on a different thread from the one taking
    // them.
    std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class SoundcardContract : public testing::TestWithParam<BackEndCase>
{
protected:
    // Opens the back end and connects the delegate, leaving the card stopped. When the card
    // doesn't open, the fatal assertion makes GoogleTest skip the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        if (GetParam().prepare)
            GetParam().prepare();
        card_ = ZvSoundcard::soundcardWithDescription(GetParam().description().get(), 0);
        ASSERT_TRUE(card_) << GetParam().name << " did not open";
        // Set before the delegate is attached, so the identity check in render never meets a
        // half-prepared delegate.
        delegate_.card = card_.get();
        card_->setDelegate(&delegate_);
        expectListsOfCurrentSize();
    }

    void TearDown() override
    {
        // Null when SetUp failed to open the card. Otherwise the card is stopped first, so that no
        // render reaches the delegate while things are taken apart, and is released before the
        // environment it was opened in.
        if (card_) {
            stopCard();
            card_ = nullptr;
        }
        if (GetParam().finish)
            GetParam().finish();
    }

    // What the delegate should see in render for the current size.
    void expectListsOfCurrentSize() { expectListsFor(card_->bufferFrames()); }

    // Takes the frame count as an argument so a test can ask for less than the current size while
    // a change is under way. The smallest output buffer sets the limit: with 512 frames and
    // formats of 4 and 8 bytes per packet, the candidates are 2048 and 4096, and 2048 is kept. A
    // direction without buffers is expected to arrive as a null list.
    void expectListsFor(uint32_t frames)
    {
        ZvObjectPtr<Audio::ZvAudioBuffers> outputs = card_->outputBuffers();
        ZvObjectPtr<Audio::ZvAudioBuffers> inputs = card_->inputBuffers();
        delegate_.expectedOutputs = outputs ? outputs->bufferList() : nullptr;
        delegate_.expectedInputs = inputs ? inputs->bufferList() : nullptr;
        // Stands for "no output buffer seen". If it survives the loop, the requirement becomes 0
        // instead of a size that no buffer could meet.
        uint32_t bytes = UINT32_MAX;
        for (uint32_t i = 0; outputs && i < outputs->numberOfBuffers(); ++i) {
            Audio::ZvStreamDescription format{};
            card_->outputFormat(i, &format);
            bytes = std::min(bytes, frames * format.bytesPerPacket);
        }
        delegate_.minimumOutputBytes = bytes == UINT32_MAX ? 0 : bytes;
    }

    void stopCard()
    {
        // stop comes first because renders may still arrive until it returns. Clearing mayRender
        // before it would count those as renders of a stopped card.
        card_->stop();
        delegate_.mayRender.store(false);
    }

    void startAndAwaitRenders()
    {
        // The permission and the start time are set before start, since the first render may
        // arrive before start has returned.
        delegate_.mayRender.store(true);
        delegate_.startedAt = ZvTimeNow();
        ASSERT_TRUE(card_->start());
        // Read after start, so the wait is for three further renders: from 5, it lasts until the
        // count reaches 8. This shows a steady stream and not just one call.
        const int before = delegate_.renders.load();
        awaitState([&] { return delegate_.renders.load() > before + 2; });
    }

    // Called once the card is stopped, when the counters and flags cover every render since the
    // fixture was made, not just those of the last start.
    void expectCleanRenders()
    {
        EXPECT_EQ(delegate_.rendersWhileStopped.load(), 0);
        EXPECT_FALSE(delegate_.wrongCard.load());
        EXPECT_FALSE(delegate_.wrongLists.load());
        EXPECT_FALSE(delegate_.shortBuffer.load());
        EXPECT_FALSE(delegate_.wrongTime.load());
    }

    ZvObjectPtr<ZvSoundcard> card_;
    RecordingDelegate delegate_;
};

TEST_P(SoundcardContract, StartingTwiceStartsOnce)
{
    startAndAwaitRenders();
    EXPECT_TRUE(card_->isRunning());
    EXPECT_EQ(delegate_.takeEvents(), Events{"start"});
    // Starting a running card counts as success, but it must not announce a second "start".
    EXPECT_TRUE(card_->start());
    EXPECT_TRUE(card_->isRunning());
    EXPECT_EQ(delegate_.takeEvents(), Events{});
    stopCard();
    expectCleanRenders();
}

TEST_P(SoundcardContract, StoppingTwiceStopsOnce)
{
    startAndAwaitRenders();
    // Drops the "start" event so that the next take holds what stopping reported.
    delegate_.takeEvents();
    stopCard();
    EXPECT_FALSE(card_->isRunning());
    EXPECT_EQ(delegate_.takeEvents(), Events{"stop"});
    // Taken after the first stop has returned. The count must still be the same after the second
    // stop, whether or not that one reports.
    const int rendered = delegate_.renders.load();
    stopCard();
    EXPECT_EQ(delegate_.takeEvents(), GetParam().stopAlwaysReports ? Events{"stop"} : Events{});
    // Once stop has returned the audio thread is gone.
    EXPECT_EQ(delegate_.renders.load(), rendered);
    expectCleanRenders();
}

TEST_P(SoundcardContract, StopsAndStartsAgain)
{
    // Each round waits for new renders, so a card that starts again but stays silent is noticed.
    // Between rounds mayRender is off, and a late render from the round before would be counted
    // against the card.
    for (int round = 0; round < 3; ++round) {
        startAndAwaitRenders();
        stopCard();
        EXPECT_FALSE(card_->isRunning());
    }
    expectCleanRenders();
}

TEST_P(SoundcardContract, BufferSizeClampsToTheLimits)
{
    // A back end with a fixed size has to say so by returning false and must leave its size alone.
    // The clamping cases below don't apply to it.
    if (!GetParam().setsBufferFrames) {
        const uint32_t frames = card_->bufferFrames();
        EXPECT_FALSE(card_->setBufferFrames(frames + 1));
        EXPECT_EQ(card_->bufferFrames(), frames);
        return;
    }
    const uint32_t minimum = card_->minimumBufferFrames();
    const uint32_t maximum = card_->maximumBufferFrames();
    ASSERT_LE(minimum, maximum);
    struct Case
    {
        uint32_t asked;
        uint32_t expected;
    };
    // These hold for a minimum of at least 1 and a maximum of at most 100000. A size outside the
    // limits is not refused: the call succeeds and the nearest limit is used.
    const Case cases[] = {
        {0, minimum}, {1, minimum}, {minimum - 1, minimum}, {maximum + 1, maximum},
        {100000, maximum}, {UINT32_MAX, maximum}, {minimum, minimum}, {maximum, maximum},
    };
    for (const Case& c : cases) {
        // The cases share one card, so each starts from the size the one before it left. After 0
        // has set the minimum, 1 and minimum - 1 change nothing and must be silent, while maximum
        // + 1 then moves to the maximum and announces "size".
        const uint32_t before = card_->bufferFrames();
        delegate_.takeEvents();
        EXPECT_TRUE(card_->setBufferFrames(c.asked)) << c.asked;
        EXPECT_EQ(card_->bufferFrames(), c.expected) << c.asked;
        EXPECT_EQ(delegate_.takeEvents(), before == c.expected ? Events{} : Events{"size"}) << c.asked;
    }
}

TEST_P(SoundcardContract, SameBufferSizeChangesNothing)
{
    if (!GetParam().setsBufferFrames)
        GTEST_SKIP() << "the back end keeps its driver's size";
    // The card is running here, so a needless restart would show up as "stop" and "start" events.
    startAndAwaitRenders();
    delegate_.takeEvents();
    EXPECT_TRUE(card_->setBufferFrames(card_->bufferFrames()));
    EXPECT_EQ(delegate_.takeEvents(), Events{});
    EXPECT_TRUE(card_->isRunning());
}

TEST_P(SoundcardContract, NewBufferSizeOnARunningDeviceIsAnnouncedAndRendered)
{
    if (!GetParam().setsBufferFrames)
        GTEST_SKIP() << "the back end keeps its driver's size";
    startAndAwaitRenders();
    delegate_.takeEvents();
    // Picks a limit the card isn't at already, since asking for the current size would announce
    // nothing.
    const uint32_t wanted = card_->bufferFrames() == card_->minimumBufferFrames() ? card_->maximumBufferFrames()
                                                                                   : card_->minimumBufferFrames();
    // Renders of either size may come while the change is under way.
    expectListsFor(std::min(wanted, card_->bufferFrames()));
    ASSERT_TRUE(card_->setBufferFrames(wanted));
    EXPECT_EQ(card_->bufferFrames(), wanted);
    Events events = delegate_.takeEvents();
    ASSERT_FALSE(events.empty());
    // Back ends that restart around the change report the stop and start around it.
    if (events.size() > 1)
        EXPECT_EQ(events, (Events{"stop", "size", "start"}));
    else
        EXPECT_EQ(events, Events{"size"});
    // The requirement now rises or falls to the new size alone. Going from 256 to 1024 frames,
    // buffers of 256 were enough during the change, but from here on they must hold 1024. The list
    // addresses are read again too.
    expectListsOfCurrentSize();
    // Three more renders have to pass under the new expectation before the card is stopped and the
    // flags are read.
    const int before = delegate_.renders.load();
    awaitState([&] { return delegate_.renders.load() > before + 2; });
    EXPECT_TRUE(card_->isRunning());
    stopCard();
    expectCleanRenders();
}

TEST_P(SoundcardContract, SampleRateChangeStopsChangesAndRestarts)
{
    startAndAwaitRenders();
    delegate_.takeEvents();
    const uint32_t rate = GetParam().otherRate;
    // If the card already ran at this rate, the first change would exercise the same-rate case
    // that is tested further down.
    ASSERT_NE(card_->sampleRate(), rate);
    EXPECT_TRUE(card_->setSampleRate(rate));
    EXPECT_EQ(card_->sampleRate(), rate);
    // The order matters to a delegate: it hears of the new rate after the stop and before the
    // restart, so it can adapt before rendering at that rate begins.
    EXPECT_EQ(delegate_.takeEvents(), (Events{"stop", "rate", "start"}));
    EXPECT_TRUE(card_->isRunning());
    // The "start" event alone doesn't prove that audio flows again, so the test waits for renders
    // at the new rate as well.
    const int before = delegate_.renders.load();
    awaitState([&] { return delegate_.renders.load() > before + 2; });

    // The current rate again.
    EXPECT_TRUE(card_->setSampleRate(rate));
    const Events expected = GetParam().sameRateRestarts ? Events{"stop", "rate", "start"} : Events{};
    EXPECT_EQ(delegate_.takeEvents(), expected);
    EXPECT_TRUE(card_->isRunning());
    stopCard();
    expectCleanRenders();
}

TEST_P(SoundcardContract, SampleRateChangeWhileStoppedOnlyAnnounces)
{
    // The card was never started, so there is nothing to stop or restart. Changing the rate must
    // not start it as a side effect.
    EXPECT_TRUE(card_->setSampleRate(GetParam().otherRate));
    EXPECT_EQ(delegate_.takeEvents(), Events{"rate"});
    EXPECT_FALSE(card_->isRunning());
}

TEST_P(SoundcardContract, RefusedRateChangesNothing)
{
    const uint32_t rate = card_->sampleRate();
    EXPECT_FALSE(card_->setSampleRate(GetParam().refusedRate));
    // Zero has to be refused by every back end, whatever its own refusedRate is. After both
    // refusals the old rate stands and the delegate has heard nothing.
    EXPECT_FALSE(card_->setSampleRate(0));
    EXPECT_EQ(card_->sampleRate(), rate);
    EXPECT_EQ(delegate_.takeEvents(), Events{});
}

TEST_P(SoundcardContract, AcceptedRatesAreListed)
{
    ZvObjectPtr<ZvArray> rates = card_->availableSampleRates();
    ASSERT_TRUE(rates);
    ASSERT_GT(rates->count(), 0u);
    // The list may hold any number of rates in any order; the one the card uses now must be among
    // them.
    bool current = false;
    for (uint32_t i = 0; i < rates->count(); ++i) {
        auto* rate = static_cast<ZvNumber*>(rates->objectAtIndex(i));
        current = current || rate->unsignedIntValue() == card_->sampleRate();
    }
    EXPECT_TRUE(current);
}

TEST_P(SoundcardContract, DescribesItselfInTheListingsForm)
{
    ZvObjectPtr<ZvDictionary> device = card_->deviceDictionary();
    ASSERT_TRUE(device);
    EXPECT_NE(stringEntry(device.get(), u"DriverName"), u"<missing>");
    EXPECT_NE(stringEntry(device.get(), u"DriverID"), u"<missing>");
    // The description opens the same kind of device again.
    const int64_t type = numberEntry(device.get(), u"DriverType");
    // Taken from the description the card was opened with, so the check follows each back end
    // without a type column in the table.
    const int64_t opened = numberEntry(GetParam().description().get(), u"DriverType");
    // A stored capture entry (64) is listed as the DirectSound device it is (8).
    EXPECT_TRUE(type == opened || (opened == 64 && type == 8)) << type;
}

TEST_P(SoundcardContract, FormatsDescribeEachBufferOfTheLists)
{
    ZvObjectPtr<Audio::ZvAudioBuffers> outputs = card_->outputBuffers();
    ZvObjectPtr<Audio::ZvAudioBuffers> inputs = card_->inputBuffers();
    // A back end may have outputs only or inputs only, but not neither.
    ASSERT_TRUE(outputs || inputs);
    // Either pointer may be null, and the loop condition below then passes over that direction.
    for (auto* buffers : {outputs.get(), inputs.get()}) {
        for (uint32_t i = 0; buffers && i < buffers->numberOfBuffers(); ++i) {
            Audio::ZvStreamDescription format{};
            // The address tells which direction is being walked, and so which format call matches
            // the buffer.
            if (buffers == outputs.get())
                card_->outputFormat(i, &format);
            else
                card_->inputFormat(i, &format);
            EXPECT_EQ(format.formatId, Audio::kZvFormatLinearPcm);
            EXPECT_EQ(format.sampleRate, card_->sampleRate());
            // Formats and buffer records share an index. Two mono buffers need two formats of one
            // channel each, while a single interleaved stereo buffer needs one format of two.
            EXPECT_EQ(format.channelsPerFrame, buffers->bufferList()->buffers[i].channels);
        }
    }
}

// The last argument turns each row's name into the test's suffix, so a failure reads ".../Silent"
// and not ".../0", and a filter can pick out one back end.
INSTANTIATE_TEST_SUITE_P(BackEnds, SoundcardContract, testing::ValuesIn(kBackEnds),
                         [](const testing::TestParamInfo<BackEndCase>& info) { return std::string(info.param.name); });

} // namespace
