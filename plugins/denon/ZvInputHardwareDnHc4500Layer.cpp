// The library button of ZvInputHardwareDnHc4500 (note 2) and the deck-3 layer it switches with
// shift: one side of a unit drives host deck 2 on its own channel until switched back.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "app/ZvPlayerParameters.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/framework/ZvPluginClock.h"

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr int32_t kLayerDeck = 2;
constexpr uint8_t kLayerLed = 2;
constexpr double kLayerHoldOff = 1.0;
constexpr uint32_t LibraryParameter_ToggleWaitlist = 66003;
constexpr uint32_t LibraryParameter_ToggleSmartList = 66004;

} // namespace

float ZvInputHardwareDnHc4500::deckSpeed(int32_t d) const
{
    uint32_t offset = 0;
    const bool stretch = readParameter(uint32_t(d), PlayerParameter_TimeStretchEnabled, &offset) == 1.0f;
    return readParameter(uint32_t(d), stretch ? PlayerParameter_Tempo : PlayerParameter_Pitch, &offset);
}

void ZvInputHardwareDnHc4500::libraryButton(int32_t d, bool pressed)
{
    DenonDeckState& deck = state_.decks[size_t(d)];
    if (deck.deck3Layer.load() && deck.shiftHeld)
        deck.libraryUsed = false;
    deck.libraryHeld = pressed;
    if (deck.libraryUsed) {
        if (!pressed)
            deck.libraryUsed = false;
        return;
    }
    if (pressed && deck.shiftHeld && d != kPrelistenDeck && state_.model != int32_t(DenonModel::s1200)) {
        switchLayer(d);
        return;
    }
    if (deck.altHeld) {
        if (pressed) {
            writeParameter(kLibraryElement, LibraryParameter_ToggleSmartList, 1.0f, 0);
            deck.altUsed = true;
        }
        return;
    }
    if (!pressed && !deck.shiftHeld)
        writeParameter(kLibraryElement, LibraryParameter_ToggleWaitlist, 1.0f, 0);
}

void ZvInputHardwareDnHc4500::switchLayer(int32_t d)
{
    DenonDeckState& layer = state_.decks[size_t(kLayerDeck)];
    const auto clearShift = [this] {
        for (int32_t r = 0; r <= kLayerDeck; ++r)
            state_.decks[size_t(r)].shiftHeld = false;
    };
    if (d != kLayerDeck || !layer.deck3Layer.load()) {
        const int32_t s = d;
        if (s > 1 || state_.decks[size_t(1 - s)].deck3Layer.load())
            return;
        DenonDeckState& side = state_.decks[size_t(s)];
        side.midiChannel = -1;
        side.deck3Layer = true;
        clearShift();
        layer.libraryUsed = true;
        const float sideSpeed = deckSpeed(s);
        const float layerSpeed = deckSpeed(kLayerDeck);
        // The layer's deck talks on the side's own channel, wherever the unit's channels start.
        state_.deckToChannel[size_t(kLayerDeck)] = midiChannel_ + s;
        layer.midiChannel = midiChannel_ + s;
        state_.deckToChannel[size_t(s)] = -1;
        layer.pitchPickup = layer.mixerMode.load() ? -2 : (sideSpeed < layerSpeed ? -1 : 1);
        layer.deck3Layer = true;
        postNumbers(&resyncDeckPosted, {kLayerDeck, layer.midiChannel, 0});
        postNumbers(&postedLed, {layer.midiChannel, kLayerLed, kLedOn});
        if (state_.isMotorised()) {
            platterHoldOff(kLayerDeck, kLayerHoldOff);
            postNumbers(&showJogModePosted, {kLayerDeck});
        }
        return;
    }
    postNumbers(&postedLed, {layer.midiChannel, kLayerLed, kLedOff});
    int32_t s = -1;
    if (state_.decks[0].deck3Layer.load())
        s = 0;
    else if (state_.decks[1].deck3Layer.load())
        s = 1;
    if (s == -1)
        return;
    DenonDeckState& side = state_.decks[size_t(s)];
    side.deck3Layer = false;
    layer.deck3Layer = false;
    layer.midiChannel = kLayerDeck;
    side.midiChannel = midiChannel_ + s;
    state_.deckToChannel[size_t(s)] = midiChannel_ + s;
    state_.deckToChannel[size_t(kLayerDeck)] = -1;
    const float sideSpeed = deckSpeed(s);
    const float layerSpeed = deckSpeed(kLayerDeck);
    side.pitchPickup = side.mixerMode.load() ? -2 : (sideSpeed > layerSpeed ? -1 : 1);
    postNumbers(&resyncDeckPosted, {s, side.midiChannel, 0});
    if (state_.isMotorised()) {
        platterHoldOff(s, kLayerHoldOff);
        postNumbers(&showJogModePosted, {s});
    }
    clearShift();
    side.libraryUsed = true;
}

} // namespace Zelvora::Denon
