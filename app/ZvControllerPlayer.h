// ZvControllerPlayer: one deck. It owns the deck's audio chain (the "play" unit, the DJ filter
// and two VST slots), holds the loaded library track with its cue points, and publishes the
// deck as 130 float parameters and 18 object properties. Panels, the keyboard, autoplay and the
// input plug-ins schedule parameters on their own threads (scheduleParameters translates them
// there); the audio thread applies the queued events while it renders the deck and never
// locks, allocates, posts or schedules: what it must leave for others goes through a lock-free
// queue that the main thread drains on its update tick. Owned by the engine; made, started,
// stopped and released on the main thread.
#pragma once

#include "app/ZvController.h"
#include "app/ZvDeckCueMirror.h"
#include "app/ZvDeckDeferredWork.h"
#include "app/ZvParameterList.h"
#include "app/ZvPlayerControlState.h"
#include "app/ZvPlayerParameters.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvAudioUnitBackgroundListener.h"
#include "audio/engine/ZvDecompressor.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvThreadResponder.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace Zelvora {
class ZvDictionary;
class ZvMutableDictionary;
class ZvString;
namespace Audio {
class ZvAudioBuffers;
}
namespace AudioUnit {
class ZvAudioUnitEventListener;
class ZvAudioUnitPlayer;
} // namespace AudioUnit
namespace Recordcase {
class ZvCues;
class ZvTrack;
} // namespace Recordcase
namespace Threads {
class ZvThread;
}
} // namespace Zelvora

class ZvControllerEffectsView;
class ZvControllerFilterView;
class ZvControllerPlayerView;
class ZvControllerPluginsView;
class ZvControllerWaveView;

class ZvControllerPlayer : public ZvController, public Zelvora::AudioUnit::ZvAudioUnitBackgroundListener
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvControllerPlayer", &ZvController::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // A deck with its units and listeners, count 1; null when a unit cannot be made.
    static Zelvora::ZvObjectPtr<ZvControllerPlayer> controllerPlayer();
    // Main thread. Answers this, or releases the deck and answers null.
    ZvControllerPlayer* init();

    // ---- Properties
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;

    // ---- Settings: the "Player%d" dictionary of the preferences.
    // Applies a settings dictionary; a missing key leaves its setting.
    void restoreSettings(Zelvora::ZvDictionary* settings) override;
    // Fills `settings` with the eleven keys.
    void saveSettings(Zelvora::ZvMutableDictionary* settings) override;
    // Reads the dictionary stored under `key` in the program's preferences and applies it.
    void restoreSettingsForKey(const Zelvora::ZvString* key);
    // Stores the dictionary under `key`; the store's answer.
    bool saveSettingsForKey(const Zelvora::ZvString* key);

    // ---- Parameters
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Usually the audio thread (the event list), or any caller wanting an immediate change.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    void setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                              uint32_t frameOffset) override;
    // Controlling threads: translates, drops or queues each event.
    void scheduleParameters(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent* events, uint32_t count) override;
    // Takes the events back as the unit does. A start taken back (Run or BeatSyncedRun 1) never
    // moved the deck: its listeners, which were told of the start, hear where it stands, so
    // that no lamp shows it playing.
    uint32_t withdrawScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    bool getParameterInfo(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name,
                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                          uint32_t* scope, Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) override;

    // ---- Running
    // A stop keeps the position and run state; the start after it reads the loaded track again
    // and resumes it there (a soundcard restart).
    bool start() override;
    bool stop() override;
    // Audio thread: applies the due events slice by slice and pulls the chain.
    void render(double sampleTime, uint32_t flags, uint32_t frames,
                Zelvora::Audio::ZvBufferList* buffers) noexcept override;

    // ---- Panels
    // The deck panel: its controller, a pitch range of 8 percent and the switches.
    void setView(ZvControllerView* view) override;
    // Its controller and the plug-in names as its menus, then the switches.
    void setPluginsView(ZvControllerPluginsView* view);
    // The deck area gives the filter and effects panels their controller itself.
    void setFilterView(ZvControllerFilterView* view) noexcept { filterView_ = view; }
    // Its controller and the player's frames per waveform point.
    void setWaveView(ZvControllerWaveView* view);
    void setEffectsView(ZvControllerEffectsView* view) noexcept { effectsView_ = view; }
    // The cue list, stretch, quality, quantize and sync switches, and the two plug-in slots.
    void refreshPanelSwitches();
    // Main thread: what the deck's panels' controls send.
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    // Every table, column and row: a new empty string.
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> objectValue(Zelvora::ZvObject* table, Zelvora::ZvObject* column,
                                                        int32_t row) override;

    // ---- Events and notifications (main thread, except as noted)
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    // The player's worker thread.
    void audioUnitBackgroundThreadWillStart(Zelvora::AudioUnit::ZvAudioUnit* unit) override;
    void audioUnitBackgroundThreadDidFinish(Zelvora::AudioUnit::ZvAudioUnit* unit) override;

    // ---- Tracks and cues (main thread)
    // The load posted by setting the track property: {"Track": track}, or null to unload.
    void loadTrack(Zelvora::ZvDictionary* userInfo);
    // The end of a track (reported by the player or the mix-out point passed).
    void trackEnded();
    // The player's load of a track is ready.
    void loadReady(Zelvora::ZvDictionary* userInfo);
    bool isPlayerUnitRunning() const { return playerRunning(); }
    bool isTrackLoading() const noexcept { return trackLoading_.load(); }
    bool isPaused() const noexcept { return paused_.load(); }
    bool isVinylLoadPending() const noexcept { return vinylLoadPending_; }
    // Makes `track` (null: none) the deck's loaded track, releasing the pins of the one before
    // when it is another; the loader calls it before it gives the file to the player unit.
    void adoptTrack(Zelvora::Recordcase::ZvTrack* track);
    // The loaded track's ReplayGain in dB, applied by the loader.
    void setTrackGain(float decibels) noexcept { trackGain_.store(decibels, std::memory_order_relaxed); }
    // Set between posting a load and its load-ready.
    void setTrackLoading(bool loading) noexcept { trackLoading_.store(loading, std::memory_order_relaxed); }
    // Pins every cue in the player's cache, finds the cues that steer autoplay and the end
    // fade, and chooses the active cue.
    void prepareCues();
    // The automatic cue of a freshly loaded track, then the request for cue positions of decks
    // that play the same track.
    void applyLoadReadyAutoCue();
    // After a change of the cue list: unpins the old cues, adopts the track of "CueTrack",
    // prepares the cues again and keeps the active cue.
    void reloadCues(Zelvora::ZvDictionary* userInfo);
    // Runs what the audio thread left for the main thread.
    void performDeferredWork();
    // Main thread: the deck panel shows the base pitch (a speed factor) as percent.
    void showBasePitch(float pitch);

    // A time as the waveform panel shows it: "%02d:%02d.%02d" below an hour, else "%dh:%02d:%02d".
    static Zelvora::ZvObjectPtr<Zelvora::ZvString> formatTime(double seconds);

    // ---- State for the engine, panels and tests
    Zelvora::AudioUnit::ZvAudioUnitPlayer* playerUnit() const noexcept;
    Zelvora::AudioUnit::ZvAudioUnit* filterUnit() const noexcept { return filterUnit_.get(); }
    Zelvora::AudioUnit::ZvAudioUnit* effectUnit(uint32_t slot) const noexcept;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> track() const;
    int32_t mixStartCueIndex() const noexcept { return mixStartCueIndex_.load(); }
    int32_t mixEndCueIndex() const noexcept { return mixEndCueIndex_.load(); }
    int32_t autoplayFadeOutLength() const noexcept { return autoplayFadeOutLength_.load(); }
    bool settingsChanged() const noexcept { return settingsChanged_.load(); }
    int32_t midiChannel() const noexcept { return midiChannel_; }
    float fadeGain() const noexcept { return fadeGain_.load(); }
    float brakeStepSize() const noexcept { return brakeStepSize_.load(); }
    float dragStepSize() const noexcept { return dragStepSize_.load(); }
    const ZvPlayerControlState& controlState() const noexcept { return controlState_; }
    // The cache blocks the deck keeps pinned for its cues (a frame once per pin).
    std::multiset<int64_t> pinnedFrames() const;
    // Beat-grid editing, switched by the waveform panel's actions.
    void setGridEditMode(bool on) noexcept { gridEditMode_.store(on); }

    ~ZvControllerPlayer() override;

protected:
    ZvControllerPlayer();

private:
    friend class ZvControllerPlayerRenderScope;

    // Frames per waveform point of the player (at 44100 Hz; scaled to the rate at each load),
    // and the finer resolution the beat-grid editor reads the track at.
    static constexpr float kNormalFramesPerPoint = Zelvora::AudioUnit::ZvDecompressor::kDefaultSamplesPerPoint;
    static constexpr float kGridFramesPerPoint = 192.0f;

    // ---- Helpers shared by the deck's files
    uint32_t sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
    bool hasTrack() const noexcept { return hasTrack_.load(std::memory_order_acquire); }
    // The loaded track's cue list, or null.
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvCues> cues() const;
    // The name ("PluginID") of the plug-in in effect slot 0 or 1; null when its record has none.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> loadedPluginId(uint32_t slot) const;
    // floor(auto cue ms / 1000 x rate + 8192).
    float autoCueFrame() const noexcept;
    // Reads of the deck's own parameters: value, and the offset of the read for "the read offset".
    float readScheduled(uint32_t id, uint32_t element = 0);
    float readNow(uint32_t id, uint32_t element = 0);
    float playerValue(uint32_t number, uint32_t element = 0) const;
    // The frame where the track ends (the lead-in and the track) from the player's total frames,
    // which also count the silence its cache plays past the track.
    static float trackEndFrame(float playerTotal) noexcept;
    bool setPlayer(uint32_t number, float value, uint32_t element = 0) const;
    // "Set X": the deck's own setParameterAtOffset at `offset`.
    void setOwn(uint32_t id, float value, uint32_t offset = 0, uint32_t element = 0);
    // The controller of another element of the engine, or null.
    static ZvController* engineController(uint32_t element) noexcept;
    // The Run of the deck of that element (0 without one).
    static float deckRun(uint32_t element) noexcept;
    // The master's beats from where its clock has counted to, to the slice whose start is being
    // applied (0 unless the render is applying a slice's events).
    double masterBeatsSinceCounted(ZvController* master) noexcept;
    bool playerRunning() const;
    // The library's AutoPlay (0 without a library).
    static float libraryAutoPlay();
    static void stopLibraryAutoPlay();
    void restoreOutputGain() const;

    // ---- Parameter processing
    // One event below 64500; false when it is dropped.
    void scheduleDeckEvent(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent& event);
    void scheduleControlEvent(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent& event);
    void queueEvent(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent& event);
    void matchToDeck(uint32_t other);
    void scheduleJogControl(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent& event);
    void browseLibrary(float ticks, uint32_t element);
    void applyBeatSyncedRun() noexcept;
    void applyRun(float value) noexcept;
    // A jump by beats (negative: back) that stops at the track's first frame.
    void applyBeatJump(float beats) noexcept;
    void releaseScratch(double now) noexcept;
    void autoBend(double now) noexcept;
    bool releaseJogBend(double now) noexcept;
    void noteGridEditKeys() noexcept;
    void endFade() noexcept;
    void defer(ZvDeckDeferredWork::Kind kind, int32_t index, float value) noexcept;

    // ---- Loading, reactions, notifications and actions
    bool setTrackProperty(Zelvora::ZvObject* value);
    // Queues the load for the main thread, where the posted call or, when a full queue refused
    // the post, the next update tick runs it.
    void postLoad(Zelvora::Recordcase::ZvTrack* track, bool requested);
    // Main thread: the loads queued so far, in the order they were asked for.
    void runQueuedLoads();
    void emptyDeck(const char16_t* title);
    static int32_t loadTrackOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* unused);
    // Runs the call on the main thread: at once when this is it, else posted. False when a full
    // queue refused the post.
    bool callOnMainThread(Zelvora::Threads::ZvThreadFunction function, Zelvora::ZvObject* argument);
    // Main thread, on the update tick: the track end, load-ready and resume whose posts a full
    // queue refused.
    void runRefusedCalls();
    // The reload a start posted, unless a later start or another load came first.
    void reloadToResume(uint32_t serial);
    static int32_t reloadToResumeOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* serial);
    static int32_t trackEndedOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* unused);
    // The waveform panel's share of a length or beat-grid change (the property id as a number),
    // which the decoding worker reports on its own thread.
    static int32_t waveViewPropertyOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* id);
    void showWaveProperty(uint32_t id);
    static int32_t loadReadyOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* userInfo);
    void reactToParameter(uint32_t id, uint32_t element, float value);
    void reactToProperty(const Zelvora::AudioUnit::ZvAudioUnitEvent& event);
    void showSyncDisplay(float sync, float quantizeDisabled);
    // Locked with quantize on, the pitch slider shows and shifts the beat grid's phase.
    bool pitchSliderShowsPhase();
    void showFilter(int32_t type);
    void showVstEdit(uint32_t slot, float value);
    void stopPitchFade();
    void updateTick();
    void showTimeTexts(float position, float total);
    void showBpm();
    void postPlayLog(Zelvora::Recordcase::ZvTrack* loaded);
    void themeChanged();
    void waveData(Zelvora::ZvNotification* notification, bool completed);
    void matchOnLoad();
    void transportAction(int32_t tag, bool pressed);
    void cueButtonAction();
    void playButtonAction();
    void brakeButtonAction();
    void hotCueJump(int32_t index);
    void filterPanelAction();
    void waveformPress(float value);
    void waveformDrag(float value);
    void gridButtonAction(int32_t tag);
    void gridEntryOrExit();
    void showGrid();
    void reloadTrack();
    // The panel edits the grid in the player's frames; the library, the tag and the player's
    // grid property take the track's own frames. A line the panel moved before the track's
    // first frame is a 0 word, marked in `beforeStart` when given.
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableData> editedTrackGrid(std::vector<bool>* beforeStart = nullptr);
    // The panel's edited grid becomes the grid the player plays to; nothing while the panel
    // records taps.
    void installEditedGrid();
    // The panel was given the deck's grid: no tapped grid is shown or kept for Undo, and edits
    // keep the kinds of this grid's lines.
    void panelGridGiven();
    // Switches the panel's tap mode; switched off, its grid goes to the player.
    void setTapMode(bool on);
    // Switches "Tap", by which Shift taps beats; switched off, tap mode ends first.
    void setGridEditing(bool on);
    // The line, within the first bar, of the bars of the grid just made from taps whose first
    // (in the panel's frames) was `firstTap`: the deck's bars, or a line on where they make that
    // tap an off-beat; -1 without a grid.
    int32_t tappedBarLine(int32_t firstTap);
    void stopAutoplayFromPanel();
    void toggleVinylAbsolute();

    // ---- Cues
    void pin(float frame) const;
    // Releases a pin this deck holds at the frame (nothing when it holds none).
    void unpin(float frame) const;
    void unpinAll() const;
    // Pins exactly the starts and ends of the current list.
    void repinCues();
    void parameterChanged(uint32_t id, uint32_t element, float value);
    void requestedCuePositions(Zelvora::ZvNotification* notification);
    void cuePositionChanged(Zelvora::ZvNotification* notification);
    void cueDatabaseChanged(Zelvora::ZvNotification* notification);
    void postCueDatabaseChanged();
    void refreshCueMirror(int32_t selected = ZvDeckCueMirror::kKeepSelection);
    static int32_t reloadCuesOnMainThread(Zelvora::ZvObject* deck, Zelvora::ZvObject* userInfo);

    // ---- Members
    ZvPlayerControlState controlState_;
    ZvControllerPluginsView* pluginsView_ = nullptr;
    ZvControllerFilterView* filterView_ = nullptr;
    ZvControllerWaveView* waveView_ = nullptr;
    // The same view for the decoding worker, which hands it waveform data from its own thread;
    // held for each hand-over, so a view withdrawn from the GUI thread is never used after.
    std::mutex workerWaveViewLock_;
    ZvControllerWaveView* workerWaveView_ = nullptr;
    ZvControllerEffectsView* effectsView_ = nullptr;
    ZvControllerPlayerView* playerView_ = nullptr;
    ZvParameterList parameterList_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> eventListener_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> workerEventListener_;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> renderBuffers_;
    std::atomic<bool> gridEditShiftHeld_{false};
    std::atomic<bool> gridEditMode_{false};
    int32_t midiChannel_ = 0;
    std::atomic<int32_t> autoplayFadeOutLength_{5};
    std::atomic<int32_t> autoplayFadeOutSetting_{5};
    std::atomic<bool> settingsChanged_{false};
    bool pitchDisplayPending_ = false;
    Zelvora::Audio::ZvStreamDescription streamFormat_{};
    std::atomic<uint32_t> sampleRate_{44100};
    std::atomic<float> secondsPerFrame_{1.0f / 44100.0f};
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> playerUnit_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> filterUnit_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> effectUnits_[2];
    bool panelCueHeld_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> trackLoading_{false};
    float dragOrigin_ = 0.0f;
    bool dragOriginPending_ = true;
    // Within the first bar, the line of the bars of the panel's grid made from taps; -1 while its
    // lines keep the kinds of the grid they were loaded with.
    int32_t tapBarLine_ = -1;
    // The same for the panel's undo copy.
    int32_t undoTapBarLine_ = -1;
    // Which lines of the grid the panel was given are bars.
    std::vector<bool> panelGridBars_;
    // A press on the zoomed waveform of a standing deck scrubs it until the release.
    bool scrubbing_ = false;
    double panelSeekPressTime_ = -1.0e9;
    std::atomic<bool> playStampLocked_{false};
    std::atomic<double> playStartTime_{0.0};
    std::atomic<double> playStartLocalTime_{0.0};
    std::atomic<float> fadeGain_{0.0f};
    std::atomic<bool> autoEndFade_{false};
    std::atomic<float> mixOutPosition_{-1.0f};
    std::atomic<float> trackGain_{0.0f};
    std::atomic<int32_t> mixStartCueIndex_{-1};
    std::atomic<int32_t> mixEndCueIndex_{-1};
    std::atomic<bool> loadNextTrackOnCue_{false};
    std::atomic<float> brakeStepSize_{0.5f};
    std::atomic<float> dragStepSize_{0.5f};
    // The loaded track; guarded by trackMutex_ (the audio thread reads the atomics beside it).
    mutable std::mutex trackMutex_;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> track_;
    std::atomic<bool> hasTrack_{false};
    std::atomic<uint32_t> trackSerial_{0};
    std::atomic<float> autoCueMs_{0.0f};
    float displayedBpm_ = 0.0f;
    int32_t bpmTrendCount_ = 0;
    float lastBpmStep_ = 0.0f;
    std::atomic<bool> vinylLoadPending_{false};
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> pendingTrack_;
    float displayedPosition_ = -1.0f;
    float displayedTotal_ = -1.0f;
    std::atomic<float> beatLengthFrames_{0.0f};
    Zelvora::Threads::ZvThread* mainThread_ = nullptr;
    int32_t timeTick_ = 0;
    int32_t slowTick_ = 0;
    std::atomic<int32_t> loadGuardTicks_{0};
    float savedRun_ = 0.0f;
    float savedPosition_ = 0.0f;
    // A start reads the loaded track again and then resumes it where the stop left it. The
    // reload is posted, so that what the stopped player still reported is handled before it;
    // then come the reload's load-ready and its path report (which the player sends after it),
    // where the saved position and run state take the place of the fresh track's cue.
    enum class ZvResume : int32_t { none, awaitingReload, awaitingLoad, awaitingPath };
    std::atomic<ZvResume> resume_{ZvResume::none};
    std::atomic<uint32_t> resumeSerial_{0};

    // Loads asked for on any thread, run in that order on the main thread.
    struct QueuedLoad
    {
        Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> track;
        bool requested = false;
    };
    std::mutex loadQueueMutex_;
    std::deque<QueuedLoad> loadQueue_;
    // What a full main-thread queue refused, left for the next update tick: the track serial
    // the track end or load-ready was for (kNoRefusedCall: none; work for a track gone since is
    // dropped), and the resume's reload.
    static constexpr int64_t kNoRefusedCall = -1;
    std::atomic<int64_t> refusedTrackEnd_{kNoRefusedCall};
    std::atomic<int64_t> refusedLoadReady_{kNoRefusedCall};
    std::atomic<bool> refusedResumeReload_{false};

    // The soundcard buffer in frames, kept as it changes (the last render's length).
    std::atomic<uint32_t> bufferFrames_{512};
    // Audio thread: the time of the render under way.
    double renderTime_ = 0.0;
    // The cue list as the render sees it, and what the render leaves for the main thread.
    ZvDeckCueMirror cueMirror_;
    ZvDeckDeferredWork deferred_;
    // Every pin the deck holds in the player's cache, so that it releases exactly those.
    mutable std::mutex pinsMutex_;
    mutable std::multiset<int64_t> pins_;
    // The local day number less the program clock in days, so that the render can stamp a
    // play's local start time without reading the time zone.
    double localClockOffsetDays_ = 0.0;
};
