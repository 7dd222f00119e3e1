// ZvControllerLibrary: the controller of the music library, element 3 of the engine. The one
// object through which panels, the library browser, the menu commands and the input plug-ins
// reach the library: it finds, locks, opens, recovers and upgrades the library file, owns the
// recordcase, the playlist models, the pre-listen player and the background track scanner, and
// presents them as the library parameters 66000-66021 and the properties 67000-67062.
// Created and destroyed on the GUI thread; parameters and property reads from any thread (see
// each operation); the scanner runs on a thread of its own and stores through the GUI thread.
#pragma once

#include "app/ZvController.h"
#include "app/ZvParameterList.h"
#include "app/library/ZvAutoplayList.h"
#include "app/library/ZvLibraryProgress.h"
#include "foundation/ZvMainThreadRequest.h"
#include "app/library/ZvScanData.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace Zelvora {
class ZvArray;
class ZvDictionary;
class ZvMutableArray;
class ZvPreferences;
namespace Threads {
class ZvThread;
}
namespace Recordcase {
class ZvPlaylist;
class ZvPlaylistDelegate;
class ZvRecordcase;
class ZvTrack;
} // namespace Recordcase
namespace Database {
class ZvMemoryTable;
class ZvRecordset;
enum class ZvWriteAccess;
} // namespace Database
namespace AudioUnit {
class ZvAudioUnitEventListener;
}
namespace Audio {
class ZvAudioBuffers;
}
} // namespace Zelvora
namespace Platform {
class FileLock;
}

class ZvControllerLibraryView;

class ZvControllerLibrary : public ZvController, public ZvLibraryProgress
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvControllerLibrary", &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // The preference domain of the program's settings.
    static constexpr char16_t preferencesDomain[] = u"com.zelvora.torvex";

    // The new controller, or null when the library cannot be opened (its box was shown). A
    // library file another process holds ends the process (failLockedLibrary). GUI thread.
    static Zelvora::ZvObjectPtr<ZvControllerLibrary> create();

    // Raises a 2.0-2.3 library to 2.4 in one transaction; false (the file unchanged) for a
    // file without "metadata", a major version below 2 or an upgrade statement that fails.
    bool upgradeDatabase();
    // Shows the lock box and ends the process with the error as exit code.
    [[noreturn]] static void failLockedLibrary(int error);
    // Tells that the library file cannot be written (the system's error number with Refused),
    // naming it.
    void tellUnwritableLibrary(Zelvora::Database::ZvWriteAccess access, int error) const;

    // ---- Audio-unit operations
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    void scheduleParameters(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent* events, uint32_t count) override;
    bool getParameterInfo(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name, uint32_t* unit,
                          float* first, float* second, float* third, uint32_t* flags, uint32_t* scope,
                          Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) override;
    // The settings dictionary stored under `key` in the program's preferences.
    void restoreSettings(const Zelvora::ZvString* key);
    void saveSettings(const Zelvora::ZvString* key);
    // The same over a dictionary the caller holds.
    void restoreSettings(Zelvora::ZvDictionary* settings) override;
    void saveSettings(Zelvora::ZvMutableDictionary* settings) override;

    // Audio thread: applies the queued parameter events at their slices and renders the
    // pre-listen player into the buffers.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Zelvora::Audio::ZvBufferList* buffers) noexcept override;

    void setView(ZvControllerView* view) override;
    ZvControllerLibraryView* libraryView() const noexcept { return view_; }

    // ---- Preference switches (GUI thread)
    void setTrackLog(bool on);
    void setSaveToTag(bool on);
    bool setAutoScan(bool on);
    void clearPlayLog();

    // ---- Selection queries (GUI thread)
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> selectedTrack();
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> selectedWaitlistTrack();
    bool addFilesToLibrary(int32_t parseType, const Zelvora::ZvArray* searchColumns, const Zelvora::ZvArray* paths);

    // ---- Scanner (GUI thread unless said)
    bool startScanner(bool force);
    bool stopScanner();
    bool isScannerRunning() const noexcept { return scannerThread_ != nullptr && !scannerFinished_; }

    // ---- State for the panels, the engine and the tests
    Zelvora::Recordcase::ZvRecordcase* recordcase() const noexcept { return recordcase_.get(); }
    Zelvora::Recordcase::ZvPlaylist* playlist() const noexcept { return playlist_.get(); }
    Zelvora::ZvString* libraryPath() const noexcept { return libraryPath_.get(); }
    Zelvora::AudioUnit::ZvAudioUnit* streamPlayer() const noexcept { return streamPlayer_.get(); }
    bool settingsDirty() const noexcept { return settingsDirty_; }
    bool autoScan() const noexcept { return autoScan_; }
    bool saveToTag() const noexcept { return saveToTag_; }
    bool trackLog() const noexcept { return trackLog_; }
    bool playCountToTag() const noexcept { return playCountToTag_; }
    bool columnHeaderRebuildRequested() const noexcept { return columnHeaderRebuildRequested_; }
    int32_t listPositionCache() const noexcept { return listPositionCache_; }
    // Adopts the first playlist model of the recordcase's sources as the current model, with
    // its key-list worker started and the playlist delegate set (the view attaches the sources
    // this way).
    void attachPlaylistModels();
    // The progress and confirmation callbacks of every playlist model the controller adopts,
    // the current one at once (not retained; null for none).
    void setPlaylistDelegate(Zelvora::Recordcase::ZvPlaylistDelegate* delegate);

    // ---- Autoplay (GUI thread unless said)
    // Parameter 66020's check, on the thread that schedules it: false refuses the mode.
    bool setAutoPlay(int32_t mode);
    // On every update tick (false, null) and when a deck ended its track (true, that deck).
    void autoplayStep(bool ended, Zelvora::ZvObject* sender);
    void mixNow();
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> nextPlayableTrack(bool advance);
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> nextAutoplayTrack(bool advance);
    void matchOnLoad(int32_t reference, int32_t loaded);
    int32_t autoPlayMode() const noexcept { return autoPlayMode_.load(); }
    int32_t autoplayDeck() const noexcept { return autoplayDeck_; }
    int32_t autoplayTrackNumber() const noexcept { return autoplayTrackNumber_; }
    const std::vector<int32_t>& autoplayPlayedKeys() const noexcept { return autoplayPlayedKeys_; }
    // Seeds the shuffle's generator (tests fix it).
    void seedShuffle(uint32_t seed) { shuffle_.seed(seed); }

    // ---- Notifications, events and the library panel's controls
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    int32_t rowCount(Zelvora::ZvObject* table) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> objectValue(Zelvora::ZvObject* table, Zelvora::ZvObject* column,
                                                        int32_t row) override;
    bool canDragRows(Zelvora::ZvObject* table, Zelvora::ZvIndexSet* rows) override;
    void dragRows(Zelvora::ZvObject* table, Zelvora::ZvIndexSet* rows) override;
    // The result table that table 200 shows (null for none).
    void setCachedTable(Zelvora::Database::ZvMemoryTable* table);
    bool start() override;
    bool stop() override;
    // The where-clause of a folder's smart list over its subfolders (each path as stored).
    static Zelvora::ZvObjectPtr<Zelvora::ZvString> folderListCondition(const Zelvora::ZvString* folder,
                                                                       const Zelvora::ZvArray* subfolders);

    // The number of pending delayed list selections (at most 2), taken by the update tick.
    static int32_t pendingDelayedSelections() noexcept;
    // One pending selection is done (never below 0); how many remain.
    static int32_t finishDelayedSelection() noexcept;

    ~ZvControllerLibrary() override;

protected:
    ZvControllerLibrary();

private:
    class ScannerDelegate : public Zelvora::Threads::ZvThreadDelegate
    {
    public:
        explicit ScannerDelegate(ZvControllerLibrary& owner) : owner_(owner) {}
        void threadWillStart(Zelvora::Threads::ZvThread*) override {}
        void threadDidFinish(Zelvora::Threads::ZvThread*) override { owner_.scannerThreadDidFinish(); }
        void threadMain(Zelvora::ZvObject*) override { owner_.scannerThreadMain(); }
        // The scanner holds no reference on the controller: the controller joins it first.
        Zelvora::ZvObject* retain() override { return nullptr; }
        void release() override {}

    private:
        ZvControllerLibrary& owner_;
    };
    friend class ScanData;

    ZvControllerLibrary* init();
    // The program's preferences; null when they cannot be opened.
    static Zelvora::ZvObjectPtr<Zelvora::ZvPreferences> programPreferences();
    bool openLibraryFile();
    void applyLibraryPreferences(Zelvora::ZvPreferences* preferences);

    // View actions posted to the GUI thread.
    void postViewAction(const char16_t* key, Zelvora::ZvObject* value, const char16_t* secondKey = nullptr,
                        Zelvora::ZvObject* secondValue = nullptr);
    void performViewAction(Zelvora::ZvDictionary* action);
    static int32_t performViewActionOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* action);
    static int32_t stepPlaylistOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* number);
    static int32_t expandGroupOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* number);
    static int32_t selectPlaylistOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* request);
    static int32_t setFocusColorOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* pair);
    static int32_t applySearchFilterOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* element);
    void selectPlaylist(Zelvora::ZvDictionary* request);
    void applySearchFilter(uint32_t element);
    void refreshView();
    // The view shows the models just attached: the tree rebuilt, the current list selected.
    void showAttachedModels();
    void fetchSelectedTrack();
    // Work that another thread needs the GUI thread to do, waited for up to `seconds`: refused
    // (false, and it never runs) when the controller stops or while the GUI thread waits for
    // the input plug-ins to stop, since it takes no work then. True when it ran.
    bool waitForMainThread(std::function<void()> work, double seconds);
    // `read` run on the GUI thread, which the caller waits for (at once on the GUI thread);
    // null when the GUI thread does not answer in time or refuses (see waitForMainThread).
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> readOnMainThread(
        const std::function<Zelvora::ZvObjectPtr<Zelvora::ZvObject>()>& read);
    // The current list's sort column, sort direction, condition or type (by property id); GUI
    // thread, where the model changes them.
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> currentListProperty(uint32_t id);
    bool onMainThread() const noexcept;
    // The lists the GUI thread replaces while plug-in threads read them (the current playlist
    // model, the library path, the track table's columns): a reader off the GUI thread takes
    // its own retain under sharedListsMutex_, and the GUI thread replaces them under it,
    // releasing what it replaced outside the lock. The GUI thread itself reads them directly.
    template <class T>
    Zelvora::ZvObjectPtr<T> sharedList(const Zelvora::ZvObjectPtr<T>& field) const
    {
        std::lock_guard guard(sharedListsMutex_);
        return field;
    }
    template <class T>
    void replaceSharedList(Zelvora::ZvObjectPtr<T>& field, Zelvora::ZvObjectPtr<T> value)
    {
        {
            std::lock_guard guard(sharedListsMutex_);
            std::swap(field, value);
        }
        // What was replaced is released here, outside the lock.
    }
    // The pre-listen track, any thread: a reader gets its own retain.
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> casePlayerTrack() const;
    void setCasePlayerTrack(Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> track);

    // The halves of the audio-unit operations that do the work, on the thread that the id's row
    // in ZvLibraryIdPolicy.h names; getProperty, setProperty, getParameter and
    // scheduleParameters pick that thread.
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& readProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                          uint32_t scope, uint32_t element);
    bool writeProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value);
    bool readParameter(uint32_t id, float* value);
    // One event of scheduleParameters; false stops the rest of the call's events.
    bool scheduleEvent(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent& event);

    // Commands
    void notifyProperty(uint32_t id, uint32_t scope, uint32_t element);
    // The entry keys at two rows of the current static list as it stands now (the model's key
    // list keeps the old order until the list is drawn again); false when a row is not there.
    bool staticListEntriesAt(int32_t firstRow, int32_t secondRow, int32_t& firstKey, int32_t& secondKey);
    bool selectPlaylistCommand(Zelvora::ZvObject* value, uint32_t element);
    // The list the view shows, "All Tracks" without a view or a list. GUI thread.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> shownListName();
    bool createStaticListFromFileNames(Zelvora::ZvArray* names);
    bool moveCurrentList(Zelvora::ZvObject* value, uint32_t element);
    bool rereadTags(Zelvora::ZvObject* value);
    bool checkLibraryLocation(uint32_t element);
    void queueForRescan(Zelvora::Database::ZvRecordset* rows);
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> textSearchColumnIndexes();
    void refreshTree(const Zelvora::ZvString* name, int32_t kind);

    // Scanner
    void scannerThreadMain();
    void scannerThreadDidFinish();
    // Joins and drops the thread object of a scanner that ended by itself, so that the next
    // start makes a new one.
    void reapFinishedScanner();
    bool runOnMainThread(std::function<void()> work);
    void fetchScanCandidates();
    void showScanProgress(Zelvora::ZvDictionary* progress);
    void saveScanResult(Zelvora::ZvDictionary* result);
    void saveScanFailure();
    void postScanProgress(Zelvora::ZvDictionary* progress);
    void cancelScanProgressPosts();

    // Autoplay
    Zelvora::AudioUnit::ZvAudioUnit* deck(int32_t element) const noexcept;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> deckTrack(int32_t element) const;
    bool deckHoldsPath(int32_t element, Zelvora::ZvString* path) const;
    float deckScheduled(int32_t element, uint32_t id, uint32_t* offset = nullptr) const;
    void deckSet(int32_t element, uint32_t id, float value, uint32_t offset) const;
    // Takes the deck's pending events that would set `id` to `value` out of its queue; how many.
    uint32_t deckWithdraw(int32_t element, uint32_t id, float value) const;
    void loadIntoDeck(int32_t element, Zelvora::Recordcase::ZvTrack* track) const;
    // Stops the deck now when it still plays (not through its queue).
    void standDeck(int32_t element) const;
    void switchAutoplayOff();
    int32_t runningDecks(int32_t* running) const;
    // A deck's start still waiting, plain or beat-synced, counts as taken.
    bool startTaken(int32_t element) const;
    // How a deck starts into a mix with a playing deck: a locked deck with quantize as its Play
    // starts it, on the master's beat; any other with a plain Run.
    uint32_t mixStartId(int32_t element) const;
    void showAutoplayStatus(Zelvora::Recordcase::ZvTrack* track);
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> viewChoice();
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> listChoice(bool advance);
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> selectedCandidate();
    int32_t listKey();
    void startFromStandstill();
    void givePendingStart(double now);
    // Gives the deck Run (or the start `startId`) at the frame due at `due` (at once when that
    // has passed); true when the deck took it (a deck loading its track refuses).
    bool giveRunDueAt(int32_t element, double due, double now, uint32_t startId);
    uint32_t runOffsetDueAt(double due, double now) const;
    // Mix now with autoplay off: deck `starting` starts and deck `fading` (-1: none) fades at
    // the mix-now lead from now.
    void startMixNow(int32_t starting, int32_t fading);
    // Deck `starting` gets its start `offset` frames from now and deck `fading` (-1: none) its end
    // fade (and with `loadNext` the next track on its cue) at `fadeOffset`. A deck that refuses
    // the start keeps it waiting, and the fade with it; false then.
    bool startMix(int32_t starting, int32_t fading, uint32_t offset, uint32_t fadeOffset, bool loadNext);
    void fadeForMix(int32_t fading, uint32_t offset, bool loadNext);
    void giveMixNowStart(double now);
    // Gives deck `starting` its start at deck `playing`'s next half beat and fades `playing` with it;
    // false when that half beat lies behind or the deck refuses the start.
    bool giveRunOnHalfBeat(int32_t starting, int32_t playing);
    void mixRunningDeck(int32_t running);
    // The track handed to the deck; null for none.
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> loadNextInto(int32_t element);
    static int32_t mixNowOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* unused);

    // Notifications
    void updateTick();
    void recordPlay(Zelvora::ZvDictionary* info);
    void dropFiles(Zelvora::ZvDictionary* info);
    void makeFolderList(Zelvora::ZvString* folder);
    void showOperationProgress(Zelvora::ZvDictionary* info);
    static int32_t refreshRowsOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* unused);
    static int32_t refreshViewOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* unused);
    static int32_t stopPreListenOnMainThread(Zelvora::ZvObject* controller, Zelvora::ZvObject* unused);

    // ---- Members (defaults as the program starts)
    uint8_t autoplayStartToggle_ = 0;
    int32_t autoplayDeck_ = -1;
    bool autoplayRestart_ = false;
    double autoplayChoiceTime_ = 0.0;
    // A start from standstill that the deck refused while its new track was on the way: the
    // deck (-1 none) and the controller time it is due at.
    int32_t autoplayPendingStart_ = -1;
    double autoplayPendingStartTime_ = 0.0;
    // A mix-now start that the deck refused while the track just handed to it was on the way:
    // the deck (-1 none), the deck that played and fades with it (-1 none) and the controller
    // time both are due at.
    int32_t mixNowPendingStart_ = -1;
    int32_t mixNowPendingFade_ = -1;
    bool mixNowPendingLoadNext_ = false;
    double mixNowPendingTime_ = 0.0;
    // Given at the fading deck's next half beat once the deck can start, not at that time.
    bool mixNowPendingOnBeat_ = false;
    int32_t autoplayTrackNumber_ = 1;
    int32_t autoplayRecordCount_ = 0;
    double autoplaySpeedStepTime_ = 0.0;
    ZvAutoplayList autoplayList_;
    // The status text's list part ("autoplay: <list>, ") and count part ("[%d of <n>]"); null
    // without a status (current-view mode).
    Zelvora::ZvObjectPtr<Zelvora::ZvString> autoplayStatusPrefix_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> autoplayStatusCount_;
    std::vector<int32_t> autoplayPlayedKeys_;
    std::mt19937 shuffle_{std::random_device{}()};
    double preListenPositionShown_ = -1.0;
    int32_t currentListType_ = -1;
    int32_t displayCountdown_ = 0;
    std::atomic<bool> listPositionCacheFlagShown_{false};
    // The scanner thread's record; set and cleared under currentScanMutex_, so that a stop
    // never reaches a record that is going away.
    ScanData* currentScan_ = nullptr;
    std::mutex currentScanMutex_;
    std::atomic<bool> stopInProgress_{false};
    bool settingsDirty_ = false;
    std::atomic<bool> allTrackSearchPending_{false};
    Zelvora::ZvObjectPtr<Zelvora::ZvString> libraryPath_;
    int32_t listPositionCache_ = -1;
    bool listPositionCacheFlag_ = false;
    std::atomic<bool> libraryOperationRunning_{false};
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> scanQueuePaths_;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> scanQueueKeys_;
    int32_t midiChannel_ = 0;
    // The settings are read by plug-in threads (see ZvLibraryIdPolicy.h) while the GUI thread
    // sets them.
    std::atomic<int32_t> autoplayFadeOutLength_{5};
    std::atomic<int32_t> autoplayMixEndSec_{10};
    std::atomic<int32_t> matchOnLoadPercentDiff_{4};
    std::atomic<bool> matchOnLoadInAutoplayOnly_{true};
    std::atomic<bool> nextTrackLoad_{false};
    std::atomic<bool> autoPlayCurrentViewMode_{true};
    bool playCountToTag_ = false;
    std::atomic<uint32_t> playerFocusColors_[4] = {0, 0, 0, 0};
    std::atomic<int32_t> parseFileNameType_{0};
    std::atomic<int32_t> autoPlayMinimumRepeatTime_{60};
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> scanProgressInfo_;
    std::atomic<bool> sortPlaylists_{false};
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackFieldTypes_;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackFieldNames_;
    std::atomic<bool> autoSelectAllTracksOnSearch_{false};
    std::atomic<int32_t> autoPlayMode_{0};
    bool columnHeaderRebuildRequested_ = true;
    std::atomic<bool> deleteFromWaitlistOnPlayCountIncrease_{true};
    std::atomic<bool> saveToTag_{false};
    std::atomic<bool> autoScan_{false};
    std::atomic<bool> scanRequested_{false};
    bool trackLog_ = true;
    std::atomic<bool> controllerStopped_{false};
    Zelvora::ZvObjectPtr<Zelvora::Threads::ZvThread> scannerThread_;
    // The scanner's progress reports still queued for the GUI thread.
    std::vector<Zelvora::ZvObjectPtr<ZvMainThreadRequest>> scanProgressPosts_;
    std::mutex scanProgressPostsMutex_;
    // Set by the scanner thread as it ends; the thread object stays until it is reaped.
    std::atomic<bool> scannerFinished_{false};
    Zelvora::Recordcase::ZvPlaylistDelegate* playlistDelegate_ = nullptr;
    Zelvora::Threads::ZvThread* mainThread_ = nullptr;
    Zelvora::ZvObjectPtr<Zelvora::Database::ZvRecordset> scanCandidates_;
    std::atomic<int32_t> scanTotal_{0};
    std::atomic<int32_t> scanRemaining_{0};
    std::atomic<int32_t> deadLinksRemoved_{0};
    // GUI thread only; other threads ask hasView_.
    ZvControllerLibraryView* view_ = nullptr;
    std::atomic<bool> hasView_{false};
    // The pre-listen track: the GUI thread replaces it while plug-in threads read it (67052),
    // so it is only reached through casePlayerTrack() and setCasePlayerTrack().
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> casePlayerTrack_;
    mutable std::mutex casePlayerTrackMutex_;
    // Whether casePlayerTrack_ is set, for the pre-listen transport events the audio thread
    // applies: the GUI thread replaces the track while it renders.
    std::atomic<bool> casePlayerTrackSet_{false};
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> streamPlayer_;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvRecordcase> recordcase_;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> playlistModels_;
    // Replaced only through replaceSharedList; read off the GUI thread only through sharedList.
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvPlaylist> playlist_;
    mutable std::mutex sharedListsMutex_;
    Zelvora::ZvObjectPtr<Zelvora::Database::ZvMemoryTable> memoryTableCache_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> eventListener_;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> renderBuffers_;
    Zelvora::Audio::ZvStreamDescription streamFormat_{};
    float samplePeriod_ = 0;
    ZvParameterList parameters_;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> selectedTrackResult_;
    std::unique_ptr<Platform::FileLock> libraryLock_;
    ScannerDelegate scannerDelegate_{*this};
};
