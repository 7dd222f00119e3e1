// The library controller with real decks and the mixer on a device the test cycles: a dropped
// folder of click tracks imported, listed and scanned, then mixed by autoplay on two decks; an
// autoplay run through a small library; and the pre-listen player. The device loop stands for
// the audio thread (a short pause per buffer) and runs faster than real time, with the
// controllers' clock advanced by each buffer's length.
#include "contract/ZvLibraryIds.h"
#include "tests/app/DeckFixture.h"
#include "tests/app/DeckPanels.h"
#include "tests/app/library/LibraryControllerFixture.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TrackLength.h"

#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvControllerServices.h"
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/library/ZvAutoplayList.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvDecompressor.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvDialog.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordset.h"
#include "library/ZvTrack.h"
#include "tests/app/MixerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Recordcase::ZvTrack;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = MixerTesting::kFrames;
constexpr float kLeadIn = 8192.0f;
constexpr float kAudible = 0.02f;

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

std::atomic<double> gNow{5000000.0};
double testNow() { return gNow.load(); }

ZvObjectPtr<MixerTesting::HarnessCard> gCard;
ZvObjectPtr<ZvAudioUnit> cardFactory(int32_t, ZvDictionary*) { return ZvObjectPtr<ZvAudioUnit>(gCard.get()); }

using MixerTesting::SourceTap;

// The library view with a track list of `rows` (track keys) whose selection steps down them as
// the browser's does, wrapping at the end; without rows it is the recording view.
class SteppingView : public RecordingLibraryView
{
public:
    int32_t currentRow() override { return int32_t(selected); }
    ZvObjectPtr<ZvString> focusedTrackKey() override
    {
        if (rows.empty())
            return RecordingLibraryView::focusedTrackKey();
        return zv(std::to_string(rows[selected]));
    }
    void stepSelectionDown(int32_t count, bool wrap) override
    {
        RecordingLibraryView::stepSelectionDown(count, wrap);
        if (rows.empty())
            return;
        const size_t next = selected + size_t(count);
        selected = next < rows.size() ? next : wrap ? next % rows.size() : rows.size() - 1;
    }

    std::vector<int> rows;
    size_t selected = 0;
};

class LibraryEndToEndTest : public LibraryControllerTest
{
protected:
    static void SetUpTestSuite()
    {
        LibraryControllerTest::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] {
            Threads::ZvThread::initializeThreadSupport();
            initializeStatics();
            ZvDeckTrackReader::install();
        });
    }
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        MixerTesting::clearMixerPreferences();
        gNow.store(5000000.0);
        ZvSetControllerTimeSource(&testNow);
        ZvControllerMixer::setSoundcardFactory(&cardFactory);
        generated = folder + "/generated";
        fs::create_directories(generated);
    }
    void TearDown() override
    {
        if (library) {
            library->stopScanner();
            library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0);
        }
        for (auto& deck : decks)
            if (deck)
                deck->stop();
        if (mixer)
            mixer->stop();
        if (library)
            library->stop();
        if (engine) {
            for (uint32_t i = ZvEngine::kControllerCount; i-- > 0;)
                engine->setController(i, nullptr);
            ZvEngine::setSharedEngine(nullptr);
        }
        if (clock && !master)
            clock->stop();
        // What the units and the scanner posted runs while the view still exists.
        pumpUntil([] { return false; }, 0.2);
        if (library)
            library->setView(nullptr);
        for (auto& deck : decks)
            deck = nullptr;
        taps.clear();
        mixer = nullptr;
        master = nullptr;
        clock = nullptr;
        library = nullptr;
        engine = nullptr;
        gCard = nullptr;
        pumpUntil([] { return false; }, 0.1);
        ZvControllerMixer::setSoundcardFactory(nullptr);
        ZvSetControllerTimeSource(nullptr);
        LibraryControllerTest::TearDown();
    }

    // The library controller with the view, three decks on a clock and the mixer on the test's
    // device, each source behind a tap, all started.
    void startEngine()
    {
        engine = ZvEngine::engine();
        ZvEngine::setSharedEngine(engine.get());
        auto fake = MixerTesting::FakeCard::make(2);
        card = fake.get();
        gCard = MixerTesting::HarnessCard::make(fake);
        ASSERT_TRUE(gCard);
        mixer = ZvControllerMixer::create(1);
        ASSERT_TRUE(mixer);
        engine->setController(ZvEngine::kElementMixer, mixer.get());
        library = makeController();
        ASSERT_TRUE(library);
        engine->setController(ZvEngine::kElementLibrary, library.get());
        if (withMaster) {
            // The decks run on the master's clock, which the mixer renders.
            master = ZvControllerMaster::create();
            ASSERT_TRUE(master);
            ZvObjectPtr<ZvObject> clockObject;
            master->getProperty(clockObject, MasterProperty_ClockUnit, 0, 0);
            clock = ZvObjectPtr<ZvAudioUnitClock>(dynamic_cast<ZvAudioUnitClock*>(clockObject.get()));
            ASSERT_TRUE(clock);
            engine->setController(ZvEngine::kElementMaster, master.get());
            ASSERT_TRUE(mixer->connectMaster(master.get()));
            ASSERT_TRUE(master->start());
        } else {
            clock = ZvAudioUnitClock::clockUnit();
            ASSERT_TRUE(clock);
            clock->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(int32_t(kRate)).get());
            clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 120.0f);
            ASSERT_TRUE(clock->start());
        }
        for (uint32_t i = 0; i < 3; ++i) {
            decks[i] = ZvControllerPlayer::controllerPlayer();
            ASSERT_TRUE(decks[i]);
            const std::string temporary = folder + "/zvktmp" + std::to_string(i) + ".raw";
            ASSERT_TRUE(decks[i]->setProperty(ZvAudioUnitPlayer::PlayUnitProperty_TempPath, 0, 0, zv(temporary).get()));
            ASSERT_TRUE(decks[i]->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                              ZvNumber::numberWithInt(int32_t(kRate)).get()));
            ASSERT_TRUE(decks[i]->setProperty(PlayerProperty_ClockUnit, 0, i, clock.get()));
            ASSERT_TRUE(decks[i]->start());
            engine->setController(i, decks[i].get());
        }
        for (uint32_t input = 0; input <= ZvEngine::kElementLibrary; ++input) {
            taps.push_back(std::make_unique<SourceTap>(engine->controller(input)));
            ASSERT_TRUE(mixer->setInput(kZvAudioUnitScopeInput, input, taps.back().get()));
        }
        library->setView(&view);
        ASSERT_TRUE(library->start());
        ASSERT_TRUE(mixer->start());
    }

    // A generated click track copied to `path` (made in a plain folder: the destination's name
    // may hold quotes).
    std::string placeTrack(const std::string& path, double bpm, double seconds)
    {
        fs::create_directories(fs::path(path).parent_path());
        const std::string made = clickTrack(generated, bpm, seconds, kRate, "wav");
        std::error_code error;
        fs::copy_file(made, path, fs::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << path;
        return path;
    }

    // A new library of `paths` (not scanned) and the engine started on it.
    void startWithTracks(const std::vector<std::string>& paths)
    {
        makeLibrary();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        library->setAutoScan(false);
        auto imported = ZvMutableArray::arrayWithCapacity(uint32_t(paths.size()));
        for (const std::string& path : paths)
            imported->addObject(zv(path).get());
        ASSERT_TRUE(library->setProperty(67000, 0, 1, imported.get()));
    }

    // A generated click track placed in `subfolder` and listed as scanned in the library.
    bool addScannedClickTrack(const std::string& subfolder, const std::string& name, double bpm, double seconds)
    {
        placeTrack(folder + "/" + subfolder + "/" + name, bpm, seconds);
        return sql("insert into tracks (Title,Artist,PathOnly,Filename,Scanned) values ('" + name + "','Gen','" +
                   folder + "/" + subfolder + "','" + name + "',1)");
    }

    // A deck still loading, with its first frames in but its track not yet open, or still
    // decoding its track ahead of play: a deck that plays beyond what its worker has decoded
    // plays silence there.
    bool anyDeckLoading() const
    {
        for (const auto& deck : decks) {
            if (!deck)
                continue;
            float open = 0.0f;
            if (deck->isTrackLoading() ||
                (deck->track() && deck->getParameter(PlayerParameter_TrackIsLoaded, 0, 0, &open) && open != 1.0f))
                return true;
            const ZvDecompressor* decoding = deck->playerUnit()->decompressor();
            if (deck->track() && decoding && !decoding->isDone())
                return true;
        }
        return false;
    }

    // One device buffer: the decks' caches are filled as their workers would, the device
    // renders the mixer (which pulls every tap), the clock moves by the buffer, the update timer
    // fires and the GUI thread's queue runs. While a deck is loading the device waits (the clock
    // stands still too), as a loaded track would be ready before a real one played on; with
    // `playThroughLoads` set it first plays on for that many frames of the load. It runs many
    // times faster than a real device, so a load that happens to take a moment of the machine
    // would otherwise take any number of its buffers.
    bool cycle(double deadlineSeconds = 60.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
        bool loading = anyDeckLoading();
        if (!loading)
            playedThroughLoad = 0;
        while (loading && playedThroughLoad >= playThroughLoads) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            runCaches();
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loading = anyDeckLoading();
        }
        if (loading)
            playedThroughLoad += kFrames;
        runCaches();
        if (withMaster) {
            // Timed as a sound card times its buffers: the master's clock follows the stamps.
            Audio::ZvBufferList* list = card->outputBuffers()->bufferList();
            for (uint32_t i = 0; i < list->count; ++i)
                list->buffers[i].byteSize = kFrames * 4;
            card->delegate()->soundcardRender(nullptr, deviceTime, list, deviceTime, card);
            deviceTime += double(kFrames) / kRate;
        } else {
            card->cycle();
        }
        rendered += kFrames;
        outputPeak = std::max(outputPeak, peakOf(card->samples(0)));
        gNow.store(gNow.load() + double(kFrames) / kRate);
        ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvUpdateTimer").get(), engine.get(), nullptr);
        pump();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return true;
    }
    // Device buffers until `done` holds; false when it does not within `seconds` of wall time.
    bool renderUntil(const std::function<bool()>& done, double seconds = 30.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !cycle())
                return false;
        }
        return true;
    }
    void runCaches()
    {
        for (const auto& deck : decks)
            if (deck)
                if (Codecs::ZvDecoderCache* cache = deck->playerUnit()->decoderCache())
                    cache->runPass();
    }
    static void pump()
    {
        Gui::ZvDialog::pumpPendingMessages();
        Threads::ZvThread::processPendingMessages();
    }
    static float peakOf(const float* samples)
    {
        float loudest = 0.0f;
        for (uint32_t i = 0; i < kFrames; ++i)
            loudest = std::max(loudest, std::fabs(samples[i]));
        return loudest;
    }

    float deckValue(uint32_t index, uint32_t id)
    {
        float value = -1.0f;
        decks[index]->getParameter(id, 0, 0, &value);
        return value;
    }
    float scheduledDeckValue(uint32_t index, uint32_t id)
    {
        float value = -1.0f;
        uint32_t offset = 0;
        decks[index]->getScheduledParameter(id, 0, 0, &value, &offset);
        return value;
    }
    int deckKey(uint32_t index)
    {
        ZvObjectPtr<ZvTrack> held = decks[index]->track();
        ZvObjectPtr<ZvNumber> key = held ? held->key() : nullptr;
        return key ? key->intValue() : 0;
    }
    float libraryValue(uint32_t id)
    {
        float value = -1.0f;
        uint32_t offset = 0;
        library->getScheduledParameter(id, 0, 0, &value, &offset);
        return value;
    }
    // The keys the named list selects, in its order.
    std::vector<int> listKeys(const std::string& name)
    {
        library->playlist()->selectList(zv(name).get());
        ZvObjectPtr<ZvString> countText;
        int32_t count = 0;
        ZvObjectPtr<Database::ZvRecordset> rows = library->playlist()->currentListRecordset(countText, count);
        std::vector<int> keys;
        if (!rows)
            return keys;
        ZvAutoplayList list;
        list.load(rows.get());
        for (bool more = !list.empty(); more; more = list.moveNext())
            keys.push_back(list.key());
        return keys;
    }

    SteppingView view;
    std::string generated;
    ZvObjectPtr<ZvEngine> engine;
    ZvObjectPtr<ZvControllerMixer> mixer;
    ZvObjectPtr<ZvControllerMaster> master;
    ZvObjectPtr<ZvControllerLibrary> library;
    ZvObjectPtr<ZvAudioUnitClock> clock;
    ZvObjectPtr<ZvControllerPlayer> decks[3];
    std::vector<std::unique_ptr<SourceTap>> taps;
    MixerTesting::FakeCard* card = nullptr;
    int64_t rendered = 0;
    float outputPeak = 0.0f;
    // Frames the device plays on through a load before it waits for it; 0 waits at once.
    int64_t playThroughLoads = 0;
    int64_t playedThroughLoad = 0;
    // The decks run on a master controller's clock instead of a clock of their own.
    bool withMaster = false;
    double deviceTime = 1000.0;
};

} // namespace

TEST_F(LibraryEndToEndTest, ADroppedFolderIsListedScannedAndMixedByAutoplayOnTwoDecks)
{
    // A folder with subfolders named with both quote characters, and beside it a folder whose
    // name begins with its name; a second folder with more than ten subfolders (the range form
    // of its list) and its own such neighbour.
    const std::string drop = folder + "/drop";
    const std::string chain = drop + "/Chain";
    struct Placed
    {
        std::string path;
        double bpm;
    };
    const std::vector<Placed> chainTracks = {
        {placeTrack(chain + "/a.wav", 120, 70), 120},
        {placeTrack(chain + "/It's/b.wav", 123, 70), 123},
        {placeTrack(chain + "/Say \"hi\"/c.wav", 126, 70), 126},
        {placeTrack(chain + "/Say \"hi\"/It's \"live\"/d.wav", 129, 70), 129},
    };
    const std::string sibling = placeTrack(drop + "/Chain Two/e.wav", 118, 20);
    const std::string range = drop + "/Range";
    for (int i = 0; i < 11; ++i)
        fs::create_directories(range + "/Part " + std::to_string(i));
    const std::string inRange = placeTrack(range + "/Part 3/f.wav", 116, 20);
    const std::string rangeSibling = placeTrack(drop + "/Range Two/g.wav", 114, 20);
    ASSERT_FALSE(HasFailure());

    makeLibrary();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    library->setAutoScan(true);
    auto info = ZvMutableDictionary::dictionaryWithCapacity(4);
    const std::vector<std::string> dropped = {chain, drop + "/Chain Two", range, drop + "/Range Two"};
    for (size_t i = 0; i < dropped.size(); ++i)
        info->setObjectForKey(zv(dropped[i]).get(), zv("path " + std::to_string(i)).get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(zv("recordcaseDropFiles").get(), nullptr, info.get());
    // The library file is looked at now and then, not on every turn, so the scanner's writes go on.
    auto looked = std::chrono::steady_clock::now();
    int scanned = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (std::chrono::steady_clock::now() - looked > std::chrono::milliseconds(250)) {
                looked = std::chrono::steady_clock::now();
                scanned = sqlCount("select count(*) from tracks where Scanned=1");
            }
            return scanned == 7;
        },
        280.0))
        << sqlCount("select count(*) from tracks") << " tracks, last status: " << view.scanStatus;
    EXPECT_EQ(view.offThreadCalls.load(), 0);

    // The folder lists select exactly their trees, in both forms.
    std::set<int> chainKeys;
    for (const Placed& track : chainTracks)
        chainKeys.insert(keyOf(track.path));
    EXPECT_FALSE(chainKeys.count(0));
    const std::vector<int> listed = listKeys("Chain");
    EXPECT_EQ(std::set<int>(listed.begin(), listed.end()), chainKeys);
    EXPECT_EQ(listed.size(), chainKeys.size());
    EXPECT_EQ(listKeys("Chain Two"), std::vector<int>{keyOf(sibling)});
    EXPECT_EQ(listKeys("Range"), std::vector<int>{keyOf(inRange)});
    EXPECT_EQ(listKeys("Range Two"), std::vector<int>{keyOf(rangeSibling)});

    // Tempo and grid of every track of the list.
    for (const Placed& track : chainTracks) {
        SCOPED_TRACE(track.path);
        const int key = keyOf(track.path);
        EXPECT_NEAR(std::atof(sqlValue("select Bpm from tracks where Key=" + std::to_string(key)).c_str()), track.bpm,
                    0.05);
        const std::vector<int32_t> grid = gridOf(key);
        ASSERT_GE(grid.size(), 2u);
        EXPECT_EQ(clicksOffTheGrid(grid, track.bpm, 70.0, kRate), 0);
    }

    // Autoplay over the list (not the current view's selection).
    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(false).get()));
    view.currentList = "Chain";
    library->playlist()->selectList(zv("Chain").get());
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    // Until deck 1 is scheduled to start: deck 0's mix-out point and its position after every
    // buffer (frames of the device's timeline).
    int first = 0;
    int second = 0;
    float mixOut = -1.0f;
    int64_t lastFrameBefore = -1;
    float lastPositionBefore = 0.0f;
    const int64_t mostFrames = int64_t(kRate) * 110;
    bool mixScheduled = false;
    while (!mixScheduled && rendered < mostFrames) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        if (deckValue(0, PlayerParameter_Run) != 1.0f)
            continue;
        if (!first) {
            first = deckKey(0);
            second = deckKey(1);
        }
        const float position = deckValue(0, PlayerParameter_Position);
        mixScheduled = scheduledDeckValue(1, PlayerParameter_Run) == 1.0f;
        if (!mixScheduled) {
            mixOut = deckValue(0, PlayerParameter_MixOutPosition);
            lastFrameBefore = rendered;
            lastPositionBefore = position;
        }
    }
    ASSERT_TRUE(mixScheduled) << "no mix after " << rendered << " frames; status " << view.autoplayStatus;
    EXPECT_TRUE(chainKeys.count(first)) << first;
    EXPECT_TRUE(chainKeys.count(second)) << second;
    EXPECT_NE(first, second);
    EXPECT_TRUE(view.mixIndicator);
    EXPECT_NE(view.autoplayStatus.find("[2 of 4]"), std::string::npos) << view.autoplayStatus;
    EXPECT_EQ(view.autoplayStatus.rfind("autoplay: Chain, ", 0), 0u) << view.autoplayStatus;
    // Deck 0 plays at its own speed, so it reaches the mix-out point this many frames on.
    const int64_t mixOutFrame = lastFrameBefore + int64_t(std::lround(mixOut - lastPositionBefore));

    // On until deck 0 ended, took the next track of the list and its play was logged.
    const std::string playCount = "select PlayCount from tracks where Key=" + std::to_string(first);
    for (int turn = 0; rendered < mostFrames; ++turn) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        if (deckKey(0) != first && deckKey(0) != 0 && turn % 50 == 0 && sqlValue(playCount) == "1")
            break;
    }
    const int next = deckKey(0);
    EXPECT_TRUE(chainKeys.count(next)) << next;
    EXPECT_NE(next, first);
    EXPECT_NE(next, second);
    EXPECT_EQ(deckKey(1), second);
    EXPECT_EQ(sqlValue(playCount), "1");
    EXPECT_NE(sqlValue("select ifnull(LastPlayed,'') from tracks where Key=" + std::to_string(first)), "");
    EXPECT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    // Deck 1's first click lands on deck 0's mix-out frame.
    const int64_t onset = taps[1]->firstAbove(kAudible);
    ASSERT_GE(onset, 0) << "deck 1 stayed silent";
    EXPECT_LE(std::llabs(onset - mixOutFrame), int64_t(kRate / 100))
        << "deck 1 sounds at " << onset << ", deck 0's mix-out at " << mixOutFrame;
    // Deck 0 fades from the mix-out point over its fade time, evenly in dB down to -40 dB: each
    // of its kicks in the fade is as loud as that line says (the track may end a little before
    // the fade does).
    ZvObjectPtr<ZvObject> fadeSetting;
    decks[0]->getProperty(fadeSetting, PlayerProperty_AutoplayFadeOutLength, 0, 0);
    ASSERT_TRUE(fadeSetting);
    const auto fadeFrames = int64_t(static_cast<ZvNumber*>(fadeSetting.get())->floatValue() * kRate);
    ASSERT_GT(fadeFrames, int64_t(kRate));
    double firstBpm = 0.0;
    for (const Placed& track : chainTracks)
        if (keyOf(track.path) == first)
            firstBpm = track.bpm;
    ASSERT_GT(firstBpm, 0.0);
    const float before = taps[0]->peak(mixOutFrame - int64_t(kRate), mixOutFrame);
    ASSERT_GT(before, 0.1f);
    const int64_t kickFrames = kRate / 10;
    int kicks = 0;
    double deepest = 0.0;
    for (double beat = kClickFirstBeatSeconds;; beat += 60.0 / firstBpm) {
        // Where the deck plays this kick, on the device's timeline.
        const int64_t frame = mixOutFrame + int64_t(std::lround(beat * kRate + kLeadIn - mixOut));
        if (frame < mixOutFrame + kickFrames)
            continue;
        if (frame + kickFrames > mixOutFrame + fadeFrames)
            break;
        const float loudest = taps[0]->peak(frame, frame + kickFrames);
        if (loudest == 0.0f)
            break;
        const double expected = -40.0 * double(frame - mixOutFrame) / double(fadeFrames);
        EXPECT_NEAR(20.0 * std::log10(loudest / before), expected, 2.0) << "the kick at " << beat << " s";
        deepest = expected;
        ++kicks;
    }
    EXPECT_GE(kicks, 5);
    EXPECT_LT(deepest, -35.0);
    // The mix reached the device.
    EXPECT_GT(outputPeak, 0.1f);
}

// Tracks cut to start on their first kick, scanned and played by autoplay: the stored grid's first
// line is that kick's, both decks are cued on it and deck 0 sounds as soon as it starts.
TEST_F(LibraryEndToEndTest, AutoplayStartsATrackThatStartsOnAKickOnThatKick)
{
    const std::vector<std::string> paths = {kickTrack(generated, "fade", 124, 0.0, 30.0, kRate, "wav"),
                                            kickTrack(generated, "noise", 128, 0.0, 30.0, kRate, "wav")};
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(startWithTracks(paths));
    ASSERT_TRUE(library->setProperty(67019, 0, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return view.scanStatus.rfind("Number of tracks", 0) == 0; }, 280.0))
        << "last status: " << view.scanStatus;
    for (const std::string& path : paths) {
        const std::vector<int32_t> grid = gridOf(keyOf(path));
        ASSERT_GE(grid.size(), 10u) << path;
        EXPECT_EQ(std::abs(grid[0]), 1) << path << ": the first stored line";
    }

    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(false).get()));
    library->playlist()->selectList(zv(view.currentList).get());
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    // Deck 0 stands on its cue until autoplay's start reaches it.
    float cued = -1.0f;
    const int64_t mostFrames = int64_t(kRate) * 20;
    while (deckValue(0, PlayerParameter_Run) != 1.0f && rendered < mostFrames) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        if (deckKey(0) != 0 && !decks[0]->isTrackLoading() && deckValue(0, PlayerParameter_Run) != 1.0f)
            cued = deckValue(0, PlayerParameter_Position);
    }
    ASSERT_EQ(deckValue(0, PlayerParameter_Run), 1.0f) << "deck 0 did not start; status " << view.autoplayStatus;
    const float tolerance = 0.003f * float(kRate);
    EXPECT_NEAR(cued, kLeadIn, tolerance) << "deck 0 starts " << (cued - kLeadIn) / kRate * 1000.0f << " ms in";
    ASSERT_TRUE(renderUntil([&] { return deckKey(1) != 0 && !decks[1]->isTrackLoading(); }));
    ASSERT_TRUE(renderUntil([&] { return taps[0]->firstAbove(kAudible) >= 0; }, 10.0)) << "deck 0 stayed silent";
    EXPECT_NEAR(deckValue(1, PlayerParameter_Position), kLeadIn, tolerance) << "deck 1's cue";

    // Where deck 0 started on the device's timeline, from how far it has played since.
    const float played = deckValue(0, PlayerParameter_Position) - cued;
    const int64_t started = rendered - int64_t(std::lround(played));
    const int64_t heard = taps[0]->firstAbove(kAudible);
    EXPECT_NEAR(double(heard - started), 0.0, 0.010 * kRate) << "deck 0's first kick after its start, in frames";
}

TEST_F(LibraryEndToEndTest, PreListenPlaysWhenReadyShowsItsTimeTakesTheReplayGainAndStopsAtTheEnd)
{
    const std::vector<std::string> paths = {placeTrack(folder + "/listen/p.wav", 128, 5),
                                            placeTrack(folder + "/listen/q.wav", 126, 5)};
    ASSERT_NO_FATAL_FAILURE(startWithTracks(paths));
    ASSERT_TRUE(sql("update tracks set ReplayGain=-6.5"));

    struct Case
    {
        bool replayGain;
        float strip;
    };
    const Case cases[] = {{true, -6.5f}, {false, 0.0f}};
    for (size_t n = 0; n < 2; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.replayGain ? "ReplayGain on" : "ReplayGain off");
        const int key = keyOf(paths[n]);
        ASSERT_GT(key, 0);
        ZvObjectPtr<ZvTrack> track = library->playlist()->trackWithKey(key);
        ASSERT_TRUE(track);
        mixer->setUseReplayGain(c.replayGain);
        mixer->setParameterAtOffset(65011, 1, 3, 3.0f, 0);
        const auto heard = int64_t(taps[3]->samples.size());
        ASSERT_TRUE(library->setProperty(67052, 0, 0, track.get()));
        // Silent until loaded, then it starts by itself.
        ASSERT_TRUE(renderUntil([&] { return taps[3]->firstAbove(kAudible, heard) >= 0; }))
            << "the pre-listen player stayed silent";
        EXPECT_EQ(libraryValue(LibraryParameter_Run), 1.0f);
        // The strip's gain comes with the player's report that the track is loaded, which can
        // be handed on after the player's first sound: it must arrive, not precede that sound.
        float strip = -99.0f;
        EXPECT_TRUE(renderUntil([&] {
            mixer->getParameter(65011, 1, 3, &strip);
            return std::fabs(strip - c.strip) < 0.1f;
        })) << "the pre-listen strip stayed at " << strip;

        // The time shown is the position past the lead-in, as " mm:ss.hh".
        ASSERT_TRUE(renderUntil([&] { return libraryValue(LibraryParameter_Position) >= kLeadIn + float(kRate); }));
        for (int i = 0; i < 6; ++i)
            ZvNotificationCenter::defaultCenter()->postNotificationName(zv("ZvUpdateTimer").get(), engine.get(), nullptr);
        const double seconds = (double(libraryValue(LibraryParameter_Position)) - kLeadIn) / kRate;
        char expected[32];
        std::snprintf(expected, sizeof expected, " %02d:%02d.%02d", int(seconds) / 60, int(seconds) % 60,
                      int((seconds - int(seconds)) * 100.0));
        EXPECT_EQ(view.preListenTime, expected);
        EXPECT_EQ(view.preListenTime.rfind(" 00:01.", 0), 0u) << view.preListenTime;

        // Fast forward to the end: the track's end turns it off and stops the player.
        library->setParameterAtOffset(LibraryParameter_FastFwd, 0, 0, 1.0f, 0);
        EXPECT_TRUE(renderUntil([&] {
            return libraryValue(LibraryParameter_Stop) == 1.0f && libraryValue(LibraryParameter_FastFwd) == 0.0f;
        }));
        EXPECT_EQ(libraryValue(LibraryParameter_Stop), 1.0f);
        EXPECT_EQ(libraryValue(LibraryParameter_FastFwd), 0.0f);
    }
}

// Autoplay over a library of three tracks, each longer than the play that is logged: every
// track is played once before any is played again, and each play is logged when it ends, whether
// the deck's end fade runs out before the track does or the track ends inside its fade (a mix
// end shorter than the fade, which the preferences offer).
namespace {

struct AutoplayRun
{
    const char* name;
    bool currentView;
    int fadeSeconds;
    int mixEndSeconds;
};

void PrintTo(const AutoplayRun& run, std::ostream* out) { *out << run.name; }

class LibraryAutoplayRunTest : public LibraryEndToEndTest, public testing::WithParamInterface<AutoplayRun>
{
};

} // namespace

TEST_P(LibraryAutoplayRunTest, EveryTrackPlaysOnceBeforeAnyAgainAndEachPlayIsLogged)
{
    const AutoplayRun& run = GetParam();
    makeLibrary();
    const double bpms[] = {120, 123, 126};
    for (const double bpm : bpms) {
        const std::string name = "click" + std::to_string(int(bpm)) + ".wav";
        ASSERT_TRUE(addScannedClickTrack("run", name, bpm, 70));
    }
    ASSERT_NO_FATAL_FAILURE(startEngine());
    library->setAutoScan(false);
    for (auto& deck : decks) {
        ASSERT_TRUE(deck->setProperty(PlayerProperty_AutoplayFadeOutLength, 0, 0,
                                      ZvNumber::numberWithInt(run.fadeSeconds).get()));
        ASSERT_TRUE(deck->setProperty(PlayerProperty_AutoplayMixEndSec, 0, 0,
                                      ZvNumber::numberWithInt(run.mixEndSeconds).get()));
    }
    const std::vector<int> keys = listKeys("All Tracks");
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(run.currentView).get()));
    if (run.currentView)
        view.rows = keys;
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    // The track of every start of deck 0 or 1, in order, until the third start and the second
    // track's play logged.
    const auto playCount = [&](int key) {
        return sqlCount("select PlayCount from tracks where Key=" + std::to_string(key));
    };
    std::vector<int> started;
    bool running[2] = {false, false};
    const int64_t mostFrames = int64_t(kRate) * 170;
    for (int turn = 0; rendered < mostFrames; ++turn) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        for (uint32_t d = 0; d < 2; ++d) {
            const bool now = deckValue(d, PlayerParameter_Run) == 1.0f;
            if (now && !running[d])
                started.push_back(deckKey(d));
            running[d] = now;
        }
        if (started.size() >= 3 && turn % 50 == 0 && playCount(started[1]) == 1)
            break;
    }
    ASSERT_GE(started.size(), 3u) << "after " << rendered << " frames; status " << view.autoplayStatus;
    EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 3), std::set<int>(keys.begin(), keys.end()))
        << "the starts were of " << started[0] << ", " << started[1] << ", " << started[2];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(playCount(started[size_t(i)]), 1) << "start " << i;
        EXPECT_EQ(sqlCount("select count(*) from loglist where TrackKey=" + std::to_string(started[size_t(i)])), 1)
            << "start " << i;
    }
    EXPECT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Autoplay, LibraryAutoplayRunTest,
                         testing::Values(AutoplayRun{"TheListWithTheFadeEndingFirst", false, 5, 10},
                                         AutoplayRun{"TheCurrentViewWithTheTrackEndingInItsFade", true, 8, 5}),
                         [](const testing::TestParamInfo<AutoplayRun>& info) { return std::string(info.param.name); });

// Autoplay switched on with both decks empty loads them both and starts deck 0 five seconds
// later, in every mode: the start queued right behind the loads is not lost to them.
namespace {

struct AutoplayStart
{
    const char* name;
    bool currentView;
    bool waitlistShown;
};

void PrintTo(const AutoplayStart& start, std::ostream* out) { *out << start.name; }

class LibraryAutoplayStartTest : public LibraryEndToEndTest, public testing::WithParamInterface<AutoplayStart>
{
};

} // namespace

TEST_P(LibraryAutoplayStartTest, DeckZeroStartsFiveSecondsAfterAutoplayIsSwitchedOn)
{
    const AutoplayStart& start = GetParam();
    makeLibrary();
    for (int i = 0; i < 3; ++i) {
        const std::string name = "start" + std::to_string(i) + ".wav";
        ASSERT_TRUE(addScannedClickTrack("start", name, 120 + i, 60));
    }
    ASSERT_NO_FATAL_FAILURE(startEngine());
    library->setAutoScan(false);
    const std::vector<int> keys = listKeys("All Tracks");
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(start.currentView).get()));
    if (start.currentView)
        view.rows = keys;
    view.waitlistShown = start.waitlistShown;
    // A few timer ticks first, as the running program has before anyone clicks.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle());
    const int64_t switchedOn = rendered;
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    // The buffer after which deck 0 has its track or is loading it (the step that loaded it),
    // and the first buffer in which it plays, looked for over 20 seconds of device time.
    const int64_t lead = int64_t(kRate) * 5;
    int64_t loaded = -1;
    int64_t started = -1;
    while (started < 0 && rendered - switchedOn < int64_t(kRate) * 20) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        if (loaded < 0 && (deckKey(0) != 0 || decks[0]->isTrackLoading()))
            loaded = rendered;
        if (deckValue(0, PlayerParameter_Run) == 1.0f)
            started = rendered;
    }
    ASSERT_GE(loaded, 0) << "deck 0 was not loaded";
    ASSERT_GE(started, 0) << "deck 0 did not start within 20 seconds; status " << view.autoplayStatus;
    EXPECT_NE(deckKey(1), 0) << "deck 1 was not loaded";
    // The step comes on every twelfth tick of the update timer, one tick per buffer here.
    EXPECT_LE(loaded - switchedOn, 13 * int64_t(kFrames)) << "the decks were loaded late";
    // The start falls due inside the buffer that reaches it.
    EXPECT_GE(started - loaded, lead);
    EXPECT_LE(started - loaded, lead + 2 * int64_t(kFrames))
        << "deck 0 started " << double(started - loaded) / kRate << " s after the step that loaded it, "
        << double(loaded - switchedOn) / kRate << " s after autoplay was switched on";
    // And it plays on: its position moves with the device.
    const float at = deckValue(0, PlayerParameter_Position);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(cycle());
    EXPECT_GT(deckValue(0, PlayerParameter_Position), at + float(kFrames) * 5);
}

INSTANTIATE_TEST_SUITE_P(Autoplay, LibraryAutoplayStartTest,
                         testing::Values(AutoplayStart{"List", false, false},
                                         AutoplayStart{"CurrentView", true, false},
                                         AutoplayStart{"CurrentViewWithTheWaitListShown", true, true}),
                         [](const testing::TestParamInfo<AutoplayStart>& info) { return std::string(info.param.name); });

// Mix now with autoplay off hands the selected track to the empty deck and starts it four
// seconds later, while a deck that plays fades out from that moment on. The deck takes the track
// from its own queue, after the command has returned. A deck the DJ has just given a track by
// hand, still loading it, starts at the playing deck's next half beat as soon as it can, and the
// playing deck fades only with that start.
namespace {

struct MixNowCase
{
    const char* name;
    bool onePlaying;
    bool loadedByHand;
};

// "Next" as the program's button gives it: queued on the GUI thread.
int32_t pressNext(ZvObject* library, ZvObject*)
{
    static_cast<ZvControllerLibrary*>(library)->mixNow();
    return 0;
}

void PrintTo(const MixNowCase& mix, std::ostream* out) { *out << mix.name; }

class LibraryMixNowTest : public LibraryEndToEndTest, public testing::WithParamInterface<MixNowCase>
{
};

} // namespace

TEST_P(LibraryMixNowTest, TheEmptyDeckStartsAfterTheLeadAndThePlayingDeckFades)
{
    const MixNowCase& mix = GetParam();
    makeLibrary();
    for (int i = 0; i < 2; ++i) {
        const std::string name = "mix" + std::to_string(i) + ".wav";
        ASSERT_TRUE(addScannedClickTrack("mix", name, 120 + i, 40));
    }
    ASSERT_NO_FATAL_FAILURE(startEngine());
    library->setAutoScan(false);
    const std::vector<int> keys = listKeys("All Tracks");
    ASSERT_EQ(keys.size(), 2u);
    view.rows = keys;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle());
    const uint32_t empty = mix.onePlaying ? 1 : 0;
    if (mix.onePlaying) {
        ZvObjectPtr<ZvTrack> playing = library->playlist()->trackWithKey(keys[1]);
        ASSERT_TRUE(playing);
        ASSERT_TRUE(decks[0]->setProperty(PlayerProperty_Track, 0, 0, playing.get()));
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(cycle()) << "deck 0 did not finish loading";
        ASSERT_EQ(deckKey(0), keys[1]);
        decks[0]->setParameterAtOffset(PlayerParameter_Run, 0, 0, 1.0f, 0);
        for (int i = 0; i < int(kRate * 3 / kFrames); ++i)
            ASSERT_TRUE(cycle());
        ASSERT_EQ(deckValue(0, PlayerParameter_Run), 1.0f);
    }
    ASSERT_EQ(deckKey(empty), 0);

    const int64_t pressed = rendered;
    if (mix.loadedByHand) {
        // The load and the press queue on the GUI thread one after the other: the command comes
        // while the deck holds its new track and still loads it.
        ZvObjectPtr<ZvTrack> chosen = library->playlist()->trackWithKey(keys[0]);
        ASSERT_TRUE(chosen);
        // The selection is another track: the deck keeps the one it was given.
        view.selected = 1;
        ASSERT_TRUE(decks[empty]->setProperty(PlayerProperty_Track, 0, 0, chosen.get()));
        ASSERT_TRUE(Threads::ZvThread::currentThread()->postSelector(&pressNext, library.get(), nullptr));
    } else {
        library->mixNow();
    }
    int64_t started = -1;
    while (started < 0 && rendered - pressed < int64_t(kRate) * 10) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        if (deckValue(empty, PlayerParameter_Run) == 1.0f)
            started = rendered;
    }
    EXPECT_EQ(deckKey(empty), keys[0]) << "the selected track";
    ASSERT_GE(started, 0) << "deck " << empty << " did not start within 10 seconds";
    // The start falls due inside the buffer that reaches it: four seconds after the command, or
    // at the playing deck's next half beat.
    const int64_t lead = mix.loadedByHand ? 0 : int64_t(kRate) * 4;
    const int64_t latest = mix.loadedByHand ? int64_t(kRate) * 60 / (2 * 121) : lead;
    EXPECT_GE(started - pressed, lead);
    EXPECT_LE(started - pressed, latest + 2 * int64_t(kFrames))
        << "deck " << empty << " started " << double(started - pressed) / kRate << " s after mix now";
    if (!mix.onePlaying)
        return;
    // Deck 0 plays on at its level up to the start, then fades (to -40 dB over its fade time).
    for (int i = 0; i < int(kRate * 3 / kFrames); ++i)
        ASSERT_TRUE(cycle());
    const float before = taps[0]->peak(started - int64_t(kRate), started - int64_t(kFrames));
    ASSERT_GT(before, 0.1f) << "deck 0 was silent before the mix";
    const float fading = taps[0]->peak(started + 2 * int64_t(kRate), started + 3 * int64_t(kRate));
    EXPECT_LT(fading, before * 0.3f) << "deck 0 did not fade: " << fading << " against " << before;
    EXPECT_GT(taps[1]->peak(started, started + 3 * int64_t(kRate)), 0.1f) << "deck 1 is heard";
}

INSTANTIATE_TEST_SUITE_P(MixNow, LibraryMixNowTest,
                         testing::Values(MixNowCase{"BothDecksEmpty", false, false},
                                         MixNowCase{"DeckZeroPlaying", true, false},
                                         MixNowCase{"DeckZeroPlayingDeckOneLoadingByHand", true, true}),
                         [](const testing::TestParamInfo<MixNowCase>& info) { return std::string(info.param.name); });

// Mix now onto a deck the DJ has just given a track, with the device playing on all through the
// load: however many buffers the load takes, the deck leaves its cue on one of the playing deck's
// half beats and plays on from there. Measured in frames: where deck 0 was when deck 1 left its
// cue, from where both decks are a little later (both play at speed 1).
namespace {

// Holds a deck's decoding worker as it opens `held`, before its first frames, until opened: the
// load then takes the device as many buffers as a case asks, however quickly or slowly the machine
// would have done it. The deck reads the track's grid, tempo and length as the application's
// reader does; only the worker waits, never the thread that runs the device.
class LoadGate
{
public:
    explicit LoadGate(const ZvTrack* held)
    {
        std::lock_guard hold(mutex_);
        held_ = held;
        opened_ = false;
        arrived_ = false;
        device_ = std::this_thread::get_id();
        ZvAudioUnitPlayer::setTrackReader(&kReader);
    }
    ~LoadGate()
    {
        open();
        ZvDeckTrackReader::install();
    }
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    // Waits for the worker to come to the gate, then lets it on; false when it has not come
    // within the watchdog's time.
    bool openOnArrival(double seconds = 60.0)
    {
        {
            std::unique_lock hold(mutex_);
            if (!changed_.wait_for(hold, std::chrono::duration<double>(seconds), [] { return arrived_; }))
                return false;
        }
        open();
        return true;
    }
    void open()
    {
        {
            std::lock_guard hold(mutex_);
            opened_ = true;
        }
        changed_.notify_all();
    }

private:
    static ZvObjectPtr<ZvData> beatGrid(ZvObject* object)
    {
        {
            std::unique_lock hold(mutex_);
            if (object == held_ && std::this_thread::get_id() != device_) {
                arrived_ = true;
                changed_.notify_all();
                changed_.wait(hold, [] { return opened_; });
            }
        }
        ZvTrack* track = trackIn(object);
        return track ? track->beatGrid() : ZvObjectPtr<ZvData>();
    }
    static float bpm(ZvObject* object)
    {
        ZvTrack* track = trackIn(object);
        ZvObjectPtr<ZvNumber> value = track ? track->bpm() : nullptr;
        return value ? value->floatValue() : 0.0f;
    }
    static int32_t lengthInFrames(ZvObject* object)
    {
        ZvTrack* track = trackIn(object);
        ZvObjectPtr<ZvNumber> value = track ? track->lengthInFrames() : nullptr;
        return value ? value->intValue() : 0;
    }
    static ZvTrack* trackIn(ZvObject* object)
    {
        return object && object->isKindOfClass(&ZvTrack::classRecord) ? static_cast<ZvTrack*>(object) : nullptr;
    }

    static constexpr ZvAudioUnitPlayer::TrackReader kReader{&beatGrid, &bpm, &lengthInFrames};
    static inline const ZvObject* held_ = nullptr;
    static inline std::thread::id device_;
    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline bool opened_ = true;
    static inline bool arrived_ = false;
};

// Device buffers the load of deck 1 takes before its first frames can come, across a half beat
// of deck 0 (21.5 buffers at 120 BPM).
class LibraryMixNowOntoALoadTest : public LibraryEndToEndTest, public testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(LibraryMixNowOntoALoadTest, MixNowOntoADeckLoadingWhileTheDevicePlaysStartsOnAHalfBeat)
{
    const int loadBuffers = GetParam();
    makeLibrary();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(addScannedClickTrack("beat", "beat" + std::to_string(i) + ".wav", 120, 40));
    ASSERT_NO_FATAL_FAILURE(startEngine());
    library->setAutoScan(false);
    const std::vector<int> keys = listKeys("All Tracks");
    ASSERT_EQ(keys.size(), 2u);
    view.rows = keys;
    // Deck 0's track has its tempo and a grid line on every half beat from its first click on.
    ASSERT_TRUE(sql("update tracks set Bpm=120 where Key=" + std::to_string(keys[1])));
    const double halfBeat = kRate * 60.0 / 120.0 / 2.0;
    const double firstLine = kClickFirstBeatSeconds * kRate;
    std::vector<int32_t> words;
    for (double frame = firstLine; frame < 39.0 * kRate; frame += halfBeat)
        words.push_back(int32_t(std::lround(frame)));
    words.push_back(0);
    ZvObjectPtr<ZvTrack> gridded = library->playlist()->trackWithKey(keys[1]);
    ASSERT_TRUE(gridded);
    gridded->setBeatGrid(ZvData::dataWithBytes(words.data(), uint32_t(words.size() * sizeof(int32_t))).get());
    // Frames from a position of deck 0 to its nearest half-beat line.
    const auto offBeat = [&](double position) {
        const double within = std::fmod(position - kLeadIn - firstLine, halfBeat);
        return std::min(std::fabs(within), halfBeat - std::fabs(within));
    };

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle());
    ZvObjectPtr<ZvTrack> playing = library->playlist()->trackWithKey(keys[1]);
    ASSERT_TRUE(decks[0]->setProperty(PlayerProperty_Track, 0, 0, playing.get()));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle()) << "deck 0 did not finish loading";
    decks[0]->setParameterAtOffset(PlayerParameter_Run, 0, 0, 1.0f, 0);
    for (int i = 0; i < int(kRate * 3 / kFrames); ++i)
        ASSERT_TRUE(cycle());
    ASSERT_EQ(deckValue(0, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(offBeat(deckValue(0, PlayerParameter_FindHalfBeatPosition)), 0.0) << "deck 0 has its grid";

    // The load and the press queue on the GUI thread one after the other; from here on the
    // device plays on through a load for two seconds (a load takes it a few buffers; one the
    // machine holds up is waited for, as a real device would give it that time).
    playThroughLoads = 2 * int64_t(kRate);
    ZvObjectPtr<ZvTrack> chosen = library->playlist()->trackWithKey(keys[0]);
    ASSERT_TRUE(chosen);
    const int64_t held = int64_t(loadBuffers) * kFrames;
    ASSERT_LT(held, playThroughLoads) << "the device plays through the whole hold";
    LoadGate gate(chosen.get());
    view.selected = 1;
    ASSERT_TRUE(decks[1]->setProperty(PlayerProperty_Track, 0, 0, chosen.get()));
    ASSERT_TRUE(Threads::ZvThread::currentThread()->postSelector(&pressNext, library.get(), nullptr));
    const int64_t pressed = rendered;
    int64_t loaded = -1;
    while (deckValue(1, PlayerParameter_Run) != 1.0f && rendered - pressed < int64_t(kRate) * 10) {
        // The worker is held until the device has played the case's buffers of the load.
        if (rendered - pressed == held) {
            ASSERT_TRUE(gate.openOnArrival()) << "deck 1's worker did not come to open its track";
        }
        ASSERT_TRUE(cycle());
        if (loaded < 0 && !decks[1]->isTrackLoading())
            loaded = rendered;
    }
    ASSERT_EQ(deckValue(1, PlayerParameter_Run), 1.0f) << "deck 1 did not start within 10 seconds";
    ASSERT_GT(loaded - pressed, held) << "the device played on while deck 1 loaded";
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle());
    // Deck 1 left its active cue and has played on since.
    const double moved = double(deckValue(1, PlayerParameter_Position)) - double(deckValue(1, PlayerParameter_CuePosition));
    ASSERT_GT(moved, 0.0) << "deck 1 plays";
    const double deckZeroAtStart = double(deckValue(0, PlayerParameter_Position)) - moved;
    EXPECT_LE(offBeat(deckZeroAtStart), kRate * 0.010)
        << "deck 1 started " << offBeat(deckZeroAtStart) / kRate * 1000.0 << " ms off deck 0's half beat; its load took "
        << double(loaded - pressed) / kRate << " s of the device's time";
    EXPECT_EQ(deckValue(0, PlayerParameter_AutoEndFade), 1.0f) << "deck 0 fades with the start";
}

INSTANTIATE_TEST_SUITE_P(LoadLength, LibraryMixNowOntoALoadTest, testing::Values(2, 9, 30),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Buffers";
                         });

// Autoplay with beat sync: both decks locked to the master with quantize on, mixing through a
// list of tracks whose cue sits before the first kick (a pickup, hats on the off-beats, a
// beatless pad, or the kick itself), at 44.1 and 48 kHz and at tempi above and below the
// master's. Every kick of the incoming deck in a fade lands on a kick of the fading deck, on
// the beat, not the off-beat, judged from each deck's sound as the mixer pulls it.
namespace {

enum class Intro { Kick, Pickup, Hats, Beatless };

constexpr float kKickLevel = 0.8f;

struct IntroTrack
{
    Intro intro;
    double bpm;
    uint32_t rate;
    float level = kKickLevel;
};

// How a deck plays: 0 without key lock, 1 with the standard stretcher, 2 with the high-quality one.
struct AutoplaySyncCase
{
    const char* name;
    int keyLock[2];
};

constexpr double kCueSeconds = 0.5;
// Long enough for each deck to play its track from the end of the last fade, through the
// pause after a track choice, to its own mix. Under ThreadSanitizer only a second or two is left
// over (the mix is still scheduled its full lead ahead): the rest is one deck playing on its own,
// which that build makes many times as slow.
constexpr double kIntroTrackSeconds = TrackLength::kShortened ? 28.0 : 42.0;
// What comes before the first kick stays below this; the kicks at full level pass it.
constexpr float kLoudKick = 0.05f;
// A kick of the fading deck near the end of its fade (-40 dB) still passes this.
constexpr float kFadedKick = 0.003f;
// Kicks of the two decks as far apart as this are on the same beat: well off the off-beat, and
// off the half-way points a start from the cue finds (0.2 to 0.45 of a beat).
constexpr double kOnTheBeatShare = 0.1;

double firstKickOf(const IntroTrack& track)
{
    const double period = 60.0 / track.bpm;
    switch (track.intro) {
    case Intro::Kick:
        return kCueSeconds;
    case Intro::Pickup:
        return kCueSeconds + 0.5 * period;
    case Intro::Hats:
        return kCueSeconds + 3.5 * period;
    case Intro::Beatless:
        return kCueSeconds + 6.3 * period;
    }
    return kCueSeconds;
}

// A quiet burst of a bright, rough tone (a snare or a hat).
void addHit(std::vector<float>& out, uint32_t rate, double at, double seconds)
{
    const auto start = size_t(std::lround(at * rate));
    for (size_t i = 0; i < size_t(seconds * rate) && start + i < out.size(); ++i) {
        const double t = double(i) / rate;
        out[start + i] += float(0.03 * std::exp(-t / 0.02) * std::sin(2.0 * M_PI * 5300.0 * t) *
                                std::sin(2.0 * M_PI * 7100.0 * t));
    }
}

// The track's sound: its intro from the cue on, then a falling sine kick on every beat.
std::vector<float> introTrackSamples(const IntroTrack& track)
{
    const uint32_t rate = track.rate;
    std::vector<float> out(size_t(kIntroTrackSeconds * rate), 0.0f);
    const double period = 60.0 / track.bpm;
    const double firstKick = firstKickOf(track);
    switch (track.intro) {
    case Intro::Kick:
        break;
    case Intro::Pickup:
        addHit(out, rate, kCueSeconds, 0.1);
        break;
    case Intro::Hats:
        for (double at = kCueSeconds; at < firstKick - 0.25 * period; at += period)
            addHit(out, rate, at, 0.05);
        break;
    case Intro::Beatless:
        // The pad ends half a beat before the kick.
        for (auto i = size_t(kCueSeconds * rate); i < size_t((firstKick - 0.5 * period) * rate); ++i)
            out[i] = float(0.03 * std::sin(2.0 * M_PI * 220.0 * double(i) / rate));
        break;
    }
    const auto kickLength = size_t(0.2 * rate);
    for (double at = firstKick; at * rate < double(out.size()); at += period) {
        const auto start = size_t(std::lround(at * rate));
        double phase = 0.0;
        for (size_t i = 0; i < kickLength && start + i < out.size(); ++i) {
            const double t = double(i) / rate;
            phase += 2.0 * M_PI * (45.0 + 90.0 * std::exp(-t / 0.025)) / rate;
            out[start + i] = float(track.level * std::exp(-t / 0.04) * std::sin(phase));
        }
    }
    return out;
}

// A 16-bit stereo WAV of `samples` on both channels.
bool writeStereoWav(const std::string& path, const std::vector<float>& samples, uint32_t rate)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    const auto dataBytes = uint32_t(samples.size() * 4);
    std::fwrite("RIFF", 1, 4, file);
    put32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, file);
    put32(dataBytes);
    for (float sample : samples) {
        const auto value = int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        std::fwrite(&value, 2, 1, file);
        std::fwrite(&value, 2, 1, file);
    }
    return std::fclose(file) == 0;
}

// The frames where a kick starts: above `level` after a tenth of a second below it.
std::vector<int64_t> onsetsAbove(const std::vector<float>& samples, float level)
{
    const auto quiet = int64_t(0.1 * kRate);
    std::vector<int64_t> onsets;
    int64_t lastLoud = -quiet - 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= level)
            continue;
        if (int64_t(i) - lastLoud > quiet)
            onsets.push_back(int64_t(i));
        lastLoud = int64_t(i);
    }
    return onsets;
}

// Where each kick above `level` is heard: the first frame at half its own peak.
std::vector<int64_t> kickAttacks(const std::vector<float>& samples, float level)
{
    return halfPeakAttacks(samples, onsetsAbove(samples, level), int64_t(0.06 * kRate));
}

// Heard together: a synced start lands on the beat, from its first kick on (a start a fraction of
// a buffer late is beyond it).
constexpr double kHeardTogetherSeconds = 0.005;

// A kick of the incoming deck and how far, in frames, the fading deck's nearest kick lies.
struct KickLag
{
    int64_t kick;
    int64_t lag;
};

// The decks' kicks as the mixer pulled them: each loud kick of `incoming` in [from, to) and the
// fading deck's nearest (none within a quarter second in the second half of the window, where the
// fading deck's track may have ended, is left out).
std::vector<KickLag> kickLags(const std::vector<int64_t>& incoming, const std::vector<int64_t>& fading, int64_t from,
                              int64_t to)
{
    std::vector<KickLag> lags;
    for (int64_t kick : incoming) {
        if (kick < from || kick >= to)
            continue;
        int64_t nearest = INT64_MAX;
        for (int64_t other : fading)
            nearest = std::min(nearest, int64_t(std::llabs(other - kick)));
        if (nearest > kRate / 4 && kick > from + (to - from) / 2)
            continue;
        lags.push_back({kick, nearest});
    }
    return lags;
}

// Every kick on the fading deck's beat (within `share` of a beat) and heard together with it
// (within 10 ms).
void expectOnTheBeat(const std::vector<KickLag>& lags, int64_t start, double beatSeconds, double share)
{
    for (const KickLag& kick : lags) {
        const double seconds = double(kick.lag) / kRate;
        const double beatsOn = double(kick.kick - start) / kRate / beatSeconds;
        EXPECT_LE(seconds, share * beatSeconds) << "a kick " << beatsOn << " beats after the start lies "
                                                << seconds * 1000.0 << " ms from the fading deck's";
        EXPECT_LE(seconds, kHeardTogetherSeconds) << "a kick " << beatsOn << " beats after the start lies "
                                                  << seconds * 1000.0 << " ms from the fading deck's";
    }
}

// Two decks locked to the master with quantize on, and a library of tracks with intros.
class LibraryIntroTrackTest : public LibraryEndToEndTest
{
protected:
    // The track in the library with its tempo, its grid on its kicks' half beats (a bar on the
    // first kick, stored negated as the scanner stores it) and its automatic cue before the
    // first kick.
    void addIntroTrack(Database::ZvDatabase* database, const IntroTrack& track, int number)
    {
        const std::string name = "intro" + std::to_string(number) + ".wav";
        ASSERT_TRUE(writeStereoWav(generated + "/" + name, introTrackSamples(track), track.rate));
        auto row = Database::ZvDatabaseRecord::databaseRecord();
        row->setValueForKey(zv(generated).get(), zv("PathOnly").get());
        row->setValueForKey(zv(name).get(), zv("Filename").get());
        row->setValueForKey(zv("Intro " + std::to_string(number)).get(), zv("Title").get());
        row->setValueForKey(zv(std::to_string(track.rate)).get(), zv("SampleRate").get());
        row->setValueForKey(zv("00:" + std::to_string(int(kIntroTrackSeconds)) + ".00").get(), zv("PlayLength").get());
        row->setValueForKey(zv(std::to_string(int(kCueSeconds * 1000.0))).get(), zv("AutoCue").get());
        row->setValueForKey(zv(std::to_string(track.bpm)).get(), zv("Bpm").get());
        row->setValueForKey(zv("1").get(), zv("Scanned").get());
        ASSERT_TRUE(database->insertRecord(u"tracks", row.get()));
        const int64_t key = database->lastInsertRowId()->longLongValue();
        keys.push_back(int(key));
        ASSERT_TRUE(database->execute(zv("insert into cues (TrackKey, Name, Start, Length, Type) values (" +
                                         std::to_string(key) + ", 'AutoCue', 0, 0, 0)")
                                          .get()));
        const double firstKick = firstKickOf(track);
        const double half = 30.0 / track.bpm;
        std::vector<int32_t> grid;
        for (int line = -int(std::floor(firstKick / half)); firstKick + line * half < kIntroTrackSeconds; ++line) {
            const auto frame = std::max<int32_t>(1, int32_t(std::lround((firstKick + line * half) * track.rate)));
            grid.push_back(((line % 8) + 8) % 8 == 0 ? -frame : frame);
        }
        ZvObjectPtr<ZvTrack> record = ZvTrack::trackWithKey(key, database);
        ASSERT_TRUE(record);
        record->setBeatGrid(ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t))).get());
    }

    void send(uint32_t deck, uint32_t id, float value) { decks[deck]->setParameterAtOffset(id, 0, 0, value, 0); }

    // The library with `tracks`, the engine on the master's clock, both decks locked with
    // quantize on and key lock as `keyLock` says (0 off, 1 standard, 2 high quality).
    void startLocked(const std::vector<IntroTrack>& tracks, const int (&keyLock)[2])
    {
        makeLibrary();
        {
            auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile()).get());
            ASSERT_TRUE(database);
            for (size_t i = 0; i < tracks.size(); ++i)
                ASSERT_NO_FATAL_FAILURE(addIntroTrack(database.get(), tracks[i], int(i)));
        }
        withMaster = true;
        ASSERT_NO_FATAL_FAILURE(startEngine());
        library->setAutoScan(false);
        for (uint32_t deck = 0; deck < 2; ++deck) {
            send(deck, PlayerParameter_QuantizeDisabled, 0.0f);
            send(deck, PlayerParameter_SyncToMaster, 1.0f);
            send(deck, PlayerParameter_TimeStretchEnabled, keyLock[deck] > 0 ? 1.0f : 0.0f);
            send(deck, PlayerParameter_HQTimeStretchEnabled, keyLock[deck] == 2 ? 1.0f : 0.0f);
        }
    }
    float masterBpm()
    {
        float bpm = 0.0f;
        clock->getParameter(ZvAudioUnitClock::kParameterTempo, kZvAudioUnitScopeGlobal, 0, &bpm);
        return bpm;
    }
    int64_t fadeFrames()
    {
        ZvObjectPtr<ZvObject> fadeSetting;
        decks[0]->getProperty(fadeSetting, PlayerProperty_AutoplayFadeOutLength, 0, 0);
        return fadeSetting ? int64_t(static_cast<ZvNumber*>(fadeSetting.get())->floatValue() * kRate) : 0;
    }

    // The library keys of the tracks, in the order they were added.
    std::vector<int> keys;
};

class LibraryAutoplaySyncTest : public LibraryIntroTrackTest, public testing::WithParamInterface<AutoplaySyncCase>
{
};

} // namespace

TEST_P(LibraryAutoplaySyncTest, EveryTransitionLandsTheIncomingKicksOnThePlayingDecksKicks)
{
    const AutoplaySyncCase& c = GetParam();
    const std::vector<IntroTrack> tracks = {
        {Intro::Pickup, 124.0, 44100}, {Intro::Hats, 117.0, 48000},   {Intro::Beatless, 128.0, 44100},
        {Intro::Kick, 115.0, 48000},   {Intro::Hats, 126.0, 44100},
    };
    ASSERT_NO_FATAL_FAILURE(startLocked(tracks, c.keyLock));
    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(false).get()));
    library->playlist()->selectList(zv(view.currentList).get());
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    const int64_t fade = fadeFrames();
    ASSERT_GT(fade, 0);

    // Where each deck started while the other played, on the device's timeline.
    struct Transition
    {
        uint32_t incoming;
        int64_t start;
        int key;
    };
    std::vector<Transition> transitions;
    constexpr size_t kTransitions = 4;
    bool running[2] = {false, false};
    const auto mostFrames = int64_t(kRate * kIntroTrackSeconds * double(tracks.size() + 1));
    int64_t lastStart = -1;
    while (rendered < mostFrames) {
        ASSERT_TRUE(cycle()) << "a deck did not finish loading";
        for (uint32_t deck = 0; deck < 2; ++deck) {
            const bool now = deckValue(deck, PlayerParameter_Run) == 1.0f;
            if (now && !running[deck] && running[1 - deck]) {
                EXPECT_EQ(deckValue(deck, PlayerParameter_SyncToMaster), 1.0f) << "deck " << deck;
                transitions.push_back({deck, rendered - int64_t(kFrames), deckKey(deck)});
                lastStart = rendered;
            }
            running[deck] = now;
        }
        // On through the last fade.
        if (transitions.size() == kTransitions && rendered - lastStart > fade)
            break;
    }
    ASSERT_EQ(transitions.size(), kTransitions) << "status " << view.autoplayStatus;
    // Each track counted once, by the start from standstill or its mix: the status shows the
    // last of the list.
    EXPECT_NE(view.autoplayStatus.find("[" + std::to_string(tracks.size()) + " of " + std::to_string(tracks.size()) + "]"),
              std::string::npos)
        << view.autoplayStatus;

    const float bpm = masterBpm();
    ASSERT_GT(bpm, 0.0f);
    const double beatSeconds = 60.0 / bpm;
    std::vector<int64_t> loud[2];
    std::vector<int64_t> faded[2];
    for (uint32_t deck = 0; deck < 2; ++deck) {
        loud[deck] = kickAttacks(taps[deck]->samples, kLoudKick);
        faded[deck] = kickAttacks(taps[deck]->samples, kFadedKick);
    }
    for (size_t n = 0; n < transitions.size(); ++n) {
        const Transition& t = transitions[n];
        const uint32_t fading = 1 - t.incoming;
        const std::vector<KickLag> lags = kickLags(loud[t.incoming], faded[fading], t.start, t.start + fade);
        const int counted = int(lags.size());
        double worst = 0.0;
        for (const KickLag& kick : lags)
            worst = std::max(worst, double(kick.lag) / kRate);
        // The deck starts from its cue's beat, at most a beat on, and plays its intro: its
        // first kick comes after the intro's beats at the master's tempo.
        const auto played = std::find(keys.begin(), keys.end(), t.key);
        ASSERT_NE(played, keys.end()) << "transition " << n;
        const IntroTrack& track = tracks[size_t(played - keys.begin())];
        const double introBeats = (firstKickOf(track) - kCueSeconds) * track.bpm / 60.0;
        const auto firstKick = std::lower_bound(loud[t.incoming].begin(), loud[t.incoming].end(), t.start);
        ASSERT_NE(firstKick, loud[t.incoming].end()) << "transition " << n;
        const double firstKickBeats = double(*firstKick - t.start) / kRate / beatSeconds;
        EXPECT_NEAR(firstKickBeats, introBeats, 1.25) << "transition " << n << ": deck " << t.incoming
                                                      << "'s first kick, in beats after its start";
        std::printf("transition %zu (deck %u in at %.2f s, first kick %.2f beats on for an intro of %.2f)", n,
                    t.incoming, double(t.start) / kRate, firstKickBeats, introBeats);
        std::printf(": %d kicks, the farthest %.1f ms from the fading deck's\n", counted, worst * 1000.0);
        // Even after the longest intro, a few beats of the fade.
        EXPECT_GE(counted, 3) << "transition " << n;
        SCOPED_TRACE("transition " + std::to_string(n) + ", deck " + std::to_string(t.incoming) + " coming in");
        expectOnTheBeat(lags, t.start, beatSeconds, kOnTheBeatShare);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyLock, LibraryAutoplaySyncTest,
                         testing::Values(AutoplaySyncCase{"Plain", {0, 0}},
                                         AutoplaySyncCase{"Deck1KeyLocked", {0, 1}},
                                         AutoplaySyncCase{"Deck1HighQuality", {0, 2}},
                                         AutoplaySyncCase{"Deck0KeyLocked", {1, 0}},
                                         AutoplaySyncCase{"BothHighQuality", {2, 2}}),
                         [](const testing::TestParamInfo<AutoplaySyncCase>& info) { return std::string(info.param.name); });

// Autoplay switched off after it scheduled a mix and before the mix-out point: the incoming
// deck's start is taken back, so nothing of it reaches the master and it stays on its cue, while
// the playing deck plays on at full level past the mix-out point. Whether the start waits as a
// plain one (beat sync off, or quantize off) or a beat-synced one, which deck comes in, how far
// ahead of the mix-out point the switch comes and how loud and fast the tracks are.
namespace {

struct SwitchOffCase
{
    const char* name;
    float sync;
    float quantizeDisabled;
    uint32_t start;
    // The deck that comes in; deck 1 at the first mix, deck 0 at the second.
    uint32_t incoming;
    // Seconds before the mix-out point at which autoplay is switched off.
    double lead;
    double bpm[2];
    float level;
};

void PrintTo(const SwitchOffCase& c, std::ostream* out)
{
    *out << c.name;
}

// The deck panel's Play and Cue lamps and its pitch slider as the panel keeps them: a blink
// turns the Play lamp over.
class PanelLamps : public DeckTest::LoggingPlayerView
{
public:
    explicit PanelLamps(DeckTest::PanelLog& log) : LoggingPlayerView(log) {}
    void setPlayState(bool on) override
    {
        play = on;
        LoggingPlayerView::setPlayState(on);
    }
    void blinkPlay() override
    {
        play = !play;
        LoggingPlayerView::blinkPlay();
    }
    void setCueState(bool on) override
    {
        cue = on;
        LoggingPlayerView::setCueState(on);
    }
    void setPitch(float percent) override
    {
        slider = percent;
        LoggingPlayerView::setPitch(percent);
    }
    bool play = false;
    bool cue = false;
    float slider = 0.0f;
};

// What a controller's Play and Cue lamps go by: the deck's transport changes as the deck tells
// its listeners. A controller shows the deck playing after a start of 1 and standing on its cue
// after Cue.
class TransportHeard : public ZvAudioUnitEventDelegate
{
public:
    explicit TransportHeard(ZvAudioUnit* deck) : listener_(ZvAudioUnitEventListener::create()->init(true), ZvAdopt)
    {
        for (uint32_t id : {PlayerParameter_Run, PlayerParameter_BeatSyncedRun, PlayerParameter_Cue}) {
            const ZvAudioUnitEvent type{kZvAudioUnitEventParameterChange, deck, id, 0, 0, 0.0f};
            listener_->addEventType(&type, this);
        }
    }
    ~TransportHeard() override { listener_->removeAllEventTypes(); }
    void audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t) override { last = {event->id, event->value}; }
    std::string lastText() const
    {
        const char* name = last.first == PlayerParameter_Cue ? "Cue" : last.first == PlayerParameter_Run ? "Run" : "BeatSyncedRun";
        return std::string(name) + " " + std::to_string(int(last.second));
    }
    std::pair<uint32_t, float> last{0, 0.0f};

private:
    ZvObjectPtr<ZvAudioUnitEventListener> listener_;
};

class LibraryAutoplaySwitchOffTest : public LibraryIntroTrackTest, public testing::WithParamInterface<SwitchOffCase>
{
protected:
    void TearDown() override
    {
        for (auto& deck : decks)
            if (deck)
                deck->setView(nullptr);
        LibraryIntroTrackTest::TearDown();
    }
    // One device buffer, keeping what the device was given on its first channel.
    bool cycleRecordingMaster()
    {
        if (!cycle())
            return false;
        const float* out = card->samples(0);
        masterOut.insert(masterOut.end(), out, out + kFrames);
        return true;
    }
    float masterPeak(int64_t from, int64_t to) const
    {
        float loudest = 0.0f;
        for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(masterOut.size())); ++i)
            loudest = std::max(loudest, std::fabs(masterOut[size_t(i)]));
        return loudest;
    }

    // The master as the device played it, frame for frame from the first buffer.
    std::vector<float> masterOut;
    DeckTest::PanelLog panelLog;
    PanelLamps lamps[2] = {PanelLamps(panelLog), PanelLamps(panelLog)};
};

// Far below anything heard: a cue kick that sounds for a moment passes 0.1 here.
constexpr float kSilent = 1e-4f;

} // namespace

TEST_P(LibraryAutoplaySwitchOffTest, TheIncomingDeckStaysSilentOnItsCueAndThePlayingDeckPlaysOn)
{
    const SwitchOffCase& c = GetParam();
    const std::vector<IntroTrack> tracks = {{Intro::Kick, c.bpm[0], 44100, c.level},
                                            {Intro::Kick, c.bpm[1], 44100, c.level},
                                            {Intro::Kick, c.bpm[0], 44100, c.level}};
    ASSERT_NO_FATAL_FAILURE(startLocked(tracks, {0, 0}));
    for (uint32_t deck = 0; deck < 2; ++deck) {
        decks[deck]->setView(&lamps[deck]);
        send(deck, PlayerParameter_QuantizeDisabled, c.quantizeDisabled);
        send(deck, PlayerParameter_SyncToMaster, c.sync);
    }
    TransportHeard controller(decks[c.incoming].get());
    ASSERT_TRUE(library->setProperty(67044, 0, 0, ZvNumber::numberWithBool(false).get()));
    library->playlist()->selectList(zv(view.currentList).get());
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 1.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 1.0f);

    const uint32_t incoming = c.incoming;
    const uint32_t playing = 1 - incoming;
    // Until autoplay schedules the mix onto the incoming deck while the other plays (deck 0's own
    // start from standstill waits too, with deck 1 standing).
    uint32_t due = 0;
    const auto mixScheduled = [&] {
        float value = 0.0f;
        decks[incoming]->getScheduledParameter(c.start, 0, 0, &value, &due);
        return value == 1.0f && due > 0 && deckValue(playing, PlayerParameter_Run) == 1.0f;
    };
    const double most = kIntroTrackSeconds * (incoming == 0 ? 3.0 : 1.5);
    while (!mixScheduled()) {
        ASSERT_LT(rendered, int64_t(most * kRate)) << "no mix onto deck " << incoming;
        ASSERT_TRUE(cycleRecordingMaster());
    }
    const int64_t scheduledAt = rendered;
    const int64_t mixOut = rendered + int64_t(due);
    ASSERT_NE(deckValue(incoming, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(scheduledDeckValue(playing, PlayerParameter_AutoEndFade), 1.0f);
    // Its quietest half second of the last two: a single louder kick (the lock catching up) is no
    // level to hold it to.
    float fullLevel = std::numeric_limits<float>::max();
    for (int64_t from = rendered - 2 * int64_t(kRate); from < rendered; from += int64_t(kRate) / 2)
        fullLevel = std::min(fullLevel, taps[playing]->peak(from, from + int64_t(kRate) / 2));
    ASSERT_GT(fullLevel, 0.5f * c.level);
    ASSERT_GT(masterPeak(rendered - 2 * int64_t(kRate), rendered), 0.5f * c.level) << "the master carries the decks";
    // From here the master carries the incoming deck alone: the playing deck's fader is down.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolumeLinear, kZvAudioUnitScopeInput, playing, 0.0f));

    const int64_t switchAt = mixOut - int64_t(c.lead * kRate);
    while (rendered + int64_t(kFrames) <= switchAt)
        ASSERT_TRUE(cycleRecordingMaster());
    const float cue = deckValue(incoming, PlayerParameter_Position);
    ASSERT_NE(deckValue(incoming, PlayerParameter_Run), 1.0f) << "the start applied before the switch";
    library->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0);
    ASSERT_EQ(libraryValue(LibraryParameter_AutoPlay), 0.0f);
    // Three seconds past the mix-out point, where the fade would have taken the playing deck well down.
    // The incoming deck's Play lamp stays dark all the while, not lit and not blinking.
    const int64_t end = mixOut + 3 * int64_t(kRate);
    int64_t playLit = 0;
    while (rendered < end) {
        ASSERT_TRUE(cycleRecordingMaster());
        playLit += lamps[incoming].play ? kFrames : 0;
    }

    const int64_t heardFrom = scheduledAt + int64_t(kRate) / 4;
    EXPECT_LT(masterPeak(heardFrom, rendered), kSilent) << "the master carries the incoming deck";
    EXPECT_LT(taps[incoming]->peak(scheduledAt, rendered), kSilent) << "deck " << incoming << " sounds";
    EXPECT_NE(deckValue(incoming, PlayerParameter_Run), 1.0f) << "deck " << incoming << " started";
    EXPECT_EQ(deckValue(incoming, PlayerParameter_Position), cue) << "deck " << incoming << " left its cue";
    EXPECT_EQ(deckValue(playing, PlayerParameter_Run), 1.0f);
    // The lamps show the deck standing on its cue: on the panel, and to a controller.
    EXPECT_EQ(playLit, 0) << "deck " << incoming << "'s Play lamp lit for " << double(playLit) / kRate << " s";
    EXPECT_EQ(deckValue(incoming, PlayerParameter_Cue), 1.0f);
    EXPECT_TRUE(lamps[incoming].cue) << "deck " << incoming << "'s Cue lamp";
    EXPECT_FALSE(decks[incoming]->isPaused());
    EXPECT_EQ(controller.last, std::make_pair(uint32_t(PlayerParameter_Cue), 1.0f))
        << "a controller last heard " << controller.lastText();
    EXPECT_TRUE(lamps[playing].play);
    // Locked with quantize on, the pitch slider shows the phase: touching it leaves the phase.
    std::string sliders;
    for (uint32_t deck = 0; c.sync == 1.0f && c.quantizeDisabled == 0.0f && deck < 2; ++deck) {
        const float phase = scheduledDeckValue(deck, PlayerParameter_BeatGridPhase);
        const float shown = lamps[deck].slider;
        EXPECT_NEAR(shown, phase * 10.0f, 1e-4f) << "deck " << deck << "'s Phase slider";
        EXPECT_TRUE(decks[deck]->performAction(1003, DeckTest::TestControl::make(PlayerParameter_Pitch, shown).get()));
        pump();
        EXPECT_NEAR(scheduledDeckValue(deck, PlayerParameter_BeatGridPhase), phase, 1e-6f)
            << "touching deck " << deck << "'s Phase slider at " << shown;
        sliders += "; deck " + std::to_string(deck) + " Phase slider " + std::to_string(shown) + " for phase " +
                   std::to_string(phase);
    }
    if (c.sync == 1.0f && c.quantizeDisabled == 0.0f) {
        // Unlocked, the slider shows the pitch again: the one the deck plays at.
        send(incoming, PlayerParameter_SyncToMaster, 0.0f);
        pump();
        const float pitch = scheduledDeckValue(incoming, PlayerParameter_Pitch);
        EXPECT_NEAR(lamps[incoming].slider, pitch * 100.0f - 100.0f, 1e-3f) << "deck " << incoming << " unlocked";
        sliders += "; unlocked, deck " + std::to_string(incoming) + " Pitch slider " +
                   std::to_string(lamps[incoming].slider) + " for pitch " + std::to_string(pitch);
    }
    std::printf("deck %u: Play lamp lit %.2f s, Cue lamp %d, a controller last heard %s%s\n", incoming,
                double(playLit) / kRate, int(lamps[incoming].cue), controller.lastText().c_str(), sliders.c_str());
    // The playing deck's kicks, one in each half second, as loud as before.
    for (int64_t from = mixOut; from + int64_t(kRate) / 2 <= rendered; from += int64_t(kRate) / 2)
        EXPECT_GT(taps[playing]->peak(from, from + int64_t(kRate) / 2), 0.95f * fullLevel)
            << "deck " << playing << " " << double(from - mixOut) / kRate << " s past the mix-out point";
    std::printf("mix-out point at %.2f s, switched off %.3f s before it; master loudest from the mix %.5f, deck %u "
                "loudest %.5f, moved %.0f frames from its cue; deck %u loudest before %.3f\n",
                double(mixOut) / kRate, double(mixOut - switchAt) / kRate, masterPeak(heardFrom, rendered), incoming,
                taps[incoming]->peak(scheduledAt, rendered), double(deckValue(incoming, PlayerParameter_Position) - cue),
                playing, fullLevel);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LibraryAutoplaySwitchOffTest,
    testing::Values(
        SwitchOffCase{"SyncOffAtOnce", 0.0f, 1.0f, PlayerParameter_Run, 1, 5.0, {120.0, 124.0}, 0.8f},
        SwitchOffCase{"SyncOffJustBefore", 0.0f, 0.0f, PlayerParameter_Run, 1, 0.02, {120.0, 124.0}, 0.8f},
        SwitchOffCase{"QuantizeOffASecondBefore", 1.0f, 1.0f, PlayerParameter_Run, 1, 1.0, {126.0, 118.0}, 0.3f},
        SwitchOffCase{"BeatSyncedAtOnce", 1.0f, 0.0f, PlayerParameter_BeatSyncedRun, 1, 5.0, {120.0, 124.0}, 0.8f},
        SwitchOffCase{"BeatSyncedJustBefore", 1.0f, 0.0f, PlayerParameter_BeatSyncedRun, 1, 0.015, {131.0, 97.0}, 0.5f},
        SwitchOffCase{"SyncOffDeckZeroIncoming", 0.0f, 1.0f, PlayerParameter_Run, 0, 0.5, {122.0, 128.0}, 0.6f},
        SwitchOffCase{"BeatSyncedDeckZeroIncoming", 1.0f, 0.0f, PlayerParameter_BeatSyncedRun, 0, 2.0, {118.0, 124.0},
                      0.8f}),
    [](const testing::TestParamInfo<SwitchOffCase>& info) { return std::string(info.param.name); });

// Mix now with both decks locked to the master and quantize on: deck 0 plays, the DJ has loaded
// deck 1 with a track whose cue sits before its first kick (on a kick, a pickup, hats or a
// beatless pad) and presses Next. Deck 1 starts at deck 0's next half beat and its kicks land on
// deck 0's kicks, not between them, with and without key lock on either deck and whether
// deck 1's track is faster or slower than the master.
namespace {

struct MixNowSyncCase
{
    const char* name;
    int keyLock[2];
    IntroTrack incoming;
    // How long deck 0 has played at the command, in its beats: its nearest half beat is then a
    // beat or an off-beat.
    double playedBeats;
};

void PrintTo(const MixNowSyncCase& mix, std::ostream* out)
{
    *out << mix.name;
}

class LibraryMixNowSyncTest : public LibraryIntroTrackTest, public testing::WithParamInterface<MixNowSyncCase>
{
};

} // namespace

TEST_P(LibraryMixNowSyncTest, TheIncomingKicksLandOnThePlayingDecksKicks)
{
    const MixNowSyncCase& c = GetParam();
    const std::vector<IntroTrack> tracks = {{Intro::Kick, 120.0, 44100}, c.incoming};
    ASSERT_NO_FATAL_FAILURE(startLocked(tracks, c.keyLock));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle());
    for (uint32_t deck = 0; deck < 2; ++deck) {
        ZvObjectPtr<ZvTrack> held = library->playlist()->trackWithKey(keys[deck]);
        ASSERT_TRUE(held);
        ASSERT_TRUE(decks[deck]->setProperty(PlayerProperty_Track, 0, 0, held.get()));
        ASSERT_TRUE(cycle()) << "deck " << deck << " did not finish loading";
    }
    const float cue = deckValue(0, PlayerParameter_Position);
    send(0, PlayerParameter_Run, 1.0f);
    // Deck 0 plays some beats at its own tempo, the master's, long enough for the lock to have
    // brought it onto the master's beat.
    const double beatFrames = kRate * 60.0 / tracks[0].bpm;
    ASSERT_TRUE(
        renderUntil([&] { return deckValue(0, PlayerParameter_Position) >= cue + c.playedBeats * beatFrames; }));
    ASSERT_EQ(deckValue(0, PlayerParameter_Run), 1.0f);
    ASSERT_NE(deckValue(1, PlayerParameter_Run), 1.0f);

    const int64_t pressed = rendered;
    ASSERT_TRUE(Threads::ZvThread::currentThread()->postSelector(&pressNext, library.get(), nullptr));
    int64_t started = -1;
    while (started < 0 && rendered - pressed < int64_t(kRate)) {
        ASSERT_TRUE(cycle());
        if (deckValue(1, PlayerParameter_Run) == 1.0f)
            started = rendered - int64_t(kFrames);
    }
    ASSERT_GE(started, 0) << "deck 1 did not start within a second of the command";
    // At deck 0's next half beat, in the buffer that reaches it.
    EXPECT_LE(started - pressed, int64_t(beatFrames / 2.0) + int64_t(kFrames));
    EXPECT_EQ(deckValue(0, PlayerParameter_AutoEndFade), 1.0f) << "deck 0 fades with the start";
    const int64_t fade = fadeFrames();
    ASSERT_GT(fade, 0);
    while (rendered < started + fade)
        ASSERT_TRUE(cycle());

    const float bpm = masterBpm();
    ASSERT_GT(bpm, 0.0f);
    const double beatSeconds = 60.0 / bpm;
    const std::vector<int64_t> incoming = kickAttacks(taps[1]->samples, kLoudKick);
    const std::vector<KickLag> lags =
        kickLags(incoming, kickAttacks(taps[0]->samples, kFadedKick), started, started + fade);
    // Deck 1 starts from its cue's beat, at most a beat on, and plays its intro.
    const auto firstKick = std::lower_bound(incoming.begin(), incoming.end(), started);
    ASSERT_NE(firstKick, incoming.end());
    const double introBeats = (firstKickOf(c.incoming) - kCueSeconds) * c.incoming.bpm / 60.0;
    EXPECT_NEAR(double(*firstKick - started) / kRate / beatSeconds, introBeats, 1.25)
        << "deck 1's first kick, in beats";
    ASSERT_GE(lags.size(), 3u);
    expectOnTheBeat(lags, started, beatSeconds, kOnTheBeatShare);
}

INSTANTIATE_TEST_SUITE_P(
    KeyLock, LibraryMixNowSyncTest,
    testing::Values(MixNowSyncCase{"PlainPickupFasterOnTheBeat", {0, 0}, {Intro::Pickup, 124.0, 44100}, 24.1},
                    MixNowSyncCase{"PlainPickupFasterOnTheOffBeat", {0, 0}, {Intro::Pickup, 124.0, 44100}, 24.6},
                    MixNowSyncCase{"PlainKickSlowerOnTheOffBeat", {0, 0}, {Intro::Kick, 117.0, 48000}, 24.4},
                    MixNowSyncCase{"Deck1KeyLockedPickupSlowerOnTheBeat", {0, 1}, {Intro::Pickup, 115.0, 48000}, 23.9},
                    MixNowSyncCase{"Deck1KeyLockedHatsFasterOnTheBeat", {0, 1}, {Intro::Hats, 126.0, 44100}, 24.1},
                    MixNowSyncCase{"Deck1HighQualityKickFasterOnTheOffBeat", {0, 2}, {Intro::Kick, 128.0, 44100}, 24.6},
                    MixNowSyncCase{"Deck1HighQualityBeatlessSlower", {0, 2}, {Intro::Beatless, 112.0, 48000}, 24.1},
                    MixNowSyncCase{"Deck0KeyLockedKickFasterOnTheOffBeat", {1, 0}, {Intro::Kick, 126.0, 44100}, 24.4},
                    MixNowSyncCase{"Deck0HighQualityHatsSlowerOnTheBeat", {2, 0}, {Intro::Hats, 117.0, 48000}, 24.1},
                    MixNowSyncCase{"BothHighQualityPickupSlowerOnTheBeat", {2, 2}, {Intro::Pickup, 112.0, 44100}, 24.1},
                    MixNowSyncCase{"BothKeyLockedKickFasterOnTheOffBeat", {1, 1}, {Intro::Kick, 124.0, 48000}, 24.6}),
    [](const testing::TestParamInfo<MixNowSyncCase>& info) { return std::string(info.param.name); });
