// Every library id from a plug-in's thread while the GUI thread does what a DJ does. The cases
// are the controller's own table of where each id is answered, so an id the controller answers
// is tested here without anyone adding it; and every id the plug-ins are given has a row there.
#include "tests/app/library/LibraryControllerFixture.h"

#include "app/library/ZvLibraryIdPolicy.h"
#include "app/library/ZvObjectCast.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableIntegerArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

ZvObjectPtr<ZvObject> number(int32_t value) { return ZvObjectPtr<ZvObject>(ZvNumber::numberWithInt(value).get()); }
ZvObjectPtr<ZvObject> text(const std::string& value) { return ZvObjectPtr<ZvObject>(zv(value).get()); }

ZvObjectPtr<ZvObject> keys(std::initializer_list<int32_t> values)
{
    auto array = ZvMutableIntegerArray::array();
    for (int32_t value : values)
        array->addValue(value);
    return ZvObjectPtr<ZvObject>(array.get());
}

ZvObjectPtr<ZvObject> strings(std::initializer_list<std::string> values)
{
    auto array = ZvMutableArray::arrayWithCapacity(uint32_t(values.size()));
    for (const std::string& value : values)
        array->addObject(zv(value).get());
    return ZvObjectPtr<ZvObject>(array.get());
}

ZvObjectPtr<ZvObject> request(std::initializer_list<std::pair<std::string, ZvObjectPtr<ZvObject>>> entries)
{
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(entries.size()));
    for (const auto& [key, value] : entries)
        dictionary->setObjectForKey(value.get(), zv(key).get());
    return ZvObjectPtr<ZvObject>(dictionary.get());
}

ZvObjectPtr<ZvObject> rows(int32_t oldRow, int32_t newRow)
{
    return request({{"OldRow", number(oldRow)}, {"NewRow", number(newRow)}});
}

// What a read must give: null only where said, and otherwise an object of this kind.
enum class Answer { None, Number, String, Strings, Numbers, Dictionaries, Playlist, Track, Object };

struct Expected
{
    Answer answer;
    bool nullable;
};

// The first thing wrong with an answer; empty when it is well-formed.
std::string wrongAnswer(const Expected& expected, const ZvObjectPtr<ZvObject>& value)
{
    if (!value)
        return expected.nullable || expected.answer == Answer::None ? std::string() : "null";
    auto each = [&](auto isKind) -> std::string {
        auto array = objectAs<ZvArray>(value);
        if (!array)
            return "not an array";
        for (uint32_t i = 0; i < array->count(); ++i)
            if (!isKind(array->objectAtIndex(i)))
                return "element " + std::to_string(i) + " of the wrong kind";
        return {};
    };
    switch (expected.answer) {
    case Answer::None:
        return "an answer where none is given";
    case Answer::Number:
        if (auto found = objectAs<ZvNumber>(value); found && std::isfinite(found->doubleValue()))
            return {};
        return "not a number";
    case Answer::String:
        return objectAs<ZvString>(value) ? std::string() : "not a string";
    case Answer::Strings:
        return each([](ZvObject* element) { return bool(objectAs<ZvString>(element)); });
    case Answer::Numbers:
        return each([](ZvObject* element) { return bool(objectAs<ZvNumber>(element)); });
    case Answer::Dictionaries:
        return each([](ZvObject* element) { return bool(objectAs<ZvDictionary>(element)); });
    case Answer::Playlist:
        return objectAs<Recordcase::ZvPlaylist>(value) ? std::string() : "not a playlist";
    case Answer::Track: {
        auto track = objectAs<Recordcase::ZvTrack>(value);
        return track && track->key() && track->key()->intValue() > 0 ? std::string() : "not a stored track";
    }
    case Answer::Object:
        return {};
    }
    return "an unknown kind";
}

// What the test knows of one id: the answer a read gives and the value a write sets. A write's
// value is made on the GUI thread before the plug-in's thread starts, from the tone track the
// DJ imports (its path and its key).
struct Case
{
    Expected read;
    std::function<ZvObjectPtr<ZvObject>(const std::string& tone, int32_t toneKey)> value;
    uint32_t element = 0;
};

using IdKey = std::pair<ZvLibraryIdKind, uint32_t>;

const std::map<IdKey, Case>& cases()
{
    using enum Answer;
    constexpr auto P = ZvLibraryIdKind::Property;
    constexpr auto Q = ZvLibraryIdKind::Parameter;
    auto nothing = [](const std::string&, int32_t) { return ZvObjectPtr<ZvObject>(); };
    auto set = [](ZvObjectPtr<ZvObject> value) { return [value](const std::string&, int32_t) { return value; }; };
    auto toneKeys = [](const std::string&, int32_t key) { return keys({key}); };
    auto tonePaths = [](const std::string& first) {
        return [first](const std::string& tone, int32_t) {
            return first.empty() ? strings({tone}) : strings({first, tone});
        };
    };
    static const std::map<IdKey, Case> known = {
        {{P, 2}, {{Number, false}, set(number(44100))}},
        {{P, 8}, {{Object, false}, nothing}},
        {{P, 11}, {{Number, false}, nothing}},
        {{P, 33}, {{Number, false}, nothing}},
        {{P, 4007}, {{Object, true}, nothing}},
        {{P, LibraryProperty_AddToLibrary}, {{None, true}, tonePaths("")}},
        {{P, LibraryProperty_AddToWaitList}, {{None, true}, set(keys({1, 2}))}},
        {{P, LibraryProperty_RequestAutoReScan}, {{None, true}, toneKeys}},
        {{P, LibraryProperty_AddToStaticPlayList},
         {{None, true},
          set(request({{"PlayListName", text("Map Set")}, {"TrackIdList", keys({1, 2})}, {"Append", number(1)}}))}},
        {{P, LibraryProperty_CreateGroup}, {{None, true}, set(text("Map Group"))}},
        {{P, LibraryProperty_DeleteGroup}, {{None, true}, set(text("Map Group"))}},
        {{P, LibraryProperty_CreateStaticPlayListFromFilenames},
         {{None, true}, tonePaths("Map Files")}},
        {{P, LibraryProperty_MoveStaticListTrack}, {{None, true}, set(rows(0, 1))}},
        {{P, LibraryProperty_MoveWaitListTrack}, {{None, true}, set(rows(0, 1))}},
        {{P, LibraryProperty_RemoveFromStaticPlayList}, {{None, true}, set(keys({1}))}},
        {{P, LibraryProperty_AddSmartList},
         {{None, true},
          set(request({{"PlayListName", text("Map Smart")}, {"SqlWhere", text("PlayCount=0")},
                       {"SortField", text("Title")}, {"SortDesc", number(0)}}))}},
        {{P, LibraryProperty_RemoveFromWaitList}, {{None, true}, set(keys({0}))}},
        {{P, LibraryProperty_DeleteStaticPlaylist}, {{None, true}, set(text("Map Set"))}},
        {{P, LibraryProperty_DeleteSmartPlaylist}, {{None, true}, set(text("Map Smart"))}},
        {{P, LibraryProperty_RescanPlaylist}, {{None, true}, nothing}},
        {{P, LibraryProperty_RemoveTracksInPlayListFromDatabase}, {{None, true}, nothing}},
        {{P, LibraryProperty_RenamePlaylist},
         {{None, true}, set(request({{"PlayListName", text("Map Set")}, {"PlayListNewName", text("Map Set 2")}}))}},
        {{P, LibraryProperty_MoveCurrentQuerieTo}, {{None, true}, nothing, 1}},
        {{P, LibraryProperty_RemoveFromLibrary}, {{None, true}, toneKeys}},
        {{P, LibraryProperty_StartStopScan}, {{None, true}, nothing}},
        {{P, LibraryProperty_StopScan}, {{None, true}, nothing}},
        {{P, LibraryProperty_StartBackgroundScan}, {{None, true}, nothing}},
        {{P, LibraryProperty_RebuildColumnHeader}, {{None, true}, nothing}},
        {{P, LibraryProperty_TrackSortFieldName}, {{String, true}, set(text("Artist"))}},
        {{P, LibraryProperty_TrackSortDescending}, {{Number, false}, set(number(1))}},
        {{P, LibraryProperty_SelectedPlaylist}, {{Playlist, false}, set(text("Never played")), 1}},
        {{P, LibraryProperty_LibraryFileName}, {{String, false}, nothing}},
        {{P, LibraryProperty_CurrentPlayListQuerie}, {{String, true}, nothing}},
        {{P, LibraryProperty_CurrentPlayListQuerieType}, {{Number, false}, nothing}},
        {{P, LibraryProperty_PlaylistNames}, {{Strings, false}, nothing}},
        {{P, LibraryProperty_Playlists}, {{Dictionaries, false}, nothing}},
        {{P, LibraryProperty_StaticPlaylists}, {{Strings, true}, nothing}},
        {{P, LibraryProperty_TrackTableFieldNames}, {{Strings, false}, nothing}},
        {{P, LibraryProperty_TrackTableFieldTypes}, {{Numbers, false}, nothing}},
        {{P, LibraryProperty_SelectedTrack}, {{Track, true}, nothing}},
        {{P, LibraryProperty_SelectedWaitlistTrack}, {{Track, true}, nothing}},
        {{P, LibraryProperty_SelectedTrackFromWaitlistOrTrackList}, {{Track, true}, nothing}},
        {{P, 67037}, {{None, true}, nothing}},
        {{P, 67038}, {{None, true}, nothing}},
        {{P, LibraryProperty_AutoplayFadeOutLength}, {{Number, false}, set(number(7))}},
        {{P, LibraryProperty_AutoplayMixEndSec}, {{Number, false}, set(number(12))}},
        {{P, LibraryProperty_MatchOnLoadPercentDiff}, {{Number, false}, set(number(5))}},
        {{P, LibraryProperty_MatchOnLoadInAutoplayOnly}, {{Number, false}, set(number(0))}},
        {{P, LibraryProperty_NextTrackLoad}, {{Number, false}, set(number(1))}},
        {{P, LibraryProperty_AutoPlayCurrentViewMode}, {{Number, false}, set(number(0))}},
        {{P, LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease}, {{Number, false}, set(number(0))}},
        {{P, LibraryProperty_TextSearchFieldNames}, {{Strings, false}, set(strings({"Title", "Genre"}))}},
        {{P, LibraryProperty_AutoSelectAllTracksOnSearch}, {{Number, false}, set(number(1))}},
        {{P, LibraryProperty_RebuildFreeTextSearchTable}, {{None, true}, nothing}},
        {{P, LibraryProperty_DeleteDeadTrackLinks}, {{Number, false}, nothing}},
        {{P, LibraryProperty_FontSize}, {{Number, false}, set(number(14))}},
        {{P, LibraryProperty_PlayedTrackFadeTime}, {{Number, false}, set(number(45))}},
        {{P, LibraryProperty_CasePlayerTrack}, {{Track, true}, nothing}},
        {{P, LibraryProperty_PlayerFocusColor}, {{Number, false}, set(number(0x336699)), 2}},
        {{P, LibraryProperty_RequestDeviceAddedNotification}, {{None, true}, set(request({}))}},
        {{P, LibraryProperty_SortPlaylists}, {{Number, false}, set(number(1))}},
        {{P, LibraryProperty_ScanForMusic}, {{None, true}, nothing}},
        {{P, LibraryProperty_ParseFileNameType}, {{Number, false}, set(number(1))}},
        {{P, LibraryProperty_AutoPlayMinimumRepeatTime}, {{Number, false}, set(number(30))}},
        {{P, LibraryProperty_ExcludeFromAutoplay}, {{None, true}, toneKeys}},
        {{P, LibraryProperty_RereadTags}, {{None, true}, toneKeys}},
        {{P, 67061}, {{None, true}, nothing}},
        {{P, LibraryProperty_CheckLibraryLocation}, {{None, true}, nothing}},
        // Parameters: a read gives a finite number where it is answered; the value is scheduled.
        {{Q, LibraryParameter_TrackStep}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_PlayListStep}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_PlayListExpandCollapseGroup}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_ToggleWaitlist}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_ToggleSmartList}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_FocusTrackList}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_FocusWaitSmartList}, {{Number, false}, set(number(1))}},
        {{Q, LibraryParameter_ToggleFocusWaitlistTracks}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_TrackPageStep}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_AddCurrentTrackSelectionToWaitList}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_DeleteCurrentTrackSelectionFromWaitList}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_ApplySearchFilter}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_AllTrackSearchPending}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_Run}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_Stop}, {{None, true}, set(number(1))}},
        {{Q, LibraryParameter_FastFwd}, {{None, true}, set(number(0))}},
        {{Q, LibraryParameter_FastRev}, {{None, true}, set(number(0))}},
        {{Q, LibraryParameter_Position}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_TotalFrames}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_AutoPlay}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_MixNow}, {{Number, false}, set(number(0))}},
        {{Q, LibraryParameter_SortPlaylists}, {{None, true}, set(number(1))}},
    };
    return known;
}

std::string nameOf(const ZvLibraryIdPolicy& row)
{
    return std::string(row.kind == ZvLibraryIdKind::Property ? "Property" : "Parameter") + std::to_string(row.id);
}

std::string whereOf(ZvAnsweredOn where)
{
    switch (where) {
    case ZvAnsweredOn::Nowhere:
        return "Nowhere";
    case ZvAnsweredOn::AnyThread:
        return "AnyThread";
    case ZvAnsweredOn::GuiThread:
        return "GuiThread";
    }
    return "?";
}

class LibraryIdThreadsTest : public LibraryControllerTest, public testing::WithParamInterface<ZvLibraryIdPolicy>
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        // The library lies in memory where it can: the DJ's settings write the file hundreds of
        // times, and on a disk each write waits for the disk.
        if (std::filesystem::is_directory("/dev/shm")) {
            std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace(name.begin(), name.end(), '/', '_');
            memoryFolder = "/dev/shm/torvex-" + std::to_string(getpid()) + "-" + name;
            std::filesystem::remove_all(memoryFolder);
            ASSERT_TRUE(std::filesystem::create_directories(memoryFolder));
            folder = memoryFolder;
            auto preferences =
                ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
            ASSERT_TRUE(preferences);
            preferences->setObjectForKey(zv(folder).get(), ZvString::stringWithWideChars(u"MusicFolder").get());
        }
        makeLibrary(6);
        tone = toneTrack(folder, 440.0, 1.0, 44100);
        controller = makeController();
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
        guiSet(LibraryProperty_AddToStaticPlayList,
               request({{"PlayListName", text("Saturday Set")}, {"TrackIdList", keys({1, 2, 3, 4})},
                        {"IsNewList", number(1)}}));
        guiSet(LibraryProperty_AddToWaitList, keys({1, 2, 3}));
        guiSet(LibraryProperty_AddToLibrary, strings({tone}));
        toneKey = keyOf(tone);
        ASSERT_GT(toneKey, 0);
        view.calls.clear();
    }
    void TearDown() override
    {
        controller = nullptr;
        LibraryControllerTest::TearDown();
        if (!memoryFolder.empty())
            std::filesystem::remove_all(memoryFolder);
    }

    bool guiSet(uint32_t id, ZvObjectPtr<ZvObject> value, uint32_t element = 0)
    {
        return controller->setProperty(id, 0, element, value.get());
    }
    void pump()
    {
        Threads::ZvThread::processPendingMessages();
        pumps.fetch_add(1);
    }
    void selectList(const std::string& name)
    {
        view.currentList = name;
        guiSet(LibraryProperty_SelectedPlaylist, text(name), 1);
        pump();
    }

    // One round of what a DJ does in the window and the preferences; `round` varies it.
    void djRound(int round)
    {
        static const char* const lists[] = {"All Tracks", "Saturday Set", "Never played", "Unscanned"};
        static const char* const sortFields[] = {"Title", "Artist"};
        selectList(lists[round % 4]);
        guiSet(LibraryProperty_TrackSortFieldName, text(sortFields[round % 2]));
        pump();
        guiSet(LibraryProperty_TrackSortDescending, number(round % 3 == 0));
        pump();
        // The preferences' library page: the search fields set in turn, and the switches.
        for (int turn = 0; turn < kColumnTurns; ++turn) {
            guiSet(LibraryProperty_TextSearchFieldNames,
                   turn % 2 ? strings({"Title", "Artist", "Album"}) : strings({"Genre", "Comment"}));
            pump();
        }
        guiSet(LibraryProperty_AutoSelectAllTracksOnSearch, number(round % 2));
        guiSet(LibraryProperty_ParseFileNameType, number(round % 2));
        guiSet(LibraryProperty_FontSize, number(10 + round % 5));
        view.font = 10 + round % 5;
        guiSet(LibraryProperty_PlayedTrackFadeTime, number(20 + round % 7));
        view.fadeTime = 20 + round % 7;
        pump();
        // The side lists shown and hidden, and a search typed, one that finds nothing (which
        // may switch to all tracks) and an emptied box, each applied.
        static const char* const searches[] = {"Track", "no such title", ""};
        view.waitlistShown = round % 2 == 0;
        view.smartlistShown = round % 3 == 1;
        view.search = searches[round % 3];
        controller->setParameterAtOffset(LibraryParameter_ApplySearchFilter, 0, 0, 1.0f, 0);
        pump();
        // Rows moved and deleted, in the set and in the wait list.
        if (round % 4 == 1)
            guiSet(LibraryProperty_MoveStaticListTrack, rows(0, 2));
        guiSet(LibraryProperty_MoveWaitListTrack, rows(0, 1));
        pump();
        guiSet(LibraryProperty_RemoveFromWaitList, keys({0}));
        guiSet(LibraryProperty_AddToWaitList, keys({1 + round % 6}));
        pump();
        // An import: the tone track leaves the library and comes back.
        if (round % 3 == 2) {
            guiSet(LibraryProperty_RemoveFromLibrary, keys({keyOf(tone)}));
            pump();
            guiSet(LibraryProperty_AddToLibrary, strings({tone}));
        }
        // The library opened again, as after a device arrives: the models and the GUI thread's
        // connection are replaced.
        if (round % 2 == 1) {
            guiSet(LibraryProperty_CheckLibraryLocation, nullptr);
            pump();
        }
        view.focusedKey = std::to_string(1 + round % 6);
        view.focusedStaticKey = std::to_string(1 + (round + 2) % 4);
        view.focusedWaitKey = std::to_string(1 + (round + 1) % 6);
        view.sideListFocused = round % 2 == 0;
        pump();
    }

    // How long the DJ works beside the plug-ins: rounds, the search fields set in turn per round,
    // and the plug-ins' passes. ThreadSanitizer reports a read that overlaps a change at the
    // first overlap; without it only a crash shows it, which takes many.
#if defined(__SANITIZE_THREAD__)
    static constexpr int kRounds = 6;
    static constexpr int kColumnTurns = 8;
    static constexpr int kPasses = 12;
#else
    static constexpr int kRounds = 30;
    static constexpr int kColumnTurns = 150;
    static constexpr int kPasses = 40;
#endif

    // How often the GUI thread has taken its posted calls.
    std::atomic<int> pumps{0};
    std::string memoryFolder;
    std::string tone;
    int32_t toneKey = 0;
    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> controller;
};

// Each id read and set from a plug-in's thread in a loop while the GUI thread selects lists,
// sorts, sets the library preferences and the view's own, shows the side lists, searches, moves
// and deletes rows, imports and opens the library again: nothing crashes, every read is
// well-formed and the view is only ever called on the GUI thread, for a read as for a change.
TEST_P(LibraryIdThreadsTest, ReadAndSetFromAPluginThreadWhileTheDjWorks)
{
    constexpr int kPluginThreads = 3;
    const ZvLibraryIdPolicy row = GetParam();
    const auto found = cases().find({row.kind, row.id});
    ASSERT_NE(found, cases().end()) << nameOf(row) << " has no case in this test";
    const Case& known = found->second;
    const ZvObjectPtr<ZvObject> value = known.value(tone, toneKey);

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::atomic<int> wrongAnswers{0};
    std::string firstWrong;
    // Each pass sets the id once and reads it until the GUI thread next takes its posted calls,
    // so that what a set posts never outruns the GUI thread while the reads go on meanwhile.
    auto read = [&]() -> std::string {
        if (row.kind == ZvLibraryIdKind::Property) {
            ZvObjectPtr<ZvObject> answer;
            controller->getProperty(answer, row.id, 0, known.element);
            return wrongAnswer(known.read, answer);
        }
        float answer = -1.0f;
        const bool answered = controller->getParameter(row.id, 0, 0, &answer);
        if (answered != (row.read != ZvAnsweredOn::Nowhere))
            return answered ? "an answer where none is given" : "no answer";
        return answered && !std::isfinite(answer) ? "not a number" : "";
    };
    auto write = [&] {
        if (row.kind == ZvLibraryIdKind::Property) {
            controller->setProperty(row.id, 0, known.element, value.get());
        } else {
            auto* given = objectAs<ZvNumber>(value).get();
            controller->setParameterAtOffset(row.id, 0, 0, given ? given->floatValue() : 0.0f, 0);
        }
    };
    // Several plug-ins' threads, as when a map and a hardware plug-in both reach the library;
    // the first also sets the id.
    std::atomic<int> ended{0};
    std::vector<std::thread> plugins;
    for (int thread = 0; thread < kPluginThreads; ++thread)
        plugins.emplace_back([&, writes = thread == 0] {
            while (!done.load()) {
                const int seen = pumps.load();
                if (writes)
                    write();
                do {
                    if (std::string wrong = read(); !wrong.empty() && wrongAnswers.fetch_add(1) == 0)
                        firstWrong = wrong;
                    // The GUI thread gets its turn on a busy machine.
                    std::this_thread::yield();
                } while (pumps.load() == seen && !done.load());
                passes.fetch_add(1);
            }
            ended.fetch_add(1);
        });
    {
        TestWatchdog watchdog("the DJ's rounds beside " + nameOf(row), 240.0);
        for (int round = 0; round < kRounds || passes.load() < kPasses; ++round)
            djRound(round);
        done = true;
        // A thread still waiting for the GUI thread is answered.
        while (ended.load() < kPluginThreads) {
            pump();
            Threads::ZvThread::sleepForTimeInterval(0.001);
        }
        for (std::thread& plugin : plugins)
            plugin.join();
    }
    EXPECT_EQ(wrongAnswers.load(), 0) << nameOf(row) << ", the first: " << firstWrong;
    EXPECT_EQ(view.offThreadCalls.load(), 0) << "the view was called off the GUI thread, first " << view.firstOffThreadCall();
}

INSTANTIATE_TEST_SUITE_P(EveryId, LibraryIdThreadsTest, testing::ValuesIn(ZvLibraryIdPolicies::all()),
                         [](const testing::TestParamInfo<ZvLibraryIdPolicy>& info) {
                             return nameOf(info.param) + "_read" + whereOf(info.param.read) + "_write" +
                                    whereOf(info.param.write);
                         });

// The ids of a list without a row of `kind`, in the list's order.
template <class Id, size_t count>
std::vector<uint32_t> idsWithoutRow(ZvLibraryIdKind kind, const Id (&ids)[count])
{
    std::vector<uint32_t> missing;
    for (Id id : ids)
        if (!ZvLibraryIdPolicies::find(kind, uint32_t(id)))
            missing.push_back(uint32_t(id));
    return missing;
}

// The ids the plug-ins are given come from the shared header's lists as the compiler reads
// them (the policy header checks the same when it is compiled).
TEST(LibraryIdPolicies, EveryPublishedIdSaysWhereItIsAnswered)
{
    EXPECT_EQ(idsWithoutRow(ZvLibraryIdKind::Property, kZvLibraryPropertyIds), std::vector<uint32_t>{});
    EXPECT_EQ(idsWithoutRow(ZvLibraryIdKind::Parameter, kZvLibraryParameterIds), std::vector<uint32_t>{});
}

// A list written in any style: a number in hex, one as a sum, one after a comment holding
// "};", the last without a comma. The compiler reads each, so none is left out of the array,
// and none has a row.
#define ODD_STYLE_LIBRARY_IDS(X) \
    X(OddStyle_Hex, 0x105F7) \
    X(OddStyle_Sum, 67000 + 64) /* }; */ \
    X(OddStyle_AfterComment, 67065) \
    X(OddStyle_Last, 67066)
ZV_DECLARE_LIBRARY_IDS(ZvOddStyleLibraryId, kOddStyleLibraryIds, ODD_STYLE_LIBRARY_IDS)

TEST(LibraryIdPolicies, AnIdListedInAnyStyleIsCheckedForItsRow)
{
    const std::vector<uint32_t> listed(std::begin(kOddStyleLibraryIds), std::end(kOddStyleLibraryIds));
    EXPECT_EQ(listed, (std::vector<uint32_t>{67063, 67064, 67065, 67066}));
    EXPECT_EQ(uint32_t(OddStyle_Last), 67066u);
    EXPECT_EQ(idsWithoutRow(ZvLibraryIdKind::Property, kOddStyleLibraryIds), listed);
}

TEST(LibraryIdPolicies, EveryRowHasACaseInTheThreadTest)
{
    std::set<IdKey> rows;
    for (const ZvLibraryIdPolicy& row : ZvLibraryIdPolicies::all()) {
        rows.insert({row.kind, row.id});
        const auto found = cases().find({row.kind, row.id});
        ASSERT_NE(found, cases().end()) << nameOf(row);
        EXPECT_EQ(found->second.read.answer == Answer::None, row.read == ZvAnsweredOn::Nowhere)
            << nameOf(row) << ": read " << whereOf(row.read);
    }
    for (const auto& [key, known] : cases())
        EXPECT_TRUE(rows.count(key)) << "a case without a row: " << key.second;
}

// Every parameter of the controller's table says where it is answered.
TEST_F(LibraryControllerTest, EveryParameterRowSaysWhereItIsAnswered)
{
    makeLibrary(0);
    auto controller = makeController();
    ASSERT_TRUE(controller);
    uint32_t id = 0;
    ZvObjectPtr<ZvString> name;
    ZvObjectPtr<ZvString> description;
    uint32_t unit = 0;
    uint32_t flags = 0;
    uint32_t scope = 0;
    float first = 0;
    float second = 0;
    float third = 0;
    uint32_t index = 0;
    for (; controller->getParameterInfo(index, &id, &name, &unit, &first, &second, &third, &flags, &scope,
                                        &description);
         ++index)
        EXPECT_NE(ZvLibraryIdPolicies::find(ZvLibraryIdKind::Parameter, id), nullptr) << "parameter " << id;
    EXPECT_EQ(index, 22u) << "the parameter table's rows";
}

class LibraryRowMovesTest : public LibraryControllerTest
{
protected:
    void SetUp() override
    {
        LibraryControllerTest::SetUp();
        makeLibrary(6);
        controller = makeController();
        ASSERT_TRUE(controller);
        controller->setAutoScan(false);
        controller->setView(&view);
        ASSERT_TRUE(controller->setProperty(LibraryProperty_AddToStaticPlayList, 0, 0,
                                            request({{"PlayListName", text("Map Set")},
                                                     {"TrackIdList", keys({1, 2, 3, 4, 5, 6})},
                                                     {"IsNewList", number(1)}})
                                                .get()));
        controller->setProperty(LibraryProperty_AddToWaitList, 0, 0, keys({1, 2, 3, 4, 5, 6}).get());
        view.currentList = "Map Set";
        controller->setProperty(LibraryProperty_SelectedPlaylist, 0, 1, text("Map Set").get());
        ASSERT_TRUE(pumpUntil([&] { return (controller->playlist()->typeOfList(nullptr) & 0xF00) != 0; }));
        drawList();
    }
    // The list as drawn: its rows asked for, its keys loaded.
    void drawList()
    {
        Recordcase::ZvRowRequest range{0, 6};
        controller->playlist()->loadRowWindow(range, zv("Map Set").get(), 0, 6);
        ASSERT_TRUE(pumpUntil([&] { return controller->playlist()->keyAtIndex(5, true) == 6; }));
    }
    void TearDown() override
    {
        controller = nullptr;
        LibraryControllerTest::TearDown();
    }

    std::vector<int> stored()
    {
        std::vector<int> order;
        const std::string select = "select staticlists.TrackKey from staticlists,queries where "
                                   "staticlists.PlaylistId=queries.Command and queries.Name='Map Set' "
                                   "order by staticlists.RowPosition limit 1 offset ";
        for (int row = 0; row < 6; ++row)
            order.push_back(std::stoi("0" + sqlValue(select + std::to_string(row))));
        return order;
    }
    std::vector<int> waiting()
    {
        std::vector<int> order;
        for (int32_t row = 0; row < controller->playlist()->waitListCount(); ++row)
            order.push_back(controller->playlist()->waitListKeyAtIndex(row, true));
        return order;
    }

    RecordingLibraryView view;
    ZvObjectPtr<ZvControllerLibrary> controller;
};

// A map's "move down" pressed twice: the second move names the rows as the list stands after
// the first, before the list is drawn again; from a map's thread and from the GUI thread.
TEST_F(LibraryRowMovesTest, TwoMovesInARowMoveTheRightEntryTwice)
{
    const std::vector<int> afterOne = {2, 1, 3, 4, 5, 6};
    const std::vector<int> afterTwo = {2, 3, 1, 4, 5, 6};
    const std::vector<int> afterFour = {2, 3, 4, 5, 1, 6};
    struct Step
    {
        int32_t oldRow, newRow;
        const std::vector<int>* after;
    };
    const Step steps[] = {{0, 1, &afterOne}, {1, 2, &afterTwo}, {2, 3, nullptr}, {3, 4, &afterFour}};
    for (bool fromAMap : {true, false}) {
        SCOPED_TRACE(fromAMap ? "from a map's thread" : "from the GUI thread");
        for (uint32_t id : {uint32_t(LibraryProperty_MoveStaticListTrack), uint32_t(LibraryProperty_MoveWaitListTrack)}) {
            SCOPED_TRACE(id);
            const auto order = [&] { return id == LibraryProperty_MoveStaticListTrack ? stored() : waiting(); };
            for (const Step& step : steps) {
                SCOPED_TRACE(testing::Message() << "OldRow " << step.oldRow << ", NewRow " << step.newRow);
                auto value = rows(step.oldRow, step.newRow);
                if (fromAMap) {
                    std::atomic<bool> finished{false};
                    std::thread map([&] {
                        controller->setProperty(id, 0, 0, value.get());
                        finished = true;
                    });
                    // Only the command's own call runs: nothing else draws the list meanwhile.
                    TestWatchdog watchdog("a map's move", 60.0);
                    while (!finished.load()) {
                        Threads::ZvThread::processPendingMessages();
                        Threads::ZvThread::sleepForTimeInterval(0.001);
                    }
                    map.join();
                } else {
                    controller->setProperty(id, 0, 0, value.get());
                }
                if (step.after) {
                    EXPECT_EQ(order(), *step.after);
                }
            }
            // Back to the first order for the next run.
            if (id == LibraryProperty_MoveStaticListTrack)
                ASSERT_TRUE(controller->setProperty(LibraryProperty_AddToStaticPlayList, 0, 0,
                                                    request({{"PlayListName", text("Map Set")},
                                                             {"TrackIdList", keys({1, 2, 3, 4, 5, 6})}})
                                                        .get()));
            else
                controller->playlist()->setWaitListEntries({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
            ASSERT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
            drawList();
        }
    }
    EXPECT_EQ(view.offThreadCalls.load(), 0);
}

} // namespace
