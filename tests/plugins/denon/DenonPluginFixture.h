// The Denon plug-in's shared test fixtures: a driver over one simulated unit with the stepped
// clock and the fake host, then layers for the controls (MIDI bytes in, host writes out), the
// refresh ticks, the settings pages and the host's reports.
#pragma once

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonMidiOutput.h"
#include "plugins/denon/ZvInputDriverDnHc4500.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Zelvora::Denon::Testing {

using namespace Zelvora::PluginTestKit;

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

ZvObjectPtr<ZvString> text(const std::u16string& value);

inline constexpr char16_t kDenonPath[] = u"\\\\?\\usb#vid_154e&pid_5007#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Each stepped sleep of the unit thread also really pauses, as a device-paced loop would.
inline constexpr double kRealPause = 100e-6;
// Frames of 1.3 s at the fake mixer's 44100 Hz.
inline constexpr float kPositionFrames = 1.3f * 44100.0f;

// A simulated unit of `model` whose MIDI input is called `name`, on channel 0.
DenonSimulatedUnit simulated(const std::string& name, uint8_t model);

// A driver over one simulated unit: start() finds it; the unit thread then waits for the
// registration, which runs when the test lets the GUI stand-in take its calls (run()).
class DenonUnitThreadTest : public ::testing::Test
{
protected:
    DenonUnitThreadTest();
    ~DenonUnitThreadTest() override;

    ZvInputHardwareDnHc4500& start(const DenonSimulatedUnit& unit)
    {
        simulator.addUnit(unit);
        discovering = true;
        const bool started = driver->start(&host);
        discovering = false;
        EXPECT_TRUE(started);
        startTime = clock.now();
        return *driver->unitAtIndex(0);
    }

    // Registration, then the loop runs.
    void run(ZvInputHardwareDnHc4500& unit)
    {
        ASSERT_TRUE(gui.drainUntil([&] { return unit.eventsRegistered(); }));
    }

    Messages messages()
    {
        Messages all;
        for (auto& message : simulator.timedReceived(0))
            all.push_back(std::move(message.bytes));
        return all;
    }

    // What was sent before the count-in re-sync of deck 0, which starts as the start-up's blank
    // re-sync does: with every icon of channel 0 dark.
    Messages startScreen()
    {
        Messages all = messages();
        const Bytes firstIconDark{0xB0, kSegmentOff, 1};
        auto first = std::find(all.begin(), all.end(), firstIconDark);
        EXPECT_NE(first, all.end());
        auto second = std::find(first + 1, all.end(), firstIconDark);
        EXPECT_NE(second, all.end());
        all.erase(second, all.end());
        return all;
    }

    // The index of the first message equal to `bytes`, or -1.
    static int64_t indexOf(const Messages& all, const Bytes& bytes)
    {
        auto found = std::find(all.begin(), all.end(), bytes);
        return found == all.end() ? -1 : int64_t(found - all.begin());
    }

    double timeOf(const Bytes& bytes)
    {
        for (const auto& message : simulator.timedReceived(0)) {
            if (message.bytes == bytes)
                return message.time;
        }
        return -1.0;
    }

    bool waitFor(const Bytes& bytes)
    {
        return gui.drainUntil([&] { return indexOf(messages(), bytes) >= 0; }, 30.0);
    }

    // The first jog-ring segment a running unit of `model` lights for a deck 1.3 s in.
    int32_t firstRingSegment(const std::string& name, uint8_t model);

    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    ZvSteppedPluginClock clock;
    std::atomic<bool> discovering{false};
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverDnHc4500* driver = nullptr;
    double startTime = 0.0;
};

class DenonInputTest : public DenonUnitThreadTest
{
protected:
    // A running unit whose decks have counted in.
    ZvInputHardwareDnHc4500& ready(uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(model == 4 ? "DN-S3700" : "DN-HC4500", model));
        run(unit);
        EXPECT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }));
        host.controller(0).clearRecords();
        host.controller(kMixerElement).clearRecords();
        return unit;
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2 = 0x7F)
    {
        simulator.backend().deliverShort(0, uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16, 0);
    }

    std::vector<ParameterWrite> writesOf(uint32_t element, uint32_t id)
    {
        std::vector<ParameterWrite> found;
        for (const ParameterWrite& write : host.controller(element).writes()) {
            if (write.id == id)
                found.push_back(write);
        }
        return found;
    }

    size_t count(const Bytes& bytes)
    {
        const Messages all = messages();
        return size_t(std::count(all.begin(), all.end(), bytes));
    }
};

class DenonActionTest : public DenonInputTest
{
protected:
    ZvInputHardwareDnHc4500& held(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(name, model));
        for (int32_t d = 0; d < kDeckRecords; ++d)
            unit.deck(d).startCountdown = 0;
        // The thread opens its ports before it waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!unit.portsOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(unit.portsOpen());
        return unit;
    }

    // A plain reverse press on playing deck 0, released after `seconds`: the play mode written
    // last (the press writes 3).
    float reverseHeldFor(ZvInputHardwareDnHc4500& unit, double seconds)
    {
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Direction, 0, 0, 1.0f);
        player.setValue(PlayerParameter_PlayMode, 0, 0, 0.0f);
        player.clearRecords();
        unit.reverseButton(0, true, false);
        clock.advance(seconds);
        unit.reverseButton(0, false, false);
        const auto modes = writesOf(0, PlayerParameter_PlayMode);
        EXPECT_FALSE(modes.empty());
        EXPECT_EQ(modes.empty() ? -1.0f : modes.front().value, 3.0f);
        return modes.empty() ? -1.0f : modes.back().value;
    }

    void brake(ZvInputHardwareDnHc4500& unit, bool pressed)
    {
        ZvInputHardwareDnHc4500::brakeButtonPosted(
            ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(pressed).get(), nullptr).get(),
            &unit);
    }
};

class DenonTransportTest : public DenonActionTest
{
protected:
    // A held HC4500 whose deck 0 holds a stopped track, ready to play.
    ZvInputHardwareDnHc4500& loaded()
    {
        ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
        unit.deck(0).trackLoaded = true;
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        player.setValue(PlayerParameter_PitchFade, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
        return unit;
    }

    void press(uint8_t note) { send(0x90, note); }
    void release(uint8_t note) { send(0x80, note); }
    float last(uint32_t id)
    {
        const auto writes = writesOf(0, id);
        return writes.empty() ? -100.0f : writes.back().value;
    }
};

class DenonControlsTest : public DenonTransportTest
{
protected:
    // Decks past their first message, so only the control's own writes are recorded; that
    // message took the jog from the filter on the platter models.
    ZvInputHardwareDnHc4500& settled(ZvInputHardwareDnHc4500& unit)
    {
        const bool platter = unit.model() == 2 || unit.model() == 4;
        for (int32_t d = 0; d < kDeckRecords; ++d) {
            unit.deck(d).firstMessageSeen = true;
            if (platter)
                unit.deck(d).filterKnobMode = false;
        }
        return unit;
    }
    void control(uint8_t number, uint8_t value) { send(0xB0, number, value); }
    // The 14-bit pitch fader: low 7 bits first.
    void fader(int32_t v) { send(0xE0, uint8_t(v & 0x7F), uint8_t(v >> 7)); }
    std::vector<float> valuesOf(uint32_t element, uint32_t id)
    {
        std::vector<float> values;
        for (const ParameterWrite& write : writesOf(element, id))
            values.push_back(write.value);
        return values;
    }
};

class DenonRefreshTest : public DenonControlsTest
{
protected:
    ZvInputHardwareDnHc4500& shown(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = settled(held(name, model));
        unit.setMidiSafeMode(false);
        unit.deck(0).trackLoaded = true;
        host.controller(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        return unit;
    }
    // What the unit shows on channel 0 after everything sent so far.
    ZvDenonDisplayDecoder decoded(int32_t model)
    {
        ZvDenonDisplayDecoder decoder(model);
        decoder.feed(messages());
        return decoder;
    }
    size_t sentCount() { return messages().size(); }

public:
    std::string decodedLine(int32_t model) { return decoded(model).line(0, 1); }
};

class DenonMenuTest : public DenonRefreshTest
{
protected:
    ZvInputHardwareDnHc4500& menuUnit(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = shown(name, model);
        unit.deck(0).line1Text = text(u"Artist");
        unit.deck(0).line2Text = text(u"Title");
        return unit;
    }
    static void rotary(ZvInputHardwareDnHc4500& unit, int32_t value)
    {
        ZvInputHardwareDnHc4500::menuRotaryPosted(
            ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(value).get(), nullptr).get(),
            &unit);
    }
    static void select(ZvInputHardwareDnHc4500& unit)
    {
        ZvInputHardwareDnHc4500::menuSelectPosted(ZvArray::arrayWithObject(ZvNumber::numberWithInt(0).get()).get(), &unit);
    }
    // The page button held for `seconds`.
    void hold(uint8_t note, double seconds)
    {
        send(0x90, note);
        clock.advance(seconds);
        send(0x80, note);
    }
};

class DenonFeedbackTest : public DenonMenuTest
{
protected:
    void report(ZvInputHardwareDnHc4500& unit, uint32_t id, float value, uint32_t element = 0)
    {
        AudioUnit::ZvAudioUnitEvent event{0, &host.controller(element), id, 0, 0, value};
        unit.audioUnitEvent(&event, 0);
    }
};

} // namespace Zelvora::Denon::Testing
