// The deck controller's tests: services, an engine with real decks, a recording stand-in for
// the library controller, a real library file with a generated 120 BPM click track and its
// cues, loading as the track loader does, rendering from a test loop as the mixer pulls a deck,
// and recording listeners and views.
#pragma once

#include "app/ZvController.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerWaveView.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"
#include "library/ZvCues.h"
#include "library/ZvRecordcase.h"
#include "library/ZvTrack.h"
#include "tests/engine/PlayerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace DeckTest {

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvCues;
using Zelvora::Recordcase::ZvTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

inline constexpr float kLead = float(P::kLeadInFrames);

// Foundation, threads (the test thread is the main thread), codecs, units, the track reader.
void startServices();

ZvObjectPtr<ZvString> zv(const std::string& text);
std::string utf8(ZvString* text);

// A panel control: its tag and value are what the deck reads.
class TestControl : public Gui::ZvControl
{
public:
    static ZvObjectPtr<TestControl> make(int32_t tag, float value = 0.0f)
    {
        auto control = ZvObjectPtr<TestControl>::adopt(new TestControl);
        control->setTag(tag);
        control->value = value;
        return control;
    }
    float floatValue() override { return value; }
    int32_t intValue() override { return int32_t(value); }
    float value = 0.0f;
};

// One parameter event as the deck queued or a stand-in received it.
struct Event
{
    uint32_t id;
    uint32_t element;
    float value;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& event);

// The library controller's place in the engine: it records the parameter events it is sent and
// answers AutoPlay from `autoPlay`.
class LibraryStandIn : public ZvController
{
public:
    static ZvObjectPtr<LibraryStandIn> make();
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    void scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count) override;
    void setView(ZvControllerView*) override {}
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    // The numbers of `properties` and the track of `selected` (67036).
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    std::vector<Event> takeEvents();

    std::atomic<float> autoPlay{0.0f};
    std::map<uint32_t, float> properties;
    ZvObjectPtr<ZvTrack> selected;

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Records what a deck tells its parameter listeners (every queued event) for chosen ids.
class EventRecorder : public ZvAudioUnitParameterListener
{
public:
    EventRecorder(ZvControllerPlayer* deck, std::vector<uint32_t> ids);
    ~EventRecorder() override;
    void parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t element, float value) override;
    std::vector<Event> take();

private:
    ZvControllerPlayer* deck_;
    std::vector<uint32_t> ids_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

// The deck panel and waveform panel as recorders of the calls the deck makes.
class RecordingPlayerView : public ZvControllerPlayerView
{
public:
    void setController(ZvController*) override {}
    void setPlayState(bool) override {}
    void blinkPlay() override {}
    void setVinylState(bool on) override { vinyl = on; }
    void setAbsoluteState(bool on) override { absolute = on; }
    void setBendUpState(bool) override {}
    void setBendDownState(bool) override {}
    void setCueState(bool) override {}
    void setMatchState(int32_t, bool) override {}
    void setLockState(bool) override {}
    void setPitch(float percent) override { calls.push_back("pitch " + std::to_string(percent)); }
    void setTempo(float) override {}
    void setKey(float) override {}
    void setLoopState(bool) override {}
    void refreshCueList() override { calls.push_back("refreshCueList"); }
    void selectCueRow(int32_t row) override { calls.push_back("selectCueRow " + std::to_string(row)); }
    int32_t selectedCueRow() override { return 0; }
    void setStretchState(bool) override {}
    void setStretchQuality(bool) override {}
    void setQuantizeState(bool) override {}
    void setTitleText(const ZvString*) override {}
    void setPitchLabel(const ZvString*) override {}
    void setTempoLabel(const ZvString*) override {}
    void setPitchSliderHidden(bool) override {}
    void setTempoSliderHidden(bool) override {}
    float pitchSliderRange() override { return 8.0f; }
    void setPitchSliderRange(float) override {}
    bool isCuePressed() override { return false; }
    bool isFastForwardPressed() override { return false; }
    bool isFastReversePressed() override { return false; }
    void setFastForwardPressed(bool) override {}
    void setFastReversePressed(bool) override {}
    void applyTheme() override {}

    std::vector<std::string> calls;
    bool vinyl = false;
    bool absolute = false;
};

class RecordingWaveView : public ZvControllerWaveView
{
public:
    void setController(ZvController*) override {}
    void clearWaveform() override {}
    void appendWaveform(ZvData*, ZvData*, float) override {}
    void completeWaveform(ZvData*, ZvData*, float) override {}
    void setOverviewLength(int32_t) override {}
    void setBeatGrid(ZvData*, int32_t, double) override {}
    void setPlayPosition(float) override {}
    void setCueRegion(float start, float length) override
    {
        calls.push_back("cueRegion " + std::to_string(int64_t(start)) + " " + std::to_string(int64_t(length)));
    }
    void setBpmText(float) override {}
    void setElapsedTimeText(const ZvString*) override {}
    void setRemainingTimeText(const ZvString*) override {}
    void setFramesPerPoint(int32_t) override {}
    bool isBeatGridEditShown() override { return gridShown; }
    void showBeatGridEdit(bool) override {}
    bool isBeatGridEditing() override { return false; }
    void setBeatGridEditing(bool) override {}
    bool isTapMode() override { return false; }
    void setTapMode(bool) override {}
    void tapBeat(int64_t frame) override { calls.push_back("tapBeat " + std::to_string(frame)); }
    void dragBeats(float) override {}
    float dragLimit() override { return 0.0f; }
    void setDragLimit(float) override {}
    void resetBeatGrid() override {}
    void saveUndoCopy() override {}
    void undo() override {}
    ZvObjectPtr<ZvData> editedBeatGrid() override { return ZvData::data(); }
    bool isZoomedWaveformPressed() override { return false; }
    void applyTheme() override {}

    std::vector<std::string> calls;
    bool gridShown = false;
};

// A cue of the test track: name, start and length in frames (start -1: at the auto-cue point,
// as the library places an unset cue), type.
struct CueSpec
{
    std::string name;
    int32_t start;
    int32_t length;
    int32_t type;
};

// The generated track in a library file.
struct LibraryTrack
{
    int64_t key = 0;
    std::string path;
    PlayerFixture::TrackShape shape;
};

// The engine with three decks (or fewer) and the library stand-in; everything a test needs to
// load and render.
class DeckEngine
{
public:
    // The decks run on `masterClock` when one is given (a master controller's), else on a clock
    // of the engine's own at 120 BPM.
    explicit DeckEngine(uint32_t rate = 44100, uint32_t decks = 1, ZvAudioUnitClock* masterClock = nullptr);
    ~DeckEngine();

    // A 120 BPM click track of `seconds` at `fileRate` (0: the engine's rate) with the cues,
    // stored in the library file (AutoCue `autoCueMs`, its beat grid and tempo unless `scanned`
    // is false).
    LibraryTrack addTrack(const std::vector<CueSpec>& cues, double seconds = 20.0, float autoCueMs = 1500.0f,
                          bool scanned = true, uint32_t fileRate = 0);
    // The track's library row names an MP3 of its sound (ID3v2.3 tag) from then on.
    void makeMp3(LibraryTrack& track);
    // A fresh record of the track (as the library hands one to each load).
    ZvObjectPtr<ZvTrack> record(const LibraryTrack& track);
    // Loads `track` on deck `index` as the track loader does, and waits until it is decoded.
    // With `prepare`, runs the cue preparation and the load-ready auto cue as the load-ready
    // handling does.
    void load(uint32_t index, const LibraryTrack& track, bool prepare = true);
    // Renders a standing deck until what its load queued is applied.
    void settle(uint32_t index);
    // Sets the deck's track property as a panel or autoplay does, runs the posted load and,
    // when the deck took the track, waits until the file is decoded and the load-ready report
    // has run on this thread. False when the deck took no file.
    bool loadByProperty(uint32_t index, ZvTrack* record);
    // Posts "ZvUpdateTimer" `count` times (every deck and the library tick).
    static void tick(int count = 1);
    // Renders `frames` frames of every deck, in index order, in buffers of `buffer` frames, as
    // the mixer pulls them; keeps channel 0 of deck `keep`.
    void render(size_t frames, uint32_t buffer = 512, int keep = 0);
    // Schedules one immediate event on deck `index`.
    void send(uint32_t index, uint32_t id, float value, uint32_t element = 0, uint32_t offset = 0);
    float get(uint32_t index, uint32_t id, uint32_t element = 0);

    ZvControllerPlayer* deck(uint32_t index) { return decks_[index].get(); }
    P* player(uint32_t index) { return decks_[index]->playerUnit(); }

    uint32_t rate;
    ZvObjectPtr<ZvEngine> engine;
    ZvObjectPtr<LibraryStandIn> library;
    ZvObjectPtr<ZvAudioUnitClock> clock;
    ZvObjectPtr<Zelvora::Recordcase::ZvRecordcase> recordcase;
    std::vector<float> output;
    double time = 0.0;
    int allocations = 0;

private:
    std::vector<ZvObjectPtr<ZvControllerPlayer>> decks_;
    std::vector<std::unique_ptr<PlayerFixture::NotificationLog>> logs_;
    int trackNumber_ = 0;
};

} // namespace DeckTest
