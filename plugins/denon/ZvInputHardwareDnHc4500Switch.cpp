// Deck switching and host events of ZvInputHardwareDnHc4500: the deck-select button moves a
// unit on to the next host deck no other unit drives; the new deck's track is read on the
// thread that started the plug-in and shown on the unit thread. Host events find their deck
// and reach the settings pages.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonIdentity.h"
#include "plugins/denon/DenonTrackPaths.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cmath>

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

constexpr double kSwitchHoldOff = 1.0;
// The rotation runs over decks 0 to 2.
constexpr int32_t kSwitchableDecks = 3;
constexpr int32_t kFocusSlots = 6;
constexpr int32_t kPickupArmed = -2;
constexpr uint32_t kParameterEvent = 0;
constexpr uint32_t kPropertyEvent = 3;

// switchShownPosted's arguments: the new deck, the focus offset, the deck's run state, the
// second deck's track, then what the new deck's track shows.
enum SwitchArgument : uint32_t
{
    switchDeckArgument,
    switchFocusArgument,
    switchRunArgument,
    switchSecondLoadedArgument,
    switchSummaryArgument,
};

// Checks neither the index nor the object's class, so callers test the array's count first.
int32_t intAt(const ZvArray* array, uint32_t index)
{
    return static_cast<ZvNumber*>(array->objectAtIndex(index))->intValue();
}

} // namespace

// Gives up all decks of this unit, claims the next free one and posts the rest: switchTrackPosted
// reads the track on the owner thread, then switchShownPosted draws on the unit thread. p is the
// deck whose button was pressed.
void ZvInputHardwareDnHc4500::switchDeck(int32_t p)
{
    if (p < 0 || p >= kDeckRecords)
        return;
    // unitsForDecks is shared by the units. Releasing and claiming under one lock keeps two units
    // from taking the same deck.
    std::lock_guard lock(unitForDeckMutex);
    // Must be worked out before the loop clears deckToChannel. It is 1 when the deck before p also
    // has a channel, so that p is the second deck of a pair, and it later moves the library focus
    // to that deck.
    const int32_t k = p >= 1 && state_.deckToChannel[size_t(p - 1)] != -1 ? 1 : 0;
    const double now = ZvPluginClock::now();
    for (int32_t i = 0; i < kHostDecks; ++i) {
        DenonDeckState& record = state_.decks[size_t(i)];
        state_.deckToChannel[size_t(i)] = -1;
        record.midiChannel = -1;
        record.fieldsDirty = false;
        // Decks driven by another unit keep their entry; only this unit's claims are dropped, and
        // scratching is switched off on them first.
        if (unitsForDecks[size_t(i)] == this) {
            if (i < kSwitchableDecks)
                writeParameter(uint32_t(i), scratchParameterId_, 0.0f, 0, 0, scratchParameterElement_);
            unitsForDecks[size_t(i)] = nullptr;
        }
        // All deck records are held off for a second, which suspends their timed steps while the
        // switch is under way.
        record.platterHoldOff = kSwitchHoldOff;
        record.platterHoldOffStart = now;
    }
    motorStartPending_ = true;

    const int32_t c = midiChannel_;
    const auto takenByAnother = [this](int32_t deck) {
        ZvInputHardwareDnHc4500* driver = unitsForDecks[size_t(deck)];
        return driver && driver != this;
    };
    // Starts one past the current deck and moves on at most twice, so all three decks are tried.
    // From deck 1 the order is 2, 0, 1: when the other two are taken the unit comes back to its
    // own deck.
    int32_t n = (state_.channelToDeck[size_t(c)] + 1) % kSwitchableDecks;
    for (int32_t turn = 0; turn < 2 && takenByAnother(n); ++turn)
        n = (n + 1) % kSwitchableDecks;
    // channelToDeck, deckToChannel, unitsForDecks and the record's midiChannel describe the same
    // link and have to change together.
    state_.channelToDeck[size_t(c)] = n;
    unitsForDecks[size_t(n)] = this;
    state_.deckToChannel[size_t(n)] = c;
    DenonDeckState& next = state_.decks[size_t(n)];
    next.midiChannel = c;
    // The new deck takes over the old one's target speed, and its pickup is armed, which makes
    // blinkTick flash the takeover LEDs.
    next.targetSpeed = state_.decks[size_t(p)].targetSpeed.load();
    next.pitchPickup = kPickupArmed;
    next.fieldsDirty = true;
    // A two-deck unit uses the next channel for the deck after n. With n at 2 that is deck 3.
    if (state_.model == int32_t(DenonModel::hs5500) && c + 1 < kMidiChannels) {
        state_.channelToDeck[size_t(c + 1)] = n + 1;
        state_.deckToChannel[size_t(n + 1)] = c + 1;
        state_.decks[size_t(n + 1)].midiChannel = c + 1;
        state_.decks[size_t(n + 1)].fieldsDirty = true;
    }
    // Tracks are read where they live; what they show goes to the unit thread from there.
    ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(ZvNumber::numberWithInt(n).get(),
                                                               ZvNumber::numberWithInt(k).get(), nullptr);
    ownerThread_->performSelector(&switchTrackPosted, arguments.get(), this);
}

// Runs on the owner thread and only reads from the host; the deck records are left to the unit
// thread, which gets the results by a second post.
int32_t ZvInputHardwareDnHc4500::switchTrackPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < 2)
        return 0;
    const int32_t n = intAt(array, 0);
    // Gives a null track when the element has no controller or the property yields nothing.
    const auto trackOf = [unit](uint32_t element, uint32_t id) {
        ZvObjectPtr<ZvObject> track;
        if (ZvAudioUnit* controller = unit->state_.controller(element))
            controller->getProperty(track, id, 0, 0);
        return track;
    };
    const ZvObjectPtr<ZvObject> track = trackOf(uint32_t(n), PlayerProperty_Track);
    const DenonTrackSummary summary = denonTrackSummary(track.get(), unit->state_.samplePeriod.load());
    bool secondLoaded = false;
    if (unit->state_.model == int32_t(DenonModel::hs5500)) {
        // The prelisten deck has no player of its own, so its track comes from the library element
        // under another property.
        secondLoaded = n + 1 == kPrelistenDeck ? bool(trackOf(kLibraryElement, LibraryProperty_CasePlayerTrack))
                                               : bool(trackOf(uint32_t(n + 1), PlayerProperty_Track));
    }
    uint32_t offset = 0;
    const bool running = unit->readParameter(uint32_t(n), PlayerParameter_Run, &offset) == 1.0f;

    // The focus offset is passed on as it came. These four items fill the places before
    // switchSummaryArgument.
    unit->postWithSummary(&switchShownPosted,
                          {ZvNumber::numberWithInt(n).get(), array->objectAtIndex(1),
                           ZvNumber::numberWithBool(running).get(), ZvNumber::numberWithBool(secondLoaded).get()},
                          summary);
    return 0;
}

int32_t ZvInputHardwareDnHc4500::switchShownPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < switchSummaryArgument + kDenonSummaryItems)
        return 0;
    const int32_t n = intAt(array, switchDeckArgument);
    const int32_t k = intAt(array, switchFocusArgument);
    DenonUnitState& state = unit->state_;
    DenonDeckState& deck = state.decks[size_t(n)];
    // A later switch has moved on already; its own posts draw.
    if (deck.midiChannel.load() == -1)
        return 0;
    const DenonTrackSummary summary = denonSummaryAt(array, switchSummaryArgument);
    // The record has to be filled before resyncDeck below, which draws the lines and LEDs from it.
    deck.trackLoaded = summary.loaded;
    deck.line1Text = summary.artist;
    deck.line2Text = summary.title;
    deck.cueReference = summary.cueReference;
    for (size_t cue = 0; cue < deck.hotCuePresent.size(); ++cue)
        deck.hotCuePresent[cue] = summary.hotCuePresent[cue];
    deck.led39Lit = intAt(array, switchRunArgument) != 0;
    const bool twoDecks = state.model == int32_t(DenonModel::hs5500);
    // The second deck gets just its loaded flag here; its resyncDeck call posts a track read of
    // its own.
    if (twoDecks)
        state.decks[size_t(n + 1)].trackLoaded = intAt(array, switchSecondLoadedArgument) != 0;

    const int32_t last = twoDecks ? n + 1 : n;
    for (int32_t d = n; d <= last; ++d) {
        DenonDeckState& record = state.decks[size_t(d)];
        unit->resyncDeck(d, record.midiChannel, false);
        if (state.isMotorised()) {
            // The hold-off starts again from the moment of drawing, since the one set in
            // switchDeck has been running during both posts.
            record.platterHoldOff = kSwitchHoldOff;
            record.platterHoldOffStart = ZvPluginClock::now();
            unit->showJogMode(d);
        }
    }
    // Deck and focus slot move by the same offset, and the slot wraps: startDeck_ 5 with offset 1
    // gives slot 0.
    unit->setLibraryFocus(n + k, (unit->startDeck_ + k) % kFocusSlots);
    return 0;
}

// Finds the deck whose controller sent the event and hands the event on with it. An event from
// another unit goes on with deck -1; kinds other than parameter and property are dropped.
void ZvInputHardwareDnHc4500::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    int32_t deck = -1;
    for (uint32_t element = 0; element < uint32_t(kHostDecks) && deck == -1; ++element) {
        // Testing for null first keeps an event without a unit from matching an element without a
        // controller.
        if (ZvAudioUnit* controller = state_.controller(element); controller && controller == event->unit)
            deck = int32_t(element);
    }
    if (event->kind == kParameterEvent)
        parameterChanged(deck, *event, event->value);
    else if (event->kind == kPropertyEvent)
        propertyChanged(deck, *event);
}

} // namespace Zelvora::Denon
