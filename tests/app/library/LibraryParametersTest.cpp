// Library parameters, property reads, settings and commands, with a recording view that must
// only ever be called on the GUI thread.
#include "tests/app/library/LibraryControllerFixture.h"

#include "app/ZvInputServer.h"
#include "app/library/ZvObjectCast.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvButton.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"
#include "tests/plugins/kit/ZvModuleLoadingTest.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;

namespace {

// Drives a library controller through numeric parameters and properties, then checks what reaches
// a recording view, the stream player, the stored preferences and the library database. Each test
// starts from a fresh controller over a library of three tracks. Without a view many requests are
// accepted and dropped, so tests attach one when they need its reactions. Requests from other
// threads take effect once the test thread, which acts as the GUI thread, takes its messages; a
// check made before that sees the old state. Tests that start threads compare the view's count of
// off-thread calls with zero at the end.
ZvObjectPtr<ZvString> zv(const char* text) { return ZvString::stringWithUTF8String(text); }

// Null becomes the text "<null>", so an expectation on a missing string fails with a readable
// message instead of dereferencing it. The length is passed along, so the conversion does not
// depend on a terminator.
std::string utf8(const ZvString* value)
{
    return value ? QString::fromUtf16(value->wideChars(), value->length()).toStdString() : "<null>";
}

// Keeps one controller and one recording view per test. The view is not attached in SetUp, because
// several tests first check how the controller behaves without one.
class LibraryParametersTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        makeLibrary(3);
        controller = makeController();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the
        // controller without checking it again.
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
    }
    void TearDown() override
    {
        // Drops this reference before the base fixture is torn down. Letting a changed controller
        // go writes its settings, so it has to happen while the fixture's surroundings still
        // exist.
        controller = nullptr;
        LibraryControllerTest::TearDown();
    }
    void attachView()
    {
        controller->setView(&view);
        // Attaching makes the controller call the view by itself, for example to reload the
        // playlist tree. Those calls are forgotten here so that a test counts what its own steps
        // cause. A test about attaching itself has to call setView directly.
        view.calls.clear();
    }
    // Runs the calls the controller posted to the GUI thread.
    void pump() { pumpUntil([] { return false; }, 0.05); }

    // Ignores the boolean result of getProperty; a null pointer is how callers see that there was
    // no answer. It runs on the calling thread, so tests use it for the GUI thread's reads and
    // call getProperty directly from other threads.
    ZvObjectPtr<ZvObject> property(uint32_t id, uint32_t element = 0)
    {
        ZvObjectPtr<ZvObject> value;
        controller->getProperty(value, id, 0, element);
        return value;
    }
    float playerParameter(uint32_t id)
    {
        // None of the tests expects -99, so a read that leaves the value untouched cannot pass for
        // a real answer.
        float value = -99;
        controller->streamPlayer()->getParameter(id, 0, 0, &value);
        return value;
    }

    // Declared before the controller, and so destroyed after it: the controller is given the plain
    // address of this object.
    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> controller;
};

} // namespace

// Checks both ends of the table: index 0 and 21 answer, 22 is one past the end. The order of rows
// is part of what is tested, since the ids do not rise with the index: row 0 has 66013 and row 21
// has 66019.
TEST_F(LibraryParametersTest, ParameterTableByIndex)
{
    uint32_t id = 0, unit = 0, flags = 0, scope = 9;
    // The floats start at -1 so that the zeros expected from the last row must have been written
    // by the controller.
    float first = -1, second = -1, third = -1;
    ZvObjectPtr<ZvString> name;
    ASSERT_TRUE(controller->getParameterInfo(0, &id, &name, &unit, &first, &second, &third, &flags, &scope, nullptr));
    EXPECT_EQ(id, 66013u);
    EXPECT_EQ(utf8(name.get()), "LibraryParameter_Run");
    ASSERT_TRUE(controller->getParameterInfo(21, &id, &name, &unit, &first, &second, &third, &flags, &scope, nullptr));
    EXPECT_EQ(id, 66019u);
    EXPECT_EQ(utf8(name.get()), "LibraryParameter_TotalFrames");
    EXPECT_EQ(unit, 5u);
    EXPECT_EQ(first, 0.0f);
    // Exact comparison works here: floats of this size are 1024 apart, and 11404800000 is 1024
    // times 11137500, so the limit is held without rounding.
    EXPECT_EQ(second, 11404800000.0f);
    EXPECT_EQ(third, 0.0f);
    EXPECT_FALSE(controller->getParameterInfo(22, &id, &name, &unit, &first, &second, &third, &flags, &scope, nullptr));
    EXPECT_FALSE(controller->setParameter(66001, 0, 0, 1)) << "the list step works only when scheduled";
    EXPECT_FALSE(controller->setParameter(66017, 0, 0, 1)) << "no such row";
}

// The same gesture is sent before and after a track is loaded. Before, player parameter 1 stays at
// 1; afterwards it follows the gesture and returns to 1 on release.
TEST_F(LibraryParametersTest, PreListenTransportNeedsALoadedTrack)
{
    // Without a pre-listen track every transport gesture is accepted and does nothing.
    EXPECT_TRUE(controller->setParameter(66016, 0, 0, 1));
    EXPECT_EQ(playerParameter(1), 1.0f);
    attachView();
    auto loaded = controller->playlist()->trackWithKey(1);
    ASSERT_TRUE(loaded);
    controller->setProperty(67052, 0, 0, loaded.get());
    struct Case
    {
        uint32_t id;
        float value;
        uint32_t playerId;
        float expected;
    };
    // The order matters, as the rows share one player. Each press (value 1) is followed by its
    // release (value 0): 66016 moves parameter 1 from 1 to -10 and back, then 66015 moves it to 10
    // and back.
    const Case cases[] = {
        {66016, 1, 1, -10.0f}, {66016, 0, 1, 1.0f}, {66015, 1, 1, 10.0f}, {66015, 0, 1, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(controller->setParameter(c.id, 0, 0, c.value));
        EXPECT_EQ(playerParameter(c.playerId), c.expected) << c.id << " " << c.value;
    }
    // Moves the player away from the start first; otherwise the zero expected after Stop could be
    // the value it had all along.
    controller->streamPlayer()->setParameter(0, 0, 0, 5000);
    EXPECT_TRUE(controller->setParameter(66014, 0, 0, 1));
    EXPECT_EQ(playerParameter(2), 0.0f);
    EXPECT_EQ(playerParameter(0), 0.0f) << "Stop goes back to the start";
}

// Each gesture is sent from a thread of its own and checked twice: nothing may be recorded while
// the GUI thread has taken no messages, and exactly one call afterwards.
TEST_F(LibraryParametersTest, ViewGesturesReachTheViewOnTheGuiThread)
{
    // Without a view they are accepted and dropped.
    EXPECT_TRUE(controller->setParameter(66000, 0, 0, 2));
    attachView();
    struct Case
    {
        uint32_t id;
        uint32_t element;
        float value;
        bool smartShown, waitShown, sideFocused;
        const char* expected;
    };
    // For the selection steps the sign gives the direction and the size gives the count: -3
    // becomes "stepSelectionUp 3", 2 becomes "stepSelectionDown 2", and element 1 adds "wrap" to
    // the downward step. The list gestures depend on what the view shows: 66003 shows the wait
    // list unless it is already shown, when it hides it. 66007 moves to the side list only if one
    // is shown and not yet focused, else to the track list.
    const Case cases[] = {
        {66000, 1, -3, false, false, false, "stepSelectionUp 3"},
        {66000, 1, 2, false, false, false, "stepSelectionDown 2 wrap"},
        {66000, 0, 2, false, false, false, "stepSelectionDown 2"},
        {66008, 0, -1, false, false, false, "pageSelectionUp 1"},
        {66003, 0, 1, true, false, false, "showWaitlist 1"},
        {66003, 0, 1, false, true, false, "showWaitlist 0"},
        {66004, 0, 1, false, true, false, "showSmartlist 1"},
        {66009, 0, 1, false, false, false, "addCurrentToWaitlist"},
        {66010, 0, 1, false, false, false, "deleteCurrentFromWaitlist"},
        {66007, 0, 1, false, true, true, "focusTracklist"},
        {66007, 0, 1, false, true, false, "focusWaitSmartlist"},
        {66007, 0, 1, false, false, false, "focusTracklist"},
    };
    for (const Case& c : cases) {
        view.calls.clear();
        view.smartlistShown = c.smartShown;
        view.waitlistShown = c.waitShown;
        view.sideListFocused = c.sideFocused;
        // From a plug-in's thread, as controllers call it.
        std::thread plugin([&] { EXPECT_TRUE(controller->setParameter(c.id, 0, c.element, c.value)); });
        // Joined without taking messages, which shows that setParameter returns without needing
        // the GUI thread. It also ends the thread's use of the loop variables it captured by
        // reference.
        plugin.join();
        EXPECT_TRUE(view.calls.empty()) << "the view was called before the GUI thread took its messages";
        pump();
        ASSERT_EQ(view.calls.size(), 1u) << c.id;
        EXPECT_EQ(view.calls[0], c.expected);
    }
    view.calls.clear();
    controller->setParameter(66009, 0, 0, 0.5f);
    pump();
    EXPECT_TRUE(view.calls.empty()) << "only the value 1 adds to the wait list";
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

// Sends the same batch twice, without and with a view. The third event, 66013, marks how far the
// batch got: its scheduled value becomes 1 only if the events before it did not stop the
// processing.
TEST_F(LibraryParametersTest, ScheduledListStepsAndGroupToggles)
{
    AudioUnit::ZvAudioUnitParameterEvent events[3]{};
    // The step is signed and keeps its sign on the way to the view (-2), while the group toggle
    // passes on its element (4), not its value.
    events[0].parameter = 66001;
    events[0].eventType = 1;
    events[0].value = -2;
    events[1].parameter = 66002;
    events[1].eventType = 1;
    events[1].element = 4;
    events[1].value = 1;
    events[2].parameter = 66013;
    events[2].eventType = 1;
    events[2].value = 1;
    controller->scheduleParameters(events, 3);
    pump();
    EXPECT_TRUE(view.calls.empty());
    float value = 0;
    uint32_t offset = 0;
    controller->getScheduledParameter(66013, 0, 0, &value, &offset);
    EXPECT_NE(value, 1.0f) << "without a view the first list event drops the rest";

    attachView();
    controller->scheduleParameters(events, 3);
    pump();
    // Two calls for three events: 66013 does not touch the view and is checked through its
    // scheduled value instead.
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0], "stepPlaylistSelection -2");
    EXPECT_EQ(view.calls[1], "toggleGroup 4");
    controller->getScheduledParameter(66013, 0, 0, &value, &offset);
    EXPECT_EQ(value, 1.0f);
}

// Separates properties the controller answers by itself, such as the colours and the library path,
// from the font size, which comes from the view and has no answer until one is attached.
TEST_F(LibraryParametersTest, PropertyReadsWithAndWithoutView)
{
    EXPECT_FALSE(property(67050)) << "font size without a view";
    EXPECT_FALSE(property(67053, 4));
    // Element 3 is the last one accepted; 4 is refused for both reading and writing. The colour
    // has its top bit set, so it must be stored and read as unsigned to come back unchanged.
    ASSERT_TRUE(controller->setProperty(67053, 0, 3, ZvNumber::numberWithUnsignedInt(0xFF00FF00u).get()));
    EXPECT_FALSE(controller->setProperty(67053, 0, 4, ZvNumber::numberWithUnsignedInt(1).get()));
    auto colour = objectAs<ZvNumber>(property(67053, 3));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->unsignedIntValue(), 0xFF00FF00u);
    auto path = objectAs<ZvString>(property(67026));
    ASSERT_TRUE(path);
    EXPECT_EQ(utf8(path.get()), libraryFile());
    auto names = objectAs<ZvArray>(property(67032));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count(), 36u);
    attachView();
    auto font = objectAs<ZvNumber>(property(67050));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->intValue(), 11);
    for (uint32_t readOnly : {67026u, 67030u, 67036u, 67059u})
        EXPECT_FALSE(controller->setProperty(readOnly, 0, 0, nullptr)) << readOnly;
}

// Checks the blocking kind of read: getProperty has to give its answer before it returns, yet the
// view may be asked only on the GUI thread, so the calling thread depends on this one taking
// messages.
TEST_F(LibraryParametersTest, SelectedTrackFromAPluginThreadIsFetchedOnTheGuiThread)
{
    attachView();
    view.focusedKey = "2";
    view.focusedWaitKey = "3";
    struct Case
    {
        uint32_t id;
        int32_t key;
    };
    // The selected track, the selected wait-list track, and the one the focus picks.
    for (const Case& c : {Case{67034, 2}, Case{67035, 3}, Case{67036, 2}}) {
        SCOPED_TRACE(c.id);
        ZvObjectPtr<ZvObject> answer;
        std::atomic<bool> finished{false};
        std::thread plugin([&] {
            controller->getProperty(answer, c.id, 0, 0);
            // Set after the answer is stored, so once the GUI thread sees the flag the answer is
            // complete.
            finished = true;
        });
        // Messages must be taken before the join. Joining at once would stop the GUI thread from
        // serving the very request the plug-in thread is waiting for.
        ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
        plugin.join();
        auto track = objectAs<Recordcase::ZvTrack>(answer);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->key()->intValue(), c.key);
        // The GUI thread's own read answers at once.
        auto own = objectAs<Recordcase::ZvTrack>(property(c.id));
        // Read without pumping: on the GUI thread the controller must ask the view directly, since
        // waiting for a message to itself could not end.
        ASSERT_TRUE(own);
        EXPECT_EQ(own->key()->intValue(), c.key);
    }
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

// A plug-in's thread reads the current list's properties while the GUI thread checks the
// library location (as on every USB arrival), which replaces the playlist model: each read holds
// the list it reads, and the answers afterwards are the new list's.
TEST_F(LibraryParametersTest, ListReadsFromAPluginThreadWhileTheLibraryLocationIsChecked)
{
    // Minimums, not fixed counts: the loop below goes on until both are reached. With 20 checks
    // done but only 150 read passes, it keeps checking until the reader gets to 200, so a slow
    // thread still overlaps with the changes.
    constexpr int kChecks = 20;
    constexpr int kReadPasses = 200;
    const uint32_t listReads[] = {67023, 67024, 67025, 67026, 67027, 67028, 67032, 67033};
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::atomic<int> passes{0};
    std::thread plugin([&] {
        while (!done.load()) {
            for (uint32_t id : listReads) {
                ZvObjectPtr<ZvObject> value;
                controller->getProperty(value, id, 0, 0);
            }
            passes.fetch_add(1);
        }
        ended = true;
    });
    {
        TestWatchdog watchdog("the library location checks", 120.0);
        for (int check = 0; check < kChecks || passes.load() < kReadPasses; ++check) {
            EXPECT_FALSE(controller->setProperty(67062, 0, 0, nullptr));
            // The list's own fields are read on the GUI thread, between its events.
            Threads::ZvThread::processPendingMessages();
        }
        done = true;
        // The reader may be in the middle of a read when done is set, and that read still needs
        // the GUI thread. Messages are therefore taken until it reports its end, and only then is
        // it joined.
        ASSERT_TRUE(pumpUntil([&] { return ended.load(); }));
        plugin.join();
    }
    ASSERT_NE(controller->playlist(), nullptr);
    // Compares identity, not content: the property must return the very model the controller holds
    // now, not one that a location check has replaced.
    EXPECT_EQ(property(67025).get(), static_cast<ZvObject*>(controller->playlist()));
    auto path = objectAs<ZvString>(property(67026));
    ASSERT_TRUE(path);
    EXPECT_EQ(utf8(path.get()), utf8(controller->libraryPath()));
    auto names = objectAs<ZvArray>(property(67032));
    ASSERT_TRUE(names);
    EXPECT_GT(names->count(), 0u);
}

// A plug-in's thread reads the current list's sort column and direction, its condition and its
// type while the GUI thread selects lists and flips their sort, which replaces those fields of
// the model: each read is answered between the GUI thread's events with a whole value, and once
// the lists stand still the reads give the list the GUI thread left.
TEST_F(LibraryParametersTest, ListReadsFromAPluginThreadWhileListsAreSelectedAndSorted)
{
    constexpr int kRounds = 100;
    constexpr int kReadPasses = 200;
    struct List
    {
        const char* name;
        const char* condition; // "" for none
    };
    // The conditions are compared as exact text, including the different spelling of "PlayCount"
    // and "playcount". An empty condition means that the property is expected to answer null.
    const List lists[] = {{"All Tracks", ""}, {"Never played", "PlayCount=0"}, {"Most played", "playcount>0"},
                          {"Unscanned", "scanned=0"}};
    const char* sortFields[] = {"Title", "Artist"};
    attachView();
    Recordcase::ZvPlaylist* model = controller->playlist();
    ASSERT_NE(model, nullptr);

    // What a read may answer while the lists change; the first answer that is none of it.
    auto wrongAnswer = [&](uint32_t id, const ZvObjectPtr<ZvObject>& value) -> std::string {
        switch (id) {
        case LibraryProperty_TrackSortFieldName:
            // While lists change, the reader cannot know which sort field is current, so either of
            // the two is accepted. A null or half-replaced string matches neither and is reported.
            if (auto field = objectAs<ZvString>(value); field && (utf8(field.get()) == sortFields[0] ||
                                                                  utf8(field.get()) == sortFields[1]))
                return {};
            return "sort field " + utf8(objectAs<ZvString>(value).get());
        case LibraryProperty_CurrentPlayListQuerie:
            for (const List& list : lists)
                if (list.condition[0] ? utf8(objectAs<ZvString>(value).get()) == list.condition : !value)
                    return {};
            return "condition " + utf8(objectAs<ZvString>(value).get());
        default:
            // For the direction and the type it is enough here that a number comes back; their
            // exact values are checked once the lists stand still.
            return objectAs<ZvNumber>(value) ? std::string() : "no number for " + std::to_string(id);
        }
    };
    const uint32_t listReads[] = {LibraryProperty_TrackSortFieldName, LibraryProperty_TrackSortDescending,
                                  LibraryProperty_CurrentPlayListQuerie, LibraryProperty_CurrentPlayListQuerieType};
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::atomic<int> passes{0};
    std::atomic<int> wrongAnswers{0};
    // Needs no lock: the counter lets just the first wrong answer write it, and the test reads it
    // after joining the thread.
    std::string firstWrong;
    std::thread plugin([&] {
        while (!done.load()) {
            for (uint32_t id : listReads) {
                ZvObjectPtr<ZvObject> value;
                controller->getProperty(value, id, 0, 0);
                if (auto wrong = wrongAnswer(id, value); !wrong.empty() && wrongAnswers.fetch_add(1) == 0)
                    firstWrong = wrong;
            }
            passes.fetch_add(1);
        }
        ended = true;
    });
    {
        TestWatchdog watchdog("the list selections and sorts", 120.0);
        // List, sort field and direction run with periods 4, 2 and 3, so the pattern repeats after
        // 12 rounds. Round 5, for example, selects "Never played" sorted by "Artist" ascending,
        // and round 6 selects "Most played" sorted by "Title" descending.
        for (int round = 0; round < kRounds || passes.load() < kReadPasses; ++round) {
            model->selectList(zv(lists[round % 4].name).get());
            model->setSortField(zv(sortFields[round % 2]).get());
            model->setSortDescending(round % 3 == 0);
            Threads::ZvThread::processPendingMessages();
        }
        done = true;
        ASSERT_TRUE(pumpUntil([&] { return ended.load(); }));
        plugin.join();
    }
    EXPECT_EQ(wrongAnswers.load(), 0) << "the first: " << firstWrong;

    // With the changes over, the reads can be held to exact values. They again come from another
    // thread, so the GUI thread has to pump until they are answered.
    model->selectList(zv("Never played").get());
    model->setSortField(zv("Title").get());
    model->setSortDescending(true);
    // Filled in the order of listReads: sort field, direction, condition, type.
    ZvObjectPtr<ZvObject> answers[4];
    std::atomic<bool> read{false};
    std::thread reader([&] {
        for (size_t i = 0; i < std::size(listReads); ++i)
            controller->getProperty(answers[i], listReads[i], 0, 0);
        read = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return read.load(); }));
    reader.join();
    EXPECT_EQ(utf8(objectAs<ZvString>(answers[0]).get()), "Title");
    ASSERT_TRUE(objectAs<ZvNumber>(answers[1]));
    EXPECT_TRUE(objectAs<ZvNumber>(answers[1])->boolValue());
    EXPECT_EQ(utf8(objectAs<ZvString>(answers[2]).get()), "PlayCount=0");
    ASSERT_TRUE(objectAs<ZvNumber>(answers[3]));
    EXPECT_EQ(objectAs<ZvNumber>(answers[3])->intValue(), 0x10) << "a smart list";
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

// Follows the settings through two controllers: the first restores a dictionary and must leave the
// store alone, the second changes one value and must save when it is released.
TEST_F(LibraryParametersTest, SettingsRestoreSaveAndDirtyMark)
{
    auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    auto stored = ZvMutableDictionary::dictionaryWithCapacity(4);
    stored->setObjectForKey(ZvNumber::numberWithInt(8).get(), zv("AutoplayFadeOutLength").get());
    stored->setObjectForKey(ZvNumber::numberWithBool(true).get(), zv("AutoAllTracksOnSearch").get());
    preferences->setObjectForKey(stored.get(), zv("Library").get());
    // Set before restoring so that the check further down can tell whether a key missing from the
    // dictionary resets the property. The false result is expected here and does not keep the
    // property from reading true afterwards.
    EXPECT_FALSE(controller->setProperty(67055, 0, 0, ZvNumber::numberWithBool(true).get()));
    controller->restoreSettings(zv("Library").get());
    EXPECT_FALSE(controller->settingsDirty()) << "restoring alone never causes a save";
    EXPECT_EQ(objectAs<ZvNumber>(property(67039))->intValue(), 8);
    EXPECT_TRUE(objectAs<ZvNumber>(property(67047))->boolValue());
    EXPECT_TRUE(objectAs<ZvNumber>(property(67055))->boolValue()) << "a dictionary without SortPlaylists keeps it";

    // A controller whose settings did not change writes nothing when it goes.
    preferences->setObjectForKey(nullptr, zv("Library").get());
    controller = nullptr;
    EXPECT_FALSE(preferences->objectForKey(zv("Library").get()));

    controller = makeController();
    ASSERT_TRUE(controller->setProperty(67058, 0, 0, ZvNumber::numberWithInt(90).get()));
    EXPECT_TRUE(controller->settingsDirty());
    // Saving happens on release, so the last reference has to go before the preferences are read.
    controller = nullptr;
    auto saved = objectAs<ZvDictionary>(preferences->objectForKey(zv("Library").get()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(objectAs<ZvNumber>(saved->objectForKey(zv("MinimumAutoRepeatTime").get()))->intValue(), 90);
    // One changed value saves the others too. This is 5 and not the 8 restored earlier, because
    // that entry was removed before the second controller was made.
    EXPECT_EQ(objectAs<ZvNumber>(saved->objectForKey(zv("AutoplayFadeOutLength").get()))->intValue(), 5);
    EXPECT_FALSE(saved->objectForKey(zv("FontSize").get())) << "written only with a view";
}

// Calls setView directly, since attachView would forget the calls counted here. Both the general
// and the full prefix match once, so "Early" is the one list selected and no other was selected
// before it.
TEST_F(LibraryParametersTest, AttachingAViewSelectsTheListItShows)
{
    view.currentList = "Early";
    controller->setView(&view);
    pump();
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed Early").size(), 1u);
    EXPECT_EQ(utf8(controller->playlist()->listName().get()), "Early");
    EXPECT_EQ(controller->listPositionCache(), -1);
}

// Carries view settings from one view to another through the preferences. The entry is removed at
// the start and at the end, so neither earlier nor later tests share these values.
TEST_F(LibraryParametersTest, TheViewsFontSizeAndFadeTimeComeBackWithTheNextView)
{
    auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    preferences->setObjectForKey(nullptr, zv("Library").get());
    attachView();
    EXPECT_TRUE(view.callsStartingWith("setFontSize").empty()) << "nothing stored yet";
    EXPECT_TRUE(view.callsStartingWith("setPlayedTrackFadeTime").empty());
    view.font = 14;
    view.fadeTime = 45;
    // A changed controller saves as it goes, the view's settings with the rest.
    ASSERT_TRUE(controller->setProperty(67058, 0, 0, ZvNumber::numberWithInt(60).get()));
    controller = nullptr;
    pump();

    controller = makeController();
    ASSERT_TRUE(controller);
    controller->setAutoScan(false);
    RecordingLibraryView next;
    controller->setView(&next);
    // Checked without pumping: the stored values must be given to the new view within setView
    // itself.
    EXPECT_EQ(next.callsStartingWith("setFontSize 14").size(), 1u);
    EXPECT_EQ(next.callsStartingWith("setPlayedTrackFadeTime 45").size(), 1u);
    // The controller is a fixture member and outlives this local view, so it must let go of the
    // view before the test returns.
    controller->setView(nullptr);
    preferences->setObjectForKey(nullptr, zv("Library").get());
}

// The steps build on each other: sorting is switched on early, and the later results for the new
// group and for moving a list depend on it.
TEST_F(LibraryParametersTest, CommandEdgeCases)
{
    attachView();
    auto empty = ZvMutableIntegerArray::array();
    // An empty selection counts as success, not as an error, and must not start the scanner.
    for (uint32_t id : {67001u, 67011u})
        EXPECT_TRUE(controller->setProperty(id, 0, 0, empty.get())) << id;
    EXPECT_TRUE(controller->setProperty(67002, 0, 0, ZvArray::array().get()));
    EXPECT_FALSE(controller->isScannerRunning());

    EXPECT_FALSE(controller->setProperty(67055, 0, 0, ZvNumber::numberWithBool(true).get()));
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), 1u);

    // Selecting with null while the view shows no list asks for "All Tracks".
    view.calls.clear();
    view.currentList.clear();
    EXPECT_TRUE(controller->setProperty(67025, 0, 1, nullptr));
    ASSERT_EQ(view.callsStartingWith("selectPlaylistNamed").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed")[0], "selectPlaylistNamed All Tracks");

    // Settings and the view's own values, from a plug-in thread: the view is still called on
    // the GUI thread.
    bool fontResult = false;
    std::atomic<bool> finished{false};
    std::thread plugin([&] {
        fontResult = controller->setProperty(67050, 0, 0, ZvNumber::numberWithInt(14).get());
        finished = true;
    });
    // The plug-in thread needs a result from the view's thread, so messages are taken until it has
    // finished; the flag is set after fontResult is written.
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    plugin.join();
    EXPECT_TRUE(fontResult);
    EXPECT_EQ(view.callsStartingWith("setFontSize 14").size(), 1u);

    // A new group lands in the tree; a name taken twice is refused.
    EXPECT_TRUE(controller->setProperty(67004, 0, 0, zv("Friday").get()));
    EXPECT_EQ(view.callsStartingWith("reloadPlaylistTree").size(), 1u) << "sorted lists reload the tree";
    EXPECT_FALSE(controller->setProperty(67004, 0, 0, zv("Friday").get()));
    // Moving lists is refused while they are sorted.
    EXPECT_FALSE(controller->setProperty(67017, 0, 1, zv("Friday").get()));
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

// A map selecting the current list again (no name) from its thread: the list the view shows is
// selected, as on the GUI thread, and "All Tracks" only while the view shows none.
TEST_F(LibraryParametersTest, SelectingNoListFromAPluginThreadSelectsTheListTheViewShows)
{
    attachView();
    struct Case
    {
        const char* shown;
        const char* selected;
    };
    for (const Case& c : {Case{"Never played", "Never played"}, Case{"", "All Tracks"}}) {
        SCOPED_TRACE(c.shown);
        view.calls.clear();
        view.currentList = c.shown;
        std::thread plugin([&] { EXPECT_TRUE(controller->setProperty(67025, 0, 1, nullptr)); });
        // Unlike a read, this request returns true before the selection is made, so the thread can
        // be joined first and the messages taken afterwards.
        plugin.join();
        pump();
        EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed"),
                  std::vector<std::string>{std::string("selectPlaylistNamed ") + c.selected});
    }
    EXPECT_EQ(view.offThreadCalls.load(), 0) << view.firstOffThreadCall();
}

// A deck's Play on a controller switches autoplay off from the controller's input thread. The
// thread never waits for the GUI thread (here it takes no messages until the thread is done,
// so a wait could only end by giving up), and the switch is not lost, also while the GUI thread
// waits for a plug-in's threads (a map's test run, a stop): it is made when the GUI thread
// takes its messages again.
TEST_F(LibraryParametersTest, AutoplaySwitchedOffFromAnInputThreadIsPostedAndNotLost)
{
    attachView();
    PluginTestKit::ZvEmptyGraph graph;
    // The graph is empty and the folder has its own name under the test's folder: the server is
    // needed here for its plug-in wait, not for any plug-in.
    auto server = ZvInputServer::create(&graph, [](const ZvString*) {}, folder + "/no-plugins");
    ASSERT_TRUE(server);
    for (bool pluginWait : {false, true}) {
        SCOPED_TRACE(pluginWait ? "while the GUI thread waits for a plug-in" : "while the GUI thread is busy");
        // Made on the GUI thread, where the switch takes effect at once, as the next check
        // requires. Each pass thus starts with autoplay on.
        controller->setParameterAtOffset(66020, 0, 0, 1.0f, 0);
        ASSERT_EQ(controller->autoPlayMode(), 1);
        if (pluginWait)
            server->hostBeginPluginWait();
        {
            TestWatchdog watchdog("the input thread's switch", 60.0);
            std::thread input([&] { controller->setParameterAtOffset(66020, 0, 0, 0.0f, 0); });
            input.join();
        }
        EXPECT_EQ(controller->autoPlayMode(), 1) << "switched off where the view lives";
        if (pluginWait)
            server->hostEndPluginWait();
        // The wait has to be ended first; the posted switch is then carried out when messages are
        // taken.
        pump();
        EXPECT_EQ(controller->autoPlayMode(), 0);
        float scheduled = -1.0f;
        uint32_t offset = 0;
        controller->getScheduledParameter(66020, 0, 0, &scheduled, &offset);
        EXPECT_EQ(scheduled, 0.0f);
        EXPECT_EQ(view.autoplayStatus, "(null)") << "the status cleared";
    }
    EXPECT_EQ(view.offThreadCalls.load(), 0) << view.firstOffThreadCall();
}

// Covers both ways to filter: element 0 may switch to "All Tracks" when the current list has no
// match, element 1 stays on the current list. Parameter 66012 reads 1 during such a switch and 0
// otherwise.
TEST_F(LibraryParametersTest, SearchFilterSwitchesToAllTracksWhenNothingMatches)
{
    attachView();
    controller->setProperty(67047, 0, 0, ZvNumber::numberWithBool(true).get());
    // The model and the recording view each keep their own current list, so both are set to the
    // same one.
    controller->playlist()->selectList(zv("Never played").get());
    view.currentList = "Never played";
    view.search = "zzz-no-such-text";
    // The tree's reaction to the selection it is given reads whether a search switches it
    // (it then keeps the search box as it is).
    float pendingWhileSelecting = -1.0f;
    view.whileSelecting = [&] { controller->getParameter(66012, 0, 0, &pendingWhileSelecting); };
    AudioUnit::ZvAudioUnitParameterEvent event{};
    event.parameter = 66011;
    event.eventType = 1;
    controller->scheduleParameters(&event, 1);
    // The hook captures a local and would overwrite the value taken during the switch, so it is
    // removed before anything else can select a list.
    view.whileSelecting = nullptr;
    EXPECT_EQ(view.callsStartingWith("selectPlaylistNamed All Tracks").size(), 1u);
    EXPECT_EQ(view.callsStartingWith("reloadData").size() >= 1, true);
    EXPECT_EQ(pendingWhileSelecting, 1.0f) << "the tree's own selection would empty the search box";
    float pending = 0;
    controller->getParameter(66012, 0, 0, &pending);
    EXPECT_EQ(pending, 0.0f) << "the switch is over: a list the user picks next empties the box";
    EXPECT_EQ(utf8(controller->playlist()->listName().get()), "All Tracks");

    // With element 1 the current list is filtered, even with the switch on.
    view.calls.clear();
    view.search = "Track";
    event.element = 1;
    controller->scheduleParameters(&event, 1);
    EXPECT_TRUE(view.callsStartingWith("selectPlaylistNamed").empty());
    controller->getParameter(66012, 0, 0, &pending);
    EXPECT_EQ(pending, 0.0f);
}

// Filters down to nothing first, so that the full count afterwards proves the filter was lifted
// and not just never applied.
TEST_F(LibraryParametersTest, EmptiedSearchShowsTheWholeListAgain)
{
    attachView();
    controller->playlist()->selectList(zv("All Tracks").get());
    view.currentList = "All Tracks";
    const int32_t all = controller->playlist()->trackCount();
    // With an empty list, the zero expected from the search and the full count would be the same
    // and the test would prove nothing.
    ASSERT_GT(all, 0);
    AudioUnit::ZvAudioUnitParameterEvent event{};
    event.parameter = 66011;
    event.eventType = 1;
    view.search = "zzz-no-such-text";
    controller->scheduleParameters(&event, 1);
    ASSERT_EQ(controller->playlist()->trackCount(), 0);

    // The box is emptied (Escape): the view holds no search text at all.
    view.calls.clear();
    view.search.clear();
    controller->scheduleParameters(&event, 1);
    EXPECT_EQ(controller->playlist()->trackCount(), all);
    EXPECT_EQ(view.callsStartingWith("reloadData").size(), 1u) << "the rows of the search would stay shown";
}

// The controller tells tables apart by tag, so a plain button can serve as either: 200 is the
// result table, whose dragged rows are deleted, and 100 the list table, whose rows stay.
TEST_F(LibraryParametersTest, RowsDraggedOutOfTheResultTableLeaveTheLibrary)
{
    attachView();
    auto table = Gui::ZvButton::buttonWithFrame({0, 0, 10, 10});
    table->setTag(200);
    auto rows = ZvMutableIndexSet::indexSet();
    // Rows 0 and 2 leave a gap on purpose: the middle row must survive, which would fail if the
    // indexes were taken as a range or shifted after the first deletion.
    rows->addIndex(0);
    rows->addIndex(2);
    EXPECT_FALSE(controller->canDragRows(table.get(), rows.get())) << "no result table: no rows";
    auto database = Database::ZvDatabase::databaseWithPath(zv(libraryFile().c_str()).get());
    ASSERT_TRUE(database);
    auto cached = database->memoryTableWithSql(u"select Key,Title from tracks order by Key");
    ASSERT_TRUE(cached && cached->rowCount() == 3);
    // Column 0 of row 1, the key of the row not dragged. It is copied into a std::string, so it
    // stays valid whatever happens to the table.
    const std::string keptKey = cached->valueAt(0, 1)->UTF8String();
    controller->setCachedTable(cached.get());
    EXPECT_EQ(controller->rowCount(table.get()), 3);
    EXPECT_FALSE(controller->canDragRows(table.get(), ZvMutableIndexSet::indexSet().get())) << "no rows given";
    EXPECT_TRUE(controller->canDragRows(table.get(), rows.get()));

    // The list table's rows are never taken out of the library.
    table->setTag(100);
    EXPECT_TRUE(controller->canDragRows(table.get(), rows.get()));
    controller->dragRows(table.get(), rows.get());
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 3);

    table->setTag(200);
    view.calls.clear();
    controller->dragRows(table.get(), rows.get());
    // Three tracks less the two dragged rows leave one, and the next check makes sure that it is
    // the right one.
    EXPECT_EQ(sqlCount("select count(*) from tracks"), 1);
    EXPECT_EQ(sqlValue("select Key from tracks"), keptKey);
    EXPECT_EQ(view.callsStartingWith("reloadData").size(), 1u);
}
