// The Denon platter beyond the jog wheel: every way a motor goes off releases a held scratch,
// the focus button's release redraws the jog mode, and the S3700's own platter steps on the
// unit thread write through the deck's schedule while a late identity reply changes the jog
// constants under them.
#include "tests/plugins/denon/DenonPluginFixture.h"

#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::Denon::Testing;

namespace {

constexpr uint8_t kFocusNote = 3;

struct MotorisedModel
{
    const char* name;
    uint8_t model;
};

std::ostream& operator<<(std::ostream& out, const MotorisedModel& model) { return out << model.name; }

class DenonMotorOffTest : public DenonFeedbackTest, public ::testing::WithParamInterface<MotorisedModel>
{
protected:
    // Deck 0 plays a track with its platter held in a scratch.
    void scratching(ZvInputHardwareDnHc4500& unit)
    {
        DenonDeckState& deck = unit.deck(0);
        deck.trackLoaded = true;
        deck.jogBendOnly = false;
        deck.jogTouched = true;
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
        player.setValue(unit.scratchParameterId(), 0, unit.scratchParameterElement(), 1.0f);
        player.clearRecords();
    }

    // The deck left scratch mode: the scratch switch and the jog's scratch mode written 0.
    void expectScratchReleased(uint32_t scratchId)
    {
        const auto scratch = writesOf(0, scratchId);
        ASSERT_FALSE(scratch.empty());
        EXPECT_EQ(scratch.back().value, 0.0f);
        const auto mode = writesOf(0, PlayerParameter_JogScratchModeOn);
        ASSERT_FALSE(mode.empty());
        EXPECT_EQ(mode.back().value, 0.0f);
    }
};

TEST_P(DenonMotorOffTest, EveryMotorStopReleasesThePlatter)
{
    ZvInputHardwareDnHc4500& unit = menuUnit(GetParam().name, GetParam().model);
    DenonDeckState& deck = unit.deck(0);
    ZvFakeControllerUnit& player = host.controller(0);
    struct Path
    {
        const char* name;
        std::function<void()> stop;
    };
    const std::vector<Path> paths{
        {"the program reports a stop",
         [&] {
             player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
             report(unit, PlayerParameter_Run, 0.0f);
         }},
        {"a pitch fade ends",
         [&] {
             deck.pitchFadeActive = 1;
             player.setValue(PlayerParameter_PitchFade, 0, 0, 0.0f);
             unit.blinkTick(0);
         }},
        {"the jog switches to bend only",
         [&] {
             deck.jogBendOnly = true;
             unit.showJogMode(0);
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        scratching(unit);
        path.stop();
        EXPECT_TRUE(deck.motorStopped.load());
        EXPECT_FALSE(deck.jogTouched.load());
        expectScratchReleased(unit.scratchParameterId());
    }

    // The unit exits (and is gone afterwards).
    run(unit);
    scratching(unit);
    const uint32_t scratchId = unit.scratchParameterId();
    ASSERT_TRUE(driver->stop(&host));
    expectScratchReleased(scratchId);
}

INSTANTIATE_TEST_SUITE_P(Motorised, DenonMotorOffTest,
                         ::testing::Values(MotorisedModel{"DN-HS5500", 2}, MotorisedModel{"DN-S3700", 4}),
                         [](const auto& info) { return std::string(info.param.name).substr(3); });

TEST_F(DenonInputTest, FocusReleaseRedrawsTheJogMode)
{
    ZvInputHardwareDnHc4500& unit = ready(65);
    for (bool bend : {true, false, true}) {
        SCOPED_TRACE(bend);
        // Changed behind the unit's back, as a re-sync finds it.
        unit.deck(0).jogBendOnly = bend;
        const size_t before = messages().size();
        send(0x90, kFocusNote);
        send(0x80, kFocusNote);
        // LED 5 shows bend, LED 6 scratch.
        const Bytes bendLed{0xB0, bend ? kLedOn : kLedOff, 5};
        const Bytes scratchLed{0xB0, bend ? kLedOff : kLedOn, 6};
        EXPECT_TRUE(gui.drainUntil([&] {
            const Messages all = messages();
            const Messages since(all.begin() + int64_t(before), all.end());
            return indexOf(since, bendLed) >= 0 && indexOf(since, scratchLed) >= 0;
        }, 30.0));
    }
}

TEST_F(DenonInputTest, S3700PlatterStepsWriteThroughTheScheduleAndTakeALateIdentityReply)
{
    ZvInputHardwareDnHc4500& unit = ready(4);
    DenonDeckState& deck = unit.deck(0);
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    deck.trackLoaded = true;
    // The platter turned away from where its motor would have it: a touch, so a scratch.
    deck.platterPosition = 1000;
    ASSERT_TRUE(gui.drainUntil([&] { return !writesOf(0, PlayerParameter_JogScratchModeOn).empty(); }, 30.0));
    // A scratching deck follows its still platter.
    player.setValue(unit.scratchParameterId(), 0, unit.scratchParameterElement(), 1.0f);
    const auto followed = [&] { return writesOf(0, PlayerParameter_VinylScratchSpeed).size(); };
    ASSERT_TRUE(gui.drainUntil([&] { return followed() > 0 && !writesOf(0, PlayerParameter_Position).empty(); }, 30.0));

    // A late identity reply on the input thread while the unit thread follows the platter.
    DenonSimulatedUnit reply = simulated("DN-S3700", 4);
    reply.jogCode = 4;
    const std::vector<uint8_t> bytes = ZvDenonSimulator::identityReply(reply);
    for (int32_t i = 0; i < 50; ++i) {
        simulator.backend().deliverLong(0, bytes);
        const size_t before = followed();
        ASSERT_TRUE(gui.drainUntil([&] { return followed() > before; }, 30.0));
    }
    EXPECT_EQ(unit.jogResolution(), 2960);
    EXPECT_DOUBLE_EQ(double(deck.jogFactor), 44100.0 / (2960 * kJogK));

    for (uint32_t id : {PlayerParameter_JogScratchModeOn, PlayerParameter_VinylScratchSpeed, PlayerParameter_Position}) {
        for (const ParameterWrite& write : writesOf(0, id))
            EXPECT_TRUE(write.scheduled) << id;
    }
}

} // namespace
