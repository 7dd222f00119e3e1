// The mixer and master: one buffer through the whole output side (soundcard unit ← master ←
// mixer ← matrix and effect chains), one meter update, and one fader move from the panel's
// action to the stored preference. Each prints its time as a share of its budget. Runs in a
// private home, so no setting of the user's is touched.
#include "bench/BenchHome.h"
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"
#include "tests/app/MixerFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

constexpr double kBufferSeconds = double(kFrames) / 44100.0;

const BenchHome privateHome;

// The foundation and the engine statics, once the home exists.
struct Statics
{
    Statics()
    {
        ZvFoundationInitialize();
        Accelerate::initializeAccelerate();
        initializeStatics();
    }
} statics;

ZvObjectPtr<HarnessCard> benchCard;
ZvObjectPtr<ZvAudioUnit> benchCardFactory(int32_t, ZvDictionary*) { return ZvObjectPtr<ZvAudioUnit>(benchCard.get()); }

ZvObjectPtr<ZvDictionary> entry(uint32_t location, uint32_t length)
{
    auto e = ZvMutableDictionary::dictionaryWithCapacity(3);
    e->setObjectForKey(ZvString::stringWithWideChars(u"bench").get(), ZvString::stringWithWideChars(u"OutputName").get());
    e->setObjectForKey(ZvNumber::numberWithInt(int32_t(location)).get(),
                       ZvString::stringWithWideChars(u"OutputLocation").get());
    e->setObjectForKey(ZvNumber::numberWithInt(int32_t(length)).get(),
                       ZvString::stringWithWideChars(u"OutputLength").get());
    return e;
}

// The output side on a device of `channels` channels with `outputs` outputs routed (Main
// and Headphones for two, all five otherwise) and four channels playing.
struct Chain
{
    Chain(uint32_t channels, uint32_t outputs)
    {
        clearMixerPreferences();
        auto fake = FakeCard::make(channels);
        card = fake.get();
        benchCard = HarnessCard::make(fake);
        ZvControllerMixer::setSoundcardFactory(&benchCardFactory);
        mixer = ZvControllerMixer::create(1);
        ZvControllerMixer::setSoundcardFactory(nullptr);
        benchCard = nullptr;
        master = ZvControllerMaster::create();
        for (uint32_t c = 0; c < 4; ++c) {
            sources[c].level = 0.1f * float(c + 1);
            mixer->setInput(kZvAudioUnitScopeInput, c, &sources[c]);
        }
        if (outputs == 2) {
            mixer->setProperty(MixerProperty_BusAssignment, 1, 4, entry(2, 2).get());
        } else {
            for (uint32_t o = 1; o < 4; ++o)
                mixer->setProperty(MixerProperty_BusAssignment, 1, o, entry(2 * o, 2).get());
            mixer->setProperty(MixerProperty_BusAssignment, 1, 4, entry(6, 1).get());
        }
        mixer->connectMaster(master.get());
        master->start();
        mixer->start();
        for (uint32_t c = 0; c < 4; ++c)
            mixer->setParameter(MixerParameter_Cue, 1, c, c == 1 ? 1.0f : 0.0f);
    }
    ~Chain()
    {
        mixer->stop();
        master = nullptr;
        mixer = nullptr;
    }
    ZvObjectPtr<ZvControllerMixer> mixer;
    ZvObjectPtr<ZvControllerMaster> master;
    FakeCard* card = nullptr;
    LevelSource sources[4];
};

// The time of one iteration as a percentage of `budgetSeconds`.
void reportShare(benchmark::State& state, double budgetSeconds, const char* label)
{
    state.counters[label] = benchmark::Counter(
        budgetSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void renderBuffer(benchmark::State& state, uint32_t channels, uint32_t outputs)
{
    Chain chain(channels, outputs);
    for (int i = 0; i < 8; ++i)
        chain.card->cycle();
    for (auto _ : state)
        chain.card->cycle();
    reportShare(state, kBufferSeconds, "percent_of_buffer");
}

void BM_RenderMainAndHeadphones(benchmark::State& state) { renderBuffer(state, 4, 2); }
BENCHMARK(BM_RenderMainAndHeadphones)->Unit(benchmark::kMicrosecond);

void BM_RenderFiveOutputsOnEightChannels(benchmark::State& state) { renderBuffer(state, 8, 5); }
BENCHMARK(BM_RenderFiveOutputsOnEightChannels)->Unit(benchmark::kMicrosecond);

void BM_MeterUpdate(benchmark::State& state)
{
    Chain chain(4, 2);
    RecordingMixerView view;
    RecordingVuView meters[3];
    chain.mixer->setView(&view);
    for (uint32_t c = 0; c < 3; ++c)
        chain.mixer->setVuMeterView(&meters[c], c);
    chain.card->cycle();
    for (auto _ : state)
        chain.mixer->updateMeters();
    reportShare(state, 20e-6, "percent_of_20us");
}
BENCHMARK(BM_MeterUpdate)->Unit(benchmark::kMicrosecond);

class BenchControl : public Gui::ZvControl
{
public:
    float floatValue() override { return value; }
    float value = 0.0f;
};

void BM_FaderEventEndToEnd(benchmark::State& state)
{
    Chain chain(4, 2);
    RecordingMixerView view;
    chain.mixer->setView(&view);
    auto fader = ZvObjectPtr<BenchControl>::adopt(new BenchControl);
    fader->setTag(0);
    int step = 0;
    for (auto _ : state) {
        // Action, queue, listener, view and stored preference all run inside this call.
        fader->value = float(-(step++ % 40));
        chain.mixer->performAction(ZvControllerMixer::kActionOutputVolume, fader.get());
        state.PauseTiming();
        view.calls.clear();
        chain.card->cycle();
        state.ResumeTiming();
    }
    reportShare(state, 1e-3, "percent_of_1ms");
}
BENCHMARK(BM_FaderEventEndToEnd)->Unit(benchmark::kMicrosecond);

} // namespace
