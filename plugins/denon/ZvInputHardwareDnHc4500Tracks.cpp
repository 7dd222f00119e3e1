// Track feedback of ZvInputHardwareDnHc4500: a load or an unload the host reports is read on the
// thread that started the plug-in and shown on the unit thread: artist and title, the file-type
// icons, the hot-cue LEDs and the emptied fields of an unloaded deck.
#include "plugins/denon/ZvInputHardwareDnHc4500.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonTrackPaths.h"
#include "plugins/framework/ZvPluginClock.h"

namespace Zelvora::Denon {

using namespace AudioUnit;

namespace {

// Stored in platterHoldOff by readTrackPosted, next to the clock time at which the hold-off
// starts.
constexpr double kLoadHoldOff = 1.0;
constexpr uint8_t kMp3Icon = 16;
constexpr uint8_t kWavIcon = 17;
// Hot cues take every second LED from here: cue 0 is 17, cue 1 is 19, cue 2 is 21. The WAV icon is
// also 17, but it goes through setLedForModel, while these go through setLed.
constexpr uint8_t kFirstHotCueLed = 17;
constexpr uint8_t kEmptyNumberHigh = 0x40;
constexpr uint8_t kEmptyNumberLow = 0x41;
constexpr uint8_t kEmptyNumberCode = 0x6F;
constexpr int32_t kBlankNumberField = -101;
constexpr float kBlankPitchField = 11000.0f;

// resyncTrackShownPosted's arguments: the deck, the channel of the re-sync, its run state, its
// length in frames, then what its track shows.
enum ResyncArgument : uint32_t
{
    // The order has to match the array resyncTrackPosted builds. The summary stays last because it
    // fills kDenonSummaryItems slots starting at index 4, so a new argument goes before it.
    resyncDeckArgument,
    resyncChannelArgument,
    resyncRunArgument,
    resyncFramesArgument,
    resyncSummaryArgument,
};

} // namespace

// Only the track length is stored here directly. Track changes are handed to ownerThread_ as a
// boxed deck number, and readTrackPosted fetches the track there.
void ZvInputHardwareDnHc4500::propertyChanged(int32_t d, const ZvAudioUnitEvent& event)
{
    if (d < 0 || d >= kHostDecks)
        return;
    DenonDeckState& deck = state_.decks[size_t(d)];
    // A deck without a channel is ignored unless its deck3Layer flag is set.
    if (state_.deckToChannel[size_t(d)] == -1 && !deck.deck3Layer.load())
        return;
    ZvAudioUnit* player = state_.controller(uint32_t(d));
    ZvObjectPtr<ZvObject> value;
    switch (event.id) {
    case PlayerProperty_Track:
        // Loads arrive as the load-ready report; this one only tells of an unload.
        if (!deck.trackLoaded.load() || !player)
            return;
        // value stays null only when the player gives no track. If one is still there, the event
        // is dropped and the load-ready report covers it.
        player->getProperty(value, PlayerProperty_Track, 0, 0);
        if (!value)
            ownerThread_->performSelector(&readTrackPosted, ZvArray::arrayWithObject(ZvNumber::numberWithInt(d).get()).get(), this);
        return;
    // Unlike the unload case there is no trackLoaded test, so a new track loaded over an old one
    // is read as well.
    case PlayerProperty_NotifyToInputPlugins_LoadReady:
    case LibraryProperty_CasePlayerTrack:
        ownerThread_->performSelector(&readTrackPosted, ZvArray::arrayWithObject(ZvNumber::numberWithInt(d).get()).get(), this);
        return;
    case PlayerProperty_DetectedTrackLength:
    case PlayerProperty_EstimtedTrackLength:
        if (player)
            player->getProperty(value, event.id, 0, 0);
        // The kind is checked before the cast. A missing or non-numeric answer leaves the previous
        // length in place.
        if (value && value->isKindOfClass(&ZvNumber::classRecord))
            deck.trackFrames = static_cast<ZvNumber*>(value.get())->floatValue();
        return;
    default:
        return;
    }
}

// Builds one flat array, the caller's items first and the summary behind them. The receiving
// function must therefore start reading the summary at the number of items passed: 1 for
// trackChangedPosted, 4 for resyncTrackShownPosted.
void ZvInputHardwareDnHc4500::postWithSummary(Threads::ZvThreadFunction function, std::initializer_list<ZvObject*> items,
                                              const DenonTrackSummary& summary)
{
    ZvObjectPtr<ZvMutableArray> arguments = ZvMutableArray::arrayWithCapacity(uint32_t(items.size()) + kDenonSummaryItems);
    for (ZvObject* item : items)
        arguments->addObject(item);
    denonAddSummary(arguments.get(), summary);
    post(function, ZvObjectPtr<ZvArray>(arguments.get()));
}

// The prelisten deck has its track in the library element, the other decks in the player element
// of the same number. The result is null when the controller is absent or gives no track, and
// callers pass that on to denonTrackSummary.
ZvObjectPtr<ZvObject> ZvInputHardwareDnHc4500::deckTrack(int32_t d) const
{
    ZvObjectPtr<ZvObject> track;
    if (d == kPrelistenDeck) {
        if (ZvAudioUnit* library = state_.controller(kLibraryElement))
            library->getProperty(track, LibraryProperty_CasePlayerTrack, 0, 0);
    } else if (ZvAudioUnit* player = state_.controller(uint32_t(d))) {
        player->getProperty(track, PlayerProperty_Track, 0, 0);
    }
    return track;
}

int32_t ZvInputHardwareDnHc4500::readTrackPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < 1)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    if (d < 0 || d >= kHostDecks)
        return 0;
    const ZvObjectPtr<ZvObject> track = unit->deckTrack(d);
    // The deck number object is passed on as item 0, so the summary begins at index 1.
    unit->postWithSummary(&trackChangedPosted, {array->objectAtIndex(0)},
                          denonTrackSummary(track.get(), unit->state_.samplePeriod.load()));
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    // Set for unloads as well as loads, since both come through this function.
    deck.platterHoldOff = kLoadHoldOff;
    deck.platterHoldOffStart = ZvPluginClock::now();
    return 0;
}

// Three cases meet here: a loaded deck became empty, a track is present, or an empty deck was
// reported empty again. The last skips both branches and redraws the stored icons and text lines
// unchanged.
int32_t ZvInputHardwareDnHc4500::trackChangedPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < 1 + kDenonSummaryItems)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    if (d < 0 || d >= kHostDecks)
        return 0;
    const DenonTrackSummary summary = denonSummaryAt(array, 1);
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    DenonMidiOutput& output = unit->output_;
    const int32_t channel = deck.midiChannel;
    deck.shownFrames = deck.shownSeconds = deck.shownMinutes = kTimeCacheCleared;
    deck.cueReference = 0;
    // Compares the new state with the old one, so trackLoaded may only be overwritten after this
    // test.
    if (!summary.loaded && deck.trackLoaded.load()) {
        deck.mp3File = false;
        deck.wavFile = false;
        unit->clearIndicatorCache(d);
        unit->resyncDeck(d, channel, false);
        output.showTime(d, channel, -1.0f, deck.displayFrames);
        output.showRing(d, channel, 0.0f, false, -1.0f, false);
        // 0xB0 is the MIDI control change status and its low four bits carry the channel, so
        // channel 2 sends 0xB2. The deck number is sent counting from one.
        output.sendMidi(uint8_t(0xB0 + channel), kEmptyNumberHigh, uint8_t(d + 1));
        output.sendMidi(uint8_t(0xB0 + channel), kEmptyNumberLow, kEmptyNumberCode);
        // Replaces the kTimeCacheCleared marks set above; on the load path those marks remain.
        deck.shownFrames = deck.shownSeconds = deck.shownMinutes = 0;
        deck.line1Text = ZvString::stringWithWideChars(u"[Empty]");
        deck.line2Text = nullptr;
        deck.stutterActive = false;
        deck.lowTimeWarning = false;
    } else if (summary.loaded) {
        deck.cueReference = summary.cueReference;
        deck.wavFile = summary.wavFile;
        deck.mp3File = summary.mp3File;
        deck.line1Text = summary.artist;
        deck.line2Text = summary.title;
        if (d == kPrelistenDeck) {
            output.showNumber(channel, kBlankNumberField);
            output.showPitch(channel, kBlankPitchField, false);
            output.setLedForModel(channel, 5, kSegmentOff);
            output.setLedForModel(channel, 4, kSegmentOff);
        }
    }
    output.setLedForModel(channel, kMp3Icon, deck.mp3File ? kSegmentOn : kSegmentOff);
    output.setLedForModel(channel, kWavIcon, deck.wavFile ? kSegmentOn : kSegmentOff);
    deck.trackLoaded = summary.loaded;
    // All hot-cue LEDs go dark first, so none stays lit from the previous track. Only the cues
    // present in the new one are lit again below.
    for (size_t cue = 0; cue < deck.hotCuePresent.size(); ++cue)
        output.setLed(channel, kFirstHotCueLed + 2 * int32_t(cue), kLedOff);
    if (summary.loaded && d != kPrelistenDeck) {
        for (size_t cue = 0; cue < deck.hotCuePresent.size(); ++cue) {
            deck.hotCuePresent[cue] = summary.hotCuePresent[cue];
            if (summary.hotCuePresent[cue])
                output.setLed(channel, kFirstHotCueLed + 2 * int32_t(cue), kLedOn);
        }
    }
    // In mixer mode the lines are not sent to the display here. They become an overlay lasting
    // kOverlayTicks.
    if (deck.mixerMode.load()) {
        deck.overlayLine1 = deck.line1Text;
        deck.overlayLine2 = deck.line2Text;
        deck.overlayTicks = kOverlayTicks;
    } else {
        output.showText(channel, deck.line1Text.get(), 1);
        output.showText(channel, deck.line2Text.get(), 2);
        // A filter page these lines covered draws its title again when it next shows.
        deck.overlayLine1 = nullptr;
    }
    deck.fieldsDirty = true;
    return 0;
}

// First half of a re-sync: reads track, length and run state, then posts them to
// resyncTrackShownPosted. The channel in item 1 is passed along unread, so that the second half
// can tell whether the deck has moved meanwhile.
int32_t ZvInputHardwareDnHc4500::resyncTrackPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < 2)
        return 0;
    const int32_t d = static_cast<ZvNumber*>(array->objectAtIndex(0))->intValue();
    if (d < 0 || d >= kHostDecks)
        return 0;
    const ZvObjectPtr<ZvObject> track = unit->deckTrack(d);
    const DenonTrackSummary summary = denonTrackSummary(track.get(), unit->state_.samplePeriod.load());
    // An empty deck reports zero frames and not running, without any parameter being read.
    float frames = 0.0f;
    bool running = false;
    if (summary.loaded) {
        uint32_t offset = 0;
        const bool prelisten = d == kPrelistenDeck;
        const uint32_t element = prelisten ? kLibraryElement : uint32_t(d);
        frames = unit->readParameter(element, prelisten ? LibraryParameter_TotalFrames : uint32_t(PlayerParameter_TotalFrames),
                                     &offset);
        running = unit->readParameter(element, prelisten ? LibraryParameter_Run : uint32_t(PlayerParameter_Run), &offset)
                  == 1.0f;
    }
    // The boxed temporaries live until this call ends, and the array is filled within it, so the
    // raw pointers in the list stay valid long enough.
    unit->postWithSummary(&resyncTrackShownPosted,
                          {array->objectAtIndex(0), array->objectAtIndex(1), ZvNumber::numberWithBool(running).get(),
                           ZvNumber::numberWithDouble(frames).get()},
                          summary);
    return 0;
}

int32_t ZvInputHardwareDnHc4500::resyncTrackShownPosted(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() < resyncSummaryArgument + kDenonSummaryItems)
        return 0;
    const auto numberAt = [array](uint32_t index) { return static_cast<ZvNumber*>(array->objectAtIndex(index)); };
    const int32_t d = numberAt(resyncDeckArgument)->intValue();
    if (d < 0 || d >= kHostDecks)
        return 0;
    // The channel the re-sync was requested for, which may differ from the deck's present one.
    const int32_t channel = numberAt(resyncChannelArgument)->intValue();
    const DenonTrackSummary summary = denonSummaryAt(array, resyncSummaryArgument);
    DenonDeckState& deck = unit->state_.decks[size_t(d)];
    DenonMidiOutput& output = unit->output_;
    // A deck switched away meanwhile keeps its screen for the re-sync the switch brings.
    const bool shown = deck.midiChannel.load() == channel;
    // Track state, length and text lines are stored even when the deck has changed channel; only
    // the output depends on shown.
    deck.trackLoaded = summary.loaded;
    if (summary.loaded) {
        deck.trackFrames = numberAt(resyncFramesArgument)->floatValue();
        // The channel needs its own test because a deck without one, at -1, would still match a
        // request made for -1.
        if (channel >= 0 && shown) {
            const bool running = numberAt(resyncRunArgument)->boolValue();
            // The two LEDs are opposites: a running deck lights 39 and darkens 38, a stopped one
            // the reverse.
            deck.led39Lit = running;
            deck.led38Lit = !running;
            output.setLed(channel, 38, deck.led38Lit ? kLedOn : kLedOff);
            output.setLed(channel, 39, deck.led39Lit ? kLedOn : kLedOff);
        }
        deck.line1Text = summary.artist;
        deck.line2Text = summary.title;
    } else {
        deck.line1Text = ZvString::stringWithWideChars(u"[Empty]");
        deck.line2Text = nullptr;
    }
    if (!shown)
        return 0;
    // The re-sync drew the deck's filter page or mixer screen before this read came back; the
    // lines alone would cover it.
    if (d < kPrelistenDeck) {
        unit->restoreScreen(d);
        return 0;
    }
    // Player decks have returned above, so only the prelisten deck writes its lines directly.
    output.showText(channel, deck.line1Text.get(), 1);
    output.showText(channel, deck.line2Text.get(), 2);
    return 0;
}

} // namespace Zelvora::Denon
