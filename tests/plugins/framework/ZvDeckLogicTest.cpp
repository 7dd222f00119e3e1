// The deck logic every controller plug-in shares: the fader as a volume, the platter-touch
// detector, the MIDI port list in key order, the loop-length limits and the present USB devices.
#include "contract/ZvLoopLength.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformUsbMonitor.h"
#include "plugins/framework/ZvFaderVolume.h"
#include "plugins/framework/ZvMidiPortList.h"
#include "plugins/framework/ZvPlatterTouch.h"
#include "plugins/framework/ZvUsbDevicePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// A null string reads as empty text, so a missing string shows up as a failed comparison instead
// of a null dereference.
std::u16string textOf(const ZvString* string)
{
    return string ? std::u16string(string->wideChars(), string->length()) : std::u16string();
}

TEST(ZvFaderVolumeTest, PlusSixAtTheBottomSilenceAtTheTop)
{
    // The positions lie on one straight line, -19.5 dB minus 25.5 dB times the position: 0.5 gives
    // -19.5 - 12.75 = -32.25. The line would reach -45 dB at 1.0, and there the result drops to
    // the silence value instead, while 0.98 still follows the line at -44.49.
    const struct { double position; float decibels; } cases[] = {
        {-1.0, 6.0f}, {-0.5, -6.75f}, {0.0, -19.5f}, {0.5, -32.25f}, {0.98, -44.49f},
        {1.0, kFaderVolumeSilenceDb}, // exactly -45 dB is silence
    };
    for (const auto& c : cases)
        EXPECT_NEAR(zvFaderVolumeDb(c.position), c.decibels, 1e-4f) << c.position;
    // The table compares silence with the constant itself, so this pins the constant's value too,
    // and without a tolerance.
    EXPECT_EQ(zvFaderVolumeDb(1.0), -90.0f);
}

TEST(ZvFaderVolumeTest, AWaitingFaderTakesOverWithinOneDecibel)
{
    // The limit is exclusive and applies in both directions: a mixer 0.9 dB below the fader at
    // -20.4 is reached, one exactly 1 dB above it at -18.5 is not. A silent fader at -90 follows
    // the same rule.
    const struct { float fader, mixer; bool reaches; } cases[] = {
        {-19.5f, -19.5f, true}, {-19.5f, -19.0f, true}, {-19.5f, -20.4f, true},
        {-19.5f, -18.5f, false}, {-19.5f, -21.0f, false}, {6.0f, 0.0f, false}, {-90.0f, -89.5f, true}};
    for (const auto& c : cases)
        EXPECT_EQ(zvFaderVolumeReaches(c.fader, c.mixer), c.reaches) << c.fader << " against " << c.mixer;
}

// Reports of the touch ring; `follow` says whether the deck's jog moves with the platter.
struct TouchStep
{
    // Platter movement handed to the detector in each report.
    int32_t ticks;
    bool follow;
    // How many times in a row the same report is sent.
    int32_t repeat;
};

// Feeds the steps through one set of counts, which the caller owns and which carries over from
// report to report. Undecided reports are dropped, so an empty result means that nothing was
// decided.
std::vector<ZvPlatterTouch> verdictsOf(ZvPlatterTouchCounts& counts, const std::vector<TouchStep>& steps)
{
    std::vector<ZvPlatterTouch> verdicts;
    for (const TouchStep& step : steps) {
        for (int32_t at = 0; at < step.repeat; ++at) {
            // The jog has to move before the report is made: the detector compares the two counts,
            // and a jog advanced afterwards would look one report behind.
            if (step.follow)
                counts.jog += step.ticks;
            const ZvPlatterTouch verdict = zvPlatterTouchReport(counts, step.ticks);
            if (verdict != ZvPlatterTouch::undecided)
                verdicts.push_back(verdict);
        }
    }
    return verdicts;
}

TEST(ZvPlatterTouchTest, AMovingHandScratchesAndAStillOneReleasesAfter150Reports)
{
    using enum ZvPlatterTouch;
    // What matters is how far the gap between touch and jog changes from one report to the next,
    // not its size. Steps of 3 without the jog give gaps of 3, 6, 9 and 12, each a move, while
    // steps of 1 stay in step for all 150 reports. After the jump of 9 the gap stays at 9, so
    // later reports are in step again.
    const struct { const char* what; std::vector<TouchStep> steps; std::vector<ZvPlatterTouch> verdicts; } cases[] = {
        {"the gap jumps: the hand moves", {{5, false, 1}}, {handMoves}},
        {"149 reports in step decide nothing", {{2, true, 149}}, {}},
        {"the 150th in step: the hand rests", {{2, true, 150}}, {handRests}},
        {"a gap that grows by one tick counts as in step", {{1, false, 150}}, {handRests}},
        {"every report out of step", {{3, false, 4}}, {handMoves, handMoves, handMoves, handMoves}},
        {"a jump restarts the count", {{2, true, 100}, {9, false, 1}, {2, true, 149}}, {handMoves}},
        {"and 150 more release", {{2, true, 100}, {9, false, 1}, {2, true, 150}}, {handMoves, handRests}},
        {"the count restarts after a release", {{2, true, 300}}, {handRests, handRests}},
    };
    for (const auto& c : cases) {
        // Fresh counts for each case, since a leftover gap or score would shift the 150-report
        // limit.
        ZvPlatterTouchCounts counts;
        EXPECT_EQ(verdictsOf(counts, c.steps), c.verdicts) << c.what;
    }
}

TEST(ZvPlatterTouchTest, BothCountsWrapAboveAMillion)
{
    // The values are touch, jog, last gap and score. In the first row touch becomes 999999 + 5 =
    // 1000004 and wraps to 4, jog wraps from 1000003 to 3, and the gap falls from 4 to 1, which
    // counts as a move. Exactly 1000000 does not wrap. In the last two rows only one count wraps,
    // so the gap leaps and a move is reported although the score stood one report short of a
    // release.
    const struct { ZvPlatterTouchCounts before; int32_t ticks; ZvPlatterTouchCounts after; ZvPlatterTouch verdict; } cases[] = {
        {{999999, 1000003, 4, 0}, 5, {4, 3, 1, 0}, ZvPlatterTouch::handMoves},
        {{1000000, 999998, 2, 0}, 0, {1000000, 999998, 2, -1}, ZvPlatterTouch::undecided},
        {{999990, 999990, 0, -149}, 11, {1, 999990, 999989, 0}, ZvPlatterTouch::handMoves},
        {{10, 1000002, 999992, -149}, 0, {10, 2, 8, 0}, ZvPlatterTouch::handMoves},
    };
    for (const auto& c : cases) {
        ZvPlatterTouchCounts counts = c.before;
        EXPECT_EQ(zvPlatterTouchReport(counts, c.ticks), c.verdict) << c.before.touch << " + " << c.ticks;
        EXPECT_EQ(counts.touch, c.after.touch) << c.before.touch << " + " << c.ticks;
        EXPECT_EQ(counts.jog, c.after.jog) << c.before.touch << " + " << c.ticks;
        EXPECT_EQ(counts.lastGap, c.after.lastGap) << c.before.touch << " + " << c.ticks;
        // The score is compared only while nothing is decided; the sequences in the test above
        // cover how counting restarts after a verdict.
        if (c.verdict == ZvPlatterTouch::undecided) {
            EXPECT_EQ(counts.score, c.after.score) << c.before.touch << " + " << c.ticks;
        }
    }
}

TEST(ZvMidiPortListTest, PortsInKeyOrderWithTheirNumbersAndNames)
{
    ZvObjectPtr<ZvMutableDictionary> list = ZvMutableDictionary::dictionaryWithCapacity(6);
    // Returns the description so that the test can later check for the very same object. A null
    // name leaves the name entry out altogether.
    const auto add = [&](ZvObject* key, const char* name) {
        ZvObjectPtr<ZvMutableDictionary> description = ZvMutableDictionary::dictionaryWithCapacity(2);
        if (name)
            description->setObjectForKey(ZvString::stringWithUTF8String(name).get(),
                                         ZvString::stringWithUTF8String("MidiDriverName").get());
        list->setObjectForKey(description.get(), key);
        return description;
    };
    const auto key = [](const char* text) { return ZvString::stringWithUTF8String(text); };
    // Added out of key order, so the sorted result can't come from the order of insertion.
    const auto second = add(key("02").get(), "Controller B");
    const auto first = add(key("00").get(), "Controller A");
    const auto unnamed = add(key("11").get(), nullptr);
    // This entry and the next must be left out of the result: one has a key that is not a string,
    // the other a value that is not a dictionary.
    add(ZvNumber::numberWithInt(5).get(), "a number for a key");
    list->setObjectForKey(key("not a port").get(), key("03").get());

    const std::vector<MidiPort::ZvListedMidiPort> ports = MidiPort::zvMidiPortsInKeyOrder(list.get());
    // The number is the key read as decimal, so "11" gives 11. A port without a name entry is
    // still listed, with an empty name.
    const struct { std::u16string key; int32_t number; std::u16string name; ZvDictionary* description; } expected[] = {
        {u"00", 0, u"Controller A", first.get()},
        {u"02", 2, u"Controller B", second.get()},
        {u"11", 11, u"", unnamed.get()},
    };
    // Stops the test on a wrong count, because the loop below indexes the expected rows by the
    // result's size.
    ASSERT_EQ(ports.size(), std::size(expected));
    for (size_t at = 0; at < ports.size(); ++at) {
        EXPECT_EQ(ports[at].key, expected[at].key) << at;
        EXPECT_EQ(ports[at].number, expected[at].number) << at;
        EXPECT_EQ(ports[at].name, expected[at].name) << at;
        // Compares pointers: the list hands back the description it was given, not a copy.
        EXPECT_EQ(ports[at].description, expected[at].description) << at;
    }
    EXPECT_TRUE(MidiPort::zvMidiPortsInKeyOrder(nullptr).empty());
}

TEST(ZvLoopLengthTest, FromTheShortestToSixtySecondsAt44100)
{
    // Both limits are inclusive. The upper one is 60 * 44100 = 2646000 frames, and 2646000.25 is
    // the next value a float can hold there, so the check allows no slack.
    const struct { float frames; bool fits; } cases[] = {
        {0.0f, false}, {-2048.0f, false}, {1023.75f, false}, {1024.0f, true}, {44100.0f, true},
        {2646000.0f, true}, {2646000.25f, false}, {5292000.0f, false}};
    for (const auto& c : cases)
        EXPECT_EQ(zvLoopLengthFits(c.frames), c.fits) << c.frames;
    EXPECT_EQ(kLongestLoopFrames, 60.0f * 44100.0f);
}

TEST(ZvUsbDevicePathsTest, ThePresentDevicesComeFromThePlatformUnlessATestSetsThem)
{
    const struct { const char* what; std::vector<std::u16string> paths; } cases[] = {
        {"none", {}},
        {"two", {u"\\\\?\\usb#vid_154e&pid_5007#a1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                 u"\\\\?\\usb#vid_0403&pid_fa01#0#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}},
    };
    for (const auto& c : cases) {
        Hid::ZvSetUsbDevicePathsForTesting(c.paths);
        // Runs one index past the end on purpose: a null path is what tells a caller that the list
        // is over. With no devices, index 0 is already null.
        for (uint32_t at = 0; at <= c.paths.size(); ++at) {
            const ZvObjectPtr<ZvString> path = Hid::ZvUsbDevicePathAtIndex(at);
            if (at == c.paths.size())
                EXPECT_FALSE(path) << c.what;
            else
                EXPECT_EQ(textOf(path.get()), c.paths[at]) << c.what << " " << at;
        }
    }
    // Without a test's list: the platform's, as it is now.
    Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    // The paths are looked up again below, so the comparison relies on no device being plugged in
    // or removed in between.
    const std::vector<std::u16string> present = Platform::presentUsbDevicePaths();
    for (uint32_t at = 0; at < present.size(); ++at) {
        EXPECT_EQ(textOf(Hid::ZvUsbDevicePathAtIndex(at).get()), present[at]) << at;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(present[at].rfind(u"\\\\?\\usb#vid_", 0), 0u) << at;
    }
    // Also holds on a machine with no USB devices, where the loop above makes no pass and index 0
    // has to be null.
    EXPECT_FALSE(Hid::ZvUsbDevicePathAtIndex(uint32_t(present.size())));
}

} // namespace
