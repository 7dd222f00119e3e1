// Autoplay: the library controller as an unattended DJ on the first two decks. It keeps one
// deck playing and the other loaded, starts the loaded deck at the playing deck's mix-out point
// while that one fades, matches and then glides the tempo, and reloads the deck that finished.
// The choice of the next track (list order, shuffle or the library view) and the checks that
// make a track playable live here too. GUI thread.
#include "app/library/ZvControllerLibrary.h"

#include "app/ZvControllerServices.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvControllerLibraryView.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordset.h"
#include "library/ZvTrack.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using Zelvora::Recordcase::ZvTrack;

namespace {

constexpr double kChoicePauseSeconds = 10.0;
constexpr double kGlideStepSeconds = 0.5;
constexpr float kGlideStep = 5e-5f;
constexpr float kStartLeadSeconds = 5.0f;
constexpr float kMixNowLeadSeconds = 4.0f;
constexpr float kMixNowLongestSeconds = 10.0f;
// How long past its due time a mix-now start waits for a deck whose track is on the way.
constexpr double kMixNowWaitSeconds = 10.0;
constexpr float kUnknownPosition = 24576.0f;
constexpr uint32_t kCancelRunDelay = 64;
constexpr uint32_t kCancelCueDelay = 128;
constexpr int32_t kMostDraws = 100;
constexpr int32_t kRecentRejections = 10;
constexpr int32_t kDeckSkips = 2;
constexpr int32_t kStaticListBits = 0xF00;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvTrack* asTrack(ZvObject* object)
{
    return object && object->isKindOfClass(&ZvTrack::classRecord) ? static_cast<ZvTrack*>(object) : nullptr;
}

bool samePath(ZvString* a, ZvString* b) { return a && b && a->isEqualToString(b); }

ZvObjectPtr<ZvString> joined(std::initializer_list<const ZvString*> parts)
{
    std::u16string whole;
    for (const ZvString* part : parts)
        if (part)
            whole.append(part->wideChars(), part->length());
    return ZvString::stringWithCharacters(whole.data(), uint32_t(whole.size()));
}

} // namespace

// ---- Decks

AudioUnit::ZvAudioUnit* ZvControllerLibrary::deck(int32_t element) const noexcept
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine && element >= 0 && element <= 2 ? engine->controller(uint32_t(element)) : nullptr;
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::deckTrack(int32_t element) const
{
    AudioUnit::ZvAudioUnit* unit = deck(element);
    if (!unit)
        return nullptr;
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, PlayerProperty_Track, 0, 0);
    return ZvObjectPtr<ZvTrack>(asTrack(value.get()));
}

bool ZvControllerLibrary::deckHoldsPath(int32_t element, ZvString* path) const
{
    ZvObjectPtr<ZvTrack> held = deckTrack(element);
    return held && samePath(held->path().get(), path);
}

float ZvControllerLibrary::deckScheduled(int32_t element, uint32_t id, uint32_t* offset) const
{
    float value = 0.0f;
    uint32_t at = 0;
    if (AudioUnit::ZvAudioUnit* unit = deck(element))
        unit->getScheduledParameter(id, 0, 0, &value, &at);
    if (offset)
        *offset = at;
    return value;
}

void ZvControllerLibrary::deckSet(int32_t element, uint32_t id, float value, uint32_t offset) const
{
    if (AudioUnit::ZvAudioUnit* unit = deck(element))
        unit->setParameterAtOffset(id, 0, 0, value, offset);
}

uint32_t ZvControllerLibrary::deckWithdraw(int32_t element, uint32_t id, float value) const
{
    AudioUnit::ZvAudioUnit* unit = deck(element);
    return unit ? unit->withdrawScheduledParameter(id, 0, 0, value) : 0;
}

void ZvControllerLibrary::loadIntoDeck(int32_t element, ZvTrack* track) const
{
    if (AudioUnit::ZvAudioUnit* unit = deck(element)) {
        unit->setProperty(PlayerProperty_Track, 0, 0, track);
        unit->setParameterAtOffset(PlayerParameter_Pitch, 0, 0, 1.0f, 0);
        unit->setParameterAtOffset(PlayerParameter_Tempo, 0, 0, 1.0f, 0);
    }
}

void ZvControllerLibrary::standDeck(int32_t element) const
{
    AudioUnit::ZvAudioUnit* unit = deck(element);
    float run = 0.0f;
    if (unit && unit->getParameter(PlayerParameter_Run, 0, 0, &run) && run == 1.0f)
        unit->setParameter(PlayerParameter_Run, 0, 0, 0.0f);
}

void ZvControllerLibrary::switchAutoplayOff() { setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0); }

int32_t ZvControllerLibrary::runningDecks(int32_t* running) const
{
    int32_t count = 0;
    for (int32_t element = 0; element <= 2; ++element) {
        if (startTaken(element)) {
            ++count;
            if (running)
                *running = element;
        }
    }
    return count;
}

bool ZvControllerLibrary::startTaken(int32_t element) const
{
    // A locked deck's beat-synced start still waiting counts as a start: asking again would
    // queue another start, each moving the deck on by a beat.
    return deckScheduled(element, PlayerParameter_Run) == 1.0f ||
           deckScheduled(element, PlayerParameter_BeatSyncedRun) == 1.0f;
}

uint32_t ZvControllerLibrary::mixStartId(int32_t element) const
{
    // A plain start from the cue lands wherever the cue sits in the beat: on the playing deck's
    // off-beat as often as on its beat.
    const bool locked = deckScheduled(element, PlayerParameter_SyncToMaster) == 1.0f &&
                        deckScheduled(element, PlayerParameter_QuantizeDisabled) == 0.0f;
    return locked ? PlayerParameter_BeatSyncedRun : PlayerParameter_Run;
}

void ZvControllerLibrary::showAutoplayStatus(ZvTrack* track)
{
    if (!view_)
        return;
    ZvObjectPtr<ZvString> title = track ? track->title() : nullptr;
    if (autoPlayCurrentViewMode_ && autoPlayMode_.load() == 1) {
        view_->setAutoplayStatusText(ZvString::stringWithFormat(u"autoplay: current view, %S", title.get()).get());
        return;
    }
    if (autoplayStatusPrefix_) {
        // Joined, not formatted: a list or title holding "%" shows as written.
        ZvObjectPtr<ZvString> count = ZvString::stringWithFormat(autoplayStatusCount_.get(), autoplayTrackNumber_);
        view_->setAutoplayStatusText(joined({autoplayStatusPrefix_.get(), title.get(), text(u" ").get(), count.get()}).get());
    } else {
        view_->setAutoplayStatusText(nullptr);
    }
    ++autoplayTrackNumber_;
}

// ---- Switching

bool ZvControllerLibrary::setAutoPlay(int32_t mode)
{
    if (!view_)
        return false;
    const int32_t previous = autoPlayMode_.load();
    if (previous == 0 && mode != 0)
        autoplayRestart_ = true;
    autoPlayMode_.store(mode);
    // Autoplay takes the decks over from a mix now still waiting for its deck.
    mixNowPendingStart_ = -1;
    autoplayStatusPrefix_ = nullptr;
    autoplayStatusCount_ = nullptr;
    if (mode == 0) {
        autoplayDeck_ = -1;
        autoplayPendingStart_ = -1;
        for (int32_t element = 0; element <= 2; ++element) {
            // Cancel a start that is still waiting in the deck's events, plain or beat-synced
            // (a mix onto a locked deck with quantize), behind the later of them.
            uint32_t pending = 0;
            for (uint32_t start : {PlayerParameter_Run, PlayerParameter_BeatSyncedRun}) {
                uint32_t due = 0;
                deckScheduled(element, start, &due);
                pending = std::max(pending, due);
            }
            if (pending > 0) {
                // Taken back before it applies, the start never sounds and the deck stays on
                // its cue. A stop behind the start lets it play until the stop and leaves the
                // deck past its cue, and would stop a Play pressed after the switch: it goes
                // only to a deck that could not take its start back.
                const uint32_t withdrawn = deckWithdraw(element, PlayerParameter_Run, 1.0f) +
                                           deckWithdraw(element, PlayerParameter_BeatSyncedRun, 1.0f);
                if (withdrawn == 0) {
                    deckSet(element, PlayerParameter_Run, 0.0f, pending + kCancelRunDelay);
                    deckSet(element, PlayerParameter_Cue, 0.0f, pending + kCancelCueDelay);
                }
            }
            deckScheduled(element, PlayerParameter_AutoEndFade, &pending);
            deckWithdraw(element, PlayerParameter_AutoEndFade, 1.0f);
            deckSet(element, PlayerParameter_AutoEndFade, 0.0f, pending + kCancelRunDelay);
        }
        autoplayStartToggle_ = 0;
        view_->setAutoplayStatusText(nullptr);
        return true;
    }
    // A refusal leaves the mode as it was.
    auto refuse = [&] {
        autoPlayMode_.store(previous);
        return false;
    };
    autoplayTrackNumber_ = 1;
    autoplayRecordCount_ = 0;
    autoplayPlayedKeys_.clear();
    ZvObjectPtr<ZvString> countText;
    if (!autoPlayCurrentViewMode_) {
        autoplayList_.clear();
        ZvObjectPtr<Database::ZvRecordset> rows =
            playlist_ ? playlist_->currentListRecordset(countText, autoplayRecordCount_) : nullptr;
        if (!rows)
            return refuse();
        autoplayList_.load(rows.get());
        if (autoplayList_.empty())
            return refuse();
    }
    int32_t running = -1;
    if (runningDecks(&running) >= 2)
        return refuse();
    if (running >= 0) {
        if (ZvObjectPtr<ZvTrack> playing = deckTrack(running))
            if (ZvObjectPtr<ZvNumber> key = playing->key())
                autoplayPlayedKeys_.push_back(key->intValue());
        const int32_t other = running == 0 ? 1 : 0;
        if (!deckTrack(other)) {
            ZvObjectPtr<ZvTrack> next = nextPlayableTrack(false);
            if (!next)
                return refuse();
            loadIntoDeck(other, next.get());
        }
    }
    view_->setAutoplayStatusText(text(mode == 1 ? u"autoplay running..." : u"autoshuffle running...").get());
    if (!autoPlayCurrentViewMode_) {
        ZvObjectPtr<ZvString> list = view_->currentPlaylistName();
        autoplayStatusPrefix_ = joined({text(mode == 1 ? u"autoplay: " : u"autoshuffle: ").get(), list.get(),
                                        text(u", ").get()});
        autoplayStatusCount_ = countText ? countText : ZvString::string();
    }
    return true;
}

// ---- Choosing

ZvObjectPtr<ZvTrack> ZvControllerLibrary::nextPlayableTrack(bool advance)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    int32_t recent = kRecentRejections;
    for (;;) {
        int32_t attempts = std::min(playlist_ ? playlist_->trackCount() : 0, kMostDraws);
        ZvObjectPtr<ZvTrack> candidate;
        bool restart = false;
        while (attempts != 0) {
            candidate = nextAutoplayTrack(advance);
            if (!candidate)
                return nullptr;
            ZvObjectPtr<ZvNumber> flags = candidate->flags();
            ZvObjectPtr<ZvString> path = candidate->path();
            if ((flags && (flags->intValue() & 1)) || !path || !files->isReadableFileAtPath(path.get())) {
                --attempts;
                continue;
            }
            if (deckHoldsPath(0, path.get()) || deckHoldsPath(1, path.get())) {
                // Counted too: a view whose tracks all sit on the decks would draw forever.
                --attempts;
                continue;
            }
            ZvObjectPtr<ZvString> until = candidate->lastPlayedPlusMinutes(autoPlayMinimumRepeatTime_);
            if (until && until->length() > 10 && ZvTimeFromString(until.get()) > ZvControllerLocalNow()) {
                --recent;
                if (recent > 0) {
                    restart = true;
                    break;
                }
            }
            return candidate;
        }
        if (!restart)
            return candidate;
    }
}

int32_t ZvControllerLibrary::listKey()
{
    const int32_t key = autoplayList_.key();
    if (playlist_ && (playlist_->typeOfList(nullptr) & kStaticListBits))
        return playlist_->trackKeyForEntryKey(key);
    return key;
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::listChoice(bool advance)
{
    if (autoplayList_.empty() || !playlist_)
        return nullptr;
    if (!advance && !autoplayList_.moveNext())
        autoplayList_.moveFirst();
    if (!autoplayList_.hasValue())
        autoplayList_.moveFirst();
    int32_t key = listKey();
    auto played = [this](int32_t k) {
        return std::find(autoplayPlayedKeys_.begin(), autoplayPlayedKeys_.end(), k) != autoplayPlayedKeys_.end();
    };
    while (played(key)) {
        if (!autoplayList_.moveNext()) {
            // The whole list was played in this pass: the next pass starts.
            autoplayPlayedKeys_.clear();
            autoplayTrackNumber_ = 1;
            autoplayList_.moveFirst();
            key = listKey();
            break;
        }
        key = listKey();
    }
    if (key == 0) {
        switchAutoplayOff();
        return nullptr;
    }
    ZvObjectPtr<ZvTrack> candidate = playlist_->trackWithKey(key);
    for (int32_t skips = 0; candidate && skips < kDeckSkips; ++skips) {
        ZvObjectPtr<ZvString> path = candidate->path();
        if (!deckHoldsPath(0, path.get()) && !deckHoldsPath(1, path.get()))
            break;
        if (!autoplayList_.moveNext()) {
            autoplayPlayedKeys_.clear();
            return nullptr;
        }
        candidate = playlist_->trackWithKey(listKey());
    }
    return candidate;
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::selectedCandidate()
{
    ZvObjectPtr<ZvObject> value;
    getProperty(value, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 0, 0);
    return ZvObjectPtr<ZvTrack>(asTrack(value.get()));
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::viewChoice()
{
    if (!view_)
        return nullptr;
    ZvObjectPtr<ZvTrack> candidate;
    if (view_->isWaitlistShown()) {
        view_->focusWaitSmartlist();
        candidate = selectedCandidate();
        if (candidate) {
            if (autoPlayMode_.load() != 0 && deleteFromWaitlistOnPlayCountIncrease_ && playlist_) {
                if (ZvObjectPtr<ZvNumber> key = candidate->key())
                    playlist_->removeFromWaitList(key->intValue());
                view_->reloadWaitlist(true);
                view_->focusWaitSmartlist();
            }
            if (deleteFromWaitlistOnPlayCountIncrease_)
                view_->selectFirstRow();
            else
                view_->stepSelectionDown(1, true);
            return candidate;
        }
    }
    view_->focusTracklist();
    ZvObjectPtr<ZvObject> value;
    getProperty(value, LibraryProperty_SelectedTrack, 0, 0);
    candidate = ZvObjectPtr<ZvTrack>(asTrack(value.get()));
    view_->stepSelectionDown(1, true);
    return candidate;
}

ZvObjectPtr<ZvTrack> ZvControllerLibrary::nextAutoplayTrack(bool advance)
{
    if (advance) {
        if (view_ && !autoPlayCurrentViewMode_) {
            for (int32_t n = view_->currentRow(); n > 0; --n) {
                if (!autoplayList_.moveNext()) {
                    autoplayList_.moveFirst();
                    autoplayTrackNumber_ = 1;
                    break;
                }
            }
        }
    } else if (autoPlayMode_.load() == 2) {
        const int32_t count = autoplayRecordCount_;
        int32_t skip = 0;
        if (count > 0)
            skip = std::uniform_int_distribution<int32_t>(0, count - 1)(shuffle_);
        autoplayList_.moveFirst();
        for (int32_t i = 0; i < skip && autoplayList_.moveNext(); ++i) {
        }
    }
    ZvObjectPtr<ZvTrack> chosen = autoPlayCurrentViewMode_ ? viewChoice() : listChoice(advance);
    if (chosen)
        autoplayChoiceTime_ = ZvControllerTimeNow();
    return chosen;
}

void ZvControllerLibrary::matchOnLoad(int32_t reference, int32_t loaded)
{
    if (reference == -1 || loaded == -1 || matchOnLoadPercentDiff_ == 0)
        return;
    AudioUnit::ZvAudioUnit* unit = deck(loaded);
    if (!unit)
        return;
    ZvObjectPtr<ZvObject> tempo;
    unit->getProperty(tempo, PlayerProperty_Bpm, 0, 0);
    const float t = tempo && tempo->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(tempo.get())->floatValue()
                                                                          : 0.0f;
    const float b = deckScheduled(reference, PlayerParameter_Bpm);
    if (t == 0.0f || b == 0.0f)
        return;
    if (float(matchOnLoadPercentDiff_) > std::fabs(b / t - 1.0f) * 100.0f) {
        deckSet(loaded, PlayerParameter_MatchToPlayer, float(reference + 1), 0);
        deckSet(loaded, PlayerParameter_MatchToPlayer, 0.0f, 0);
    } else if (deckScheduled(loaded, PlayerParameter_TimeStretchEnabled) == 1.0f) {
        deckSet(loaded, PlayerParameter_Tempo, 1.0f, 0);
    } else {
        deckSet(loaded, PlayerParameter_Pitch, 1.0f, 0);
    }
}

// ---- The step

ZvObjectPtr<ZvTrack> ZvControllerLibrary::loadNextInto(int32_t element)
{
    ZvObjectPtr<ZvTrack> next = nextPlayableTrack(false);
    if (!next)
        next = nextPlayableTrack(true);
    AudioUnit::ZvAudioUnit* unit = deck(element);
    if (!next || !unit)
        return nullptr;
    unit->setProperty(PlayerProperty_Track, 0, 0, next.get());
    return next;
}

void ZvControllerLibrary::autoplayStep(bool ended, ZvObject* sender)
{
    const double now = ZvControllerTimeNow();
    if (!ended)
        giveMixNowStart(now);
    if (autoPlayMode_.load() == 0)
        return;
    if (autoplayChoiceTime_ > 0.0 && now - autoplayChoiceTime_ < kChoicePauseSeconds) {
        if (!ended)
            givePendingStart(now);
        return;
    }
    autoplayPendingStart_ = -1;
    if (ended) {
        if (view_)
            view_->setMixIndicator(false);
        for (int32_t element = 0; element <= 2; ++element) {
            if (sender && deck(element) == sender) {
                ZvObjectPtr<ZvTrack> next = nextPlayableTrack(false);
                if (!next)
                    next = nextPlayableTrack(true);
                if (!next) {
                    switchAutoplayOff();
                    return;
                }
                // A track that ran out before its end fade did leaves the deck playing silence
                // until its queued return to the cue, and a playing deck refuses a new track: it
                // would play the old one again.
                standDeck(element);
                loadIntoDeck(element, next.get());
                break;
            }
        }
        autoplaySpeedStepTime_ = ZvControllerTimeNow();
        return;
    }
    autoplayChoiceTime_ = 0.0;
    int32_t running = -1;
    const int32_t count = runningDecks(&running);
    if (count >= 2)
        return;
    if (count == 1)
        mixRunningDeck(running);
    else
        startFromStandstill();
}

void ZvControllerLibrary::startFromStandstill()
{
    const float rate = float(streamFormat_.sampleRate);
    const bool currentView = autoPlayCurrentViewMode_;
    // A deck takes a track on its own queue, after this returns: what was handed to it here
    // counts as held.
    ZvObjectPtr<ZvTrack> held[2] = {deckTrack(0), deckTrack(1)};
    if (currentView && view_ && view_->isWaitlistShown()) {
        view_->focusWaitSmartlist();
        ZvObjectPtr<ZvTrack> chosen[2];
        for (int32_t element = 0; element <= 1; ++element) {
            chosen[element] = deckTrack(element);
            if (chosen[element])
                continue;
            ZvObjectPtr<ZvTrack> candidate = viewChoice();
            chosen[element] = candidate;
        }
        if (!chosen[0] || !chosen[1]) {
            switchAutoplayOff();
            return;
        }
        loadIntoDeck(0, chosen[0].get());
        loadIntoDeck(1, chosen[1].get());
        held[0] = chosen[0];
        held[1] = chosen[1];
        deckSet(1, PlayerParameter_Cue, 1.0f, 0);
        autoplayChoiceTime_ = ZvControllerTimeNow();
    }
    for (int32_t element = 0; element <= 1; ++element) {
        if (held[element])
            continue;
        ZvObjectPtr<ZvTrack> next = nextPlayableTrack(element == 0);
        if (!next) {
            switchAutoplayOff();
            return;
        }
        loadIntoDeck(element, next.get());
        held[element] = next;
        if (element == 1)
            deckSet(1, PlayerParameter_Cue, 1.0f, 0);
        else if (ZvObjectPtr<ZvNumber> key = next->key())
            autoplayPlayedKeys_.push_back(key->intValue());
    }
    if (autoplayStartToggle_ == 1 && (autoplayDeck_ == -1 || autoplayRestart_)) {
        autoplayRestart_ = false;
        autoplayDeck_ = 0;
    } else if (autoplayDeck_ == -1) {
        autoplayDeck_ = 0;
    } else {
        if (ZvObjectPtr<ZvTrack> next = loadNextInto(autoplayDeck_))
            held[autoplayDeck_] = next;
        autoplayDeck_ = 1 - autoplayDeck_;
    }
    deckSet(autoplayDeck_, PlayerParameter_Run, 1.0f, uint32_t(kStartLeadSeconds * rate));
    // A deck refuses to start while the track just handed to it is loading: the start is given
    // again on the following ticks, still due five seconds from now, instead of waiting for the
    // next start after the choice pause.
    autoplayPendingStart_ = deckScheduled(autoplayDeck_, PlayerParameter_Run) == 1.0f ? -1 : autoplayDeck_;
    autoplayPendingStartTime_ = ZvControllerTimeNow() + double(kStartLeadSeconds);
    const bool wasOn = autoplayStartToggle_ == 1;
    autoplayStartToggle_ = wasOn ? 0 : 1;
    if (!wasOn && currentView && autoPlayMode_.load() == 1) {
        ZvObjectPtr<ZvTrack> selected = selectedCandidate();
        ZvObjectPtr<ZvString> path = selected ? selected->path() : nullptr;
        for (int32_t element = 0; element <= 1; ++element)
            if (deckHoldsPath(element, path.get()))
                setParameter(LibraryParameter_TrackStep, 0, 0, 1.0f);
    }
    ZvObjectPtr<ZvTrack> first = held[0];
    if (currentView && autoPlayMode_.load() == 1) {
        if (!first) {
            switchAutoplayOff();
            return;
        }
        showAutoplayStatus(first.get());
        return;
    }
    if (autoplayStatusPrefix_) {
        if (!first) {
            switchAutoplayOff();
            return;
        }
        autoplayTrackNumber_ = 1;
    }
    showAutoplayStatus(first.get());
}

void ZvControllerLibrary::givePendingStart(double now)
{
    const int32_t element = autoplayPendingStart_;
    if (element < 0)
        return;
    if (deckScheduled(element, PlayerParameter_Run) != 1.0f &&
        !giveRunDueAt(element, autoplayPendingStartTime_, now, PlayerParameter_Run))
        return;
    autoplayPendingStart_ = -1;
}

bool ZvControllerLibrary::giveRunDueAt(int32_t element, double due, double now, uint32_t startId)
{
    deckSet(element, startId, 1.0f, runOffsetDueAt(due, now));
    return deckScheduled(element, startId) == 1.0f;
}

uint32_t ZvControllerLibrary::runOffsetDueAt(double due, double now) const
{
    return uint32_t(std::max(0.0, due - now) * double(streamFormat_.sampleRate));
}

void ZvControllerLibrary::mixRunningDeck(int32_t running)
{
    const float rate = float(streamFormat_.sampleRate);
    const float mixOut = deckScheduled(running, PlayerParameter_MixOutPosition);
    const float position = deckScheduled(running, PlayerParameter_Position);
    if (mixOut < kUnknownPosition || position < kUnknownPosition)
        return;
    if (mixOut < position) {
        switchAutoplayOff();
        return;
    }
    const double now = ZvControllerTimeNow();
    if (autoplaySpeedStepTime_ > 0.0 && now - autoplaySpeedStepTime_ > kGlideStepSeconds) {
        autoplaySpeedStepTime_ = now;
        const uint32_t id = deckScheduled(running, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_Tempo
                                                                                             : PlayerParameter_Pitch;
        const float v = deckScheduled(running, id);
        if (v < 1.0f && v + kGlideStep < 1.0f)
            deckSet(running, id, v + kGlideStep, 0);
        else if (v > 1.0f && v - kGlideStep > 1.0f)
            deckSet(running, id, v - kGlideStep, 0);
        else if (v != 1.0f)
            deckSet(running, id, 1.0f, 0);
    }
    if (mixOut - position >= kStartLeadSeconds * rate)
        return;
    autoplaySpeedStepTime_ = 0.0;
    const int32_t other = running == 0 ? 1 : 0;
    ZvObjectPtr<ZvTrack> next = deckTrack(other);
    if (!next) {
        switchAutoplayOff();
        return;
    }
    if (ZvObjectPtr<ZvNumber> key = next->key())
        autoplayPlayedKeys_.push_back(key->intValue());
    matchOnLoad(running, other);
    autoplayDeck_ = other;
    const auto offset = uint32_t(mixOut - position);
    deckSet(other, mixStartId(other), 1.0f, offset);
    deckSet(running, PlayerParameter_AutoEndFade, 1.0f, offset);
    if (view_)
        view_->setMixIndicator(true);
    showAutoplayStatus(next.get());
}

int32_t ZvControllerLibrary::mixNowOnMainThread(ZvObject* controller, ZvObject*)
{
    static_cast<ZvControllerLibrary*>(controller)->mixNow();
    return 0;
}

void ZvControllerLibrary::mixNow()
{
    const float rate = float(streamFormat_.sampleRate);
    autoplayChoiceTime_ = 0.0;
    int32_t running = -1;
    const int32_t count = runningDecks(&running);
    if (count >= 2)
        return;
    const int32_t mode = autoPlayMode_.load();
    // A deck takes a track on its own queue, after this returns: a deck given the selection by
    // a mix now still waiting for it counts as holding its track, and is not given another.
    auto holdsOrGets = [&](int32_t element) {
        if (deckTrack(element) || mixNowPendingStart_ == element)
            return true;
        AudioUnit::ZvAudioUnit* unit = deck(element);
        if (!unit)
            return false;
        ZvObjectPtr<ZvTrack> selected = selectedCandidate();
        unit->setProperty(PlayerProperty_Track, 0, 0, selected.get());
        setParameterAtOffset(LibraryParameter_TrackStep, 0, 1, 1.0f, 0);
        return bool(selected);
    };
    if (count == 0) {
        if (mode != 0) {
            switchAutoplayOff();
            return;
        }
        if (holdsOrGets(0))
            startMixNow(0, -1);
        return;
    }
    const int32_t other = running == 0 ? 1 : 0;
    if (mode != 0)
        matchOnLoad(running, other);
    if (mode == 0 && !deckTrack(other)) {
        if (holdsOrGets(other))
            startMixNow(other, running);
        return;
    }
    const float halfBeat = deckScheduled(running, PlayerParameter_FindHalfBeatPosition);
    const float position = deckScheduled(running, PlayerParameter_Position);
    const float ahead = halfBeat - position;
    bool taken = false;
    if (ahead >= 0.0f) {
        const auto offset = uint32_t(std::min(ahead, kMixNowLongestSeconds * rate));
        taken = startMix(other, running, offset, offset, false);
    } else {
        // The half beat lies behind: the other deck starts that far into its track. A synced
        // start finds its place in the beat itself.
        uint32_t pending = 0;
        const float start = deckScheduled(other, PlayerParameter_Position, &pending);
        const float moved = start - ahead;
        if (mixStartId(other) == PlayerParameter_Run)
            deckSet(other, PlayerParameter_Position, moved > 0.0f ? moved : 0.0f, pending);
        taken = startMix(other, running, pending, 0, false);
    }
    // A start still waiting for its deck keeps to the playing deck's half beats.
    if (!taken)
        mixNowPendingOnBeat_ = true;
    if (mode == 0) {
        // A start still waiting for its deck arms the next track with its fade.
        if (nextTrackLoad_) {
            if (taken)
                deckSet(running, PlayerParameter_LoadNextTrackOnCue, 1.0f, 0);
            else
                mixNowPendingLoadNext_ = true;
        }
        return;
    }
    ZvObjectPtr<ZvTrack> next = deckTrack(other);
    if (!next) {
        switchAutoplayOff();
        return;
    }
    if (view_)
        view_->setMixIndicator(true);
    if (!(autoPlayCurrentViewMode_ && mode == 1))
        if (ZvObjectPtr<ZvNumber> key = next->key())
            autoplayPlayedKeys_.push_back(key->intValue());
    showAutoplayStatus(next.get());
}

void ZvControllerLibrary::startMixNow(int32_t starting, int32_t fading)
{
    const auto lead = uint32_t(kMixNowLeadSeconds * float(streamFormat_.sampleRate));
    startMix(starting, fading, lead, lead, nextTrackLoad_);
}

bool ZvControllerLibrary::startMix(int32_t starting, int32_t fading, uint32_t offset, uint32_t fadeOffset,
                                   bool loadNext)
{
    autoplayDeck_ = starting;
    mixNowPendingStart_ = -1;
    // Alone, the deck starts plainly: there are no beats to meet.
    const uint32_t startId = fading >= 0 ? mixStartId(starting) : PlayerParameter_Run;
    deckSet(starting, startId, 1.0f, offset);
    if (deckScheduled(starting, startId) == 1.0f) {
        fadeForMix(fading, fadeOffset, loadNext);
        return true;
    }
    // A deck refuses to start while its new track loads (handed to it by this command or by
    // the DJ just before): the start is given again on the following steps, still due at the
    // same moment, and the playing deck fades only with a start its partner took, never into
    // silence.
    mixNowPendingStart_ = starting;
    mixNowPendingFade_ = fading;
    mixNowPendingLoadNext_ = loadNext;
    mixNowPendingOnBeat_ = false;
    mixNowPendingTime_ = ZvControllerTimeNow() + double(offset) / double(streamFormat_.sampleRate);
    return false;
}

void ZvControllerLibrary::fadeForMix(int32_t fading, uint32_t offset, bool loadNext)
{
    if (fading < 0)
        return;
    deckSet(fading, PlayerParameter_AutoEndFade, 1.0f, offset);
    if (loadNext)
        deckSet(fading, PlayerParameter_LoadNextTrackOnCue, 1.0f, offset);
}

void ZvControllerLibrary::giveMixNowStart(double now)
{
    const int32_t starting = mixNowPendingStart_;
    if (starting < 0)
        return;
    if (now - mixNowPendingTime_ > kMixNowWaitSeconds) {
        mixNowPendingStart_ = -1;
        return;
    }
    if (!startTaken(starting)) {
        // A deck takes a start as soon as its first frames are in, but goes to its cue only once
        // its track is open: a start before that would be moved back to the cue while it plays.
        if (deckScheduled(starting, PlayerParameter_TrackIsLoaded) != 1.0f)
            return;
        const int32_t fading = mixNowPendingFade_;
        if (mixNowPendingOnBeat_ && fading >= 0 && deckScheduled(fading, PlayerParameter_Run) == 1.0f) {
            if (!giveRunOnHalfBeat(starting, fading))
                return;
        } else {
            const uint32_t startId = fading >= 0 ? mixStartId(starting) : PlayerParameter_Run;
            if (!giveRunDueAt(starting, mixNowPendingTime_, now, startId))
                return;
            fadeForMix(fading, runOffsetDueAt(mixNowPendingTime_, now), mixNowPendingLoadNext_);
        }
    }
    mixNowPendingStart_ = -1;
}

bool ZvControllerLibrary::giveRunOnHalfBeat(int32_t starting, int32_t playing)
{
    // Where the playing deck is now, not where it was when the start was asked for: the start
    // lands on a half beat however long the deck took to load.
    const float ahead =
        deckScheduled(playing, PlayerParameter_FindHalfBeatPosition) - deckScheduled(playing, PlayerParameter_Position);
    // The nearest half beat has passed: the next one is nearest a few ticks later.
    if (ahead < 0.0f)
        return false;
    const auto offset = uint32_t(std::min(ahead, kMixNowLongestSeconds * float(streamFormat_.sampleRate)));
    const uint32_t startId = mixStartId(starting);
    deckSet(starting, startId, 1.0f, offset);
    if (deckScheduled(starting, startId) != 1.0f)
        return false;
    fadeForMix(playing, offset, mixNowPendingLoadNext_);
    return true;
}
