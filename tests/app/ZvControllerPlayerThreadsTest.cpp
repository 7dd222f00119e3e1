// A plug-in thread drives a deck with events and properties while the audio thread renders it.
#include "tests/app/DeckFixture.h"

#include "foundation/ZvNumber.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace DeckTest;

TEST(DeckThreadsTest, APluginThreadSchedulesWhileTheDeckRenders)
{
    DeckEngine engine(44100, 1);
    engine.load(0, engine.addTrack({{"AutoCue", 70000, 0, 0}, {"one", 100000, 0, 0}, {"two", 200000, 4096, 2}}, 30.0));
    ZvControllerPlayer* deck = engine.deck(0);
    engine.send(0, PlayerParameter_Run, 1.0f);

    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread plugin([&] {
        int round = 0;
        while (!done.load()) {
            deck->setParameterAtOffset(PlayerParameter_HL_JogControl, 0, 0, float(round % 7 - 3), 0);
            deck->setParameterAtOffset(PlayerParameter_HL_Speed, 0, 0, float(round % 10) * 0.01f, 0);
            deck->setParameterAtOffset(PlayerParameter_ActiveCue, 0, 0, float(round % 3), 0);
            deck->setParameterAtOffset(PlayerParameter_CuePosition, 0, 0, 100000.0f + float(round), 64);
            deck->setParameterAtOffset(PlayerParameter_FilterFreqIdx, 0, 3, float(20 + round % 40), 0);
            deck->setProperty(PlayerProperty_BrakeStepSize, 0, 0, ZvNumber::numberWithFloat(1.0f + float(round % 5), 2).get());
            ZvObjectPtr<ZvObject> value;
            deck->getProperty(value, PlayerProperty_CueNames, 0, 0);
            float read = 0.0f;
            deck->getParameter(PlayerParameter_HL_JogScratchOnOff, 0, 0, &read);
            deck->getParameter(PlayerParameter_CuePosition, 0, 0, &read);
            ++round;
            sent.store(round);
        }
    });
    // The main thread renders (as the audio thread) and takes what the render leaves. A render
    // that finds the plug-in thread inside the event list applies nothing that buffer; the
    // pause between buffers stands for the device's period, without which, on one core, a
    // plug-in thread preempted inside the list would keep every render of a time slice out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int buffer = 0; buffer < 400 || sent.load() < 50 || engine.get(0, PlayerParameter_Position) <= 70000.0f;
         ++buffer) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        engine.render(512);
        if (buffer % 8 == 0)
            deck->performDeferredWork();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done.store(true);
    plugin.join();
    deck->performDeferredWork();
    EXPECT_GE(sent.load(), 50);
    EXPECT_GT(engine.get(0, PlayerParameter_Position), 70000.0f);
}
