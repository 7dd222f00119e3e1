/*
 * Checks the format list, the position tables and the two timecode decoders against signals whose
 * true record position is known. The decoder tests build a bit stream, derive a position table
 * from it, key a sine carrier with the same bits and compare the decoder's reading with the
 * carrier's phase. Expected positions therefore come from the generator's own arithmetic, not from
 * recorded audio. Tables reach a decoder through a provider that a test fills before creating the
 * decoder. Most Serato tests push and drain on one thread to stay repeatable, and one runs the
 * real worker thread.
 */
#include "plugins/vinyl/decoders/ZvPositionTables.h"
#include "plugins/vinyl/decoders/ZvSeratoDecoder.h"
#include "plugins/vinyl/decoders/ZvSeratoStreams.h"
#include "plugins/vinyl/decoders/ZvVinylFormats.h"
#include "plugins/vinyl/decoders/ZvVirtualDjDecoder.h"
#include "SeratoSignalFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using VinylTest::KeyedCarrier;

namespace {

// Keeps bits 4 to 25, the 22 key bits. The sort check compares entries under this mask, because
// the bits above carry the extra history count and would upset the order.
constexpr uint32_t kSeratoMask = 0x3FFFFF0;

// Tables a test leaves alone stay empty, so a lookup in them misses. A returned span points into
// the vector, so fill the tables before a decoder is created: growing a vector later would leave
// the span dangling.
class TestTables final : public ZvPositionTableProvider
{
public:
    std::array<std::vector<ZvPositionEntry>, kPositionTableCount> tables;

    std::vector<ZvPositionEntry>& operator[](ZvPositionTable which) { return tables[static_cast<size_t>(which)]; }
    std::span<const ZvPositionEntry> table(ZvPositionTable which) const noexcept override
    {
        return tables[static_cast<size_t>(which)];
    }
};

// The half-cycle decoder tells a softer half only below 0.75 of the one before, which 1 / 1.3
// does not reach.
constexpr float kHalfCycleKeyRatio = 1.4f;
// A one is 1.4 times as loud as a zero. The step down from one to zero is then 1 / 1.4 = 0.71,
// below the 0.75 limit, while 1 / 1.3 = 0.77 would keep the old bit.
float halfCycleLevelOf(uint8_t bit) { return bit ? VinylTest::kSeratoLowLevel * kHalfCycleKeyRatio : VinylTest::kSeratoLowLevel; }

// ---- Formats

TEST(VinylFormats, DialogIndexAndCodeMapBothWays)
{
    // The place in this array is the dialog index. The codes have gaps, so the two differ from
    // index 7 on: index 7 is code 20 and index 12 is code 42. A format added to the count but not
    // here leaves a trailing 0, which fails the check.
    const int32_t codes[kVinylFormatCount] = {0, 1, 2, 3, 4, 5, 6, 20, 30, 31, 40, 41, 42};
    for (int32_t index = 0; index < kVinylFormatCount; ++index) {
        EXPECT_EQ(ZvVinylFormatCodeForDialogIndex(index), codes[index]);
        EXPECT_EQ(ZvVinylDialogIndexForCode(codes[index]), index);
    }
    // 13 is the first index past the end; an index outside the list gives the "none" code instead
    // of a clamped one.
    for (int32_t index : {-1, 13, 100})
        EXPECT_EQ(ZvVinylFormatCodeForDialogIndex(index), kVinylFormatNone) << index;
    // 7, 19 and 32 lie directly beside used codes, so a lookup that rounded to a neighbour or
    // tested ranges would fail here.
    for (int32_t code : {7, 19, 32, 65535, -1})
        EXPECT_EQ(ZvVinylDialogIndexForCode(code), -1) << code;
    EXPECT_EQ(ZvFindVinylFormat(kVinylFormatNone), nullptr);
}

TEST(VinylFormats, RelativeOnlyFormatsHaveNoZonesAndNoLoadLimit)
{
    // Walks the whole list, so a newly added format is held to these rules without a change here,
    // unless it is relative only: such a code must also join the condition below.
    for (const ZvVinylFormat& format : ZvVinylFormatList()) {
        const bool relative = format.code == 20 || format.code == 41 || format.code == 42;
        EXPECT_EQ(ZvVinylFormatIsRelativeOnly(format.code), relative) << format.text;
        if (relative)
            EXPECT_EQ(format.forwardZone + format.backZone + format.loadLimit, 0) << format.text;
        else
            EXPECT_GT(format.loadLimit, 0) << format.text;
        // The zones order the record: play area, then the forward zone, then the back zone.
        EXPECT_LE(format.forwardZone, format.backZone) << format.text;
        // Equality has to pass, since the relative formats hold 0 in all three fields.
        EXPECT_LE(format.backZone, format.loadLimit) << format.text;
    }
    EXPECT_TRUE(ZvFindVinylFormat(kVinylFormatDefault) != nullptr);
    EXPECT_EQ(ZvFindVinylFormat(kVinylFormatDefault)->absolute, ZvAbsoluteSource::SeratoCd);
}

// ---- Table search

TEST(PositionTableSearch, FindsKeysUnderTheMaskAndMissesTheRest)
{
    // Entries stand in ascending unsigned order. Read as signed numbers the last two would be
    // negative and belong before 0x10, which is what the cases with the top bit set probe.
    const std::vector<ZvPositionEntry> entries{{0x10, 1}, {0x25, 2}, {0x30, 3}, {0x80000000u, 4}, {0xFFFFFFF0u, 5}};
    struct Case
    {
        // The mask applies to the entry as well as the key: 0x20 under 0xFFFFFFF0 finds entry
        // 0x25, because 0x25 also masks to 0x20. With the full mask 0x26 finds nothing.
        uint32_t key;
        uint32_t mask;
        int32_t expected;
    } cases[] = {
        {0x10, 0xFFFFFFFF, 1},      {0x25, 0xFFFFFFFF, 2},       {0x20, 0xFFFFFFF0, 2}, // low bits ignored
        {0x00, 0xFFFFFFFF, -1},     {0x26, 0xFFFFFFFF, -1},      {0xFFFFFFFF, 0xFFFFFFFF, -1},
        {0x80000000u, 0xFFFFFFFF, 4}, {0xFFFFFFF0u, 0xFFFFFFFF, 5}, // top bit set: unsigned order
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvSearchPositionTable(entries, c.key, c.mask), c.expected) << std::hex << c.key;
    // An empty table answers -1 like an ordinary miss, so callers need no separate check for it.
    EXPECT_EQ(ZvSearchPositionTable({}, 0, 0xFFFFFFFF), -1);
}

// ---- Generated tables

TEST(ShippedPositionTables, HoldTheMediasKnownEntriesSortedAndInRange)
{
    struct Known
    {
        ZvPositionTable which;
        uint32_t code;
        int32_t position;
    } known[] = {
        {ZvPositionTable::SeratoVinylForward, 0x4C, 283035},   {ZvPositionTable::SeratoVinylForward, 0x7B, 700006},
        {ZvPositionTable::SeratoVinylReverse, 0x56, 406231},   {ZvPositionTable::SeratoVinylReverse, 0x99, 877356},
        {ZvPositionTable::SeratoCdFamily1, 0xCF, 151418},      {ZvPositionTable::SeratoCdFamily1, 0x13E, 44390},
        {ZvPositionTable::SeratoCdFamily2Forward, 0x37E7, 27082}, {ZvPositionTable::SeratoCdFamily2Reverse, 0x16D3, 21841},
    };
    const ZvPositionTableProvider& shipped = ZvShippedPositionTables();
    for (const Known& entry : known) {
        const auto table = shipped.table(entry.which);
        // Scans linearly because window and position must match in the same entry. The window mask
        // takes off the history count stored in the top bits.
        const bool held = std::any_of(table.begin(), table.end(), [&](const ZvPositionEntry& e) {
            return (e.code & kSeratoWindowMask) == entry.code && e.position == entry.position;
        });
        EXPECT_TRUE(held) << std::hex << entry.code << std::dec << " " << entry.position;
    }
    // The CD tables keep every fourth step; the known second entries of family 2 lie on
    // another phase, and the stream still gives them at their steps.
    const std::vector<uint8_t> cd = ZvSeratoBitStream(kSeratoCd, 1040000);
    // The step follows from the position: 997745 + 3076 × 1.002291 = 1000828. In reverse it is
    // 1037364.9 - 32998 × 1.002330 = 1004290. Forward windows are read from the half-cycle bits,
    // reverse ones from the stream itself.
    EXPECT_EQ(ZvSeratoForwardWindow(ZvSeratoHalfCycleBits(cd), 1000828), 0x3C3Cu); // family 2, 3076 ms
    EXPECT_EQ(ZvSeratoReverseWindow(cd, 1004290), 0x438Fu);                       // family 2 reverse, 32998 ms
    struct Range
    {
        ZvPositionTable which;
        int32_t low, high;
        size_t describedSize;
    } ranges[] = {
        {ZvPositionTable::SeratoVinylForward, 49, 1619463, 367540}, {ZvPositionTable::SeratoVinylReverse, 49, 1619465, 370483},
        {ZvPositionTable::SeratoCdFamily1, 100, 937476, 226384},   {ZvPositionTable::SeratoCdFamily2Forward, 95, 39744, 9582},
        {ZvPositionTable::SeratoCdFamily2Reverse, 95, 39687, 9559},
    };
    for (const Range& range : ranges) {
        // The size is a lower bound, so a table may hold more entries than described, but not
        // fewer.
        const auto table = shipped.table(range.which);
        EXPECT_GE(table.size(), range.describedSize);
        // The order is tested on the key bits alone, and entries with equal keys may stand side by
        // side.
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const ZvPositionEntry& a, const ZvPositionEntry& b) {
            return (a.code & kSeratoMask) < (b.code & kSeratoMask);
        }));
        // ASSERT leaves the test at the first bad entry; EXPECT could print a failure for hundreds
        // of thousands of them.
        for (const ZvPositionEntry& e : table)
            ASSERT_TRUE(e.position >= range.low && e.position <= range.high) << e.position;
    }
    // WithoutTablesItNeverPositions relies on these two being empty. Once they are filled, that
    // test has to supply empty tables of its own.
    EXPECT_TRUE(shipped.table(ZvPositionTable::VirtualDjForward).empty());
    EXPECT_TRUE(shipped.table(ZvPositionTable::VirtualDjReverse).empty());
}

TEST(ShippedPositionTables, CdEntriesCarryTheHistoryThatMakesTheirPlaceUnique)
{
    // The CD's half-cycle windows repeat all over the disc. An entry's top bits say how many
    // bits beyond its 22 key bits tell its place apart: checked by brute force over the stream
    // for entries spread over family 1, family 2 and the reverse table.
    const std::vector<uint8_t> cd = ZvSeratoBitStream(kSeratoCd, 1040000);
    const std::vector<uint8_t> halfCycle = ZvSeratoHalfCycleBits(cd);
    struct Sample
    {
        ZvPositionTable which;
        bool reverse;
        // Origin and scale turn a table position into a stream step: origin plus position × scale
        // forward, origin minus it in reverse, where positions grow as the step falls.
        double origin;
        double scale;
    } samples[] = {
        {ZvPositionTable::SeratoCdFamily1, false, 893.1, 1.002317},
        {ZvPositionTable::SeratoCdFamily2Forward, false, 997745.0, 1.002291},
        {ZvPositionTable::SeratoCdFamily2Reverse, true, 1037364.9, 1.002330},
    };
    const ZvPositionTableProvider& shipped = ZvShippedPositionTables();
    int32_t needingMore = 0;
    for (const Sample& sample : samples) {
        const std::vector<uint8_t>& bits = sample.reverse ? cd : halfCycle;
        // The history of `length` bits that play meets last at `newest`, newest bit highest.
        auto history = [&](int64_t newest, int32_t length) {
            // The first bit taken ends up highest. Older bits lie at lower indices forward and at
            // higher ones in reverse, so the sign of the age depends on the direction.
            uint64_t h = 0;
            for (int32_t age = 0; age < length; ++age)
                h = (h << 1) | bits[static_cast<size_t>(sample.reverse ? newest + age : newest - age)];
            return h;
        };
        auto placesWith = [&](uint64_t wanted, int32_t length) {
            int32_t places = 0;
            // The margin of 64 at both ends keeps every index inside the stream for histories of
            // up to 64 bits, which is also what the 64-bit value can hold.
            for (int64_t newest = 64; newest + 64 < static_cast<int64_t>(bits.size()); ++newest)
                places += history(newest, length) == wanted ? 1 : 0;
            return places;
        };
        const auto table = shipped.table(sample.which);
        // Takes about eight entries spread evenly over the table, because each count walks the
        // whole stream of a million bits. The table needs at least seven entries, or the stride
        // would be 0.
        for (size_t i = 0; i < table.size(); i += table.size() / 7) {
            const ZvPositionEntry& entry = table[i];
            const double exact = sample.reverse ? sample.origin - entry.position * sample.scale
                                                : sample.origin + entry.position * sample.scale;
            const auto step = static_cast<int64_t>(std::lround(exact));
            // The key leaves out the four newest bits of the window, so its newest bit is four
            // steps older than the entry's step: for step 1000 that is 996 forward and 1004 in
            // reverse.
            const int64_t newest = sample.reverse ? step + 4 : step - 4;
            // Confirms that the computed step is the entry's real place. Were it off by one, the
            // counts below would judge another window.
            ASSERT_EQ(entry.code & kSeratoWindowMask, sample.reverse ? ZvSeratoReverseWindow(bits, step)
                                                                     : ZvSeratoForwardWindow(bits, step));
            const int32_t extra = ZvSeratoExtraHistory(entry);
            ASSERT_LT(extra, kSeratoNeverUnique);
            const int32_t needed = 22 + extra;
            EXPECT_EQ(placesWith(history(newest, needed), needed), 1) << entry.position;
            if (extra > 0) {
                ++needingMore;
                // With one bit fewer the history must fit several places, which proves the stored
                // count is the smallest that works and not merely large enough.
                EXPECT_GT(placesWith(history(newest, needed - 1), needed - 1), 1) << entry.position;
            }
        }
    }
    // Guards the minimality check above: if no sampled entry needed extra bits, that branch would
    // never have run.
    EXPECT_GT(needingMore, 0);
    // The vinyl's windows are unique as they stand.
    for (const ZvPositionEntry& e : shipped.table(ZvPositionTable::SeratoVinylForward).first(1000))
        ASSERT_EQ(ZvSeratoExtraHistory(e), 0);
}

// ---- Serato decoder, unit rules

ZvObjectPtr<ZvSeratoDecoder> makeSerato(const ZvPositionTableProvider& tables, bool cd = false)
{
    // The rate is a default that runSeratoCase replaces with its own. The mode decides whether the
    // vinyl or the CD tables are searched.
    auto decoder = ZvSeratoDecoder::create(tables);
    decoder->setSampleRate(44100);
    decoder->setMode(cd);
    return decoder;
}

TEST(SeratoDecoder, LookupShiftedMovesShiftedHitsBackAndAnswersMinusTwoOnAMiss)
{
    TestTables tables;
    // A code's shifts by one, two and three are keys 0x100, 0x200 and 0x400 of 0x80.
    tables[ZvPositionTable::SeratoVinylForward] = {{0x100, 50}, {0x200, 0}, {0x400, 70}, {0x2000, 90}};
    auto decoder = makeSerato(tables);
    EXPECT_EQ(decoder->lookupShifted(0x100, 0), 50);
    EXPECT_EQ(decoder->lookupShifted(0x108, 0), 50);  // the low four bits are ignored
    // 0x80 misses; its one-shift 0x100 hits at 50, read as 49.
    EXPECT_EQ(decoder->lookupShifted(0x80, 0), 49);
    // 0x1000 misses unshifted and shifted by one: -2, though shifting by two would hit 90.
    EXPECT_EQ(decoder->lookupShifted(0x800, 0), -2);
    TestTables cdTables;
    cdTables[ZvPositionTable::SeratoCdFamily1] = {{0x100, 7}};
    auto cd = makeSerato(cdTables, true);
    // The key is in the table, so the -1 comes from the direction and not from a missing entry.
    EXPECT_EQ(cd->lookupPosition(0x100, 1), -1); // direction 0: family 1 has no table
    EXPECT_EQ(cd->lookupPosition(0x100, 3), -1);
}

TEST(SeratoDecoder, LookupShiftedContinuesPastAOneShiftHitAtPositionZero)
{
    TestTables tables;
    tables[ZvPositionTable::SeratoVinylForward] = {{0x200, 0}, {0x400, 70}};
    auto decoder = makeSerato(tables);
    // 0x100 misses, and its one-shift 0x200 hits at position 0, which does not count as a result.
    // The search goes on to the two-shift 0x400, which hits at 70 and is read as 70 - 2 = 68.
    EXPECT_EQ(decoder->lookupShifted(0x100, 0), 68);
}

TEST(SeratoDecoder, PushWithoutWorkerWritesNothing)
{
    TestTables tables;
    auto decoder = makeSerato(tables);
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // With no worker to empty the ring, a push is refused and the write position stays put. Tests
    // that drain by hand must first call acceptPushesWithoutWorker.
    EXPECT_FALSE(decoder->pushAudio(samples, 4, 1.0f));
    EXPECT_EQ(decoder->writePosition(), 0);
}

TEST(SeratoDecoder, DrainKeepsSixtyFourBehindAndDropsAnOverlongBacklog)
{
    // The newest 64 entries stay unread, so 65 pushed leave 1 to decode. At most 2048 are decoded
    // in one go: 2112 - 64 is exactly that, while 2113 leaves 2049. That backlog is dropped with
    // -1, and reading resumes at 2113 - 64 = 2049.
    TestTables tables;
    std::vector<float> silence(4096, 0.0f);
    struct Case
    {
        int32_t pushed;
        int32_t drained;
        int64_t readAfter;
    } cases[] = {{64, 0, 0}, {65, 1, 1}, {2112, 2048, 2048}, {2113, -1, 2049}};
    for (const Case& c : cases) {
        auto decoder = makeSerato(tables);
        decoder->acceptPushesWithoutWorker(true);
        decoder->pushAudio(silence.data(), c.pushed, 1.0f);
        EXPECT_EQ(decoder->drainPending(), c.drained) << c.pushed;
        EXPECT_EQ(decoder->readPosition(), c.readAfter) << c.pushed;
        EXPECT_EQ(decoder->writePosition() - decoder->readPosition() >= 64, true);
    }
}

// A square-ish cycle of the given peak-to-peak amplitude, as ring entries.
void appendCycle(std::vector<ZvSeratoDecoder::AUDIODATA>& entries, float amplitude, int8_t direction = 1)
{
    // The decoder's starting polarity is -1: negative samples read as the positive half.
    for (float s : {-amplitude / 2, -amplitude / 2, amplitude / 2, amplitude / 2})
        entries.push_back({direction, s});
}

TEST(SeratoDecoder, BitsWaitForTwentySixGoodCyclesAndRatiosAtTheLimitsKeepTheBit)
{
    TestTables tables;
    auto decoder = makeSerato(tables);
    std::vector<ZvSeratoDecoder::AUDIODATA> entries;
    // The first two crossings have no previous cycle to compare with.
    for (int i = 0; i < 28; ++i)
        appendCycle(entries, 1.0f);
    // 27 cycles give 27 upward crossings. The first only opens a cycle and the second closes one
    // with nothing to compare it with, so 25 count as good. The 28th cycle is held back to bring
    // the count to exactly 26.
    decoder->decodeBits(entries.data(), 27 * 4);
    EXPECT_EQ(decoder->cycleCount(), 25);
    EXPECT_EQ(decoder->shiftRegister(), 0u); // no bit before 26 good cycles
    decoder->decodeBits(entries.data() + 27 * 4, 4);
    EXPECT_EQ(decoder->cycleCount(), 26);
    struct Step
    {
        // Each amplitude is judged against the one before: 1.3 / 1.0 is over 1.1 and gives a one,
        // 1.0 / 1.3 = 0.77 is under 0.9 and gives a zero. The last step's own bit is never
        // checked; it is there to bring out the bit of the 0.5 before it.
        float amplitude;
        int32_t bit;
    } steps[] = {{1.3f, 1}, {1.0f, 0}, {1.1f, 0}, {0.5f, 0}, {1.0f, 1}, {0.9f, 1}, {0.5f, 0}, {1.0f, 1}};
    // 1.1 / 1.0 and 0.9 / 1.0 sit exactly on the limits and keep the bit. A cycle is measured
    // at the crossing that starts the next one, so each step's bit shows one step later.
    for (size_t i = 0; i < std::size(steps); ++i) {
        entries.clear();
        appendCycle(entries, steps[i].amplitude);
        decoder->decodeBits(entries.data(), static_cast<int32_t>(entries.size()));
        if (i > 0) {
            EXPECT_EQ(decoder->bit(), steps[i - 1].bit) << "step " << i - 1;
            EXPECT_EQ(decoder->shiftRegister() & 1u, static_cast<uint32_t>(steps[i - 1].bit));
        }
    }
    // A weak cycle restarts the count.
    entries.clear();
    appendCycle(entries, 0.05f);
    // The weak cycle is measured only when the next one starts, so a normal cycle has to follow
    // before the count can drop.
    appendCycle(entries, 1.0f);
    decoder->decodeBits(entries.data(), static_cast<int32_t>(entries.size()));
    EXPECT_EQ(decoder->cycleCount(), 0);
}

// A vinyl decoder without tables that has decoded `cycles` equal cycles.
ZvObjectPtr<ZvSeratoDecoder> decoderAfterCycles(const ZvPositionTableProvider& tables, int cycles)
{
    // The good-cycle count ends two below `cycles`, as the first two crossings compare nothing,
    // and it stops at 26: 10 cycles give 8, and 30 give 26 rather than 28.
    auto decoder = makeSerato(tables);
    std::vector<ZvSeratoDecoder::AUDIODATA> entries;
    for (int i = 0; i < cycles; ++i)
        appendCycle(entries, 1.0f);
    decoder->decodeBits(entries.data(), static_cast<int32_t>(entries.size()));
    return decoder;
}

TEST(SeratoDecoder, ADirectionChangeClearsTheCounts)
{
    TestTables tables;
    auto decoder = decoderAfterCycles(tables, 10);
    EXPECT_GT(decoder->cycleCount(), 5);
    // A single entry with the other direction is enough, even a zero sample that makes no
    // crossing.
    const ZvSeratoDecoder::AUDIODATA reverse{-1, 0.0f};
    decoder->decodeBits(&reverse, 1);
    EXPECT_EQ(decoder->cycleCount(), 0);
    EXPECT_EQ(decoder->hitCount(), 0);
    EXPECT_EQ(decoder->missCount(), 0);
}

TEST(SeratoDecoder, AStretchWithoutACycleRestartsTheCount)
{
    // 20 ms without an upward crossing (a paused player) ends the pass: the register's bits
    // then belong to another place.
    TestTables tables;
    auto decoder = decoderAfterCycles(tables, 30);
    EXPECT_EQ(decoder->cycleCount(), 26);
    // 20 ms at 44.1 kHz are 882 samples. These 870, with the few left over from the last cycle,
    // stay below that; the 20 that follow go past it. Zero samples make no crossing.
    const std::vector<ZvSeratoDecoder::AUDIODATA> silence(870, ZvSeratoDecoder::AUDIODATA{1, 0.0f});
    decoder->decodeBits(silence.data(), static_cast<int32_t>(silence.size()));
    EXPECT_EQ(decoder->cycleCount(), 26) << "under 20 ms at 44.1 kHz";
    decoder->decodeBits(silence.data(), 20);
    EXPECT_EQ(decoder->cycleCount(), 0);
}

// ---- Serato decoder on keyed signals

struct SeratoCase
{
    const char* name;
    bool cd;
    ZvSeratoMedium medium;
    bool halfCycleCells;
    ZvPositionTable table;
    int32_t low, high; // table positions generated
    // The decoder's reading at a cell: offset + (cell - origin) / scale.
    double truthOrigin;
    // Cells per millisecond of record, 1 for the vinyl and slightly more for the CD.
    double cellScale;
    // What the decoder adds to a table position to get its reading. For CD family 1 a reading of
    // 104000 is table position 104000 - 3508 = 100492, which lies in the generated range.
    double truthOffset;
    double startMs;
    double speed; // negative: backwards
    uint32_t rate;
};

// Plays the case through push and drain in 64-frame pieces and checks every newly accepted
// position against the record position of the last decoded sample.
void runSeratoCase(const SeratoCase& c)
{
    SCOPED_TRACE(c.name);
    TestTables tables;
    tables[c.table] = ZvGenerateSeratoTable(c.table, c.low, c.high);
    // Without entries no position would ever be accepted, so this stops the case here with a clear
    // cause.
    ASSERT_FALSE(tables[c.table].empty());
    auto decoder = makeSerato(tables, c.cd);
    decoder->setSampleRate(c.rate);
    // Lets this thread act as both producer and worker, so the result does not depend on
    // scheduling.
    decoder->acceptPushesWithoutWorker(true);
    const std::vector<uint8_t> bits = ZvSeratoBitStream(c.medium, 1100000);
    // Inverts the reading formula to find the starting cell. Side B at 800500 ms starts at -699997
    // + 800500 = cell 100503.
    const double startCell = c.truthOrigin + (c.startMs - c.truthOffset) * c.cellScale;
    // One cell is one carrier cycle. At speed 1.0 and 44100 Hz that is 1000 / 44100 = 0.023 cycles
    // a frame, about 44 frames a cycle. A negative speed runs the phase backwards.
    const double cyclesPerFrame = c.speed * 1000.0 * c.cellScale / c.rate;
    KeyedCarrier carrier{bits, startCell, cyclesPerFrame, c.halfCycleCells};
    constexpr int32_t kPiece = 64;
    const auto frames = static_cast<int64_t>(c.rate * 2.0);
    std::vector<float> piece(kPiece);
    int32_t lastPosition = 0;
    int32_t accepted = 0;
    for (int64_t done = 0; done < frames; done += kPiece) {
        for (float& sample : piece)
            sample = carrier.next();
        decoder->pushAudio(piece.data(), kPiece, static_cast<float>(c.speed));
        decoder->drainPending();
        const int32_t position = decoder->position();
        // A position that merely holds its value is not judged again, as the truth keeps moving on
        // between two accepted readings.
        if (decoder->isValid() && position != lastPosition) {
            // The decoder has seen everything but the last 64 frames.
            const double decodedCell = carrier.phase - cyclesPerFrame * (kPiece + 1);
            // The phase already stands at the sample to be generated next, which is why the
            // decoded cell lies 65 frames back and not 64.
            const double truth = c.truthOffset + (decodedCell - c.truthOrigin) / c.cellScale;
            EXPECT_NEAR(position, truth, 10.0) << "at frame " << done;
            ++accepted;
            lastPosition = position;
        }
    }
    // Without this a decoder that never became valid would pass, since the comparison above would
    // not run.
    EXPECT_GT(accepted, 20);
}

TEST(SeratoDecoder, FollowsKeyedVinylAndCdSignalsBothWays)
{
    // Two seconds at speed 1.5 cover 3000 ms, so starting at 100500 the run ends at 103500, inside
    // the 4000 ms table. A changed start, speed or duration must still fit the range. Reverse
    // tables count the other way, so their ranges do not resemble the start position.
    const SeratoCase cases[] = {
        {"side A forward 1.0", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylForward, 100000, 104000, 18313, 1, 0, 100500, 1.0, 44100},
        {"side A forward 0.5", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylForward, 100000, 104000, 18313, 1, 0, 100500, 0.5, 48000},
        {"side A forward 1.5", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylForward, 100000, 104000, 18313, 1, 0, 100500, 1.5, 44100},
        {"side A reverse 1.0", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylReverse, 585000, 589000, 18313, 1, 0, 103500, -1.0, 44100},
        {"side A reverse 1.5", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylReverse, 585000, 589000, 18313, 1, 0, 103500, -1.5, 48000},
        {"side A reverse 0.5", false, kSeratoVinylSideA, false, ZvPositionTable::SeratoVinylReverse, 585000, 589000, 18313, 1, 0, 103500, -0.5, 44100},
        {"side B forward 1.0", false, kSeratoVinylSideB, false, ZvPositionTable::SeratoVinylForward, 800000, 804000, -699997, 1, 0, 800500, 1.0, 44100},
        // The CD's forward cycles straddle its amplitude cells.
        {"CD family 1 forward 1.0", true, kSeratoCd, true, ZvPositionTable::SeratoCdFamily1, 100000, 104000, 893.1, 1.002317, 3508, 104000, 1.0, 44100},
        {"CD family 1 forward 0.5", true, kSeratoCd, true, ZvPositionTable::SeratoCdFamily1, 100000, 104000, 893.1, 1.002317, 3508, 104000, 0.5, 48000},
        {"CD family 2 forward 1.5", true, kSeratoCd, true, ZvPositionTable::SeratoCdFamily2Forward, 10000, 14000, 997745.0, 1.002291, 621380, 631000, 1.5, 44100},
        {"CD family 2 reverse 1.0", true, kSeratoCd, false, ZvPositionTable::SeratoCdFamily2Reverse, 10000, 14000, 997745.0, 1.002291, 621380, 650500, -1.0, 44100},
        {"CD family 2 reverse 1.5", true, kSeratoCd, false, ZvPositionTable::SeratoCdFamily2Reverse, 10000, 14000, 997745.0, 1.002291, 621380, 650500, -1.5, 48000},
    };
    for (const SeratoCase& c : cases)
        runSeratoCase(c);
}

TEST(SeratoDecoder, WorkerDecodesWhatTheAudioThreadPushes)
{
    TestTables tables;
    // The run starts at 50500 and lasts at most two seconds, so it ends by 52500, within the
    // table.
    tables[ZvPositionTable::SeratoVinylForward] = ZvGenerateSeratoTable(ZvPositionTable::SeratoVinylForward, 50000, 53000);
    auto decoder = makeSerato(tables);
    ASSERT_TRUE(decoder->startThread());
    EXPECT_TRUE(decoder->startThread()); // already running
    const std::vector<uint8_t> bits = ZvSeratoBitStream(kSeratoVinylSideA, 80000);
    KeyedCarrier carrier{bits, 18313 + 50500, 1000.0 / 44100, false};
    std::vector<float> piece(1024);
    // One deadline for the whole loop: if the worker hangs, the test fails instead of waiting
    // forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool valid = false;
    for (int chunk = 0; chunk < 86 && !valid; ++chunk) { // two seconds of record
        for (float& sample : piece)
            sample = carrier.next();
        valid = decoder->pushAudio(piece.data(), 1024, 1.0f);
        // Never outrun the worker: wait until it is down to its lag.
        while (decoder->writePosition() - decoder->readPosition() > ZvSeratoDecoder::kReadLag &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        valid = decoder->isValid();
    }
    ASSERT_TRUE(valid);
    // The last decoded sample lies the 64-frame lag plus one step behind the phase, as in
    // runSeratoCase.
    const double truth = (carrier.phase - 65.0 * 1000.0 / 44100) - 18313;
    // The tolerance is wider than the 10 ms used elsewhere because the position may have been
    // accepted anywhere in the last chunk, and 1024 frames are already 23 ms.
    EXPECT_NEAR(decoder->position(), truth, 30.0);
    EXPECT_TRUE(decoder->stopThread());
    EXPECT_FALSE(decoder->isRunning());
    // Stopping sets both ring positions back to 0, so a later start finds no old audio. Pushes are
    // refused again from then on.
    EXPECT_EQ(decoder->writePosition(), 0);
    EXPECT_EQ(decoder->readPosition(), 0);
    EXPECT_FALSE(decoder->pushAudio(piece.data(), 16, 1.0f));
    EXPECT_EQ(decoder->writePosition(), 0);
}

// ---- VirtualDJ decoder

ZvObjectPtr<ZvVirtualDjDecoder> makeVirtualDj(const ZvPositionTableProvider& tables)
{
    auto decoder = ZvVirtualDjDecoder::create(tables);
    decoder->setSampleRate(44100);
    return decoder;
}

TEST(VirtualDjDecoder, EmptyCallAndZeroSpeed)
{
    TestTables tables;
    auto decoder = makeVirtualDj(tables);
    // An empty call succeeds without touching the buffer or the direction, even though the speed
    // is negative.
    EXPECT_TRUE(decoder->decode(nullptr, 0, -1.0f));
    EXPECT_EQ(decoder->direction(), 0);
    float sample = 0.5f;
    // Speed 0 counts as forward, not as a third state.
    EXPECT_TRUE(decoder->decode(&sample, 1, 0.0f));
    EXPECT_EQ(decoder->direction(), 1);
    // The decoder writes its sign-corrected samples back into the caller's buffer, so a buffer
    // must be refilled before it is decoded again.
    EXPECT_FLOAT_EQ(sample, -0.5f); // direction +1 times polarity -1
    EXPECT_EQ(decoder->lookupPosition(0), -1);
    EXPECT_EQ(decoder->sampleRateHz(), 44100u);
}

TEST(VirtualDjDecoder, RatiosAtTheLimitsKeepTheBit)
{
    TestTables tables;
    auto decoder = makeVirtualDj(tables);
    // Half cycles given as (peak, trough) pairs of raw samples; polarity -1 flips them.
    auto cycle = [&](float peak, float trough) {
        // Two samples per half cycle, passed in as separate calls, so this also relies on the
        // decoder keeping its state from one call to the next.
        float samples[4] = {-peak, -peak, -trough, -trough};
        decoder->decode(samples, 4, 1.0f);
    };
    cycle(0.4f, -0.4f);
    cycle(0.4f, -0.4f);
    cycle(0.52f, -0.4f); // 1.3: a one
    cycle(0.65f, -0.4f); // exactly 1.25: keeps the one
    cycle(0.4875f, -0.4f); // exactly 0.75: keeps the one
    cycle(0.3f, -0.4f); // 0.615...: a zero
    // The peak of 0.3 is judged only at the next upward crossing, so one more cycle is needed to
    // bring out its zero.
    cycle(0.4f, -0.4f);
    // Peak bits, newest last, counted at each upward crossing: 0 (first), 1, 1, 1, 0.
    EXPECT_EQ(decoder->peakRegister() & 0x1Fu, 0b01110u);
}

struct VirtualDjStreams
{
    // The two sides of the Serato vinyl serve merely as two differing bit sequences, one for each
    // half of the cycle.
    std::vector<uint8_t> peaks = ZvSeratoBitStream(kSeratoVinylSideA, 30000);
    std::vector<uint8_t> troughs = ZvSeratoBitStream(kSeratoVinylSideB, 30000);
};

uint32_t window16(const std::vector<uint8_t>& bits, int64_t newest, int64_t stepToOlder)
{
    // Bit 0 is the newest and bit 15 the oldest. With a step of -1 bit 3 is bits[newest - 3], with
    // +1 it is bits[newest + 3]. Places outside the stream read as 0.
    uint32_t window = 0;
    for (int age = 0; age < 16; ++age) {
        const int64_t index = newest + age * stepToOlder;
        if (index >= 0 && index < static_cast<int64_t>(bits.size()) && bits[static_cast<size_t>(index)])
            window |= 1u << age;
    }
    return window;
}

// Record position of cycle boundary j: 2 ms a cycle, as the medium's tables count.
constexpr int32_t kMsPerCycle = 2;

TestTables virtualDjTables(const VirtualDjStreams& streams, int64_t first, int64_t last)
{
    // The constants are those the decoder has to undo. Forward, j = 10000 stores 2 × 10001 - 3270
    // = 16732 and must read 20002. Backward, j = 13000 stores 721117 - 26000 = 695117 and must
    // read 26000.
    TestTables tables;
    for (int64_t j = first; j <= last; ++j) {
        // Forward, at the upward crossing ending cycle j: peaks up to j, troughs up to j - 1.
        tables[ZvPositionTable::VirtualDjForward].push_back(
            {(window16(streams.troughs, j - 1, -1) << 16) | window16(streams.peaks, j, -1),
             static_cast<int32_t>(kMsPerCycle * (j + 1) - 3270)});
        // Backward, at the crossing at the start of cycle j: the positive halves are the
        // troughs from j on, the negative ones the peaks from j + 1 on.
        tables[ZvPositionTable::VirtualDjReverse].push_back(
            {(window16(streams.peaks, j + 1, 1) << 16) | window16(streams.troughs, j, 1),
             static_cast<int32_t>(717847 + 3270 - kMsPerCycle * j)});
    }
    // The entries arise in stream order, while the search needs ascending codes.
    for (auto which : {ZvPositionTable::VirtualDjForward, ZvPositionTable::VirtualDjReverse})
        std::stable_sort(tables[which].begin(), tables[which].end(),
                         [](const ZvPositionEntry& a, const ZvPositionEntry& b) { return a.code < b.code; });
    return tables;
}

TEST(VirtualDjDecoder, FollowsAKeyedSignalBothWays)
{
    const VirtualDjStreams streams;
    // At speed 1.5 two seconds are 3000 cycles, so the runs between 10500 and 13500 keep clear of
    // both ends of this range.
    const TestTables tables = virtualDjTables(streams, 10000, 14000);
    struct Case
    {
        double speed;
        double startCycle;
        uint32_t rate;
    } cases[] = {{1.0, 10500, 44100}, {0.5, 10500, 48000}, {1.5, 10500, 44100},
                 {-1.0, 13500, 44100}, {-0.5, 13500, 48000}, {-1.5, 13500, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        auto decoder = makeVirtualDj(tables);
        decoder->setSampleRate(c.rate);
        double phase = c.startCycle;
        const double cyclesPerFrame = c.speed * 1000.0 / c.rate;
        std::vector<float> piece(64);
        int32_t lastPosition = 0;
        int32_t accepted = 0;
        for (int64_t done = 0; done < c.rate * 2; done += 64) {
            for (float& sample : piece) {
                const double fraction = phase - std::floor(phase);
                const size_t cell = static_cast<size_t>(std::floor(phase));
                // The first half of a cycle carries the peak bit and the second half the trough
                // bit, so both streams are keyed into one carrier.
                const float level = halfCycleLevelOf(fraction < 0.5 ? streams.peaks[cell] : streams.troughs[cell]);
                // Inverted because the decoder starts with polarity -1 and reads negative samples
                // as the positive half.
                sample = -level * static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
                phase += cyclesPerFrame;
            }
            EXPECT_TRUE(decoder->decode(piece.data(), 64, static_cast<float>(c.speed)));
            if (decoder->position() != lastPosition) {
                lastPosition = decoder->position();
                // Decoding happens inside the call, so no ring lag is subtracted. The phase is at
                // most one piece ahead, about 4.4 ms at speed 1.5, well within the tolerance.
                EXPECT_NEAR(lastPosition, kMsPerCycle * phase, 10.0) << "at frame " << done;
                ++accepted;
            }
        }
        EXPECT_GT(accepted, 20);
    }
}

TEST(VirtualDjDecoder, WithoutTablesItNeverPositions)
{
    auto decoder = ZvVirtualDjDecoder::create(); // the shipped, empty tables
    decoder->setSampleRate(44100);
    const VirtualDjStreams streams;
    double phase = 10500;
    std::vector<float> piece(64);
    for (int chunk = 0; chunk < 1000; ++chunk) {
        for (float& sample : piece) {
            sample = -halfCycleLevelOf(streams.peaks[static_cast<size_t>(phase)]) *
                     static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
            phase += 1000.0 / 44100;
        }
        decoder->decode(piece.data(), 64, 1.0f);
    }
    EXPECT_EQ(decoder->position(), 0);
    // Shows that the signal itself was good enough: the needed half cycles were reached, so the
    // position stayed 0 for want of table entries.
    EXPECT_EQ(decoder->halfCycleCount(), ZvVirtualDjDecoder::kHalfCyclesNeeded);
}

} // namespace
