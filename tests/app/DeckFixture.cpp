/*
 * Runs real decks inside an engine from a test's own thread. The DeckEngine constructor joins
 * engine, clock, library file and decks; addTrack writes a sound file with its library row, and
 * load or loadByProperty puts that track on a deck. The waiting loops run decoder passes and
 * pending main-thread messages themselves on the calling thread. After that, render moves the
 * decks forward together on one shared `time`.
 */
#include "tests/app/DeckFixture.h"

#include "app/ZvDeckTrackReader.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "tests/support/AllocationHook.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <thread>

namespace DeckTest {

// Only the thread adoption and the track reader sit behind the once flag; the player fixture's
// start is called each time. The first caller becomes the main thread, so it must be the thread
// that later runs the pending messages.
void startServices()
{
    PlayerFixture::startServices();
    static std::once_flag once;
    std::call_once(once, [] {
        Threads::ZvThread::adoptMainThread();
        ZvDeckTrackReader::install();
    });
}

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

std::string utf8(ZvString* text) { return text ? text->UTF8String() : std::string("(null)"); }

std::ostream& operator<<(std::ostream& out, const Event& event)
{
    return out << "{" << event.id << ", " << event.element << ", " << event.value << "}";
}

// ---- Library stand-in

ZvObjectPtr<LibraryStandIn> LibraryStandIn::make()
{
    return ZvObjectPtr<LibraryStandIn>::adopt(new LibraryStandIn());
}

bool LibraryStandIn::getParameter(uint32_t id, uint32_t scope, uint32_t, float* value)
{
    // For another id or scope the answer is false and `value` stays untouched.
    if (id != LibraryParameter_AutoPlay || scope != 0)
        return false;
    *value = autoPlay.load();
    return true;
}

bool LibraryStandIn::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                           uint32_t* frameOffset)
{
    *frameOffset = 0;
    return getParameter(id, scope, element, value);
}

void LibraryStandIn::scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count)
{
    std::lock_guard guard(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
        events_.push_back({events[i].parameter, events[i].element, events[i].value});
        // AutoPlay is kept as well as logged, so the next getParameter answers what was sent last.
        // It is atomic because getParameter reads it without taking the mutex.
        if (events[i].parameter == LibraryParameter_AutoPlay)
            autoPlay.store(events[i].value);
    }
}

ZvObjectPtr<ZvObject>& LibraryStandIn::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t, uint32_t)
{
    // Cleared first, so an id with no answer yields null and not what the caller's slot held
    // before. The track id is tested ahead of the map, so an entry for it in `properties` is not
    // consulted.
    value = nullptr;
    if (id == 67036)
        value = ZvObjectPtr<ZvObject>(selected.get());
    else if (auto found = properties.find(id); found != properties.end())
        value = ZvNumber::numberWithFloat(found->second, 2);
    return value;
}

std::vector<Event> LibraryStandIn::takeEvents()
{
    std::lock_guard guard(mutex_);
    // Empties the log under the lock: a second call returns only the events that came in between.
    return std::exchange(events_, {});
}

// ---- Recorders

EventRecorder::EventRecorder(ZvControllerPlayer* deck, std::vector<uint32_t> ids) : deck_(deck), ids_(std::move(ids))
{
    for (uint32_t id : ids_)
        deck_->addParameterListener(id, this);
}

// Unregisters through a raw deck pointer, so a recorder must be destroyed before its deck.
EventRecorder::~EventRecorder()
{
    for (uint32_t id : ids_)
        deck_->removeParameterListener(id, this);
}

void EventRecorder::parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t element, float value)
{
    std::lock_guard guard(mutex_);
    events_.push_back({id, element, value});
}

std::vector<Event> EventRecorder::take()
{
    std::lock_guard guard(mutex_);
    return std::exchange(events_, {});
}

// ---- The engine

DeckEngine::DeckEngine(uint32_t sampleRate, uint32_t decks, ZvAudioUnitClock* masterClock) : rate(sampleRate)
{
    startServices();
    engine = ZvEngine::engine();
    // There is one shared slot. With two DeckEngines alive, the later one replaces the earlier,
    // and the first to be destroyed clears the slot for both.
    ZvEngine::setSharedEngine(engine.get());
    library = LibraryStandIn::make();
    engine->setController(ZvEngine::kElementLibrary, library.get());
    clock = masterClock ? ZvObjectPtr<ZvAudioUnitClock>(masterClock) : ZvAudioUnitClock::clockUnit();
    EXPECT_TRUE(clock);
    // A clock passed in keeps its own sample rate and tempo and is not started here; only a clock
    // made here gets the engine's rate and 120 BPM.
    if (!masterClock) {
        clock->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(int32_t(rate)).get());
        clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 120.0f);
        EXPECT_TRUE(clock->start());
    }
    const std::string folder = PlayerFixture::temporaryPath(("decklib" + std::to_string(rate) + "_" +
                                                             std::to_string(std::rand())).c_str());
    ZvFileManager::defaultManager()->createDirectoryAtPath(zv(folder).get());
    recordcase = Zelvora::Recordcase::ZvRecordcase::recordcaseWithPath(zv(folder + "/Torvex Library.zvl").get(),
                                                                       nullptr);
    EXPECT_TRUE(recordcase);
    for (uint32_t i = 0; i < decks; ++i) {
        ZvObjectPtr<ZvControllerPlayer> deck = ZvControllerPlayer::controllerPlayer();
        EXPECT_TRUE(deck);
        // The counter belongs to the player fixture, not to this engine, so decks of successive
        // engines in one process get different temp files.
        const std::string temp = PlayerFixture::temporaryPath(
            ("zvktmp" + std::to_string(++PlayerFixture::gDeckNumber) + ".raw").c_str());
        EXPECT_TRUE(deck->setProperty(P::PlayUnitProperty_TempPath, 0, 0, zv(temp).get()));
        EXPECT_TRUE(deck->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                      ZvNumber::numberWithInt(int32_t(rate)).get()));
        // The element here is the deck's index, unlike the other properties, which use element 0.
        EXPECT_TRUE(deck->setProperty(PlayerProperty_ClockUnit, 0, i, clock.get()));
        EXPECT_TRUE(deck->start());
        engine->setController(i, deck.get());
        // One index serves three places: the engine's controller slot, `logs_` and `decks_`. The
        // two vectors must grow together.
        logs_.push_back(std::make_unique<PlayerFixture::NotificationLog>(deck->playerUnit()));
        decks_.push_back(deck);
    }
}

DeckEngine::~DeckEngine()
{
    // Teardown goes from users to used. The logs were made on the decks' player units, so they go
    // first; the decks are stopped before they leave the engine's slots, and `decks_` drops its
    // references only after the shared engine is withdrawn.
    logs_.clear();
    for (auto& deck : decks_)
        deck->stop();
    for (uint32_t i = 0; i < ZvEngine::kControllerCount; ++i)
        engine->setController(i, nullptr);
    ZvEngine::setSharedEngine(nullptr);
    decks_.clear();
    clock->stop();
    // Calls the units posted to the main thread are run (and freed) before the next test.
    Threads::ZvThread::processPendingMessages();
}

LibraryTrack DeckEngine::addTrack(const std::vector<CueSpec>& cues, double seconds, float autoCueMs, bool scanned,
                                  uint32_t fileRate)
{
    LibraryTrack track;
    track.shape.seconds = seconds;
    track.shape.rate = fileRate != 0 ? fileRate : rate;
    track.shape.bpm = 120.0;
    track.shape.clickLevel = 0.4f;
    track.shape.toneHz = 220.0;
    // Start and end of the sweep are equal, so the tone stays at 220 Hz.
    track.shape.sweepToHz = 220.0;
    // The number starts again with each engine, so a later engine at 44100 Hz uses
    // click44100_1.wav again.
    const std::string name = "click" + std::to_string(track.shape.rate) + "_" + std::to_string(++trackNumber_) + ".wav";
    track.path = PlayerFixture::temporaryPath(name.c_str());
    EXPECT_TRUE(PlayerFixture::writeTrack(track.path, track.shape));
    Zelvora::Database::ZvDatabase* database = recordcase->database().get();
    const auto slash = track.path.rfind('/');
    // Worked in hundredths of a second: 75.5 s gives 7550, which is 1 minute (7550 / 6000), 15
    // seconds (75 % 60) and 50 hundredths, written "01:15.50".
    const int total = int(seconds * 100.0);
    char length[32];
    std::snprintf(length, sizeof length, "%02d:%02d.%02d", total / 6000, (total / 100) % 60, total % 100);
    auto row = Zelvora::Database::ZvDatabaseRecord::databaseRecord();
    row->setValueForKey(zv(track.path.substr(0, slash)).get(), zv("PathOnly").get());
    row->setValueForKey(zv(track.path.substr(slash + 1)).get(), zv("Filename").get());
    row->setValueForKey(zv("Click").get(), zv("Title").get());
    row->setValueForKey(zv(std::to_string(track.shape.rate)).get(), zv("SampleRate").get());
    row->setValueForKey(zv(length).get(), zv("PlayLength").get());
    row->setValueForKey(zv(std::to_string(int(autoCueMs))).get(), zv("AutoCue").get());
    row->setValueForKey(zv(scanned ? "120" : "0").get(), zv("Bpm").get());
    EXPECT_TRUE(database->insertRecord(u"tracks", row.get()));
    // Read before the cue inserts, because each of them would move the last row id away from the
    // track's.
    track.key = database->lastInsertRowId()->longLongValue();
    for (const CueSpec& cue : cues) {
        // A negative start is stored as 0, so in the table an unset cue looks the same as one at
        // frame 0.
        EXPECT_TRUE(database->execute(
            zv("insert into cues (TrackKey, Name, Start, Length, Type) values (" + std::to_string(track.key) + ", '" +
               cue.name + "', " + std::to_string(cue.start < 0 ? 0 : cue.start) + ", " + std::to_string(cue.length) +
               ", " + std::to_string(cue.type) + ")")
                .get()));
    }
    if (scanned) {
        // The grid is stored through a record looked up by key, so this has to follow the insert.
        // The data size is in bytes, four for each frame position.
        const std::vector<int32_t> grid = PlayerFixture::gridFrames(track.shape);
        ZvObjectPtr<ZvTrack> stored = record(track);
        stored->setBeatGrid(ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * sizeof(int32_t))).get());
    }
    return track;
}

void DeckEngine::makeMp3(LibraryTrack& track)
{
    // The MP3 lies beside the WAV with ".mp3" appended, so only Filename changes in the row and
    // PathOnly still holds. This needs ffmpeg on the path. A failed step returns early, and
    // `track.path` then still names the WAV, since it is changed last.
    const std::string mp3 = track.path + ".mp3";
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -i '" + track.path + "' -c:a libmp3lame -b:a 192k "
                           "-id3v2_version 3 '" + mp3 + "'").c_str()),
              0);
    const std::string name = mp3.substr(mp3.rfind('/') + 1);
    ASSERT_TRUE(recordcase->database()->execute(
        zv("update tracks set Filename='" + name + "' where Key=" + std::to_string(track.key)).get()));
    track.path = mp3;
}

ZvObjectPtr<ZvTrack> DeckEngine::record(const LibraryTrack& track)
{
    return ZvTrack::trackWithKey(track.key, recordcase->database().get());
}

void DeckEngine::load(uint32_t index, const LibraryTrack& track, bool prepare)
{
    ZvControllerPlayer* deck = decks_[index].get();
    P* unit = deck->playerUnit();
    ZvObjectPtr<ZvTrack> loaded = record(track);
    ASSERT_TRUE(loaded);
    // Replaced before the track is set, so the wait below does not see a completion report left
    // from an earlier load.
    logs_[index] = std::make_unique<PlayerFixture::NotificationLog>(unit);
    // Without preparation the deck's own load-ready handling stays out too.
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    auto loadReady = zv("ZvPlayerLoadReady");
    if (!prepare)
        center->removeObserver(deck, loadReady.get(), unit);
    deck->adoptTrack(loaded.get());
    ASSERT_TRUE(unit->setProperty(P::PlayUnitProperty_Track, 0, 0, loaded.get()));
    ASSERT_TRUE(unit->setProperty(P::PlayUnitProperty_TrackPath, 0, 0, zv(track.path).get()));
    ASSERT_TRUE(logs_[index]->waitFor("ZvWaveDataCompleted"));
    // The goal is the sound in frames at the file's own rate plus the lead-in: 20 s at 44100 Hz is
    // 882000 frames plus kLead. The loop gives up after 2000 rounds of 5 ms, at least 10 s, and
    // the check behind it then reports the shortfall.
    const auto frames = int64_t(track.shape.seconds * track.shape.rate) + int64_t(kLead);
    for (int i = 0; i < 2000 && unit->transport()->frameCount() < frames; ++i) {
        unit->decoderCache()->runPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(unit->transport()->frameCount(), frames);
    Threads::ZvThread::processPendingMessages();
    if (prepare) {
        deck->prepareCues();
        deck->applyLoadReadyAutoCue();
    } else {
        // Put back only after the pending messages have run, so a load-ready report among them
        // does not reach the deck.
        center->addObserver(deck, loadReady.get(), unit);
    }
    settle(index);
}

void DeckEngine::settle(uint32_t index)
{
    // The events the deck queued on its load (some 2048 frames ahead) are applied before the
    // test goes on, on this deck alone and without keeping its output.
    PlayerFixture::CallerBuffers buffers(2, 512);
    // Eight buffers of 512 make 4096 frames, well past the 2048 the events may lie ahead. `time`
    // is not advanced, so the next render starts where it would have without this call.
    for (int i = 0; i < 8; ++i) {
        decks_[index]->playerUnit()->decoderCache()->runPass();
        decks_[index]->render(time, 0, 512, buffers.list());
    }
}

bool DeckEngine::loadByProperty(uint32_t index, ZvTrack* loaded)
{
    ZvControllerPlayer* deck = decks_[index].get();
    P* unit = deck->playerUnit();
    logs_[index] = std::make_unique<PlayerFixture::NotificationLog>(unit);
    EXPECT_TRUE(deck->setProperty(PlayerProperty_Track, 0, 0, loaded));
    Threads::ZvThread::processPendingMessages();
    // Passing null still sets the property on the deck, then ends here with false.
    if (!deck->track() || !loaded)
        return false;
    if (!logs_[index]->waitFor("ZvWaveDataCompleted"))
        return false;
    const int64_t frames = unit->transport()->frameCount();
    (void)frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round runs both the decoder and the posted messages on this thread. After 30 s the loop
    // ends anyway, and the return value tells whether the deck had finished.
    while (deck->isTrackLoading() && std::chrono::steady_clock::now() < deadline) {
        unit->decoderCache()->runPass();
        Threads::ZvThread::processPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Extra rounds, so that messages posted as the loading state ended also run before the deck
    // settles.
    for (int i = 0; i < 20; ++i) {
        unit->decoderCache()->runPass();
        Threads::ZvThread::processPendingMessages();
    }
    settle(index);
    return !deck->isTrackLoading();
}

void DeckEngine::tick(int count)
{
    auto name = zv("ZvUpdateTimer");
    for (int i = 0; i < count; ++i)
        ZvNotificationCenter::defaultCenter()->postNotificationName(name.get(), nullptr, nullptr);
}

void DeckEngine::render(size_t frames, uint32_t buffer, int keep)
{
    PlayerFixture::CallerBuffers buffers(2, buffer);
    // Whole buffers only: 1000 frames asked for with a buffer of 512 render 1024. `buffer` must be
    // above 0 or the loop does not end.
    for (size_t done = 0; done < frames; done += buffer) {
        for (size_t i = 0; i < decks_.size(); ++i) {
            decks_[i]->playerUnit()->decoderCache()->runPass();
            {
                // Counts allocations and frees of the deck's render alone; the decoder pass above
                // stays outside the scope.
                TestSupport::RenderAllocationScope scope;
                decks_[i]->render(time, 0, buffer, buffers.list());
                allocations += scope.allocations() + scope.frees();
            }
            // The decks share one set of buffers, so the kept channel is copied before the next
            // deck writes over it. A `keep` that matches no index, such as -1, keeps nothing.
            if (int(i) == keep)
                output.insert(output.end(), buffers.channel(0), buffers.channel(0) + buffer);
        }
        // Advanced in seconds once the decks have all rendered, so they get the same start time;
        // 512 frames at 44100 Hz add about 0.0116.
        time += double(buffer) / double(rate);
    }
}

void DeckEngine::send(uint32_t index, uint32_t id, float value, uint32_t element, uint32_t offset)
{
    decks_[index]->setParameterAtOffset(id, 0, element, value, offset);
}

float DeckEngine::get(uint32_t index, uint32_t id, uint32_t element)
{
    // An unlikely value, so a read that writes nothing is not taken for a real 0.
    float value = -12345.0f;
    EXPECT_TRUE(decks_[index]->getParameter(id, 0, element, &value)) << id;
    return value;
}

} // namespace DeckTest
