// The master: its table, events sliced on the 64-frame grid, tempo matching from a deck, the
// overload acknowledgement through the mixer, and the panel's periodic sync indicators.
#include "app/ZvControllerMaster.h"

#include "app/ZvControllerMasterView.h"
#include "app/ZvEngine.h"
#include "contract/ZvMixerIds.h"
#include "tests/app/ControllerFixture.h"
#include "tests/app/MixerFixture.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

// Logs the frames of each call the clock passes on.
class SliceLog : public ZvAudioUnitRenderer
{
public:
    // The buffers are left untouched: the tests look at how a render was cut up and timed, not at
    // its sound.
    void render(double time, uint32_t, uint32_t frames, Audio::ZvBufferList*) noexcept override
    {
        slices.push_back(frames);
        times.push_back(time);
    }
    std::vector<uint32_t> slices;
    std::vector<double> times;
};

// Keeps the arguments of repeated calls in the order they came, so a test can check the latest one
// or the exact number of calls since it last cleared a list.
class RecordingMasterView : public ZvControllerMasterView
{
public:
    void setController(ZvController* c) override { controller = c; }
    void dspOverloadChanged() override { ++overloadChanges; }
    void setDspLoad(float percent, bool overloaded) override { loads.push_back({percent, overloaded}); }
    void setTempo(float bpm) override { tempos.push_back(bpm); }
    void setPlayerIndicator(uint32_t deck, bool on) override { indicators.push_back({deck, on}); }
    void showOverloadWarning() override { ++warnings; }
    void applyTheme() override { ++themes; }
    ZvController* controller = nullptr;
    int overloadChanges = 0, warnings = 0, themes = 0;
    std::vector<std::pair<float, bool>> loads;
    std::vector<float> tempos;
    std::vector<std::pair<uint32_t, bool>> indicators;
};

// A deck that answers the four parameters the sync indicator reads.
class SyncDeck : public TestController
{
public:
    bool getScheduledParameter(uint32_t id, uint32_t, uint32_t, float* value, uint32_t* offset) override
    {
        *offset = 0;
        switch (id) {
        case 64015: *value = sync; return true;
        case 64049: *value = quantizeDisabled; return true;
        case 64000: *value = run; return true;
        case 64020: *value = difference; return true;
        default: return false;
        }
    }
    // These starting values light the indicator, so a test can change a single field and see what
    // that field alone does.
    float sync = 1, quantizeDisabled = 0, run = 1, difference = 0;
};

// Both channels share one block, the second starting `frames` values in. The list points into
// `memory`, so it holds only until that vector is next resized. The list's count is left as it
// was, which matters to a caller that has changed it.
Audio::ZvBufferList* stereoBuffers(Audio::ZvAudioBuffers* buffers, std::vector<float>& memory, uint32_t frames)
{
    memory.assign(2 * frames, 0.0f);
    auto* list = buffers->bufferList();
    list->buffers[0] = {1, frames * 4, memory.data()};
    list->buffers[1] = {1, frames * 4, memory.data() + frames};
    return list;
}

class MasterTest : public ::testing::Test
{
protected:
    // The master is registered with a shared engine, through which it can reach the decks and the
    // mixer that single tests add. The log takes the place of the master's input, so each slice
    // the master renders ends up there.
    void SetUp() override
    {
        ZvFoundationInitialize();
        Accelerate::initializeAccelerate();
        initializeStatics();
        master = ZvControllerMaster::create();
        ASSERT_TRUE(master);
        engine = ZvEngine::engine();
        ZvEngine::setSharedEngine(engine.get());
        engine->setController(ZvEngine::kElementMaster, master.get());
        master->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(44100).get());
        master->setInput(kZvAudioUnitScopeInput, 0, &log);
        holder = Audio::ZvAudioBuffers::buffersWithFormat(Audio::kZvDefaultStreamDescription, 0);
    }
    // Cleared before the fixture's members are destroyed, so that the next test does not find this
    // one's engine.
    void TearDown() override { ZvEngine::setSharedEngine(nullptr); }
    void render(uint32_t frames = 512)
    {
        master->render(1.0, 0, frames, stereoBuffers(holder.get(), memory, frames));
    }
    float value(uint32_t id, uint32_t element = 0)
    {
        // Starts at -1, so a read that fails does not look like a parameter at 0.
        float v = -1.0f;
        EXPECT_TRUE(master->getParameter(id, 0, element, &v)) << id;
        return v;
    }
    ZvObjectPtr<ZvControllerMaster> master;
    ZvObjectPtr<ZvEngine> engine;
    SliceLog log;
    ZvObjectPtr<Audio::ZvAudioBuffers> holder;
    std::vector<float> memory;
};

// The factory is a plain function and can capture nothing, so the card it hands out has to be kept
// here while a mixer is being created.
ZvObjectPtr<HarnessCard> testCard;

ZvObjectPtr<ZvAudioUnit> testCardFactory(int32_t, ZvDictionary*) { return ZvObjectPtr<ZvAudioUnit>(testCard.get()); }

class Acknowledgements : public ZvAudioUnitParameterListener
{
public:
    // Only the value is kept, which is enough while a listener is registered for a single
    // parameter.
    void parameterChanged(ZvAudioUnit*, uint32_t, uint32_t, uint32_t, float value) override { values.push_back(value); }
    std::vector<float> values;
};

// A null string gives an empty one. Each character is cut to a char, so this suits plain ASCII
// names only.
std::string ascii(const ZvString* s)
{
    std::string out;
    for (uint32_t i = 0; s && i < s->length(); ++i)
        out.push_back(char(s->characterAtIndex(i)));
    return out;
}

} // namespace

TEST_F(MasterTest, ParameterInfoAsPlugInsReadIt)
{
    std::ostringstream out;
    uint32_t id = 0, unit = 0, flags = 0, scope = 0;
    float a = 0, b = 0, c = 0;
    ZvObjectPtr<ZvString> name;
    // The loop ends at the first index the master refuses, so an added or missing entry changes
    // the text as much as a changed one does. Flags are read but not compared.
    for (uint32_t i = 0; master->getParameterInfo(i, &id, &name, &unit, &a, &b, &c, &flags, &scope, nullptr); ++i)
        out << id << " " << ascii(name.get()) << " " << unit << " " << a << " " << b << " " << c << " " << scope << "\n";
    EXPECT_EQ(out.str(), "67005 MasterParameter_DspOverload 2 0 1 0 0\n"
                         "67002 MasterParameter_HalfBeatIndicator 2 0 1 0 0\n"
                         "67004 MasterParameter_MatchMasterToPlayer 2 0 1 0 0\n"
                         "67000 MasterParameter_Bpm 0 1 250 0 0\n"
                         "67001 MasterParameter_BpmPlayer 0 0 250 0 0\n"
                         "67003 MasterParameter_Beats_ReadOnly 0 0 1e+07 0 0\n");
    // The table has six entries, 0 to 5, so these are the first two indices past its end.
    for (uint32_t index : {6u, 7u})
        EXPECT_FALSE(master->getParameterInfo(index, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr));
    float v = 5;
    EXPECT_FALSE(master->getParameter(MasterParameter_BpmPlayer, 0, 4, &v)) << "decks 0-3 only";
    // This one is listed in the table above and can be set, yet it has no value to read.
    EXPECT_FALSE(master->getParameter(MasterParameter_MatchMasterToPlayer, 0, 0, &v));
    EXPECT_FALSE(master->getParameter(65000, 0, 0, &v)) << "the mixer's family";
    EXPECT_FALSE(master->getParameter(MasterParameter_Bpm, 1, 0, &v)) << "scope 0 only";
    EXPECT_EQ(value(MasterParameter_Bpm), 120.0f);
}

TEST_F(MasterTest, EventsSliceTheRenderOnTheGrid)
{
    // Offsets are rounded down to a multiple of 64: 100 becomes 64 and 200 becomes 192. The 512
    // frames are therefore cut into 0 to 64, 64 to 192 and 192 to 512, which gives slices of 64,
    // 128 and 320.
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 100.0f, 0);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 110.0f, 100);
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 130.0f, 200);
    float scheduled = 0;
    uint32_t offset = 0;
    // Asked before the render, while the changes are still waiting: the answer is the last of
    // them, with its rounded offset.
    ASSERT_TRUE(master->getScheduledParameter(MasterParameter_Bpm, 0, 0, &scheduled, &offset));
    EXPECT_EQ(scheduled, 130.0f);
    EXPECT_EQ(offset, 192u);
    render();
    EXPECT_EQ(log.slices, (std::vector<uint32_t>{64, 128, 320}));
    EXPECT_DOUBLE_EQ(log.times[1], 1.0 + 64.0 / 44100.0);
    EXPECT_EQ(value(MasterParameter_Bpm), 130.0f);
}

// The clock counts the frames of the slices the master renders, each at the tempo it was rendered
// at, however the device times its buffers; a new master's clock counts at the master's own rate.
TEST_F(MasterTest, TheClockCountsTheFramesOfItsSlicesAtTheirTempi)
{
    // A master of its own, because the fixture has already set a rate on the other one and this
    // test needs the rate a master starts with.
    ZvObjectPtr<ZvControllerMaster> fresh = ZvControllerMaster::create();
    ASSERT_TRUE(fresh);
    ZvObjectPtr<ZvObject> rate;
    fresh->getProperty(rate, kZvAudioUnitPropertySampleRate, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(rate.get());
    ASSERT_TRUE(number);
    ASSERT_EQ(number->intValue(), 44100) << "the default format's rate";
    fresh->setInput(kZvAudioUnitScopeInput, 0, &log);
    ASSERT_TRUE(fresh->start());
    const auto beats = [&] {
        float counted = -1.0f;
        EXPECT_TRUE(fresh->getParameter(MasterParameter_Beats_ReadOnly, 0, 0, &counted));
        return double(counted);
    };
    // The device hands every buffer the same time, as one that never moves its clock would.
    fresh->render(1.0, 0, 512, stereoBuffers(holder.get(), memory, 512));
    // The parameter gives the count at the start of the last slice rendered, so after one
    // undivided buffer it is still 0.
    EXPECT_EQ(beats(), 0.0);
    fresh->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 60.0f, 256);
    fresh->render(1.0, 0, 512, stereoBuffers(holder.get(), memory, 512));
    // The last slice began at frame 512 + 256 = 768. At 120 beats a minute, 2 a second, that is
    // 768 * 2 / 44100, about 0.0348 beats. An offset of 256 is already on the grid and is not
    // rounded.
    EXPECT_NEAR(beats(), 768.0 * 2.0 / 44100.0, 1e-6) << "the first buffer and the slice before the change at 120";
    fresh->render(1.0, 0, 512, stereoBuffers(holder.get(), memory, 512));
    // The 256 frames after the change ran at 60, one beat a second, and add 256 / 44100. The
    // buffer just rendered is not counted yet.
    EXPECT_NEAR(beats(), (768.0 * 2.0 + 256.0) / 44100.0, 1e-6) << "the slice after it at 60";
}

TEST_F(MasterTest, TheRateChangesWhileTheSoundcardThreadRenders)
{
    // The GUI thread changes the rate (a device change) while the device thread renders,
    // its layout switching between one and two channels so the slices are rebuilt.
    std::atomic<bool> done{false};
    std::thread gui([&] {
        for (int i = 0; i < 2000; ++i)
            master->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(i % 2 ? 48000 : 44100).get());
        done.store(true);
    });
    std::vector<float> stereo(128);
    // Renders for as long as the other thread is changing the rate, and at least 200 times even if
    // that thread finishes first.
    for (int renders = 0; !done.load() || renders < 200; ++renders) {
        Audio::ZvBufferList* list = stereoBuffers(holder.get(), stereo, 64);
        // Set on every pass, since the list keeps its count from one pass to the next.
        list->count = renders % 2 ? 1 : 2;
        master->render(1.0, 0, 64, list);
    }
    // From here on one thread is left, so the rate set next is certain to be the last one.
    gui.join();
    master->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(48000).get());
    log.times.clear();
    // The change splits the buffer in two, because the first slice starts at the buffer's own time
    // whatever the rate. The second starts 64 frames in, about 1.33 ms at 48000 against 1.45 ms at
    // 44100, and so shows which rate was used.
    master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, 110.0f, 64);
    render();
    ASSERT_EQ(log.times.size(), 2u);
    EXPECT_DOUBLE_EQ(log.times[1], 1.0 + 64.0 / 48000.0) << "the slices use the last rate";
    ZvObjectPtr<ZvObject> rate;
    master->getProperty(rate, kZvAudioUnitPropertySampleRate, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(rate.get());
    ASSERT_TRUE(number);
    EXPECT_EQ(number->intValue(), 48000);
}

TEST_F(MasterTest, MatchingCopiesTheDeckTempoWithinRange)
{
    RecordingMasterView view;
    master->setView(&view);
    // The deck's tempo is accepted although it lies above the 250 listed for it; the master then
    // ends at 240.
    ASSERT_TRUE(master->setParameter(MasterParameter_BpmPlayer, 0, 1, 300.0f));
    master->setParameterAtOffset(MasterParameter_MatchMasterToPlayer, 0, 1, 1.0f, 0);
    EXPECT_EQ(value(MasterParameter_Bpm), 120.0f) << "1 only lights the indicator";
    EXPECT_EQ(view.indicators.back(), (std::pair<uint32_t, bool>{1, true}));
    // A value of 0 asks for the match itself. The indicator goes out during the call, while the
    // tempo is looked at only after the next render.
    master->setParameterAtOffset(MasterParameter_MatchMasterToPlayer, 0, 1, 0.0f, 0);
    EXPECT_EQ(view.indicators.back(), (std::pair<uint32_t, bool>{1, false}));
    render();
    EXPECT_EQ(value(MasterParameter_Bpm), 240.0f);
    EXPECT_EQ(view.tempos.back(), 240.0f);
    // A deck at 0 leaves the master alone.
    ASSERT_TRUE(master->setParameter(MasterParameter_BpmPlayer, 0, 2, 0.0f));
    master->setParameterAtOffset(MasterParameter_MatchMasterToPlayer, 0, 2, 0.0f, 0);
    render();
    EXPECT_EQ(value(MasterParameter_Bpm), 240.0f);
}

TEST_F(MasterTest, PanelActions)
{
    // Builds a control with a fixed tag and value, the two things a panel action is given here.
    // The tag 67000 used below is the number of the tempo parameter in the master's table.
    auto control = [](int32_t tag, float v) {
        struct Control : Gui::ZvControl
        {
            float v = 0;
            float floatValue() override { return v; }
        };
        auto c = ZvObjectPtr<Control>::adopt(new Control);
        c->setTag(tag);
        c->v = v;
        return c;
    };
    EXPECT_TRUE(master->performAction(ZvControllerMaster::kActionTempo, control(67000, 128.0f).get()));
    float scheduled = 0;
    uint32_t offset = 0;
    // The action only queues the tempo, so it shows as a scheduled value first and as the current
    // one after the render.
    master->getScheduledParameter(MasterParameter_Bpm, 0, 0, &scheduled, &offset);
    EXPECT_EQ(scheduled, 128.0f);
    EXPECT_EQ(offset, 64u) << "one step after the pending change";
    render();
    EXPECT_EQ(value(MasterParameter_Bpm), 128.0f);
    ASSERT_TRUE(master->setParameter(MasterParameter_BpmPlayer, 0, 0, 90.0f));
    // Deck 0 is the only deck given a tempo in this test, so the 90 that follows can only have
    // come from it.
    EXPECT_TRUE(master->performAction(ZvControllerMaster::kActionButton, control(1000, 0).get()));
    render();
    EXPECT_EQ(value(MasterParameter_Bpm), 90.0f);
}

TEST_F(MasterTest, OverloadAcknowledgementReachesTheMixerInTheNextSlice)
{
    // The mixer is created from stored settings, so those left by earlier tests are removed first.
    clearMixerPreferences();
    auto harness = HarnessCard::make(FakeCard::make(2));
    ASSERT_TRUE(harness);
    testCard = harness;
    ZvControllerMixer::setSoundcardFactory(&testCardFactory);
    auto mixer = ZvControllerMixer::create(1);
    // The factory and its card are needed only while the mixer is created; resetting both at once
    // keeps them from reaching other tests.
    ZvControllerMixer::setSoundcardFactory(nullptr);
    testCard = nullptr;
    ASSERT_TRUE(mixer);
    engine->setController(ZvEngine::kElementMixer, mixer.get());
    Acknowledgements heard;
    mixer->addParameterListener(MixerParameter_SliceOverload, &heard);

    ASSERT_TRUE(master->setParameter(MasterParameter_DspOverload, 0, 0, 0.0f));
    EXPECT_TRUE(heard.values.empty()) << "0 does nothing";
    master->setParameterAtOffset(MasterParameter_DspOverload, 0, 0, 1.0f, 0);
    EXPECT_TRUE(heard.values.empty()) << "queued in the master until its render";
    render();
    // The master received 1 but passes on 0. The mixer is not rendered in this test, so its
    // listener hears the value when it is queued, not when it is applied.
    EXPECT_EQ(heard.values, std::vector<float>{0.0f}) << "queued for the mixer's next slice";

    // The listener is declared after the mixer and so is destroyed before it; it has to be taken
    // off while both exist.
    mixer->removeParameterListener(MixerParameter_SliceOverload, &heard);
    engine->setController(ZvEngine::kElementMixer, nullptr);
}

TEST_F(MasterTest, SyncIndicatorEveryFiftyNinthTick)
{
    RecordingMasterView view;
    master->setView(&view);
    auto deck = ZvObjectPtr<SyncDeck>::adopt(new SyncDeck);
    engine->setController(0, deck.get());
    // The mixer the check reads: a plain controller answering 0 for its values.
    auto mixer = TestController::make();
    engine->setController(ZvEngine::kElementMixer, mixer.get());
    // Stands in for the timer that drives the panel. The checks below rely on the master having
    // done its work by the time the post returns.
    auto tick = [] {
        ZvNotificationCenter::defaultCenter()->postNotificationName(ZvString::stringWithWideChars(u"ZvUpdateTimer").get(),
                                                                    nullptr, nullptr);
    };
    struct Row
    {
        float difference;
        bool on;
    };
    // A difference of 0.006 counts as out of step, while -0.005 and 0 count as in step.
    for (const Row& r : {Row{0.006f, false}, Row{-0.005f, true}, Row{0.0f, true}}) {
        deck->difference = r.difference;
        view.indicators.clear();
        // One tick short of a check, so nothing may be reported yet. The count starts again after
        // each check, which is why every row needs the full number of ticks.
        for (uint32_t i = 0; i < ZvControllerMaster::kCheckTicks - 1; ++i)
            tick();
        EXPECT_TRUE(view.indicators.empty());
        tick();
        // Stops the test here if the size is wrong, since the next lines index into the list.
        ASSERT_EQ(view.indicators.size(), 3u);
        EXPECT_EQ(view.indicators[0], (std::pair<uint32_t, bool>{0, r.on})) << r.difference;
        EXPECT_EQ(view.indicators[1], (std::pair<uint32_t, bool>{1, false})) << "no deck there";
    }
    // The last row left the indicator lit with a difference of 0, so this field alone must turn it
    // off.
    deck->quantizeDisabled = 1;
    for (uint32_t i = 0; i < ZvControllerMaster::kCheckTicks; ++i)
        tick();
    // The list was not cleared, so the newest check is its last three entries: size - 3 is deck 0
    // and the back is the third deck.
    EXPECT_FALSE(view.indicators.back().second || view.indicators[view.indicators.size() - 3].second);
    EXPECT_FALSE(view.loads.empty());
    ZvNotificationCenter::defaultCenter()->postNotificationName(ZvString::stringWithWideChars(u"ZvThemeChanged").get(),
                                                                nullptr, nullptr);
    EXPECT_EQ(view.themes, 1);
}
