// What the controls of the deck's panels do: each sends its action code and itself; most end as
// parameter changes at the pending offset of what they read. The beat-grid editor's buttons
// ask before they store or drop an edited grid, write it to the library (and the file's tag)
// and reload the track. Main thread.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerEffectsView.h"
#include "app/ZvControllerFilterView.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerServices.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/tags/ZvTags.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "gui/ZvControl.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

enum Action : int32_t {
    kActionMixerPlay = 600,
    kActionPress = 1000,
    kActionRelease = 1001,
    kActionToggle = 1002,
    kActionSlider = 1003,
    kActionWaveform = 1004,
    kActionWaveformDrag = 1005,
    kActionPopUp = 1006,
    kActionLoad = 1008,
    kActionTransport = 1009,
    kActionCueList = 20000,
};

enum Tag : int32_t {
    kTagFastReverse = 100,
    kTagFastForward = 101,
    kTagReverse = 102,
    kTagMatchFirst = 105,
    kTagMatchLast = 107,
    kTagGridReset = 110,
    kTagGridEditing = 111,
    kTagGridCommit = 112,
    kTagGridUndoCopy = 113,
    kTagGridUndo = 114,
    kTagTapMode = 116,
    kTagVinylAbsolute = 1001,
};

constexpr uint32_t kReleaseDelay = 64;
constexpr float kGridQuestionSeconds = 900.0f;
constexpr double kShortTapSeconds = 0.25;
constexpr float kShortTapJump = 220500.0f;
constexpr float kAmplitudeStep = 0.5f;
constexpr float kFrequencyStep = 1.5f;
constexpr float kLevelStep = 0.1f;
constexpr uint32_t kThreeBandFilter = 7;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

float numberIn(ZvObject* object) noexcept
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(object)->floatValue()
                                                                     : 0.0f;
}

bool ask(const char16_t* message) { return Gui::ZvRunAlert(text(u"Confirmation").get(), text(message).get(), false, true); }

void showError(const char16_t* message) { Gui::ZvRunAlert(text(u"Error").get(), text(message).get(), true, false); }

// A play length text ("mm:ss.hh") with no digit other than 0 is no length.
bool hasPlayLength(ZvTrack* track)
{
    ZvObjectPtr<ZvString> length = track->playLength();
    if (!length)
        return false;
    const std::string value = length->UTF8String();
    return std::any_of(value.begin(), value.end(), [](char c) { return c >= '1' && c <= '9'; });
}

// A bar is every eighth line of the grid, a line every half beat.
constexpr size_t kLinesPerBar = 8;

int32_t wordAt(const ZvData* grid, size_t index)
{
    int32_t word = 0;
    std::memcpy(&word, grid->bytes() + index * sizeof(word), sizeof(word));
    return word;
}

// The edit moves positions only: word by word each line takes back its kind from the stored
// grid (a bar mark is stored negated), when the edit has as many words, and a closing 0 word
// stays. A line the edit moved before the track's first frame has no stored form and is left
// out, the lines after it keeping their kinds; any other line on that frame is stored as frame
// 1, as a 0 word ends the list.
ZvObjectPtr<ZvMutableData> storedForm(const ZvData* edited, const ZvData* stored, const std::vector<bool>& beforeStart)
{
    const size_t count = edited->length() / sizeof(int32_t);
    const bool kinds = stored && stored->length() == edited->length();
    ZvObjectPtr<ZvMutableData> words = ZvMutableData::dataWithCapacity(edited->length());
    for (size_t i = 0; i < count; ++i) {
        if (i < beforeStart.size() && beforeStart[i])
            continue;
        const int32_t edit = wordAt(edited, i);
        const int32_t kind = kinds ? wordAt(stored, i) : edit;
        const int32_t frame = std::max(edit == INT32_MIN ? INT32_MAX : std::abs(edit), 1);
        const int32_t word = kind == 0 && i + 1 == count ? 0 : kind < 0 ? -frame : frame;
        words->appendBytes(&word, sizeof(word));
    }
    return words;
}

bool saveToTagPreference()
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    ZvObjectPtr<ZvObject> value = preferences ? preferences->objectForKey(text(u"SaveToTag").get()) : nullptr;
    return numberIn(value.get()) != 0.0f;
}

// Reads of the deck's parameters that keep the pending offset of the last read, which the
// sets after them use.
struct PendingRead
{
    ZvControllerPlayer* deck;
    uint32_t element = 0;
    float value = 0.0f;
    uint32_t offset = 0;
    float operator()(uint32_t id)
    {
        deck->getScheduledParameter(id, kZvAudioUnitScopeGlobal, element, &value, &offset);
        return value;
    }
};

} // namespace

void ZvControllerPlayer::stopAutoplayFromPanel()
{
    // Only the two decks autoplay drives stop it.
    if (playerValue(P::PlayUnitParameter_ClockSlot) <= 1.0f)
        stopLibraryAutoPlay();
}

bool ZvControllerPlayer::performAction(int32_t action, ZvObject* sender)
{
    auto* control = dynamic_cast<Gui::ZvControl*>(sender);
    if (!control)
        return true;
    const int32_t tag = control->tag();
    const float v = control->floatValue();
    const auto id = uint32_t(tag);
    PendingRead read{this};
    float& value = read.value;
    uint32_t& offset = read.offset;
    auto toggle = [&](uint32_t delay) {
        read(id);
        setOwn(id, 1.0f - value, offset + delay);
    };
    switch (action) {
    case kActionMixerPlay:
        if (!hasTrack())
            break;
        read(PlayerParameter_Run);
        setOwn(PlayerParameter_Run, 1.0f - value, offset);
        read(PlayerParameter_ActiveCueAndPosition);
        setOwn(PlayerParameter_ActiveCueAndPosition, float(control->intValue()), offset);
        break;
    case kActionPress:
        if (tag >= kTagMatchFirst && tag <= kTagMatchLast)
            setOwn(PlayerParameter_MatchToPlayer, float(tag - kTagMatchFirst + 1), 0, 1);
        else if (id == PlayerParameter_Run)
            playButtonAction();
        else if (id == PlayerParameter_Make4BeatLoopCueAtCurrentPosition)
            setOwn(id, 1.0f);
        else if (id == PlayerParameter_ReLoop)
            setOwn(read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Normal) ? PlayerParameter_ReLoop : PlayerParameter_PlayMode,
                   read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::Normal) ? 1.0f : 0.0f);
        else if (id == PlayerParameter_PitchFadeStep)
            brakeButtonAction();
        else {
            read(id);
            setOwn(id, 1.0f, offset);
        }
        break;
    case kActionRelease:
        if (tag == kTagGridReset || tag == kTagGridCommit || tag == kTagGridUndoCopy || tag == kTagGridUndo) {
            gridButtonAction(tag);
        } else if (id == PlayerParameter_VstEdit1 || id == PlayerParameter_VstEdit2) {
            toggle(kReleaseDelay);
        } else {
            read(id);
            setOwn(id, 0.0f, offset + kReleaseDelay);
        }
        break;
    case kActionToggle:
        if (tag == kTagGridEditing) {
            if (waveView_)
                setGridEditing(!waveView_->isBeatGridEditing());
        } else if (tag == kTagTapMode) {
            if (waveView_)
                setTapMode(!waveView_->isTapMode());
        } else if (tag == kTagVinylAbsolute) {
            toggleVinylAbsolute();
        } else if (id == PlayerParameter_TimeStretchEnabled || id == PlayerParameter_SyncToMaster ||
                   id == PlayerParameter_HQTimeStretchEnabled || id == PlayerParameter_QuantizeDisabled) {
            if (id == PlayerParameter_TimeStretchEnabled && !controlState_.unsynced)
                setOwn(PlayerParameter_HL_Speed, 1.0f, 0, 1);
            toggle(0);
            const auto deck = int32_t(read(PlayerParameter_BpmIdInMaster));
            saveSettingsForKey(ZvString::stringWithFormat(u"Player%d", deck).get());
        } else {
            toggle(0);
        }
        break;
    case kActionSlider:
        if (id == PlayerParameter_Pitch || id == PlayerParameter_Tempo) {
            if (!controlState_.unsynced)
                setOwn(PlayerParameter_HL_Speed, 1.0f, 0, 1);
            if (read(PlayerParameter_SyncToMaster) == 1.0f && read(PlayerParameter_QuantizeDisabled) == 0.0f) {
                setOwn(PlayerParameter_BeatGridPhase, std::clamp(v, -10.0f, 10.0f) * 0.1f);
            } else {
                read(id);
                setOwn(id, v * 0.01f + 1.0f, offset);
            }
        } else if (id == PlayerParameter_FilterFreq) {
            filterPanelAction();
        } else {
            read(id);
            setOwn(id, v, offset);
        }
        break;
    case kActionWaveform:
        if (id == PlayerParameter_MouseScratchOn) {
            waveformPress(v);
        } else {
            read(id);
            setOwn(id, v, offset);
        }
        break;
    case kActionWaveformDrag:
        if (id == PlayerParameter_MouseScratchOn)
            waveformDrag(v);
        break;
    case kActionPopUp:
        if (id == PlayerParameter_FilterType) {
            read(id);
            if (filterView_)
                setOwn(id, float(filterView_->filterType()), offset + kReleaseDelay);
        } else if (id == PlayerParameter_VstSelect) {
            // A pop-up's value is its selection: the slot rides in its reset value.
            const auto slot = int32_t(control->rawFloat());
            ZvObjectPtr<ZvString> name = pluginsView_ ? pluginsView_->selectedPluginName(slot) : nullptr;
            // A dismissed menu (or the loaded effect chosen again) keeps the effect and its settings.
            ZvObjectPtr<ZvString> loaded = slot == 0 || slot == 1 ? loadedPluginId(uint32_t(slot)) : nullptr;
            if (name && !(loaded && loaded->isEqualToString(name.get())))
                setProperty(PlayerProperty_VstPlugIn, kZvAudioUnitScopeGlobal, uint32_t(slot), name.get());
        } else {
            read(id);
            setOwn(id, v, offset);
        }
        break;
    case kActionLoad: {
        if (id == PlayerProperty_Track && ZvControlDown() && !ZvShiftDown()) {
            setProperty(PlayerProperty_Track, kZvAudioUnitScopeGlobal, 0, nullptr);
            break;
        }
        ZvObjectPtr<ZvObject> selected;
        if (ZvController* library = engineController(ZvEngine::kElementLibrary))
            library->getProperty(selected, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, kZvAudioUnitScopeGlobal, 0);
        setProperty(id, kZvAudioUnitScopeGlobal, 0, selected.get());
        break;
    }
    case kActionTransport:
        transportAction(tag, false);
        break;
    case kActionCueList:
        if (!hasTrack())
            break;
        stopAutoplayFromPanel();
        if (playerView_)
            hotCueJump(playerView_->selectedCueRow());
        break;
    default:
        break;
    }
    return true;
}

void ZvControllerPlayer::playButtonAction()
{
    if (!hasTrack())
        return;
    stopAutoplayFromPanel();
    panelCueHeld_ = false;
    PendingRead read{this};
    uint32_t& offset = read.offset;
    if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    if (read(PlayerParameter_PitchFadeStep) != 0.0f) {
        // A running brake or drag is cancelled, nothing more.
        setOwn(PlayerParameter_PitchFadeStep, 0.0f, offset);
        return;
    }
    if (read(PlayerParameter_Studder) != 1.0f) {
        setOwn(PlayerParameter_Studder, 1.0f, offset);
        setOwn(PlayerParameter_Run, 1.0f, offset);
        return;
    }
    const bool shift = ZvShiftDown();
    const bool control = ZvControlDown();
    if (shift && !control) {
        const float cue = read(PlayerParameter_CuePosition);
        setOwn(PlayerParameter_Position, cue, offset);
        setOwn(PlayerParameter_Run, 1.0f, offset);
        return;
    }
    if (read(PlayerParameter_Run) == 1.0f) {
        setOwn(PlayerParameter_Run, 0.0f, offset);
        return;
    }
    const bool synced = (shift && control) || (read(PlayerParameter_QuantizeDisabled) == 0.0f &&
                                               read(PlayerParameter_Cue) == 1.0f);
    setOwn(synced ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run, 1.0f, offset);
}

void ZvControllerPlayer::brakeButtonAction()
{
    if (!hasTrack() || readScheduled(PlayerParameter_Studder) != 1.0f)
        return;
    if (readScheduled(PlayerParameter_Run) != 1.0f) {
        // A power-on start.
        paused_.store(false);
        if (playerView_) {
            playerView_->setPlayState(true);
            playerView_->setCueState(false);
        }
        setOwn(PlayerParameter_StartDrag, 1.0f);
        setOwn(PlayerParameter_Run, 1.0f);
        return;
    }
    const float step = readScheduled(PlayerParameter_PitchFadeStep);
    setOwn(step < 0.0f ? PlayerParameter_StartDrag : PlayerParameter_StartBrake, 1.0f);
}

void ZvControllerPlayer::hotCueJump(int32_t index)
{
    if (index < 0)
        return;
    PendingRead read{this};
    uint32_t& offset = read.offset;
    if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
    if (read(PlayerParameter_PitchFadeStep) != 0.0f)
        setOwn(PlayerParameter_PitchFadeStep, 0.0f, offset);
    if (read(PlayerParameter_Studder) != 1.0f) {
        setOwn(PlayerParameter_Studder, 1.0f, offset);
        setOwn(PlayerParameter_Run, 1.0f, offset);
    }
    if (float(index) < read(PlayerParameter_CueCount)) {
        setOwn(PlayerParameter_ActiveCueAndPosition, float(index), offset);
        const bool quantized = read(PlayerParameter_QuantizeDisabled) == 0.0f;
        setOwn(quantized ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run, 1.0f, offset);
    }
}

void ZvControllerPlayer::transportAction(int32_t tag, bool)
{
    PendingRead read{this};
    uint32_t& offset = read.offset;
    if (tag == kTagFastForward || tag == kTagFastReverse) {
        const float direction = tag == kTagFastForward ? 1.0f : -1.0f;
        bool pressed = false;
        if (playerView_) {
            if (tag == kTagFastForward) {
                playerView_->setFastForwardPressed(!playerView_->isFastForwardPressed());
                pressed = playerView_->isFastForwardPressed();
            } else {
                playerView_->setFastReversePressed(!playerView_->isFastReversePressed());
                pressed = playerView_->isFastReversePressed();
            }
        }
        const bool running = read(PlayerParameter_Run) == 1.0f;
        const float cue = read(PlayerParameter_Cue);
        const float stutter = read(PlayerParameter_Studder);
        if (!running && cue == 0.0f && pressed) {
            setOwn(PlayerParameter_Studder, 0.0f, offset);
            setOwn(PlayerParameter_Run, 1.0f, offset);
        } else if (running && stutter != 1.0f && pressed) {
            setOwn(PlayerParameter_StudderStep, direction * 88.0f, offset);
        } else if (!running && stutter == 1.0f && pressed) {
            const float moved = read(PlayerParameter_Position) + direction * 200.0f;
            setOwn(PlayerParameter_CuePosition, moved, offset);
            setOwn(PlayerParameter_Position, moved, offset);
        } else if (ZvShiftDown() && !ZvControlDown() && read(PlayerParameter_IsScratchOn) != 1.0f) {
            const double now = ZvControllerTimeNow();
            if (pressed) {
                if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
                    setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
                panelSeekPressTime_ = now;
            } else if (now - panelSeekPressTime_ < kShortTapSeconds) {
                setOwn(PlayerParameter_PitchBend, 1.0f, offset);
                const float position = read(PlayerParameter_Position);
                setOwn(PlayerParameter_Position, position + direction * kShortTapJump, offset);
            }
            if (running && stutter == 1.0f)
                setOwn(PlayerParameter_PitchBend, pressed ? direction * 10.0f : 1.0f, offset);
        } else if (running && stutter == 1.0f) {
            const bool pitchMode = read(PlayerParameter_TimeStretchEnabled) != 1.0f ||
                                   read(PlayerParameter_JogMotorizedScratchOn) == 1.0f;
            setOwn(pitchMode ? PlayerParameter_PitchBend : PlayerParameter_TempoBend,
                   pressed ? 1.0f + direction * 0.02f : 1.0f, offset, 2);
        }
        return;
    }
    if (tag == kTagReverse) {
        const bool pressed = effectsView_ && effectsView_->buttonState(1);
        if (read(PlayerParameter_PitchFadeStep) != 0.0f)
            setOwn(PlayerParameter_PitchFadeStep, 0.0f, offset);
        if (read(PlayerParameter_Run) != 1.0f)
            return;
        if (pressed) {
            if (read(PlayerParameter_Direction) == -1.0f)
                setOwn(PlayerParameter_Direction, 1.0f, offset);
            setOwn(PlayerParameter_PlayMode, read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll) ? playModeValue(ZvPlayMode::Normal) : playModeValue(ZvPlayMode::ReverseRoll), offset);
        } else if (read(PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll)) {
            setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal), offset);
        }
        return;
    }
    if (tag == int32_t(PlayerParameter_Cue)) {
        cueButtonAction();
        return;
    }
    if (tag == int32_t(PlayerParameter_JumpBeatForward) || tag == int32_t(PlayerParameter_JumpBeatBack)) {
        const bool down = effectsView_ && effectsView_->buttonState(tag == int32_t(PlayerParameter_JumpBeatForward) ? 2 : 3);
        const bool half = ZvShiftDown() && ZvControlDown();
        setOwn(uint32_t(tag), down ? (half ? 0.5f : 1.0f) : 0.0f);
    }
}

void ZvControllerPlayer::cueButtonAction()
{
    if (!hasTrack())
        return;
    const bool pressed = playerView_ && playerView_->isCuePressed();
    if (!pressed) {
        if (panelCueHeld_) {
            panelCueHeld_ = false;
            setOwn(PlayerParameter_Cue, 1.0f);
        }
        return;
    }
    stopAutoplayFromPanel();
    if (readScheduled(PlayerParameter_PitchFadeStep) != 0.0f)
        setOwn(PlayerParameter_PitchFadeStep, 0.0f);
    const bool shift = ZvShiftDown();
    const bool control = ZvControlDown();
    if (shift && control) {
        setOwn(PlayerParameter_Cue, 1.0f);
        setOwn(PlayerParameter_JumpToAutoCue, 1.0f);
    } else if (readScheduled(PlayerParameter_Run) != 1.0f && !paused_.load()) {
        // Cue-play while the button is held.
        setOwn(PlayerParameter_Position, readScheduled(PlayerParameter_CuePosition));
        setOwn(PlayerParameter_Run, 1.0f);
        panelCueHeld_ = true;
    } else if (shift) {
        setOwn(PlayerParameter_PunchInCue, readScheduled(PlayerParameter_ActiveCue));
    } else {
        setOwn(PlayerParameter_Cue, 1.0f);
    }
}

void ZvControllerPlayer::toggleVinylAbsolute()
{
    if (readScheduled(PlayerParameter_SyncToMaster) != 0.0f)
        return;
    ZvObjectPtr<ZvDictionary> settings = ZvPluginSettings(ZvInputServer::kVinylInputName);
    if (!settings)
        return;
    const auto deck = int32_t(readScheduled(PlayerParameter_BpmIdInMaster));
    ZvObjectPtr<ZvString> key = ZvString::stringWithFormat(u"%S%d", text(u"TimeCodeAbsOnOff").get(), deck);
    const bool on = ZvPluginSettingIsOn(settings.get(), key.get());
    ZvSetPluginSettings(ZvInputServer::kVinylInputName,
                        ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithBool(!on).get(), key.get()).get());
    // Listeners see the vinyl switch again and show the new mode.
    float value = 0.0f;
    uint32_t offset = 0;
    getScheduledParameter(PlayerParameter_VinylScratchOn, kZvAudioUnitScopeGlobal, 0, &value, &offset);
    setOwn(PlayerParameter_VinylScratchOn, value, offset);
}

void ZvControllerPlayer::filterPanelAction()
{
    if (!filterView_)
        return;
    const auto type = uint32_t(int32_t(readScheduled(PlayerParameter_FilterType)));
    PendingRead read{this, type};
    uint32_t& offset = read.offset;
    auto sendBand = [&](int32_t band, uint32_t amplitudeId, uint32_t frequencyId) {
        const float decibels = filterView_->amplitudeDecibels(band);
        if (std::fabs(decibels - read(amplitudeId)) >= kAmplitudeStep)
            setOwn(amplitudeId, decibels, offset, type);
        const float index = filterView_->frequencyPercent(band) / 100.0f * 120.0f;
        if (std::fabs(index - read(frequencyId)) > kFrequencyStep)
            setOwn(frequencyId, index, offset + kReleaseDelay, type);
    };
    if (type != kThreeBandFilter) {
        sendBand(0, PlayerParameter_FilterAmplitude, PlayerParameter_FilterFreqIdx);
    } else {
        sendBand(0, PlayerParameter_FilterAmplitudeMid, PlayerParameter_FilterFreqIdxMid);
        sendBand(1, PlayerParameter_FilterAmplitude, PlayerParameter_FilterFreqIdx);
        sendBand(2, PlayerParameter_FilterAmplitudeHigh, PlayerParameter_FilterFreqIdxHigh);
    }
    const float wet = filterView_->wetLevelPercent() * 0.01f;
    if (std::fabs(wet - read(PlayerParameter_FilterWetLevel)) >= kLevelStep)
        setOwn(PlayerParameter_FilterWetLevel, wet, offset + kReleaseDelay, type);
    const float bandwidth = filterView_->bandwidth(0);
    if (std::fabs(bandwidth - read(PlayerParameter_FilterBandWidth)) >= kLevelStep)
        setOwn(PlayerParameter_FilterBandWidth, bandwidth, offset + kReleaseDelay, type);
}

void ZvControllerPlayer::waveformPress(float)
{
    if (!waveView_)
        return;
    const bool pressed = waveView_->isZoomedWaveformPressed();
    if (scrubbing_ && !pressed) {
        // The release ends the scrub whatever changed while it was held (Ctrl, autoplay, the
        // track): the deck stands again where it is heard, unless Play or Cue took it over.
        scrubbing_ = false;
        dragOriginPending_ = true;
        if (readScheduled(PlayerParameter_Studder) != 1.0f) {
            setOwn(PlayerParameter_Run, 0.0f);
            setOwn(PlayerParameter_Studder, 1.0f);
        }
        return;
    }
    if (!hasTrack())
        return;
    if (ZvControlDown() && !ZvShiftDown()) {
        if (!pressed)
            gridEntryOrExit();
        return;
    }
    if (waveView_->isBeatGridEditShown() || readScheduled(PlayerParameter_VinylScratchOn) == 1.0f ||
        readScheduled(PlayerParameter_JogMotorizedScratchOn) == 1.0f || libraryAutoPlay() == 1.0f)
        return;
    if ((readScheduled(PlayerParameter_Run) != 1.0f || paused_.load()) && pressed) {
        // The user scrubs a standing deck.
        setOwn(PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        setOwn(PlayerParameter_Studder, 0.0f);
        setOwn(PlayerParameter_Run, 1.0f);
        scrubbing_ = true;
        return;
    }
    float value = 0.0f;
    uint32_t offset = 0;
    getScheduledParameter(PlayerParameter_MouseScratchOn, kZvAudioUnitScopeGlobal, 0, &value, &offset);
    setOwn(PlayerParameter_MouseScratchOn, pressed ? 1.0f : 0.0f, offset);
    if (!pressed)
        dragOriginPending_ = true;
}

void ZvControllerPlayer::waveformDrag(float v)
{
    if (!hasTrack() || !waveView_ || readScheduled(PlayerParameter_VinylScratchOn) == 1.0f)
        return;
    const bool gridShown = waveView_->isBeatGridEditShown();
    if (ZvControlDown() && !ZvShiftDown() && !gridShown)
        return;
    if (gridShown) {
        // With the grid shown the panel reports how far the mouse moved since its press: each
        // drag moves the beats by that from where the drags before it left them.
        waveView_->dragBeats(v);
        installEditedGrid();
        return;
    }
    float stutter = 0.0f;
    uint32_t offset = 0;
    getScheduledParameter(PlayerParameter_Studder, kZvAudioUnitScopeGlobal, 0, &stutter, &offset);
    if (stutter == 1.0f) {
        setOwn(PlayerParameter_Scratch, v, offset);
        return;
    }
    if (dragOriginPending_) {
        dragOrigin_ = v;
        dragOriginPending_ = false;
    }
    setOwn(PlayerParameter_StudderStep, v - dragOrigin_, offset);
    dragOrigin_ = v;
}

// ---- Beat-grid editing

void ZvControllerPlayer::reloadTrack()
{
    ZvObjectPtr<ZvTrack> loaded = track();
    postLoad(nullptr, false);
    if (loaded) {
        trackLoading_.store(true);
        postLoad(loaded.get(), false);
    }
}

ZvObjectPtr<ZvMutableData> ZvControllerPlayer::editedTrackGrid(std::vector<bool>* beforeStart)
{
    ZvObjectPtr<ZvData> edited = waveView_->editedBeatGrid();
    ZvObjectPtr<ZvMutableData> frames = ZvMutableData::dataWithData(edited ? edited.get() : ZvData::data().get());
    const size_t count = frames->length() / sizeof(int32_t);
    if (beforeStart)
        beforeStart->assign(count, false);
    // A line dragged before the track's first frame goes on as 0, which the player counts no
    // beat from; its negative word would read as a bar mark after the start.
    for (size_t i = 0; i < count; ++i) {
        if (wordAt(frames.get(), i) >= 0)
            continue;
        const int32_t none = 0;
        std::memcpy(frames->mutableBytes() + i * sizeof(none), &none, sizeof(none));
        if (beforeStart)
            (*beforeStart)[i] = true;
    }
    ZvObjectPtr<ZvMutableData> words = playerUnit()->sourceGridFrames(frames.get());
    // A grid made from taps carries its own bars; any other edit keeps each line's kind in the
    // grid the panel was given, whatever grid the deck played by in between (a tapped one
    // before an Undo).
    const bool tapped = tapBarLine_ >= 0;
    if (!tapped && panelGridBars_.size() != count)
        return words;
    for (size_t i = 0; i < count; ++i) {
        const int32_t word = wordAt(words.get(), i);
        const bool bar = tapped ? int32_t(i % kLinesPerBar) == tapBarLine_ : panelGridBars_[i];
        const int32_t kind = bar ? -std::abs(word) : std::abs(word);
        std::memcpy(words->mutableBytes() + i * sizeof(kind), &kind, sizeof(kind));
    }
    return words;
}

void ZvControllerPlayer::panelGridGiven()
{
    tapBarLine_ = -1;
    undoTapBarLine_ = -1;
    panelGridBars_.clear();
    ZvObjectPtr<ZvData> given = waveView_ ? waveView_->editedBeatGrid() : nullptr;
    if (!given)
        return;
    // The deck has just installed this grid, so its bar marks are this grid's.
    ZvObjectPtr<ZvMutableData> words = playerUnit()->sourceGridFrames(given.get());
    for (size_t i = 0; i < words->length() / sizeof(int32_t); ++i)
        panelGridBars_.push_back(wordAt(words.get(), i) < 0);
}

int32_t ZvControllerPlayer::tappedBarLine(int32_t firstTap)
{
    ZvObjectPtr<ZvData> lines = waveView_->editedBeatGrid();
    ZvObjectPtr<ZvMutableData> kinds = editedTrackGrid();
    const size_t count = lines ? std::min(lines->length(), kinds->length()) / sizeof(int32_t) : 0;
    if (count == 0)
        return -1;
    auto miss = [&](size_t i) { return std::llabs(int64_t(wordAt(lines.get(), i)) - firstTap); };
    size_t tapped = 0;
    for (size_t i = 1; i < count; ++i) {
        if (miss(i) < miss(tapped))
            tapped = i;
    }
    // The deck's bar before the first tap's line, else the first after it, else that line.
    std::optional<size_t> bar;
    for (size_t i = 0; i < count; ++i) {
        if (wordAt(kinds.get(), i) < 0 && (!bar || i <= tapped))
            bar = i;
    }
    size_t phase = bar.value_or(tapped);
    // Bars one line on make the first tap a whole beat where the deck's bars make it an off-beat.
    if ((tapped > phase ? tapped - phase : phase - tapped) % 2 != 0)
        ++phase;
    return int32_t(phase % kLinesPerBar);
}

void ZvControllerPlayer::installEditedGrid()
{
    // While taps are recorded the panel holds taps, not a grid: the deck keeps the grid it had.
    if (waveView_->isTapMode())
        return;
    playerUnit_->setProperty(P::PlayUnitProperty_BeatGridInPlace, kZvAudioUnitScopeGlobal, 0, editedTrackGrid().get());
}

void ZvControllerPlayer::setTapMode(bool on)
{
    // The first tap, which decides the beats of the grid made from the taps. Without a tap the
    // panel's first word stays at the lead-in's start; a tap before the track's first frame is
    // negative too, but later.
    std::optional<int32_t> firstTap;
    if (!on && waveView_->isTapMode()) {
        ZvObjectPtr<ZvData> taps = waveView_->editedBeatGrid();
        if (taps && taps->length() >= sizeof(int32_t) && wordAt(taps.get(), 0) > -P::kLeadInFrames)
            firstTap = wordAt(taps.get(), 0);
    }
    waveView_->setTapMode(on);
    // Off, the panel shows the grid made from the taps (or the loaded one without a tap): the deck
    // plays by it from now on, as by a drag's.
    if (on || waveView_->isTapMode())
        return;
    // The bars are found against the grid the taps replace, with the kinds it has now.
    tapBarLine_ = firstTap ? tappedBarLine(*firstTap) : -1;
    // Without a tap the panel went back to the grid as loaded, its undo copy too.
    if (!firstTap)
        undoTapBarLine_ = -1;
    installEditedGrid();
}

void ZvControllerPlayer::setGridEditing(bool on)
{
    // "Man" goes with tapping: the taps end, and their grid is made, before editing ends.
    if (!on && waveView_->isBeatGridEditing() && waveView_->isTapMode())
        setTapMode(false);
    waveView_->setBeatGridEditing(on);
    gridEditMode_.store(waveView_->isBeatGridEditing());
}

void ZvControllerPlayer::showGrid()
{
    waveView_->showBeatGridEdit(true);
    if (waveView_->isBeatGridEditShown()) {
        dragOriginPending_ = true;
        waveView_->setDragLimit(10.0f * std::trunc(playerValue(P::PlayUnitParameter_FramesPerBeat)));
    }
}

void ZvControllerPlayer::gridEntryOrExit()
{
    if (readScheduled(PlayerParameter_Run) == 1.0f)
        return;
    if (waveView_->isBeatGridEditShown()) {
        // Editing ends with the editor, or Shift anywhere would tap the hidden grid.
        if (waveView_->isBeatGridEditing())
            setGridEditing(false);
        waveView_->showBeatGridEdit(false);
        return;
    }
    ZvObjectPtr<ZvTrack> loaded = track();
    if (!loaded)
        return;
    ZvObjectPtr<ZvObject> grid;
    playerUnit_->getProperty(grid, P::PlayUnitProperty_BeatGrid, kZvAudioUnitScopeGlobal, 0);
    if (!hasPlayLength(loaded.get())) {
        showError(u"Track length data missing, scan track, reload player and try again!");
        return;
    }
    if (!grid || !grid->isKindOfClass(&ZvData::classRecord) || static_cast<ZvData*>(grid.get())->length() == 0) {
        showError(u"Beatgrid not found, scan track, reload player and try again!");
        return;
    }
    ZvObjectPtr<ZvObject> perPoint;
    playerUnit_->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0);
    const uint32_t rate = sampleRate();
    const float seconds = rate ? readScheduled(PlayerParameter_TotalFrames) / float(rate) : 0.0f;
    if (numberIn(perPoint.get()) == kGridFramesPerPoint || seconds >= kGridQuestionSeconds) {
        showGrid();
        return;
    }
    if (!ask(u"Enter grid edit mode ?"))
        return;
    playerUnit_->setProperty(P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0,
                             ZvNumber::numberWithFloat(kGridFramesPerPoint, 2).get());
    reloadTrack();
    showGrid();
}

void ZvControllerPlayer::gridButtonAction(int32_t tag)
{
    if (!waveView_)
        return;
    auto setFramesPerPoint = [&](float frames) {
        playerUnit_->setProperty(P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0,
                                 ZvNumber::numberWithFloat(frames, 2).get());
    };
    switch (tag) {
    case kTagGridUndoCopy:
        // Taps still being recorded are no grid to keep: their grid is made first.
        if (waveView_->isTapMode())
            setTapMode(false);
        waveView_->saveUndoCopy();
        undoTapBarLine_ = tapBarLine_;
        break;
    case kTagGridUndo:
        // The taps end; the copy replaces their grid.
        if (waveView_->isTapMode())
            setTapMode(false);
        waveView_->undo();
        // The deck plays by the grid the panel shows again, with that grid's kinds.
        tapBarLine_ = undoTapBarLine_;
        installEditedGrid();
        break;
    case kTagGridReset:
        if (!ask(u"Reset to saved beatgrid in database ?"))
            break;
        waveView_->resetBeatGrid();
        waveView_->showBeatGridEdit(false);
        tapBarLine_ = -1;
        undoTapBarLine_ = -1;
        installEditedGrid();
        setFramesPerPoint(kNormalFramesPerPoint);
        reloadTrack();
        break;
    case kTagGridCommit: {
        if (!ask(u"Commit changes to database ?"))
            break;
        // Taps still being recorded are no grid to store: their grid is made first.
        if (waveView_->isTapMode())
            setTapMode(false);
        waveView_->showBeatGridEdit(false);
        std::vector<bool> beforeStart;
        ZvObjectPtr<ZvMutableData> grid = editedTrackGrid(&beforeStart);
        ZvObjectPtr<ZvTrack> loaded = track();
        if (loaded && grid) {
            // A grid made from taps carries its own kinds, not those of the grid it replaced.
            grid = storedForm(grid.get(), tapBarLine_ >= 0 ? nullptr : loaded->beatGrid().get(), beforeStart);
            if (saveToTagPreference()) {
                ZvObjectPtr<ZvString> path = loaded->path();
                // A failed tag write is not reported: the library keeps the grid.
                if (ZvObjectPtr<Tags::ZvTags> tags = path ? Tags::ZvTags::tagsWithPath(path.get()) : nullptr)
                    tags->setTag(grid.get(), text(u"tagBeatGrid").get());
            }
            loaded->setBeatGrid(grid.get());
        }
        ZvObjectPtr<ZvObject> perPoint;
        playerUnit_->getProperty(perPoint, P::PlayUnitProperty_WaveformResolution, kZvAudioUnitScopeGlobal, 0);
        if (numberIn(perPoint.get()) == kGridFramesPerPoint) {
            setFramesPerPoint(kNormalFramesPerPoint);
            reloadTrack();
        }
        break;
    }
    default:
        break;
    }
}
