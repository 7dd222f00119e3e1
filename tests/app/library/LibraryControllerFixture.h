// What the library controller's tests share: a private library folder named by the
// "MusicFolder" preference, recorded alerts, a recording library view that checks it is only
// called on the GUI thread, and direct SQL on the library file.
#pragma once

#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvControllerLibraryView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedAlert
{
    std::string caption;
    std::string message;
    bool isError;
};

// Every operation, reads included, counts a call off the GUI thread (the thread that made the
// view, as the tests do); the calls that act are also recorded, on the GUI thread only, where
// the tests read them.
class RecordingLibraryView : public ZvControllerLibraryView
{
public:
    std::vector<std::string> calls;
    std::atomic<int> offThreadCalls{0};
    // The first operation called off the GUI thread, "" for none.
    std::string firstOffThreadCall() const;
    bool sideListFocused = false;
    bool smartlistShown = false;
    bool waitlistShown = false;
    std::string search;
    std::string currentList = "All Tracks";
    std::string focusedKey;
    std::string focusedStaticKey;
    std::string focusedWaitKey;
    int32_t font = 11;
    int32_t fadeTime = 30;
    std::string scanStatus;
    std::vector<std::string> scanStatusHistory;
    // The autoplay status ("(null)" when cleared) and the mix indicator.
    std::string autoplayStatus;
    bool mixIndicator = false;
    // The last pre-listen time shown.
    std::string preListenTime;
    // Runs inside selectPlaylistNamed, as the tree's own reaction to its new selection does.
    std::function<void()> whileSelecting;

    // The calls whose text starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;

    void setController(ZvController*) override { record("setController"); }
    void addCurrentToWaitlist() override { record("addCurrentToWaitlist"); }
    void applyTheme() override { record("applyTheme"); }
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> columnNames() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> currentPlaylistName() override;
    int32_t currentRow() override { return read("currentRow", 0); }
    void deleteCurrentFromWaitlist() override { record("deleteCurrentFromWaitlist"); }
    bool fastForwardIndicator() override { return read("fastForwardIndicator", false); }
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedStaticListTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedWaitListTrackKey() override;
    void focusTracklist() override { record("focusTracklist"); }
    void focusWaitSmartlist() override { record("focusWaitSmartlist"); }
    int32_t fontSize() override { return read("fontSize", font); }
    bool isSideListFocused() override { return read("isSideListFocused", sideListFocused); }
    bool isSmartlistShown() override { return read("isSmartlistShown", smartlistShown); }
    bool isWaitlistShown() override { return read("isWaitlistShown", waitlistShown); }
    void pageSelectionDown(int32_t pages) override { record("pageSelectionDown " + std::to_string(pages)); }
    void pageSelectionUp(int32_t pages) override { record("pageSelectionUp " + std::to_string(pages)); }
    int32_t playedTrackFadeTime() override { return read("playedTrackFadeTime", fadeTime); }
    void playlistAdded(const Zelvora::ZvString* name, int32_t kind) override;
    void playlistMoved(const Zelvora::ZvString* name, int32_t, const Zelvora::ZvString* destination, bool) override;
    void playlistRemoved(const Zelvora::ZvString* name) override;
    void refreshRows(bool flag) override { record(std::string("refreshRows ") + (flag ? "1" : "0")); }
    void reloadData() override { record("reloadData"); }
    void reloadPlaylistTree() override { record("reloadPlaylistTree"); }
    void reloadWaitlist(bool) override { record("reloadWaitlist"); }
    bool rewindIndicator() override { return read("rewindIndicator", false); }
    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() override;
    void selectFirstRow() override { record("selectFirstRow"); }
    void selectPlaylistNamed(const Zelvora::ZvString* name) override;
    void setAutoplayIndicator(bool) override { noteThread("setAutoplayIndicator"); }
    void setAutoplayStatusText(const Zelvora::ZvString* text) override;
    void setCurrentListType(int32_t type) override { record("setCurrentListType " + std::to_string(type)); }
    void setFastForwardIndicator(bool) override { noteThread("setFastForwardIndicator"); }
    void setFontSize(int32_t size) override { record("setFontSize " + std::to_string(size)); }
    void setMixIndicator(bool on) override
    {
        noteThread("setMixIndicator");
        mixIndicator = on;
    }
    void setPauseIndicator(bool) override { noteThread("setPauseIndicator"); }
    void setPlayedTrackFadeTime(int32_t time) override { record("setPlayedTrackFadeTime " + std::to_string(time)); }
    void setPlayerFocusColor(int32_t element, uint32_t colour) override;
    void setPlayIndicator(bool) override { noteThread("setPlayIndicator"); }
    void setPreListenTime(const Zelvora::ZvString* text) override;
    void setRewindIndicator(bool) override { noteThread("setRewindIndicator"); }
    void setScanStatusText(const Zelvora::ZvString* text) override;
    void setShuffleIndicator(bool) override { noteThread("setShuffleIndicator"); }
    void setSmartlistTrackKey(const Zelvora::ZvString*) override { noteThread("setSmartlistTrackKey"); }
    bool showOperationProgress(int32_t, int32_t) override { return read("showOperationProgress", true); }
    void showSmartlist(bool shown) override { record(std::string("showSmartlist ") + (shown ? "1" : "0")); }
    void showWaitlist(bool shown) override { record(std::string("showWaitlist ") + (shown ? "1" : "0")); }
    void stepPlaylistSelection(int32_t steps) override { record("stepPlaylistSelection " + std::to_string(steps)); }
    void stepSelectionDown(int32_t rows, bool wrap) override
    {
        record("stepSelectionDown " + std::to_string(rows) + (wrap ? " wrap" : ""));
    }
    void stepSelectionUp(int32_t rows) override { record("stepSelectionUp " + std::to_string(rows)); }
    void tick() override { noteThread("tick"); }
    void toggleGroup(int32_t element) override { record("toggleGroup " + std::to_string(element)); }
    void trackPlayed(const Zelvora::ZvString*) override { noteThread("trackPlayed"); }

private:
    // Counts a call off the GUI thread (and names the first); true on the GUI thread.
    bool noteThread(const char* operation);
    template <class T> T read(const char* operation, const T& value)
    {
        noteThread(operation);
        return value;
    }
    // Counts and, on the GUI thread, records the call.
    void record(const std::string& call);

    const std::thread::id guiThread_ = std::this_thread::get_id();
    mutable std::mutex firstOffThreadMutex_;
    std::string firstOffThreadCall_;
};

class LibraryControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The library folder of this test and the file in it.
    std::string folder;
    std::string libraryFile() const { return folder + "/Torvex Library.zvl"; }
    std::string journalFile() const { return folder + "/Torvex Library.zvl-journal"; }

    Zelvora::ZvObjectPtr<ZvControllerLibrary> makeController();
    // Runs SQL on the library file over a connection of its own; false when it fails.
    bool sql(const std::string& statement);
    // The first cell of the query's first row, "" for none.
    std::string sqlValue(const std::string& query);
    int sqlCount(const std::string& query);
    // Makes a new (2.4) library file with `tracks` tracks and closes it again.
    void makeLibrary(int tracks = 0);
    // Makes the library look as a 2.3 (minor 3) or a 2.0 (minor 0) file does.
    void downgradeLibrary(int minorVersion);
    // The key of the track stored with the path's file name, 0 for none.
    int keyOf(const std::string& path);
    // The stored beat grid of the track (frame marks, the closing 0 included).
    std::vector<int32_t> gridOf(int key);
    // The keys of the tracks the words in the search box show in the current list, as the
    // controller filters it with the view's text (sorted).
    std::vector<int> keysFoundBySearch(ZvControllerLibrary* controller, RecordingLibraryView& view,
                                       const std::string& words);

    std::vector<RecordedAlert> alerts;
    std::mutex alertsMutex;
};

// Click tracks from the generator script: a kick with a click on top on every beat from
// `kClickFirstBeatSeconds` on, in the format of the extension (wav, flac, mp3; MP3s with an
// ID3v2.3 tag), named after tempo, length and rate; `silent` makes silence instead. Made once per
// test run (the fixture cache) and copied into `folder`.
inline constexpr double kClickFirstBeatSeconds = 0.5;
std::string clickTrack(const std::string& folder, double bpm, double seconds, uint32_t sampleRate,
                       const std::string& extension, bool silent = false);
// Kick tracks from their generator script, whose onsets are known to the frame: kick k starts at
// frame round((firstBeat + k * 60 / bpm) * sampleRate). `kind` is the script's: "fade" (a falling
// sine that dies away), "noise" (the same with a noise attack), "hat" (the fading kick with a hat
// starting on every off-beat), "swing" (the fading kick with a hat two thirds into every beat),
// "bass" (the fading kick with a bass note a quarter, half and three quarters into every beat),
// "cut" (a sine that stops dead after 0.12 s), the fading kick after an intro ("pickup",
// "offhats", "offsnare", "offclap", "notes", "vocal", "pad", "fill"), a swung groove after a pickup
// ("swung", "swungknock", "swungloud"), or drummed live ("live", "liveknock", "livesoft": the tempo
// runs from `bpm` to `endBpm`, every hit up to `jitterMs` off; kick k starts at
// AnalysisFixture::driftingBeatTime plus the jitter of hit 2k). Made once per test run and copied
// into `folder`.
std::string kickTrack(const std::string& folder, const std::string& kind, double bpm, double firstBeat,
                      double seconds, uint32_t sampleRate, const std::string& extension, double endBpm = 0.0,
                      double jitterMs = 0.0);
// A steady sine of `hz` at half of full scale on both channels, a 16-bit WAV, made once per test
// run and copied into `folder`.
std::string toneTrack(const std::string& folder, double hz, double seconds, uint32_t sampleRate);
// How many clicks of a `seconds` long click track at `bpm` have no grid mark within 512 frames
// (each one is also reported as a failure).
int clicksOffTheGrid(const std::vector<int32_t>& grid, double bpm, double seconds, uint32_t sampleRate);

// The whole content of a file, for "left unchanged" checks.
std::string fileBytes(const std::string& path);
// Pumps the GUI thread's posted calls until `done` holds or the time passes.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10.0);
