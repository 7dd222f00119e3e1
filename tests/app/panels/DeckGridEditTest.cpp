// The beat-grid editor of a real deck with its real waveform panel, the soundcard at the file's
// rate and at another: a drag and a tap move the grid the deck plays to where the panel draws
// it, and a commit keeps the lines where the DJ drew them, in the library and the file's tag in
// the file's own frames, through the reload. On a deck locked to the master, an edited grid keeps
// its bars, so that the deck still starts on the master's beats. A deck sent far in right after
// its load shows its zoomed waveform there once that part is decoded, with and without the editor.
#include "tests/app/DeckFixture.h"
#include "tests/app/LockedDecksFixture.h"
#include "tests/app/panels/PanelFixture.h"
#include "tests/gui/WaveFixture.h"

#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewWave.h"
#include "audio/tags/ZvTags.h"
#include "contract/ZvMasterIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvActionTarget.h"
#include "gui/ZvAlert.h"
#include "gui/ZvWaveProgressIndicator.h"
#include "library/ZvDatabase.h"
#include "platform/PlatformKeyboard.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TrackLength.h"
#include "tests/support/ZvTestGate.h"

#include <QPoint>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Zelvora;
using DeckTest::DeckEngine;
using DeckTest::LibraryTrack;
using P = Zelvora::AudioUnit::ZvAudioUnitPlayer;

namespace {

constexpr double kTrackSeconds = 10.0;
// A track this long enters the editor without the question or a reload.
constexpr double kShownAtOnceSeconds = 900.0;
// The editor's finer waveform resolution, which its question and reload bring.
constexpr float kEditorFramesPerPoint = 192.0f;
// The zoomed waveform's silent tiles before the track.
constexpr uint32_t kLeadInTiles = 15;
// The drag, in the deck's frames: not a whole number of frames at the other rate.
constexpr float kDragFrames = 1234.0f;
// The tap lands this far after line kTapBeat (from 0) of the grid as loaded.
constexpr int32_t kTapBeat = 5;
constexpr int32_t kTapAfter = 3001;
// Well within half the spacing of the lines, tapped and dragged ones included.
constexpr float kBeside = 1000.0f;
// More update ticks than the deck's guard against loads in quick succession lasts.
constexpr int kLoadGuardTicks = 20;
// The zoomed waveform's rows where the checks read its red lines and its waveform's centre.
constexpr int kLineRow = 20;
constexpr int kCentreRow = 39;

// One case: the file's rate and the soundcard's.
struct Rates
{
    uint32_t fileRate;
    uint32_t deviceRate;
    std::string name() const { return "file " + std::to_string(fileRate) + ", soundcard " + std::to_string(deviceRate); }
};

// A row of a table: a name, what the DJ did (`Way`), the rates.
template <typename Way>
struct RatesCase
{
    const char* name;
    Way way;
    Rates rates;
};

std::vector<int32_t> wordsOf(const ZvData* data)
{
    std::vector<int32_t> words(data ? data->length() / sizeof(int32_t) : 0);
    if (!words.empty())
        std::memcpy(words.data(), data->bytes(), words.size() * sizeof(int32_t));
    return words;
}

// The lines of stored words that are bars: the negative words.
std::vector<size_t> barLines(const std::vector<int32_t>& words)
{
    std::vector<size_t> bars;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] < 0)
            bars.push_back(i);
    return bars;
}

// "" when there are bars and they come every eighth line; else the first that does not.
std::string firstBarOutOfStep(const std::vector<size_t>& bars)
{
    if (bars.empty())
        return "no bar";
    for (size_t i = 1; i < bars.size(); ++i)
        if (bars[i] - bars[i - 1] != 8)
            return "bar " + std::to_string(i) + " at line " + std::to_string(bars[i]);
    return "";
}

// The stored word whose frame lies nearest `frame`.
size_t nearestWord(const std::vector<int32_t>& words, double frame)
{
    size_t line = 0;
    for (size_t i = 1; i < words.size(); ++i)
        if (std::fabs(std::abs(words[i]) - frame) < std::fabs(std::abs(words[line]) - frame))
            line = i;
    return line;
}

// A stored line is a whole beat when an even number of lines lies between it and the bars.
bool isWholeBeat(size_t line, const std::vector<size_t>& bars) { return !bars.empty() && (line + 8 - bars.front() % 8) % 2 == 0; }

// The fixture track's grid as the scanner stores it: a line every half beat, each bar's first
// line (every eighth) a mark of the second kind, stored negated; the line on the first frame as
// frame 1; a closing 0.
std::vector<int32_t> scannerGrid(const PlayerFixture::TrackShape& shape)
{
    constexpr size_t kLinesPerBar = 8;
    std::vector<int32_t> grid = PlayerFixture::gridFrames(shape);
    for (size_t i = 0; i < grid.size(); ++i) {
        grid[i] = std::max(grid[i], 1);
        if (i % kLinesPerBar == 0)
            grid[i] = -grid[i];
    }
    grid.push_back(0);
    return grid;
}

// The fixture's click track at `bpm` instead: its sound, its tempo in the library and its grid.
void retempo(DeckEngine& engine, LibraryTrack& track, double bpm)
{
    track.shape.bpm = bpm;
    ASSERT_TRUE(PlayerFixture::writeTrack(track.path, track.shape));
    ASSERT_TRUE(engine.recordcase->database()->execute(
        DeckTest::zv("update tracks set Bpm='" + std::to_string(bpm) + "' where Key=" + std::to_string(track.key)).get()));
    const std::vector<int32_t> grid = PlayerFixture::gridFrames(track.shape);
    engine.record(track)->setBeatGrid(ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t))).get());
}

void pump() { Threads::ZvThread::processPendingMessages(); }

void act(ZvControllerPlayer* deck, int32_t action, int32_t tag, float value = 0.0f)
{
    EXPECT_TRUE(deck->performAction(action, DeckTest::TestControl::make(tag, value).get()));
    pump();
}

// Runs deck `index`'s decoder and this thread's messages until `done`; false when it is not
// within a generous bound.
bool waitUntil(DeckEngine& engine, const std::function<bool()>& done, uint32_t index = 0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        engine.player(index)->decoderCache()->runPass();
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// `waitUntil` again for as long as `progress` moves between its tries: long work takes its time
// on a busy machine, and only work that stands still fails the wait.
bool waitWhileMoving(DeckEngine& engine, const std::function<bool()>& done, const std::function<uint64_t()>& progress,
                     uint32_t index = 0)
{
    for (uint64_t before = progress();;) {
        if (waitUntil(engine, done, index))
            return true;
        const uint64_t now = progress();
        if (now == before)
            return false;
        before = now;
    }
}

// The source rate deck `index`'s player measures its grid at; 0 while no track is open.
uint32_t gridRate(DeckEngine& engine, uint32_t index = 0)
{
    ZvObjectPtr<ZvObject> rate;
    engine.player(index)->getProperty(rate, P::PlayUnitProperty_BeatGridRate, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(rate.get());
    return number ? number->unsignedIntValue() : 0;
}

// Counts the player's reports of a ready load, on whatever thread they come.
class LoadReadyCount : public ZvNotificationObserver
{
public:
    explicit LoadReadyCount(ZvObject* player)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, DeckTest::zv("ZvPlayerLoadReady").get(), player);
    }
    ~LoadReadyCount() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification*) override { ++count; }
    std::atomic<int> count{0};
};

// Whether the player has reported a load ready to play (its track path) after its report of a
// ready load: the worker reports the path once the first chunks are written, and the deck moves
// to its cue when it takes that report. Both come on the worker's thread; the deck's own
// listener, registered first, has posted its reaction by the time this one hears the path.
class ReadyToPlay : public ZvNotificationObserver, public AudioUnit::ZvAudioUnitPropertyListener
{
public:
    explicit ReadyToPlay(P* player) : player_(player)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, DeckTest::zv("ZvPlayerLoadReady").get(), player);
        player_->addPropertyListener(P::PlayUnitProperty_TrackPath, this);
    }
    ~ReadyToPlay() override
    {
        player_->removePropertyListener(P::PlayUnitProperty_TrackPath, this);
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    }
    void handleNotification(ZvNotification*) override { loadReady = true; }
    void propertyChanged(AudioUnit::ZvAudioUnit*, uint32_t, uint32_t, uint32_t) override
    {
        if (loadReady.load())
            pathReported = true;
    }
    std::atomic<bool> loadReady{false};
    std::atomic<bool> pathReported{false};

private:
    P* player_;
};

// "" when every word is within a frame of `expected` of its drawn line; else the first that is
// not, with what it should be.
std::string firstMiss(const std::vector<int32_t>& words, const std::vector<int32_t>& drawn,
                      const std::function<double(int32_t)>& expected)
{
    for (size_t i = 0; i < words.size() && i < drawn.size(); ++i) {
        if (std::fabs(double(words[i]) - expected(drawn[i])) > 1.0)
            return "word " + std::to_string(i) + " is " + std::to_string(words[i]) + ", not " +
                   std::to_string(expected(drawn[i]));
    }
    return "";
}

// "" when `stored` holds the drawn lines that lie in the track, in the file's frames (a bar's
// word negated), and no other; else the first that it does not.
std::string firstUnstored(const std::vector<int32_t>& stored, const std::vector<int32_t>& drawn, double scale)
{
    std::vector<int32_t> inTrack;
    std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(inTrack),
                 [](int32_t line) { return line >= int32_t(DeckTest::kLead); });
    if (stored.size() != inTrack.size())
        return std::to_string(stored.size()) + " words stored for " + std::to_string(inTrack.size()) + " lines";
    std::vector<int32_t> frames(stored.size());
    std::transform(stored.begin(), stored.end(), frames.begin(), [](int32_t word) { return std::abs(word); });
    return firstMiss(frames, inTrack, [&](int32_t line) { return std::max((line - DeckTest::kLead) / scale, 1.0); });
}

class DeckGridEdit : public PanelTest::PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        Gui::ZvSetAlertHandler([this](const ZvString* caption, const ZvString* message, bool, bool) {
            alerts.push_back(std::string(const_cast<ZvString*>(caption)->UTF8String()) + ": " +
                             const_cast<ZvString*>(message)->UTF8String());
            return true;
        });
    }
    void TearDown() override
    {
        Gui::ZvSetAlertHandler({});
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
        PanelFixture::TearDown();
    }
    // Runs `action`, then waits until the (re)load it asks for is ready to play, the deck has
    // gone to its cue and the panel holds the grid it brought. The deck reloads by emptying
    // itself first, so its loading state cannot tell; the player's reports can. A deck moved
    // before it takes the report of the path goes to its cue with it.
    static bool reloadThrough(DeckEngine& engine, const std::function<void()>& action)
    {
        ReadyToPlay load(engine.player(0));
        action();
        const bool loaded = waitUntil(engine, [&] { return load.pathReported.load() && gridRate(engine) != 0; });
        pump();
        engine.settle(0);
        pump();
        return loaded;
    }
    // The grid line the deck plays to nearest `frame`.
    static float nearestBeat(DeckEngine& engine, float frame)
    {
        float value = frame;
        EXPECT_TRUE(engine.player(0)->getParameter(P::PlayUnitParameter_NearestBeat, 0, 1, &value));
        return value;
    }
    // The deck plays to a line at `frame`: the line nearest points on either side of it.
    static void expectLineAt(DeckEngine& engine, float frame, const std::string& what)
    {
        EXPECT_NEAR(nearestBeat(engine, frame - kBeside), frame, 1.0f) << what;
        EXPECT_NEAR(nearestBeat(engine, frame + kBeside), frame, 1.0f) << what;
    }

    // A deck at `deviceRate` with the real waveform panel, holding an MP3 of `fileRate` with
    // its scanned grid, in grid-edit mode (Ctrl-click on the standing deck's waveform, the
    // question, the reload at 192 frames per point).
    struct Session
    {
        explicit Session(const Rates& played) : rates(played) {}
        Rates rates;
        std::unique_ptr<DeckEngine> engine;
        ZvControllerPlayer* deck = nullptr;
        // The stored grid in the scanner's form (bar marks negated, a closing 0) instead of the
        // fixture's plain one.
        bool scannerForm = false;
        // The track's length and where its cue is; a track of 900 seconds or more is shown at
        // once, without the question or the reload, at the normal resolution, and is a WAV.
        double seconds = kTrackSeconds;
        float autoCueMs = 1500.0f;
        double bpm = 120.0;
        LibraryTrack track;
        ZvObjectPtr<ZvViewWave> wave;
        std::vector<int32_t> loaded;
        ~Session()
        {
            if (deck)
                deck->setWaveView(nullptr);
            if (wave)
                wave->removeFromSuperview();
        }
        double scale() const { return double(rates.deviceRate) / double(rates.fileRate); }
        Gui::ZvWaveIndicator* zoomed() const { return wave->zoomedWave(); }
    };
    void openInGridEdit(Session& session)
    {
        SCOPED_TRACE("opening");
        session.engine = std::make_unique<DeckEngine>(session.rates.deviceRate, 1);
        DeckEngine& engine = *session.engine;
        session.deck = engine.deck(0);
        const bool longTrack = session.seconds >= kShownAtOnceSeconds;
        session.track = engine.addTrack({}, session.seconds, session.autoCueMs, true, session.rates.fileRate);
        if (session.bpm != session.track.shape.bpm) {
            ASSERT_NO_FATAL_FAILURE(retempo(engine, session.track, session.bpm));
        }
        if (!longTrack) {
            ASSERT_NO_FATAL_FAILURE(engine.makeMp3(session.track));
        }
        if (session.scannerForm) {
            const std::vector<int32_t> grid = scannerGrid(session.track.shape);
            engine.record(session.track)->setBeatGrid(
                ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t))).get());
        }
        session.wave = ZvViewWave::viewWaveWithFrame({0, 0, 900, 120});
        ASSERT_TRUE(session.wave);
        place(session.wave.get());
        session.deck->setWaveView(session.wave.get());
        ASSERT_TRUE(reloadThrough(engine, [&] { ASSERT_TRUE(engine.loadByProperty(0, engine.record(session.track).get())); }));
        const std::vector<int32_t> stored = wordsOf(engine.record(session.track)->beatGrid().get());
        session.loaded = session.zoomed()->workingPositions();
        ASSERT_EQ(session.loaded.size(), stored.size());
        for (size_t i = 0; i < stored.size(); ++i)
            ASSERT_NEAR(session.loaded[i], std::trunc(std::abs(stored[i]) * session.scale()) + DeckTest::kLead, 1.0)
                << "drawn at the deck's rate";
        expectLineAt(engine, float(session.loaded[4]), "the loaded grid");

        ASSERT_NO_FATAL_FAILURE(enterGridEdit(session));
        ASSERT_EQ(session.zoomed()->workingPositions(), session.loaded);
    }
    // Ctrl-click on the standing deck's waveform, the question, the reload at 192 frames per
    // point: the grid shown.
    void enterGridEdit(Session& session)
    {
        alerts.clear();
        if (session.seconds >= kShownAtOnceSeconds) {
            controlClick(session);
            ASSERT_TRUE(alerts.empty());
        } else {
            ASSERT_TRUE(reloadThrough(*session.engine, [&] { controlClick(session); }));
            ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Enter grid edit mode ?"});
        }
        ASSERT_TRUE(session.wave->isBeatGridEditShown());
    }
    // The Ctrl-click on the zoomed waveform that enters and leaves the editor.
    static void controlClick(Session& session)
    {
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
        act(session.deck, 1004, PlayerParameter_MouseScratchOn);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
    }
    // Drags the whole grid by `frames` (later when positive), as the zoomed waveform reports a
    // drag while the grid is shown: the frames the mouse moved.
    static void drag(Session& session, float frames = kDragFrames)
    {
        EXPECT_TRUE(session.deck->performAction(1005, DeckTest::TestControl::make(PlayerParameter_MouseScratchOn, frames).get()));
        pump();
    }
    // "Tap" on, the deck stands kTapAfter after line kTapBeat as loaded, Shift taps there,
    // "Tap" off. Answers where the deck stood.
    static float tap(Session& session)
    {
        DeckEngine& engine = *session.engine;
        act(session.deck, 1002, ZvViewWave::kTapButton);
        EXPECT_TRUE(session.wave->isBeatGridEditing());
        const float at = float(session.loaded[kTapBeat] + kTapAfter);
        pressShiftAt(engine, at);
        act(session.deck, 1002, ZvViewWave::kTapButton);
        EXPECT_FALSE(session.wave->isBeatGridEditing());
        return at;
    }
    // In the editor as openInGridEdit leaves it, "Tap" switched on, its lamp lit; with `tapping`
    // "Man" too.
    void openWithTapOn(Session& session, bool tapping)
    {
        ASSERT_NO_FATAL_FAILURE(openInGridEdit(session));
        Gui::ZvButton* tapButton = session.wave->button(ZvViewWave::kTapButton);
        ASSERT_TRUE(tapButton);
        act(session.deck, 1002, ZvViewWave::kTapButton);
        ASSERT_TRUE(session.wave->isBeatGridEditing());
        ASSERT_EQ(tapButton->state(), 1);
        if (tapping) {
            act(session.deck, 1002, ZvViewWave::kManButton);
            ASSERT_TRUE(session.wave->isTapMode());
        }
    }
    // A moment later, as a DJ picks the next track, it is loaded on the deck: loads closer
    // together than the deck's guard are dropped.
    static void loadNextTrack(Session& session, LibraryTrack& next)
    {
        DeckEngine& engine = *session.engine;
        DeckEngine::tick(kLoadGuardTicks);
        next = engine.addTrack({}, kTrackSeconds, 1500.0f, true, session.rates.fileRate);
        ASSERT_NO_FATAL_FAILURE(engine.makeMp3(next));
        ASSERT_TRUE(reloadThrough(engine, [&] { ASSERT_TRUE(engine.loadByProperty(0, engine.record(next).get())); }));
    }
    // The standing deck at `at`, Shift pressed and released while it renders; what a tap
    // makes reaches the panel with the update tick after.
    static void pressShiftAt(DeckEngine& engine, float at)
    {
        engine.send(0, PlayerParameter_Position, at);
        engine.render(1024);
        EXPECT_EQ(engine.get(0, PlayerParameter_Position), at);
        pressShift(engine);
    }
    // Shift pressed and released while the deck renders, then the update tick and this thread's
    // messages; answers where the deck was when Shift came.
    static float pressShift(DeckEngine& engine)
    {
        const float from = engine.get(0, PlayerParameter_Position);
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true);
        engine.render(512);
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        engine.render(512);
        DeckEngine::tick();
        pump();
        return from;
    }
    // Play (the panel's button) on the standing deck at `at`: the deck plays and the editor hides.
    static void playFrom(Session& session, float at)
    {
        DeckEngine& engine = *session.engine;
        engine.send(0, PlayerParameter_Position, at);
        engine.render(1024);
        act(session.deck, 1000, PlayerParameter_Run);
        engine.render(1024);
        DeckEngine::tick();
        pump();
        ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f);
        ASSERT_GE(engine.get(0, PlayerParameter_Position), at) << "the deck plays from where it stood";
        ASSERT_FALSE(session.wave->isBeatGridEditShown());
    }

    std::vector<std::string> alerts;
};

} // namespace

TEST_F(DeckGridEdit, DragsAndTapsMoveTheGridTheDeckPlaysToWhereThePanelDrawsIt)
{
    const Rates cases[] = {{44100, 48000}, {48000, 44100}, {44100, 44100}};
    for (const Rates& c : cases) {
        SCOPED_TRACE(c.name());
        Session session{c};
        ASSERT_NO_FATAL_FAILURE(openInGridEdit(session));
        DeckEngine& engine = *session.engine;

        drag(session);
        const std::vector<int32_t> dragged = session.zoomed()->workingPositions();
        ASSERT_EQ(dragged.size(), session.loaded.size());
        EXPECT_EQ(dragged[3], session.loaded[3] + int32_t(kDragFrames));
        for (size_t i = 0; i + 1 < dragged.size(); i += 7)
            expectLineAt(engine, float(dragged[i]), "dragged line " + std::to_string(i));

        const float at = tap(session);
        const std::vector<int32_t> tapped = session.zoomed()->workingPositions();
        ASSERT_EQ(tapped[kTapBeat], int32_t(at)) << "the tapped line";
        expectLineAt(engine, at, "the tapped line");
        expectLineAt(engine, float(tapped[kTapBeat + 2]), "a dragged line after the tap");
    }
}

TEST_F(DeckGridEdit, ACommittedGridComesBackWhereItWasDrawnAndIsStoredInTheFilesFrames)
{
    const Rates cases[] = {{44100, 44100}, {44100, 48000}, {48000, 44100}, {48000, 48000}};
    auto preferences = ZvPreferences::preferencesForDomain(DeckTest::zv("com.zelvora.torvex").get());
    preferences->setObjectForKey(ZvNumber::numberWithBool(true).get(), DeckTest::zv("SaveToTag").get());
    for (const Rates& c : cases) {
        SCOPED_TRACE(c.name());
        Session session{c};
        ASSERT_NO_FATAL_FAILURE(openInGridEdit(session));
        DeckEngine& engine = *session.engine;
        drag(session);
        const float at = tap(session);
        const std::vector<int32_t> drawn = session.zoomed()->workingPositions();
        ASSERT_EQ(drawn[kTapBeat], int32_t(at));

        // Commit with "save to tag": library and tag hold the file's frames; the reload draws
        // the lines where they were, and the deck plays to them.
        alerts.clear();
        ASSERT_TRUE(reloadThrough(engine, [&] { act(session.deck, 1001, ZvViewWave::kToDbButton); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Commit changes to database ?"});
        const std::vector<int32_t> reloaded = session.zoomed()->workingPositions();
        ASSERT_EQ(reloaded.size(), drawn.size());
        EXPECT_EQ(firstMiss(reloaded, drawn, [](int32_t line) { return double(line); }), "")
            << "the lines after the reload, where they were drawn";
        const std::vector<int32_t> committed = wordsOf(engine.record(session.track)->beatGrid().get());
        ASSERT_EQ(committed.size(), drawn.size());
        const double scale = session.scale();
        EXPECT_EQ(firstMiss(committed, drawn, [&](int32_t line) { return (line - DeckTest::kLead) / scale; }), "")
            << "the library holds the file's frames";
        ZvObjectPtr<Tags::ZvTags> tags = Tags::ZvTags::tagsWithPath(DeckTest::zv(session.track.path).get());
        ASSERT_TRUE(tags);
        ZvObjectPtr<ZvObject> tag = tags->tagForKey(DeckTest::zv("tagBeatGrid").get());
        ASSERT_TRUE(tag && tag->isKindOfClass(&ZvData::classRecord));
        EXPECT_EQ(wordsOf(static_cast<ZvData*>(tag.get())), committed) << "the tag holds what the library holds";
        expectLineAt(engine, float(reloaded[kTapBeat]), "the tapped line after the reload");
        expectLineAt(engine, float(reloaded[kTapBeat + 9]), "a dragged line after the reload");
    }
    preferences->setObjectForKey(nullptr, DeckTest::zv("SaveToTag").get());
}

TEST_F(DeckGridEdit, ACommitKeepsEachLinesKindAndTheGridsClosingWord)
{
    struct Case
    {
        Rates rates;
        float drag;
    };
    // Later, and earlier so that the first line (a bar mark on the first frame) goes before the
    // track's start, where the stored form has no place for it: it is left out.
    const Case cases[] = {{{48000, 44100}, kDragFrames}, {{44100, 44100}, kDragFrames}, {{48000, 44100}, -kDragFrames}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rates.name() + ", drag " + std::to_string(c.drag));
        Session session{c.rates};
        session.scannerForm = true;
        ASSERT_NO_FATAL_FAILURE(openInGridEdit(session));
        DeckEngine& engine = *session.engine;
        const std::vector<int32_t> stored = wordsOf(engine.record(session.track)->beatGrid().get());
        ASSERT_EQ(stored.back(), 0);
        ASSERT_LT(stored.front(), 0) << "the fixture starts on a bar mark";

        drag(session, c.drag);
        const std::vector<int32_t> drawn = session.zoomed()->workingPositions();
        ASSERT_EQ(drawn.size(), stored.size());
        EXPECT_EQ(drawn[3], session.loaded[3] + int32_t(c.drag)) << "the lines moved";
        EXPECT_EQ(drawn.back(), DeckTest::kLead) << "the closing word does not move";
        EXPECT_EQ(drawn.front(), session.loaded.front() + int32_t(c.drag)) << "the first line moved too";
        // The lines drawn before the track's start, which the stored grid leaves out.
        size_t before = 0;
        while (before + 1 < drawn.size() && drawn[before] < DeckTest::kLead)
            ++before;
        EXPECT_EQ(before, c.drag < 0 ? 1u : 0u);

        alerts.clear();
        ASSERT_TRUE(reloadThrough(engine, [&] { act(session.deck, 1001, ZvViewWave::kToDbButton); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Commit changes to database ?"});
        const std::vector<int32_t> committed = wordsOf(engine.record(session.track)->beatGrid().get());
        ASSERT_EQ(committed.size(), stored.size() - before) << "the list ends where it did";
        EXPECT_EQ(committed.back(), 0) << "the closing word";
        const double scale = session.scale();
        std::string firstWrong;
        for (size_t i = 0; i + 1 < committed.size() && firstWrong.empty(); ++i) {
            const size_t line = i + before;
            // A line on the first frame is stored as frame 1.
            const double frame = std::max((drawn[line] - DeckTest::kLead) / scale, 1.0);
            if (std::fabs(std::abs(committed[i]) - frame) > 1.0 || (committed[i] < 0) != (stored[line] < 0))
                firstWrong = "word " + std::to_string(i) + " is " + std::to_string(committed[i]) + ", was " +
                             std::to_string(stored[line]) + ", drawn at frame " + std::to_string(frame);
        }
        EXPECT_EQ(firstWrong, "") << "each line where it was drawn, of the kind it was";
    }
}

// Editing ends with the track: after "Tap" was left on (the editor shown, tapping with "Man",
// or the editor closed with "Tap" still on), the next track loaded on the deck takes no Shift
// tap into its grid and its editor opens with "Tap" dark, "Man" hidden and ToDb at hand.
TEST_F(DeckGridEdit, TheNextTrackOpensInTheEditorWithTapDarkAndShiftTapsNothingIntoItsGrid)
{
    enum class Left { EditorShown, Tapping, EditorClosed };
    using Case = RatesCase<Left>;
    const Case cases[] = {{"editor shown", Left::EditorShown, {44100, 44100}},
                          {"tapping with Man", Left::Tapping, {48000, 44100}},
                          {"editor closed", Left::EditorClosed, {44100, 48000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Tap left on, ") + c.name + ", " + c.rates.name());
        Session session{c.rates};
        ASSERT_NO_FATAL_FAILURE(openWithTapOn(session, c.way == Left::Tapping));
        DeckEngine& engine = *session.engine;
        Gui::ZvButton* tapButton = session.wave->button(ZvViewWave::kTapButton);
        if (c.way == Left::EditorClosed) {
            controlClick(session);
            ASSERT_FALSE(session.wave->isBeatGridEditShown());
        }

        LibraryTrack next;
        ASSERT_NO_FATAL_FAILURE(loadNextTrack(session, next));
        const std::vector<int32_t> loaded = session.zoomed()->workingPositions();
        ASSERT_GT(loaded.size(), size_t(kTapBeat + 2));
        expectLineAt(engine, float(loaded[kTapBeat]), "the next track's grid");

        // Shift on the standing deck between two lines.
        pressShiftAt(engine, float(loaded[kTapBeat] + kTapAfter));
        EXPECT_EQ(session.zoomed()->workingPositions(), loaded) << "Shift tapped into the next track's grid";
        expectLineAt(engine, float(loaded[kTapBeat]), "the next track's line after Shift");

        ASSERT_NO_FATAL_FAILURE(enterGridEdit(session));
        EXPECT_EQ(tapButton->state(), 0) << "the Tap lamp";
        EXPECT_FALSE(session.wave->isBeatGridEditing());
        EXPECT_FALSE(session.wave->isTapMode());
        EXPECT_TRUE(session.wave->button(ZvViewWave::kManButton)->isHidden());
        EXPECT_FALSE(session.wave->button(ZvViewWave::kToDbButton)->isHidden());
        std::printf("%s: Tap lamp %d, editing %d, tap mode %d, line %d after Shift (%d loaded)\n", c.name,
                    tapButton->state(), int(session.wave->isBeatGridEditing()), int(session.wave->isTapMode()),
                    int(nearestBeat(engine, float(loaded[kTapBeat]) + kBeside)), loaded[kTapBeat]);
    }
}

// Closing the editor ends "Tap": a Shift pressed anywhere in the program afterwards (a capital
// letter typed in the library's search) taps nothing into the hidden grid, the editor opens
// again with "Tap" dark, and ToDb stores the grid untouched. Play hiding the editor while the DJ
// taps along the playing deck keeps "Tap": Shift still moves the line to where the deck plays.
TEST_F(DeckGridEdit, ClosingTheEditorEndsTapAndShiftLeavesTheHiddenGridAlone)
{
    enum class Closed { ControlClick, ControlClickWhileTapping, NextTrack, PlayKeepsTap };
    using Case = RatesCase<Closed>;
    const Case cases[] = {{"Ctrl-click", Closed::ControlClick, {44100, 44100}},
                          {"Ctrl-click at another rate", Closed::ControlClick, {48000, 44100}},
                          {"Ctrl-click with Man on", Closed::ControlClickWhileTapping, {44100, 48000}},
                          {"the next track loaded", Closed::NextTrack, {48000, 48000}},
                          {"Play, tapping along", Closed::PlayKeepsTap, {44100, 48000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Tap on, editor closed by ") + c.name + ", " + c.rates.name());
        Session session{c.rates};
        ASSERT_NO_FATAL_FAILURE(openWithTapOn(session, c.way == Closed::ControlClickWhileTapping));
        DeckEngine& engine = *session.engine;
        Gui::ZvButton* tapButton = session.wave->button(ZvViewWave::kTapButton);
        // The grid the deck holds when Shift comes, and its track.
        std::vector<int32_t> grid = session.loaded;
        LibraryTrack edited = session.track;
        // Where Play starts the deck: between two lines.
        const float at = float(grid[kTapBeat] + kTapAfter);
        switch (c.way) {
        case Closed::ControlClick:
        case Closed::ControlClickWhileTapping:
            controlClick(session);
            break;
        case Closed::NextTrack:
            ASSERT_NO_FATAL_FAILURE(loadNextTrack(session, edited));
            grid = session.zoomed()->workingPositions();
            break;
        case Closed::PlayKeepsTap:
            ASSERT_NO_FATAL_FAILURE(playFrom(session, at));
            break;
        }
        ASSERT_FALSE(session.wave->isBeatGridEditShown());
        ASSERT_GT(grid.size(), size_t(kTapBeat + 2));

        if (c.way == Closed::PlayKeepsTap) {
            EXPECT_EQ(tapButton->state(), 1) << "the Tap lamp";
            EXPECT_TRUE(session.wave->isBeatGridEditing());
            // Shift while the deck plays on from `at`: the line nearest it moves to where it plays.
            const float from = pressShift(engine);
            ASSERT_GE(from, at);
            const std::vector<int32_t> tapped = session.zoomed()->workingPositions();
            ASSERT_EQ(tapped.size(), grid.size());
            for (size_t i = 0; i < grid.size(); ++i) {
                if (i != size_t(kTapBeat)) {
                    EXPECT_EQ(tapped[i], grid[i]) << "line " << i;
                }
            }
            EXPECT_GE(tapped[kTapBeat], int32_t(from)) << "the line tapped along the playing deck";
            EXPECT_LE(tapped[kTapBeat], int32_t(from) + 1024) << "the line tapped along the playing deck";
            expectLineAt(engine, float(tapped[kTapBeat]), "the tapped line");
            std::printf("%s: Tap lamp %d, line %d moved to %d (deck at %.0f)\n", c.name, tapButton->state(),
                        grid[kTapBeat], tapped[kTapBeat], double(from));
            continue;
        }

        const float stands = float(grid[kTapBeat] + kTapAfter);
        pressShiftAt(engine, stands);
        const float line = nearestBeat(engine, float(grid[kTapBeat]) + kBeside);
        EXPECT_EQ(session.zoomed()->workingPositions(), grid) << "Shift tapped into the hidden grid";
        expectLineAt(engine, float(grid[kTapBeat]), "the line nearest the deck after Shift");
        EXPECT_EQ(tapButton->state(), 0) << "the Tap lamp";
        EXPECT_FALSE(session.wave->isBeatGridEditing());
        EXPECT_FALSE(session.wave->isTapMode());

        // The editor again: "Tap" dark, ToDb at hand, and what it stores is the grid as it was.
        alerts.clear();
        if (c.way == Closed::NextTrack) {
            ASSERT_NO_FATAL_FAILURE(enterGridEdit(session));
        } else {
            controlClick(session);
            ASSERT_TRUE(session.wave->isBeatGridEditShown());
            EXPECT_TRUE(alerts.empty()) << "the editor's resolution is kept";
        }
        EXPECT_EQ(tapButton->state(), 0) << "the Tap lamp in the editor";
        EXPECT_FALSE(session.wave->button(ZvViewWave::kToDbButton)->isHidden());
        const std::vector<int32_t> stored = wordsOf(engine.record(edited)->beatGrid().get());
        alerts.clear();
        ASSERT_TRUE(reloadThrough(engine, [&] { act(session.deck, 1001, ZvViewWave::kToDbButton); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Commit changes to database ?"});
        const std::vector<int32_t> committed = wordsOf(engine.record(edited)->beatGrid().get());
        ASSERT_EQ(committed.size(), stored.size());
        EXPECT_EQ(firstMiss(committed, stored, [](int32_t word) { return double(word); }), "") << "ToDb stored";
        std::printf("%s: Tap lamp %d, line %d after Shift at %.0f (%d loaded), stored line %d (was %d)\n", c.name,
                    tapButton->state(), int(line), double(stands), grid[kTapBeat], committed[kTapBeat], stored[kTapBeat]);
    }
}

// Play hides the editor and keeps "Tap", so that the DJ taps along the playing deck; however the
// deck stops then (Play again, Cue, the track's end, a controller's Play heard on its own thread),
// "Tap" ends with it as when the editor closes: a Shift afterwards moves no line in the panel or
// on the deck, the editor stays hidden with all its buttons, opens again with "Tap" dark, and ToDb
// stores the lines tapped along. So too when the stutter key hides the editor of a standing deck.
// A brake leaves Play on and the deck halted: Shift taps nothing there, and tapping along goes on
// once the deck is powered on again.
TEST_F(DeckGridEdit, StoppingADeckTappedAlongEndsTapAndShiftLeavesTheHiddenGridAlone)
{
    enum class Stop { Pause, PauseWithMan, Cue, TrackEnd, ControllerPlay, StutterKey, Brake };
    using Case = RatesCase<Stop>;
    const Case cases[] = {{"Play again", Stop::Pause, {44100, 44100}},
                          {"Play again with Man on", Stop::PauseWithMan, {48000, 44100}},
                          {"Cue", Stop::Cue, {44100, 48000}},
                          {"the track's end", Stop::TrackEnd, {48000, 48000}},
                          {"a controller's Play", Stop::ControllerPlay, {48000, 44100}},
                          {"the stutter key on the standing deck", Stop::StutterKey, {44100, 48000}},
                          {"a brake, then power on and Cue", Stop::Brake, {44100, 44100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Tap on, then ") + c.name + ", " + c.rates.name());
        Session session{c.rates};
        ASSERT_NO_FATAL_FAILURE(openWithTapOn(session, c.way == Stop::PauseWithMan));
        DeckEngine& engine = *session.engine;
        Gui::ZvButton* tapButton = session.wave->button(ZvViewWave::kTapButton);
        Gui::ZvButton* toDbButton = session.wave->button(ZvViewWave::kToDbButton);
        // Where the deck plays from, between two lines, and where it stands when Shift comes,
        // between two others.
        const float at = float(session.loaded[kTapBeat] + kTapAfter);
        const size_t standsBeside = kTapBeat + 4;
        // The lines tapped along the playing deck.
        std::vector<int32_t> tappedAlong;
        // Shift while the deck plays: one line (or with "Man" one tap) goes to where it plays.
        auto tapAlong = [&] {
            SCOPED_TRACE("tapping along");
            const std::vector<int32_t> before = session.zoomed()->workingPositions();
            EXPECT_EQ(tapButton->state(), 1) << "the Tap lamp while the deck plays";
            const float from = pressShift(engine);
            const std::vector<int32_t> after = session.zoomed()->workingPositions();
            ASSERT_EQ(after.size(), before.size());
            std::vector<size_t> moved;
            for (size_t i = 0; i < after.size(); ++i)
                if (after[i] != before[i])
                    moved.push_back(i);
            ASSERT_EQ(moved.size(), 1u) << "Shift along the deck playing at " << from;
            const int32_t line = after[moved.front()];
            EXPECT_GE(line, int32_t(from));
            EXPECT_LE(line, int32_t(from) + 1024);
            // Taps with "Man" reach the deck when "Man" ends.
            if (c.way != Stop::PauseWithMan)
                expectLineAt(engine, float(line), "the line tapped along");
            tappedAlong.push_back(line);
        };
        // Shift on the standing deck beside line `standsBeside`: the hidden grid stays.
        auto shiftMovesNothing = [&](bool tapStaysOn) {
            SCOPED_TRACE("Shift on the standing deck");
            const std::vector<int32_t> lines = session.zoomed()->workingPositions();
            ASSERT_GT(lines.size(), standsBeside + 1);
            pressShiftAt(engine, float(lines[standsBeside] + kTapAfter));
            EXPECT_EQ(session.zoomed()->workingPositions(), lines) << "Shift tapped into the hidden grid";
            expectLineAt(engine, float(lines[standsBeside]), "the line nearest the standing deck");
            EXPECT_FALSE(session.wave->isBeatGridEditShown()) << "the editor";
            EXPECT_TRUE(toDbButton->isHidden()) << "ToDb of the hidden editor";
            EXPECT_EQ(tapButton->state(), tapStaysOn ? 1 : 0) << "the Tap lamp";
            EXPECT_EQ(session.wave->isBeatGridEditing(), tapStaysOn);
            EXPECT_FALSE(session.wave->isTapMode());
            std::printf("%s: Tap lamp %d, line %d after Shift at %d (was %d)\n", c.name, tapButton->state(),
                        int(nearestBeat(engine, float(lines[standsBeside]) + kBeside)), lines[standsBeside] + kTapAfter,
                        lines[standsBeside]);
        };

        if (c.way == Stop::StutterKey) {
            // The key's stutter play on a deck off its cue: the deck counts as running and stands.
            engine.send(0, PlayerParameter_Position, at);
            engine.render(1024);
            engine.send(0, PlayerParameter_Studder, 0.0f);
            engine.send(0, PlayerParameter_Run, 1.0f);
        } else {
            ASSERT_NO_FATAL_FAILURE(playFrom(session, at));
            ASSERT_NO_FATAL_FAILURE(tapAlong());
        }
        switch (c.way) {
        case Stop::Pause:
        case Stop::PauseWithMan:
            act(session.deck, 1000, PlayerParameter_Run);
            break;
        case Stop::Cue:
            engine.send(0, PlayerParameter_Cue, 1.0f);
            break;
        case Stop::StutterKey:
            break;
        case Stop::TrackEnd: {
            // The end comes from the player's own thread; the deck goes back to its cue.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while ((engine.get(0, PlayerParameter_Run) != 0.0f ||
                    engine.get(0, PlayerParameter_Position) != engine.get(0, PlayerParameter_CuePosition)) &&
                   std::chrono::steady_clock::now() < deadline) {
                engine.render(512);
                DeckEngine::tick();
                pump();
            }
            break;
        }
        case Stop::ControllerPlay: {
            // Pressed and released on the controller's thread: the stop reaches this thread's
            // panel later than the audio thread, which takes the Shift first.
            std::thread controller([&] {
                engine.send(0, PlayerParameter_HL_Play, 1.0f);
                engine.send(0, PlayerParameter_HL_Play, 0.0f);
            });
            controller.join();
            break;
        }
        case Stop::Brake:
            act(session.deck, 1000, PlayerParameter_PitchFadeStep);
            for (int blocks = 0; blocks < 1000 && engine.get(0, PlayerParameter_Run) != 0.0f; ++blocks)
                engine.render(512);
            break;
        }
        if (c.way != Stop::ControllerPlay) {
            engine.render(1024);
            DeckEngine::tick();
            pump();
        }
        if (c.way == Stop::StutterKey) {
            ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f) << "stutter play";
            ASSERT_EQ(engine.get(0, PlayerParameter_Studder), 0.0f) << "stutter play";
        } else if (c.way != Stop::ControllerPlay) {
            ASSERT_EQ(engine.get(0, PlayerParameter_Run), 0.0f) << "the deck stopped";
        }
        ASSERT_FALSE(session.wave->isBeatGridEditShown());
        ASSERT_NO_FATAL_FAILURE(shiftMovesNothing(c.way == Stop::Brake));
        ASSERT_EQ(engine.get(0, PlayerParameter_Run), c.way == Stop::StutterKey ? 1.0f : 0.0f);

        if (c.way == Stop::Brake) {
            // Powered on, the deck plays again and Tap taps along it; Cue stops it.
            act(session.deck, 1000, PlayerParameter_PitchFadeStep);
            engine.render(1024);
            ASSERT_EQ(engine.get(0, PlayerParameter_Run), 1.0f) << "powered on";
            ASSERT_NO_FATAL_FAILURE(tapAlong());
            engine.send(0, PlayerParameter_Cue, 1.0f);
            engine.render(1024);
            DeckEngine::tick();
            pump();
            ASSERT_NO_FATAL_FAILURE(shiftMovesNothing(false));
        }
        if (c.way == Stop::StutterKey) {
            // Cue ends the stutter play where the deck stands.
            engine.send(0, PlayerParameter_Cue, 1.0f);
            engine.render(1024);
            DeckEngine::tick();
            pump();
            ASSERT_EQ(engine.get(0, PlayerParameter_Run), 0.0f);
        }

        // The editor again: "Tap" dark, ToDb at hand; it stores the lines as drawn, those tapped
        // along the playing deck among them.
        alerts.clear();
        controlClick(session);
        ASSERT_TRUE(session.wave->isBeatGridEditShown());
        EXPECT_TRUE(alerts.empty()) << "the editor's resolution is kept";
        EXPECT_EQ(tapButton->state(), 0) << "the Tap lamp in the editor";
        EXPECT_FALSE(toDbButton->isHidden());
        const std::vector<int32_t> drawn = session.zoomed()->workingPositions();
        for (int32_t line : tappedAlong)
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), line), drawn.end()) << "the line tapped along at " << line;
        alerts.clear();
        ASSERT_TRUE(reloadThrough(engine, [&] { act(session.deck, 1001, ZvViewWave::kToDbButton); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Commit changes to database ?"});
        const std::vector<int32_t> committed = wordsOf(engine.record(session.track)->beatGrid().get());
        EXPECT_EQ(firstUnstored(committed, drawn, session.scale()), "") << "ToDb stored";
    }
}

namespace {

// Holds deck `player`'s decoding worker in its first waveform report that covers `frames` of
// the track, once the deck's own observer of that player has handed the report to its panel.
class WaveformGate : public ZvNotificationObserver, public ZvTestGate
{
public:
    WaveformGate(ZvObject* player, double frames) : player_(player), frames_(frames)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, DeckTest::zv("ZvWaveDataAdd").get(), nullptr);
    }
    ~WaveformGate() override
    {
        open();
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    }
    void handleNotification(ZvNotification* notification) override
    {
        if (notification->object() != player_ || reached_.load())
            return;
        ZvDictionary* info = notification->userInfo();
        auto* data = info ? dynamic_cast<ZvData*>(info->objectForKey(DeckTest::zv("ZvDataKey").get())) : nullptr;
        auto* perPoint = info ? dynamic_cast<ZvNumber*>(info->objectForKey(DeckTest::zv("NumberKey").get())) : nullptr;
        if (!data || !perPoint || double(data->length()) * double(perPoint->floatValue()) < frames_)
            return;
        reached_ = true;
        wait();
    }

private:
    ZvObject* player_;
    double frames_;
    std::atomic<bool> reached_{false};
};

// Counts deck `player`'s reports of a completed waveform once the deck has handed each to its
// panel: an observer of every sender hears a report after the observers of its sender.
class CompletionCount : public ZvNotificationObserver
{
public:
    explicit CompletionCount(ZvObject* player) : player_(player)
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, DeckTest::zv("ZvWaveDataCompleted").get(), nullptr);
    }
    ~CompletionCount() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        if (notification->object() == player_)
            ++count;
    }
    std::atomic<int> count{0};

private:
    ZvObject* player_;
};

// A fresh load the DJ sends far into its track with a click on the overview within a second
// or two, before the decoding has come that far; the file, the rates, where the click falls,
// and whether the editor is shown.
struct FarSend
{
    const char* name;
    Rates rates;
    bool mp3;
    double seconds;
    // Where on the overview the click falls: a share of its width.
    double share;
    // A Ctrl-click into the editor first: its question, then the reload at the editor's
    // resolution, which is the load the deck is sent into.
    bool editor;
};

void PrintTo(const FarSend& c, std::ostream* out) { *out << c.name; }

// The share of the track decoded when the DJ clicks: the decoding worker waits there.
constexpr double kDecodedAtTheClick = 0.3;
// The beats of the program's update timer while the DJ waits after the click: more than a second
// of its 15 ms beats.
constexpr int kBeatsAfterTheClick = 80;

class FarSendAfterTheLoad : public DeckGridEdit, public testing::WithParamInterface<FarSend>
{
protected:
    // One beat of the program on the standing deck: the mixer pulls it, the update tick reaches
    // the panels and the window draws what is marked.
    void programBeat(DeckEngine& engine)
    {
        engine.render(512);
        DeckEngine::tick();
        pump();
        window->displayIfNeeded();
    }
    // A click on the overview at a share of its width.
    void clickOverviewAt(Gui::ZvView* overview, double share)
    {
        const Gui::ZvRect area = overview->bounds();
        const QPoint at = windowPoint(overview, float(double(area.width) * share), area.height / 2);
        postRelease(at);
        press(at);
        settle();
    }
};

} // namespace

// The zoomed waveform where the deck stands is drawn as soon as the decoding gets there, with its
// beat lines (the editor's red ones when it is shown), though the deck does not move again: MP3
// and WAV, 44.1 and 48 kHz files and soundcards, sent far in and to just before the end, whose
// last tiles only the completion brings. The worker waits at the click, so a track of a few
// minutes stands for a long one: the view stands where nothing is decoded yet for longer than
// any redraws the panel made at the start of a load.
TEST_P(FarSendAfterTheLoad, TheZoomedWaveformIsDrawnWhereTheDeckStandsOnceThatPartIsDecoded)
{
    const FarSend c = GetParam();
    const double seconds = TrackLength::fullLength(c.seconds);
    Session session{c.rates};
    session.engine = std::make_unique<DeckEngine>(c.rates.deviceRate, 1);
    DeckEngine& engine = *session.engine;
    session.deck = engine.deck(0);
    session.track = engine.addTrack({}, seconds, 1500.0f, true, c.rates.fileRate);
    if (c.mp3) {
        ASSERT_NO_FATAL_FAILURE(engine.makeMp3(session.track));
    }
    session.wave = ZvViewWave::viewWaveWithFrame({0, 0, 900, 120});
    ASSERT_TRUE(session.wave);
    place(session.wave.get());
    session.deck->setWaveView(session.wave.get());
    Gui::ZvWaveIndicator* zoomed = session.zoomed();

    if (c.editor) {
        ASSERT_TRUE(reloadThrough(engine, [&] {
            ASSERT_TRUE(engine.loadByProperty(0, engine.record(session.track).get()));
        }));
    }
    LoadReadyCount ready(engine.player(0));
    CompletionCount completions(engine.player(0));
    WaveformGate gate(engine.player(0), seconds * kDecodedAtTheClick * double(c.rates.fileRate));
    alerts.clear();
    if (c.editor) {
        controlClick(session);
        ASSERT_EQ(alerts, std::vector<std::string>{"Confirmation: Enter grid edit mode ?"});
    } else {
        EXPECT_TRUE(session.deck->setProperty(PlayerProperty_Track, 0, 0, engine.record(session.track).get()));
        pump();
    }
    // The load under way: ready, its grid in the panel, the worker waiting with part decoded.
    const auto loading = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(gate.awaitHeld(std::chrono::milliseconds(1)) && ready.count.load() > 0 &&
             !zoomed->workingPositions().empty()) &&
           std::chrono::steady_clock::now() < loading)
        programBeat(engine);
    ASSERT_TRUE(gate.awaitHeld(std::chrono::milliseconds(0))) << "the decoding reached the gate";
    ASSERT_GT(ready.count.load(), 0) << "the load is ready";
    ASSERT_FALSE(zoomed->workingPositions().empty()) << "the panel holds the grid";
    ASSERT_EQ(session.wave->isBeatGridEditShown(), c.editor);

    clickOverviewAt(session.wave->overview(), c.share);
    engine.render(1024);
    const float stands = engine.get(0, PlayerParameter_Position);
    const double trackFrames = seconds * double(c.rates.deviceRate);
    EXPECT_GT(stands, DeckTest::kLead + float(trackFrames * c.share * 0.9)) << "the click sent the deck far in";
    for (int i = 0; i < kBeatsAfterTheClick; ++i)
        programBeat(engine);
    ASSERT_EQ(zoomed->floatValue(), stands) << "the view stands where the deck does";
    const Gui::ZvRect shown = zoomed->visibleRect();
    const uint32_t tilesMade = zoomed->tileCount();
    ASSERT_LT(tilesMade * Gui::ZvWaveIndicator::tileWidth, uint32_t(shown.x))
        << "nothing of what the view shows was decoded at the click";

    // The decoding goes on to the end while the deck stands and the timer beats.
    gate.open();
    const auto completed = [&] { return completions.count.load() > 0; };
    for (uint32_t before = 0, now = zoomed->consumedBytes(); !completed() && now != before;) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!completed() && std::chrono::steady_clock::now() < bound)
            programBeat(engine);
        before = std::exchange(now, zoomed->consumedBytes());
    }
    ASSERT_TRUE(completed()) << "the waveform completed";
    // The worker may still be painting the last tiles when the completion is told; on a loaded
    // machine, or under a sanitizer, the timer beats on meanwhile.
    const auto painted = [&] {
        return zoomed->tileCount() * Gui::ZvWaveIndicator::tileWidth >= uint32_t(shown.x + shown.width);
    };
    for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !painted() && std::chrono::steady_clock::now() < bound;)
        programBeat(engine);
    ASSERT_TRUE(painted()) << zoomed->tileCount() << " tiles made, the view showing up to column "
                           << shown.x + shown.width;
    for (int i = 0; i < 4; ++i)
        programBeat(engine);
    EXPECT_EQ(engine.get(0, PlayerParameter_Position), stands) << "the deck stood";
    EXPECT_EQ(zoomed->visibleRect().x, shown.x) << "the view stood";

    pixelAt(0, 0);
    const QImage shot = screen();
    const std::vector<int> lines = TestGui::lineColumnsShown(zoomed, zoomed->workingPositions());
    EXPECT_GE(lines.size(), 3u) << "the view shows a stretch of lines";
    const std::vector<int> bare =
        TestGui::columnsShownIn(zoomed, shot, kCentreRow, zoomed->backgroundColor()->argbValue());
    // The tiles carry the grid's lines (a line on a tile's left edge in the column before), all
    // but the track's tail tile, which the completion pads with silence; the editor draws its red
    // ones over them.
    size_t linesShown = 0;
    size_t linesDrawn = lines.size();
    if (c.editor) {
        const std::vector<int> red =
            TestGui::columnsShownIn(zoomed, shot, kLineRow, zoomed->editedBeatColor()->argbValue());
        EXPECT_EQ(red, lines) << "the editor's red lines";
        linesShown = red.size();
    } else {
        const std::vector<int> grey = TestGui::columnsShownIn(zoomed, shot, kLineRow, zoomed->beatColor()->argbValue());
        const auto tail = int((kLeadInTiles + zoomed->consumedBytes() / 400) * 400);
        linesDrawn = size_t(std::count_if(lines.begin(), lines.end(), [&](int line) { return line < tail; }));
        for (const int line : lines)
            linesShown += line < tail && (std::binary_search(grey.begin(), grey.end(), line) ||
                                          std::binary_search(grey.begin(), grey.end(), line - 1));
        EXPECT_GE(linesDrawn, 3u) << "the view shows a stretch of the track's whole tiles";
        EXPECT_EQ(linesShown, linesDrawn) << "the beat lines in the tiles";
    }
    EXPECT_TRUE(bare.empty()) << bare.size() << " of " << int(shown.width) << " columns without waveform, from "
                              << (bare.empty() ? 0 : bare.front()) << " (" << tilesMade << " tiles made at the click, "
                              << zoomed->tileCount() << " at the end)";
    std::printf("%s: deck at %.0f, %d tiles made at the click, %d at the end; %zu of %d columns bare, %zu of %zu lines "
                "shown\n",
                c.name, double(stands), int(tilesMade), int(zoomed->tileCount()), bare.size(), int(shown.width),
                linesShown, linesDrawn);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, FarSendAfterTheLoad,
    testing::Values(FarSend{"FiveMinuteWavAt44kHz", {44100, 44100}, false, 300.0, 0.8, false},
                    FarSend{"Mp3At48kHzOnA44kHzCardNearTheEnd", {48000, 44100}, true, 120.0, 0.97, false},
                    FarSend{"Mp3InTheEditorAfterItsReload", {44100, 48000}, true, 120.0, 0.6, true},
                    FarSend{"WavAt48kHzInTheEditorNearTheEnd", {48000, 48000}, false, 150.0, 0.95, true}),
    [](const testing::TestParamInfo<FarSend>& info) { return std::string(info.param.name); });

namespace {

// What the DJ does in one step of an editor session.
enum class DjStep {
    // Drags the picture with the mouse: a press, the moves, a release.
    Drag,
    // "Tap" on, the same drag (which moves nothing while taps edit the beats), "Tap" off.
    DragWhileTapping,
    // "Undo": the lines go back to the undo copy, the grid the session began with.
    Undo,
    // "Reset" (Yes), which hides the grid and reloads the track; then back into the editor.
    ResetAndReturn,
    // A click on the overview further on: the standing deck, and the zoomed view with it, move.
    OverviewClick,
    // A controller moves the standing deck from its own thread.
    ControllerMove,
    // Leaves the editor with a Ctrl-click and comes back with another, shown at once.
    LeaveAndReturn,
    // A controller sends the standing deck to a share of the track.
    SendTo,
    // "Tap" on, four kicks tapped a little late where the deck stands, "Tap" off: the grid
    // made from the taps.
    TapAlong,
};

struct DjAction
{
    DjStep step;
    // For a drag: where the mouse is after each move, in pixels from the press (later when
    // positive). Each move reaches the waveform on its own, as from a hand.
    std::vector<int> moves = {};
    // For SendTo: the share of the track's length.
    double share = 0.0;
};

struct DragSession
{
    const char* name;
    Rates rates;
    double seconds;
    float autoCueMs;
    std::vector<DjAction> actions;
    double bpm = 120.0;
};

// A long track's rows play a full-length track in the normal build. Under ThreadSanitizer its
// decoding alone takes minutes: there they play a short fast track at the editor's resolution,
// which still puts more lines on a tile than the view once drew and still runs to its end.
#if defined(__SANITIZE_THREAD__)
constexpr double kSixteenMinutes = 30.0;
constexpr double kSixteenMinuteBpm = 180.0;
constexpr double kFourteenMinutes = 30.0;
constexpr double kTenMinutes = 30.0;
#else
constexpr double kSixteenMinutes = 960.0;
constexpr double kSixteenMinuteBpm = 122.0;
constexpr double kFourteenMinutes = 840.0;
constexpr double kTenMinutes = 600.0;
#endif

void PrintTo(const DragSession& c, std::ostream* out) { *out << c.name; }

// Hands each of the zoomed waveform's actions to the deck, then moves the mouse on (or lets the
// button go after the last move), so that the control meets each move on its own.
class Hand final : public Gui::ZvActionTarget
{
public:
    Hand(Gui::ZvActionTarget* deck, std::function<void()> next) : deck_(deck), next_(std::move(next)) {}
    bool performAction(int32_t action, ZvObject* sender) override
    {
        const bool handled = deck_->performAction(action, sender);
        next_();
        return handled;
    }

private:
    Gui::ZvActionTarget* deck_;
    std::function<void()> next_;
};

class MouseDrags : public DeckGridEdit, public testing::WithParamInterface<DragSession>
{
protected:
    // Presses the zoomed waveform in the middle of what it shows, moves the mouse through
    // `moves` and lets it go there.
    void mouseDrag(Session& session, const std::vector<int>& moves)
    {
        Gui::ZvWaveIndicator* zoomed = session.zoomed();
        const Gui::ZvRect shown = zoomed->visibleRect();
        const QPoint at = windowPoint(zoomed, shown.x + shown.width / 2, shown.height / 2);
        size_t next = 0;
        bool released = false;
        Hand hand(session.deck, [&] {
            if (next < moves.size()) {
                postDrag(at + QPoint(moves[next++], 0));
            } else if (!released) {
                released = true;
                postRelease(at + QPoint(moves.empty() ? 0 : moves.back(), 0));
            }
        });
        zoomed->setTarget(&hand);
        press(at);
        zoomed->setTarget(session.deck);
        EXPECT_TRUE(released) << "the drag ran to its release";
        pump();
    }
    // Puts the deck on its cue, where the program's jump to the cue after a load puts it, and
    // waits until the waveform is drawn and the view shows the deck there.
    static void standOnTheCue(Session& session)
    {
        DeckEngine& engine = *session.engine;
        Gui::ZvWaveIndicator* zoomed = session.zoomed();
        const float cue = DeckTest::kLead + std::trunc(session.autoCueMs / 1000.0f * float(session.rates.deviceRate));
        ASSERT_TRUE(waitUntil(engine, [&] {
            if (engine.get(0, PlayerParameter_Position) != cue)
                engine.send(0, PlayerParameter_Position, cue);
            engine.render(512);
            DeckEngine::tick();
            return zoomed->tileCount() > kLeadInTiles && zoomed->floatValue() == cue;
        })) << "the deck reads " << engine.get(0, PlayerParameter_Position) << ", the view " << zoomed->floatValue();
    }
    // Runs `move`, which moves the standing deck, until the deck stands elsewhere and the zoomed
    // view shows it there.
    void moveTheDeck(Session& session, const std::function<void()>& move)
    {
        DeckEngine& engine = *session.engine;
        const float stood = engine.get(0, PlayerParameter_Position);
        const float scrolled = session.zoomed()->visibleRect().x;
        move();
        pump();
        engine.render(1024);
        DeckEngine::tick();
        pump();
        EXPECT_GT(std::fabs(engine.get(0, PlayerParameter_Position) - stood), float(DeckTest::kLead)) << "the deck moved";
        EXPECT_NE(session.zoomed()->visibleRect().x, scrolled) << "the view followed it";
    }
    // What the editor shows where the deck stands: every line of the grid the deck plays by in
    // red, wherever it stands, and the waveform under them to the track's end (a column whose
    // centre shows the bare background has no waveform drawn).
    void expectEveryLineShown(Session& session, const std::string& what)
    {
        Gui::ZvWaveIndicator* zoomed = session.zoomed();
        // The whole track decoded: a completed waveform has its tail and silent tiles after the
        // whole ones its deliveries made.
        EXPECT_TRUE(waitWhileMoving(
            *session.engine, [&] { return zoomed->tileCount() > kLeadInTiles + zoomed->consumedBytes() / 400; },
            [&] { return uint64_t(zoomed->consumedBytes()) + zoomed->tileCount(); }))
            << what << ": the waveform completed";
        DeckEngine::tick();
        pump();
        pixelAt(0, 0);
        const QImage shot = screen();
        const std::vector<int> lines = TestGui::lineColumnsShown(zoomed, zoomed->workingPositions());
        EXPECT_GE(lines.size(), 3u) << what << ": the view shows a stretch of lines";
        EXPECT_EQ(TestGui::columnsShownIn(zoomed, shot, kLineRow, zoomed->editedBeatColor()->argbValue()), lines)
            << what << ": the red lines at " << zoomed->visibleRect().x << " and on";
        const std::vector<int> bare =
            TestGui::columnsShownIn(zoomed, shot, kCentreRow, zoomed->backgroundColor()->argbValue());
        EXPECT_TRUE(bare.empty()) << what << ": no waveform from column " << bare.front() << " on, "
                                  << zoomed->consumedBytes() << " bytes shown";
    }
    // Leaves the editor by `leave` and enters it again with a Ctrl-click: at once where the
    // editor's resolution stayed or the track is long, else after the question and a reload.
    void returnToTheEditor(Session& session, const std::function<void()>& leave, bool reloads)
    {
        DeckEngine& engine = *session.engine;
        if (reloads) {
            ASSERT_TRUE(reloadThrough(engine, leave));
        } else {
            leave();
        }
        ASSERT_FALSE(session.wave->isBeatGridEditShown());
        const bool asks = session.zoomed()->scale() != kEditorFramesPerPoint &&
                          session.seconds < kShownAtOnceSeconds;
        alerts.clear();
        if (asks) {
            ASSERT_TRUE(reloadThrough(engine, [&] { controlClick(session); }));
            EXPECT_EQ(alerts, std::vector<std::string>{"Confirmation: Enter grid edit mode ?"});
        } else {
            controlClick(session);
        }
        ASSERT_TRUE(session.wave->isBeatGridEditShown());
        if (reloads) {
            ASSERT_NO_FATAL_FAILURE(standOnTheCue(session));
        }
    }
};

} // namespace

// Editor sessions on a standing deck, each drag made with the mouse on the zoomed waveform of
// the real panel: every drag, the first and those after it (after drags either way, Undo, Reset,
// the deck moved by the overview or a controller, a drag while tapping, leaving and coming back),
// moves every line by what the mouse moved at the view's resolution, and the deck plays by the
// lines the editor then shows.
TEST_P(MouseDrags, EachDragMovesTheLinesByWhatTheMouseMovedAndTheDeckPlaysByThem)
{
    const DragSession c = GetParam();
    Session session{c.rates};
    session.seconds = c.seconds;
    session.autoCueMs = c.autoCueMs;
    session.bpm = c.bpm;
    ASSERT_NO_FATAL_FAILURE(openInGridEdit(session));
    DeckEngine& engine = *session.engine;
    Gui::ZvWaveIndicator* zoomed = session.zoomed();
    const bool longTrack = c.seconds >= kShownAtOnceSeconds;
    EXPECT_EQ(zoomed->scale() == kEditorFramesPerPoint, !longTrack)
        << "the editor's resolution, the normal one on a long track";

    ASSERT_NO_FATAL_FAILURE(standOnTheCue(session));
    expectEveryLineShown(session, "on the cue");
    // How far the mouse has moved the lines from the grid they started from (the loaded one, or
    // the one taps made) since the session began (or Undo or Reset put them back); a line stops
    // at the start of the lead-in.
    std::vector<int32_t> base = session.loaded;
    int32_t dragged = 0;
    auto expectedLines = [&] {
        std::vector<int32_t> lines = base;
        for (int32_t& line : lines)
            line = std::max(line + dragged, 0);
        return lines;
    };
    // A line the drags in the table never take into the lead-in: it shows how far they moved.
    const size_t middle = session.loaded.size() / 2;
    int drag = 0;
    std::vector<std::string> moved;
    for (const DjAction& a : c.actions) {
        // The panel's update timer has shown the deck's place meanwhile.
        DeckEngine::tick();
        pump();
        const auto perPixel = int32_t(zoomed->scale());
        const std::vector<int32_t> before = zoomed->workingPositions();
        switch (a.step) {
        case DjStep::Drag:
            mouseDrag(session, a.moves);
            dragged += a.moves.back() * perPixel;
            break;
        case DjStep::DragWhileTapping:
            act(session.deck, 1002, ZvViewWave::kTapButton);
            ASSERT_TRUE(session.wave->isBeatGridEditing());
            mouseDrag(session, a.moves);
            act(session.deck, 1002, ZvViewWave::kTapButton);
            ASSERT_FALSE(session.wave->isBeatGridEditing());
            break;
        case DjStep::Undo:
            act(session.deck, 1001, ZvViewWave::kUndoButton);
            base = session.loaded;
            dragged = 0;
            break;
        case DjStep::ResetAndReturn:
            ASSERT_NO_FATAL_FAILURE(
                returnToTheEditor(session, [&] { act(session.deck, 1001, ZvViewWave::kResetButton); }, true));
            base = session.loaded;
            dragged = 0;
            break;
        case DjStep::SendTo: {
            const float to = DeckTest::kLead + std::trunc(float(a.share * c.seconds) * float(c.rates.deviceRate));
            ASSERT_NO_FATAL_FAILURE(moveTheDeck(session, [&] { engine.send(0, PlayerParameter_Position, to); }));
            break;
        }
        case DjStep::TapAlong: {
            act(session.deck, 1002, ZvViewWave::kTapButton);
            ASSERT_TRUE(session.wave->isBeatGridEditing());
            const float standing = engine.get(0, PlayerParameter_Position);
            const auto first = size_t(std::lower_bound(before.begin(), before.end(), int32_t(standing)) - before.begin());
            std::vector<int32_t> taps;
            for (size_t k = 0; k < 4 && first + 2 * k < before.size(); ++k)
                taps.push_back(before[first + 2 * k] + kTapAfter);
            for (const int32_t at : taps)
                pressShiftAt(engine, float(at));
            act(session.deck, 1002, ZvViewWave::kTapButton);
            ASSERT_FALSE(session.wave->isBeatGridEditing());
            base = zoomed->workingPositions();
            dragged = 0;
            // The grid goes through the taps, which fell on the kicks' lines, a line a frame or two
            // from each as whole-frame steps or the exact beat put them.
            for (const int32_t at : taps) {
                const size_t line = nearestWord(base, at);
                EXPECT_LE(std::abs(base[line] - at), 2) << "the line nearest the tap at " << at;
            }
            break;
        }
        case DjStep::OverviewClick:
            ASSERT_NO_FATAL_FAILURE(moveTheDeck(session, [&] { click(session.wave->overview()); }));
            break;
        case DjStep::ControllerMove: {
            const float to = engine.get(0, PlayerParameter_Position) + 3.0f * float(c.rates.deviceRate);
            ASSERT_NO_FATAL_FAILURE(
                moveTheDeck(session, [&] { std::thread([&] { engine.send(0, PlayerParameter_Position, to); }).join(); }));
            break;
        }
        case DjStep::LeaveAndReturn:
            ASSERT_NO_FATAL_FAILURE(returnToTheEditor(session, [&] { controlClick(session); }, false));
            break;
        }
        const std::vector<int32_t> drawn = zoomed->workingPositions();
        const std::vector<int32_t> expected = expectedLines();
        ASSERT_EQ(drawn.size(), expected.size());
        expectEveryLineShown(session, "after step " + std::to_string(&a - c.actions.data() + 1));
        if (a.step == DjStep::TapAlong) {
            for (size_t i = 0; i < drawn.size(); i += 7)
                if (drawn[i] >= DeckTest::kLead)
                    expectLineAt(engine, float(drawn[i]), "after the taps, line " + std::to_string(i));
        }
        if (a.step == DjStep::Drag || a.step == DjStep::DragWhileTapping) {
            ++drag;
            const int mouse = a.step == DjStep::Drag ? a.moves.back() : 0;
            const double lines = (drawn[middle] - before[middle]) / double(perPixel);
            moved.push_back(std::to_string(a.moves.back()) + (mouse == 0 ? " px while tapping: " : " px: ") +
                            std::to_string(lines));
            EXPECT_EQ(drawn, expected) << "drag " << drag << ": the mouse moved " << a.moves.back() << " px"
                                       << (mouse == 0 ? " while tapping" : "") << ", the lines " << lines << " px";
            // The deck counts no beat from a line dragged before the track's first frame.
            for (size_t i = 0; i < drawn.size(); i += 7)
                if (drawn[i] >= DeckTest::kLead)
                    expectLineAt(engine, float(drawn[i]), "after drag " + std::to_string(drag) + ", line " + std::to_string(i));
        } else {
            EXPECT_EQ(drawn, expected) << "the lines after a step between drags";
        }
    }
    std::string figures;
    for (const std::string& figure : moved)
        figures += (figures.empty() ? "" : ", ") + figure;
    RecordProperty("moved", figures);
}

// One move per drag as a quick hand (or xdotool) gives it, and moves a pixel at a time; right,
// left, small and far; the deck standing on the track's first frame, where the frames under the
// play line stop at 0; file and soundcard at 44.1 and 48 kHz; the editor's resolution and the
// normal one of a long track.
INSTANTIATE_TEST_SUITE_P(
    Sessions, MouseDrags,
    testing::Values(
        DragSession{"TwoSmallDragsRight", {44100, 44100}, kTrackSeconds, 1500.0f, {{DjStep::Drag, {2}}, {DjStep::Drag, {2}}}},
        DragSession{"RightLeftRight",
                    {48000, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::Drag, {-2}}, {DjStep::Drag, {2}}}},
        DragSession{"FarAfterTwoSmall",
                    {44100, 48000},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::Drag, {2}}, {DjStep::Drag, {57}}}},
        DragSession{"PixelByPixel",
                    {44100, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {1, 2}}, {DjStep::Drag, {1, 2, 3}}, {DjStep::Drag, {-1, -2}}, {DjStep::Drag, {1, 2}}}},
        DragSession{"FarRightFromTheTracksFirstFrame",
                    {44100, 44100},
                    kTrackSeconds,
                    0.0f,
                    {{DjStep::Drag, {57}}, {DjStep::Drag, {2}}, {DjStep::Drag, {-2}}}},
        DragSession{"AfterUndo",
                    {48000, 48000},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {3}}, {DjStep::Undo}, {DjStep::Drag, {2}}, {DjStep::Drag, {2}}}},
        DragSession{"AfterReset",
                    {44100, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::ResetAndReturn}, {DjStep::Drag, {2}}, {DjStep::Drag, {2}}}},
        DragSession{"AfterTheOverviewMovedTheDeck",
                    {44100, 48000},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::OverviewClick}, {DjStep::Drag, {2}}, {DjStep::Drag, {2}}}},
        DragSession{"FarLeftPixelByPixelThenBack",
                    {48000, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {-1, -2, -3, -50, -120, -215}}, {DjStep::Drag, {-2}}, {DjStep::Drag, {1, 2, 100, 217}}}},
        DragSession{"AfterAControllerMovedTheDeck",
                    {48000, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::ControllerMove}, {DjStep::Drag, {2}}, {DjStep::Drag, {-2}}}},
        DragSession{"WhileAndAfterTapping",
                    {44100, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::DragWhileTapping, {2}}, {DjStep::Drag, {2}}}},
        DragSession{"AfterLeavingAndComingBack",
                    {48000, 44100},
                    kTrackSeconds,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::LeaveAndReturn}, {DjStep::Drag, {2}}}},
        DragSession{"LongTrackAtTheNormalResolution",
                    {44100, 44100},
                    905.0,
                    1500.0f,
                    {{DjStep::Drag, {2}}, {DjStep::Drag, {-2}}, {DjStep::Drag, {2}}, {DjStep::Drag, {1, 2, 57}}}},
        // The editor shows every line where the deck stands: far into a long track at its
        // coarse resolution (14-15 lines a tile), after taps there, and on a fast track at the
        // editor's resolution (10-11 a tile).
        DragSession{"FarIntoASixteenMinuteTrack",
                    {44100, 44100},
                    kSixteenMinutes,
                    1500.0f,
                    {{DjStep::SendTo, {}, 0.875},
                     {DjStep::Drag, {11}},
                     {DjStep::Drag, {11}},
                     {DjStep::OverviewClick},
                     {DjStep::Drag, {1, 2, -3}},
                     {DjStep::TapAlong},
                     {DjStep::Drag, {2}},
                     {DjStep::ControllerMove},
                     {DjStep::Drag, {-2}}},
                    kSixteenMinuteBpm},
        DragSession{"NearTheEndOfASixteenMinuteTrackAt48kHz",
                    {48000, 44100},
                    kSixteenMinutes,
                    1500.0f,
                    {{DjStep::OverviewClick}, {DjStep::Drag, {-11}}, {DjStep::SendTo, {}, 0.99}, {DjStep::TapAlong}, {DjStep::Drag, {3}}},
                    128.0},
        DragSession{"FastTrackAtTheEditorsResolution",
                    {44100, 48000},
                    30.0,
                    1500.0f,
                    {{DjStep::Drag, {2}},
                     {DjStep::SendTo, {}, 0.7},
                     {DjStep::Drag, {3}},
                     {DjStep::TapAlong},
                     {DjStep::Drag, {-2}},
                     {DjStep::OverviewClick},
                     {DjStep::Drag, {2}}},
                    180.0},
        // The editor's waveform runs to the track's end under its lines, at the editor's
        // resolution on tracks longer than its points once held (478.9 seconds).
        DragSession{"ToTheEndOfAFourteenMinuteMp3At48kHz",
                    {48000, 48000},
                    kFourteenMinutes,
                    1500.0f,
                    {{DjStep::OverviewClick}, {DjStep::Drag, {5}}, {DjStep::SendTo, {}, 0.995}, {DjStep::Drag, {-3}}}},
        DragSession{"ToTheEndOfATenMinuteMp3At44kHz",
                    {44100, 44100},
                    kTenMinutes,
                    1500.0f,
                    {{DjStep::SendTo, {}, 0.99}, {DjStep::Drag, {2}}, {DjStep::OverviewClick}}}),
    [](const testing::TestParamInfo<DragSession>& info) { return std::string(info.param.name); });

namespace {

// What the DJ does in the grid editor of a standing locked deck before starting it.
enum class GridEdit {
    // Drags the whole grid a little later.
    Drag,
    // Taps the line the deck stands on a little later ("Tap" on, Shift).
    Tap,
    // Drags, then resets the grid to the stored one, which reloads the track.
    Reset,
    // Drags, then leaves the editor with a Ctrl-click, without Commit.
    Leave,
    // On a track of 900 seconds or more, which the editor neither reloads on entry nor after a
    // commit: drags, then commits.
    CommitLongTrack,
};

struct LockedEdit
{
    const char* name;
    GridEdit edit;
    double secondBpm;
    uint32_t secondRate;
};

// Small enough that the deck's kicks stay within the lock's tolerance of its moved lines.
constexpr int32_t kDragMove = 30;
constexpr int32_t kTapMove = 100;
constexpr double kLockedTrackSeconds = 12.0;
constexpr double kLongTrackSeconds = 905.0;
constexpr double kPlayedAfterStart = 4.0;
// The master's track under a deck loaded by loadUnderMaster: longer than the 18 seconds or so it
// plays there (the start, the taps, what is heard after them), and no longer, since it is decoded
// whole on every load.
constexpr double kMasterUnderLoadSeconds = 25.0;

// A standing deck locked to a playing master, with the real waveform panel.
class LockedGridEditor : public LockedDecks::LockedDecksTest
{
protected:
    static constexpr uint32_t kEdited = 1;

    void SetUp() override
    {
        LockedDecksTest::SetUp();
        Gui::ZvSetAlertHandler([this](const ZvString*, const ZvString* message, bool, bool) {
            alerts.push_back(const_cast<ZvString*>(message)->UTF8String());
            return true;
        });
        wave = ZvViewWave::viewWaveWithFrame({0, 0, 900, 120});
        ASSERT_TRUE(wave);
        engine->deck(kEdited)->setWaveView(wave.get());
    }
    void TearDown() override
    {
        Gui::ZvSetAlertHandler({});
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
        if (engine)
            engine->deck(kEdited)->setWaveView(nullptr);
        wave = nullptr;
        LockedDecksTest::TearDown();
    }
    ZvControllerPlayer* deck() { return engine->deck(kEdited); }
    // Quantize and Lock on both standing decks; the first started, the master's clock with it.
    void lockAndStartTheFirst()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            engine->send(i, PlayerParameter_QuantizeDisabled, 0.0f);
            engine->send(i, PlayerParameter_SyncToMaster, 1.0f);
        }
        play(0.3);
        engine->send(0, PlayerParameter_BeatSyncedRun, 1.0f);
        play(0.5);
    }
    // The Ctrl-click on the zoomed waveform that enters and leaves the editor.
    void controlClick()
    {
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
        act(deck(), 1004, PlayerParameter_MouseScratchOn);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
    }
    // Runs `action`, which reloads the deck's track, until the reload is ready and the whole
    // track decoded, so that the deck plays no gap the decoder has not reached; the decks stand
    // meanwhile, as the master clock does.
    bool reloadThrough(const std::function<void()>& action)
    {
        LoadReadyCount ready(engine->player(kEdited));
        PlayerFixture::NotificationLog log(engine->player(kEdited));
        auto decoded = [&] {
            const std::vector<PlayerFixture::NotificationLog::Entry> entries = log.entries();
            return std::any_of(entries.begin(), entries.end(),
                               [](const auto& entry) { return entry.name == "ZvWaveDataCompleted"; });
        };
        action();
        const bool loaded =
            waitWhileDecoding([&] { return ready.count.load() > 0 && gridRate(*engine, kEdited) != 0 && decoded(); });
        pump();
        play(0.1);
        pump();
        return loaded;
    }
    // Loads a long track as the track loader does, without waiting for the whole of it to be
    // decoded: until its first `playedSeconds` are, which is all that plays.
    bool loadLongTrack(DeckTest::ZvTrack* record, double playedSeconds = kLockedTrackSeconds)
    {
        LoadReadyCount ready(engine->player(kEdited));
        EXPECT_TRUE(deck()->setProperty(PlayerProperty_Track, 0, 0, record));
        pump();
        const auto enough = uint64_t(playedSeconds * LockedDecks::kRate);
        return waitWhileDecoding(
            [&] { return ready.count.load() > 0 && !deck()->isTrackLoading() && writtenFrames() >= enough; });
    }
    // What this deck's decoding has written of its track.
    uint64_t writtenFrames()
    {
        AudioUnit::ZvDecompressor* worker = engine->player(kEdited)->decompressor();
        return worker ? worker->framesWritten() : 0;
    }
    // Runs this deck's decoder and this thread's messages until `done`, for as long as its
    // decoding goes on: decoding takes its time on a busy machine, and only a decoding that
    // stands still fails the wait.
    bool waitWhileDecoding(const std::function<bool()>& done)
    {
        return waitWhileMoving(*engine, done, [this] { return writtenFrames(); }, kEdited);
    }
    // Drags the whole grid `frames` later, as DeckGridEdit's drags do.
    void drag(int32_t frames)
    {
        EXPECT_TRUE(deck()->performAction(1005, DeckTest::TestControl::make(PlayerParameter_MouseScratchOn, float(frames)).get()));
        pump();
    }
    // Shift taps where the standing deck is moved to.
    void tapAt(float at)
    {
        engine->send(kEdited, PlayerParameter_Position, at);
        play(0.05);
        EXPECT_EQ(engine->get(kEdited, PlayerParameter_Position), at);
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true);
        cycle();
        Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
        cycle();
        // The tap reaches the panel with the next update tick.
        DeckEngine::tick();
        pump();
    }
    // "Tap" on, the deck moved `frames` on from where it stands, Shift taps there, "Tap" off.
    // Answers where the deck stood.
    float tap(int32_t frames)
    {
        act(deck(), 1002, ZvViewWave::kTapButton);
        EXPECT_TRUE(wave->isBeatGridEditing());
        const float at = engine->get(kEdited, PlayerParameter_Position) + float(frames);
        tapAt(at);
        act(deck(), 1002, ZvViewWave::kTapButton);
        EXPECT_FALSE(wave->isBeatGridEditing());
        return at;
    }
    // The beat line of the deck's grid nearest where it stands; -1 while its grid marks no bars.
    float wholeBeat()
    {
        float value = 0.0f;
        EXPECT_TRUE(engine->player(kEdited)->getParameter(P::PlayUnitParameter_NearestBeat, 0, P::kNearestWholeBeatElement,
                                                          &value));
        return value;
    }
    // The grid line the deck plays to nearest `frame`.
    float nearestLine(float frame)
    {
        float value = frame;
        EXPECT_TRUE(engine->player(kEdited)->getParameter(P::PlayUnitParameter_NearestBeat, 0, 1, &value));
        return value;
    }
    // Where the master is within its beat, 0 to 1.
    double masterBeatPhase()
    {
        float beats = 0.0f;
        EXPECT_TRUE(master->getParameter(MasterParameter_Beats_ReadOnly, 0, 0, &beats));
        return double(beats) - std::floor(double(beats));
    }

    // A kick track whose stored grid has its lines on the kicks' half beats; with `offBeats` its
    // bars (and so its beats) half a beat after the kicks, which it calls off-beats.
    ZvObjectPtr<DeckTest::ZvTrack> editedTrack(double bpm, uint32_t fileRate, double seconds, bool offBeats)
    {
        using LockedDecks::Intro;
        if (!offBeats)
            return addBeatTrack(bpm, fileRate, Intro::Kick, seconds);
        return addTrack(LockedDecks::beatTrackRecipe(bpm, fileRate, Intro::Kick, seconds),
                        [&] { return LockedDecks::beatTrackSamples(bpm, fileRate, Intro::Kick, seconds); }, bpm, fileRate,
                        "offbeats" + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(fileRate) + "_" +
                            std::to_string(int(seconds)) + ".wav",
                        LockedDecks::kFirstKickSeconds + 30.0 / bpm, LockedDecks::kFirstKickSeconds);
    }
    // The master playing at 120 BPM, this deck locked to it and standing on its first kick with
    // a track at `bpm` (905 seconds long for `longTrack`; its grid's beats on the kicks' off-beats
    // with `offBeats`), then in the editor: after the question and the reload at the editor's
    // resolution, or at once for a long track.
    void openEditorOnLockedDeck(double bpm, uint32_t fileRate, bool longTrack, bool keyLock, bool offBeats = false)
    {
        using LockedDecks::Intro;
        ASSERT_TRUE(engine->loadByProperty(0, addBeatTrack(120.0, LockedDecks::kRate, Intro::Kick, kLockedTrackSeconds).get()));
        if (longTrack)
            ASSERT_TRUE(loadLongTrack(editedTrack(bpm, fileRate, kLongTrackSeconds, offBeats).get()));
        else
            ASSERT_TRUE(
                engine->loadByProperty(kEdited, editedTrack(bpm, fileRate, kLockedTrackSeconds, offBeats).get()));
        if (keyLock)
            engine->send(kEdited, PlayerParameter_TimeStretchEnabled, 1.0f);
        play(1.0);
        lockAndStartTheFirst();
        ASSERT_GE(wholeBeat(), 0.0f) << "the stored grid marks its bars";
        if (longTrack) {
            controlClick();
            EXPECT_TRUE(alerts.empty());
        } else {
            ASSERT_TRUE(reloadThrough([&] { controlClick(); }));
            ASSERT_EQ(alerts, std::vector<std::string>{"Enter grid edit mode ?"});
        }
        ASSERT_TRUE(wave->isBeatGridEditShown());
        alerts.clear();
    }
    // Runs until the master is half way through its beat, where the nearest half beat is its
    // off-beat, then starts the deck as `start` does and plays; answers the worst distance of the
    // deck's kicks from the master's, in seconds, from the first whole kick on.
    double startOnTheMastersBeat(const std::function<void()>& start, double seconds, const std::string& what)
    {
        for (int i = 0; i < 200 && std::fabs(masterBeatPhase() - 0.5) > 0.1; ++i)
            cycle();
        EXPECT_LE(std::fabs(masterBeatPhase() - 0.5), 0.1);
        const int64_t from = rendered();
        start();
        play(seconds);
        EXPECT_EQ(engine->get(kEdited, PlayerParameter_Run), 1.0f) << what;
        size_t counted = 0;
        const double worst = kickDistance(from + LockedDecks::kRate / 4, rendered(), &counted);
        // At least the kicks of a beat of 60/114 seconds.
        EXPECT_GE(counted, size_t((seconds - 0.5) * 1.9)) << what;
        return worst;
    }

    // The master's clock at `masterBpm` with a kick track at that tempo on the first deck; on this
    // one a `seconds` long track at `bpm` (with key lock if asked), loaded until its first
    // `playedSeconds` are decoded. Where this deck then stands, on its first kick, goes to
    // `stands`.
    void loadUnderMaster(double masterBpm, double bpm, uint32_t fileRate, double seconds, double playedSeconds,
                         bool keyLock, float* stands)
    {
        master->setParameterAtOffset(MasterParameter_Bpm, 0, 0, float(masterBpm), 0);
        ASSERT_TRUE(engine->loadByProperty(
            0, addBeatTrack(masterBpm, LockedDecks::kRate, LockedDecks::Intro::Kick, kMasterUnderLoadSeconds).get()));
        ASSERT_TRUE(loadLongTrack(addLongTrack(bpm, fileRate, seconds, {}).get(), playedSeconds));
        if (keyLock)
            engine->send(kEdited, PlayerParameter_TimeStretchEnabled, 1.0f);
        play(1.0);
        *stands = engine->get(kEdited, PlayerParameter_Position);
    }
    // Quantize and Lock on both decks, the first started; then tap mode on in the editor of this
    // standing deck, a track too long for the editor's reload, and the deck started synced and
    // played for two seconds.
    void startInTapMode()
    {
        lockAndStartTheFirst();
        controlClick();
        ASSERT_TRUE(wave->isBeatGridEditShown());
        EXPECT_TRUE(alerts.empty()) << "a long track is not reloaded";
        act(deck(), 1002, ZvViewWave::kTapButton);
        act(deck(), 1002, ZvViewWave::kManButton);
        ASSERT_TRUE(wave->isTapMode());
        engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f);
        play(2.0);
        ASSERT_EQ(engine->get(kEdited, PlayerParameter_Run), 1.0f);
        ASSERT_TRUE(wave->isTapMode()) << "the deck plays in tap mode";
    }
    // Shift pressed `offset` after each of the next `count` kicks of the playing deck (a beat of
    // `beat` frames from its first kick at `stands`), in the buffer nearest it. Answers how far
    // after its kick the last tap marked it, in the deck's frames, as it fell in its buffer.
    double tapAlong(float stands, double beat, int32_t count, int32_t offset)
    {
        const auto firstTapped = int32_t(std::ceil((engine->get(kEdited, PlayerParameter_Position) - stands) / beat)) + 1;
        for (int32_t k = firstTapped; k < firstTapped + count; ++k) {
            const double tap = stands + k * beat + offset;
            while (engine->get(kEdited, PlayerParameter_Position) + 0.5f * float(MixerTesting::kFrames) < tap)
                cycle();
            Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true);
            cycle();
            Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false);
            cycle();
            DeckEngine::tick();
            pump();
        }
        EXPECT_EQ(wave->zoomedWave()->tapCount(), count);
        const double lastKick = stands + (firstTapped + count - 1) * beat;
        const std::vector<int32_t> marked = wave->zoomedWave()->workingPositions();
        const auto lastTap = *std::min_element(marked.begin(), marked.end(), [&](int32_t a, int32_t b) {
            return std::fabs(a - lastKick) < std::fabs(b - lastKick);
        });
        return lastTap - lastKick;
    }

    ZvObjectPtr<ZvViewWave> wave;
    std::vector<std::string> alerts;
};

class LockedGridEdit : public LockedGridEditor, public testing::WithParamInterface<LockedEdit>
{
};

void PrintTo(const LockedEdit& c, std::ostream* out) { *out << c.name; }

} // namespace

// A grid edited in the editor of a standing locked deck (a drag, a tap, a drag then Reset, a drag
// then leaving the editor without Commit, a drag then Commit on a track the editor does not
// reload) keeps its bars, moved with their lines: the deck still knows its beats, and its synced
// start with quantize on, while the master is half way through its beat, lands its kicks on the
// master's beats, not on its off-beats.
TEST_P(LockedGridEdit, AnEditedGridKeepsItsBarsAndTheDeckStartsOnTheMastersBeat)
{
    const LockedEdit c = GetParam();
    const bool longTrack = c.edit == GridEdit::CommitLongTrack;
    ASSERT_NO_FATAL_FAILURE(openEditorOnLockedDeck(c.secondBpm, c.secondRate, longTrack, false));
    const float stands = engine->get(kEdited, PlayerParameter_Position);
    const float before = wholeBeat();
    ASSERT_NEAR(before, stands, 1.0f) << "the deck stands on a beat";
    // A line lands on the file's frames: within one of them of where it was drawn.
    const float near = 1.0f + float(LockedDecks::kRate) / float(c.secondRate);
    // Where the beat the deck stands on is after the edit.
    float beat = stands + float(kDragMove);
    alerts.clear();
    switch (c.edit) {
    case GridEdit::Drag:
        drag(kDragMove);
        break;
    case GridEdit::Tap:
        beat = tap(kTapMove);
        break;
    case GridEdit::Reset:
        drag(kDragMove);
        ASSERT_TRUE(reloadThrough([&] { act(deck(), 1001, ZvViewWave::kResetButton); }));
        EXPECT_EQ(alerts, std::vector<std::string>{"Reset to saved beatgrid in database ?"});
        EXPECT_FALSE(wave->isBeatGridEditShown());
        beat = stands;
        break;
    case GridEdit::Leave:
        drag(kDragMove);
        controlClick();
        EXPECT_FALSE(wave->isBeatGridEditShown()) << "the editor is left";
        EXPECT_TRUE(alerts.empty());
        break;
    case GridEdit::CommitLongTrack:
        drag(kDragMove);
        act(deck(), 1001, ZvViewWave::kToDbButton);
        EXPECT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
        EXPECT_FALSE(wave->isBeatGridEditShown());
        break;
    }
    EXPECT_NEAR(nearestLine(beat), beat, near) << "the deck plays to the grid as edited";
    const float after = wholeBeat();
    RecordProperty("wholeBeatBefore", std::to_string(before));
    RecordProperty("wholeBeatAfter", std::to_string(after));
    EXPECT_NEAR(after, beat, near) << "the edited grid's beats, " << before << " before the edit";

    const double worst = startOnTheMastersBeat([&] { engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f); },
                                               kPlayedAfterStart, "the synced start");
    RecordProperty("worstKickMs", std::to_string(int(std::lround(worst * 1000.0))));
    EXPECT_LE(worst, LockedDecks::kTogetherSeconds) << "its kicks land " << worst * 2.0 << " of a beat off the master's";
}

// The edits, at tempi above and below the master's 120 BPM and at the file rates.
INSTANTIATE_TEST_SUITE_P(
    Edits, LockedGridEdit,
    testing::Values(LockedEdit{"Drag", GridEdit::Drag, 126.0, 44100}, LockedEdit{"Tap", GridEdit::Tap, 117.0, 48000},
                    LockedEdit{"Reset", GridEdit::Reset, 123.0, 44100},
                    LockedEdit{"LeaveWithoutCommit", GridEdit::Leave, 118.0, 48000},
                    LockedEdit{"CommitOnALongTrack", GridEdit::CommitLongTrack, 124.0, 8000}),
    [](const testing::TestParamInfo<LockedEdit>& info) { return std::string(info.param.name); });

namespace {

// How the DJ ends a tapped grid ("Tap" on, "Man" on, taps on the deck's kicks) in the editor of
// a standing locked deck, before starting it.
enum class TapEnd {
    // "Man" off, and the deck started with the editor still shown.
    ManOff,
    // "Man" off, then the editor left with a Ctrl-click, without Commit.
    ManOffThenLeave,
    // "Tap" off, which ends the tapping too, then Commit on a track of 900 seconds or more, which
    // the editor neither reloads on entry nor after the commit.
    TapOffThenCommitLongTrack,
    // Commit while still tapping (its button is hidden then, but the action may come), on a
    // track of 900 seconds or more.
    CommitWhileTappingLongTrack,
    // "Man" off, then Commit, which reloads the track.
    ManOffThenCommit,
    // A drag first; then "Man" on and off without a tap, which brings back the grid as loaded,
    // and the editor left.
    DragThenNoTap,
};

struct TapCase
{
    const char* name;
    TapEnd end;
    double bpm;
    uint32_t fileRate;
    // The kick, counted from the one the deck stands on, that takes the first of the taps.
    int32_t firstKick;
    // How far after each kick the DJ taps, in the deck's frames.
    int32_t offset;
    bool keyLock;
    // The track's stored grid has its beats on the kicks' off-beats: the taps fall on lines it
    // calls off-beats.
    bool offBeats = false;
};

constexpr int32_t kTaps = 4;

void PrintTo(const TapCase& c, std::ostream* out) { *out << c.name; }

class LockedTapMode : public LockedGridEditor, public testing::WithParamInterface<TapCase>
{
protected:
    // The deck's lines nearest `frames`.
    std::vector<float> linesNear(const std::vector<float>& frames)
    {
        std::vector<float> lines;
        for (float frame : frames)
            lines.push_back(nearestLine(frame));
        return lines;
    }
};

} // namespace

// Taps recorded in tap mode ("Man") never reach the deck: it keeps the grid it had while the DJ
// taps. When tapping ends, the deck plays by the grid the editor then shows, made from the taps
// (or the grid as loaded without a tap), with its bars: its synced start and a quantized hot cue
// late in the track land its kicks on the master's beats, whether the editor is left or not, and
// after a Commit, reloaded or not. Taps on lines the loaded grid calls off-beats make whole beats
// of them, on the deck and in the library, its bars a line on, every eighth line.
TEST_P(LockedTapMode, TheDeckKeepsItsGridWhileTappingAndThenPlaysByTheTappedOne)
{
    const TapCase c = GetParam();
    const bool longTrack = c.end == TapEnd::TapOffThenCommitLongTrack || c.end == TapEnd::CommitWhileTappingLongTrack;
    const bool committed = longTrack || c.end == TapEnd::ManOffThenCommit;
    ASSERT_NO_FATAL_FAILURE(openEditorOnLockedDeck(c.bpm, c.fileRate, longTrack, c.keyLock, c.offBeats));
    alerts.clear();
    const float stands = engine->get(kEdited, PlayerParameter_Position);
    const double beat = 60.0 / c.bpm * LockedDecks::kRate;
    const float near = 1.0f + float(LockedDecks::kRate) / float(c.fileRate);
    // Where the stored grid's beats lie from the kicks: on them, or half a beat off them.
    const float outBy = c.offBeats ? float(beat / 2.0) : 0.0f;
    ASSERT_NEAR(std::fabs(wholeBeat() - stands), outBy, near)
        << "the deck stands on its first kick, a beat or an off-beat";
    // Lines and beats of the deck's grid around the kicks it is tapped on.
    std::vector<float> probes;
    for (int32_t k = -1; k <= c.firstKick + kTaps; ++k)
        probes.push_back(stands + float(std::lround((k + 0.3) * beat)));

    if (c.end == TapEnd::DragThenNoTap) {
        drag(kDragMove);
        ASSERT_NEAR(nearestLine(stands), stands + float(kDragMove), near) << "the drag reaches the deck";
    }
    act(deck(), 1002, ZvViewWave::kTapButton);
    ASSERT_TRUE(wave->isBeatGridEditing());
    const std::vector<float> held = linesNear(probes);
    act(deck(), 1002, ZvViewWave::kManButton);
    ASSERT_TRUE(wave->isTapMode());
    EXPECT_EQ(linesNear(probes), held) << "tap mode on leaves the deck its grid";

    // The taps, and where the deck then stands: on the last of them.
    std::vector<float> taps;
    if (c.end != TapEnd::DragThenNoTap) {
        for (int32_t k = c.firstKick; k < c.firstKick + kTaps; ++k) {
            taps.push_back(stands + float(std::lround(k * beat)) + float(c.offset));
            tapAt(taps.back());
            if (taps.size() == 2)
                drag(kDragMove);   // moves nothing while tapping, and hands nothing over
            EXPECT_EQ(linesNear(probes), held) << "the deck's grid after tap " << taps.size();
            const float kick = taps.back() - float(c.offset);
            EXPECT_NEAR(wholeBeat(), c.offset < 0 ? kick - outBy : kick + outBy, near)
                << "the deck's beats after tap " << taps.size();
        }
        ASSERT_EQ(wave->zoomedWave()->tapCount(), kTaps);
    }
    const float last = engine->get(kEdited, PlayerParameter_Position);

    switch (c.end) {
    case TapEnd::ManOff:
        act(deck(), 1002, ZvViewWave::kManButton);
        break;
    case TapEnd::ManOffThenLeave:
    case TapEnd::DragThenNoTap:
        act(deck(), 1002, ZvViewWave::kManButton);
        controlClick();
        EXPECT_FALSE(wave->isBeatGridEditShown()) << "the editor is left";
        break;
    case TapEnd::TapOffThenCommitLongTrack:
    case TapEnd::CommitWhileTappingLongTrack:
        if (c.end == TapEnd::TapOffThenCommitLongTrack) {
            act(deck(), 1002, ZvViewWave::kTapButton);
            EXPECT_FALSE(wave->isBeatGridEditing());
        }
        act(deck(), 1001, ZvViewWave::kToDbButton);
        EXPECT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
        EXPECT_FALSE(wave->isBeatGridEditShown());
        break;
    case TapEnd::ManOffThenCommit:
        act(deck(), 1002, ZvViewWave::kManButton);
        ASSERT_TRUE(reloadThrough([&] { act(deck(), 1001, ZvViewWave::kToDbButton); }));
        EXPECT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
        EXPECT_FALSE(wave->isBeatGridEditShown());
        ASSERT_NEAR(engine->get(kEdited, PlayerParameter_Position), stands, 1.0f)
            << "the reload puts the deck on its cue";
        break;
    }
    EXPECT_FALSE(wave->isTapMode()) << "tapping has ended";
    if (!wave->isBeatGridEditShown()) {
        // The read-outs are back, showing where the deck stands.
        DeckEngine::tick(16);
        pump();
        const float at = engine->get(kEdited, PlayerParameter_Position);
        EXPECT_FALSE(wave->leftTimeField()->isHidden());
        EXPECT_EQ(std::string(wave->leftTimeField()->stringValue()->UTF8String()),
                  ZvControllerPlayer::formatTime(double(at - DeckTest::kLead) / LockedDecks::kRate)->UTF8String());
    }
    const std::vector<int32_t> shown = wave->zoomedWave()->workingPositions();
    // The grid reloaded from the library comes back through the file's frames.
    const float shownNear = c.end == TapEnd::ManOffThenCommit ? near : 0.0f;
    for (float tap : taps) {
        float miss = INFINITY;
        for (int32_t line : shown)
            miss = std::min(miss, std::fabs(float(line) - tap));
        EXPECT_LE(miss, shownNear) << "the editor shows the tap " << tap;
    }
    if (taps.empty()) {
        EXPECT_NEAR(nearestLine(stands), stands, near) << "without a tap, the grid as loaded";
        EXPECT_NEAR(wholeBeat(), last, near) << "the loaded grid's beats";
    }
    for (float tap : taps)
        EXPECT_NEAR(nearestLine(tap), tap, near) << "the deck plays by the tapped line at " << tap;
    if (!taps.empty()) {
        if (c.end == TapEnd::ManOffThenCommit) {
            // Back on the last tap from the cue, where the reload put the deck.
            engine->send(kEdited, PlayerParameter_Position, taps.back());
            play(0.05);
        }
        EXPECT_NEAR(wholeBeat(), taps.back(), near) << "the tapped kicks are the deck's beats";
    }
    // The tapped grid runs on at the track's beat to its last kicks, still as far from them as
    // the taps were: the beat is no whole number of frames at most of these tempi and rates.
    const double trackSeconds = longTrack ? kLongTrackSeconds : kLockedTrackSeconds;
    const double lastKick = std::floor((trackSeconds - LockedDecks::kFirstKickSeconds - 1.0) * c.bpm / 60.0);
    const double farTap = double(stands) + double(std::llround(lastKick * beat)) + double(c.offset);
    if (!taps.empty()) {
        // A position that far in is a float within a few frames.
        const auto far = float(farTap);
        const float farNear = near + 2.0f * (std::nextafter(far, INFINITY) - far);
        EXPECT_NEAR(nearestLine(far), far, farNear) << "the tapped grid's line on kick " << lastKick;
    }
    if (committed) {
        // The library holds a whole grid, in order, its bars every eighth line and its tapped
        // lines whole beats.
        const std::vector<int32_t> words = wordsOf(deck()->track()->beatGrid().get());
        ASSERT_GT(words.size(), 2u);
        for (size_t i = 1; i + 1 < words.size(); ++i)
            ASSERT_GT(std::abs(words[i]), std::abs(words[i - 1])) << "committed word " << i;
        const std::vector<size_t> bars = barLines(words);
        ASSERT_EQ(firstBarOutOfStep(bars), "") << "the committed grid marks a bar every eighth line";
        for (float tap : taps) {
            const double frame = double(tap - DeckTest::kLead) * c.fileRate / LockedDecks::kRate;
            const size_t line = nearestWord(words, frame);
            EXPECT_NEAR(std::abs(words[line]), frame, 1.0) << "the committed grid keeps the tap " << tap;
            EXPECT_TRUE(isWholeBeat(line, bars))
                << "the committed line of the tap " << tap << " is a whole beat: word " << line << ", bar " << bars.front();
        }
        if (!taps.empty()) {
            const double frame = (farTap - DeckTest::kLead) * c.fileRate / LockedDecks::kRate;
            const size_t line = nearestWord(words, frame);
            // Counted from the last tap in the deck's frames, then stored in the file's.
            const double reach = 1.0 + double(c.fileRate) / LockedDecks::kRate;
            EXPECT_NEAR(std::abs(words[line]), frame, reach) << "the committed grid's line on kick " << lastKick;
            EXPECT_TRUE(isWholeBeat(line, bars)) << "the committed line on kick " << lastKick << " is a whole beat";
        }
    }

    const double synced = startOnTheMastersBeat(
        [&] { engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f); }, kPlayedAfterStart, "the synced start");
    RecordProperty("syncedStartWorstKickMs", std::to_string(int(std::lround(synced * 1000.0))));
    EXPECT_LE(synced, LockedDecks::kTogetherSeconds) << "the synced start's kicks land " << synced * c.bpm / 60.0
                                                     << " of a beat off the master's";

    // A hot cue late in the track, with quantize on: set where the deck stands between two
    // kicks, then jumped to and started on the master's beat.
    engine->send(kEdited, PlayerParameter_Run, 0.0f);
    play(0.05);
    const float cue = stands + float(std::lround((std::floor((kLockedTrackSeconds - 4.0) * c.bpm / 60.0) + 0.4) * beat));
    ASSERT_GT(cue, engine->get(kEdited, PlayerParameter_Position)) << "the cue lies ahead of where the deck stopped";
    ASSERT_NO_FATAL_FAILURE(setCueAt(kEdited, cue));
    engine->send(kEdited, PlayerParameter_Position, stands);
    play(0.05);
    const double hot = startOnTheMastersBeat(
        [&] {
            engine->send(kEdited, PlayerParameter_ActiveCueAndPosition, 0.0f);
            engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f);
        },
        2.0, "the hot cue");
    const float played = engine->get(kEdited, PlayerParameter_Position) - cue;
    EXPECT_GT(played, float(beat)) << "the hot cue starts near the cue, not at the track's start";
    EXPECT_LT(played, float(3.0 * LockedDecks::kRate)) << "the hot cue starts near the cue";
    RecordProperty("hotCueWorstKickMs", std::to_string(int(std::lround(hot * 1000.0))));
    EXPECT_LE(hot, LockedDecks::kTogetherSeconds) << "the hot cue's kicks land " << hot * c.bpm / 60.0
                                                  << " of a beat off the master's";
}

// Tempi above and below the master's, file rates, taps from the kick the deck stands on or later,
// after or before the kicks, with key lock, and each way of ending the taps; on tracks whose
// stored grid calls the kicks off-beats, too.
INSTANTIATE_TEST_SUITE_P(
    Ends, LockedTapMode,
    testing::Values(TapCase{"ManOff", TapEnd::ManOff, 126.0, 44100, 0, 150, false},
                    TapCase{"ManOffThenLeave", TapEnd::ManOffThenLeave, 117.0, 48000, 3, -100, false},
                    TapCase{"ManOffThenLeaveKeyLock", TapEnd::ManOffThenLeave, 123.0, 44100, 1, 60, true},
                    TapCase{"TapOffThenCommitOnALongTrack", TapEnd::TapOffThenCommitLongTrack, 124.0, 8000, 2, 120, false},
                    TapCase{"CommitWhileTappingOnALongTrack", TapEnd::CommitWhileTappingLongTrack, 121.0, 44100, 1, -70, false},
                    TapCase{"DragThenNoTap", TapEnd::DragThenNoTap, 118.0, 48000, 0, 0, false},
                    TapCase{"OnOffBeatsManOffThenLeave", TapEnd::ManOffThenLeave, 119.0, 48000, 1, 80, false, true},
                    TapCase{"OnOffBeatsManOffThenLeaveKeyLock", TapEnd::ManOffThenLeave, 127.0, 44100, 0, -60, true, true},
                    TapCase{"OnOffBeatsManOffThenCommit", TapEnd::ManOffThenCommit, 125.0, 44100, 2, 90, false, true},
                    TapCase{"OnOffBeatsManOffThenCommit48k", TapEnd::ManOffThenCommit, 116.0, 48000, 1, -50, false, true},
                    TapCase{"OnOffBeatsTapOffThenCommitOnALongTrack", TapEnd::TapOffThenCommitLongTrack, 122.0, 48000, 0, 110, false, true},
                    TapCase{"OnOffBeatsCommitWhileTappingOnALongTrack", TapEnd::CommitWhileTappingLongTrack, 118.0, 44100, 2, -80, false, true},
                    TapCase{"ManOffThenCommit", TapEnd::ManOffThenCommit, 121.0, 44100, 1, 70, false}),
    [](const testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

namespace {

struct PlayingTaps
{
    const char* name;
    double bpm;
    uint32_t fileRate;
    // How far after each kick the DJ taps, in the deck's frames.
    int32_t offset;
    bool keyLock;
    // Where the master is in its beat when the hot cue is pressed.
    double masterPhase;
    // How many beats on from the first kick (and a little after it) the hot cue lies, well after
    // the taps, where the tapped grid runs on by itself; and the track's length.
    double hotCueBeats = 48.3;
    double trackSeconds = kLongTrackSeconds;
};

void PrintTo(const PlayingTaps& c, std::ostream* out) { *out << c.name; }

// The hot cue of a row, in beats. Under ThreadSanitizer, where decoding the minutes up to a far
// hot cue is many times slower, no more than two minutes in: whole-frame half beats would still
// put it many milliseconds off the kicks there.
double hotCueBeats(const PlayingTaps& c)
{
#if defined(__SANITIZE_THREAD__)
    constexpr double kFarthestSeconds = 120.0;
    return std::min(c.hotCueBeats, std::floor(kFarthestSeconds * c.bpm / 60.0) + 0.3);
#else
    return c.hotCueBeats;
#endif
}

class LockedTapModeWhilePlaying : public LockedGridEditor, public testing::WithParamInterface<PlayingTaps>
{
};

constexpr double kPlayedAfterTheHotCue = 8.0;
// Kicks that move by less than this against the master's over several seconds stay put.
constexpr double kSlideSeconds = 0.0015;
// Kicks this close to where the taps put them are heard where the DJ tapped them.
constexpr double kLandedSeconds = 0.002;

} // namespace

// The DJ taps along with a playing locked deck in tap mode, a little off its kicks. At Man off the
// deck plays by the tapped grid, which the lock holds on the master's beats: its kicks then come
// as far before the master's as the taps came after them. A quantized hot cue pressed right then
// lands where the lock holds the deck by the tapped grid, at once: the kicks after it stay where
// they land and do not slide there over the following seconds. So too far into a 16-minute
// track, where the tapped grid has run on by itself for minutes at the track's beat, a whole
// number of frames or not.
TEST_P(LockedTapModeWhilePlaying, AHotCueRightAfterManOffLandsWhereTheLockHoldsTheDeck)
{
    const PlayingTaps c = GetParam();
    constexpr double kMasterBpm = 120.0;
    const double beat = 60.0 / c.bpm * LockedDecks::kRate;
    const double cueBeats = hotCueBeats(c);
    float stands = 0.0f;
    ASSERT_NO_FATAL_FAILURE(loadUnderMaster(kMasterBpm, c.bpm, c.fileRate, c.trackSeconds,
                                            (cueBeats + 4.0) * 60.0 / c.bpm + kPlayedAfterTheHotCue + 2.0, c.keyLock,
                                            &stands));
    // The hot cue, set while the deck stands on its first kick.
    const auto cue = float(std::lround(stands + cueBeats * beat));
    ASSERT_NO_FATAL_FAILURE(setCueAt(kEdited, cue));

    ASSERT_NO_FATAL_FAILURE(startInTapMode());
    const double lastTapFrames = tapAlong(stands, beat, kTaps, c.offset);
    act(deck(), 1002, ZvViewWave::kManButton);
    ASSERT_FALSE(wave->isTapMode());

    // Right after Man off, the master where the case has it in its beat.
    for (int i = 0; i < 100 && std::fabs(masterBeatPhase() - c.masterPhase) > 0.03; ++i)
        cycle();
    engine->send(kEdited, PlayerParameter_ActiveCueAndPosition, 0.0f);
    engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f);
    const int64_t pressed = rendered();
    play(kPlayedAfterTheHotCue);
    const float played = engine->get(kEdited, PlayerParameter_Position) - cue;
    EXPECT_GT(played, 0.0f) << "the hot cue plays from its cue";
    EXPECT_LT(played, float((kPlayedAfterTheHotCue + 1.0) * LockedDecks::kRate)) << "the hot cue plays from its cue";

    // From the first whole kick after the hot cue: a start on the beat may land inside a kick.
    const std::vector<double> after = kicksAfterTheMasters(pressed + LockedDecks::kRate / 10);
    ASSERT_GE(after.size(), size_t(kPlayedAfterTheHotCue * 2.0) - 2);
    const auto [low, high] = std::minmax_element(after.begin(), after.end());
    RecordProperty("firstKickMs", std::to_string(after.front() * 1000.0));
    RecordProperty("kicksMs", std::to_string(*low * 1000.0) + " to " + std::to_string(*high * 1000.0));
    EXPECT_LE(*high - *low, kSlideSeconds) << "after the hot cue the kicks slide from " << after.front() * 1000.0
                                           << " ms to " << after.back() * 1000.0 << " ms after the master's";
    // Where the lock holds them: as far before the master's as the taps came after the kicks,
    // give or take where in its buffer each tap fell.
    const double tapped = -double(c.offset) / LockedDecks::kRate;
    const double reach = 0.5 * MixerTesting::kFrames / LockedDecks::kRate + 0.001;
    EXPECT_NEAR(after.front(), tapped, reach) << "the first kick after the hot cue";
    EXPECT_NEAR(after.back(), tapped, reach) << "the last kick";
    // Closer: as far before the master's as the last tap came after its kick, played at the
    // master's tempo, wherever the hot cue lies.
    const double lastTapAfter = lastTapFrames / LockedDecks::kRate * c.bpm / kMasterBpm;
    RecordProperty("lastTapMs", std::to_string(lastTapAfter * 1000.0));
    EXPECT_NEAR(after.front(), -lastTapAfter, kLandedSeconds) << "the first kick after the hot cue, from the last tap";
    EXPECT_NEAR(after.back(), -lastTapAfter, kLandedSeconds) << "the last kick, from the last tap";
}

INSTANTIATE_TEST_SUITE_P(
    HotCue, LockedTapModeWhilePlaying,
    testing::Values(PlayingTaps{"TapsLate", 122.0, 44100, 500, false, 0.5},
                    PlayingTaps{"TapsEarlyKeyLock", 123.5, 44100, -400, true, 0.2},
                    PlayingTaps{"TapsLateFrom48kHz", 118.0, 48000, 700, false, 0.8},
                    PlayingTaps{"TapsLateKeyLockFrom48kHz", 121.3, 48000, 350, true, 0.05},
                    // Far into a 16-minute track: a half beat of 10335.94, 10669.35 (the file's
                    // 11612.90) and 10844.26 frames, and a whole one of 10500.
                    PlayingTaps{"FarHotCueAt14MinutesAt128", 128.0, 44100, 300, false, 0.5, 1792.3, 960.0},
                    PlayingTaps{"FarHotCueAt10MinutesAt124From48kHz", 124.0, 48000, -250, false, 0.3, 1240.3, 960.0},
                    PlayingTaps{"FarHotCueAt14MinutesAt122KeyLock", 122.0, 44100, 400, true, 0.7, 1708.3, 960.0},
                    PlayingTaps{"FarHotCueAt14MinutesAt126", 126.0, 44100, 200, false, 0.15, 1764.3, 960.0}),
    [](const testing::TestParamInfo<PlayingTaps>& info) { return std::string(info.param.name); });

namespace {

struct TapAlongCase
{
    const char* name;
    double bpm;
    uint32_t fileRate;
    // How far after each kick the DJ taps, in the deck's frames.
    int32_t offset;
};

void PrintTo(const TapAlongCase& c, std::ostream* out) { *out << c.name; }

class LockedTapAlong : public LockedGridEditor, public testing::WithParamInterface<TapAlongCase>
{
};

constexpr double kTapAlongMasterBpm = 125.0;
constexpr int32_t kTapsAlong = 16;
constexpr double kPlayedAfterManOff = 6.0;
// By then the lock has moved the deck onto the tapped grid.
constexpr double kSettledAfterManOff = 4.0;

} // namespace

// The DJ taps the kicks of a playing deck locked to the master in tap mode, then switches Man off
// and lets it play. While the taps are recorded the deck plays by the grid it had, so its kicks
// stay on the master's; after Man off the lock moves them to where the taps put them (as far
// before the master's as the last tap came after its kick) and holds them there, at tempi whose
// half beat is no whole number of frames.
TEST_P(LockedTapAlong, TheLockedDecksKicksStayOnTheMastersWhileTappingAndAfterManOff)
{
    const TapAlongCase c = GetParam();
    const double beat = 60.0 / c.bpm * LockedDecks::kRate;
    float stands = 0.0f;
    ASSERT_NO_FATAL_FAILURE(loadUnderMaster(kTapAlongMasterBpm, c.bpm, c.fileRate, kLongTrackSeconds,
                                            (kTapsAlong + 4.0) * 60.0 / c.bpm + kPlayedAfterManOff + 4.0, false,
                                            &stands));
    ASSERT_NO_FATAL_FAILURE(startInTapMode());

    const int64_t tapsFrom = rendered();
    const double lastTapFrames = tapAlong(stands, beat, kTapsAlong, c.offset);
    const std::vector<double> whileTapping = kicksAfterTheMasters(tapsFrom);
    ASSERT_GE(whileTapping.size(), size_t(kTapsAlong - 1));
    const auto [earliest, latest] = std::minmax_element(whileTapping.begin(), whileTapping.end());
    RecordProperty("whileTappingMs", std::to_string(*earliest * 1000.0) + " to " + std::to_string(*latest * 1000.0));
    EXPECT_LE(std::max(-*earliest, *latest), kLandedSeconds)
        << "while tapping the kicks lie " << *earliest * 1000.0 << " to " << *latest * 1000.0 << " ms after the master's";

    const int64_t manOff = rendered();
    act(deck(), 1002, ZvViewWave::kManButton);
    ASSERT_FALSE(wave->isTapMode());
    play(kPlayedAfterManOff);
    ASSERT_EQ(engine->get(kEdited, PlayerParameter_Run), 1.0f);
    // Where the tapped grid puts the kicks: as far before the master's as the last tap came
    // after its kick, played at the master's tempo.
    const double tapped = -lastTapFrames / LockedDecks::kRate * c.bpm / kTapAlongMasterBpm;
    const std::vector<double> after = kicksAfterTheMasters(manOff);
    ASSERT_GE(after.size(), size_t(kPlayedAfterManOff * kTapAlongMasterBpm / 60.0) - 2);
    const double low = std::min(0.0, tapped) - kLandedSeconds;
    const double high = std::max(0.0, tapped) + kLandedSeconds;
    const auto settled = size_t(kSettledAfterManOff * kTapAlongMasterBpm / 60.0);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_GE(after[i], low) << "kick " << i << " after Man off, the taps put it at " << tapped * 1000.0 << " ms";
        EXPECT_LE(after[i], high) << "kick " << i << " after Man off, the taps put it at " << tapped * 1000.0 << " ms";
        if (i >= settled) {
            EXPECT_NEAR(after[i], tapped, kLandedSeconds) << "kick " << i << " after Man off";
        }
    }
    RecordProperty("afterManOffMs", std::to_string(after.front() * 1000.0) + " to " + std::to_string(after.back() * 1000.0));
}

// Each tap falls in the buffer nearest its kick (a buffer holds 11.6 ms: here a few milliseconds
// after it), or in the one before (a few milliseconds before it); a half beat of 10335.94 frames (128 at 44.1 kHz), of 11612.90 in the file's frames
// (124 at 48 kHz), and a whole one of 10500 (126 at 44.1 kHz).
INSTANTIATE_TEST_SUITE_P(
    Kicks, LockedTapAlong,
    testing::Values(TapAlongCase{"NearestAt128", 128.0, 44100, 0},
                    TapAlongCase{"EarlierAt128", 128.0, 44100, -300},
                    TapAlongCase{"NearestAt124From48kHz", 124.0, 48000, 0},
                    TapAlongCase{"EarlierAt124From48kHz", 124.0, 48000, -300},
                    TapAlongCase{"EarlierAt126", 126.0, 44100, -300}),
    [](const testing::TestParamInfo<TapAlongCase>& info) { return std::string(info.param.name); });

namespace {

// How the edited grid reaches the deck: Commit's own reload, a load of the committed track
// afresh from the library after another track, or the drag steps alone, the editor left
// without Commit.
enum class Reload { Commit, Fresh, Leave };

struct CommittedDragCase
{
    const char* name;
    // The drag, in the deck's frames, later when positive (two pixels of the editor are 384).
    int32_t drag;
    LockedDecks::KeyLock keyLock;
    Reload reload;
    double bpm;
    uint32_t fileRate;
    // Where the master is within its beat at the start, 0 to 1.
    double masterPhase;
};

void PrintTo(const CommittedDragCase& c, std::ostream* out) { *out << c.name; }

constexpr double kMasterBpm = 120.0;
// Each track is decoded whole on every load and reload, and is no longer than it plays: the
// master some 15 seconds (the wait for its phase included), the edited track the 9 seconds heard
// after its start, at the slowest tempo here 9.3 seconds of it.
constexpr double kMasterTrackSeconds = 20.0;
constexpr double kFrameZeroTrackSeconds = 12.0;
// Long enough for a lock that holds the deck elsewhere to have pulled it most of the way there.
constexpr double kHeardAfterStart = 9.0;
// Kicks this close to where they belong are on it; the stretcher's blur of an attack included.
constexpr double kOnTheLineSeconds = 0.002;
// A start may begin inside a kick, whose tail is no kick heard whole.
constexpr double kCutKickSeconds = 0.1;

// A track whose first kick, cue and first line are on its first frame, on the deck locked to a
// playing master, in the editor.
class FrameZeroEditor : public LockedGridEditor
{
protected:
    // Where each kick of `samples` is heard: the first frame at half its own peak.
    static std::vector<int64_t> attacks(const std::vector<float>& samples)
    {
        return halfPeakAttacks(samples, LockedDecks::kickOnsets(samples), LockedDecks::kRate / 20);
    }
    // The master's track playing at kMasterBpm, the track at `bpm` standing on its cue with Lock
    // and Quant on, then the editor entered (the question, the reload); `loaded` is the grid the
    // editor then shows.
    void openFrameZeroTrack(double bpm, uint32_t fileRate, LockedDecks::KeyLock keyLock)
    {
        using LockedDecks::Intro;
        using LockedDecks::KeyLock;
        ASSERT_TRUE(
            engine->loadByProperty(0, addBeatTrack(kMasterBpm, LockedDecks::kRate, Intro::Kick, kMasterTrackSeconds).get()));
        // The kicks from the track's first frame on; its cue there too.
        const auto samples = [&] {
            std::vector<float> kicks = LockedDecks::beatTrackSamples(
                bpm, fileRate, Intro::Kick, kFrameZeroTrackSeconds + LockedDecks::kFirstKickSeconds);
            kicks.erase(kicks.begin(), kicks.begin() + std::ptrdiff_t(LockedDecks::kFirstKickSeconds * fileRate));
            return kicks;
        };
        edited = addTrack(PlayerFixture::recipe("frame zero kicks 1", {bpm, double(fileRate), kFrameZeroTrackSeconds}),
                          samples, bpm, fileRate,
                          "framezero" + std::to_string(int(bpm * 100.0)) + "_" + std::to_string(fileRate) + ".wav", 0.0, 0.0);
        ASSERT_TRUE(edited);
        ASSERT_TRUE(engine->loadByProperty(kEdited, edited.get()));
        play(1.0);
        ASSERT_NEAR(engine->get(kEdited, PlayerParameter_Position), DeckTest::kLead, 1.0f) << "on its cue, the first frame";
        if (keyLock != KeyLock::Off) {
            engine->send(kEdited, PlayerParameter_TimeStretchEnabled, 1.0f);
            engine->send(kEdited, PlayerParameter_HQTimeStretchEnabled, keyLock == KeyLock::HighQuality ? 1.0f : 0.0f);
        }
        lockAndStartTheFirst();

        ASSERT_TRUE(reloadThrough([&] { controlClick(); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Enter grid edit mode ?"});
        ASSERT_TRUE(wave->isBeatGridEditShown());
        loaded = wave->zoomedWave()->workingPositions();
        ASSERT_GT(loaded.size(), 8u);
        ASSERT_LE(loaded.front(), DeckTest::kLead + 2) << "the first line is on the track's first frame";
        alerts.clear();
    }
    // Another track, then the edited one loaded afresh from the library.
    void loadAfresh(double bpm, uint32_t fileRate)
    {
        DeckEngine::tick(15);
        ASSERT_TRUE(engine->loadByProperty(kEdited, addBeatTrack(bpm, fileRate, LockedDecks::Intro::Kick, 5.0).get()));
        DeckEngine::tick(15);
        const ZvObjectPtr<DeckTest::ZvTrack> fresh =
            DeckTest::ZvTrack::trackWithKey(edited->key()->longLongValue(), engine->recordcase->database().get());
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(reloadThrough([&] { ASSERT_TRUE(engine->loadByProperty(kEdited, fresh.get())); }));
    }
    // Runs until the master is at `masterPhase` of its beat, starts the deck synced where it
    // stands and plays kHeardAfterStart; `offsets` gets each kick's distance from the master's
    // nearest beat, in seconds, from the first kick heard whole on.
    void startSynced(double masterPhase, std::vector<double>& offsets)
    {
        for (int i = 0; i < 400 && std::fabs(masterBeatPhase() - masterPhase) > 0.03; ++i)
            cycle();
        ASSERT_LE(std::fabs(masterBeatPhase() - masterPhase), 0.03);
        const int64_t from = rendered();
        engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f);
        play(kHeardAfterStart);
        ASSERT_EQ(engine->get(kEdited, PlayerParameter_Run), 1.0f);
        const std::vector<int64_t> beats = attacks(taps[0]->samples);
        const std::vector<int64_t> kicks = attacks(taps[1]->samples);
        offsets.clear();
        for (int64_t kick : kicks) {
            if (kick < from + int64_t(kCutKickSeconds * LockedDecks::kRate))
                continue;
            int64_t nearest = INT64_MAX / 2;
            for (int64_t beat : beats)
                if (std::llabs(beat - kick) < std::llabs(nearest - kick))
                    nearest = beat;
            offsets.push_back(double(kick - nearest) / LockedDecks::kRate);
        }
    }
    // A synced start as startSynced makes it, of a deck at `bpm` whose kicks lie `frames` after
    // its lines: every kick lands that far after the master's beat, as the deck plays it, within
    // kOnTheLineSeconds, from the first on.
    void expectEveryKickOffTheBeat(double masterPhase, double frames, double bpm)
    {
        std::vector<double> offsets;
        ASSERT_NO_FATAL_FAILURE(startSynced(masterPhase, offsets));
        ASSERT_GE(offsets.size(), size_t(kHeardAfterStart * bpm / 60.0) - 2);
        RecordProperty("firstKickMs", std::to_string(offsets.front() * 1000.0));
        RecordProperty("lastKickMs", std::to_string(offsets.back() * 1000.0));
        const double expected = frames * bpm / kMasterBpm / LockedDecks::kRate;
        std::string wrong;
        for (size_t i = 0; i < offsets.size() && wrong.empty(); ++i)
            if (std::fabs(offsets[i] - expected) > kOnTheLineSeconds)
                wrong = "kick " + std::to_string(i) + " lands " + std::to_string(offsets[i] * 1000.0) + " ms off the master's beat";
        EXPECT_EQ(wrong, "") << "every kick " << expected * 1000.0 << " ms off it; the first lands "
                             << offsets.front() * 1000.0 << " ms, the last " << offsets.back() * 1000.0 << " ms off";
    }

    ZvObjectPtr<DeckTest::ZvTrack> edited;
    std::vector<int32_t> loaded;
};

class CommittedDrag : public FrameZeroEditor, public testing::WithParamInterface<CommittedDragCase>
{
};

} // namespace

// A grid dragged and committed on a track whose first kick, cue and first line are on its first
// frame, dragged earlier (its first line then lies before the track's start) or later: a synced
// start from the first kick, with quantize on, against a playing master, lands the deck's kicks
// where the lock then holds them, the drag away from the master's beats, from the first kick
// heard on, and they stay there; as they do without Commit.
TEST_P(CommittedDrag, ASyncedStartLandsWhereTheLockHoldsTheDeck)
{
    const CommittedDragCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openFrameZeroTrack(c.bpm, c.fileRate, c.keyLock));
    drag(c.drag);
    EXPECT_EQ(wave->zoomedWave()->workingPositions()[3], loaded[3] + c.drag) << "the grid moved";
    if (c.reload == Reload::Leave) {
        controlClick();
        EXPECT_TRUE(alerts.empty());
    } else {
        ASSERT_TRUE(reloadThrough([&] { act(deck(), 1001, ZvViewWave::kToDbButton); }));
        ASSERT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
    }
    ASSERT_FALSE(wave->isBeatGridEditShown());
    if (c.reload == Reload::Fresh) {
        ASSERT_NO_FATAL_FAILURE(loadAfresh(c.bpm, c.fileRate));
    }
    ASSERT_NEAR(engine->get(kEdited, PlayerParameter_Position), DeckTest::kLead, 1.0f) << "on its cue again";

    // The lines on the master's beats, the kicks the drag away from them as the deck plays it.
    ASSERT_NO_FATAL_FAILURE(expectEveryKickOffTheBeat(c.masterPhase, -double(c.drag), c.bpm));
}

// Drags earlier and later, small and large; key lock off and on; Commit's reload and a fresh
// load; the track at the master's tempo and off it, at 44.1 and 48 kHz; the master anywhere in
// its beat.
INSTANTIATE_TEST_SUITE_P(
    Drags, CommittedDrag,
    testing::Values(
        CommittedDragCase{"EarlierByTwoPixels", -384, LockedDecks::KeyLock::Off, Reload::Commit, 120.0, 44100, 0.3},
        CommittedDragCase{"EarlierFreshLoad", -384, LockedDecks::KeyLock::Off, Reload::Fresh, 120.0, 44100, 0.7},
        CommittedDragCase{"EarlierKeyLocked", -384, LockedDecks::KeyLock::Standard, Reload::Commit, 120.0, 44100, 0.2},
        CommittedDragCase{"EarlierHighQualityFaster48k", -500, LockedDecks::KeyLock::HighQuality, Reload::Fresh, 126.0, 48000, 0.15},
        CommittedDragCase{"EarlierFarSlower48k", -3000, LockedDecks::KeyLock::Off, Reload::Commit, 116.0, 48000, 0.9},
        CommittedDragCase{"LaterByTwoPixels", 384, LockedDecks::KeyLock::Off, Reload::Commit, 120.0, 44100, 0.3},
        CommittedDragCase{"LaterKeyLockedFreshLoad", 384, LockedDecks::KeyLock::Standard, Reload::Fresh, 123.0, 44100, 0.8},
        CommittedDragCase{"LaterFar48k", 2500, LockedDecks::KeyLock::HighQuality, Reload::Commit, 117.0, 48000, 0.45},
        CommittedDragCase{"EarlierLeftWithoutCommit", -384, LockedDecks::KeyLock::Off, Reload::Leave, 120.0, 44100, 0.3},
        CommittedDragCase{"LaterLeftWithoutCommit", 384, LockedDecks::KeyLock::Standard, Reload::Leave, 124.0, 48000, 0.65}),
    [](const testing::TestParamInfo<CommittedDragCase>& info) { return std::string(info.param.name); });

namespace {

// How the DJ ends taps made before each kick, and how the committed grid then reaches the deck.
enum class EarlyTapsEnd {
    // "Man" off, "Tap" off, ToDb: Commit's own reload.
    ManOffTapOff,
    // "Tap" off, which ends the tapping too, then ToDb.
    TapOff,
    // "Man" off, "Tap" off, ToDb, then the track loaded afresh from the library.
    ManOffTapOffFreshLoad,
};

struct EarlyTapCase
{
    const char* name;
    // How far before each kick the DJ taps, in the deck's frames.
    int32_t early;
    // The kick, counted from the one on the track's first frame, that takes the first tap.
    int32_t firstKick;
    EarlyTapsEnd end;
    LockedDecks::KeyLock keyLock;
    double bpm;
    uint32_t fileRate;
    // Where the master is within its beat at the start, 0 to 1.
    double masterPhase;
};

void PrintTo(const EarlyTapCase& c, std::ostream* out) { *out << c.name; }

class EarlyTaps : public FrameZeroEditor, public testing::WithParamInterface<EarlyTapCase>
{
};

} // namespace

// Taps a little before each kick of a track whose first kick, cue and first line are on its
// first frame make a grid whose first line lies before the track's start, in the lead-in, where
// the editor draws it. Commit leaves that line out and stores the lines after it half a beat
// apart, a bar every eighth line, the tapped kicks whole beats. A synced start from the cue then
// lands every kick the taps' earliness after the master's beat, where the lock holds it, from
// the first kick on: no creep.
TEST_P(EarlyTaps, ACommittedGridStartsSyncedWhereTheTapsPutIt)
{
    const EarlyTapCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openFrameZeroTrack(c.bpm, c.fileRate, c.keyLock));
    const double beat = 60.0 / c.bpm * LockedDecks::kRate;
    act(deck(), 1002, ZvViewWave::kTapButton);
    act(deck(), 1002, ZvViewWave::kManButton);
    ASSERT_TRUE(wave->isTapMode());
    std::vector<float> tapped;
    for (int32_t k = c.firstKick; k < c.firstKick + kTaps; ++k) {
        tapped.push_back(float(DeckTest::kLead + std::lround(k * beat) - c.early));
        tapAt(tapped.back());
    }
    ASSERT_EQ(wave->zoomedWave()->tapCount(), kTaps);
    if (c.end != EarlyTapsEnd::TapOff)
        act(deck(), 1002, ZvViewWave::kManButton);
    act(deck(), 1002, ZvViewWave::kTapButton);
    ASSERT_FALSE(wave->isTapMode());
    const std::vector<int32_t> shown = wave->zoomedWave()->workingPositions();
    for (float tap : tapped)
        EXPECT_NE(std::find(shown.begin(), shown.end(), int32_t(tap)), shown.end()) << "the editor shows the tap " << tap;
    // The lines are counted back from the taps to the one before the first kick.
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.front(), DeckTest::kLead - c.early, 2.0) << "the first line is drawn in the lead-in";

    ASSERT_TRUE(reloadThrough([&] { act(deck(), 1001, ZvViewWave::kToDbButton); }));
    ASSERT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
    ASSERT_FALSE(wave->isBeatGridEditShown());
    if (c.end == EarlyTapsEnd::ManOffTapOffFreshLoad) {
        ASSERT_NO_FATAL_FAILURE(loadAfresh(c.bpm, c.fileRate));
    }
    ASSERT_NEAR(engine->get(kEdited, PlayerParameter_Position), DeckTest::kLead, 1.0f) << "on its cue again";

    // The stored words: from the line half a beat after the one left out, every line half a
    // beat after the one before; a bar every eighth line; the tapped kicks whole beats.
    std::vector<int32_t> words = wordsOf(edited->beatGrid().get());
    if (!words.empty() && words.back() == 0)
        words.pop_back();
    ASSERT_GT(words.size(), size_t(2 * kTaps));
    RecordProperty("storedWords", std::to_string(words[0]) + " " + std::to_string(words[1]) + " " + std::to_string(words[2]));
    const double toFile = double(c.fileRate) / LockedDecks::kRate;
    const double half = beat / 2.0 * toFile;
    const double near = 2.0 * (1.0 + toFile);
    EXPECT_NEAR(std::abs(words[0]), half - c.early * toFile, near) << "the first stored line";
    std::string shortBeat;
    for (size_t i = 1; i < words.size() && shortBeat.empty(); ++i)
        if (std::fabs(std::abs(words[i]) - std::abs(words[i - 1]) - half) > near)
            shortBeat = "stored line " + std::to_string(i) + " lies " + std::to_string(std::abs(words[i]) - std::abs(words[i - 1])) +
                        " frames after the one before";
    EXPECT_EQ(shortBeat, "") << "half a beat is " << half << " frames";
    const std::vector<size_t> bars = barLines(words);
    ASSERT_EQ(firstBarOutOfStep(bars), "") << "the stored grid marks a bar every eighth line";
    for (float tap : tapped) {
        const double frame = (double(tap) - DeckTest::kLead) * toFile;
        if (frame <= 0.0)
            continue;
        const size_t line = nearestWord(words, frame);
        EXPECT_NEAR(std::abs(words[line]), frame, near) << "the stored grid keeps the tap " << tap;
        EXPECT_TRUE(isWholeBeat(line, bars)) << "the tap " << tap << " is a whole beat: word " << line;
    }

    // The lines on the master's beats, the kicks the taps' earliness after them as the deck plays it.
    ASSERT_NO_FATAL_FAILURE(expectEveryKickOffTheBeat(c.masterPhase, double(c.early), c.bpm));
}

// Taps 200 to 1500 frames early, from the first kick or the second (the line before the start
// then counted back); Commit's reload and a fresh load; "Man" off first or "Tap" off alone; key
// lock off and on; the track at the master's tempo and off it, at 44.1 and 48 kHz; the master
// anywhere in its beat.
INSTANTIATE_TEST_SUITE_P(
    Taps, EarlyTaps,
    testing::Values(
        EarlyTapCase{"Early880", 880, 0, EarlyTapsEnd::ManOffTapOff, LockedDecks::KeyLock::Off, 120.0, 44100, 0.3},
        EarlyTapCase{"Early300TapOffOnly", 300, 0, EarlyTapsEnd::TapOff, LockedDecks::KeyLock::Off, 120.0, 44100, 0.2},
        EarlyTapCase{"Early880FromTheSecondKick48k", 880, 1, EarlyTapsEnd::ManOffTapOff, LockedDecks::KeyLock::Off, 118.0, 48000, 0.8},
        EarlyTapCase{"Early500KeyLockedFaster", 500, 0, EarlyTapsEnd::TapOff, LockedDecks::KeyLock::Standard, 125.0, 44100, 0.15},
        EarlyTapCase{"Early1500HighQualityFreshLoad48k", 1500, 0, EarlyTapsEnd::ManOffTapOffFreshLoad,
                     LockedDecks::KeyLock::HighQuality, 116.0, 48000, 0.45},
        EarlyTapCase{"Early200FromTheSecondKickFreshLoad", 200, 1, EarlyTapsEnd::ManOffTapOffFreshLoad,
                     LockedDecks::KeyLock::Off, 122.0, 44100, 0.9}),
    [](const testing::TestParamInfo<EarlyTapCase>& info) { return std::string(info.param.name); });

namespace {

// What the DJ does in the editor of the standing locked deck, in order. The taps go on four
// kicks from the second on ("Tap" and "Man" switched on as needed) and leave "Man" on.
enum class EditorStep {
    // The whole grid dragged 0.3 of a beat later.
    Drag,
    // Taps 0.06 of a beat after the kicks.
    LateTaps,
    // Taps on the kicks, the case's offset after them.
    KickTaps,
    // Taps half a beat after the kicks, the case's offset after that: lines the grid calls
    // off-beats, which the taps make whole beats.
    OffBeatTaps,
    ManOff,
    TapOff,
    // "Save": the undo copy.
    Save,
    Undo,
};

// The grid Undo brings back: the one as loaded, or the one saved by the case's Save.
enum class UndoneTo { Loaded, Saved };

struct UndoCase
{
    const char* name;
    std::vector<EditorStep> steps;
    UndoneTo undoneTo;
    double bpm;
    uint32_t fileRate;
    bool keyLock;
    // The stored grid's beats on the kicks' off-beats.
    bool offBeats;
    // How far after the kicks (or their off-beats) the DJ taps, in the deck's frames.
    int32_t offset;
};

void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.name; }

constexpr double kUndoneDragBeats = 0.3;
constexpr double kLateTapBeats = 0.06;
constexpr int32_t kFirstTappedKick = 1;

class EditorUndo : public LockedGridEditor, public testing::WithParamInterface<UndoCase>
{
protected:
    // "Tap" and "Man" on, then Shift taps `after` each of four kicks.
    void tapKicks(double beat, float stands, double after)
    {
        if (!wave->isBeatGridEditing())
            act(deck(), 1002, ZvViewWave::kTapButton);
        if (!wave->isTapMode())
            act(deck(), 1002, ZvViewWave::kManButton);
        ASSERT_TRUE(wave->isTapMode());
        for (int32_t k = kFirstTappedKick; k < kFirstTappedKick + kTaps; ++k)
            tapAt(stands + float(std::lround(k * beat + after)));
        ASSERT_EQ(wave->zoomedWave()->tapCount(), kTaps);
    }
    // The deck plays by the lines the editor shows around its first kicks: its nearest line to
    // each is that line.
    void expectTheDeckOnTheShownLines(float stands, double beat, float near, const std::string& what)
    {
        for (int32_t line : wave->zoomedWave()->workingPositions()) {
            if (line <= stands - beat || line >= stands + 6.0 * beat)
                continue;
            EXPECT_NEAR(nearestLine(float(line)), float(line), near) << what << ": the shown line at " << line;
        }
    }
};

} // namespace

// Undo in the editor of a standing locked deck, after a drag, after taps ended by "Man" off and
// "Tap" off or by "Tap" off alone, while still tapping, twice, with nothing to undo, and back to
// a grid saved after taps: the editor shows the grid undone to and the deck plays by it at once,
// with that grid's bars (the loaded grid's, or the saved taps'), so that a synced start lands
// the kicks on the master's beats; a Commit then stores those lines with those bars.
TEST_P(EditorUndo, TheDeckPlaysByTheGridUndoneToAndCommitStoresIt)
{
    const UndoCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openEditorOnLockedDeck(c.bpm, c.fileRate, false, c.keyLock, c.offBeats));
    const float stands = engine->get(kEdited, PlayerParameter_Position);
    const double beat = 60.0 / c.bpm * LockedDecks::kRate;
    const float near = 1.0f + float(LockedDecks::kRate) / float(c.fileRate);
    const std::vector<int32_t> storedBefore = wordsOf(deck()->track()->beatGrid().get());
    std::vector<int32_t> saved = wave->zoomedWave()->workingPositions();
    const std::vector<int32_t> loaded = saved;

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const std::string what = "step " + std::to_string(i);
        switch (c.steps[i]) {
        case EditorStep::Drag:
            drag(int32_t(std::lround(kUndoneDragBeats * beat)));
            break;
        case EditorStep::LateTaps:
            ASSERT_NO_FATAL_FAILURE(tapKicks(beat, stands, kLateTapBeats * beat));
            break;
        case EditorStep::KickTaps:
            ASSERT_NO_FATAL_FAILURE(tapKicks(beat, stands, c.offset));
            break;
        case EditorStep::OffBeatTaps:
            ASSERT_NO_FATAL_FAILURE(tapKicks(beat, stands, beat / 2.0 + c.offset));
            break;
        case EditorStep::ManOff:
            act(deck(), 1002, ZvViewWave::kManButton);
            break;
        case EditorStep::TapOff:
            act(deck(), 1002, ZvViewWave::kTapButton);
            break;
        case EditorStep::Save:
            act(deck(), 1001, ZvViewWave::kSaveButton);
            saved = wave->zoomedWave()->workingPositions();
            break;
        case EditorStep::Undo:
            act(deck(), 1001, ZvViewWave::kUndoButton);
            EXPECT_FALSE(wave->isTapMode()) << what << ": Undo ends the taps";
            EXPECT_EQ(wave->zoomedWave()->workingPositions(), saved) << what << ": the editor shows the grid undone to";
            break;
        }
        if (!wave->isTapMode())
            expectTheDeckOnTheShownLines(stands, beat, near, what);
    }
    ASSERT_FALSE(wave->isTapMode());
    if (wave->isBeatGridEditing())
        act(deck(), 1002, ZvViewWave::kTapButton);
    const std::vector<int32_t> undone = wave->zoomedWave()->workingPositions();
    EXPECT_EQ(undone, c.undoneTo == UndoneTo::Loaded ? loaded : saved);

    // Back on the first kick: the deck's beat there is the kick (the saved taps' line beside it).
    engine->send(kEdited, PlayerParameter_Position, stands);
    play(0.05);
    const float kickBeat = stands + (c.undoneTo == UndoneTo::Saved ? float(c.offset) : 0.0f);
    EXPECT_NEAR(wholeBeat(), kickBeat, near + 2.0f) << "the deck's beats are the undone grid's";
    const double synced = startOnTheMastersBeat(
        [&] { engine->send(kEdited, PlayerParameter_BeatSyncedRun, 1.0f); }, kPlayedAfterStart, "the synced start");
    RecordProperty("syncedStartWorstKickMs", std::to_string(synced * 1000.0));
    EXPECT_LE(synced, LockedDecks::kTogetherSeconds) << "the synced start's kicks land " << synced * c.bpm / 60.0
                                                     << " of a beat off the master's";

    // Stopped, back in the editor (no question: it kept its resolution), Commit.
    engine->send(kEdited, PlayerParameter_Run, 0.0f);
    play(0.05);
    alerts.clear();
    controlClick();
    ASSERT_TRUE(wave->isBeatGridEditShown());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(wave->zoomedWave()->workingPositions(), undone);
    ASSERT_TRUE(reloadThrough([&] { act(deck(), 1001, ZvViewWave::kToDbButton); }));
    ASSERT_EQ(alerts, std::vector<std::string>{"Commit changes to database ?"});
    const std::vector<int32_t> words = wordsOf(deck()->track()->beatGrid().get());
    if (c.undoneTo == UndoneTo::Loaded) {
        // The grid as it was stored, every line with its kind.
        ASSERT_EQ(words.size(), storedBefore.size());
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(std::abs(words[i]), std::abs(storedBefore[i]), 1.0) << "stored word " << i;
            EXPECT_EQ(words[i] < 0, storedBefore[i] < 0) << "the kind of stored word " << i;
        }
        return;
    }
    // The saved taps' lines, a bar every eighth, the tapped kicks whole beats.
    const double toFile = double(c.fileRate) / LockedDecks::kRate;
    const std::vector<size_t> bars = barLines(words);
    ASSERT_EQ(firstBarOutOfStep(bars), "") << "the stored grid marks a bar every eighth line";
    for (int32_t line : undone) {
        if (line <= DeckTest::kLead + int32_t(near))
            continue;
        const double frame = (line - DeckTest::kLead) * toFile;
        EXPECT_NEAR(std::abs(words[nearestWord(words, frame)]), frame, near) << "the stored grid keeps the line " << line;
    }
    for (int32_t k = kFirstTappedKick; k < kFirstTappedKick + kTaps; ++k) {
        const size_t line = nearestWord(words, (std::lround(k * beat) + c.offset + stands - DeckTest::kLead) * toFile);
        EXPECT_TRUE(isWholeBeat(line, bars)) << "the tapped kick " << k << " is a whole beat: word " << line;
    }
}

// After a drag, after taps (late on the kicks, or on the off-beats, which move the bars), ended
// either way or not at all; Undo twice or with nothing to undo first; back to a grid saved after
// taps or while tapping (on a track whose stored beats are the off-beats), after a drag or after
// other taps; tempi above, at and below the master's, 44.1 and 48 kHz, key lock on and off.
INSTANTIATE_TEST_SUITE_P(
    Orders, EditorUndo,
    testing::Values(
        UndoCase{"DragThenUndo", {EditorStep::Drag, EditorStep::Undo}, UndoneTo::Loaded, 126.0, 44100, false, false, 0},
        UndoCase{"DragThenUndoTwiceKeyLock48k", {EditorStep::Drag, EditorStep::Undo, EditorStep::Undo}, UndoneTo::Loaded,
                 117.0, 48000, true, false, 0},
        UndoCase{"NothingToUndoThenDragThenUndo", {EditorStep::Undo, EditorStep::Drag, EditorStep::Undo}, UndoneTo::Loaded,
                 123.0, 44100, false, false, 0},
        UndoCase{"LateTapsManOffTapOffThenUndo", {EditorStep::LateTaps, EditorStep::ManOff, EditorStep::TapOff, EditorStep::Undo},
                 UndoneTo::Loaded, 121.0, 44100, false, false, 0},
        UndoCase{"LateTapsTapOffThenUndoKeyLock48k", {EditorStep::LateTaps, EditorStep::TapOff, EditorStep::Undo},
                 UndoneTo::Loaded, 118.0, 48000, true, false, 0},
        UndoCase{"OffBeatTapsManOffTapOffThenUndo",
                 {EditorStep::OffBeatTaps, EditorStep::ManOff, EditorStep::TapOff, EditorStep::Undo}, UndoneTo::Loaded, 124.0,
                 44100, false, false, 70},
        UndoCase{"OffBeatTapsTapOffThenUndo48k", {EditorStep::OffBeatTaps, EditorStep::TapOff, EditorStep::Undo},
                 UndoneTo::Loaded, 116.0, 48000, false, false, -60},
        UndoCase{"UndoWhileTapping", {EditorStep::OffBeatTaps, EditorStep::Undo, EditorStep::TapOff}, UndoneTo::Loaded, 119.0,
                 44100, false, false, 50},
        UndoCase{"SavedTapsThenDragThenUndo",
                 {EditorStep::KickTaps, EditorStep::ManOff, EditorStep::TapOff, EditorStep::Save, EditorStep::Drag, EditorStep::Undo},
                 UndoneTo::Saved, 125.0, 44100, false, true, 80},
        UndoCase{"SaveWhileTappingThenDragThenUndo48k",
                 {EditorStep::KickTaps, EditorStep::Save, EditorStep::TapOff, EditorStep::Drag, EditorStep::Undo},
                 UndoneTo::Saved, 120.0, 48000, false, true, 40},
        UndoCase{"SavedTapsThenOtherTapsThenUndoKeyLock48k",
                 {EditorStep::KickTaps, EditorStep::TapOff, EditorStep::Save, EditorStep::OffBeatTaps, EditorStep::TapOff,
                  EditorStep::Undo},
                 UndoneTo::Saved, 122.0, 48000, true, true, -90}),
    [](const testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });
