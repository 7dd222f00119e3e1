// The deck's reactions to changes of its own parameters and properties and of its player's:
// the panels follow every change, whoever made it; the vinyl settings go to the vinyl plug-in,
// VST editors open and close, a waiting track loads on Cue, and player values are published
// as deck properties. Main thread (the deck's event listener), except the beat grid (4011),
// which arrives on the player's worker and touches only the waveform panel's data setters.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerEffectsView.h"
#include "app/ZvControllerFilterView.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerServices.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

// Keeps the deck's panels, settings and published properties in step with changes of its own state
// and of its player unit. Events enter at audioUnitEvent, which sends property changes to
// reactToProperty and the deck's parameters to reactToParameter. Some reactions write parameters
// themselves, such as the end of a pitch fade or the values taken over when sync goes off. The
// track path report from the player completes a load or a restart and is then published as the
// deck's track property. Work for the waveform panel that arrives on another thread is passed to
// the main thread by showWaveProperty.
constexpr uint32_t kThreeBandFilter = 7;
// The filter unit's parameters of a band.
constexpr uint32_t kFilterFrequencyIndex = 2;
constexpr uint32_t kFilterAmplitude = 3;
constexpr uint32_t kFilterBandwidth = 4;
constexpr uint32_t kFilterWetLevel = 5;
// The mid and high parameters are read for the three-band type; its low band uses the same ids as
// the single band of the other types.
constexpr uint32_t kFilterAmplitudeMid = 6;
constexpr uint32_t kFilterAmplitudeHigh = 7;
constexpr uint32_t kFilterFrequencyIndexMid = 10;
constexpr uint32_t kFilterFrequencyIndexHigh = 11;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

float numberIn(ZvObject* object) noexcept
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object)->floatValue()
                                                                     : 0.0f;
}

// Maps -16 to 16 decibels onto 0 to 100, so 0 dB stands at 50.
float amplitudePercent(float decibels) noexcept { return (decibels + 16.0f) * 0.03125f * 100.0f; }
// Maps the indexes 1 to 120 onto 0 to 100; index 1 gives 0, which is why one is taken off first.
float frequencyPercent(float index) noexcept { return (index - 1.0f) / 119.0f * 100.0f; }

// The match button (0 or 1) of deck `deck` that stands for deck number `number` (1-3); -1 none.
int32_t matchButton(int32_t deck, int32_t number) noexcept
{
    // Row is the deck's index, column the button. The last deck has its buttons in the order 2, 1,
    // so its button 1 stands for deck 1.
    static constexpr int32_t kButtons[3][2] = {{2, 3}, {1, 3}, {2, 1}};
    if (deck < 0 || deck > 2)
        return -1;
    for (int32_t i = 0; i < 2; ++i)
        if (kButtons[deck][i] == number)
            return i;
    return -1;
}

} // namespace

// Asks the slot's host unit for its plug-in record and takes the id from it. Null means an empty
// slot or a record without a text id.
ZvObjectPtr<ZvString> ZvControllerPlayer::loadedPluginId(uint32_t slot) const
{
    ZvObjectPtr<ZvObject> record;
    effectUnits_[slot]->getProperty(record, VstHostProperty_PlugIn, kZvAudioUnitScopeGlobal, slot);
    if (!record || !record->isKindOfClass(&ZvDictionary::classRecord))
        return nullptr;
    ZvObject* id = static_cast<ZvDictionary*>(record.get())->objectForKey(text(u"PluginID").get());
    return id && id->isKindOfClass(&ZvString::classRecord) ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(id))
                                                           : nullptr;
}

// Property events are handled whichever unit they come from, as reactToProperty sorts them by unit
// itself. Kinds other than property and parameter changes are ignored.
void ZvControllerPlayer::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    if (event->kind == kZvAudioUnitEventPropertyChange) {
        reactToProperty(*event);
        return;
    }
    if (event->kind != kZvAudioUnitEventParameterChange)
        return;
    if (event->unit == playerUnit_.get()) {
        // The player's track length, less the silence past the track, is the deck's total frames.
        if (event->id == P::PlayUnitParameter_TotalFrames)
            parameterListeners().notify(this, PlayerParameter_TotalFrames, 0, 0, trackEndFrame(event->value));
        // Parameters of the player unit end here, since their ids belong to another set and must
        // not be read as the deck's.
        return;
    }
    // The panels are updated before parameterChanged gets the same change.
    reactToParameter(event->id, event->element, event->value);
    parameterChanged(event->id, event->element, event->value);
}

// Writes the step just when a fade is running, which avoids a change event for nothing.
void ZvControllerPlayer::stopPitchFade()
{
    if (readScheduled(PlayerParameter_PitchFadeStep) != 0.0f)
        setOwn(PlayerParameter_PitchFadeStep, 0.0f);
}

// True while the deck is synced and quantized. The slider then stands for the beat grid phase, and
// pitch values must be kept off it.
bool ZvControllerPlayer::pitchSliderShowsPhase()
{
    return readScheduled(PlayerParameter_SyncToMaster) == 1.0f && readScheduled(PlayerParameter_QuantizeDisabled) == 0.0f;
}

// Sets labels and sliders for three cases: synced with quantize, where the pitch slider is the
// phase; not synced, with pitch and tempo; synced without quantize, with neither. The caller
// passes the value that just changed and reads the other one.
void ZvControllerPlayer::showSyncDisplay(float sync, float quantizeDisabled)
{
    if (!playerView_)
        return;
    if (sync == 1.0f && quantizeDisabled == 0.0f) {
        // The pitch slider shifts the beat grid's phase.
        playerView_->setPitchSliderHidden(false);
        playerView_->setPitchLabel(text(u"Phase").get());
        // The phase is shown at ten times its value, as in the reaction to BeatGridPhase, so both
        // paths put the slider in the same place.
        playerView_->setPitch(readScheduled(PlayerParameter_BeatGridPhase) * 10.0f);
        playerView_->setTempoLabel(ZvString::string().get());
        playerView_->setTempoSliderHidden(true);
    } else if (sync != 1.0f) {
        playerView_->setPitchSliderHidden(false);
        // Without sync the deck takes the pitch and tempo the player has at this moment, so its
        // own parameters agree with what is playing. Setting them also brings the sliders up to
        // date through reactToParameter.
        const float pitch = playerValue(P::PlayUnitParameter_Pitch);
        playerView_->setPitchLabel(text(u"Pitch").get());
        setOwn(PlayerParameter_Pitch, pitch);
        playerView_->setTempoSliderHidden(false);
        playerView_->setTempoLabel(text(u"Tempo").get());
        setOwn(PlayerParameter_Tempo, playerValue(P::PlayUnitParameter_Tempo));
    } else {
        playerView_->setPitchLabel(ZvString::string().get());
        playerView_->setPitchSliderHidden(true);
        playerView_->setTempoLabel(ZvString::string().get());
        playerView_->setTempoSliderHidden(true);
    }
}

// Loads the panel with the settings of one filter type. The type number is also the element in the
// filter unit, so each type is read with its own values.
void ZvControllerPlayer::showFilter(int32_t type)
{
    if (!filterView_)
        return;
    // Set first because reactToParameter asks the view for its type to choose the knob for a
    // change.
    filterView_->setFilterType(type);
    auto read = [&](uint32_t parameter, uint32_t element) {
        float value = 0.0f;
        filterUnit_->getParameter(parameter, kZvAudioUnitScopeGlobal, element, &value);
        return value;
    };
    const auto element = uint32_t(type);
    // With three bands the low one is on knob 1, the mid one on knob 0 and the high one on knob 2.
    // The other types have a single band, on knob 0.
    if (element == kThreeBandFilter) {
        filterView_->setAmplitude(amplitudePercent(read(kFilterAmplitude, element)), 1);
        filterView_->setFrequency(frequencyPercent(read(kFilterFrequencyIndex, element)), 1);
        filterView_->setAmplitude(amplitudePercent(read(kFilterAmplitudeMid, element)), 0);
        filterView_->setFrequency(frequencyPercent(read(kFilterFrequencyIndexMid, element)), 0);
        filterView_->setAmplitude(amplitudePercent(read(kFilterAmplitudeHigh, element)), 2);
        filterView_->setFrequency(frequencyPercent(read(kFilterFrequencyIndexHigh, element)), 2);
    } else {
        filterView_->setAmplitude(amplitudePercent(read(kFilterAmplitude, element)), 0);
        filterView_->setFrequency(frequencyPercent(read(kFilterFrequencyIndex, element)), 0);
    }
    filterView_->setWetLevel(read(kFilterWetLevel, element) * 100.0f);
    filterView_->setBandwidth(read(kFilterBandwidth, element));
}

// Brings the Edit button and the editor window in line with the parameter. The window is opened
// and closed by notification, with the slot's unit as the sender and in the dictionary.
void ZvControllerPlayer::showVstEdit(uint32_t slot, float value)
{
    if (!pluginsView_)
        return;
    ZvAudioUnit* unit = effectUnits_[slot].get();
    ZvObjectPtr<ZvObject> effect;
    unit->getProperty(effect, VstHostProperty_Effect, kZvAudioUnitScopeGlobal, 0);
    // A non-zero effect value means that the slot has an effect loaded; without one the button
    // goes off again.
    const bool hasEditor = effect && effect->isKindOfClass(&ZvNumber::classRecord) &&
                           static_cast<ZvNumber*>(effect.get())->longLongValue() != 0;
    if (!hasEditor) {
        pluginsView_->setEditState(int32_t(slot), false);
        return;
    }
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    // The button goes off before the request to close is sent. The notice ZvVstEditorClosed later
    // sets the same state, which does no harm.
    if (value == 0.0f) {
        pluginsView_->setEditState(int32_t(slot), false);
        center->postNotificationName(text(u"ZvVstCloseEditor").get(), unit,
                                     ZvDictionary::dictionaryWithObjectForKey(unit, text(u"ZvVstPlugin").get()).get());
        return;
    }
    // Without an id the editor cannot be named, so neither the button nor the window changes.
    ZvObjectPtr<ZvString> id = loadedPluginId(slot);
    if (!id)
        return;
    pluginsView_->setEditState(int32_t(slot), true);
    pluginsView_->selectPlugin(int32_t(slot), id.get());
    ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(3);
    info->setObjectForKey(unit, text(u"ZvVstPlugin").get());
    info->setObjectForKey(id.get(), text(u"ZvVstPluginName").get());
    // Slots count from 0 and the text from 1, so slot 0 reads "Player Effect 1:" followed by the
    // plug-in's id.
    info->setObjectForKey(ZvString::stringWithFormat(u"Player Effect %d: %S", int32_t(slot + 1), id.get()).get(),
                          text(u"ZvVstDescription").get());
    center->postNotificationName(text(u"ZvVstOpenEditor").get(), unit, info.get());
}

// Updates the panels for one changed parameter. The new value comes as an argument; other
// parameters that matter to the display are read at that moment.
void ZvControllerPlayer::reactToParameter(uint32_t id, uint32_t element, float value)
{
    // In the three-band view the general frequency and amplitude parameters belong to the low
    // band, which is on knob 1 and not 0.
    const bool filterShowsBands = filterView_ && filterView_->filterType() == int32_t(kThreeBandFilter);
    switch (id) {
    case PlayerParameter_Run:
    case PlayerParameter_BeatSyncedRun:
        if (value == 1.0f && waveView_ && waveView_->isBeatGridEditShown())
            waveView_->showBeatGridEdit(false);
        // Play hides the editor and keeps Tap for tapping along the playing deck. A deck that
        // stops, or starts only to stutter, ends Tap as closing the editor does: Shift would
        // tap a grid no one sees.
        if (waveView_ && waveView_->isBeatGridEditing() && !waveView_->isBeatGridEditShown() &&
            (value != 1.0f || readScheduled(PlayerParameter_Studder) != 1.0f))
            setGridEditing(false);
        // Without a track neither the Play nor the Cue lamp may stay lit, so both are put out
        // further down whatever the value.
        if (hasTrack()) {
            if (value == 1.0f) {
                paused_.store(readScheduled(PlayerParameter_Studder) != 1.0f);
                if (paused_.load() && playerView_)
                    playerView_->setCueState(false);
            } else {
                paused_.store(true);
            }
            if (!playerView_)
                break;
            playerView_->setPlayState(value != 0.0f);
            if (!paused_.load())
                playerView_->setCueState(value == 0.0f);
        } else if (playerView_) {
            playerView_->setPlayState(false);
            playerView_->setCueState(false);
        }
        break;
    case PlayerParameter_Cue:
    case PlayerParameter_JumpToAutoCue: {
        // Cue takes back the planned end: with -1 in place updateTick no longer stops the deck at
        // the old mix-out position.
        mixOutPosition_.store(-1.0f);
        autoEndFade_.store(false);
        // Clears the pause and learns in the same step whether there was one, so the Play lamp is
        // corrected just once.
        const bool wasPaused = paused_.exchange(false);
        if (playerView_) {
            // The pause's blink may have left the Play lamp lit.
            if (wasPaused)
                playerView_->setPlayState(readScheduled(PlayerParameter_Run) == 1.0f);
            playerView_->setCueState(value != 0.0f);
        }
        // A track that had to wait goes before the library's next one. If the deck still runs, it
        // stays waiting for a later Cue.
        if (vinylLoadPending_.load()) {
            // The waiting track loads once the deck stands; it is no new request, so the
            // spacing of requests does not drop it.
            if (readNow(PlayerParameter_Run) != 1.0f) {
                ZvObjectPtr<ZvTrack> waiting;
                {
                    // The track is taken out under the lock and loaded after its release, so
                    // nothing of the load runs while trackMutex_ is held.
                    std::lock_guard guard(trackMutex_);
                    waiting = std::move(pendingTrack_);
                }
                // Cleared before the load starts, so a Cue change that the load brings about does
                // not find a waiting track again.
                vinylLoadPending_.store(false);
                loadGuardTicks_.store(0);
                setProperty(PlayerProperty_Track, kZvAudioUnitScopeGlobal, 0, waiting.get());
            }
        } else if (loadNextTrackOnCue_.exchange(false)) {
            // The exchange in the condition uses the request up, so the release of the Cue button
            // does not load a second track.
            if (ZvController* library = engineController(ZvEngine::kElementLibrary)) {
                ZvObjectPtr<ZvObject> next;
                library->getProperty(next, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, kZvAudioUnitScopeGlobal, 0);
                setProperty(PlayerProperty_Track, kZvAudioUnitScopeGlobal, 0, next.get());
                // The step comes after the selected track was read; sent earlier, it could move
                // the selection away from the track meant for this deck.
                library->setParameterAtOffset(LibraryParameter_TrackStep, kZvAudioUnitScopeGlobal, 1, 1.0f, 0);
            }
        }
        break;
    }
    case PlayerParameter_JogScratchOn:
    case PlayerParameter_JogMotorizedScratchOn:
    case PlayerParameter_MouseScratchOn:
        // A scratch mode that goes on or off ends a running pitch fade, which would otherwise keep
        // changing the pitch.
        stopPitchFade();
        break;
    case PlayerParameter_VinylScratchOn: {
        // The index is part of the settings keys, so deck 0 uses "TimeCodeOnOff0" and
        // "TimeCodeAbsOnOff0".
        const auto deck = int32_t(readScheduled(PlayerParameter_BpmIdInMaster));
        if (playerView_) {
            if (ZvObjectPtr<ZvDictionary> settings = ZvPluginSettings(ZvInputServer::kVinylInputName))
                playerView_->setAbsoluteState(ZvPluginSettingIsOn(
                    settings.get(), ZvString::stringWithFormat(u"%S%d", text(u"TimeCodeAbsOnOff").get(), deck).get()));
            playerView_->setVinylState(value != 0.0f);
            if (value == 0.0f)
                pitchDisplayPending_ = true;
        }
        // The vinyl input learns of the switch through its settings, and does so even for a deck
        // without a player panel.
        ZvObjectPtr<ZvDictionary> handed = ZvDictionary::dictionaryWithObjectForKey(
            ZvNumber::numberWithBool(value != 0.0f).get(),
            ZvString::stringWithFormat(u"%S%d", text(u"TimeCodeOnOff").get(), deck).get());
        ZvSetPluginSettings(ZvInputServer::kVinylInputName, handed.get());
        stopPitchFade();
        break;
    }
    case PlayerParameter_SyncToMaster:
        if (playerView_)
            playerView_->setLockState(value == 1.0f);
        // The new sync value comes from the event and the quantize state is read; the next case
        // does it the other way round.
        showSyncDisplay(value, readScheduled(PlayerParameter_QuantizeDisabled));
        break;
    case PlayerParameter_QuantizeDisabled:
        if (playerView_)
            playerView_->setQuantizeState(value == 0.0f);
        showSyncDisplay(readScheduled(PlayerParameter_SyncToMaster), value);
        break;
    case PlayerParameter_BeatGridPhase:
        if (playerView_ && pitchSliderShowsPhase())
            playerView_->setPitch(value * 10.0f);
        break;
    case PlayerParameter_MatchToPlayer:
        if (!playerView_)
            break;
        // 0 means no match and clears both buttons. Otherwise the value is a deck number from 1:
        // on deck 0 a value of 3 lights button 1. matchOnLoad sets a number and then 0, so its
        // light goes out again.
        if (value == 0.0f) {
            playerView_->setMatchState(0, false);
            playerView_->setMatchState(1, false);
        } else if (const int32_t button =
                       matchButton(int32_t(readScheduled(PlayerParameter_BpmIdInMaster)), int32_t(value));
                   button >= 0) {
            playerView_->setMatchState(button, true);
        }
        break;
    case PlayerParameter_TimeStretchEnabled:
        if (playerView_)
            playerView_->setStretchState(value == 1.0f);
        break;
    case PlayerParameter_HQTimeStretchEnabled:
        if (playerView_)
            playerView_->setStretchQuality(value == 1.0f);
        break;
    case PlayerParameter_JumpBeatForward:
        if (effectsView_)
            effectsView_->setButtonState(2, value != 0.0f);
        break;
    case PlayerParameter_JumpBeatBack:
        if (effectsView_)
            effectsView_->setButtonState(3, value != 0.0f);
        break;
    case PlayerParameter_PlayMode:
        // Mode 2 lights the loop button and mode 3 the effects button 1; other modes put both out.
        if (playerView_)
            playerView_->setLoopState(value == 2.0f);
        if (effectsView_)
            effectsView_->setButtonState(1, value == 3.0f);
        break;
    case PlayerParameter_Pitch:
        // The slider that shows the phase takes no pitch: a touch would move the phase to it.
        if (playerView_ && !pitchSliderShowsPhase())
            playerView_->setPitch(value * 100.0f - 100.0f);
        break;
    case PlayerParameter_PitchBend:
    case PlayerParameter_TempoBend:
        if (playerView_) {
            // 1 is no bend and puts out both lamps; above it the upper one lights, below it the
            // lower one.
            playerView_->setBendUpState(value > 1.0f);
            playerView_->setBendDownState(value < 1.0f);
        }
        break;
    case PlayerParameter_Tempo:
        // The factor becomes a percentage around 0, so 1.25 shows as 25 and 0.75 as -25.
        if (playerView_)
            playerView_->setTempo(value * 100.0f - 100.0f);
        break;
    case PlayerParameter_Transpose:
        if (playerView_)
            playerView_->setKey(value);
        break;
    case PlayerParameter_FilterType:
        // Changing the type reloads the whole panel, because each type has its own stored values.
        showFilter(int32_t(value));
        break;
    case PlayerParameter_FilterFreqIdx:
        // This parameter is the low band in the three-band view and the single band elsewhere.
        if (filterView_)
            filterView_->setFrequency(frequencyPercent(value), filterShowsBands ? 1 : 0);
        break;
    case PlayerParameter_FilterAmplitude:
        if (filterView_)
            filterView_->setAmplitude(amplitudePercent(value), filterShowsBands ? 1 : 0);
        break;
    case PlayerParameter_FilterAmplitudeMid:
    case PlayerParameter_FilterAmplitudeHigh:
        // The mid band is on knob 0 and the high one on knob 2, as in showFilter.
        if (filterView_)
            filterView_->setAmplitude(amplitudePercent(value), id == PlayerParameter_FilterAmplitudeMid ? 0 : 2);
        break;
    case PlayerParameter_FilterFreqIdxMid:
    case PlayerParameter_FilterFreqIdxHigh:
        if (filterView_)
            filterView_->setFrequency(frequencyPercent(value), id == PlayerParameter_FilterFreqIdxMid ? 0 : 2);
        break;
    case PlayerParameter_FilterKillLow:
    case PlayerParameter_FilterKillMid:
    case PlayerParameter_FilterKillHigh: {
        // The kill switches show on the panel just for the three-band type, whose bands they
        // silence.
        if (!filterView_ || readScheduled(PlayerParameter_FilterType) != float(kThreeBandFilter))
            break;
        // A kill puts the knob at 0 and leaves the amplitude parameter alone, so lifting it can
        // bring the knob back to the stored value.
        const uint32_t amplitude = id == PlayerParameter_FilterKillLow   ? PlayerParameter_FilterAmplitude
                                   : id == PlayerParameter_FilterKillMid ? PlayerParameter_FilterAmplitudeMid
                                                                         : PlayerParameter_FilterAmplitudeHigh;
        const int32_t band = id == PlayerParameter_FilterKillLow ? 1 : id == PlayerParameter_FilterKillMid ? 0 : 2;
        // Values other than 1 and 0 leave the knob where it is.
        if (value == 1.0f)
            filterView_->setAmplitude(0.0f, band);
        else if (value == 0.0f)
            filterView_->setAmplitude(amplitudePercent(readScheduled(amplitude, kThreeBandFilter)), band);
        break;
    }
    case PlayerParameter_FilterBandWidth:
        if (filterView_)
            filterView_->setBandwidth(value);
        break;
    case PlayerParameter_FilterWetLevel:
        if (filterView_)
            filterView_->setWetLevel(value * 100.0f);
        break;
    case PlayerParameter_VstEdit1:
    case PlayerParameter_VstEdit2:
        showVstEdit(id == PlayerParameter_VstEdit1 ? 0 : 1, value);
        break;
    case PlayerParameter_VstByPass1:
    case PlayerParameter_VstByPass2:
        if (pluginsView_)
            pluginsView_->setBypassState(id == PlayerParameter_VstByPass1 ? 0 : 1, value != 0.0f);
        break;
    default:
        break;
    }
    (void)element;
}

// Handles the deck's own properties first, then those of its player unit. Other units are ignored,
// so their ids cannot be mistaken for the player's.
void ZvControllerPlayer::reactToProperty(const ZvAudioUnitEvent& event)
{
    if (event.unit == this) {
        if (event.id == PlayerProperty_Track) {
            ZvObjectPtr<ZvTrack> loaded = track();
            if (playerView_) {
                // The track is announced once the player has opened it, which can be after a
                // start given as soon as the load was ready (mix now onto a loading deck): the
                // lamp of a deck that plays stays lit.
                if (libraryAutoPlay() == 0.0f)
                    playerView_->setPlayState(readScheduled(PlayerParameter_Run) == 1.0f);
                if (loaded) {
                    ZvObjectPtr<ZvString> artist = loaded->artist();
                    ZvObjectPtr<ZvString> title = loaded->title();
                    const bool hasArtist = artist && artist->length() > 0;
                    const bool hasTitle = title && title->length() > 0;
                    // The title decides what is shown: with an artist it reads "artist - title",
                    // without one the title alone, and a track that has no title gets a blank.
                    if (hasArtist && hasTitle)
                        playerView_->setTitleText(ZvString::stringWithFormat(u"%S - %S", artist.get(), title.get()).get());
                    else if (hasTitle)
                        playerView_->setTitleText(ZvString::stringWithFormat(u"%S ", title.get()).get());
                    else
                        playerView_->setTitleText(text(u" ").get());
                } else {
                    // An unloaded deck is no longer paused. Clearing the flag also ends the
                    // blinking that updateTick keeps up while it is set.
                    if (paused_.exchange(false))
                        playerView_->setPlayState(false);
                    propertyListeners().notify(this, PlayerProperty_NotifyToInputPlugins_PlayerUnloaded,
                                               kZvAudioUnitScopeGlobal, 0);
                    playerView_->setCueState(false);
                }
            }
            refreshPanelSwitches();
        } else if (event.id == PlayerProperty_VstPlugIn && event.element < 2 && pluginsView_) {
            // An empty slot selects the entry "None", so the list does not go on showing the
            // plug-in that was removed.
            ZvObjectPtr<ZvString> id = loadedPluginId(event.element);
            pluginsView_->selectPlugin(int32_t(event.element), id ? id.get() : text(u"None").get());
        }
        return;
    }
    if (event.unit != playerUnit_.get())
        return;
    switch (event.id) {
    case P::PlayUnitProperty_TrackPath: {
        // Read once, because the state is set to none further down while the later tests still
        // need the state on arrival.
        const ZvResume resume = resume_.load();
        // The reload of a restart is in: the deck goes on where it stopped, as it was running.
        const bool resuming = resume == ZvResume::awaitingPath && hasTrack();
        if (resuming) {
            // Its frames come from the track as at a fresh load, at the rate it is read at now:
            // the automatic cue of the list as loaded (first cue active), then the cue steps.
            if (ZvObjectPtr<ZvCues> list = cues())
                list->select(0);
            // loadReady returned early for a restart, so the auto cue it applies to a fresh load
            // is applied here.
            applyLoadReadyAutoCue();
        }
        // Comes after the auto cue and before a cue is made active below, which relies on prepared
        // cues.
        prepareCues();
        std::this_thread::yield();
        ZvObjectPtr<ZvObject> beat;
        // Read through the deck's own property, which asks the player; a length that is not known
        // becomes 0.
        getProperty(beat, PlayerProperty_BeatLength, kZvAudioUnitScopeGlobal, 0);
        beatLengthFrames_.store(numberIn(beat.get()));
        if (resuming) {
            // The restart ends here. The loading flag is cleared too, since loadReady left it set
            // for this case.
            resume_.store(ZvResume::none);
            trackLoading_.store(false);
        }
        // A restart still waiting for its reload or its load-ready takes no cue, as this report is
        // not yet the one that resumes it.
        if (hasTrack() && (resuming || resume == ZvResume::none)) {
            mixOutPosition_.store(-1.0f);
            // In autoplay the track starts at the mix-start cue if it has one, with -1 standing
            // for none; otherwise cue 0 is used.
            const int32_t mixStart = mixStartCueIndex_.load();
            const float cue = libraryAutoPlay() != 0.0f && mixStart != -1 ? float(mixStart) : 0.0f;
            // A resumed deck keeps its place: the cue gives only the loop points and the mark.
            if (resuming)
                setOwn(PlayerParameter_ActiveCue, cue);
            else
                setOwn(PlayerParameter_ActiveCueAndPosition, cue, 0, 1);
            float mode = 0.0f;
            uint32_t offset = 0;
            getScheduledParameter(PlayerParameter_PlayMode, kZvAudioUnitScopeGlobal, 0, &mode, &offset);
            // A new track starts in normal play mode; the mode is written just when it differs.
            // The offset read with it also serves for the phase.
            if (mode != playModeValue(ZvPlayMode::Normal))
                setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
            setOwn(PlayerParameter_BeatGridPhase, 0.0f, offset);
            if (resuming) {
                // The position goes in after the cue and before Run, so the player starts from the
                // saved place. Run goes straight to the player, which is why the deck's listeners
                // are told of it separately below.
                setOwn(PlayerParameter_Position, savedPosition_);
                setPlayer(P::PlayUnitParameter_Run, savedRun_);
            }
            std::this_thread::yield();
        }
        // Published in each case, restart or not, after the cues and the beat length are in place
        // for those who read them now.
        propertyListeners().notify(this, PlayerProperty_Track, kZvAudioUnitScopeGlobal, 0);
        // The track's listeners have shown a standing deck (the Play button off); a resumed one
        // runs on, and they see its Run again.
        if (resuming && savedRun_ != 0.0f)
            parameterListeners().notify(this, PlayerParameter_Run, kZvAudioUnitScopeGlobal, 0, savedRun_);
        break;
    }
    case P::PlayUnitProperty_Bpm:
        propertyListeners().notify(this, PlayerProperty_Bpm, kZvAudioUnitScopeGlobal, event.element);
        break;
    case P::PlayUnitProperty_TrackLength:
    case P::PlayUnitProperty_ExpectedLength: {
        // Gives the panel the length and then publishes it under the deck's own id for a detected
        // or an estimated length.
        showWaveProperty(event.id);
        propertyListeners().notify(this,
                                   event.id == P::PlayUnitProperty_TrackLength ? PlayerProperty_DetectedTrackLength
                                                                               : PlayerProperty_EstimtedTrackLength,
                                   kZvAudioUnitScopeGlobal, 0);
        break;
    }
    case P::PlayUnitProperty_BeatGrid:
        showWaveProperty(event.id);
        break;
    default:
        break;
    }
}

// Reads the named property from the player and gives it to the waveform panel. Called on another
// thread, it sends itself to the main thread first.
void ZvControllerPlayer::showWaveProperty(uint32_t id)
{
    // Panels belong to the main thread; the decoding worker reports lengths and grids on its own.
    if (mainThread_ && Threads::ZvThread::currentThread() != mainThread_) {
        // Just the id crosses over. The values are read when the main thread gets to it, so the
        // panel receives the state of that moment.
        mainThread_->performSelector(&waveViewPropertyOnMainThread, this,
                                     ZvNumber::numberWithUnsignedInt(id).get());
        return;
    }
    if (!waveView_)
        return;
    auto property = [&](uint32_t propertyId) {
        ZvObjectPtr<ZvObject> value;
        playerUnit_->getProperty(value, propertyId, kZvAudioUnitScopeGlobal, 0);
        return value;
    };
    // Both kinds of length go to the overview, and a later report replaces the earlier one.
    if (id != P::PlayUnitProperty_BeatGrid) {
        waveView_->setOverviewLength(int32_t(numberIn(property(id).get())));
        return;
    }
    // The panel gets the deck's grid, with its own bars.
    const float length = numberIn(property(P::PlayUnitProperty_TrackLength).get());
    // The local pointer keeps the grid referenced while the panel is given its data.
    ZvObjectPtr<ZvObject> grid = property(P::PlayUnitProperty_BeatGrid);
    const float perPoint = numberIn(property(P::PlayUnitProperty_WaveformResolution).get());
    // The panel gets the resolution before the grid that goes with it.
    waveView_->setFramesPerPoint(int32_t(perPoint));
    const float bpm = numberIn(property(P::PlayUnitProperty_Bpm).get());
    // A grid needs a known length and BPM; a BPM of 0 would also be a division by zero. The last
    // argument is half a beat in frames: at 44100 and 120 BPM a beat has 22050 frames, so 11025 is
    // passed. If one of them is missing, the panel gets an empty grid, which replaces that of an
    // earlier track.
    if (length != 0.0f && grid && grid->isKindOfClass(&ZvData::classRecord) && bpm != 0.0f) {
        waveView_->setBeatGrid(ZvData::dataWithData(static_cast<ZvData*>(grid.get())).get(), int32_t(length),
                               double(sampleRate()) * 60.0 / double(bpm) * 0.5);
    } else {
        waveView_->setBeatGrid(ZvData::data().get(), 0, 0);
    }
    // Follows an empty grid as well as a real one.
    panelGridGiven();
}

int32_t ZvControllerPlayer::waveViewPropertyOnMainThread(ZvObject* deck, ZvObject* id)
{
    // The id arrives boxed as a number object; without a deck, or with an object of another class,
    // nothing is done.
    if (deck && id && id->isKindOfClass(&ZvNumber::classRecord))
        static_cast<ZvControllerPlayer*>(deck)->showWaveProperty(static_cast<ZvNumber*>(id)->unsignedIntValue());
    return 0;
}
