// Cue lists over a real library file: loading with the auto-cue point, edits in memory,
// updates by key, rewrites after structural changes (atomic, with fresh keys).
#include "library/ZvCueLibrary.h"
#include "library/ZvRecordcase.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Zelvora;
using namespace Zelvora::Database;
using namespace Zelvora::Recordcase;
using namespace LibraryTest;

namespace {

// Gives each test a new library with one track. Cues are put into the table by SQL, read through a
// ZvCues list, changed there, and checked by reading the table again, so the list's own answers
// and what it saved are tested separately.
class CuesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        recordcase = ZvRecordcase::recordcaseWithPath(zv(freshLibraryPath()).get(), nullptr);
        ASSERT_TRUE(recordcase);
        database = recordcase->database();
        track = insertTrack(database.get(), {{"Title", "t"}});
    }
    // The default rate is the program's; each test starts from the library's own.
    void TearDown() override { ZvCues::setDefaultFrameRate(ZvCueLibrary::storedFrameRate); }

    // Writes the row directly, behind any list already loaded. The name goes into the SQL as it
    // stands, so it must not contain an apostrophe.
    void storeCue(const std::string& name, int start, int length, int type)
    {
        ASSERT_TRUE(database->execute(zv("insert into cues (TrackKey, Name, Start, Length, Type) values (" +
                                         std::to_string(track) + ", '" + name + "', " + std::to_string(start) + ", " +
                                         std::to_string(length) + ", " + std::to_string(type) + ")")
                                          .get()));
    }

    // Gives a new list for the track on each call. A list saves its pending edits when it is
    // released, so its lifetime matters to what the table holds.
    ZvObjectPtr<ZvCues> load() { return ZvCues::cuesForTrack(track, database.get()); }

    // "name start length type" per stored row, in key order.
    std::vector<std::string> storedRows()
    {
        // Ordering by key shows the order of the list as well, since a rewrite inserts the cues in
        // list order.
        return columnValues(database.get(), "select Name || ' ' || Start || ' ' || Length || ' ' || Type from cues "
                                            "where TrackKey=" + std::to_string(track) + " order by Key");
    }

    // Comparing these before and after a save tells an update in place, which keeps the keys, from
    // a rewrite.
    std::vector<std::string> storedKeys()
    {
        return columnValues(database.get(), "select Key from cues where TrackKey=" + std::to_string(track) + " order by Key");
    }

    ZvObjectPtr<ZvRecordcase> recordcase;
    ZvObjectPtr<ZvDatabase> database;
    int64_t track = 0;
};

} // namespace

// A stored start of 0 means that the cue has no place yet: it is shown at the auto cue, while the
// stored value stays 0. A cue with a start of its own, such as 5000, is left where it is.
TEST_F(CuesTest, AutoCuePlacesUnsetCues)
{
    ASSERT_TRUE(database->execute(zv("update tracks set AutoCue=1500, SampleRate=44100 where Key=" + std::to_string(track)).get()));
    storeCue("start", 0, 100, 1);
    storeCue("drop", 5000, 0, 2);
    auto cues = load();
    ASSERT_TRUE(cues);
    // 1500 ms at 44,100 frames per second is 1.5 * 44100 = 66150 frames, without the lead-in.
    EXPECT_FLOAT_EQ(static_cast<ZvCueLibrary*>(cues.get())->autoCueFrames(), 66150.0f);
    ASSERT_EQ(cues->count(), 2);
    // The auto cue's 66150 frames plus the lead-in of 8192 make 74342.
    EXPECT_EQ(cues->startAt(0)->intValue(), 74342);
    EXPECT_EQ(cues->storedStartAt(0)->intValue(), 0);
    EXPECT_EQ(cues->lengthAt(0)->intValue(), 100);
    EXPECT_EQ(cues->startAt(1)->intValue(), 5000);
    // Loading selects the first cue when there is one, and index -1 then stands for the selected
    // cue.
    EXPECT_EQ(cues->selectedIndex(), 0);
    EXPECT_EQ(utf8(cues->nameAt(-1).get()), "start");
    EXPECT_EQ(cues->storedKeyAt(1)->longLongValue(), std::stoll(storedKeys()[1]));

    // A rewrite stores the auto-placed cue at 0 again.
    cues->moveCue(1, 0);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"drop 5000 0 2", "start 0 100 1"}));
}

// With no auto cue on the track, a cue added at 0 is placed at the end of the 8192-frame lead-in.
// The length of 500 given with it is dropped, while the cue added at 1000 keeps its own.
TEST_F(CuesTest, AddCueWithoutAutoCueStartsAtOffset)
{
    auto cues = load();
    cues->addCue(3, zv("new").get(), 0, 500);
    EXPECT_EQ(cues->startAt(0)->intValue(), 8192);
    EXPECT_EQ(cues->lengthAt(0)->intValue(), 0);
    EXPECT_EQ(cues->selectedIndex(), -1); // adding does not select
    // The list already holds a cue here, but none is selected and names() answers null.
    EXPECT_FALSE(cues->names());
    cues->addCue(1, zv("loop").get(), 1000, 500);
    EXPECT_EQ(cues->lengthAt(1)->intValue(), 500);
}

// Selecting and addressing treat a bad index differently: select moves it to the nearest cue,
// whereas reading gives an empty name or 0, and editing or removing does nothing.
TEST_F(CuesTest, SelectionAndIndexRules)
{
    auto cues = load();
    EXPECT_EQ(utf8(cues->nameAt(-1).get()), "");
    // In an empty list there is nothing to move to, so the selection stays at -1.
    cues->select(3);
    EXPECT_EQ(cues->selectedIndex(), -1);
    for (const char* name : {"a", "b", "c"})
        cues->addCue(0, zv(name).get(), 100, 0);
    const struct
    {
        int32_t requested;
        int32_t selected;
    } cases[] = {{7, 2}, {-5, 0}, {1, 1}, {-1, 0}};
    // With three cues, 7 becomes the last index, 2, and both -5 and -1 become 0. For select, -1 is
    // just a number below the range and does not mean the selected cue.
    for (const auto& c : cases) {
        cues->select(c.requested);
        EXPECT_EQ(cues->selectedIndex(), c.selected) << c.requested;
    }
    cues->select(1);
    EXPECT_EQ(utf8(cues->nameAt(-1).get()), "b");
    EXPECT_EQ(utf8(cues->nameAt(3).get()), "");
    // Only -1 stands for the selection; -2 is outside like 3.
    EXPECT_EQ(utf8(cues->nameAt(-2).get()), "");
    EXPECT_EQ(cues->startAt(9)->intValue(), 0);
    // Index -1 edits the selected cue, here 1. A start set this way changes the shown and the
    // stored value alike.
    cues->setStart(ZvNumber::numberWithInt(42).get(), -1);
    EXPECT_EQ(cues->startAt(1)->intValue(), 42);
    EXPECT_EQ(cues->storedStartAt(1)->intValue(), 42);
    cues->setLength(ZvNumber::numberWithInt(9).get(), 5); // outside: no change
    auto names = cues->names();
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 3u);
    EXPECT_EQ(utf8(static_cast<ZvString*>(names->objectAtIndex(2))), "c");

    EXPECT_FALSE(cues->removeCue(3));
    EXPECT_FALSE(cues->removeCue(-1));
    // The selection stays with its cue: "c" is selected at 2, and removing "a" in front of it
    // moves the index to 1. Once the last cue is gone it returns to -1.
    cues->select(2);
    EXPECT_TRUE(cues->removeCue(0));
    EXPECT_EQ(cues->selectedIndex(), 1);
    EXPECT_TRUE(cues->removeCue(0));
    EXPECT_TRUE(cues->removeCue(0));
    EXPECT_EQ(cues->selectedIndex(), -1);
}

// The target is a position between cues as counted before the cue is taken out. Moving 0 to 2 in
// "abcd" puts a in front of c, which gives "bacd" and not "bcad". A target past the end, such as
// 9, means the end; a negative target or a source outside the list is refused; moving 1 to 1
// succeeds and changes nothing.
TEST_F(CuesTest, MoveCueOrders)
{
    const struct
    {
        int32_t from;
        int32_t to;
        bool moved;
        const char* order;
    } cases[] = {
        {0, 2, true, "bacd"}, {3, 0, true, "dabc"}, {1, 4, true, "acdb"}, {2, 9, true, "abdc"},
        {4, 0, false, "abcd"}, {-1, 0, false, "abcd"}, {0, -1, false, "abcd"}, {1, 1, true, "abcd"},
    };
    int64_t otherTrack = track + 100;
    for (const auto& c : cases) {
        // A track of its own per case: each list is saved when released.
        auto cues = ZvCues::cuesForTrack(++otherTrack, database.get());
        for (const char* name : {"a", "b", "c", "d"})
            cues->addCue(0, zv(name).get(), 10, 0);
        EXPECT_EQ(cues->moveCue(c.from, c.to), c.moved);
        std::string order;
        for (int32_t i = 0; i < cues->count(); ++i)
            order += utf8(cues->nameAt(i).get());
        EXPECT_EQ(order, c.order) << c.from << "->" << c.to;
    }
}

// Adding a cue changes the structure, so all rows are written again and the list must take over
// the new keys. Had it kept the old ones, the rename that follows would miss its row.
TEST_F(CuesTest, AddingRewritesAllRowsWithFreshKeys)
{
    storeCue("one", 100, 0, 1);
    storeCue("two", 200, 0, 1);
    auto cues = load();
    cues->addCue(2, zv("three").get(), 300, 10);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"one 100 0 1", "two 200 0 1", "three 300 10 2"}));
    const auto keys = storedKeys();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(cues->storedKeyAt(i)->longLongValue(), std::stoll(keys[size_t(i)])) << i;

    // A later edit updates the right row, by its new key.
    cues->setName(zv("THREE").get(), 2);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"one 100 0 1", "two 200 0 1", "THREE 300 10 2"}));
    // A rename is no structural change: the row is updated in place and all keys stay.
    EXPECT_EQ(storedKeys(), keys);
}

// Edits of name and type leave the number and order of cues alone, so the keys must be the same
// after the save. The apostrophe in "it's two" must reach the table unharmed.
TEST_F(CuesTest, EditingUpdatesOnlyThatRow)
{
    storeCue("one", 100, 0, 1);
    storeCue("two", 200, 0, 1);
    const auto keys = storedKeys();
    ASSERT_TRUE(database->execute(zv("update cues set Name='changed behind' where Key=" + keys[0]).get()));
    auto cues = load();
    cues->setName(zv("it's two").get(), 1);
    cues->setType(ZvNumber::numberWithInt(5).get(), 1);
    cues->save();
    EXPECT_EQ(storedKeys(), keys);
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"changed behind 100 0 1", "it's two 200 0 5"}));
}

// Two cues before and two after: a save that looked only at the count would take this for no
// structural change and leave "one" in the table.
TEST_F(CuesTest, RemoveAndAddKeepsCountButRewrites)
{
    storeCue("one", 100, 0, 1);
    storeCue("two", 200, 0, 1);
    auto cues = load();
    cues->removeCue(0);
    cues->addCue(1, zv("three").get(), 300, 0);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"two 200 0 1", "three 300 0 1"}));
}

TEST_F(CuesTest, UserMoveSurvivesRewrite)
{
    storeCue("one", 100, 0, 1);
    storeCue("two", 200, 0, 1);
    auto cues = load();
    // The edit and the move wait for the same save. The rewrite must store the new start of 150
    // along with the new order, not the 100 that was read.
    cues->setStart(ZvNumber::numberWithInt(150).get(), 0);
    cues->moveCue(0, 2);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"two 200 0 1", "one 150 0 1"}));
}

// A rewrite replaces the rows in one piece. The third insert is refused after the old rows have
// been given up, so without a rollback the stored cues would be lost or left half written.
TEST_F(CuesTest, FailedRewriteKeepsStoredCues)
{
    storeCue("one", 100, 0, 1);
    storeCue("two", 200, 0, 1);
    auto cues = load();
    cues->addCue(1, zv("three").get(), 300, 0);
    // Every insert of a third row for this track fails.
    ASSERT_TRUE(database->execute(zv("create trigger refuse before insert on cues when new.Name='three' begin "
                                     "select raise(abort, 'refused'); end")
                                      .get()));
    cues->save();
    // Both old rows are back although the save got as far as the refused insert; the list itself
    // still holds all three cues.
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"one 100 0 1", "two 200 0 1"}));
    ASSERT_TRUE(database->execute(u"drop trigger refuse"));
    cues->save(); // still pending: stored now
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"one 100 0 1", "two 200 0 1", "three 300 0 1"}));
    EXPECT_EQ(integrityCheck(database.get()), "ok");
}

// No save is called here: the list stores its edit when the inner block ends and the last
// reference goes.
TEST_F(CuesTest, ReleasingSavesEdits)
{
    storeCue("one", 100, 0, 1);
    {
        auto cues = load();
        cues->setLength(ZvNumber::numberWithInt(64).get(), 0);
    }
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"one 100 64 1"}));
    // Without a database there is no list at all, rather than an empty one.
    EXPECT_FALSE(ZvCues::cuesForTrack(track, nullptr));
}

// A position is a time after the lead-in, and the lead-in is 8192 frames at every rate. At 48,000
// the hot cue is therefore at 8192 + 12.34 * 48000 = 600512; scaling the whole stored number would
// move it.
TEST_F(CuesTest, PositionsKeepTheirTimeAtEveryRateAndAreStoredAtTheLibrarysRate)
{
    // As the table holds them: 44,100 frames per second after the 8192-frame lead-in. The
    // track's file is at 48 kHz, which plays no part: the auto cue is in milliseconds.
    ASSERT_TRUE(database->execute(
        zv("update tracks set AutoCue=1500, SampleRate=48000 where Key=" + std::to_string(track)).get()));
    storeCue("hot", 8192 + 544194, 0, 0); // 12.34 s
    storeCue("loop", 8192 + 242550, 88200, 1); // 5.5 s, 2 s long
    storeCue("unset", 0, 0, 0);
    const std::vector<std::string> stored = storedRows();
    auto cues = load();
    ASSERT_TRUE(cues);
    auto* library = static_cast<ZvCueLibrary*>(cues.get());
    EXPECT_EQ(library->frameRate(), 44100u);
    // The rates go up, down and back to the first, so an error from converting an already rounded
    // position would add up and show. At 22,050 the loop starts at 8192 + 121275 and is 44100
    // frames long.
    for (uint32_t rate : {44100u, 48000u, 96000u, 22050u, 44100u}) {
        SCOPED_TRACE(rate);
        cues->setFrameRate(rate);
        EXPECT_EQ(library->frameRate(), rate);
        EXPECT_EQ(cues->startAt(0)->intValue(), 8192 + int32_t(std::llround(12.34 * rate)));
        EXPECT_EQ(cues->startAt(1)->intValue(), 8192 + int32_t(5.5 * rate));
        EXPECT_EQ(cues->lengthAt(1)->intValue(), int32_t(2 * rate));
        EXPECT_FLOAT_EQ(library->autoCueFrames(), 1.5f * float(rate));
        EXPECT_EQ(cues->startAt(2)->intValue(), 8192 + int32_t(1.5 * rate)) << "an unset cue at the auto cue";
        EXPECT_EQ(cues->storedStartAt(2)->intValue(), 0);
    }
    cues->setFrameRate(48000);
    // The move forces a rewrite while the list runs at 48,000, so every row must be turned back
    // into the library's rate. From here on the order is unset, hot, loop.
    cues->moveCue(2, 0);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"unset 0 0 0", stored[0], stored[1]}))
        << "rows nobody moved are written back as they were read";

    // Set at 48 kHz: kept to the frame at that rate, stored in the library's frames.
    cues->setStart(ZvNumber::numberWithInt(8192 + 480000).get(), 1); // 10 s
    // 96001 frames at 48,000 are 88200.9 at 44,100, stored as 88201. The list itself must still
    // answer 96001, not a value converted back from the stored one.
    cues->setLength(ZvNumber::numberWithInt(96001).get(), 2);
    // Setting 0 leaves the cue unset, so the table gets 0 and not the place of the auto cue.
    cues->setStart(ZvNumber::numberWithInt(0).get(), 0);
    EXPECT_EQ(cues->startAt(1)->intValue(), 8192 + 480000);
    EXPECT_EQ(cues->lengthAt(2)->intValue(), 96001);
    cues->save();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"unset 0 0 0", "hot 449192 0 0", "loop 250742 88201 1"}));

    // A list read later takes the program's rate.
    ZvCues::setDefaultFrameRate(96000);
    // The new list reads the saved rows while the first one is still alive with its own rate of
    // 48,000; the checks below compare the two as the default changes.
    auto again = load();
    EXPECT_EQ(again->startAt(1)->intValue(), 8192 + 960000);
    EXPECT_EQ(again->startAt(0)->intValue(), 8192 + 144000) << "unset: at the auto cue of 96 kHz";
    // A list without a rate of its own follows the program's; one the deck set keeps it.
    ZvCues::setDefaultFrameRate(48000);
    EXPECT_EQ(again->startAt(1)->intValue(), 8192 + 480000);
    EXPECT_EQ(cues->startAt(1)->intValue(), 8192 + 480000);
    ZvCues::setDefaultFrameRate(44100);
    EXPECT_EQ(again->startAt(1)->intValue(), 8192 + 441000);
    EXPECT_EQ(cues->startAt(1)->intValue(), 8192 + 480000);
}

// An unset cue is worked out from the auto cue's milliseconds at each rate, not converted from its
// place at the rate before, which could be a frame off.
TEST_F(CuesTest, CuesAddedAtTheAutoCueFollowItToTheFrameAtEveryRate)
{
    ASSERT_TRUE(database->execute(zv("update tracks set AutoCue=1234 where Key=" + std::to_string(track)).get()));
    storeCue("first", 0, 0, 0);
    auto cues = load();
    cues->setFrameRate(48000);
    // Added at 0, so it is unset like the stored row "first" and must give the same start at every
    // rate.
    cues->addCue(0, zv("New cue").get(), 0, 0);
    // 4801 frames at 48,000 are 4410.9 at 44,100, no whole number. Only a list that keeps the
    // value as it was set can give exactly 4801 again.
    cues->addCue(0, zv("loop").get(), 8192 + 4801, 4801);
    for (uint32_t rate : {44100u, 96000u, 32000u, 48000u}) {
        SCOPED_TRACE(rate);
        cues->setFrameRate(rate);
        // The part of a frame is cut off, not rounded: 1234 ms at 44,100 is 54419.4 frames, so the
        // cue is at 8192 + 54419 = 62611.
        const int32_t autoCue = 8192 + int32_t(std::trunc(float(1234.0 * (rate / 1000.0))));
        EXPECT_EQ(cues->startAt(0)->intValue(), autoCue);
        EXPECT_EQ(cues->startAt(1)->intValue(), autoCue);
    }
    EXPECT_EQ(cues->startAt(2)->intValue(), 8192 + 4801) << "back at the rate it was set at";
    EXPECT_EQ(cues->lengthAt(2)->intValue(), 4801);
}

TEST_F(CuesTest, OnlyTheDjsPlaceIsStoredNeverTheAutoCuePointOrALoadsPlace)
{
    ASSERT_TRUE(database->execute(zv("update tracks set AutoCue=1500, SampleRate=44100 where Key=" + std::to_string(track)).get()));
    // One change to a list of two cues, with the rows expected after the save and whether each cue
    // follows the auto cue after the change.
    struct Case
    {
        const char* what;
        std::function<void(ZvCues*)> act;
        std::vector<std::string> stored;
        bool unsetFollows; // "unset" still follows the auto cue
        bool setFollows;   // "set" (stored at 100000) does
    };
    const auto number = [](int32_t value) { return ZvNumber::numberWithInt(value); };
    // Index 0 is "unset" and index 1 is "set". The last case moves "unset" to 74342, exactly where
    // the auto cue already shows it: that still counts as the DJ's own place, so it is stored and
    // the cue stops following.
    const std::vector<Case> cases = {
        {"unset renamed", [](ZvCues* c) { c->setName(zv("renamed").get(), 0); }, {"renamed 0 0 0", "set 100000 0 0"},
         true, false},
        {"unset made a loop type", [&](ZvCues* c) { c->setType(number(2).get(), 0); }, {"unset 0 0 2", "set 100000 0 0"},
         true, false},
        {"unset placed by a load", [&](ZvCues* c) { c->placeAtLoad(number(90000).get(), number(0).get(), 0); },
         {"unset 0 0 0", "set 100000 0 0"}, true, false},
        {"set placed by a load", [&](ZvCues* c) { c->placeAtLoad(number(90000).get(), nullptr, 1); },
         {"unset 0 0 0", "set 100000 0 0"}, true, true},
        {"set placed, then its length changed",
         [&](ZvCues* c) {
             c->placeAtLoad(number(90000).get(), nullptr, 1);
             // Saving the new length must not carry the load's place along: the row gets length
             // 500 and keeps its start of 100000.
             c->setLength(number(500).get(), 1);
         },
         {"unset 0 0 0", "set 100000 500 0"}, true, true},
        {"set placed, then moved by the DJ",
         [&](ZvCues* c) {
             c->placeAtLoad(number(90000).get(), nullptr, 1);
             // A move by the DJ replaces the load's place: 120000 is stored and the cue no longer
             // follows the auto cue.
             c->setStart(number(120000).get(), 1);
         },
         {"unset 0 0 0", "set 120000 0 0"}, true, false},
        {"set placed, then the list rewritten",
         [&](ZvCues* c) {
             c->placeAtLoad(number(90000).get(), nullptr, 1);
             // The added cue forces all rows to be written again, and "set" must go back as
             // 100000, not as the 90000 where the load put it.
             c->addCue(0, zv("new").get(), 200000, 0);
         },
         {"unset 0 0 0", "set 100000 0 0", "new 200000 0 0"}, true, true},
        {"unset moved by the DJ", [&](ZvCues* c) { c->setStart(number(74342).get(), 0); },
         {"unset 74342 0 0", "set 100000 0 0"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same two rows. The list of the case before was released at the
        // end of its block, so it cannot write to the table after this.
        ASSERT_TRUE(database->execute(zv("delete from cues where TrackKey=" + std::to_string(track)).get()));
        storeCue("unset", 0, 0, 0);
        storeCue("set", 100000, 0, 0);
        {
            auto cues = load();
            // 8192 + 66150 for the auto cue of 1500 ms; the case about the DJ's move relies on
            // this very number.
            ASSERT_EQ(cues->startAt(0)->intValue(), 74342);
            EXPECT_TRUE(cues->followsAutoCue(0));
            EXPECT_FALSE(cues->followsAutoCue(1));
            c.act(cues.get());
            EXPECT_EQ(cues->followsAutoCue(0), c.unsetFollows);
            EXPECT_EQ(cues->followsAutoCue(1), c.setFollows);
            cues->save();
        }
        EXPECT_EQ(storedRows(), c.stored);
    }
    // A load's place is what the list gives from then on.
    auto cues = load();
    cues->placeAtLoad(number(90000).get(), number(0).get(), 1);
    EXPECT_EQ(cues->startAt(1)->intValue(), 90000);
}
